#include "bench/floor_pipeline.h"

#include <libpq-fe.h>
#include <poll.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "postgres/postgres_session.h"
#include "postgres/postgres_sql.h"
#include "postgres/postgres_values.h"
#include "sql/statements.h"
#include "store/backend_rules.h"

namespace zarvo::bench {
namespace {

using store::postgres::ResultHandle;
using store::postgres_sql::kDialect;

constexpr const char* kClaimRows = "floor_claim_rows";
constexpr const char* kClaimBalances = "floor_claim_balances";
constexpr const char* kClaimLedgers = "floor_claim_ledgers";
constexpr const char* kRewrite = "floor_rewrite";

// The ledger rows of the loans of an MSP key range ($1 to $2), each
// loan's as its ledger statement reads them, the loan's key first.
store::postgres_sql::Statement claim_ledgers() {
  using store::postgres_sql::kText;
  return {
      "SELECT m.N_PRESTAMO, l.* FROM MSP m CROSS JOIN LATERAL (SELECT * FROM LIB WHERE LIB.EMPLEADO = "
      "m.EMPLEADO AND LIB.N_PRESTAMO = m.N_PRESTAMO ORDER BY LIB.FECHA) AS l "
      "WHERE m.N_PRESTAMO >= $1 AND m.N_PRESTAMO <= $2",
      {kText, kText}};
}

constexpr int kValor = static_cast<int>(store::column_index(store::Table::MSP, "VALOR"));
constexpr int kPlazo = static_cast<int>(store::column_index(store::Table::MSP, "PLAZO"));

// One connection in pipeline mode: statements are queued, then sent with
// one sync and answered together.
class Pipeline {
 public:
  // Connects with the session the store sets up (encoding, dates, exact
  // reals, lock timeout), so that only the way of asking differs.
  explicit Pipeline(const std::string& url)
      : secrets_(url),
        masked_(store::mask_secret(url)),
        connection_(store::postgres::connect(url, secrets_)) {
    if (PQenterPipelineMode(conn()) != 1) fail(nullptr, "entering pipeline mode");
    // Sending never blocks, so that a long pipeline cannot wait on a server
    // that waits for its answers to be read; reading still waits for them.
    if (PQsetnonblocking(conn(), 1) != 0) fail(nullptr, "entering pipeline mode");
  }

  void prepare(const char* name, const store::sql::Statement& statement) {
    prepare(name, store::postgres_sql::typed(statement));
  }
  void prepare(const char* name, const store::postgres_sql::Statement& typed) {
    queued(PQsendPrepare(conn(), name, typed.sql.c_str(), static_cast<int>(typed.parameter_types.size()),
                         typed.parameter_types.data()));
  }
  // A statement as plain text, without parameters.
  void text(const std::string& sql) {
    queued(PQsendQueryParams(conn(), sql.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0));
  }
  // A shared statement, unprepared, with its parameters as text.
  void with(const store::sql::Statement& statement, std::initializer_list<const char*> values) {
    const store::postgres_sql::Statement typed = store::postgres_sql::typed(statement);
    queued(PQsendQueryParams(conn(), typed.sql.c_str(), static_cast<int>(values.size()),
                             typed.parameter_types.data(), values.begin(), nullptr, nullptr, 0));
  }
  void prepared(const char* name, std::initializer_list<const char*> values) {
    queued(PQsendQueryPrepared(conn(), name, static_cast<int>(values.size()), values.begin(), nullptr,
                               nullptr, 0));
  }

  // Sends what is queued with one sync and reads every answer, in the order
  // queued, handing each that succeeded to `answer` with its place from 0.
  // Once all are read, throws what the first that failed said, after what
  // `describe` (if given) says of its place.
  void exchange(const char* doing, const std::function<void(std::size_t, const PGresult*)>& answer,
                const std::function<std::string(std::size_t)>& describe = {}) {
    if (PQpipelineSync(conn()) != 1) fail(nullptr, doing);
    flush(doing);
    const std::size_t sent = queued_;
    queued_ = 0;
    std::string failed;
    for (std::size_t i = 0; i < sent; ++i) {
      const ResultHandle result(PQgetResult(conn()));
      if (!result) fail(nullptr, doing);  // the connection is gone
      const ExecStatusType status = PQresultStatus(result.get());
      if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK)
        answer(i, result.get());
      else if (failed.empty())
        failed = (describe ? describe(i) + ": " : std::string()) +
                 secrets_.scrub(store::postgres::failure_text(result.get(), conn()));
      const ResultHandle end(PQgetResult(conn()));  // null after each statement's result
    }
    const ResultHandle sync(PQgetResult(conn()));
    if (!sync || PQresultStatus(sync.get()) != PGRES_PIPELINE_SYNC) fail(sync.get(), doing);
    if (!failed.empty()) throw store::StoreError(masked_ + ": " + doing + ": " + failed);
  }

  const std::string& masked() const { return masked_; }

