// Test support for zarvo close: a small store on any backend, run and
// closed through the built program as a user does.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "datalib/record_codec.h"
#include "engine/journal/close_journal.h"
#include "engine/journal/run_journal.h"
#include "tests/support/fixture_store.h"
#include "tests/support/store_rows.h"
#include "tests/support/process.h"

namespace zarvo::testing {

// Loans of type T1 (concepts CUO, INT, PCT) on the fortnightly payroll
// type QUIN (15 days, FACTOR and DIVISOR 1), normal interest; three
// fortnights in the store, 1 to 15 and 16 to 28 February and 1 to 15
// March 2021.
inline StoreRows close_rows() {
  StoreRows rows = fortnights_of_february();
  rows.add(store::Table::CPR, {{"2021-03-1", "2021-03-01", "2021-03-15"}});
  return rows;
}

// The store of close_rows() with the commands that run and close it: each
// loan pays 400 every 15 days at 24 % a year on a 360-day year, a 1 %
// charge on its amount of 1,200, last deducted and last interest 31
// January; add_loan() sets its balance.
class CloseStore : public FixtureStore {
 public:
  explicit CloseStore(const StoreFactory& factory) : FixtureStore(factory, close_rows()) {}

  // A loan `loan` of employee E<loan> as above, with `balance` on CUO and
  // the yearly rate `rate` (0: no interest) and charge `percent`.
  void add_loan(const std::string& loan, double balance, double rate = 24, double percent = 1) {
    add(loan_rows(loan, balance, rate, percent));
  }

  // `count` loans as add_loan() makes them, each with `balance`, named
  // L000001, L000002, ... (so that name order is number order), in one
  // transaction.
  void add_loans(int count, double balance) {
    StoreRows rows;
    for (int i = 1; i <= count; ++i) rows += loan_rows(loan_name(i), balance, 24, 1);
    add(rows);
  }
  static std::string loan_name(int i) {
    // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) on "L" + text.
    const std::string digits = std::to_string(i);
    std::string name = "L";
    name.append(6 - std::min<std::size_t>(6, digits.size()), '0');
    name += digits;
    return name;
  }

  // Runs `period` with its entries into `output`; answers the run's ID.
  std::int64_t run(const std::string& period, const std::string& output, std::vector<std::string> extra = {},
                   int status = 0) {
    std::vector<std::string> args{"run",  "--db",      db(), "--period", period, "--payroll-type",
                                  "QUIN", "--threads", "2",  "--output", output, "--on-sql-error",
                                  "stop"};
    args.insert(args.end(), extra.begin(), extra.end());
    const ProcessResult r = run_zarvo(args);
    EXPECT_EQ(r.status, status) << period << ": " << r.err;
    const auto runs = payroll::read_runs(connection());
    return runs.empty() ? 0 : runs.back().id;
  }

  ProcessResult close(std::int64_t run, const std::string& entries, std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"close", "--db", db(), "--run", std::to_string(run), "--entries", entries};
    args.insert(args.end(), extra.begin(), extra.end());
    return run_zarvo(args);
  }

  ProcessResult undo(std::int64_t close) {
    return run_zarvo({"close", "--db", db(), "--undo", std::to_string(close)});
  }

  double balance(const std::string& loan) { return connection().balance(loan, "CUO").value_or(-1); }
  // MSP.<column> of `loan` as stored text; "" for no date.
  std::string msp_text(const std::string& loan, std::string_view column) {
    const auto row = connection().find(store::Table::MSP, loan);
    if (!row) return "no loan";
    const auto& value = (*row)[store::column_index(store::Table::MSP, column)];
    if (const auto* text = std::get_if<std::string>(&value)) return *text;
    return "";
  }

  std::vector<payroll::CloseRecord> closes() { return payroll::read_closes(connection()); }

  // The CLOSE_CHANGES rows of close `id` in SEQ order, each as
  // "SEQ|LOAN|FIELD|CONCEPT|BEFORE|AFTER" (NULL as "null").
  std::vector<std::string> close_changes(std::int64_t id) {
    std::vector<std::pair<std::int64_t, std::string>> rows;
    connection().scan(store::Table::CLOSE_CHANGES, [&](const store::Row& row) {
      if (std::get<std::int64_t>(row.at(0)) != id) return;
      std::string text = std::to_string(std::get<std::int64_t>(row.at(1)));
      for (std::size_t i = 2; i < row.size(); ++i) {
        const auto* value = std::get_if<std::string>(&row[i]);
        text.append("|").append(value != nullptr ? *value : "null");
      }
      rows.emplace_back(std::get<std::int64_t>(row.at(1)), text);
    });
    std::sort(rows.begin(), rows.end());
    std::vector<std::string> out;
    for (auto& row : rows) out.push_back(std::move(row.second));
    return out;
  }

  // Every row of every table but the journals' (RUNS, RRU): what a close
  // may change.
  std::vector<std::string> content() {
    return FixtureStore::content({store::Table::RUNS, store::Table::RRU});
  }
  // content() but the close journal's own rows (CLOSES, CLOSE_CHANGES):
  // what an undo puts back.
  std::vector<std::string> content_but_closes() {
    return FixtureStore::content(
        {store::Table::RUNS, store::Table::RRU, store::Table::CLOSES, store::Table::CLOSE_CHANGES});
  }

 private:
  static StoreRows loan_rows(const std::string& loan, double balance, double rate, double percent) {
    FortnightLoan msp{loan, "E" + loan};
    msp.rate = rate;
    msp.percent = percent;
    StoreRows rows;
    rows.add(store::Table::MSP, {msp.row()});
    rows.add(store::Table::SALDO, {{loan, "CUO", balance}});
    return rows;
  }
};

inline bool contains(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

}  // namespace zarvo::testing
