// zarvo schedule as a user meets it: the built program on a small store on
// every backend, the figures checked against hand-worked expectations, the
// store left as it was; and the calendar rules of generated periods.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "datalib/record_codec.h"
#include "engine/schedule/schedule_periods.h"
#include "tests/engine/schedule_csv.h"
#include "tests/support/fixture_store.h"
#include "tests/support/store_rows.h"
#include "tests/support/process.h"

namespace zarvo::testing {
namespace {

// One loan, L1: 1,000 owed on concept CUO in installments of 400 every 15
// days, 24 % a year normal interest on a 360-day year (concept INT), and a
// 1 % charge on the loan amount of 1,200 (concept PCT) on a payroll type of
// 15 days with FACTOR and DIVISOR 1. Two fortnights are in the store.
StoreRows schedule_rows() {
  StoreRows rows = fortnights_of_february();
  rows.add(Table::TNM, {{"MENS", 30.0, 1.0, 1.0}, {"DECA", 10.0, 1.0, 1.0}});
  rows.add(Table::MSP, {FortnightLoan{"L1", "E1"}.row()});
  rows.add(Table::SALDO, {{"L1", "CUO", 1000.0}});
  return rows;
}

std::vector<std::string> schedule_args(const FixtureStore& store, std::vector<std::string> extra) {
  std::vector<std::string> all{"schedule", "--db", store.db()};
  all.insert(all.end(), extra.begin(), extra.end());
  return all;
}

class ScheduleTest : public store::test_support::EveryBackend {};

struct Line {
  std::string period, from, to, generated;
  double installment, interest, percentage, balance;
};

std::vector<Line> csv_lines(const std::string& csv) {
  std::vector<Line> lines;
  for (const auto& f : schedule_csv_fields(csv))
    lines.push_back(
        {f[0], f[1], f[2], f[3], std::stod(f[4]), std::stod(f[5]), std::stod(f[6]), std::stod(f[7])});
  return lines;
}

void expect_lines(const std::vector<Line>& got, const std::vector<Line>& expected, const std::string& name) {
  ASSERT_EQ(got.size(), expected.size()) << name;
  for (std::size_t i = 0; i < got.size(); ++i) {
    const Line& g = got[i];
    const Line& e = expected[i];
    const std::string where = name + ", line " + std::to_string(i + 1);
    EXPECT_EQ(g.period, e.period) << where;
    EXPECT_EQ(g.from, e.from) << where;
    EXPECT_EQ(g.to, e.to) << where;
    EXPECT_EQ(g.generated, e.generated) << where;
    EXPECT_DOUBLE_EQ(g.installment, e.installment) << where;
    EXPECT_DOUBLE_EQ(g.interest, e.interest) << where;
    EXPECT_DOUBLE_EQ(g.percentage, e.percentage) << where;
    EXPECT_DOUBLE_EQ(g.balance, e.balance) << where;
  }
}

TEST_P(ScheduleTest, FiguresFollowTheRunAndTheCloseUntilPaidOff) {
  struct Case {
    const char* name;
    const char* method;  // MSP:TpCalcInt
    std::vector<Row> ledger;
    std::vector<std::string> extra;
    std::vector<Line> expected;
  };
  // By hand. Interest: round(balance x 0.24 / 360 x days); the percentage
  // charge 1 % x 1,200 x days / 1,000, the balance only gating it.
  const Case cases[] = {
      // 15 days: 400, interest 1,000 x 0.01 = 10, charge 0.18, 600 left.
      // 13 days: 400, interest 600 x 0.00867 = 5.2 -> 5, charge 0.156, 200.
      // A fortnight generated: the installment capped at the balance of
      // 200, interest 2, charge 0.18, and the loan is paid off.
      {"pays off",
       "N",
       {},
       {},
       {{"2021-02-1", "2021-02-01", "2021-02-15", "no", 400, 10, 0.18, 600},
        {"2021-02-2", "2021-02-16", "2021-02-28", "no", 400, 5, 0.156, 200},
        {"", "2021-03-01", "2021-03-15", "yes", 200, 2, 0.18, 0}}},
      // A pending ledger row of 150 stays from one period to the next: it
      // first caps the installment at 200 - 150 = 50, then holds the
      // balance at 150, where it stays with the interest on it.
      {"held by a pending ledger row",
       "N",
       {Row{"E1", "L1", "2021-01-15", "R1", 150.0, 0.0}},
       {"--periods", "5"},
       {{"2021-02-1", "2021-02-01", "2021-02-15", "no", 400, 10, 0.18, 600},
        {"2021-02-2", "2021-02-16", "2021-02-28", "no", 400, 5, 0.156, 200},
        {"", "2021-03-01", "2021-03-15", "yes", 50, 2, 0.18, 150},
        {"", "2021-03-16", "2021-03-31", "yes", 0, 2, 0.18, 150},
        {"", "2021-04-01", "2021-04-15", "yes", 0, 2, 0.18, 150}}},
      // Days method, 30/360: each close moves the last interest day to the
      // period's cut-off, so the next period counts from there. 31 Jan to
      // 15 Feb is 14 days: 1,000 x 0.24 / 360 x 14 = 9.33 -> 9; 15 to 28
      // Feb 13 days: 600 -> 5.2 -> 5; 28 Feb to 15 Mar 17 days: 200 -> 2.27 -> 2.
      {"days method",
       "D",
       {},
       {},
       {{"2021-02-1", "2021-02-01", "2021-02-15", "no", 400, 9, 0.18, 600},
        {"2021-02-2", "2021-02-16", "2021-02-28", "no", 400, 5, 0.156, 200},
        {"", "2021-03-01", "2021-03-15", "yes", 200, 2, 0.18, 0}}},
  };
  for (const Case& c : cases) {
    FixtureStore store(GetParam(), schedule_rows());
    for (const Row& row : c.ledger) store.connection().insert(Table::LIB, row);
    ASSERT_TRUE(store.connection().change_setting("MSP:TpCalcInt", c.method));
    const auto before = store.content();
    const std::string file_before = read_file(store.db());
    std::vector<std::string> extra{"--loan", "L1",        "--payroll-type", "QUIN",
                                   "--from", "2021-02-1", "--format",       "csv"};
    extra.insert(extra.end(), c.extra.begin(), c.extra.end());
    const ProcessResult r = run_zarvo(schedule_args(store, extra));
    ASSERT_EQ(r.status, 0) << c.name << ": " << r.err;
    expect_lines(csv_lines(r.out), c.expected, c.name);
    EXPECT_EQ(store.content(), before) << c.name;
    if (GetParam().name == "sqlite") {
      EXPECT_EQ(read_file(store.db()), file_before) << c.name << ": the store file changed";
      EXPECT_FALSE(std::filesystem::exists(store.db() + "-wal")) << c.name;
    }
  }
}

TEST_P(ScheduleTest, TableAndJsonSayHowTheScheduleEnded) {
  FixtureStore store(GetParam(), schedule_rows());
  const ProcessResult table =
      run_zarvo(schedule_args(store, {"--loan", "L1", "--payroll-type", "QUIN", "--from", "2021-02-1"}));
  ASSERT_EQ(table.status, 0) << table.err;
  EXPECT_NE(table.out.find("paid off"), std::string::npos) << table.out;
  EXPECT_NE(table.out.find("generated from the calendar"), std::string::npos) << table.out;
  const ProcessResult json = run_zarvo(schedule_args(
      store, {"--loan", "L1", "--payroll-type", "QUIN", "--from", "2021-02-1", "--format", "json"}));
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_NE(json.out.find("\"paid_off\":true"), std::string::npos) << json.out;
  EXPECT_NE(json.out.find("{\"period\":null,\"from\":\"2021-03-01\",\"to\":\"2021-03-15\",\"generated\":true,"
                          "\"installment\":200,\"interest\":2,\"percentage\":0.18,\"balance\":0}"),
            std::string::npos)
      << json.out;
}

// The table for people: the figures of FiguresFollowTheRunAndTheCloseUntilPaidOff
// with two decimals and thousands separators, the balance before the first
// period, what each period deducts in all, and the totals; CSV keeps the
// exact values (0.156, not 0.16).
TEST_P(ScheduleTest, TheTableShowsRoundedAmountsTheOpeningBalanceAndTotals) {
  FixtureStore store(GetParam(), schedule_rows());
  const ProcessResult table =
      run_zarvo(schedule_args(store, {"--loan", "L1", "--payroll-type", "QUIN", "--from", "2021-02-1"}));
  ASSERT_EQ(table.status, 0) << table.err;
  const std::string expected =
      "loan L1, payroll type QUIN\n"
      "period     from        to          installment  interest  percentage  deducted   balance\n"
      "opening                                                                         1,000.00\n"
      "2021-02-1  2021-02-01  2021-02-15       400.00     10.00        0.18    410.18    600.00\n"
      "2021-02-2  2021-02-16  2021-02-28       400.00      5.00        0.16    405.16    200.00\n"
      "*          2021-03-01  2021-03-15       200.00      2.00        0.18    202.18      0.00\n"
      "total                                 1,000.00     17.00        0.52  1,017.52\n"
      "* generated from the calendar: no such period in the store\n"
      "paid off: the balance is 0 after the last period\n";
  EXPECT_EQ(table.out, expected) << "expected:\n" << expected << "got:\n" << table.out;
  const ProcessResult csv = run_zarvo(schedule_args(
      store, {"--loan", "L1", "--payroll-type", "QUIN", "--from", "2021-02-1", "--format", "csv"}));
  ASSERT_EQ(csv.status, 0) << csv.err;
  EXPECT_NE(csv.out.find("2021-02-2,2021-02-16,2021-02-28,no,400,5,0.156,200\n"), std::string::npos)
      << csv.out;
}

TEST_P(ScheduleTest, APayrollTypeWithoutACalendarRuleStopsAtTheStoresLastPeriod) {
  FixtureStore store(GetParam(), schedule_rows());
  const ProcessResult r = run_zarvo(schedule_args(
      store, {"--loan", "L1", "--payroll-type", "DECA", "--from", "2021-02-1", "--format", "csv"}));
  ASSERT_EQ(r.status, 0) << r.err;
  // Ten days counted, interest 1,000 x 0.24 / 360 x 10 = 6.67 -> 7, then 600 x 0.00667 = 4.
  expect_lines(csv_lines(r.out),
               {{"2021-02-1", "2021-02-01", "2021-02-15", "no", 400, 7, 0.12, 600},
                {"2021-02-2", "2021-02-16", "2021-02-28", "no", 400, 4, 0.12, 200}},
               "DECA");
  const ProcessResult table =
      run_zarvo(schedule_args(store, {"--loan", "L1", "--payroll-type", "DECA", "--from", "2021-02-1"}));
  EXPECT_NE(table.out.find("cannot be generated"), std::string::npos) << table.out;
}

TEST_P(ScheduleTest, ExitStatusSaysWhatWentWrong) {
  FixtureStore store(GetParam(), schedule_rows());
  store.connection().insert(
      Table::MSP, Row{"BAD", "E1", "T1", "2021-01-01", 1200.0, std::int64_t{4}, std::int64_t{15}, "XX", 24.0,
                      std::int64_t{15}, std::int64_t{0}, Value{}, Value{}, 400.0, 1.0, ""});
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* says;
  };
  const Case cases[] = {
      {{"--loan", "L1", "--payroll-type", "QUIN", "--from", "2021-02-1", "--periods", "0"}, 1, "--periods"},
      {{"--loan", "L1", "--payroll-type", "QUIN", "--from", "2021-02-1", "--periods", "601"}, 1, "--periods"},
      {{"--loan", "L1", "--payroll-type", "QUIN", "--from", "2021-02-1", "--format", "xml"}, 1, "--format"},
      {{"--loan", "NONE", "--payroll-type", "QUIN", "--from", "2021-02-1"}, 2, "unknown loan"},
      {{"--loan", "L1", "--payroll-type", "NONE", "--from", "2021-02-1"}, 2, "payroll type"},
      {{"--loan", "L1", "--payroll-type", "QUIN", "--from", "NONE"}, 2, "period"},
      {{"--loan", "BAD", "--payroll-type", "QUIN", "--from", "2021-02-1"}, 3, "MODALIDAD"},
  };
  for (const Case& c : cases) {
    const ProcessResult r = run_zarvo(schedule_args(store, c.args));
    EXPECT_EQ(r.status, c.status) << c.args.back() << ": " << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "") << c.args.back();
  }
}