 private:
  PGconn* conn() const { return connection_.get(); }

  void queued(int ok) {
    if (ok != 1) fail(nullptr, "queueing a statement");
    ++queued_;
  }

  // Pushes everything out, reading what comes back meanwhile, so that
  // neither side waits on a full buffer of the other.
  void flush(const char* doing) {
    int pending;
    while ((pending = PQflush(conn())) == 1) {
      pollfd fd{PQsocket(conn()), POLLIN | POLLOUT, 0};
      if (poll(&fd, 1, -1) < 0) break;
      if ((fd.revents & POLLIN) != 0 && PQconsumeInput(conn()) == 0) break;
    }
    if (pending != 0) fail(nullptr, doing);
  }

  [[noreturn]] void fail(const PGresult* result, const char* doing) const {
    throw store::StoreError(masked_ + ": " + doing + ": " +
                            secrets_.scrub(store::postgres::failure_text(result, conn())));
  }

  store::postgres::Secrets secrets_;
  std::string masked_;
  store::postgres::ConnectionHandle connection_;
  std::size_t queued_ = 0;  // statements since the last sync
};

const char* value_at(const PGresult* result, int row, int column) {
  return column < PQnfields(result) ? PQgetvalue(result, row, column) : "";
}

double real_at(const PGresult* result, int row, int column) {
  if (column >= PQnfields(result) || PQgetisnull(result, row, column)) return NAN;
  return std::strtod(PQgetvalue(result, row, column), nullptr);
}

struct ClaimLoan {
  std::string n_prestamo;  // as stored
  std::string trimmed;     // the balance's key
  std::string empleado;
  double valor;
  double plazo;
};

class PipelinedReader final : public ClaimReader {
 public:
  // The snapshot is taken by the first read, the settings', so before the
  // constructor returns.
  explicit PipelinedReader(const std::string& url) : pipeline_(url) {
    pipeline_.text("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
    pipeline_.prepare(kClaimRows, store::sql::rows_between(kDialect, store::Table::MSP));
    pipeline_.prepare(kClaimBalances, store::postgres_sql::claim_balances());
    pipeline_.with(store::sql::concept_setting(kDialect), {"CUO", "Msp:DEBUGzarvo"});
    pipeline_.with(store::sql::concept_setting(kDialect), {"CUO", "Msp:VerificaPag"});
    pipeline_.with(store::sql::setting(kDialect), {"MSP:TpCalcInt"});
    pipeline_.exchange("starting a read snapshot", [this](std::size_t, const PGresult* result) {
      if (PQntuples(result) > 0) settings_.push_back(value_at(result, 0, 0));
    });
  }

  // One round trip a claim: its MSP rows, its balances in one statement
  // over arrays of its keys, and its ledger rows in one statement joining
  // its MSP range to LIB, each loan's rows as its ledger statement reads
  // them.
  std::size_t read(const std::vector<std::string>& keys, std::vector<Rewrite>* rewrites) override {
    loans_.clear();
    trimmed_.clear();
    for (const std::string& key : keys) trimmed_.emplace_back(std::string(store::trim_trailing_blanks(key)));
    concepts_.assign(keys.size(), store::Value(std::string("CUO")));
    std::vector<const store::Value*> column;
    store::postgres::Parameters arrays;
    for (const store::Value& key : trimmed_) column.push_back(&key);
    arrays.add_array(column, store::postgres_sql::kText);
    column.clear();
    for (const store::Value& concept_code : concepts_) column.push_back(&concept_code);
    arrays.add_array(column, store::postgres_sql::kText);
    const char* const* values = arrays.values();

    // The ledger read is prepared with the first claim's, so that a LIB it
    // cannot read fails it there, as the ledger statement would.
    const std::size_t prepared = ledgers_prepared_ ? 0 : 1;
    pipeline_.prepared(kClaimRows, {keys.front().c_str(), keys.back().c_str()});
    if (!ledgers_prepared_) pipeline_.prepare(kClaimLedgers, claim_ledgers());
    pipeline_.prepared(kClaimBalances, {values[0], values[1]});
    pipeline_.prepared(kClaimLedgers, {keys.front().c_str(), keys.back().c_str()});
    std::size_t rows = 0;
    auto answer = [&](std::size_t at, const PGresult* result) {
      if (at == 1 && prepared == 1) {
        ledgers_prepared_ = true;
        return;
      }
      const std::size_t i = at > 0 ? at - prepared : 0;
      if (i == 0) {
        for (int row = 0; row < PQntuples(result); ++row) {
          const std::string key = value_at(result, row, 0);
          loans_.push_back({key, std::string(store::trim_trailing_blanks(key)), value_at(result, row, 1),
                            real_at(result, row, kValor), real_at(result, row, kPlazo)});
        }
      } else if (i == 1) {
        for (int row = 0; row < PQntuples(result); ++row) seen_ += real_at(result, row, 1);
      } else {
        // The claim's loan first, then the LIB row.
        for (int row = 0; row < PQntuples(result); ++row, ++rows) {
          seen_ += static_cast<double>(std::char_traits<char>::length(value_at(result, row, 4)));
          seen_ += real_at(result, row, 5) + real_at(result, row, 6);
        }
      }
    };
    auto describe = [&](std::size_t at) {
      if (at == 0) return std::string("the loans of the claim");
      if (at == 1 + prepared) return "the balances of loans " + keys.front() + " to " + keys.back();
      const std::string loan = loans_.empty() ? keys.front() : loans_.front().n_prestamo;
      const std::string employee = loans_.empty() ? std::string() : loans_.front().empleado;
      return "the ledger rows of loans " + keys.front() + " to " + keys.back() + " as " +
             ledger_statement(employee, loan) + " reads them";
    };
    pipeline_.exchange("reading a claim's loans, balances and ledgers", answer, describe);
    if (rewrites)
      for (const ClaimLoan& loan : loans_)
        rewrites->push_back({loan.n_prestamo, floor_installment(loan.n_prestamo, loan.valor, loan.plazo)});
    return rows;
  }

 private:
  Pipeline pipeline_;
  std::vector<std::string> settings_;
  std::vector<ClaimLoan> loans_;
  std::vector<store::Value> trimmed_, concepts_;  // the claim's balance keys
  bool ledgers_prepared_ = false;
  double seen_ = 0;  // what was read, so that reading it is part of the work
};

class PipelinedCommitter {
 public:
  explicit PipelinedCommitter(const std::string& url) : pipeline_(url) {
    pipeline_.prepare(kRewrite, rewrite_all());
    pipeline_.exchange("preparing the rewrite", [](std::size_t, const PGresult*) {});
  }

