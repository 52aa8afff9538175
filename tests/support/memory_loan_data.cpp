/*
 * Answers the loan store's calls from maps that a test filled and keeps a list of the writes it
 * was asked for. Each call first passes its own name to fail_if_asked, so a scripted failure is
 * thrown before anything is looked up or recorded. Lookups of settings and balances ignore
 * trailing blanks, while a statement must match its stored text exactly. A statement's answer is
 * copied into a MemoryResult, which the caller then reads row by row.
 */
#include "tests/support/memory_loan_data.h"

#include "store/backend_rules.h"

namespace zarvo::testing {
namespace {

using store::trim_trailing_blanks;

// Scans the whole map because its order follows the raw key text: find("ABC") would miss a key
// stored as "ABC  ". If several stored keys differ only in trailing blanks, the first in map order
// wins.
template <typename Map>
auto find_trim_trailing_blanks(Map& map, std::string_view key) {
  for (auto it = map.begin(); it != map.end(); ++it)
    if (trim_trailing_blanks(it->first) == trim_trailing_blanks(key)) return it;
  return map.end();
}

template <typename Map>
auto find_trim_trailing_blanks(Map& map, std::string_view first, std::string_view second) {
  for (auto it = map.begin(); it != map.end(); ++it)
    if (trim_trailing_blanks(it->first.first) == trim_trailing_blanks(first) &&
        trim_trailing_blanks(it->first.second) == trim_trailing_blanks(second))
      return it;
  return map.end();
}

class MemoryResult final : public store::Result {
 public:
  explicit MemoryResult(StatementAnswer answer) : answer_(std::move(answer)) {}
  const std::string& error_text() const override { return answer_.error_text; }
  const std::string& driver_error() const override { return answer_.driver_error; }
  std::size_t column_count() const override { return answer_.columns.size(); }
  std::string_view column_name(std::size_t column) const override { return answer_.columns.at(column); }
  bool next() override {
    // Error text suppresses the rows, even if the answer holds some.
    if (!answer_.error_text.empty() || next_ >= answer_.rows.size()) return false;
    current_ = next_++;
    return true;
  }
  store::Value value(std::size_t column) const override { return answer_.rows.at(current_).at(column); }

 private:
  StatementAnswer answer_;
  // next_ is the row to deliver next and current_ the one value() reads: after two successful
  // calls of next() they are 2 and 1.
  std::size_t next_ = 0, current_ = 0;
};

}  // namespace

void MemoryLoanData::fail_if_asked(const std::string& call) const {
  if (auto it = failing.find(call); it != failing.end()) throw store::StoreError(it->second);
}

std::unique_ptr<store::Result> MemoryLoanData::pass_through(std::string_view sql) {
  fail_if_asked("pass_through");
  // Recorded before the lookup, so an unknown statement is listed too.
  ran.emplace_back(sql);
  auto it = statements.find(std::string(sql));
  if (it == statements.end())
    return std::make_unique<MemoryResult>(StatementAnswer{{}, {}, "Statement failed", "unknown statement"});
  return std::make_unique<MemoryResult>(it->second);
}

std::optional<std::string> MemoryLoanData::setting(std::string_view name) {
  fail_if_asked("setting");
  auto it = find_trim_trailing_blanks(settings, name);
  if (it == settings.end()) return std::nullopt;
  return it->second.value;
}

void MemoryLoanData::register_setting(std::string_view name, std::string_view value,
                                      std::string_view description, std::string_view type) {
  fail_if_asked("register_setting");
  // A setting already present keeps its value, description and type.
  if (find_trim_trailing_blanks(settings, name) != settings.end()) return;
  settings.emplace(std::string(name),
                   Setting{std::string(value), std::string(description), std::string(type)});
}

std::optional<std::string> MemoryLoanData::concept_setting(std::string_view concept_code,
                                                           std::string_view name) {
  fail_if_asked("concept_setting");
  auto it = find_trim_trailing_blanks(concept_settings, concept_code, name);
  if (it == concept_settings.end()) return std::nullopt;
  return it->second;
}

std::optional<double> MemoryLoanData::balance(std::string_view loan, std::string_view concept_code) {
  fail_if_asked("balance");
  auto it = find_trim_trailing_blanks(balances, loan, concept_code);
  if (it == balances.end()) return std::nullopt;
  return it->second;
}

bool MemoryLoanData::rewrite_loan(std::string_view loan, double cuota) {
  fail_if_asked("rewrite_loan");
  if (!loans.contains(std::string(loan))) return false;
  // Only the request is recorded; balances stay as they were, so a later balance() gives the same
  // answer.
  rewritten.emplace_back(loan, cuota);
  return true;
}

bool MemoryLoanData::append_trace(std::string_view texto) {
  fail_if_asked("append_trace");
  trace.emplace_back(texto);
  return true;
}

}  // namespace zarvo::testing