// Only PostgreSQL holds a NaN; the in-memory copy (SQLite) would read it
// back as NULL, a value the run would take for 0 instead of refusing.
TEST_P(ScheduleTest, ANotANumberInTheStoreIsRefusedAsTheRunRefusesIt) {
  if (GetParam().name != "postgres") GTEST_SKIP() << "only PostgreSQL stores a NaN";
  struct Case {
    const char* sql;
    const char* says;
  };
  const Case cases[] = {
      {"UPDATE CMP SET REBAJA_SALDO = 'NaN'", "CMP.REBAJA_SALDO"},
      {"INSERT INTO LIB VALUES ('E1', 'L1', '2021-01-15', 'R1', 'NaN', 0)", "LIB.VALOR"},
  };
  for (const Case& c : cases) {
    FixtureStore store(GetParam(), schedule_rows());
    auto changed = store.connection().pass_through(c.sql);
    ASSERT_EQ(changed->error_text(), "") << c.sql << ": " << changed->driver_error();
    const ProcessResult r =
        run_zarvo(schedule_args(store, {"--loan", "L1", "--payroll-type", "QUIN", "--from", "2021-02-1"}));
    EXPECT_EQ(r.status, 3) << c.sql << ": " << r.out << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.sql << ": " << r.err;
  }
}

