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
#include "tests/store/store_factories.h"
#include "tests/support/process.h"

namespace zarvo::testing {

// Loans of type T1 (concepts CUO, INT, PCT) on the fortnightly payroll
// type QUIN (15 days, FACTOR and DIVISOR 1), normal interest; three
// fortnights in the store, 1 to 15 and 16 to 28 February and 1 to 15
// March 2021. Each loan pays 400 every 15 days at 24 % a year on a 360-day
// year, a 1 % charge on its amount of 1,200, last deducted and last
// interest 31 January; add_loan() sets its balance.
class CloseStore {
 public:
  explicit CloseStore(const store::test_support::StoreFactory& factory)
      : store_(factory.make()), c_(store_->connect()) {
    using store::Row;
    using store::Table;
    c_->create_schema();
    c_->insert(Table::TNM, Row{"QUIN", 15.0, 1.0, 1.0});
    c_->insert(Table::CPR, Row{"2021-02-1", "2021-02-01", "2021-02-15"});
    c_->insert(Table::CPR, Row{"2021-02-2", "2021-02-16", "2021-02-28"});
    c_->insert(Table::CPR, Row{"2021-03-1", "2021-03-01", "2021-03-15"});
    c_->insert(Table::CMP, Row{"T1", "CUO", "INT", 0.0, "PCT", 0.0});
    c_->register_setting("MSP:TpCalcInt", "N", "interest method", "Afanumerica");
  }

  // A loan `loan` of employee E<loan> as above, with `balance` on CUO and
  // the yearly rate `rate` (0: no interest) and charge `percent`.
  void add_loan(const std::string& loan, double balance, double rate = 24, double percent = 1) {
    c_->insert(store::Table::MSP, store::Row{loan, "E" + loan, "T1", "2021-01-01", 1200.0, std::int64_t{4},
                                             std::int64_t{15}, "A", rate, std::int64_t{15}, std::int64_t{0},
                                             "2021-01-31", "2021-01-31", 400.0, percent, ""});
    c_->insert(store::Table::SALDO, store::Row{loan, "CUO", balance});
  }

  // `count` loans as add_loan() makes them, each with `balance`, named
  // L000001, L000002, ... (so that name order is number order), in one
  // transaction.
  void add_loans(int count, double balance) {
    c_->begin();
    for (int i = 1; i <= count; ++i) add_loan(loan_name(i), balance);
    c_->commit();
  }
  static std::string loan_name(int i) {
    // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) on "L" + text.
    const std::string digits = std::to_string(i);
    std::string name = "L";
    name.append(6 - std::min<std::size_t>(6, digits.size()), '0');
    name += digits;
    return name;
  }

  store::Connection& connection() { return *c_; }
  std::string db() const { return store_->db(); }
  std::string file(const std::string& name) const { return folder_.file(name); }

  void must(const std::string& sql) {
    auto result = c_->pass_through(sql);
    ASSERT_EQ(result->error_text(), "") << sql << ": " << result->driver_error();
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
    const auto runs = payroll::read_runs(*c_);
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

  double balance(const std::string& loan) { return c_->balance(loan, "CUO").value_or(-1); }
  // MSP.<column> of `loan` as stored text; "" for no date.
  std::string msp_text(const std::string& loan, std::string_view column) {
    const auto row = c_->find(store::Table::MSP, loan);
    if (!row) return "no loan";
    const auto& value = (*row)[store::column_index(store::Table::MSP, column)];
    if (const auto* text = std::get_if<std::string>(&value)) return *text;
    return "";
  }

  std::vector<payroll::CloseRecord> closes() { return payroll::read_closes(*c_); }

  // The CLOSE_CHANGES rows of close `id` in SEQ order, each as
  // "SEQ|LOAN|FIELD|CONCEPT|BEFORE|AFTER" (NULL as "null").
  std::vector<std::string> close_changes(std::int64_t id) {
    std::vector<std::pair<std::int64_t, std::string>> rows;
    c_->scan(store::Table::CLOSE_CHANGES, [&](const store::Row& row) {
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

  // Every row of every table but the journals' (RUNS, RRU), in an order
  // that does not depend on the store: what a close may change.
  std::vector<std::string> content() {
    std::vector<std::string> rows;
    for (const store::TableSchema& table : store::kTables) {
      if (table.table == store::Table::RUNS || table.table == store::Table::RRU) continue;
      c_->scan(table.table, [&](const store::Row& row) {
        std::string text(table.name);
        for (const store::Value& v : row) text.append("|").append(datalib::describe(v));
        rows.push_back(text);
      });
    }
    std::sort(rows.begin(), rows.end());
    return rows;
  }

 private:
  store::test_support::TempDir folder_;
  std::unique_ptr<store::test_support::TestStore> store_;
  std::unique_ptr<store::Connection> c_;
};

inline bool contains(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

}  // namespace zarvo::testing
