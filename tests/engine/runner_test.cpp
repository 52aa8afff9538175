// The zarvo runner as a user meets it: the built program on a real store,
// each test on every store backend (tests/store/store_factories.h) that can
// be tested here, and the backends compared with each other.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <iterator>
#include <set>
#include <sstream>

#include "datalib/record_codec.h"
#include "engine/run_command/demo_store.h"
#include "tests/store/store_factories.h"
#include "tests/support/loan_scenario.h"
#include "tests/support/process.h"

namespace zarvo::testing {
namespace {

using store::Row;
using store::Table;
using store::test_support::StoreFactory;
using store::test_support::TempDir;
using store::test_support::TestStore;

constexpr std::size_t kLoans = 120;

// The demo's sample store on one backend, with a folder for files a test writes.
class DemoStore {
 public:
  explicit DemoStore(const StoreFactory& factory) : store_(factory.make()), connection_(store_->connect()) {
    payroll::build_demo_store(*connection_, kLoans);
  }

  std::string db() const { return store_->db(); }
  store::Connection& connection() { return *connection_; }
  const std::filesystem::path& folder() const { return folder_.path(); }

  std::vector<std::string> run_args(std::vector<std::string> extra = {}) const {
    std::vector<std::string> args{
        "run", "--db", db(), "--period", payroll::kDemoPeriod, "--payroll-type", payroll::kDemoPayrollType};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }

  // Runs a statement that must work.
  void must(const std::string& sql) {
    auto result = connection_->pass_through(sql);
    ASSERT_EQ(result->error_text(), "") << sql << ": " << result->driver_error();
  }

