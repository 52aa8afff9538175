// The calling thread's MSP, LIB and RRU files over loan data held in
// memory: what reaches the store, what the ledger statement's rows become
// in the LIB buffer, and the error texts the module sees when the store
// answers no or fails.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "datalib/thread_binding.h"
#include "module/platform_interface.h"
#include "runtime/runtime.h"
#include "tests/support/loan_scenario.h"
#include "tests/support/memory_loan_data.h"

namespace zarvo::testing {
namespace {

class ThreadFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    datalib::bind_thread(data_);
    runtime::take_run_failure();
  }
  void TearDown() override { datalib::unbind_thread(); }

  ThreadFiles& files() { return thread_files(); }

  MemoryLoanData data_;
};

// The rewrite stores a record the next run can load, and says when the
// store did not take it; a record that could not be loaded again is never
// handed to the store.
TEST_F(ThreadFilesTest, TheMspRewriteReachesTheStoreOnlyWithARecordItCanLoadAgain) {
  struct Case {
    const char* name;
    bool stored;          // the loan's MSP row is in the store
    const char* failing;  // the store's message when it fails; "" when it does not
    double cuota;
    bool written;
    std::vector<std::pair<std::string, double>> rewritten;
    const char* error_text;
    const char* reported;  // the start of the run's failure; "" for none
  };
  const Case cases[] = {
      {"stored", true, "", 80, true, {{"P1", 80}}, "", ""},
      {"not in the store", false, "", 80, false, {}, "Record not found (MSP)", ""},
      {"store fails", true, "disk gone", 80, false, {}, "disk gone", "rewrite of MSP failed: disk gone"},
      {"beyond a stored real",
       true,
       "",
       1e300,
       false,
       {},
       "Record not changed (MSP)",
       "rewrite of MSP refused: "},
  };
  for (const Case& c : cases) {
    data_.loans.clear();
    if (c.stored) data_.loans.insert("P1");
    data_.failing.clear();
    if (*c.failing != '\0') data_.failing["rewrite_loan"] = c.failing;
    data_.rewritten.clear();
    MSP record = LoanScenario::default_msp();
    record.Cuota = c.cuota;

    EXPECT_EQ(files().msp_file->rewrite(record), c.written) << c.name;
    EXPECT_EQ(data_.rewritten, c.rewritten) << c.name;
    EXPECT_EQ(runtime_error_text(), c.error_text) << c.name;
    const std::string failure = runtime::take_run_failure();
    EXPECT_TRUE(failure.starts_with(c.reported) && failure.empty() == (*c.reported == '\0'))
        << c.name << ": " << failure;
  }
}

TEST_F(ThreadFilesTest, ATraceLineIsAppendedOrItsFailureReported) {
  RRU line;
  line.Texto = "first";
  const std::string first(line.Texto.view());  // the field's whole text, as the record holds it
  EXPECT_TRUE(files().rru_file->append(line));
  EXPECT_EQ(runtime_error_text(), "");
  data_.failing["append_trace"] = "disk gone";
  line.Texto = "second";
  EXPECT_FALSE(files().rru_file->append(line));
  EXPECT_EQ(runtime_error_text(), "disk gone");
  EXPECT_EQ(runtime::take_run_failure(), "append to RRU failed: disk gone");
  EXPECT_EQ(data_.trace, std::vector<std::string>{first});
}

// The row fetch places REFERENCIA, VALOR and ABONADO by name, in any case
// and order: a column the statement lacks, or a value of another kind,
// leaves the field empty or 0. After the last row it answers no row, and
// goes on answering so.
TEST_F(ThreadFilesTest, TheLedgerStatementsRowsArePlacedByColumnName) {
  const std::string sql = "SELECT * FROM LIB";
  data_.statements[sql] = {{"abonado", "Referencia", "EMPLEADO", "VALOR"},
                           {{25.0, std::string("NOM-1"), std::string("E1"), 100.0},
                            {std::int64_t{5}, std::monostate{}, std::string("E1"), std::string("12")},
                            {std::monostate{}, std::int64_t{7}, std::monostate{}, std::int64_t{-3}}},
                           "",
                           ""};
  struct Expected {
    const char* referencia;
    double valor, abonado;
  };
  const Expected rows[] = {{"NOM-1", 100, 25}, {"", 0, 5}, {"", -3, 0}};

  files().lib_file->set_statement(sql);
  EXPECT_EQ(runtime_error_text(), "");
  EXPECT_EQ(files().lib_file->driver_error(), "");
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    ASSERT_EQ(files().access_lib->next(), 0) << "row " << i;
    EXPECT_EQ(files().lib.Referencia.view(), rows[i].referencia) << "row " << i;
    EXPECT_EQ(files().lib.Valor, rows[i].valor) << "row " << i;
    EXPECT_EQ(files().lib.Abonado, rows[i].abonado) << "row " << i;
  }
  EXPECT_NE(files().access_lib->next(), 0);
  EXPECT_NE(files().access_lib->next(), 0);
  EXPECT_EQ(data_.ran, std::vector<std::string>{sql});

  // A statement without REFERENCIA places no text.
  data_.statements[sql] = {{"VALOR"}, {{50.0}}, "", ""};
  files().lib.Referencia = "left over";
  files().lib_file->set_statement(sql);
  ASSERT_EQ(files().access_lib->next(), 0);
  EXPECT_EQ(files().lib.Referencia.view(), "");
  EXPECT_EQ(files().lib.Valor, 50);
}

// A statement that fails, or a store that cannot run it, leaves both error
// texts set and no row to fetch.
TEST_F(ThreadFilesTest, AFailedLedgerStatementLeavesBothErrorTextsAndNoRow) {
  struct Case {
    const char* name;
    StatementAnswer answer;
    const char* failing;  // the store's message when it cannot run statements
    const char* error_text;
    const char* driver_error;
  };
  const Case cases[] = {
      {"statement fails",
       {{}, {}, "File Access Error", "no such column: X"},
       "",
       "File Access Error",
       "no such column: X"},
      {"store fails", {{}, {}, "", ""}, "server gone", "Statement could not be run", "server gone"},
  };
  for (const Case& c : cases) {
    data_.statements["SELECT X FROM LIB"] = c.answer;
    data_.failing.clear();
    if (*c.failing != '\0') data_.failing["pass_through"] = c.failing;
    files().lib_file->set_statement("SELECT X FROM LIB");
    EXPECT_EQ(runtime_error_text(), c.error_text) << c.name;
    EXPECT_EQ(files().lib_file->driver_error(), c.driver_error) << c.name;
    EXPECT_NE(files().access_lib->next(), 0) << c.name;
  }
}

}  // namespace
}  // namespace zarvo::testing
