// The zarvo runner as a user meets it: the built program on a real store in
// a temporary folder.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "datalib/record_codec.h"
#include "payroll/demo_store.h"
#include "tests/support/loan_scenario.h"
#include "tests/support/process.h"

namespace zarvo::testing {
namespace {

using store::Row;
using store::Table;

// Three tests lean on this size: one zeroes CUOTA for loans above P00060, one explains P00001 to
// P00040 and one compares P00010 up to this number. A smaller value must still leave loans in all
// three ranges.
constexpr std::size_t kLoans = 120;

// Each test builds its own store, so rows one test changes never reach another. The base opens the
// connection before this constructor fills it.
struct DemoStore : TempStore {
  DemoStore() { payroll::build_demo_store(connection(), kLoans); }
  std::vector<std::string> run_args(std::vector<std::string> extra = {}) const {
    std::vector<std::string> args{"run", "--db", path(), "--period", payroll::kDemoPeriod,
                                  "--payroll-type", payroll::kDemoPayrollType};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }
};

// std::getline drops the newline, so a text ending in one gives no extra empty line, and an empty
// text gives an empty vector.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// "empleado,n_prestamo,concepto,valor" rows of one loan.
std::vector<std::string> csv_rows_of(const std::string& csv, const std::string& loan) {
  std::vector<std::string> rows;
  // The commas on both sides make the loan match as a whole middle column: ",P00002," is not found
  // in a row for P000021, nor in the header.
  for (const auto& line : lines(csv))
    if (line.find("," + loan + ",") != std::string::npos) rows.push_back(line);
  return rows;
}

std::size_t count_rows(store::Connection& c, Table table) {
  std::size_t n = 0;
  c.scan(table, [&](const Row&) { ++n; });
  return n;
}

TEST(RunnerTest, OutputIsTheSameWhateverTheNumberOfThreads) {
  DemoStore store;
  // Loans without an installment amount are rewritten, and traced loans
  // append lines, from every worker at once: no write may be lost.
  store.connection().pass_through("UPDATE MSP SET CUOTA = 0 WHERE N_PRESTAMO > 'P00060'");
  // The single-threaded run is the reference for the output and for the number of trace rows.
  const ProcessResult one = run_zarvo(store.run_args({"--threads", "1"}));
  ASSERT_EQ(one.status, 0) << one.err;
  // With 120 loans this asks for more than 60 lines, header included, so the comparisons below
  // cannot pass on two nearly empty outputs.
  ASSERT_GT(lines(one.out).size(), kLoans / 2) << "the demo should post for most loans";
  EXPECT_EQ(lines(one.out).front(), "empleado,n_prestamo,concepto,valor");
  // This is the whole table's count, while the later runs are measured by their increase. The two
  // agree only if the table holds no row before the first run.
  const std::size_t traced = count_rows(store.connection(), Table::RRU);
  ASSERT_GT(traced, 0u);
  for (const char* threads : {"2", "8"}) {
    // The run before has already filled in these amounts, so they go back to 0. Otherwise the
    // later runs would have nothing to rewrite and a lost write could not show.
    store.connection().pass_through("UPDATE MSP SET CUOTA = 0 WHERE N_PRESTAMO > 'P00060'");
    const std::size_t lines_before = count_rows(store.connection(), Table::RRU);
    const ProcessResult many = run_zarvo(store.run_args({"--threads", threads}));
    ASSERT_EQ(many.status, 0) << many.err;
    EXPECT_EQ(many.out, one.out) << "--threads " << threads;
    EXPECT_EQ(count_rows(store.connection(), Table::RRU) - lines_before, traced) << "--threads " << threads;
    // NOT applies to the whole comparison, so this counts amounts of zero or less. One lost update
    // would leave a 0 behind and make the count 1. A NULL is not counted, as its comparison is
    // neither true nor false.
    auto unrewritten = store.connection().pass_through("SELECT count(*) FROM MSP WHERE NOT CUOTA > 0");
    ASSERT_TRUE(unrewritten->next());
    EXPECT_EQ(std::get<std::int64_t>(unrewritten->value(0)), 0) << "--threads " << threads;
  }
}

// Both outputs are brought to the same list of CSV lines and compared as a whole, so the order of
// loans and entries must agree too. The thread counts differ on purpose: neither format may depend
// on them.
TEST(RunnerTest, JsonGroupsTheSameEntriesPerLoan) {
  DemoStore store;
  const ProcessResult csv = run_zarvo(store.run_args({"--threads", "3"}));
  const ProcessResult json = run_zarvo(store.run_args({"--threads", "5", "--format", "json"}));
  ASSERT_EQ(csv.status, 0) << csv.err;
  ASSERT_EQ(json.status, 0) << json.err;
  std::vector<std::string> from_json{"empleado,n_prestamo,concepto,valor"};
  for (const auto& loan : nlohmann::json::parse(json.out)) {
    // A loan that posted nothing must be left out of the JSON, not listed with an empty array.
    ASSERT_FALSE(loan["entries"].empty());
    for (const auto& entry : loan["entries"]) {
      const double valor = entry["valor"].get<double>();
      std::ostringstream amount;
      // 17 significant digits tell any two different doubles apart, so equal texts mean equal
      // amounts even where the two formats write a number differently.
      amount.precision(17);
      amount << valor;
      from_json.push_back(loan["empleado"].get<std::string>() + "," +
                          loan["n_prestamo"].get<std::string>() + "," +
                          entry["concepto"].get<std::string>() + "," + amount.str());
    }
  }
  std::vector<std::string> from_csv;
  for (const auto& line : lines(csv.out)) {
    const auto comma = line.rfind(',');
    // The header is kept as it stands: its last column is the word "valor", on which std::stod
    // would throw.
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

TEST(RunnerTest, OutputFileAppearsOnlyWhenTheRunCompleted) {
  DemoStore store;
  const std::string output = (store.folder() / "entries.csv").string();
  const ProcessResult run = run_zarvo(store.run_args({"--output", output}));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(run.out.empty());
  EXPECT_EQ(lines(read_file(output)).front(), "empleado,n_prestamo,concepto,valor");
  // The partial name must be gone once the run has ended with status 0, leaving just the requested
  // file.
  EXPECT_FALSE(std::filesystem::exists(output + ".partial"));
  EXPECT_NE(run.err.find("loans run"), std::string::npos) << "summary expected: " << run.err;
}

struct ErrorCase {
  const char* name;
  std::vector<std::string> args;  // "{db}" stands for the store, "{empty}" for a store without schema
  int status;
  const char* message;
};

// Status 2 goes with a store, period, payroll type or loan that cannot be used, status 1 with a
// wrong command line.
TEST(RunnerTest, ErrorsSayWhatIsWrongAndExitNonZero) {
  DemoStore store;
  const std::string empty = (store.folder() / "empty.db").string();
  store::open(empty, true);  // a SQLite file without the schema
  const std::string missing = (store.folder() / "no-such.db").string();
  const ErrorCase cases[] = {
      {"missing store", {"run", "--db", missing, "--period", "P", "--payroll-type", "T"}, 2, "no-such.db"},
      {"store without schema", {"run", "--db", empty, "--period", "P", "--payroll-type", "T"}, 2,
       "has no zarvo schema"},
      {"unknown period", {"run", "--db", "{db}", "--period", "1999-01", "--payroll-type", "QUIN"}, 2,
       "unknown period '1999-01'"},
      {"unknown payroll type", {"run", "--db", "{db}", "--period", "2021-02-2", "--payroll-type", "XX"}, 2,
       "unknown payroll type 'XX'"},
      {"unknown loan",
       {"run", "--db", "{db}", "--period", "2021-02-2", "--payroll-type", "QUIN", "--loan", "NOPE"}, 2,
       "unknown loan 'NOPE'"},
      {"bad thread count", {"run", "--db", "{db}", "--period", "2021-02-2", "--payroll-type", "QUIN",
                            "--threads", "0"}, 1, "threads"},
      {"no command", {}, 1, ""},
  };
  for (const ErrorCase& c : cases) {
    // The cases are const, so the arguments are copied before "{db}" is replaced. The paths of the
    // missing and the empty store are already in their cases.
    std::vector<std::string> args = c.args;
    for (auto& a : args)
      if (a == "{db}") a = store.path();
    const ProcessResult r = run_zarvo(args);
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.err;
    // An empty message is found at position 0 of any text, so the case without a command checks
    // the status alone.
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << ": " << r.err;
    EXPECT_TRUE(r.out.empty() || c.status == 1) << c.name << ": output on a failed start: " << r.out;
  }
}

struct BadValue {
  const char* loan;
  const char* sql;
  const char* reported;  // part of the message
};

TEST(RunnerTest, ALoanWithValuesThatDoNotFitIsReportedAndTheOthersRun) {
  DemoStore store;
  // Each value breaks one rule in a loan of its own: 41 bytes in a field of 40, a 30 February, a
  // number above 2147483647, a word for a rate and an unknown type.
  const BadValue bad[] = {
      {"P00002", "UPDATE MSP SET EMPLEADO = '12345678901234567890123456789012345678901' WHERE N_PRESTAMO = 'P00002'",
       "field MSP.EMPLEADO value '12345678901234567890123456789012345678901': longer than 40 bytes"},
      {"P00003", "UPDATE MSP SET F_INICIO = '2021-02-30' WHERE N_PRESTAMO = 'P00003'",
       "field MSP.F_INICIO value '2021-02-30': not a date"},
      {"P00004", "UPDATE MSP SET PLAZO = 3000000000 WHERE N_PRESTAMO = 'P00004'",
       "field MSP.PLAZO value 3000000000: out of range"},
      {"P00005", "UPDATE MSP SET TASA = 'doce' WHERE N_PRESTAMO = 'P00005'", "field MSP.TASA value 'doce': not a number"},
      {"P00006", "UPDATE MSP SET TIPO = 'NONE' WHERE N_PRESTAMO = 'P00006'", "no such loan type"},
  };
  // This run has to come before the updates, since its rows are what the untouched loans are
  // compared with.
  const ProcessResult before = run_zarvo(store.run_args());
  ASSERT_EQ(before.status, 0) << before.err;
  for (const BadValue& b : bad) ASSERT_TRUE(store.connection().pass_through(b.sql)->error_text().empty()) << b.sql;
  // A ledger row whose reference is longer than its field keeps its loan from running too.
  store.connection().insert(Table::LIB, Row{"E00004", "P00007", "2021-01-05", std::string(61, 'R'), 10.0, 0.0});
  // So does one whose amount is not a number, or one of 20 two-byte characters (40 bytes, fits).
  store.connection().insert(Table::LIB, Row{"E00004", "P00008", "2021-01-05", "NOM", std::string("diez"), 0.0});
  // The two bytes are one character in UTF-8, so the text is 20 characters but 40 bytes. Its loan,
  // P00009, must not be reported below.
  std::string wide;
  for (int i = 0; i < 20; ++i) wide += "\xc3\xb1";
  store.connection().insert(Table::LIB, Row{"E00005", "P00009", "2021-01-05", wide, 1.0, 0.0});

  const ProcessResult after = run_zarvo(store.run_args({"--threads", "4"}));
  // Status 3 means the run finished but left some loans out. The rows of the others are still
  // printed.
  EXPECT_EQ(after.status, 3) << after.err;
  for (const BadValue& b : bad) {
    EXPECT_NE(after.err.find(std::string("loan ") + b.loan + " not run: "), std::string::npos) << after.err;
    EXPECT_NE(after.err.find(b.reported), std::string::npos) << b.loan << ": " << after.err;
    EXPECT_TRUE(csv_rows_of(after.out, b.loan).empty()) << b.loan;
  }
  EXPECT_NE(after.err.find("loan P00007 not run: ledger row: field LIB.REFERENCIA"), std::string::npos)
      << after.err;
  EXPECT_NE(after.err.find("loan P00008 not run: ledger row: field LIB.VALOR value 'diez': not a number"),
            std::string::npos)
      << after.err;
  EXPECT_EQ(after.err.find("loan P00009"), std::string::npos) << after.err;
  // Every other loan posts exactly what it posted before.
  for (std::size_t i = 10; i <= kLoans; ++i) {
    char loan[16];
    std::snprintf(loan, sizeof loan, "P%05zu", i);
    EXPECT_EQ(csv_rows_of(after.out, loan), csv_rows_of(before.out, loan)) << loan;
  }
}

// Every row of the tables a run may write, for comparing before and after.
std::string written_tables(store::Connection& c) {
  std::vector<std::string> rows;
  for (Table t : {Table::MSP, Table::RRU, Table::VSV}) {
    c.scan(t, [&](const Row& row) {
      std::string text = std::string(store::schema_of(t).name);
      for (const auto& v : row) text += "|" + datalib::describe(v);
      rows.push_back(text);
    });
  }
  // Sorting makes the result independent of the scan order. Equal rows are all kept, so an added
  // duplicate still shows as a difference.
  std::sort(rows.begin(), rows.end());
  std::string all;
  for (const auto& r : rows) all += r + "\n";
  return all;
}

TEST(RunnerTest, ExplainAgreesWithTheEntriesRunPostsAndWritesNothing) {
  DemoStore store;
  // The demo's loans are of every kind; explaining them all covers every step.
  std::map<std::string, std::vector<std::string>> explained;
  const std::string stored_before = written_tables(store.connection());
  for (std::size_t i = 1; i <= 40; ++i) {
    char loan[16];
    std::snprintf(loan, sizeof loan, "P%05zu", i);
    const ProcessResult r = run_zarvo({"explain", "--db", store.path(), "--period", payroll::kDemoPeriod,
                                       "--payroll-type", payroll::kDemoPayrollType, "--loan", loan});
    ASSERT_EQ(r.status, 0) << loan << ": " << r.err;
    const auto out = lines(r.out);
    // The entries are the last part of the output: one line each after this heading, or "
    // (none)".
    const auto entries = std::find(out.begin(), out.end(), "entries:");
    ASSERT_NE(entries, out.end()) << r.out;
    for (auto it = entries + 1; it != out.end() && *it != "  (none)"; ++it) {
      std::istringstream fields(*it);
      std::string concepto, valor;
      fields >> concepto >> valor;
      // The key is made with a loan's first entry, so the comparison at the end covers the loans
      // for which explain listed one.
      explained[loan].push_back(concepto + "," + valor);
    }
    EXPECT_NE(r.out.find("due check decision"), std::string::npos) << r.out;
  }
  // This has to be checked before the run below, which may itself write to these tables.
  EXPECT_EQ(written_tables(store.connection()), stored_before) << "explain wrote to the store";

  const ProcessResult run = run_zarvo(store.run_args());
  ASSERT_EQ(run.status, 0) << run.err;
  for (const auto& [loan, entries] : explained) {
    std::vector<std::string> posted;
    // Cuts the row after its second comma: "E00001,P00001,INT,25" becomes "INT,25", the form built
    // from explain. The amounts are compared as text here, so both commands must write them with
    // the same digits.
    for (const auto& row : csv_rows_of(run.out, loan)) posted.push_back(row.substr(row.find(',', row.find(',') + 1) + 1));
    EXPECT_EQ(entries, posted) << loan;
  }
}

}  // namespace
}  // namespace zarvo::testing