 private:
  TempDir folder_;
  std::unique_ptr<TestStore> store_;
  std::unique_ptr<store::Connection> connection_;
};

class RunnerTest : public store::test_support::EveryBackend {};

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// "empleado,n_prestamo,concepto,valor" rows of one loan.
std::vector<std::string> csv_rows_of(const std::string& csv, const std::string& loan) {
  std::vector<std::string> rows;
  for (const auto& line : lines(csv))
    if (line.find("," + loan + ",") != std::string::npos) rows.push_back(line);
  return rows;
}

std::size_t count_rows(store::Connection& c, Table table) {
  std::size_t n = 0;
  c.scan(table, [&](const Row&) { ++n; });
  return n;
}

TEST_P(RunnerTest, OutputIsTheSameWhateverTheNumberOfThreads) {
  DemoStore store(GetParam());
  // Loans without an installment amount are rewritten, and traced loans
  // append lines, from every worker at once: no write may be lost.
  store.must("UPDATE MSP SET CUOTA = 0 WHERE N_PRESTAMO > 'P00060'");
  const ProcessResult one = run_zarvo(store.run_args({"--threads", "1"}));
  ASSERT_EQ(one.status, 0) << one.err;
  ASSERT_GT(lines(one.out).size(), kLoans / 2) << "the demo should post for most loans";
  EXPECT_EQ(lines(one.out).front(), "empleado,n_prestamo,concepto,valor");
  const std::size_t traced = count_rows(store.connection(), Table::RRU);
  ASSERT_GT(traced, 0u);
  for (const char* threads : {"2", "8"}) {
    store.must("UPDATE MSP SET CUOTA = 0 WHERE N_PRESTAMO > 'P00060'");
    const std::size_t lines_before = count_rows(store.connection(), Table::RRU);
    const ProcessResult many = run_zarvo(store.run_args({"--threads", threads}));
    ASSERT_EQ(many.status, 0) << many.err;
    EXPECT_EQ(many.out, one.out) << "--threads " << threads;
    EXPECT_EQ(count_rows(store.connection(), Table::RRU) - lines_before, traced) << "--threads " << threads;
    auto unrewritten = store.connection().pass_through("SELECT count(*) FROM MSP WHERE NOT CUOTA > 0");
    ASSERT_TRUE(unrewritten->next());
    EXPECT_EQ(std::get<std::int64_t>(unrewritten->value(0)), 0) << "--threads " << threads;
  }
}

TEST_P(RunnerTest, JsonGroupsTheSameEntriesPerLoan) {
  DemoStore store(GetParam());
  const ProcessResult csv = run_zarvo(store.run_args({"--threads", "3"}));
  const ProcessResult json = run_zarvo(store.run_args({"--threads", "5", "--format", "json"}));
  ASSERT_EQ(csv.status, 0) << csv.err;
  ASSERT_EQ(json.status, 0) << json.err;
  std::vector<std::string> from_json{"empleado,n_prestamo,concepto,valor"};
  for (const auto& loan : nlohmann::json::parse(json.out)) {
    ASSERT_FALSE(loan["entries"].empty());
    for (const auto& entry : loan["entries"]) {
      const double valor = entry["valor"].get<double>();
      std::ostringstream amount;
      amount.precision(17);
      amount << valor;
      from_json.push_back(loan["empleado"].get<std::string>() + "," + loan["n_prestamo"].get<std::string>() +
                          "," + entry["concepto"].get<std::string>() + "," + amount.str());
    }
  }
  std::vector<std::string> from_csv;
  for (const auto& line : lines(csv.out)) {
    const auto comma = line.rfind(',');
    if (from_csv.empty()) {
      from_csv.push_back(line);
      continue;
    }
    std::ostringstream amount;
    amount.precision(17);
    amount << std::stod(line.substr(comma + 1));
    from_csv.push_back(line.substr(0, comma + 1) + amount.str());
  }
  EXPECT_EQ(from_json, from_csv);
}

TEST_P(RunnerTest, OutputFileAppearsOnlyWhenTheRunCompleted) {
  DemoStore store(GetParam());
  const std::string output = (store.folder() / "entries.csv").string();
  const ProcessResult run = run_zarvo(store.run_args({"--output", output}));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(run.out.empty());
  EXPECT_EQ(lines(read_file(output)).front(), "empleado,n_prestamo,concepto,valor");
  EXPECT_FALSE(std::filesystem::exists(output + ".partial"));
  EXPECT_NE(run.err.find("loans run"), std::string::npos) << "summary expected: " << run.err;
}

struct ErrorCase {
  const char* name;
  std::vector<std::string> args;  // "{db}" stands for the store
  int status;
  const char* message;
};

TEST_P(RunnerTest, ErrorsSayWhatIsWrongAndExitNonZero) {
  DemoStore store(GetParam());
  const auto empty_store = GetParam().make();
  empty_store->connect();  // there, without the schema
  const std::string empty = empty_store->db();
  const std::string missing = (store.folder() / "no-such.db").string();
  const ErrorCase cases[] = {
      {"missing store", {"run", "--db", missing, "--period", "P", "--payroll-type", "T"}, 2, "no-such.db"},
      {"store without schema",
       {"run", "--db", empty, "--period", "P", "--payroll-type", "T"},
       2,
       "has no zarvo schema"},
      {"unknown period",
       {"run", "--db", "{db}", "--period", "1999-01", "--payroll-type", "QUIN"},
       2,
       "unknown period '1999-01'"},
      {"unknown payroll type",
       {"run", "--db", "{db}", "--period", "2021-02-2", "--payroll-type", "XX"},
       2,
       "unknown payroll type 'XX'"},
      {"unknown loan",
       {"run", "--db", "{db}", "--period", "2021-02-2", "--payroll-type", "QUIN", "--loan", "NOPE"},
       2,
       "unknown loan 'NOPE'"},
      {"bad thread count",
       {"run", "--db", "{db}", "--period", "2021-02-2", "--payroll-type", "QUIN", "--threads", "0"},
       1,
       "threads"},
      {"no command", {}, 1, ""},
  };
  for (const ErrorCase& c : cases) {
    std::vector<std::string> args = c.args;
    for (auto& a : args)
      if (a == "{db}") a = store.db();
    const ProcessResult r = run_zarvo(args);
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << ": " << r.err;
    EXPECT_TRUE(r.out.empty() || c.status == 1) << c.name << ": output on a failed start: " << r.out;
  }
}

// A bad value is written by statement or as a ledger row; "" as the report
// means the value fits and its loan runs.
struct BadValue {
  const char* loan;
  const char* sql;  // "" for a ledger row
  Row ledger_row;   // LIB row, when no statement
  const char* reported;
  // A text in a typed column, which PostgreSQL's columns refuse at the door:
  // there the write must fail and the loan runs as before.
  bool typed_columns_refuse = false;
};

TEST_P(RunnerTest, ALoanWithValuesThatDoNotFitIsReportedAndTheOthersRun) {
  DemoStore store(GetParam());
  std::string wide;  // 20 two-byte characters: 40 bytes, fits
  for (int i = 0; i < 20; ++i) wide += "\xc3\xb1";
  const std::string huge_rate = "field MSP.TASA value 1" + std::string(300, '0') + ": out of range";
  const BadValue cases[] = {
      {"P00002",
       "UPDATE MSP SET EMPLEADO = '12345678901234567890123456789012345678901' WHERE N_PRESTAMO = 'P00002'",
       {},
       "field MSP.EMPLEADO value '12345678901234567890123456789012345678901': longer than 40 bytes"},
      {"P00003",
       "UPDATE MSP SET F_INICIO = '2021-02-30' WHERE N_PRESTAMO = 'P00003'",
       {},
       "field MSP.F_INICIO value '2021-02-30': not a date",
       true},
      {"P00004",
       "UPDATE MSP SET PLAZO = 3000000000 WHERE N_PRESTAMO = 'P00004'",
       {},
       "field MSP.PLAZO value 3000000000: out of range"},
      {"P00005",
       "UPDATE MSP SET TASA = 'doce' WHERE N_PRESTAMO = 'P00005'",
       {},
       "field MSP.TASA value 'doce': not a number",
       true},
      {"P00006",
       "UPDATE MSP SET TIPO = 'NONE' WHERE N_PRESTAMO = 'P00006'",
       {},
       "field MSP.TIPO value 'NONE': no such loan type"},
      {"P00010",
       "UPDATE MSP SET F_ULT_INT = '1800-12-31' WHERE N_PRESTAMO = 'P00010'",
       {},
       "field MSP.F_ULT_INT value '1800-12-31': date outside the years 1801 to 9999"},
      {"P00011", "UPDATE MSP SET TASA = 1e300 WHERE N_PRESTAMO = 'P00011'", {}, huge_rate.c_str()},
      // A ledger row whose reference is longer than its field keeps its loan from running too.
      {"P00007", "", Row{"E00004", "P00007", "2021-01-05", std::string(61, 'R'), 10.0, 0.0},
       "ledger row: field LIB.REFERENCIA"},
      {"P00008", "", Row{"E00004", "P00008", "2021-01-05", "NOM", std::string("diez"), 0.0},
       "ledger row: field LIB.VALOR value 'diez': not a number", true},
      {"P00012", "", Row{"E00006", "P00012", "2021-01-05", "NOM", -1e15, 0.0},
       "ledger row: field LIB.VALOR value -1000000000000000: out of range"},
      {"P00013", "", Row{"E00007", "P00013", "2021-01-05", "NOM", 1.0, HUGE_VAL},
       "ledger row: field LIB.ABONADO value inf: out of range"},
      {"P00009", "", Row{"E00005", "P00009", "2021-01-05", wide, 1.0, 0.0}, ""},
  };
  const bool typed_columns = store.connection().backend() == "postgres";
  const ProcessResult before = run_zarvo(store.run_args());
  ASSERT_EQ(before.status, 0) << before.err;
  std::vector<const BadValue*> reported;
  for (const BadValue& b : cases) {
    std::string failure;
    if (*b.sql) {
      failure = store.connection().pass_through(b.sql)->error_text();
    } else {
      try {
        store.connection().insert(Table::LIB, b.ledger_row);
      } catch (const store::StoreError& e) {
        failure = e.what();
      }
    }
    if (typed_columns && b.typed_columns_refuse) {
      EXPECT_NE(failure, "") << b.loan << ": stored in a typed column";
      continue;
    }
    ASSERT_EQ(failure, "") << b.loan;
    if (*b.reported) reported.push_back(&b);
  }

  const ProcessResult after = run_zarvo(store.run_args({"--threads", "4"}));
  EXPECT_EQ(after.status, 3) << after.err;
  std::set<std::string> not_run;
  for (const BadValue* b : reported) {
    not_run.insert(b->loan);
    EXPECT_NE(after.err.find(std::string("loan ") + b->loan + " not run: " + b->reported), std::string::npos)
        << b->loan << ": " << after.err;
    EXPECT_TRUE(csv_rows_of(after.out, b->loan).empty()) << b->loan;
  }
  // Every other loan posts exactly what it posted before, and is not reported.
  for (std::size_t i = 1; i <= kLoans; ++i) {
    char loan[16];
    std::snprintf(loan, sizeof loan, "P%05zu", i);
    if (not_run.count(loan)) continue;
    EXPECT_EQ(csv_rows_of(after.out, loan), csv_rows_of(before.out, loan)) << loan;
    EXPECT_EQ(after.err.find(std::string("loan ") + loan + " "), std::string::npos) << after.err;
  }
}

// Every row of the tables a run may write, for comparing before and after.
std::string written_tables(store::Connection& c) {
  std::vector<std::string> rows;
  for (Table t : {Table::MSP, Table::RRU, Table::VSV}) {
    c.scan(t, [&](const Row& row) {
      std::string text = std::string(store::schema_of(t).name);
      for (const auto& v : row) text.append("|").append(datalib::describe(v));
      rows.push_back(text);
    });
  }
  std::sort(rows.begin(), rows.end());
  std::string all;
  for (const auto& r : rows) all += r + "\n";
  return all;
}

// How many times `shape` stands in `line`, where '9' in the shape is any
// digit and every other character itself. (std::regex would do, but GCC 12
// warns falsely inside it in the sanitizer builds.)
std::size_t count_of_shape(const std::string& line, std::string_view shape) {
  std::size_t count = 0;
  for (std::size_t at = 0; at + shape.size() <= line.size(); ++at) {
    bool fits = true;
    for (std::size_t i = 0; i < shape.size() && fits; ++i) {
      const char c = line[at + i];
      fits = shape[i] == '9' ? c >= '0' && c <= '9' : c == shape[i];
    }
    count += fits ? 1 : 0;
  }
  return count;
}

// Explain shows every date as yyyy-mm-dd; only the trace lines, whose text
// is the module's, keep dd.mm.yyyy.
TEST_P(RunnerTest, ExplainShowsDatesInIsoFormOutsideTheTraceLines) {
  DemoStore store(GetParam());
  std::size_t iso_dates = 0;
  for (const char* loan : {"P00001", "P00002", "P00003", "P00004"}) {
    const ProcessResult r = run_zarvo({"explain", "--db", store.db(), "--period", payroll::kDemoPeriod,
                                       "--payroll-type", payroll::kDemoPayrollType, "--loan", loan});
    ASSERT_EQ(r.status, 0) << loan << ": " << r.err;
    for (const std::string& line : lines(r.out)) {
      if (line.starts_with("  trace line: ")) continue;
      EXPECT_EQ(count_of_shape(line, "99.99.9999"), 0u) << loan << ": " << line;
      iso_dates += count_of_shape(line, "9999-99-99");
    }
  }
  EXPECT_GE(iso_dates, 8u) << "the period's dates and the due checks' dates";
}

TEST_P(RunnerTest, ExplainAgreesWithTheEntriesRunPostsAndWritesNothing) {
  DemoStore store(GetParam());
  // The demo's loans are of every kind; explaining them all covers every step.
  std::map<std::string, std::vector<std::string>> explained;
  const std::string stored_before = written_tables(store.connection());
  for (std::size_t i = 1; i <= 40; ++i) {
    char loan[16];
    std::snprintf(loan, sizeof loan, "P%05zu", i);
    const ProcessResult r = run_zarvo({"explain", "--db", store.db(), "--period", payroll::kDemoPeriod,
                                       "--payroll-type", payroll::kDemoPayrollType, "--loan", loan});
    ASSERT_EQ(r.status, 0) << loan << ": " << r.err;
    const auto out = lines(r.out);
    const auto entries = std::find(out.begin(), out.end(), "entries:");
    ASSERT_NE(entries, out.end()) << r.out;
    for (auto it = entries + 1; it != out.end() && *it != "  (none)"; ++it) {
      std::istringstream fields(*it);
      std::string concepto, valor;
      fields >> concepto >> valor;
      explained[loan].push_back(concepto + "," + valor);
    }
    EXPECT_NE(r.out.find("due check decision"), std::string::npos) << r.out;
  }
  EXPECT_EQ(written_tables(store.connection()), stored_before) << "explain wrote to the store";

  const ProcessResult run = run_zarvo(store.run_args());
  ASSERT_EQ(run.status, 0) << run.err;
  for (const auto& [loan, entries] : explained) {
    std::vector<std::string> posted;
    for (const auto& row : csv_rows_of(run.out, loan))
      posted.push_back(row.substr(row.find(',', row.find(',') + 1) + 1));
    EXPECT_EQ(entries, posted) << loan;
  }
}

// The interest-method setting a run registers when it is missing is not
// registered by explain, which writes nothing: the loan is explained with
// the setting's default, as a run would run it.
TEST_P(RunnerTest, ExplainRegistersNoMissingSetting) {
  DemoStore store(GetParam());
  store.must("DELETE FROM VSV WHERE NOMBRE = 'MSP:TpCalcInt'");
  const std::string stored_before = written_tables(store.connection());
  const ProcessResult r = run_zarvo({"explain", "--db", store.db(), "--period", payroll::kDemoPeriod,
                                     "--payroll-type", payroll::kDemoPayrollType, "--loan", "P00001"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("entries:"), std::string::npos) << r.out;
  EXPECT_EQ(written_tables(store.connection()), stored_before) << "explain wrote to the store";
}

// A ledger statement that fails on the store ends the run at the stop
// message (no terminal: --on-sql-error stop), which shows the runtime's
// text and the store's own text of the failure, as the store gives them.
// Each backend's ledger is broken its own way, the table staying in place
// so the run starts: SQLite gets a column computed as JSON from REFERENCIA,
// PostgreSQL an EMPLEADO column of numbers that the module's quoted
// employee code cannot be compared with.
TEST_P(RunnerTest, AFailingLedgerStatementEndsTheRunWithTheStoresText) {
  struct Breakage {
    std::string_view backend;
    const char* sql;
    const char* driver_error;
  };
  const Breakage breakages[] = {
      {"sqlite", "ALTER TABLE LIB ADD COLUMN BROKEN GENERATED ALWAYS AS (json(REFERENCIA)) VIRTUAL",
       "malformed JSON"},
      {"postgres", "ALTER TABLE LIB ALTER COLUMN EMPLEADO TYPE BIGINT USING 0",
       "invalid input syntax for type bigint: \"E00001\""},
  };
  DemoStore store(GetParam());
  const auto breakage = std::find_if(std::begin(breakages), std::end(breakages), [&](const Breakage& b) {
    return b.backend == store.connection().backend();
  });
  ASSERT_NE(breakage, std::end(breakages)) << "no way to break " << store.connection().backend();
  store.must(breakage->sql);

  // The module's statement for the first loan, which has ledger rows.
  const std::string statement =
      "Select * from LIB  WHERE  LIB.EMPLEADO = 'E00001' AND  LIB.N_PRESTAMO = 'P00001' ORDER BY LIB.FECHA";
  auto failed = store.connection().pass_through(statement);
  ASSERT_NE(failed->error_text(), "");
  EXPECT_NE(failed->driver_error().find(breakage->driver_error), std::string::npos) << failed->driver_error();

  const std::string output = (store.folder() / "entries.csv").string();
  const ProcessResult run =
      run_zarvo(store.run_args({"--threads", "1", "--on-sql-error", "stop", "--output", output}));
  EXPECT_EQ(run.status, 4) << run.err;
  const std::string stop =
      "zarvo: run ended at loan P00001: " + failed->error_text() + " LIB  " + failed->driver_error();
  EXPECT_NE(run.err.find(stop), std::string::npos) << "expected: " << stop << "\n got: " << run.err;
  EXPECT_FALSE(std::filesystem::exists(output));
}

// The writes of a run - rewritten installments, trace lines - are made in
// loan order by one writer, so they leave the same rows in the same order
// whatever the number of threads.
TEST_P(RunnerTest, WritesAreMadeInLoanOrderWhateverTheNumberOfThreads) {
  DemoStore store(GetParam());
  const auto written = [&](const char* threads) {
    store.must("DELETE FROM RRU");
    store.must("UPDATE MSP SET CUOTA = 0 WHERE N_PRESTAMO > 'P00030'");
    const ProcessResult run = run_zarvo(store.run_args({"--threads", threads}));
    EXPECT_EQ(run.status, 0) << run.err;
    std::string rows;
    for (const char* sql :
         {"SELECT TEXTO FROM RRU ORDER BY ID", "SELECT N_PRESTAMO, CUOTA FROM MSP ORDER BY N_PRESTAMO"}) {
      auto result = store.connection().pass_through(sql);
      EXPECT_EQ(result->error_text(), "") << result->driver_error();
      while (result->next()) {
        for (std::size_t i = 0; i < result->column_count(); ++i)
          rows += datalib::describe(result->value(i)) + "|";
        rows += "\n";
      }
    }
    return rows;
  };
  const std::string one = written("1");
  ASSERT_NE(one.find("\n"), std::string::npos);
  EXPECT_EQ(written("8"), one) << "--threads 8";
}

// A run killed while it writes leaves no output under the file's name, and
// what it committed leaves the store so that running again gives the same
// output as a run that was never killed.
TEST_P(RunnerTest, RunKilledMidwayLeavesNoOutputAndRunningAgainGivesTheSameOutput) {
  const bool sqlite = GetParam().name == "sqlite";
  const std::size_t loans = sqlite ? 50000 : 3000;
  auto make = [&] {
    auto made = GetParam().make();
    auto connection = made->connect();
    payroll::build_demo_store(*connection, loans);
    auto result = connection->pass_through("UPDATE MSP SET CUOTA = 0");
    EXPECT_EQ(result->error_text(), "") << result->driver_error();
    return made;
  };
  TempDir folder;
  const std::string output = folder.file("entries.csv");
  const auto args = [&](const std::string& db) {
    return std::vector<std::string>{"run",
                                    "--db",
                                    db,
                                    "--period",
                                    payroll::kDemoPeriod,
                                    "--payroll-type",
                                    payroll::kDemoPayrollType,
                                    "--threads",
                                    "4",
                                    "--output",
                                    output};
  };
  auto whole = make();
  ASSERT_EQ(run_zarvo(args(whole->db())).status, 0);
  const std::string expected = read_file(output);
  ASSERT_GT(expected.size(), 1000u);
  std::filesystem::remove(output);

  auto killed = make();
  std::string command = "\"$0\"";
  for (const std::string& arg : args(killed->db())) command += " '" + arg + "'";
  // Killed once the first committed loans reached the output.
  command += " & p=$!; until [ -n \"$(find '" + folder.path().string() +
             "' -name '*.partial' -size +0)\" ] || ! kill -0 $p 2>/dev/null; do sleep 0.01; done; "
             "kill -KILL $p; wait $p; echo $?";
  const ProcessResult shell = run_process("sh", {"-c", command, ZARVO_BIN});
  ASSERT_EQ(shell.out, "137\n") << "the run was not killed midway: " << shell.err;
  EXPECT_FALSE(std::filesystem::exists(output)) << "a killed run left its output";
  const ProcessResult again = run_zarvo(args(killed->db()));
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(read_file(output), expected);
}

INSTANTIATE_TEST_SUITE_P(Backends, RunnerTest, ::testing::ValuesIn(store::test_support::store_factories()),
                         [](const ::testing::TestParamInfo<StoreFactory>& info) { return info.param.name; });

// The same data gives the same bytes out on every backend, and leaves the
// same rows behind: the runner's output depends on the data only. One
// thread, so that trace lines are numbered in the same order everywhere.
TEST(RunnerAcrossStores, SameDataGivesTheSameOutputOnEveryStore) {
  std::vector<StoreFactory> factories;
  for (const StoreFactory& factory : store::test_support::store_factories())
    if (factory.unavailable().empty()) factories.push_back(factory);
  if (factories.size() < 2) GTEST_SKIP() << "only one store backend can be tested here";

  struct Outputs {
    std::string csv, json, csv_after, stored;
  };
  std::vector<Outputs> outputs;
  for (const StoreFactory& factory : factories) {
    DemoStore store(factory);
    // Loans without an installment amount are rewritten, and traced loans
    // append lines; a second run starts from what the first left.
    store.must("UPDATE MSP SET CUOTA = 0 WHERE N_PRESTAMO > 'P00090'");
    Outputs out;
    const ProcessResult csv = run_zarvo(store.run_args({"--threads", "1"}));
    ASSERT_EQ(csv.status, 0) << factory.name << ": " << csv.err;
    const ProcessResult json = run_zarvo(store.run_args({"--threads", "1", "--format", "json"}));
    ASSERT_EQ(json.status, 0) << factory.name << ": " << json.err;
    payroll::set_interest_method(store.connection(), "D");
    const ProcessResult after = run_zarvo(store.run_args({"--threads", "1"}));
    ASSERT_EQ(after.status, 0) << factory.name << ": " << after.err;
    outputs.push_back({csv.out, json.out, after.out, written_tables(store.connection())});
  }
  ASSERT_GT(outputs.front().csv.size(), 1000u);
  for (std::size_t i = 1; i < outputs.size(); ++i) {
    const std::string pair = factories.front().name + " and " + factories[i].name;
    EXPECT_EQ(outputs[i].csv, outputs.front().csv) << pair << ": CSV";
    EXPECT_EQ(outputs[i].json, outputs.front().json) << pair << ": JSON";
    EXPECT_EQ(outputs[i].csv_after, outputs.front().csv_after) << pair << ": CSV of the days method";
    EXPECT_EQ(outputs[i].stored, outputs.front().stored) << pair << ": rows left behind";
  }
}

}  // namespace
}  // namespace zarvo::testing
