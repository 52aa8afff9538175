// Loading stored rows into records: a value that does not fit its field is
// reported with the field and the value and leaves the record as it was;
// values that do fit load as the field rules say.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "datalib/record_codec.h"
#include "records/dates.h"
#include "store/schema.h"

namespace zarvo::datalib {
namespace {

using store::Row;
using store::Table;
using store::Value;

// The baseline row source for the MSP cases. load_msp accepts this record unchanged, so when a
// test replaces one column, that column alone explains a rejection. Plazo_Rebaja, F_Ult_Int and
// Porcentaje keep the defaults of MSP.
MSP good_msp() {
  MSP m;
  m.Empleado = "E1";
  m.N_Prestamo = "P1";
  // RecordDate::of takes day, month, year, as the 31 in F_Ult_Dscto below shows.
  m.F_Inicio = RecordDate::of(1, 1, 2021);
  m.Valor = 1200;
  m.Plazo = 360;
  m.Amortizacion = 30;
  m.Modalidad = "A";
  m.Tasa = 12;
  m.Per_I = 30;
  m.F_Ult_Dscto = RecordDate::of(31, 1, 2021);
  m.Cuota = 100;
  m.Base_Dias = "J";
  return m;
}

// What a failed load must leave alone.
MSP sentinel_msp() {
  // The values set here differ from those in good_msp, so even a partly loaded row shows up in
  // same(): a loan amount of 1200 where 777 was, or a term of 360 where 7 was.
  MSP m;
  m.Empleado = "KEEP";
  m.N_Prestamo = "KEEP";
  m.Valor = 777;
  m.Plazo = 7;
  m.F_Inicio = RecordDate::of(7, 7, 2007);
  return m;
}

// Puts the value straight into the finished row, not through an MSP member, so a cell can hold
// what the member's type could not, such as text in PLAZO. The position comes from the schema by
// column name, and at() throws if it lies outside the row.
Row msp_with(std::string_view column, Value value) {
  Row row = msp_row(good_msp(), "T");
  row.at(store::column_index(Table::MSP, column)) = std::move(value);
  return row;
}

// Compares numbers exactly, with no tolerance, and texts by content. A member added to MSP has to
// be added here too, or the rejection tests will not notice a failed load changing it.
bool same(const MSP& a, const MSP& b) {
  return a.Empleado.view() == b.Empleado.view() && a.N_Prestamo.view() == b.N_Prestamo.view() &&
         a.F_Inicio == b.F_Inicio && a.Valor == b.Valor && a.Plazo == b.Plazo &&
         a.Amortizacion == b.Amortizacion && a.Modalidad.view() == b.Modalidad.view() && a.Tasa == b.Tasa &&
         a.Per_I == b.Per_I && a.Plazo_Rebaja == b.Plazo_Rebaja && a.F_Ult_Dscto == b.F_Ult_Dscto &&
         a.F_Ult_Int == b.F_Ult_Int && a.Cuota == b.Cuota && a.Porcentaje == b.Porcentaje &&
         a.Base_Dias.view() == b.Base_Dias.view();
}

TEST(LoadMspTest, ValueThatDoesNotFitIsReportedAndNothingLoaded) {
  struct Case {
    const char* column;
    Value value;
    const char* field;
    std::string shown;            // the value as the report shows it
    const char* reason_has = "";  // a word the reason must hold
  };
  // One byte more than the 40 that EMPLEADO holds; FieldLimitsAndEmptyValues loads exactly 40.
  const std::string s41(41, 'e');
  // Many cases sit just past a limit: 2147483648 and -2147483649 are one outside the 32-bit range,
  // and 1e15 itself is already too large in size, whatever its sign. 2021-1-011 has the ten
  // characters of a good date but its second dash is misplaced. The strings holding a zero byte
  // are given their lengths, 3 and 5, because a plain literal would end at that byte. Expected
  // texts are quoted and numbers are bare, which tells '30' from 30.
  const Case cases[] = {
      {"EMPLEADO", s41, "MSP.EMPLEADO", std::string("'").append(s41).append("'"), "40"},
      {"N_PRESTAMO", std::string(45, 'p'), "MSP.N_PRESTAMO", std::string("'").append(45, 'p').append("'")},
      {"EMPLEADO", std::string("E\0X", 3), "MSP.EMPLEADO", std::string("'E\0X'", 5)},
      {"MODALIDAD", "AB", "MSP.MODALIDAD", "'AB'"},
      {"BASE_DIAS", "JJ", "MSP.BASE_DIAS", "'JJ'"},
      {"F_INICIO", "2021-02-30", "MSP.F_INICIO", "'2021-02-30'"},
      {"F_INICIO", "2021-13-01", "MSP.F_INICIO", "'2021-13-01'"},
      {"F_INICIO", "21-02-01", "MSP.F_INICIO", "'21-02-01'"},
      {"F_ULT_DSCTO", "1799-12-31", "MSP.F_ULT_DSCTO", "'1799-12-31'", "1801"},
      {"F_ULT_DSCTO", "0000-01-01", "MSP.F_ULT_DSCTO", "'0000-01-01'", "1801"},
      {"F_ULT_INT", "10000-01-01", "MSP.F_ULT_INT", "'10000-01-01'"},
      {"F_ULT_INT", "yesterday", "MSP.F_ULT_INT", "'yesterday'"},
      {"F_ULT_INT", "2021-1-011", "MSP.F_ULT_INT", "'2021-1-011'"},
      {"F_ULT_INT", "2021-02-01 ", "MSP.F_ULT_INT", "'2021-02-01 '"},
      {"F_ULT_INT", std::int64_t{20210201}, "MSP.F_ULT_INT", "20210201"},
      {"PLAZO", std::int64_t{2147483648}, "MSP.PLAZO", "2147483648"},
      {"PLAZO", std::int64_t{-2147483649}, "MSP.PLAZO", "-2147483649"},
      {"PLAZO", 2147483648.0, "MSP.PLAZO", "2147483648", "32-bit"},
      {"PLAZO", 5e9, "MSP.PLAZO", "5000000000", "32-bit"},
      {"AMORTIZACION", 1.5, "MSP.AMORTIZACION", "1.5"},
      {"AMORTIZACION", "30", "MSP.AMORTIZACION", "'30'"},
      {"TASA", std::numeric_limits<double>::infinity(), "MSP.TASA", "inf"},
      {"TASA", std::numeric_limits<double>::quiet_NaN(), "MSP.TASA", "nan"},
      {"TASA", 1e16, "MSP.TASA", "10000000000000000"},
      {"VALOR", -1e15, "MSP.VALOR", "-1000000000000000"},
      {"TASA", "abc", "MSP.TASA", "'abc'"},
      {"CUOTA", std::int64_t{1000000000000000}, "MSP.CUOTA", "1000000000000000"},
  };
  for (const Case& c : cases) {
    // A new sentinel for each case, so a change made by one load cannot be blamed on the next.
    MSP out = sentinel_msp();
    std::string tipo = "KEEP";
    const auto problem = load_msp(msp_with(c.column, c.value), out, tipo);
    // This must be an ASSERT, because the lines below dereference the problem. It ends the whole
    // test, so later cases do not run after a row that wrongly loads.
    ASSERT_TRUE(problem.has_value()) << c.column << " = " << describe(c.value) << " was loaded";
    EXPECT_EQ(problem->field, c.field) << c.column << " = " << describe(c.value);
    EXPECT_EQ(problem->value, c.shown) << c.column;
    // A case that names no word has the empty string here, which find() locates at position 0, so
    // the check passes for any reason text.
    EXPECT_NE(problem->reason.find(c.reason_has), std::string::npos)
        << c.column << " = " << c.shown << ": " << problem->reason;
    EXPECT_TRUE(same(out, sentinel_msp())) << c.column << " = " << c.shown << " changed the record";
    // The loan type is returned beside the record and not in it, so same() cannot see a change to
    // it.
    EXPECT_EQ(tipo, "KEEP") << c.column << " = " << c.shown << " changed the loan type";
  }
}

TEST(LoadMspTest, GoodRowLoadsAsStored) {
  // Starting from the sentinel proves that old contents are replaced: a load that skipped Empleado
  // would leave KEEP there.
  MSP out = sentinel_msp();
  std::string tipo;
  ASSERT_FALSE(load_msp(msp_row(good_msp(), "T"), out, tipo).has_value());
  EXPECT_TRUE(same(out, good_msp()));
  EXPECT_EQ(tipo, "T");
}

TEST(LoadMspTest, FieldLimitsAndEmptyValues) {
  struct Case {
    const char* column;
    Value value;
    const char* what;
    // A plain function pointer, so the lambdas in the table cannot capture anything and each
    // repeats the value it expects.
    bool (*check)(const MSP&);
  };
  // The accepting side of the limits above. NULL has to overwrite and not merely be skipped: VALOR
  // goes from the sentinel's 777 to 0, PLAZO from 7 to 0, and F_INICIO from 7 July 2007 to no
  // date. A number may arrive in the other numeric type if it fits, so 360.0 loads into the long
  // PLAZO, while 1.5 is refused for a long in the test before.
  const Case cases[] = {
      {"EMPLEADO", std::string(40, 'e'), "40 bytes fit",
       [](const MSP& m) { return m.Empleado.view() == std::string(40, 'e'); }},
      {"N_PRESTAMO", std::string(40, 'p'), "40 bytes fit",
       [](const MSP& m) { return m.N_Prestamo.view() == std::string(40, 'p'); }},
      {"VALOR", Value{}, "NULL real is 0", [](const MSP& m) { return m.Valor == 0; }},
      {"PLAZO", Value{}, "NULL long is 0", [](const MSP& m) { return m.Plazo == 0; }},
      {"MODALIDAD", Value{}, "NULL text is empty", [](const MSP& m) { return m.Modalidad.view().empty(); }},
      {"F_INICIO", Value{}, "NULL date is no date", [](const MSP& m) { return m.F_Inicio.empty(); }},
      {"F_INICIO", "", "'' date is no date", [](const MSP& m) { return m.F_Inicio.empty(); }},
      {"F_INICIO", "1801-01-01", "first year",
       [](const MSP& m) { return m.F_Inicio == RecordDate::of(1, 1, 1801); }},
      {"F_INICIO", "9999-12-31", "last year",
       [](const MSP& m) { return m.F_Inicio == RecordDate::of(31, 12, 9999); }},
      {"F_INICIO", "2024-02-29", "leap day",
       [](const MSP& m) { return m.F_Inicio == RecordDate::of(29, 2, 2024); }},
      {"PLAZO", 360.0, "integral real in a long", [](const MSP& m) { return m.Plazo == 360; }},
      {"PLAZO", -2147483648.0, "lowest long", [](const MSP& m) { return m.Plazo == -2147483648; }},
      {"PLAZO", std::int64_t{2147483647}, "highest long", [](const MSP& m) { return m.Plazo == 2147483647; }},
      {"VALOR", std::int64_t{5000}, "integer in a real", [](const MSP& m) { return m.Valor == 5000; }},
      {"VALOR", 999999999999999.9, "just below the limit",
       [](const MSP& m) { return m.Valor == 999999999999999.9; }},
  };
  for (const Case& c : cases) {
    MSP out = sentinel_msp();
    std::string tipo;
    const auto problem = load_msp(msp_with(c.column, c.value), out, tipo);
    // An EXPECT, so one rejected value does not hide the results of the cases after it.
    EXPECT_FALSE(problem.has_value()) << c.what << ": " << c.column << " = " << describe(c.value)
                                      << " rejected: " << (problem ? problem->reason : "");
    EXPECT_TRUE(c.check(out)) << c.what << ": " << c.column << " = " << describe(c.value);
  }
}

// A loan is deducted from its employee's pay: without one it is not run.
TEST(LoadMspTest, BlankEmployeeIsRejected) {
  // Three forms of blank: NULL, a text of no length, and one of spaces only, which a mere length
  // check would let through.
  for (const Value& empleado : {Value{}, Value{std::string()}, Value{std::string("   ")}}) {
    MSP out = sentinel_msp();
    std::string tipo = "KEEP";
    const auto problem = load_msp(msp_with("EMPLEADO", empleado), out, tipo);
    ASSERT_TRUE(problem.has_value()) << describe(empleado) << " was loaded";
    EXPECT_EQ(problem->field, "MSP.EMPLEADO");
    // The report shows the value as stored, not trimmed, so NULL and three spaces stay
    // distinguishable.
    EXPECT_EQ(problem->value, describe(empleado));
    EXPECT_NE(problem->reason.find("blank"), std::string::npos) << problem->reason;
    EXPECT_TRUE(same(out, sentinel_msp())) << describe(empleado);
  }
  MSP out;
  std::string tipo;
  EXPECT_FALSE(load_msp(msp_with("EMPLEADO", " E"), out, tipo).has_value()) << "a leading blank is a text";
}

TEST(LoadCprTest, APeriodNeedsBothDaysInOrder) {
  struct Case {
    const char* name;
    Value f_ini, f_fin;
    const char* field;  // nullptr: the period loads
    const char* reason_has;
  };
  // Equal days make a period of one day, so only a last day strictly before the first is refused.
  // The last row has two problems, and the unreadable first day is the one reported, as "not a
  // date" and not as "no date".
  const Case cases[] = {
      {"a month", "2021-03-01", "2021-03-31", nullptr, ""},
      {"one day", "2021-03-01", "2021-03-01", nullptr, ""},
      {"NULL dates", Value{}, Value{}, "CPR.F_INI", "no date"},
      {"empty first day", "", "2021-03-31", "CPR.F_INI", "no date"},
      {"NULL last day", "2021-03-01", Value{}, "CPR.F_FIN", "no date"},
      {"end before start", "2021-03-31", "2021-03-01", "CPR.F_FIN", "before the first day"},
      {"a bad date is reported as such", "2021-02-30", Value{}, "CPR.F_INI", "not a date"},
  };
  for (const Case& c : cases) {
    CPR out{RecordDate::of(7, 7, 2007), RecordDate::of(8, 7, 2007)};
    // The cells are given by position, so they must follow the column order of CPR.
    const auto problem = load_cpr(Row{"P", c.f_ini, c.f_fin}, out);
    if (c.field == nullptr) {
      EXPECT_FALSE(problem.has_value()) << c.name << ": " << (problem ? problem->reason : "");
      continue;
    }
    ASSERT_TRUE(problem.has_value()) << c.name << " was loaded";
    EXPECT_EQ(problem->field, c.field) << c.name;
    EXPECT_NE(problem->reason.find(c.reason_has), std::string::npos) << c.name << ": " << problem->reason;
    EXPECT_EQ(out.F_Ini, RecordDate::of(7, 7, 2007)) << c.name << " changed the record";
  }
}

// DIAS_PERIODO counts in every loan; FACTOR and DIVISOR only scale the
// percentage charge, where NULL and 0 mean no charge.
TEST(LoadTnmTest, APayrollTypeNeedsItsDaysOfThePeriod) {
  struct Case {
    const char* name;
    Value dias_periodo, factor, divisor;
    const char* reason_has;  // nullptr: the payroll type loads
  };
  // Zero days is a valid count and only values below it are negative. NULL is not read as zero
  // here, unlike a NULL VALOR in MSP, which loads as 0.
  const Case cases[] = {
      {"fortnight", 15.0, 1000.0, 30.0, nullptr},
      {"no days counted (a bonus payroll)", 0.0, 1.0, 30.0, nullptr},
      {"fractional days", 15.5, 1.0, 30.0, nullptr},
      {"no percentage factors", 30.0, Value{}, Value{}, nullptr},
      {"zero divisor", 30.0, 1.0, 0.0, nullptr},
      {"a row of NULLs", Value{}, Value{}, Value{}, "missing"},
      {"NULL days", Value{}, 1000.0, 30.0, "missing"},
      {"negative days", -5.0, 1000.0, 30.0, "negative"},
  };
  for (const Case& c : cases) {
    // No case uses 7 days, so finding 7 afterwards shows that the refused row did not reach the
    // record.
    TNM out{7, 7, 7};
    const auto problem = load_tnm(Row{"T", c.dias_periodo, c.factor, c.divisor}, out);
    if (c.reason_has == nullptr) {
      EXPECT_FALSE(problem.has_value()) << c.name << ": " << (problem ? problem->reason : "");
      continue;
    }
    ASSERT_TRUE(problem.has_value()) << c.name << " was loaded";
    EXPECT_EQ(problem->field, "TNM.DIAS_PERIODO") << c.name;
    EXPECT_NE(problem->reason.find(c.reason_has), std::string::npos) << c.name << ": " << problem->reason;
    EXPECT_EQ(out.Dias_Periodo, 7) << c.name << " changed the record";
  }
}

TEST(CheckRewriteTest, ADerivedInstallmentBeyondTheRealLimitsIsReported) {
  // The limit is the one load_msp applies to a stored real: 1e15 itself is out, in either sign.
  for (const double cuota : {1e15, 2.1e15, -1e15, std::numeric_limits<double>::infinity()}) {
    MSP m = good_msp();
    m.Cuota = cuota;
    const auto problem = check_rewrite(m);
    ASSERT_TRUE(problem.has_value()) << cuota;
    EXPECT_EQ(problem->field, "MSP.CUOTA");
    EXPECT_EQ(problem->value, describe(Value{cuota}));
  }
  MSP m = good_msp();
  // The largest double below 1e15, since doubles of this size are 0.125 apart. It pins the limit
  // from the inside.
  m.Cuota = 999999999999999.875;
  EXPECT_FALSE(check_rewrite(m).has_value());
}

TEST(LoadCmpTest, ConceptOfFiveCharactersIsRejected) {
  const Row good{"T", "CUO", "INT", 0.0, "PCT", 0.0};
  CMP out;
  out.Cpt_Cuota = "KEEP";
  // Shows that a good row does replace KEEP, which gives meaning to KEEP surviving in the loop
  // below.
  ASSERT_FALSE(load_cmp(good, out).has_value());
  EXPECT_EQ(out.Cpt_Cuota.view(), "CUO");

  // Cpt_Cuota is the member inspected even when a later column is the bad one. With CUOTA in
  // CPT_PORCENTAJE, the valid CUO in CPT_CUOTA must still not be loaded: the record changes only
  // if the whole row passes.
  for (const char* column : {"CPT_CUOTA", "CPT_INTERES", "CPT_PORCENTAJE"}) {
    Row row = good;
    row.at(store::column_index(Table::CMP, column)) = std::string("CUOTA");
    CMP kept;
    kept.Cpt_Cuota = "KEEP";
    const auto problem = load_cmp(row, kept);
    ASSERT_TRUE(problem.has_value()) << column;
    EXPECT_EQ(problem->field, std::string("CMP.") + column);
    EXPECT_EQ(problem->value, "'CUOTA'");
    EXPECT_EQ(kept.Cpt_Cuota.view(), "KEEP") << column;
  }
}

TEST(CheckLibTest, ReferenceOver60BytesOrTextAmountIsRejected) {
  // REFERENCIA is filled to exactly 60 bytes, so the 61 in the first case below is the smallest
  // length refused. check_lib fills no record, so there is nothing to compare for changes.
  const Row good{"E1", "P1", "2021-03-01", std::string(60, 'r'), 10.0, 0.0};
  EXPECT_FALSE(check_lib(good).has_value());

  struct Case {
    const char* column;
    Value value;
    const char* field;
  };
  const Case cases[] = {
      {"REFERENCIA", std::string(61, 'r'), "LIB.REFERENCIA"},
      {"VALOR", "abc", "LIB.VALOR"},
      {"ABONADO", std::numeric_limits<double>::infinity(), "LIB.ABONADO"},
  };
  for (const Case& c : cases) {
    Row row = good;
    row.at(store::column_index(Table::LIB, c.column)) = c.value;
    const auto problem = check_lib(row);
    ASSERT_TRUE(problem.has_value()) << c.column << " = " << describe(c.value);
    EXPECT_EQ(problem->field, c.field);
    EXPECT_EQ(problem->value, describe(c.value));
  }
}

TEST(DescribeTest, LongTextsAreShortenedForMessages) {
  EXPECT_EQ(describe(Value{}), "NULL");
  // 100 characters become the first 80 and three dots, with the dots inside the closing quote.
  EXPECT_EQ(describe(std::string(100, 'x')), "'" + std::string(80, 'x') + "...'");
}

TEST(MspRowTest, DatesGoOutAsIsoTextAndNoDateAsNull) {
  MSP m = good_msp();
  m.F_Ult_Int = RecordDate{};
  const Row row = msp_row(m, "T");
  EXPECT_EQ(row.at(store::column_index(Table::MSP, "F_INICIO")), Value{std::string("2021-01-01")});
  // No date is written as NULL and not as an empty text, although load_msp reads both as no date.
  EXPECT_EQ(row.at(store::column_index(Table::MSP, "F_ULT_INT")), Value{});
}

}  // namespace
}  // namespace zarvo::datalib
