#include "sqlite/sqlite_claim_reads.h"

#include <algorithm>
#include <set>

#include "sqlite/sqlite_sql.h"
#include "sqlite/sqlite_statement.h"
#include "store/backend_rules.h"

namespace zarvo::store::sqlite {
namespace {

bool has_zero_byte(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// Rows of other loans a range read steps over before it is given up: a
// claim of loans far apart (listed on the command line, or a shard's among
// many) would read what lies between them, so that its loans are better
// read one by one, as they are asked.
std::size_t most_passed_over(std::size_t wanted) { return 16 * wanted + 256; }

// The rows of one pass-through statement, read before it was asked.
class ReadRows final : public Result {
 public:
  ReadRows(std::shared_ptr<const std::vector<std::string>> names, std::vector<Row> rows)
      : names_(std::move(names)), rows_(std::move(rows)) {}

  const std::string& error_text() const override { return none_; }
  const std::string& driver_error() const override { return none_; }
  std::size_t column_count() const override { return names_->size(); }
  std::string_view column_name(std::size_t column) const override {
    return column < names_->size() ? std::string_view((*names_)[column]) : std::string_view();
  }
  bool next() override {
    if (at_ <= rows_.size()) ++at_;
    return on_row();
  }
  // NULL before the first row, after the last, and for a column past the end.
  Value value(std::size_t column) const override {
    if (!on_row() || column >= rows_[at_ - 1].size()) return std::monostate{};
    return rows_[at_ - 1][column];
  }

 private:
  bool on_row() const { return at_ > 0 && at_ <= rows_.size(); }

  std::shared_ptr<const std::vector<std::string>> names_;
  std::vector<Row> rows_;
  std::size_t at_ = 0;  // the current row, counted from 1; 0 before the first
  std::string none_;
};

// Each detail line of the plan of `sql`; none when it cannot be compiled.
std::optional<std::vector<std::string>> plan_of(sqlite3* db, std::string_view sql) {
  Statement stmt;
  if (Statement::prepare(db, "EXPLAIN QUERY PLAN " + std::string(sql), stmt) != SQLITE_OK || !stmt)
    return std::nullopt;
  std::vector<std::string> details;
  int rc;
  while ((rc = stmt.step()) == SQLITE_ROW) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt.get(), 3));
    details.emplace_back(text ? text : "");
  }
  if (rc != SQLITE_DONE) return std::nullopt;
  return details;
}

// Whether `plan` reads LIB by the ledger index, both keys given, and sorts nothing.
bool searches_ledger_index(const std::optional<std::vector<std::string>>& plan) {
  if (!plan) return false;
  const std::string search =
      std::string("SEARCH LIB USING INDEX ") + sqlite_sql::kLedgerIndex + " (EMPLEADO=? AND N_PRESTAMO=?)";
  bool searched = false;
  for (const std::string& detail : *plan) {
    if (detail.find("TEMP B-TREE") != std::string::npos) return false;
    if (detail.starts_with(search)) searched = true;
  }
  return searched;
}

// Leaves a kept statement reset and unbound however the read ends, so that
// it holds no pointer into the caller's text.
class Rewound {
 public:
  explicit Rewound(Statement& stmt) : stmt_(stmt) {}
  ~Rewound() { stmt_.reset(); }
  Rewound(const Rewound&) = delete;
  Rewound& operator=(const Rewound&) = delete;

 private:
  Statement& stmt_;
};

// `slot`, compiled from `sql()` on first use; null when it does not compile.
Statement* compiled(sqlite3* db, Statement& slot, std::string (*sql)()) {
  if (!slot && Statement::prepare(db, sql(), slot) != SQLITE_OK) return nullptr;
  return slot ? &slot : nullptr;
}

}  // namespace

