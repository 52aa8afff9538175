// The function library over a real SQLite store: SQL literals that no value
// can break out of, system settings registered when missing, concept
// settings, balances, and a thread without a store. Over loan data held in
// memory: a store that fails, and a balance that is not a number.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "datalib/thread_binding.h"
#include "module/platform_interface.h"
#include "runtime/runtime.h"
#include "store/schema.h"
#include "tests/support/loan_scenario.h"
#include "tests/support/memory_loan_data.h"

namespace zarvo::testing {
namespace {

// Binds the calling thread to a fresh store for one test.
class FunctionLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    datalib::bind_thread(store_.connection());
    runtime::take_run_failure();
  }
  void TearDown() override { datalib::unbind_thread(); }

  store::Connection& db() { return store_.connection(); }

  std::vector<Row> rows(Table table) {
    std::vector<Row> out;
    db().scan(table, [&](const Row& row) { out.push_back(row); });
    return out;
  }

  FixtureStore store_;
};

TEST(FnsqlfmtTest, QuotesAroundEveryQuoteDoubled) {
  struct Case {
    std::string value;
    std::string expected;
  };
  const Case cases[] = {
      {"E1", "'E1'"},
      {"E1  ", "'E1  '"},  // as held: never clipped
      {"", "''"},
      {"O'Brien", "'O''Brien'"},
      {"''", "''''''"},
      {"'; DROP TABLE LIB; --", "'''; DROP TABLE LIB; --'"},
      {"a\\b", "'a\\b'"},
      {"ends\\", "'ends\\'"},
      {"N\xC3\xBA\xC3\xB1"
       "ez",
       "'N\xC3\xBA\xC3\xB1"
       "ez'"},
  };
  for (const Case& c : cases) EXPECT_EQ(FNSQLFMT(c.value), c.expected) << "FNSQLFMT(" << c.value << ")";
}

