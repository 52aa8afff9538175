// zarvo check on a small store with one loan for each way a loan can be
// unusable: it names exactly the loans a run does not run, with the run's
// own message, and the loan whose balance the run refuses; it says nothing
// of a loan a run only fails while computing. It stops where a run cannot
// start, with the run's words and status, and writes nothing to the store.
// On every store backend.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "datalib/record_codec.h"
#include "engine/text/message_text.h"
#include "store/schema.h"
#include "tests/store/store_factories.h"
#include "tests/support/loan_scenario.h"
#include "tests/support/process.h"

namespace zarvo::testing {
namespace {

using store::Row;
using store::Table;
using store::Value;
using store::test_support::StoreFactory;
using store::test_support::TestStore;

// Runs zarvo check and zarvo run as separate processes on prepared stores and compares what they
// print and return. CheckStore fills a store with the loans that expected_loans() describes, and
// the two lists must be kept in step. The tests take the run's messages as the reference, so the
// wording is mostly not repeated here. Where both commands use one store, check goes first,
// because a run writes to it. The tests on CheckTest repeat for each store backend; the damaged
// stores are SQLite only, and the command line tests need no prepared store.
constexpr auto kEmpleado = store::column_index(Table::MSP, "EMPLEADO");
constexpr auto kModalidad = store::column_index(Table::MSP, "MODALIDAD");
constexpr auto kPlazo = store::column_index(Table::MSP, "PLAZO");

MSP loan(std::string_view key) { return LoanScenario::undue_msp(key); }

// A stored value with its kind, for comparing store contents.
std::string shown(const Value& v) {
  if (std::holds_alternative<std::monostate>(v)) return "NULL";
  if (const auto* n = std::get_if<std::int64_t>(&v)) return std::to_string(*n);
  if (const auto* d = std::get_if<double>(&v)) {
    char text[40];
    // 17 significant digits tell any two doubles apart, and the final r keeps the real 5.0 ("5r")
    // distinct from the integer 5 ("5").
    std::snprintf(text, sizeof text, "%.17gr", *d);
    return text;
  }
  // Strings come out quoted and escaped, so the text "5" or "NULL" is not taken for a number or a
  // null.
  return ::testing::PrintToString(std::get<std::string>(v));
}

const std::string kQuotedKey = "I-Q'\nX";  // shown escaped in every report

// What check must say of each loan: the field it names, "" for none.
struct Expected {
  std::string key;
  std::string field;
};
// The order matters: report lines are compared with this list as it stands, so new loans go in by
// key. Its 11 entries, 8 of them with a field, are also the counts the summary must give.
const std::vector<Expected>& expected_loans() {
  static const std::vector<Expected> all{
      {"A-GOOD", ""},
      {"B-EMP", "MSP.EMPLEADO"},
      {"C-MODE", "MSP.MODALIDAD"},
      {"D-PLAZO", "MSP.PLAZO"},
      {"E-TYPE", "MSP.TIPO"},
      {"F-BADTYPE", "CMP.CPT_CUOTA"},
      {"G-LEDGER", "LIB.REFERENCIA"},
      {"H-SALDO", "SALDO.SALDO"},
      {kQuotedKey, "MSP.EMPLEADO"},
      {"J-DERIVE", ""},  // derives its installment: a run rewrites its row
      {"K-AMOUNT", ""},  // a run fails it on an amount it works out
  };
  return all;
}

// Holds the test store and one open connection to it, while the commands reach the same store from
// their own processes through db().
class CheckStore {
 public:
  explicit CheckStore(const StoreFactory& factory) : store_(factory.make()), c_(store_->connect()) {
    c_->create_schema();
    c_->insert(Table::CMP, Row{"T", "CUO", "INT", 0.0, "PCT", 0.0});
    // Differs from type T only in its code and its second column, CUOTA in place of CUO; loan
    // F-BADTYPE uses it to bring out the CMP.CPT_CUOTA problem.
    c_->insert(Table::CMP, Row{"BAD", "CUOTA", "INT", 0.0, "PCT", 0.0});
    c_->insert(Table::CPR, Row{"MARCH", "2021-03-01", "2021-03-15"});
    // This period exists but has null dates, so it is refused as one that cannot be used and not
    // as unknown. The payroll type NEGATIVE below plays the same part with its -15.
    c_->insert(Table::CPR, Row{"NODATES", Value{}, Value{}});
    c_->insert(Table::TNM, Row{"QUIN", 15.0, 1000.0, 30.0});
    c_->insert(Table::TNM, Row{"NEGATIVE", -15.0, 1000.0, 30.0});
    // No MSP:TpCalcInt: a run registers it, a check must not.

    add(loan("A-GOOD"));
    // Each broken loan departs from a usable one in a single place, so the field named in the
    // report can come only from that change.
    add(loan("B-EMP"), [](Row& r) { r.at(kEmpleado).emplace<std::monostate>(); });
    add(loan("C-MODE"), [](Row& r) { r.at(kModalidad).emplace<std::string>("AB"); });
    // Ten billion fits the 64-bit integer of a stored value but not a 32-bit one, whose largest is
    // 2147483647.
    add(loan("D-PLAZO"), [](Row& r) { r.at(kPlazo).emplace<std::int64_t>(10'000'000'000); });
    // No CMP row has the code NOPE, so the loan's type cannot be found.
    add(loan("E-TYPE"), {}, "NOPE");
    add(loan("F-BADTYPE"), {}, "BAD");
    add(loan("G-LEDGER"));
    // The loan row itself is like A-GOOD's; the problem lies in this ledger row, whose reference
    // is 61 characters long.
    c_->insert(Table::LIB, Row{"E1", "G-LEDGER", "2021-03-01", std::string(61, 'R'), 10.0, 0.0});
    // A finite number, and so one the store can hold, but a balance the run refuses. The loan
    // starts and then fails, unlike the other reported loans, which are not run.
    add(loan("H-SALDO"), {}, "T", 1e300);
    // The employee is an empty text here and NULL in B-EMP; both count under MSP.EMPLEADO, which
    // makes it the one field with two problems.
    add(loan(kQuotedKey), [](Row& r) { r.at(kEmpleado).emplace<std::string>(); });
    MSP derive = loan("J-DERIVE");
    // A zero installment makes the run derive one and rewrite the row, a change that the test on
    // writing relies on.
    derive.Cuota = 0;
    add(derive);
    MSP rate = loan("K-AMOUNT");  // 5000 x 9.99e14 % for 15 days: about 2e15
    rate.Modalidad = "A";
    rate.Tasa = 9.99e14;
    add(rate);
  }

  // Only the command word differs between check and run, so their results can be compared for the
  // same request.
  std::vector<std::string> args(const std::string& command, const std::string& period,
                                const std::string& payroll_type) const {
    return {command, "--db", store_->db(), "--period", period, "--payroll-type", payroll_type};
  }
  store::Connection& connection() { return *c_; }
  TestStore& store() { return *store_; }

  // Every row of every table, in an order that does not depend on the store.
  std::vector<std::string> content() {
    std::vector<std::string> rows;
    for (const store::TableSchema& table : store::kTables)
      c_->scan(table.table, [&](const Row& row) {
        std::string text(table.name);
        // The table's name leads each text, so equal values in two tables stay apart after
        // sorting.
        for (const Value& v : row) text.append("|").append(shown(v));
        rows.push_back(text);
      });
    std::sort(rows.begin(), rows.end());
    return rows;
  }

 private:
  // The change is applied to the finished row and not to the MSP, so a case can store a NULL or
  // put any value straight into a column. Each loan also gets a CUO balance under its own number,
  // 5000 unless the case gives another.
  void add(const MSP& m, const std::function<void(Row&)>& change = {}, const char* tipo = "T",
           double balance = 5000.0) {
    Row row = datalib::msp_row(m, tipo);
    if (change) change(row);
    c_->insert(Table::MSP, row);
    c_->insert(Table::SALDO, Row{std::string(m.N_Prestamo.view()), "CUO", balance});
  }

  // Declared before the connection because connect() needs it first; members are destroyed in
  // reverse, so the connection closes before its store goes away.
  std::unique_ptr<TestStore> store_;
  std::unique_ptr<store::Connection> c_;
};

class CheckTest : public store::test_support::EveryBackend {};

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The message of the report line "<lead><loan><tail>message" in `text`.
std::optional<std::string> message_of(const std::string& text, const std::string& lead,
                                      const std::string& key, const std::string& tail) {
  // Reports show loan numbers escaped, so the key must be escaped the same way; the raw newline in
  // kQuotedKey would never match within one line.
  const std::string prefix = lead + payroll::shown_value(key) + tail;
  for (const std::string& line : lines_of(text))
    if (line.starts_with(prefix)) return line.substr(prefix.size());
  return std::nullopt;
}

TEST_P(CheckTest, NamesEveryLoanARunDoesNotRunWithTheRunsMessageAndTheBalanceItRefuses) {
  CheckStore store(GetParam());
  // The check must come first: the run rewrites J-DERIVE and registers a setting, and the check
  // would then see a different store.
  const ProcessResult checked = run_zarvo(store.args("check", "MARCH", "QUIN"));
  const ProcessResult ran = run_zarvo(store.args("run", "MARCH", "QUIN"));
  SCOPED_TRACE("check:\n" + checked.out + checked.err + "run:\n" + ran.err);
  EXPECT_EQ(checked.status, 3);
  std::vector<std::string> expected_lines;
  std::map<std::string, std::size_t> per_field;
  for (const Expected& e : expected_loans()) {
    SCOPED_TRACE(::testing::PrintToString(e.key));
    const auto said = message_of(checked.out, "loan ", e.key, ": ");
    const auto not_run = message_of(ran.err, "zarvo: loan ", e.key, " not run: ");
    const auto failed = message_of(ran.err, "zarvo: loan ", e.key, " failed: ");
    if (e.field.empty()) {
      // The text after << is evaluated only if the expectation fails, so *said is not read while
      // it is empty.
      EXPECT_FALSE(said) << *said;
      continue;
    }
    // Stops the test here, since the lines below read *said.
    ASSERT_TRUE(said);
    ++per_field[e.field];
    expected_lines.push_back("loan " + payroll::shown_value(e.key) + ": " + *said);
    EXPECT_TRUE(has(*said, "field " + e.field + " value ")) << *said;
    if (e.field == "SALDO.SALDO") {
      // The run fails the loan when it reads the balance, with the same words.
      ASSERT_TRUE(failed);
      // The run adds what follows from the bad balance, so the check's message is only the start
      // of its message.
      EXPECT_TRUE(failed->starts_with(*said + "; the balance is not used")) << *failed;
    } else {
      ASSERT_TRUE(not_run);
      EXPECT_EQ(*said, *not_run);
    }
  }
  EXPECT_EQ(lines_of(checked.out), expected_lines) << "one line per problem, in loan order, nothing else";
  // Proves that the run does fail K-AMOUNT; otherwise the check's silence about it would show
  // nothing.
  EXPECT_TRUE(has(ran.err, "zarvo: loan K-AMOUNT failed: amount for concept INT")) << "the fixture";
  for (const auto& [field, count] : per_field) {
    bool counted = false;
    // Looks in stderr for a line that begins with the field's name and its count. MSP.EMPLEADO
    // must read 2, for B-EMP and kQuotedKey, and the other fields 1.
    for (const std::string& line : lines_of(checked.err)) {
      std::istringstream words(line);
      std::string name;
      std::size_t n = 0;
      if (words >> name >> n && name == field) counted = n == count;
    }
    EXPECT_TRUE(counted) << field << " counted " << count << " times";
  }
  EXPECT_TRUE(has(checked.err, "zarvo: 11 loans checked, 8 problems\n"));
}

// The JSON document carries the same problems as the lines, the loan
// numbers exactly as stored, and the counts.
TEST_P(CheckTest, JsonCarriesTheSameProblemsWithTheLoansAsStored) {
  CheckStore store(GetParam());
  std::vector<std::string> args = store.args("check", "MARCH", "QUIN");
  // Both reports come from one store, which is possible because a check leaves it as it was.
  const ProcessResult lines = run_zarvo(args);
  args.insert(args.end(), {"--format", "json"});
  const ProcessResult json = run_zarvo(args);
  EXPECT_EQ(json.status, lines.status) << json.err;
  EXPECT_EQ(json.err, lines.err);
  // With exceptions turned off, bad JSON gives a discarded value, and the next line can then show
  // the output that failed to parse.
  const auto doc = nlohmann::json::parse(json.out, nullptr, false);
  ASSERT_FALSE(doc.is_discarded()) << json.out;
  std::vector<std::string> from_json;
  std::map<std::string, std::size_t> counts;
  for (const auto& p : doc.at("problems")) {
    // The document holds raw texts while the line report holds escaped ones. Applying shown_value
    // and printable here rebuilds each line, so the two lists can be compared whole and in order.
    from_json.push_back("loan " + payroll::shown_value(p.at("n_prestamo").get<std::string>()) + ": " +
                        payroll::printable(p.at("message").get<std::string>()));
    ++counts[p.at("field").get<std::string>()];
    EXPECT_TRUE(
        has(p.at("message").get<std::string>(), "field " + p.at("field").get<std::string>() + " value "));
  }
  EXPECT_EQ(from_json, lines_of(lines.out));
  const auto json_counts = doc.at("counts").get<std::map<std::string, std::size_t>>();
  EXPECT_EQ(json_counts, counts);
  EXPECT_EQ(doc.at("loans_checked").get<std::size_t>(), expected_loans().size());
  EXPECT_TRUE(doc.at("complete").get<bool>());
  bool quoted_key = false;
  // Compares with the raw key, so its quote and newline must survive the JSON unchanged.
  for (const auto& p : doc.at("problems")) quoted_key = quoted_key || p.at("n_prestamo") == kQuotedKey;
  EXPECT_TRUE(quoted_key) << json.out;
}

// Problems that could not reach stdout are never a clean or complete
// report: exit 5; a message that cannot be printed changes nothing.
TEST_P(CheckTest, AnOutputThatCannotBeWrittenIsReported) {
  CheckStore store(GetParam());
  const std::vector<std::string> args = store.args("check", "MARCH", "QUIN");
  const ProcessResult plain = run_zarvo(args);
  // exec puts zarvo in the shell's place, so the status is zarvo's own and the redirection applies
  // directly to it.
  std::string command = "exec '" ZARVO_BIN "'";
  for (const std::string& arg : args) command += " '" + arg + "'";  // no quote in these
  struct Case {
    const char* redirect;
    int status;
  };
  // /dev/full can be opened but fails each write, and >&- starts the program with stdout closed.
  // Losing stdout gives 5 in either format; losing only stderr keeps the 3 that the problems earn.
  const Case cases[] = {
      {" > /dev/full", 5}, {" --format json > /dev/full", 5}, {" >&-", 5}, {" 2>&-", 3}, {" 2>/dev/full", 3}};
  for (const Case& c : cases) {
    const ProcessResult r = run_process("/bin/sh", {"-c", command + c.redirect});
    SCOPED_TRACE(c.redirect + std::string(":\n") + r.err);
    EXPECT_EQ(r.status, c.status);
    if (c.status == 5) {
      EXPECT_TRUE(has(r.err, "cannot write") || has(r.err, "closed"));
    } else {
      // With stderr lost, stdout must still carry the whole report.
      EXPECT_EQ(r.out, plain.out);
    }
  }
}

TEST_P(CheckTest, ChecksOnlyTheLoansAskedFor) {
  CheckStore store(GetParam());
  struct Case {
    std::vector<std::string> loans;
    int status;
    std::vector<std::string> named;
    std::size_t checked;  // a loan asked for twice is checked once
  };
  // In the second case C-MODE is asked for twice but named once, and 2 loans are counted. In the
  // third, only H-SALDO is named: K-AMOUNT and J-DERIVE are counted without a problem.
  const Case cases[] = {
      {{"A-GOOD"}, 0, {}, 1},
      {{"C-MODE", "A-GOOD", "C-MODE"}, 3, {"C-MODE"}, 2},
      {{"K-AMOUNT", "H-SALDO", "J-DERIVE"}, 3, {"H-SALDO"}, 3},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = store.args("check", "MARCH", "QUIN");
    for (const std::string& loan : c.loans) args.insert(args.end(), {"--loan", loan});
    const ProcessResult r = run_zarvo(args);
    SCOPED_TRACE(::testing::PrintToString(c.loans) + ":\n" + r.out + r.err);
    EXPECT_EQ(r.status, c.status);
    std::vector<std::string> named;
    // Skips the 5 characters of "loan " and stops at the first colon: in "loan C-MODE: ..." that
    // is at 11, and 11 - 5 = 6 characters give C-MODE. This needs loan numbers without a colon.
    for (const std::string& line : lines_of(r.out)) named.push_back(line.substr(5, line.find(':') - 5));
    EXPECT_EQ(named, c.named);
    EXPECT_TRUE(has(
        r.err, "zarvo: " + std::to_string(c.checked) + (c.checked == 1 ? " loan" : " loans") + " checked"));
  }
}

TEST_P(CheckTest, StopsWhereARunCannotStartWithItsWordsAndStatus) {
  CheckStore store(GetParam());
  struct Case {
    const char* what;
    std::vector<std::string> tail;  // arguments after the command's
    const char* err_has;
  };
  const std::vector<std::string> march{"--period", "MARCH", "--payroll-type", "QUIN"};
  const Case cases[] = {
      {"unknown period", {"--period", "APRIL", "--payroll-type", "QUIN"}, "unknown period 'APRIL'"},
      {"unusable period",
       {"--period", "NODATES", "--payroll-type", "QUIN"},
       "period 'NODATES' cannot be used"},
      {"unknown payroll type",
       {"--period", "MARCH", "--payroll-type", "MENS"},
       "unknown payroll type 'MENS'"},
      {"unusable payroll type",
       {"--period", "MARCH", "--payroll-type", "NEGATIVE"},
       "payroll type 'NEGATIVE' cannot be used"},
      {"unknown loan",
       {"--period", "MARCH", "--payroll-type", "QUIN", "--loan", "A-GOOD", "--loan", "ZZ"},
       "unknown loan 'ZZ'"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> check{"check", "--db", store.store().db()},
        run{"run", "--db", store.store().db()};
    check.insert(check.end(), c.tail.begin(), c.tail.end());
    run.insert(run.end(), c.tail.begin(), c.tail.end());
    const ProcessResult checked = run_zarvo(check);
    const ProcessResult ran = run_zarvo(run);
    SCOPED_TRACE(std::string(c.what) + ":\n" + checked.err);
    EXPECT_EQ(checked.status, 2);
    EXPECT_EQ(ran.status, 2);
    EXPECT_EQ(checked.out, "");
    // The whole of stderr must match the run's. The fragment checked next guards against both
    // commands giving the same wrong message.
    EXPECT_EQ(checked.err, ran.err);
    EXPECT_TRUE(has(checked.err, c.err_has));
  }
}

TEST_P(CheckTest, AStoreARunCannotUseStopsItWithTheRunsWordsAndStatus) {
  struct Case {
    const char* what;
    bool schema;
    const char* drop;  // a table dropped after the schema was made
    const char* err_has;
  };
  const Case cases[] = {
      {"not a zarvo store", false, nullptr, "it is not a zarvo store"},
      {"incomplete schema", true, "DROP TABLE SALDO", "has no complete zarvo schema: no table SALDO"},
  };
  for (const Case& c : cases) {
    auto store = GetParam().make();
    {
      // The inner block closes this connection before the commands open the store.
      auto connection = store->connect();
      if (c.schema) connection->create_schema();
      if (c.drop) {
        // A refused statement is reported in the result's error text, so it has to be checked
        // here; otherwise the case would go on with a complete schema.
        ASSERT_EQ(connection->pass_through(c.drop)->error_text(), "");
      }
    }
    const std::vector<std::string> tail{"--db", store->db(), "--period", "MARCH", "--payroll-type", "QUIN"};
    std::vector<std::string> check{"check"}, run{"run"};
    check.insert(check.end(), tail.begin(), tail.end());
    run.insert(run.end(), tail.begin(), tail.end());
    const ProcessResult checked = run_zarvo(check);
    const ProcessResult ran = run_zarvo(run);
    SCOPED_TRACE(std::string(c.what) + ":\n" + checked.err);
    EXPECT_EQ(checked.status, 2);
    EXPECT_EQ(ran.status, 2);
    EXPECT_EQ(checked.out, "");
    EXPECT_EQ(checked.err, ran.err);
    EXPECT_TRUE(has(checked.err, c.err_has));
  }
}

TEST_P(CheckTest, WritesNothingWhereARunWrites) {
  CheckStore store(GetParam());
  const auto before = store.content();
  // Status 3 shows that the check went through the loans and found problems, so the unchanged
  // content is not just that of a command that stopped early.
  ASSERT_EQ(run_zarvo(store.args("check", "MARCH", "QUIN")).status, 3);
  EXPECT_EQ(store.content(), before) << "the check wrote to the store";
  // The same store is one a run writes to: the derived installment, the
  // registered setting.
  ASSERT_EQ(run_zarvo(store.args("run", "MARCH", "QUIN")).status, 3);
  EXPECT_NE(store.content(), before) << "the fixture";
}

// A store that fails part way through: the check ends with exit 4 and says
// it is incomplete, never that the loans are sound. SQLite only: a damaged
// page of MSP, and a loan type table no lookup can read.
TEST(CheckStoreFailureTest, AStoreThatFailsDuringTheCheckIsNeverReportedSound) {
  struct Case {
    const char* what;
    std::function<void(store::Connection&, const std::string& db)> damage;
  };
  // An ASSERT leaves only the function it stands in, here the lambda. The test itself learns of
  // the failure through HasFatalFailure() after the damage is done.
  const auto must = [](store::Connection& c, const std::string& sql) {
    auto result = c.pass_through(sql);
    ASSERT_EQ(result->error_text(), "") << sql << ": " << result->driver_error();
  };
  const Case cases[] = {
      {"a damaged MSP page",
       [&](store::Connection& c, const std::string& db) {
         std::vector<std::int64_t> leaves;
         // dbstat lists the pages of the database file, and ordering by path gives the leaves of
         // MSP in the order a scan of the table meets them.
         auto pages = c.pass_through(
             "SELECT pageno FROM dbstat WHERE name = 'MSP' AND pagetype = 'leaf' ORDER BY path");
         while (pages->next()) leaves.push_back(std::get<std::int64_t>(pages->value(0)));
         // With more than 6 leaves, the page two thirds of the way in has several readable ones
         // before it, so the failure comes after loans have already been read.
         ASSERT_GT(leaves.size(), 6u);
         // Moves the pages still in the write-ahead log into the database file. Without this, a
         // newer copy in the log could be read in place of the damaged page.
         must(c, "PRAGMA wal_checkpoint(TRUNCATE)");
         auto size = c.pass_through("PRAGMA page_size");
         ASSERT_TRUE(size->next());
         const std::int64_t page_size = std::get<std::int64_t>(size->value(0));
         std::fstream file(db, std::ios::in | std::ios::out | std::ios::binary);
         // SQLite numbers pages from 1, so page n starts at (n - 1) * page_size: with pages of
         // 4096 bytes, page 3 starts at 8192. Of 9 leaves, the one at index 9 * 2 / 3 = 6 is hit.
         file.seekp((leaves[leaves.size() * 2 / 3] - 1) * page_size);
         // A table page begins with its type, and 0xff is no page type, so reading the page fails
         // as corruption and does not yield odd rows.
         const std::string garbage(64, '\xff');
         file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
         ASSERT_TRUE(file.good());
       }},
      {"an unreadable loan type table",
       [&](store::Connection& c, const std::string&) {
         // SQLite refuses changes to sqlite_master unless this is on.
         must(c, "PRAGMA writable_schema = ON");
         // Gives the CODIGO column a collation that no connection has registered. The table is
         // still listed in the schema, but a lookup that compares the code fails.
         must(c,
              "UPDATE sqlite_master SET sql = replace(sql, 'CODIGO TEXT', 'CODIGO TEXT COLLATE "
              "zarvo_missing') "
              "WHERE name = 'CMP'");
         must(c, "PRAGMA writable_schema = OFF");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto store = store::test_support::sqlite_factory().make();
    {
      auto connection = store->connect();
      connection->create_schema();
      // The rows go in as one transaction, and it must be committed before the damage, since a
      // checkpoint cannot run inside a transaction that has written.
      connection->begin();
      connection->insert(Table::CMP, Row{"T", "CUO", "", 0.0, "", 0.0});
      connection->insert(Table::CPR, Row{"MARCH", "2021-03-01", "2021-03-15"});
      connection->insert(Table::TNM, Row{"QUIN", 15.0, 1000.0, 30.0});
      // Enough rows to spread MSP over the leaf pages that the first case needs.
      for (int n = 1; n <= 1200; ++n) {
        char key[16];
        // Four digits with leading zeros keep the keys in the same order as text and as numbers,
        // from P0001 to P1200.
        std::snprintf(key, sizeof key, "P%04d", n);
        connection->insert(Table::MSP, datalib::msp_row(loan(key), "T"));
      }
      connection->commit();
      c.damage(*connection, store->db());
      // Without this, a store whose damage failed would be checked as if it were broken.
      if (HasFatalFailure()) return;
    }
    const ProcessResult r =
        run_zarvo({"check", "--db", store->db(), "--period", "MARCH", "--payroll-type", "QUIN"});
    EXPECT_EQ(r.status, 4) << r.out << r.err;
    // Nothing may reach stdout, not even for the loans read before the failure.
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(has(r.err, "the store failed during the check")) << r.err;
    // The closing count would make a check that broke off look finished.
    EXPECT_FALSE(has(r.err, "loans checked")) << r.err;
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, CheckTest, ::testing::ValuesIn(store::test_support::store_factories()),
                         [](const auto& info) { return info.param.name; });

// What the command line gets wrong is a usage error, before any store is opened.
TEST(CheckCommandLineTest, ABadCommandLineIsAUsageError) {
  // The cases leave out the payroll type, the period, the store and the value of --loan in turn,
  // and the last adds --threads, which run takes but check does not.
  const std::vector<std::vector<std::string>> cases{
      {"check", "--db", "x.db", "--payroll-type", "QUIN"},
      {"check", "--db", "x.db", "--period", "MARCH"},
      {"check", "--period", "MARCH", "--payroll-type", "QUIN"},
      {"check", "--db", "x.db", "--period", "MARCH", "--payroll-type", "QUIN", "--loan"},
      {"check", "--db", "x.db", "--period", "MARCH", "--payroll-type", "QUIN", "--threads", "2"},
  };
  for (const auto& args : cases) {
    const ProcessResult r = run_zarvo(args);
    SCOPED_TRACE(::testing::PrintToString(args) + ": " + r.err);
    // A missing store gives 2, so a 1 shows that the command line was refused before x.db was
    // looked for.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
  }
}

TEST(CheckCommandLineTest, NoStoreStopsItWithTheRunsWordsAndStatus) {
  store::test_support::TempDir dir;
  const std::string db = dir.file("missing.db");
  const ProcessResult checked =
      run_zarvo({"check", "--db", db, "--period", "MARCH", "--payroll-type", "QUIN"});
  const ProcessResult ran = run_zarvo({"run", "--db", db, "--period", "MARCH", "--payroll-type", "QUIN"});
  EXPECT_EQ(checked.status, 2) << checked.err;
  EXPECT_EQ(checked.err, ran.err);
  // Looked at after both commands, so it also shows that the run did not create the file.
  EXPECT_FALSE(std::filesystem::exists(db)) << "the check made a store";
}

}  // namespace
}  // namespace zarvo::testing