bool ledgers_read_alike(sqlite3* db, std::string_view statement) {
  if (has_zero_byte(statement)) return false;
  Statement count;
  if (Statement::prepare(db, sqlite_sql::count_index(), count) != SQLITE_OK) return false;
  const std::string definition = sqlite_sql::stored_ledger_index();
  count.bind_text(1, sqlite_sql::kLedgerIndex);
  count.bind_text(2, definition);
  if (count.step() != SQLITE_ROW || sqlite3_column_int64(count.get(), 0) != 1) return false;
  return searches_ledger_index(plan_of(db, statement)) &&
         searches_ledger_index(plan_of(db, sqlite_sql::claim_ledgers()));
}

void ClaimReads::read(sqlite3* db, const Connection::ReadAhead& ahead, bool ledgers_in_index_order) {
  clear();
  read_balances(db, ahead);
  if (ledgers_in_index_order) read_ledgers(db, ahead);
}

void ClaimReads::read_balances(sqlite3* db, const Connection::ReadAhead& ahead) {
  std::set<std::pair<std::string, std::string>> wanted;
  for (const auto& [loan, concept_code] : ahead.balances) {
    if (has_zero_byte(loan) || has_zero_byte(concept_code)) continue;
    wanted.emplace(trim_trailing_blanks(loan), trim_trailing_blanks(concept_code));
  }
  if (wanted.empty()) return;
  const std::string first = wanted.begin()->first;
  std::string last = first;
  for (const auto& keys : wanted) last = std::max(last, keys.first);

  Statement* kept = compiled(db, balance_read_, sqlite_sql::claim_balances);
  if (kept == nullptr) return;
  Statement& stmt = *kept;
  Rewound rewound(stmt);
  stmt.bind_text(1, first);
  stmt.bind_text(2, last);
  std::map<std::pair<std::string, std::string>, Balance> read;
  std::size_t passed_over = 0;
  const std::size_t most = most_passed_over(wanted.size());
  int rc;
  while ((rc = stmt.step()) == SQLITE_ROW) {
    const Value loan = stmt.column(0);
    const Value concept_code = stmt.column(1);
    const auto* loan_text = std::get_if<std::string>(&loan);
    const auto* concept_text = std::get_if<std::string>(&concept_code);
    if (loan_text == nullptr || concept_text == nullptr) continue;
    std::pair<std::string, std::string> keys(*loan_text, *concept_text);
    if (!wanted.contains(keys)) {
      if (++passed_over > most) return;
      continue;
    }
    // The index gives the row the single lookup takes first.
    read.try_emplace(std::move(keys),
                     Balance{stmt.column(2), sqlite3_column_type(stmt.get(), 2) == SQLITE_BLOB});
  }
  if (rc != SQLITE_DONE) return;
  // The range held every row of the keys asked: a key without one has none.
  for (const auto& keys : wanted) read.try_emplace(keys, Balance{});
  balances_ = std::move(read);
}