// Each hostile value, quoted, selects exactly its own row and leaves the
// table whole: the literal cannot end early or run anything else.
TEST_F(FunctionLibraryTest, HostileValuesCannotChangeTheStatement) {
  const std::vector<std::string> values = {
      "O'Brien",
      "'; DROP TABLE LIB; --",
      "' OR '1'='1",
      "a\\b",
      "ends\\",
      "\\'",
      "''",
      "N\xC3\xBA\xC3\xB1"
      "ez",
      "x'); DELETE FROM LIB; SELECT ('",
  };
  for (const std::string& v : values) db().insert(Table::LIB, Row{v, "P1", "2021-03-01", "R", 10.0, 0.0});
  db().insert(Table::LIB, Row{"OTHER", "P1", "2021-03-01", "R", 10.0, 0.0});

  for (const std::string& v : values) {
    const std::string sql = "SELECT EMPLEADO FROM LIB WHERE EMPLEADO = " + FNSQLFMT(v);
    auto result = db().pass_through(sql);
    ASSERT_EQ(result->error_text(), "") << sql << ": " << result->driver_error();
    std::vector<std::string> got;
    while (result->next()) got.push_back(std::get<std::string>(result->value(0)));
    EXPECT_EQ(got, std::vector<std::string>{v}) << sql;
  }

  std::vector<std::string> still_there;
  for (const Row& row : rows(Table::LIB)) still_there.push_back(std::get<std::string>(row[0]));
  std::vector<std::string> expected = values;
  expected.push_back("OTHER");
  std::sort(still_there.begin(), still_there.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(still_there, expected);
}

TEST_F(FunctionLibraryTest, LeervsvRegistersAMissingSettingAndReturnsItsDefault) {
  EXPECT_EQ(LEERVSV("MSP:TpCalcInt", 0, "Tipo de Calculo", "Afanumerica", "N"), "N");

  const std::vector<Row> vsv = rows(Table::VSV);
  ASSERT_EQ(vsv.size(), 1u);
  EXPECT_EQ(vsv[0], (Row{"MSP:TpCalcInt", "N", "Tipo de Calculo", "Afanumerica"}));

  // Registered once: a second read finds it and adds nothing.
  EXPECT_EQ(LEERVSV("MSP:TpCalcInt  ", 0, "other", "other", "D"), "N");
  EXPECT_EQ(rows(Table::VSV).size(), 1u);
  EXPECT_EQ(runtime::take_run_failure(), "");
}

TEST_F(FunctionLibraryTest, LeervsvReturnsAStoredValueAsItIs) {
  db().insert(Table::VSV, Row{"MSP:TpCalcInt", "d ", "", ""});
  EXPECT_EQ(LEERVSV("MSP:TpCalcInt", 0, "Tipo", "Afanumerica", "N"), "d ");
  EXPECT_EQ(rows(Table::VSV).size(), 1u);
}

TEST_F(FunctionLibraryTest, VarcptgenFindsTheConceptsSettingTrailingBlanksAside) {
  db().insert(Table::CPTVAR, Row{"CUO", "Msp:VerificaPag", "S"});
  db().insert(Table::CPTVAR, Row{"INT ", "Msp:DEBUGzarvo  ", "1"});
  db().insert(Table::CPTVAR, Row{"CUO2", "Msp:DEBUGzarvo", "7"});

  struct Case {
    const char* concept_code;
    const char* name;
    const char* expected;
  };
  const Case cases[] = {
      {"CUO", "Msp:VerificaPag", "S"}, {"CUO ", "Msp:VerificaPag  ", "S"}, {"INT", "Msp:DEBUGzarvo", "1"},
      {"CUO", "Msp:DEBUGzarvo", ""},   // the other concept's setting is not this one's
      {"cuo", "Msp:VerificaPag", ""},  // codes are compared as held
      {" CUO", "Msp:VerificaPag", ""}, {"XYZ", "Msp:VerificaPag", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VARCPTGEN(c.concept_code, "No", "No", c.name, 0), c.expected)
        << "VARCPTGEN('" << c.concept_code << "', '" << c.name << "')";
  }
  EXPECT_EQ(runtime::take_run_failure(), "");
}

TEST_F(FunctionLibraryTest, OSldmspGivesTheStoredBalanceOrZero) {
  db().insert(Table::SALDO, Row{"P1", "CUO", 1500.25});
  db().insert(Table::SALDO, Row{"P2", "CUO", -40.0});
  db().insert(Table::SALDO, Row{"P1", "INT", 7.0});

  struct Case {
    const char* loan;
    const char* concept_code;
    double expected;
  };
  const Case cases[] = {
      {"P1", "CUO", 1500.25}, {"P1  ", "CUO ", 1500.25},
      {"P2", "CUO", -40.0},  // a negative balance comes back as it is
      {"P1", "INT", 7.0},     {"P3", "CUO", 0},
      {"P1", "PCT", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(O_SLDMSP(c.loan, c.concept_code, 0, 0), c.expected)
        << "O_SLDMSP('" << c.loan << "', '" << c.concept_code << "')";
  }
  EXPECT_EQ(runtime::take_run_failure(), "");
}

// A balance beyond the limits of a stored real is not used: 0 comes back
// and the run is reported as failed, naming the field and the value.
TEST_F(FunctionLibraryTest, OSldmspRefusesABalanceBeyondTheRealLimits) {
  struct Case {
    const char* loan;
    double stored;
    const char* shown;  // nullptr: the balance fits and comes back as stored
  };
  // Amounts are shown as plain decimals, every digit written out.
  const std::string e300 = "1" + std::string(300, '0');
  const std::string minus_e300 = "-" + e300;
  const Case cases[] = {
      {"P1", 1e300, e300.c_str()},
      {"P2", -1e300, minus_e300.c_str()},
      {"P3", 1e15, "1000000000000000"},
      {"P4", -1e15, "-1000000000000000"},
      {"P5", std::numeric_limits<double>::infinity(), "inf"},
      {"P6", 999999999999999.875, nullptr},
      {"P7", -999999999999999.875, nullptr},
  };
  for (const Case& c : cases) db().insert(Table::SALDO, Row{c.loan, "CUO", c.stored});
  for (const Case& c : cases) {
    const double got = O_SLDMSP(c.loan, "CUO", 0, 0);
    const runtime::RunFailure run_failure = runtime::take_run_failures();
    const std::string& failure = run_failure.text;
    if (c.shown == nullptr) {
      EXPECT_EQ(got, c.stored) << c.loan;
      EXPECT_EQ(failure, "") << c.loan;
      EXPECT_EQ(run_failure.step, "") << c.loan;
      continue;
    }
    EXPECT_EQ(got, 0) << c.loan;
    EXPECT_NE(failure.find(std::string("field SALDO.SALDO value ") + c.shown + ": out of range"),
              std::string::npos)
        << c.loan << ": " << failure;
    EXPECT_EQ(run_failure.step, "reading SALDO.SALDO") << c.loan;
  }
}

// Binds the calling thread to loan data held in memory for one test.
class FunctionLibraryMemoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    datalib::bind_thread(data_);
    runtime::take_run_failure();
  }
  void TearDown() override { datalib::unbind_thread(); }

  MemoryLoanData data_;
};