// Whatever a loan number holds, the chart is a well-formed XML document:
// parsed by xmllint (Debian libxml2-utils), not by a check of our own.
TEST_P(ScheduleTest, TheChartIsWellFormedXmlWhateverTheLoanNumberHolds) {
  if (run_process("xmllint", {"--version"}).status != 0)
    GTEST_SKIP() << "xmllint is not installed (Debian package libxml2-utils): the chart cannot be parsed";
  struct Case {
    std::string loan;
    std::string shown;  // how the title shows it, as the parser reads it back
  };
  const Case cases[] = {
      {"L\xEF\xBF\xBE", "L\\uFFFE"},                         // U+FFFE: valid UTF-8, no XML character
      {"L\xEF\xBF\xBF", "L\\uFFFF"},                         // U+FFFF
      {"L<&>\"'", "L<&>\"'"},                                // markup
      {"L\x01\x1b", "L\\x01\\x1B"},                          // control characters
      {"L\xC2\x85\xEF\xBF\xBD", "L\\xC2\\x85\xEF\xBF\xBD"},  // NEL (a C1 control), U+FFFD
      {"L\xF4\x8F\xBF\xBF", "L\xF4\x8F\xBF\xBF"},            // U+10FFFF, the last an XML document carries
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.loan));
    FixtureStore store(GetParam(), schedule_rows());
    store.add(StoreRows()
                  .add(Table::MSP, {FortnightLoan{c.loan, "E1"}.row()})
                  .add(Table::SALDO, {{c.loan, "CUO", 1000.0}}));
    store::test_support::TempDir dir;
    const std::string svg = dir.file("chart.svg");
    const ProcessResult r = run_zarvo(schedule_args(
        store, {"--loan", c.loan, "--payroll-type", "QUIN", "--from", "2021-02-1", "--svg", svg}));
    ASSERT_EQ(r.status, 0) << r.err;
    const ProcessResult parsed = run_process("xmllint", {"--noout", svg});
    EXPECT_EQ(parsed.status, 0) << "not well-formed:\n" << parsed.err << read_file(svg).substr(0, 400);
    // What a reader of the chart sees as its title.
    const ProcessResult title =
        run_process("xmllint", {"--xpath", "string(//*[local-name()='text'][1])", svg});
    std::string said = title.out;
    if (!said.empty() && said.back() == '\n') said.pop_back();  // some versions end the line
    EXPECT_EQ(said, "Loan " + c.shown + ": balance and deductions by period") << title.err;
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, ScheduleTest, ::testing::ValuesIn(store::test_support::store_factories()),
                         [](const auto& info) { return info.param.name; });

