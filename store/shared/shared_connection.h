// The operations both backends make alike, written once over the few
// primitives in which they differ, as SQLite's VFS lets everything above
// the file be written once: running a statement kept compiled on the
// connection, running one once with its rows handed over as they come (a
// scan), running plain text (the schema), and reading an answer's
// columns. Each operation's statement comes from store/sql/statements.h in
// the backend's Dialect; its parameters, its checks and its message are
// the same on every backend. A backend derives from SharedConnection,
// supplies the primitives and adds what is its own (pass-through,
// transactions, snapshots, the close, bulk loads, the catalogue).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "sql/dialect.h"
#include "sql/statements.h"
#include "store/backend_rules.h"
#include "store/store.h"

namespace zarvo::store {

// A statement's parameter, its text not owned: it must outlive the run.
using Parameter = std::variant<std::monostate, std::int64_t, double, std::string_view>;
Parameter parameter_of(const Value& value);

// One row of an answer, read as the backend reads it; valid only inside
// the call that hands it over.
class AnswerRow {
 public:
  // Every column, as Values.
  virtual Row row() const = 0;
  // The column as the backend's text of it, NULL as "".
  virtual std::string text(int column) const = 0;
  // Whether the column holds a BLOB, which row() reads as a text of its
  // bytes. Never, on a backend whose columns hold their declared types.
  virtual bool blob(int column) const = 0;

 protected:
  ~AnswerRow() = default;
};

// The statements of the shared operations that a connection keeps
// compiled, on first use (the schema may not exist when it opens).
enum class KeptStatement {
  setting,
  register_setting,
  change_setting,
  concept_setting,
  balance,
  rewrite_loan,
  append_trace,
  insert_run,
  rewrite_run,
  ledger_rows,
  // One of each of these per table.
  find,
  rows_after,
  keys_after,
  shard_rows_after,
  shard_keys_after,
  keys_near,
  rows_between,
  count,
  insert,
};
inline constexpr std::size_t kKeptStatements = static_cast<std::size_t>(KeptStatement::insert) + 1;

// Whether `statement` is kept once per table.
constexpr bool kept_per_table(KeptStatement statement) { return statement >= KeptStatement::find; }
// A short lower-case name of `statement` ("setting", "rows_after"), for a
// backend that names what it keeps.
std::string_view kept_name(KeptStatement statement);
// Where a backend keeps `statement` (of `table`, when kept per table) in an
// array of kKeptSlots.
inline constexpr std::size_t kKeptSlots = kKeptStatements * kTables.size();
constexpr std::size_t kept_slot(KeptStatement statement, Table table) {
  return static_cast<std::size_t>(statement) * kTables.size() +
         (kept_per_table(statement) ? static_cast<std::size_t>(table) : 0);
}

// Any member function may throw StoreError naming the store, what was
// being done and the backend's text; find, rows_after and insert also
// throw std::invalid_argument for a table or row shape the interface rules
// out.
class SharedConnection : public Connection {
 public:
  std::optional<std::string> setting(std::string_view name) override;
  void register_setting(std::string_view name, std::string_view value, std::string_view description,
                        std::string_view type) override;
  bool change_setting(std::string_view name, std::string_view value) override;
  std::optional<std::string> concept_setting(std::string_view concept_code, std::string_view name) override;
  std::optional<double> balance(std::string_view loan, std::string_view concept_code) override;
  // False when no row was written; StoreError when the statement fails.
  bool rewrite_loan(std::string_view loan, double cuota) override;
  // True once the row is in; StoreError when the statement fails.
  bool append_trace(std::string_view texto) override;
  void set_trace_run(std::optional<std::int64_t> run_id) override { trace_run_ = run_id; }
  std::int64_t write_run(const Row& row) override;

  // In one transaction (unless the caller has one open), so that a failure
  // leaves no half-made schema behind.
  void create_schema() override;
  std::vector<std::string> schema_problems() override;