void ClaimReads::read_ledgers(sqlite3* db, const Connection::ReadAhead& ahead) {
  const std::size_t count = std::min(ahead.ledgers.size(), ahead.statements.size());
  if (count == 0) return;
  std::set<std::string> wanted;
  for (std::size_t i = 0; i < count; ++i) wanted.insert(ahead.ledgers[i].loan);

  Statement* kept = compiled(db, ledger_read_, sqlite_sql::claim_ledgers);
  if (kept == nullptr) return;
  Statement& stmt = *kept;
  Rewound rewound(stmt);
  stmt.bind_text(1, *wanted.begin());
  stmt.bind_text(2, *wanted.rbegin());

  // One loan's MSP row and the LIB rows of its employee and number.
  struct Loan {
    std::int64_t msp_rowid = 0;
    bool sound = true;  // one MSP row, EMPLEADO a text
    std::string empleado;
    std::vector<Row> rows;
  };
  std::map<std::string, Loan> loans;
  constexpr int kLibFrom = 5;  // LIB's first column
  std::shared_ptr<std::vector<std::string>> names;
  Loan* current = nullptr;
  std::string current_key;
  std::size_t passed_over = 0;
  const std::size_t most = most_passed_over(wanted.size());
  int rc;
  while ((rc = stmt.step()) == SQLITE_ROW) {
    if (names == nullptr) {
      // Taken after the first step, as a pass-through's are.
      names = std::make_shared<std::vector<std::string>>();
      for (int i = kLibFrom; i < stmt.column_count(); ++i) {
        const char* name = sqlite3_column_name(stmt.get(), i);
        names->emplace_back(name ? name : "");
      }
    }
    const Value key = stmt.column(0);
    const auto* key_text = std::get_if<std::string>(&key);
    if (key_text == nullptr) continue;
    const std::int64_t msp_rowid = sqlite3_column_int64(stmt.get(), 1);
    if ((current == nullptr || *key_text != current_key) && !wanted.contains(*key_text) &&
        ++passed_over > most)
      return;
    if (current == nullptr || *key_text != current_key) {
      current = nullptr;
      current_key = *key_text;
      if (!wanted.contains(current_key)) continue;
      const auto [at, fresh] = loans.try_emplace(current_key);
      current = &at->second;
      // The rows of one key come together; a key met again is not one row's.
      if (!fresh) {
        current->sound = false;
        continue;
      }
      current->msp_rowid = msp_rowid;
      const Value empleado = stmt.column(3);
      const auto* empleado_text = std::get_if<std::string>(&empleado);
      current->sound = sqlite3_column_int64(stmt.get(), 2) == 1 && empleado_text != nullptr;
      if (empleado_text != nullptr) current->empleado = *empleado_text;
    }
    if (current == nullptr || !current->sound) continue;
    if (msp_rowid != current->msp_rowid) {
      current->sound = false;
      current->rows.clear();
      continue;
    }
    if (sqlite3_column_int64(stmt.get(), 4) != 1) continue;  // no LIB row: the loan has none
    Row row;
    row.reserve(static_cast<std::size_t>(stmt.column_count() - kLibFrom));
    for (int i = kLibFrom; i < stmt.column_count(); ++i) row.push_back(stmt.column(i));
    current->rows.push_back(std::move(row));
  }
  if (rc != SQLITE_DONE || names == nullptr) return;
  names_ = std::move(names);

  std::set<std::string> repeated;
  for (std::size_t i = 0; i < count; ++i) {
    const Connection::ReadAhead::Ledger& ledger = ahead.ledgers[i];
    const std::string& sql = ahead.statements[i];
    const auto found = loans.find(ledger.loan);
    // The join compared LIB with the stored row's values: they answer the
    // statement only where its literals are those very values.
    if (found == loans.end() || !found->second.sound || found->second.empleado != ledger.empleado ||
        found->first != ledger.n_prestamo || has_zero_byte(sql))
      continue;
    if (!statements_.try_emplace(sql, std::move(found->second.rows)).second) repeated.insert(sql);
    loans.erase(found);
  }
  // A text asked twice would be answered once: neither is answered.
  for (const std::string& sql : repeated) statements_.erase(sql);
}

const ClaimReads::Balance* ClaimReads::balance(std::string_view loan, std::string_view concept_code) const {
  if (balances_.empty()) return nullptr;
  const auto found = balances_.find({std::string(loan), std::string(concept_code)});
  return found == balances_.end() ? nullptr : &found->second;
}

std::unique_ptr<Result> ClaimReads::take_statement(std::string_view sql) {
  if (statements_.empty()) return nullptr;
  const auto found = statements_.find(std::string(sql));
  if (found == statements_.end()) return nullptr;
  auto result = std::make_unique<ReadRows>(names_, std::move(found->second));
  statements_.erase(found);
  return result;
}

void ClaimReads::clear() {
  balances_.clear();
  statements_.clear();
  names_.reset();
}

}  // namespace zarvo::store::sqlite