// A store that fails a lookup (or LEERVSV's registration) gives what a
// missing value gives, never the value it holds, and the run is reported
// as failed with the operation and the store's message.
TEST_F(FunctionLibraryMemoryTest, AFailingStoreGivesTheMissingValueAndFailsTheRun) {
  data_.settings["MSP:TpCalcInt"] = {"D", "Tipo", "Afanumerica"};
  data_.concept_settings[{"CUO", "Msp:VerificaPag"}] = "S";
  data_.balances[{"P1", "CUO"}] = 1500;
  const auto leervsv = [] { return LEERVSV("MSP:TpCalcInt", 0, "Tipo", "Afanumerica", "N"); };
  struct Case {
    const char* failing;  // the store call that fails
    std::function<std::string()> call;
    const char* expected;
    const char* reported;
  };
  const Case cases[] = {
      {"setting", leervsv, "N", "LEERVSV failed: disk gone"},
      {"concept_setting", [] { return VARCPTGEN("CUO", "No", "No", "Msp:VerificaPag", 0); }, "",
       "VARCPTGEN failed: disk gone"},
      {"balance", [] { return std::to_string(O_SLDMSP("P1", "CUO", 0, 0)); }, "0.000000",
       "O_SLDMSP failed: disk gone"},
  };
  for (const Case& c : cases) {
    data_.failing = {{c.failing, "disk gone"}};
    EXPECT_EQ(c.call(), c.expected) << c.failing;
    EXPECT_EQ(runtime::take_run_failure(), c.reported) << c.failing;
  }

  // A missing setting whose registration fails still gives its default.
  data_.settings.clear();
  data_.failing = {{"register_setting", "disk gone"}};
  EXPECT_EQ(leervsv(), "N");
  EXPECT_EQ(runtime::take_run_failure(), "LEERVSV failed: disk gone");
  EXPECT_TRUE(data_.settings.empty());
}

// A balance that is not a number (a PostgreSQL store can hold one) is not
// used: 0 comes back and the run fails, naming the field.
TEST_F(FunctionLibraryMemoryTest, OSldmspRefusesABalanceThatIsNotANumber) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const double stored : {nan, -nan}) {
    data_.balances[{"P1", "CUO"}] = stored;
    EXPECT_EQ(O_SLDMSP("P1", "CUO", 0, 0), 0) << stored;
    const std::string failure = runtime::take_run_failure();
    EXPECT_NE(failure.find("field SALDO.SALDO value "), std::string::npos) << stored << ": " << failure;
    EXPECT_NE(failure.find("the balance is not used"), std::string::npos) << stored << ": " << failure;
  }
}

