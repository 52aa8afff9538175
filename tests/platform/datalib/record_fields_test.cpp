// Every record is loaded, checked and written by its one field table: each
// field of the table is read into its member and checked, a row column that
// is no field is not, and a record's row is its fields in the table's order.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "datalib/record_codec.h"
#include "records/record_fields.h"
#include "store/schema.h"

namespace zarvo::datalib {
namespace {

using record_fields::Kind;
using store::Row;
using store::Table;
using store::Value;

// A value every field of `kind` takes: texts "A", numbers 1, dates
// 2021-01-01.
Value fit(Kind kind) {
  switch (kind) {
    case Kind::Text:
      return std::string("A");
    case Kind::Real:
      return 1.0;
    case Kind::Long:
      return std::int64_t{1};
    case Kind::Date:
      return std::string("2021-01-01");
  }
  return std::monostate{};
}

// A value no field of `kind` takes, whatever its limit.
Value unfit(Kind kind, std::size_t max_bytes) {
  switch (kind) {
    case Kind::Text:
      return std::string(max_bytes + 1, 'x');
    case Kind::Real:
      return std::string("not a number");
    case Kind::Long:
      return 1.5;
    case Kind::Date:
      return std::string("2021-13-01");
  }
  return std::monostate{};
}

struct TableCase {
  Table table;
  std::function<std::optional<FieldProblem>(const Row&)> load;
  std::vector<std::string> columns;  // the field table's, in order
  std::vector<Kind> kinds;
  std::vector<std::size_t> limits;
  std::vector<bool> checked;  // read into the record (or the loan's type)
};

template <class Record, std::size_t N>
TableCase table_case(Table table, const std::array<record_fields::Field<Record>, N>& fields,
                     std::function<std::optional<FieldProblem>(const Row&)> load,
                     std::vector<std::string> row_only_checked = {}) {
  TableCase c{table, std::move(load), {}, {}, {}, {}};
  for (const auto& field : fields) {
    c.columns.emplace_back(field.column);
    c.kinds.push_back(field.kind);
    c.limits.push_back(field.max_bytes);
    const bool member = !std::holds_alternative<std::monostate>(field.member);
    bool listed = false;
    for (const auto& name : row_only_checked) listed = listed || name == field.column;
    c.checked.push_back(member || listed);
  }
  return c;
}

std::vector<TableCase> every_record() {
  return {
      table_case(Table::MSP, record_fields::kMsp,
                 [](const Row& row) {
                   MSP m;
                   std::string tipo;
                   return load_msp(row, m, tipo);
                 },
                 {"TIPO"}),
      table_case(Table::CMP, record_fields::kCmp,
                 [](const Row& row) {
                   CMP c;
                   return load_cmp(row, c);
                 }),
      table_case(Table::CPR, record_fields::kCpr,
                 [](const Row& row) {
                   CPR c;
                   return load_cpr(row, c);
                 }),
      table_case(Table::TNM, record_fields::kTnm,
                 [](const Row& row) {
                   TNM t;
                   return load_tnm(row, t);
                 }),
      table_case(Table::LIB, record_fields::kLib, [](const Row& row) { return check_lib(row); }),
  };
}

TEST(RecordFields, TheSchemaOfEveryRecordIsItsFieldTable) {
  for (const TableCase& c : every_record()) {
    const store::TableSchema& schema = store::schema_of(c.table);
    ASSERT_EQ(schema.columns.size(), c.columns.size()) << schema.name;
    for (std::size_t i = 0; i < c.columns.size(); ++i) {
      EXPECT_EQ(schema.columns[i].name, c.columns[i]) << schema.name << " column " << i;
      EXPECT_EQ(schema.columns[i].type, store::columns::column_type(c.kinds[i])) << c.columns[i];
      EXPECT_EQ(schema.columns[i].max_bytes, c.limits[i]) << c.columns[i];
    }
  }
}

// A text field's limit is what its member holds, so a stored text the
// store lets through always fits the record whole.
TEST(RecordFields, ATextFieldsLimitIsWhatItsMemberHolds) {
  const auto check = [](const auto& fields) {
    for (const auto& field : fields)
      if (const auto* text = std::get_if<1>(&field.member)) {
        EXPECT_EQ(field.max_bytes, text->capacity) << field.column;
      }
  };
  check(record_fields::kMsp);
  check(record_fields::kCmp);
  check(record_fields::kCpr);
  check(record_fields::kTnm);
  check(record_fields::kLib);
}

// One unfit value at a time: a field of the table is reported by its name;
// a column that is only part of the row is not the record's to check.
TEST(RecordFields, EveryFieldIsCheckedByItsTableEntry) {
  for (const TableCase& c : every_record()) {
    const std::string table(store::schema_of(c.table).name);
    Row fitting;
    for (Kind kind : c.kinds) fitting.push_back(fit(kind));
    ASSERT_FALSE(c.load(fitting).has_value()) << table << ": " << describe(*c.load(fitting));
    for (std::size_t i = 0; i < c.columns.size(); ++i) {
      Row row = fitting;
      row[i] = unfit(c.kinds[i], c.limits[i]);
      const auto problem = c.load(row);
      const std::string field = table + "." + c.columns[i];
      if (c.checked[i]) {
        ASSERT_TRUE(problem.has_value()) << field << " not checked";
        EXPECT_EQ(problem->field, field);
      } else {
        EXPECT_FALSE(problem.has_value()) << field << ": " << describe(*problem);
      }
    }
  }
}

// A record's row holds its fields in the table's order, and loads back
// into the same record.
TEST(RecordFields, ARecordsRowLoadsBackIntoTheSameRecord) {
  MSP m;
  m.N_Prestamo = "P-7";
  m.Empleado = "E-3";
  m.F_Inicio = RecordDate::of(15, 2, 2021);
  m.Valor = 1250.5;
  m.Plazo = 24;
  m.Amortizacion = 15;
  m.Modalidad = "V";
  m.Tasa = 11.25;
  m.Per_I = 30;
  m.Plazo_Rebaja = 2;
  m.F_Ult_Dscto = RecordDate::of(28, 2, 2021);
  m.Cuota = 62.5;
  m.Porcentaje = 0.5;
  m.Base_Dias = "J";
  const Row row = msp_row(m, "T9");
  ASSERT_EQ(row.size(), record_fields::kMsp.size());
  const auto at = [&](std::string_view column) {
    return describe(row.at(record_fields::index_of(record_fields::kMsp, column)));
  };
  EXPECT_EQ(at("TIPO"), "'T9'");
  EXPECT_EQ(at("F_ULT_DSCTO"), "'2021-02-28'");
  EXPECT_EQ(at("F_ULT_INT"), "NULL");
  EXPECT_EQ(at("PLAZO"), "24");
  EXPECT_EQ(at("CUOTA"), "62.5");
  MSP loaded;
  std::string tipo;
  ASSERT_FALSE(load_msp(row, loaded, tipo).has_value());
  EXPECT_EQ(msp_row(loaded, tipo), row);
}

}  // namespace
}  // namespace zarvo::datalib