  std::optional<Row> find(Table table, std::string_view key) override;
  std::vector<Row> rows_after(Table table, std::optional<std::string_view> after, std::size_t limit) override;
  std::vector<std::string> keys_after(Table table, std::optional<std::string_view> after,
                                      std::size_t limit) override;
  std::vector<Row> shard_rows_after(Table table, std::optional<std::string_view> after, std::size_t limit,
                                    KeyShard shard) override;
  std::vector<std::string> shard_keys_after(Table table, std::optional<std::string_view> after,
                                            std::size_t limit, KeyShard shard) override;
  std::vector<std::string> keys_near(Table table, std::string_view key, std::size_t limit) override;
  std::vector<Row> rows_between(Table table, std::string_view first, std::string_view last) override;
  std::vector<Row> ledger_rows(std::string_view employee, std::string_view loan) override;
  // `each` may read through this connection.
  void scan(Table table, const std::function<void(const Row&)>& each) override;
  void scan_marking_blobs(Table table,
                          const std::function<void(const Row&, std::uint64_t blobs)>& each) override;
  void scan_unpageable_keys(
      Table table,
      const std::function<void(const std::string&, const std::string&, std::size_t)>& each) override;
  void scan_twin_keys(Table table,
                      const std::function<void(const std::string&, const std::string&)>& each) override;
  void scan_twin_balances(const std::function<void(const std::string&, const std::string&)>& each) override;
  std::size_t count(Table table) override;
  void insert(Table table, const Row& row) override;

 protected:
  explicit SharedConnection(const sql::Dialect& dialect) : dialect_(dialect) {}

  // The parameters each write of the loan role sends, in order, for a
  // backend that sends them another way too (a batch).
  static std::vector<Parameter> rewrite_parameters(std::string_view loan, double cuota);
  std::vector<Parameter> trace_parameters(std::string_view texto) const;
  static std::vector<Parameter> setting_parameters(std::string_view name, std::string_view value,
                                                   std::string_view description, std::string_view type);

  // ---- the primitives: every one throws StoreError, as the backend fails.

  // Answers false to stop reading rows.
  using EachRow = std::function<bool(const AnswerRow&)>;
  // Runs `statement` (of `table`, where kept per table; compiled from
  // `build()` when it is not yet) with `parameters`, hands its rows to
  // `each` until it answers false, and answers the rows it changed (for an
  // INSERT, UPDATE or DELETE).
  virtual std::size_t run_kept(KeptStatement statement, Table table,
                               const std::function<sql::Statement()>& build,
                               std::span<const Parameter> parameters, Doing doing, const EachRow& each) = 0;
  // Runs `statement` once, handing every row to `each` as it comes, so
  // that an answer of any size takes little memory. `each` may read
  // through this connection.
  virtual void run_once(const sql::Statement& statement, std::span<const Parameter> parameters, Doing doing,
                        const std::function<void(const AnswerRow&)>& each) = 0;
  // Runs `sql`, with no parameters and no rows wanted.
  virtual void execute(const std::string& sql, Doing doing) = 0;
  // Whether a transaction is open on the connection.
  virtual bool in_transaction() = 0;
  // Rolls the open transaction back, saying nothing of a failure: one is
  // on its way already.
  virtual void roll_back_quietly() = 0;
  // The columns `schema`'s table has; none when there is no such table.
  virtual std::vector<StoredColumn> stored_columns(const TableSchema& schema) = 0;
  // Whether `table` has every column of `names` (any letter case).
  virtual bool has_columns(Table table, std::initializer_list<std::string_view> names) = 0;
  // Fails with a message of this store's own.
  [[noreturn]] virtual void fail_with(std::string_view message, Doing doing) const = 0;
  // Whether the dialect's in_shard function can be called here; where it
  // cannot, the paging by shard pages every row and keeps the shard's.
  virtual bool shard_paging_ready() { return true; }

  const sql::Dialect& dialect() const { return dialect_; }

 private:
  // The first column of the first row of `statement` as text, or none.
  std::optional<std::string> single_text(KeptStatement statement,
                                         sql::Statement (*build)(const sql::Dialect&),
                                         std::span<const Parameter> parameters, Doing doing);
  // The first column of each row of a kept per-table statement, as text.
  std::vector<std::string> first_texts(KeptStatement statement, Table table,
                                       sql::Statement (*build)(const sql::Dialect&, Table),
                                       std::span<const Parameter> parameters, Doing doing,
                                       std::size_t expected);
  // Every row of a kept per-table statement.
  std::vector<Row> rows(KeptStatement statement, Table table,
                        sql::Statement (*build)(const sql::Dialect&, Table),
                        std::span<const Parameter> parameters, Doing doing, std::size_t expected);
  // Each answer of `statement` whose first two columns are texts, as a pair.
  void scan_text_pairs(const sql::Statement& statement, Doing doing,
                       const std::function<void(const std::string&, const std::string&)>& each);

  const sql::Dialect& dialect_;
  std::optional<std::int64_t> trace_run_;  // RUN_ID of the lines this connection appends
};

}  // namespace zarvo::store