  // BEGIN, one UPDATE over arrays of the batch's rewrites, joined by the
  // key's index, and COMMIT, in one round trip.
  void commit(const std::vector<Rewrite>& batch) {
    if (batch.empty()) return;
    loans_.clear();
    cuotas_.clear();
    for (const Rewrite& rewrite : batch) {
      loans_.emplace_back(rewrite.n_prestamo);
      cuotas_.emplace_back(rewrite.cuota);
    }
    store::postgres::Parameters arrays;
    std::vector<const store::Value*> column;
    for (const store::Value& loan : loans_) column.push_back(&loan);
    arrays.add_array(column, store::postgres_sql::kText);
    column.clear();
    for (const store::Value& cuota : cuotas_) column.push_back(&cuota);
    arrays.add_array(column, store::postgres_sql::kFloat8);
    const char* const* values = arrays.values();
    pipeline_.text("BEGIN");
    pipeline_.text(store::postgres_sql::batch_join_plans());
    pipeline_.prepared(kRewrite, {values[0], values[1]});
    pipeline_.text("COMMIT");
    std::vector<bool> changed(batch.size());
    bool committed = false;
    pipeline_.exchange("committing a batch of rewrites", [&](std::size_t i, const PGresult* result) {
      if (i == 2)
        for (int row = 0; row < PQntuples(result); ++row) {
          const std::size_t at = std::strtoul(PQgetvalue(result, row, 0), nullptr, 10);
          if (at >= 1 && at <= changed.size()) changed[at - 1] = true;
        }
      if (i == 3) committed = std::string_view(PQcmdStatus(const_cast<PGresult*>(result))) == "COMMIT";
    });
    for (std::size_t i = 0; i < batch.size(); ++i)
      if (!changed[i])
        throw store::StoreError(pipeline_.masked() + ": rewriting MSP.CUOTA of loan " + batch[i].n_prestamo +
                                ": no row has that N_PRESTAMO");
    // The server answers ROLLBACK to the COMMIT of a transaction it aborted.
    if (!committed)
      throw store::StoreError(pipeline_.masked() + ": the server did not commit a batch of rewrites");
  }

 private:
  // MSP.CUOTA of each loan of $1 set to the same place of $2, the place
  // (from 1) of each one changed given back.
  static store::postgres_sql::Statement rewrite_all() {
    using namespace store::postgres_sql;
    return {
        "UPDATE MSP SET CUOTA = k.c FROM unnest($1::text[], $2::float8[]) WITH ORDINALITY AS k(n, c, i) "
        "WHERE N_PRESTAMO = k.n RETURNING k.i",
        {array_of(kText), array_of(kFloat8)}};
  }

  Pipeline pipeline_;
  std::vector<store::Value> loans_, cuotas_;
};

}  // namespace

std::unique_ptr<ClaimReader> pipelined_reader(const std::string& url) {
  return std::make_unique<PipelinedReader>(url);
}

CommitBatch pipelined_writer(const std::string& url) {
  auto committer = std::make_shared<PipelinedCommitter>(url);
  return [committer](const std::vector<Rewrite>& batch) { committer->commit(batch); };
}

}  // namespace zarvo::bench
