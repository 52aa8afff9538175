#include "bench/floor.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "bench/floor_pages.h"
#include "bench/floor_sqlite_claims.h"
#ifdef ZARVO_WITH_POSTGRES
#include "bench/floor_pipeline.h"
#endif

namespace zarvo::bench {
namespace {

// Loans a worker claims at a time: the runner's claim, and on a pipeline
// the runner's read-ahead, which one pipeline answers.
constexpr std::size_t kClaim = 16;
constexpr std::size_t kPipelinedClaim = 64;
// Loans a SQLite reader reads by claim at a time, in three statements.
constexpr std::size_t kSqliteClaim = 256;

constexpr std::size_t kValor = store::column_index(store::Table::MSP, "VALOR");
constexpr std::size_t kPlazo = store::column_index(store::Table::MSP, "PLAZO");

std::string literal(const std::string& value) {
  std::string text = "'";
  for (char c : value) {
    if (c == '\'') text += '\'';
    text += c;
  }
  return text + "'";
}

std::string text_of(const store::Value& value) {
  const auto* text = std::get_if<std::string>(&value);
  return text ? *text : std::string();
}

double number_of(const store::Value& value) {
  if (const auto* real = std::get_if<double>(&value)) return *real;
  if (const auto* integer = std::get_if<std::int64_t>(&value)) return static_cast<double>(*integer);
  return NAN;
}

[[noreturn]] void no_row_rewritten(const store::Connection& connection, const std::string& n_prestamo) {
  throw store::StoreError(connection.display_name() + ": rewriting MSP.CUOTA of loan " + n_prestamo +
                          ": no row has that N_PRESTAMO");
}

// Reads through the store's own calls, one round trip a statement. In a
// snapshot (`in_snapshot`, which also hands the rewrites on for the
// writer) the settings are read once and a loan's balance once, since the
// snapshot fixes them; else each loan reads everything as the runner once
// asked it and writes its installment on this connection right after its
// reads (each rewrite a transaction of its own).
class StoreClaimReader final : public ClaimReader {
 public:
  StoreClaimReader(std::unique_ptr<store::Connection> connection, bool in_snapshot)
      : connection_(std::move(connection)), rewrite_at_once_(!in_snapshot) {
    if (in_snapshot) floor_settings(*connection_);
  }

  std::size_t read(const std::vector<std::string>& keys, std::vector<Rewrite>* rewrites) override {
    std::size_t rows = 0;
    store::Connection& c = *connection_;
    for (const store::Row& row : c.rows_between(store::Table::MSP, keys.front(), keys.back())) {
      const std::string n_prestamo = text_of(row[0]);
      rows += rewrite_at_once_ ? floor_statements(c, n_prestamo, text_of(row[1]))
                               : floor_snapshot_statements(c, n_prestamo, text_of(row[1]));
      if (!rewrites) continue;
      const double cuota = floor_installment(n_prestamo, number_of(row[kValor]), number_of(row[kPlazo]));
      if (!rewrite_at_once_) {
        rewrites->push_back({n_prestamo, cuota});
        continue;
      }
      if (!c.rewrite_loan(n_prestamo, cuota)) no_row_rewritten(c, n_prestamo);
      ++rewritten_;
    }
    return rows;
  }

  std::size_t rewritten() const { return rewritten_; }

