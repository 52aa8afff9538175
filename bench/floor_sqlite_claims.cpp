/*
 * Reads a claim, the loans whose keys lie between its first and last key, through SQLite's C
 * interface. The constructor opens the connection and fixes its snapshot, and read() then walks
 * the loans, the balances and the ledger rows in that order. Each walk is a Range over a prepared
 * statement that the reader keeps between claims, so a Range must end before its statement is
 * bound again. Values are copied out and dropped; only the ledger row count and the rewrites reach
 * the caller.
 */
#include "bench/floor_sqlite_claims.h"

#include <sqlite3.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zarvo::bench {
namespace {

// MSP's columns are read whole, as the runner reads a loan's row.
constexpr const char* kLoans = "SELECT * FROM MSP WHERE N_PRESTAMO BETWEEN ?1 AND ?2 ORDER BY N_PRESTAMO";
// The filter and the sort repeat rtrim() because SQLite uses an index on an expression only where
// the query holds the same expression.
constexpr const char* kBalances =
    "SELECT rtrim(N_PRESTAMO), rtrim(CONCEPTO), SALDO FROM SALDO WHERE rtrim(N_PRESTAMO) BETWEEN ?1 AND ?2 "
    "ORDER BY rtrim(N_PRESTAMO), rtrim(CONCEPTO), N_PRESTAMO, CONCEPTO";
// The loan's key comes first, so LIB's own columns start at result column 1, not 0.
constexpr const char* kLedgers =
    "SELECT MSP.N_PRESTAMO, LIB.* FROM MSP JOIN LIB ON LIB.EMPLEADO = MSP.EMPLEADO AND "
    "LIB.N_PRESTAMO = MSP.N_PRESTAMO WHERE MSP.N_PRESTAMO BETWEEN ?1 AND ?2 "
    "ORDER BY MSP.N_PRESTAMO, LIB.FECHA, LIB.rowid";

// These positions are used as result columns of SELECT *, so they hold only while the file's MSP
// has its columns in the schema's order.
constexpr int kValor = store::column_index(store::Table::MSP, "VALOR");
constexpr int kPlazo = store::column_index(store::Table::MSP, "PLAZO");

struct CloseDatabase {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct Finalize {
  void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using Statement = std::unique_ptr<sqlite3_stmt, Finalize>;

class SqliteClaimReader final : public ClaimReader {
 public:
  SqliteClaimReader(const std::string& path, bool loans_only) : loans_only_(loans_only) {
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    // Owned before the result is checked: a failed open usually still yields a handle, which has
    // to be closed and which holds the message that fail() reads.
    db_.reset(raw);
    if (rc != SQLITE_OK) fail("opening");
    sqlite3_busy_timeout(db_.get(), 30000);
    // A plain BEGIN is deferred and takes no snapshot by itself; the count below is the first read
    // and fixes it. The transaction stays open until the connection closes, so every claim sees
    // the same data.
    execute("BEGIN");
    execute("SELECT count(*) FROM sqlite_master");
  }

  // `keys` must be in order and not empty, since only its ends are used: keys 10 and 12 also read
  // a stored 11. Rewrites are appended to what `rewrites` holds; null skips computing them.
  // Returns the ledger rows read.
  std::size_t read(const std::vector<std::string>& keys, std::vector<Rewrite>* rewrites) override {
    const std::string& first = keys.front();
    const std::string& last = keys.back();
    if (!loans_) loans_ = prepare(kLoans, "reading MSP");
    if (!balances_) balances_ = prepare(kBalances, "reading SALDO");
    std::size_t loans = 0;
    std::string first_empleado;
    for (Range range(loans_.get(), first, last); range.step();) {
      // Kept only to name the ledger statement if that read fails.
      if (loans == 0) first_empleado = text(loans_.get(), 1);
      // Every column, as a row of values would hold it.
      for (int i = 0; i < sqlite3_column_count(loans_.get()); ++i) read_value(loans_.get(), i);
      ++loans;
      if (rewrites == nullptr) continue;
      const std::string n_prestamo = text(loans_.get(), 0);
      rewrites->push_back(
          {n_prestamo, floor_installment(n_prestamo, sqlite3_column_double(loans_.get(), kValor),
                                         sqlite3_column_double(loans_.get(), kPlazo))});
    }
    if (loans_only_) {
      if (loans == 0) throw store::StoreError(path_of() + ": a claim read no loan");
      return 0;
    }
    std::size_t balances = 0;
    for (Range range(balances_.get(), first, last); range.step();) {
      text(balances_.get(), 0);
      text(balances_.get(), 1);
      read_value(balances_.get(), 2);
      ++balances;
    }
    // A failure names the ledger statement of the claim's first loan, which
    // this read answers with the others'.
    const std::string doing = ledger_statement(first_empleado, first) + " (with the claim's other loans)";
    // The text given here serves only a failed prepare; each Range takes its own claim's text for
    // failures while stepping.
    if (!ledgers_) ledgers_ = prepare(kLedgers, doing);
    std::size_t rows = 0;
    for (Range range(ledgers_.get(), first, last, doing); range.step();) {
      text(ledgers_.get(), 0);
      // REFERENCIA, VALOR and ABONADO, as the floor's per-loan reading reads them.
      read_value(ledgers_.get(), 4);
      read_value(ledgers_.get(), 5);
      read_value(ledgers_.get(), 6);
      ++rows;
    }
    // A floor that read nothing would measure nothing.
    if (loans == 0 || balances == 0) throw store::StoreError(path_of() + ": a claim read no loan or balance");
    // May be zero: loans without ledger rows are no error, unlike a claim without loans or
    // balances.
    return rows;
  }

