// A claim's ledger reads (RunData::ReadAhead::ledgers): every statement is
// answered with the rows it gives when run alone, in the same order, ties
// on FECHA included, on a store whose tied rows were written out of their
// first order. On every backend.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "module/ledger_statement.h"
#include "module/platform_interface.h"
#include "store/store.h"
#include "tests/store/store_factories.h"
#include "tests/store/store_test_values.h"

namespace zarvo::store {
namespace {

using test_support::show;
using test_support::StoreFactory;

// The ledger statement for this employee and loan, as the module words it.
std::string ledger_statement(const std::string& empleado, const std::string& n_prestamo) {
  std::string text(deduction::kLedgerSelect);
  text += FNSQLFMT(empleado);
  text += deduction::kLedgerAnd;
  text += deduction::kLedgerPrestamo;
  text += FNSQLFMT(n_prestamo);
  text += deduction::kLedgerOrder;
  return text;
}

// Every column name and row of a statement's answer, as text, to compare
// and print.
std::vector<std::string> answer_of(Result& result) {
  std::vector<std::string> out;
  if (!result.error_text().empty()) return {"failed: " + result.error_text() + ": " + result.driver_error()};
  std::string names;
  for (std::size_t c = 0; c < result.column_count(); ++c) names.append(result.column_name(c)).append(",");
  out.push_back(names);
  while (result.next()) {
    std::string row;
    for (std::size_t c = 0; c < result.column_count(); ++c) row.append(show(result.value(c))).append(",");
    out.push_back(row);
  }
  return out;
}

// The REFERENCIA of each row of a LIB statement's answer, in order.
std::vector<std::string> referencias_of(Result& result) {
  std::size_t column = 0;
  while (column < result.column_count() && result.column_name(column) != "referencia" &&
         result.column_name(column) != "REFERENCIA")
    ++column;
  std::vector<std::string> out;
  while (result.next()) {
    const Value value = result.value(column);
    const auto* text = std::get_if<std::string>(&value);
    out.push_back(text != nullptr ? *text : show(value));
  }
  return out;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out.append("\n  ").append(line);
  return out;
}

class ClaimReads : public test_support::EveryBackend {};

struct LedgerRow {
  std::string empleado, n_prestamo, fecha, referencia;
  double valor, abonado;
};

struct Case {
  std::string what;
  std::string empleado, n_prestamo;
  std::vector<std::string> referencias;  // in the order the statement must give them
};

TEST_P(ClaimReads, EachLedgerStatementGetsItsOwnRowsInItsOwnOrder) {
  auto store = GetParam().make();
  auto db = store->connect();
  db->create_schema();

  // Written in this order; the rows marked moved are then removed and
  // written again, so that each is stored after the others it ties with.
  const std::vector<LedgerRow> rows = {
      {"E1", "L1", "2024-01-05", "a1", 1.0, 0.0},     {"E1", "L1", "2024-01-05", "a2", 2.0, 0.5},
      {"E1", "L1", "2024-01-05", "a3", 0.1, 0.0},     {"E1", "L1", "2024-01-05", "a4", 0.2, 0.0},
      {"E1", "L1", "2024-01-05", "a5", 0.3, 0.0},     {"E1", "L1", "2024-01-05", "a6", 1e17, 0.0},
      {"E1", "L1", "2024-01-05", "a7", -1e17, 0.0},   {"E1", "L1", "2024-01-05", "a8", 4.0, 0.0},
      {"E1", "L2", "2024-03-01", "b1", 1.0, 0.0},     {"E1", "L2", "2024-01-01", "b2", 1.0, 0.0},
      {"E1", "L2", "2024-02-01", "b3", 1.0, 0.0},     {"E1", "L2", "2024-01-01", "b4", 1.0, 0.0},
      {"E1", "L2", "2024-02-01", "b5", 1.0, 0.0},     {"E6", "L1", "2024-01-05", "c1", 9.0, 0.0},
      {"O'Neil", "L4", "2024-01-01", "d1", 1.0, 0.0}, {"O'Neil", "L4", "2024-01-01", "d2", 2.0, 0.0},
      {"E5", "L\\5 ", "2024-01-01", "e1", 1.0, 0.0},  {"E5", "L\\5", "2024-01-01", "e2", 1.0, 0.0},
  };
  const std::vector<std::string> moved = {"a2", "a5", "a1", "b4", "d1"};
  const auto insert = [&](const LedgerRow& row) {
    db->insert(Table::LIB, {row.empleado, row.n_prestamo, row.fecha, row.referencia, row.valor, row.abonado});
  };
  for (const LedgerRow& row : rows) insert(row);
  // Enough other rows that a server plans the per-loan statement on the
  // LIB index, as on any store of real size.
  db->begin();
  for (int i = 0; i < 3000; ++i)
    db->insert(Table::LIB, {std::string("X").append(std::to_string(i % 300)),
                            std::string("Y").append(std::to_string(i)), "2024-01-01", "x", 1.0, 0.0});
  db->commit();
  for (const std::string& referencia : moved)
    for (const LedgerRow& row : rows)
      if (row.referencia == referencia) {
        ASSERT_EQ(db->pass_through("DELETE FROM LIB WHERE REFERENCIA = '" + referencia + "'")->error_text(),
                  "");
        insert(row);
      }
  ASSERT_EQ(db->pass_through("ANALYZE")->error_text(), "");

  const Case cases[] = {
      // Ties: the order the statement gives them alone, whatever that is
      // on this backend, is the one to keep.
      {"every row tied, some written again", "E1", "L1", {}},
      {"ties among other dates", "E1", "L2", {}},
      {"a quote in the employee", "O'Neil", "L4", {}},
      {"a backslash and a trailing blank: the exact value only", "E5", "L\\5 ", {"e1"}},
      {"the same loan number under another employee", "E6", "L1", {"c1"}},
      {"no ledger rows", "E1", "L9", {}},
      {"a loan of the padding", "X7", "Y7", {"x"}},
  };

  auto alone = store->connect();
  auto reader = store->connect();
  ASSERT_TRUE(alone->begin_snapshot() == reader->begin_snapshot());
  RunData::ReadAhead ahead;
  std::vector<std::vector<std::string>> expected;
  for (const Case& c : cases) {
    const std::string sql = ledger_statement(c.empleado, c.n_prestamo);
    ahead.statements.push_back(sql);
    ahead.ledgers.push_back({c.n_prestamo, c.empleado, c.n_prestamo});
    expected.push_back(answer_of(*alone->pass_through(sql)));
  }
  reader->prefetch(ahead);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const std::vector<std::string> got =
        answer_of(*reader->pass_through(ledger_statement(c.empleado, c.n_prestamo)));
    EXPECT_EQ(got, expected[i]) << c.what << ": " << c.empleado << " / " << c.n_prestamo
                                << "\nexpected:" << joined(expected[i]) << "\ngot:" << joined(got);
    if (!c.referencias.empty()) {
      auto rows_alone = alone->pass_through(ledger_statement(c.empleado, c.n_prestamo));
      EXPECT_EQ(referencias_of(*rows_alone), c.referencias) << c.what;
    }
  }
  // The tied rows do not come in the order first written, or the ties
  // would not be tested.
  auto tied = alone->pass_through(ledger_statement("E1", "L1"));
  const std::vector<std::string> first_order = {"a1", "a2", "a3", "a4", "a5", "a6", "a7", "a8"};
  const std::vector<std::string> order = referencias_of(*tied);
  EXPECT_NE(order, first_order) << joined(order);
  reader->end_snapshot();
  alone->end_snapshot();
}

INSTANTIATE_TEST_SUITE_P(Backends, ClaimReads, ::testing::ValuesIn(test_support::store_factories()),
                         [](const ::testing::TestParamInfo<StoreFactory>& info) { return info.param.name; });

}  // namespace
}  // namespace zarvo::store