 private:
  std::unique_ptr<store::Connection> connection_;
  bool rewrite_at_once_;
  std::size_t rewritten_ = 0;
};

// A batch in one transaction of `connection`, as the runner's writer
// commits it (store::open() gives it the runner's journal mode and syncing).
void commit_through(store::Connection& connection, const std::vector<Rewrite>& batch) {
  connection.begin();
  try {
    for (const Rewrite& rewrite : batch)
      if (!connection.rewrite_loan(rewrite.n_prestamo, rewrite.cuota))
        no_row_rewritten(connection, rewrite.n_prestamo);
    connection.commit();
  } catch (...) {
    connection.pass_through("ROLLBACK");
    throw;
  }
}

}  // namespace

std::string ledger_statement(const std::string& empleado, const std::string& n_prestamo) {
  return "Select * from LIB  WHERE  LIB.EMPLEADO = " + literal(empleado) +
         " AND  LIB.N_PRESTAMO = " + literal(n_prestamo) + " ORDER BY LIB.FECHA";
}

double floor_installment(const std::string& n_prestamo, double valor, double plazo) {
  const double cuota = valor / plazo;
  if (!std::isfinite(cuota) || cuota <= 0)
    throw store::StoreError("loan " + n_prestamo + ": VALOR over PLAZO is not a positive amount");
  return cuota;
}

void floor_settings(store::Connection& c) {
  c.concept_setting("CUO", "Msp:DEBUGzarvo");
  c.concept_setting("CUO", "Msp:VerificaPag");
  c.setting("MSP:TpCalcInt");
}

std::size_t floor_statements(store::Connection& c, const std::string& n_prestamo,
                             const std::string& empleado) {
  c.concept_setting("CUO", "Msp:DEBUGzarvo");
  c.concept_setting("CUO", "Msp:VerificaPag");
  c.balance(n_prestamo, "CUO");
  const std::size_t rows = ledger_rows(c, n_prestamo, empleado);
  c.setting("MSP:TpCalcInt");
  c.balance(n_prestamo, "CUO");
  c.balance(n_prestamo, "CUO");
  return rows;
}

std::size_t floor_snapshot_statements(store::Connection& c, const std::string& n_prestamo,
                                      const std::string& empleado) {
  c.balance(n_prestamo, "CUO");
  return ledger_rows(c, n_prestamo, empleado);
}

std::size_t ledger_rows(store::Connection& c, const std::string& n_prestamo, const std::string& empleado) {
  const std::string sql = ledger_statement(empleado, n_prestamo);
  auto result = c.pass_through(sql);
  std::size_t rows = 0;
  while (result->next()) {
    result->value(3);
    result->value(4);
    result->value(5);
    ++rows;
  }
  // A floor that read no ledger would measure nothing.
  if (!result->error_text().empty())
    throw store::StoreError(c.display_name() + ": " + sql + ": " + result->error_text() + ": " +
                            result->driver_error());
  return rows;
}

FloorResult run_floor(const std::string& db, const FloorOptions& options) {
  const auto started = std::chrono::steady_clock::now();
  auto main = store::open(db);
  const bool pipelined = options.snapshot && main->backend() == "postgres";
  const bool by_claim = options.snapshot && main->backend() == "sqlite" && !options.per_loan;
#ifndef ZARVO_WITH_POSTGRES
  if (pipelined) throw store::StoreError("this build has no PostgreSQL store: " + main->display_name());
#endif
  std::vector<std::unique_ptr<ClaimReader>> readers;
  std::vector<StoreClaimReader*> rewriting_at_once;
  for (std::size_t i = 0; i < options.threads; ++i) {
#ifdef ZARVO_WITH_POSTGRES
    if (pipelined) {
      readers.push_back(pipelined_reader(db));
      continue;
    }
#endif
    if (by_claim) {
      readers.push_back(sqlite_claim_reader(db, options.writes_only));
      continue;
    }
    auto connection = store::open(db);
    if (options.snapshot) connection->begin_snapshot();
    auto reader = std::make_unique<StoreClaimReader>(std::move(connection), options.snapshot);
    rewriting_at_once.push_back(reader.get());
    readers.push_back(std::move(reader));
  }

  std::unique_ptr<store::Connection> writer_connection;
  std::optional<BatchWriter> writer;
  if (options.writes && options.snapshot) {
    CommitBatch commit;
#ifdef ZARVO_WITH_POSTGRES
    if (pipelined) commit = pipelined_writer(db);
#endif
    if (!commit) {
      writer_connection = store::open(db);
      // As the runner's writer: the log is written back once, at the end,
      // not after every commit while the readers' snapshots hold it.
      if (by_claim) writer_connection->pass_through("PRAGMA wal_autocheckpoint=0");
      commit = [&connection = *writer_connection](const std::vector<Rewrite>& batch) {
        commit_through(connection, batch);
      };
    }
    writer.emplace(std::move(commit));
  }

  LoanPages loans(*main, pipelined ? kPipelinedClaim : by_claim ? kSqliteClaim : kClaim);
  std::atomic<std::size_t> rows{0};
  std::atomic<bool> stop{false};
  std::mutex failure_mutex;
  std::exception_ptr failure;  // the first a thread met, thrown once all are joined
  auto work = [&](ClaimReader& reader) {
    try {
      std::size_t my_rows = 0;
      std::vector<Rewrite> rewrites;
      for (std::vector<std::string> claim; !stop && loans.next(claim);) {
        my_rows += reader.read(claim, options.writes ? &rewrites : nullptr);
        if (writer) writer->hand(rewrites);
      }
      rows += my_rows;
    } catch (...) {
      stop = true;
      std::lock_guard lock(failure_mutex);
      if (!failure) failure = std::current_exception();
    }
  };
  std::vector<std::thread> pool;
  for (auto& reader : readers) pool.emplace_back(work, std::ref(*reader));
  for (auto& t : pool) t.join();
  if (failure) std::rethrow_exception(failure);

  FloorResult result{loans.count(), rows.load(), 0, 0};
  // The floor ends with the last commit, as a run does.
  if (writer) result.rewritten = writer->finish();
  for (const StoreClaimReader* reader : rewriting_at_once)
    if (options.writes && !options.snapshot) result.rewritten += reader->rewritten();
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return result;
}

}  // namespace zarvo::bench