 private:
  // One run of a kept statement over [first, last], reset when done.
  class Range {
   public:
    Range(sqlite3_stmt* stmt, const std::string& first, const std::string& last,
          std::string doing = "reading")
        : stmt_(stmt), doing_(std::move(doing)) {
      // SQLITE_STATIC makes SQLite keep the pointer rather than a copy, so both keys must outlive
      // the Range. read() passes references into `keys`, which do.
      sqlite3_bind_text(stmt_, 1, first.data(), static_cast<int>(first.size()), SQLITE_STATIC);
      sqlite3_bind_text(stmt_, 2, last.data(), static_cast<int>(last.size()), SQLITE_STATIC);
    }
    // Runs on a throw too. Without the reset the next bind on this statement would be refused, and
    // clearing the bindings drops the pointers into the caller's keys.
    ~Range() {
      sqlite3_reset(stmt_);
      sqlite3_clear_bindings(stmt_);
    }
    Range(const Range&) = delete;
    Range& operator=(const Range&) = delete;
    bool step() {
      const int rc = sqlite3_step(stmt_);
      if (rc == SQLITE_ROW) return true;
      if (rc != SQLITE_DONE)
        throw store::StoreError("floor: " + doing_ + ": " + sqlite3_errmsg(sqlite3_db_handle(stmt_)));
      return false;
    }

   private:
    sqlite3_stmt* stmt_;
    std::string doing_;
  };

  static std::string text(sqlite3_stmt* stmt, int column) {
    // The text is fetched before its length because this call may convert the value, and the
    // length must be that of the converted bytes. NULL gives an empty string.
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
    return bytes ? std::string(bytes, static_cast<std::size_t>(sqlite3_column_bytes(stmt, column)))
                 : std::string();
  }

  // The value as the store would copy it out.
  static store::Value read_value(sqlite3_stmt* stmt, int column) {
    // The type is asked before any value is fetched, as a conversion would leave it undefined.
    // Text and blobs both take the default branch.
    switch (sqlite3_column_type(stmt, column)) {
      case SQLITE_INTEGER:
        return static_cast<std::int64_t>(sqlite3_column_int64(stmt, column));
      case SQLITE_FLOAT:
        return sqlite3_column_double(stmt, column);
      case SQLITE_NULL:
        return std::monostate{};
      default:
        return text(stmt, column);
    }
  }

  Statement prepare(const char* sql, const std::string& doing) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db_.get(), sql, -1, &raw, nullptr) != SQLITE_OK) fail(doing);
    return Statement(raw);
  }

  void execute(const char* sql) {
    if (sqlite3_exec(db_.get(), sql, nullptr, nullptr, nullptr) != SQLITE_OK) fail(sql);
  }

  std::string path_of() const {
    const char* name = sqlite3_db_filename(db_.get(), "main");
    return name ? name : "";
  }

  [[noreturn]] void fail(const std::string& doing) const {
    // The message is that of the connection's latest call, so fail() must come straight after the
    // call that failed.
    throw store::StoreError("floor: " + doing + ": " + (db_ ? sqlite3_errmsg(db_.get()) : "no handle"));
  }

  bool loans_only_;
  // Declared before the statements so that it is destroyed after them: they are finalized first,
  // then the connection closes.
  std::unique_ptr<sqlite3, CloseDatabase> db_;
  Statement loans_, balances_, ledgers_;
};

}  // namespace

std::unique_ptr<ClaimReader> sqlite_claim_reader(const std::string& path, bool loans_only) {
  return std::make_unique<SqliteClaimReader>(path, loans_only);
}

}  // namespace zarvo::bench
