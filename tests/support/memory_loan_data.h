// Test support: the loan role of a store held in memory, for tests of the
// data and function libraries that are about what they ask of the store
// and what they make of its answers, not about a backend. Keys compare
// with trailing blanks removed, as every store's lookups do. A test fills
// the maps, may make any call fail, and reads back what was written.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store/loan_data.h"

namespace zarvo::testing {

// The rows a pass-through statement hands back, or its failure.
struct StatementAnswer {
  std::vector<std::string> columns;
  std::vector<store::Row> rows;
  std::string error_text;    // blank: the statement ran
  std::string driver_error;  // the driver's text of a failure
};

class MemoryLoanData final : public store::LoanData {
 public:
  struct Setting {
    std::string value, description, type;
  };

  // What the store holds; keys as stored (trailing blanks are ignored).
  std::map<std::string, Setting> settings;                                      // VSV, by NOMBRE
  std::map<std::pair<std::string, std::string>, std::string> concept_settings;  // CPTVAR
  std::map<std::pair<std::string, std::string>, double> balances;               // SALDO
  std::set<std::string> loans;  // N_PRESTAMO of the MSP rows a rewrite finds
  // Statements by their exact text; any other fails as an unknown statement.
  std::map<std::string, StatementAnswer> statements;

  // What was written, in order.
  std::vector<std::pair<std::string, double>> rewritten;  // N_PRESTAMO and CUOTA of each rewrite
  std::vector<std::string> trace;                         // RRU.TEXTO of each line appended
  std::vector<std::string> ran;                           // every pass-through statement asked

  // Calls (by name: "setting", "balance", ...) that throw
  // store::StoreError with the message given instead of answering.
  std::map<std::string, std::string> failing;

  std::string display_name() const override { return "memory"; }
  std::unique_ptr<store::Result> pass_through(std::string_view sql) override;
  std::optional<std::string> setting(std::string_view name) override;
  void register_setting(std::string_view name, std::string_view value, std::string_view description,
                        std::string_view type) override;
  std::optional<std::string> concept_setting(std::string_view concept_code, std::string_view name) override;
  std::optional<double> balance(std::string_view loan, std::string_view concept_code) override;
  bool rewrite_loan(std::string_view loan, double cuota) override;
  bool append_trace(std::string_view texto) override;

 private:
  void fail_if_asked(const std::string& call) const;
};

}  // namespace zarvo::testing
