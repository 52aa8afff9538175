/*
 * Opens the database read-only, runs one joined query and turns each result row into a store row
 * for the record decoder, then checks the balance if there is one. A result row adds at most one
 * problem. The time spans opening, preparing and stepping, and an SQLite failure in any of these
 * throws instead of returning partial counts.
 */
#include "bench/check_scan.h"

#include <sqlite3.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "datalib/record_codec.h"
#include "records/records.h"
#include "store/store.h"

namespace zarvo::bench {
namespace {

// Every MSP column, then the balance of the loan type's installment
// concept, in key order; each join a search of a trimmed-key index, as the
// check's own lookups are.
constexpr const char* kScan =
    "SELECT MSP.*, SALDO.SALDO FROM MSP LEFT JOIN CMP ON rtrim(CMP.CODIGO) = rtrim(MSP.TIPO) "
    "LEFT JOIN SALDO ON rtrim(SALDO.N_PRESTAMO) = rtrim(MSP.N_PRESTAMO) AND "
    "rtrim(SALDO.CONCEPTO) = rtrim(CMP.CPT_CUOTA) ORDER BY MSP.N_PRESTAMO";

store::Value value_of(sqlite3_stmt* stmt, int column) {
  switch (sqlite3_column_type(stmt, column)) {
    case SQLITE_INTEGER:
      return static_cast<std::int64_t>(sqlite3_column_int64(stmt, column));
    case SQLITE_FLOAT:
      return sqlite3_column_double(stmt, column);
    case SQLITE_NULL:
      return std::monostate{};
    default: {
      // The blob is fetched before its byte count, so that the count describes the same
      // representation. SQLite returns null for a zero-length blob, hence the empty fallback.
      const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_blob(stmt, column));
      return std::string(bytes ? bytes : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt, column)));
    }
  }
}

struct CloseDatabase {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct Finalize {
  void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};

}  // namespace

CheckScanResult check_scan(const std::string& path) {
  const auto started = std::chrono::steady_clock::now();
  sqlite3* raw = nullptr;
  const int opened = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  // Owned before the result is tested, since SQLite can hand back a handle that needs closing even
  // when opening fails.
  std::unique_ptr<sqlite3, CloseDatabase> db(raw);
  if (opened != SQLITE_OK) throw store::StoreError("check-scan: " + path + ": " + sqlite3_errstr(opened));
  sqlite3_stmt* compiled = nullptr;
  if (sqlite3_prepare_v2(db.get(), kScan, -1, &compiled, nullptr) != SQLITE_OK)
    throw store::StoreError("check-scan: " + path + ": " + sqlite3_errmsg(db.get()));
  std::unique_ptr<sqlite3_stmt, Finalize> stmt(compiled);
  // Also the index of the balance, which the query puts right after the MSP columns.
  const int msp_columns = static_cast<int>(store::schema_of(store::Table::MSP).columns.size());

  CheckScanResult result;
  store::Row row(static_cast<std::size_t>(msp_columns));
  MSP msp;
  std::string tipo;
  int rc;
  while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
    for (int i = 0; i < msp_columns; ++i) row[static_cast<std::size_t>(i)] = value_of(stmt.get(), i);
    ++result.loans;
    if (datalib::load_msp(row, msp, tipo)) {
      ++result.problems;
      continue;
    }
    // No loan type or balance matched, or the balance is null; read as a double it would pass for
    // 0.
    if (sqlite3_column_type(stmt.get(), msp_columns) == SQLITE_NULL) continue;
    if (datalib::check_real("SALDO.SALDO", sqlite3_column_double(stmt.get(), msp_columns))) ++result.problems;
  }
  // The loop also ends on an error; only SQLITE_DONE means that the rows ran out.
  if (rc != SQLITE_DONE) throw store::StoreError("check-scan: " + path + ": " + sqlite3_errmsg(db.get()));
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return result;
}

}  // namespace zarvo::bench