TEST(ScheduleSvgTest, TheChartIsWrittenAsAFileBesideTheTable) {
  FixtureStore store(schedule_rows());
  store::test_support::TempDir dir;
  const std::string svg = dir.file("chart.svg");
  const ProcessResult r = run_zarvo(
      schedule_args(store, {"--loan", "L1", "--payroll-type", "QUIN", "--from", "2021-02-1", "--svg", svg}));
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string chart = read_file(svg);
  EXPECT_EQ(chart.rfind("<?xml", 0), 0u) << chart.substr(0, 200);
  EXPECT_NE(chart.find("<polyline"), std::string::npos);
  EXPECT_NE(chart.find("</svg>"), std::string::npos);
  // The store itself is never a chart.
  const ProcessResult refused = run_zarvo(schedule_args(
      store, {"--loan", "L1", "--payroll-type", "QUIN", "--from", "2021-02-1", "--svg", store.db()}));
  EXPECT_EQ(refused.status, 1) << refused.err;
  EXPECT_NE(refused.err.find("--svg " + store.db() + " is the store itself"), std::string::npos)
      << refused.err;
}

// The calendar of generated periods: each starts the day after the last.
TEST(GeneratedPeriodTest, FollowsThePayrollTypesLength) {
  struct Case {
    double days;
    const char* last_end;
    std::vector<std::pair<const char*, const char*>> next;
  };
  const Case cases[] = {
      {15,
       "2021-02-28",
       {{"2021-03-01", "2021-03-15"}, {"2021-03-16", "2021-03-31"}, {"2021-04-01", "2021-04-15"}}},
      // Off the 1st and 16th, the first runs to the fortnight's end.
      {15, "2024-02-20", {{"2024-02-21", "2024-02-29"}, {"2024-03-01", "2024-03-15"}}},
      {30,
       "2020-12-31",
       {{"2021-01-01", "2021-01-31"}, {"2021-02-01", "2021-02-28"}, {"2021-03-01", "2021-03-31"}}},
      {30, "2024-01-31", {{"2024-02-01", "2024-02-29"}}},
      {7, "2021-02-26", {{"2021-02-27", "2021-03-05"}, {"2021-03-06", "2021-03-12"}}},
      {14, "2021-12-24", {{"2021-12-25", "2022-01-07"}, {"2022-01-08", "2022-01-21"}}},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(payroll::can_generate(c.days));
    RecordDate end;
    ASSERT_FALSE(datalib::date_problem(std::string(c.last_end), end));
    for (const auto& [from, to] : c.next) {
      const CPR next = payroll::generated_period(day_number(end), c.days);
      EXPECT_EQ(datalib::describe(datalib::date_value(next.F_Ini)),
                datalib::describe(Value(std::string(from))))
          << c.days << " days after " << c.last_end;
      EXPECT_EQ(datalib::describe(datalib::date_value(next.F_Fin)), datalib::describe(Value(std::string(to))))
          << c.days << " days after " << c.last_end;
      end = next.F_Fin;
    }
  }
  for (double days : {0.0, 10.0, 15.5, 31.0, 60.0}) EXPECT_FALSE(payroll::can_generate(days)) << days;
}