// Without a store the run goes on with the missing value, but the host
// learns that the loan's run is not to be trusted.
TEST(FunctionLibraryUnboundTest, NoStoreGivesTheMissingValueAndReportsTheRun) {
  datalib::unbind_thread();
  runtime::take_run_failure();

  EXPECT_EQ(LEERVSV("MSP:TpCalcInt", 0, "Tipo", "Afanumerica", "N"), "N");
  EXPECT_NE(runtime::take_run_failure(), "") << "LEERVSV";
  EXPECT_EQ(VARCPTGEN("CUO", "No", "No", "Msp:VerificaPag", 0), "");
  EXPECT_NE(runtime::take_run_failure(), "") << "VARCPTGEN";
  EXPECT_EQ(O_SLDMSP("P1", "CUO", 0, 0), 0);
  EXPECT_NE(runtime::take_run_failure(), "") << "O_SLDMSP";
}

// A run's failures keep the step and reason each was reported with: the
// first one's are the loan's, whatever the text of those after it.
TEST(FunctionLibraryUnboundTest, FailuresKeepTheStepTheyWereReportedAt) {
  struct Report {
    const char* step;  // nullptr: reported without a step
    const char* reason;
    const char* what;
  };
  struct Case {
    const char* name;
    std::vector<Report> reports;
    const char* step;
    const char* reason;
    const char* text;
  };
  const std::vector<Case> cases{
      {"one failure",
       {{"rewrite of MSP", "disk I/O error", "rewrite of MSP failed: disk I/O error"}},
       "rewrite of MSP",
       "disk I/O error",
       "rewrite of MSP failed: disk I/O error"},
      {"no step named",
       {{nullptr, "", "the deduction run failed"}},
       "deduction run",
       "the deduction run failed",
       "the deduction run failed"},
      // The later failure's text names a step of its own: the first one's stands.
      {"posting, then a function",
       {{"posting", "amount for concept CUO is nan; nothing posted",
         "amount for concept CUO is nan; nothing posted"},
        {"O_SLDMSP", "store gone", "O_SLDMSP failed: store gone"}},
       "posting",
       "amount for concept CUO is nan; nothing posted",
       "amount for concept CUO is nan; nothing posted; O_SLDMSP failed: store gone"},
      {"reading, then a rewrite",
       {{"reading SALDO.SALDO", "field SALDO.SALDO value 1e16: out of range",
         "field SALDO.SALDO value 1e16: out of range"},
        {"rewrite of MSP", "no table", "rewrite of MSP refused: no table"}},
       "reading SALDO.SALDO",
       "field SALDO.SALDO value 1e16: out of range",
       "field SALDO.SALDO value 1e16: out of range; rewrite of MSP refused: no table"},
      // One fault met twice is told once.
      {"the same failure twice",
       {{"append to RRU", "locked", "append to RRU failed: locked"},
        {"append to RRU", "locked", "append to RRU failed: locked"}},
       "append to RRU",
       "locked",
       "append to RRU failed: locked"},
  };
  runtime::take_run_failures();
  for (const Case& c : cases) {
    for (const Report& r : c.reports) {
      if (r.step == nullptr) {
        report_run_failure(r.what);
      } else {
        report_run_failure(r.step, r.reason, r.what);
      }
    }
    const runtime::RunFailure got = runtime::take_run_failures();
    EXPECT_EQ(got.step, c.step) << c.name;
    EXPECT_EQ(got.reason, c.reason) << c.name;
    EXPECT_EQ(got.text, c.text) << c.name;
    const runtime::RunFailure after = runtime::take_run_failures();
    EXPECT_EQ(after.text + after.step + after.reason, "") << c.name << ": taken once";
  }
  // A function that fails reports its own name as the step.
  datalib::unbind_thread();
  EXPECT_EQ(O_SLDMSP("P1", "CUO", 0, 0), 0);
  const runtime::RunFailure failure = runtime::take_run_failures();
  EXPECT_EQ(failure.step, "O_SLDMSP") << failure.text;
  EXPECT_EQ(failure.text, "O_SLDMSP failed: " + failure.reason);
}

}  // namespace
}  // namespace zarvo::testing