// Store periods: the next is the earliest that starts after the last ends;
// on a tie, the length nearest the payroll type's.
TEST(StorePeriodsTest, ChainThePeriodsThatFollow) {
  const auto cpr = [](const char* from, const char* to) {
    CPR p;
    EXPECT_FALSE(datalib::date_problem(std::string(from), p.F_Ini));
    EXPECT_FALSE(datalib::date_problem(std::string(to), p.F_Fin));
    return p;
  };
  const std::vector<payroll::StorePeriod> stored{
      {"2021-03", cpr("2021-03-01", "2021-03-31")},   {"2021-03-2", cpr("2021-03-16", "2021-03-31")},
      {"2021-03-1", cpr("2021-03-01", "2021-03-15")}, {"2021-02-2", cpr("2021-02-16", "2021-02-28")},
      {"2021-01", cpr("2021-01-01", "2021-01-31")},   {"2021-04", cpr("2021-04-01", "2021-04-30")},
  };
  struct Case {
    double days;
    std::vector<std::string> codes;
  };
  const Case cases[] = {{15, {"2021-03-1", "2021-03-2", "2021-04"}}, {30, {"2021-03", "2021-04"}}};
  for (const Case& c : cases) {
    std::vector<std::string> got;
    for (const auto& p : payroll::periods_after(cpr("2021-02-16", "2021-02-28"), stored, c.days))
      got.push_back(p.code);
    EXPECT_EQ(got, c.codes) << c.days;
  }
}

}  // namespace
}  // namespace zarvo::testing
