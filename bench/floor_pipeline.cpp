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
constexpr const char* kBalance = "floor_balance";
constexpr const char* kRewrite = "floor_rewrite";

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
    const store::postgres_sql::Statement typed = store::postgres_sql::typed(statement);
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
    pipeline_.prepare(kBalance, store::sql::balance(kDialect));
    pipeline_.with(store::sql::concept_setting(kDialect), {"CUO", "Msp:DEBUGzarvo"});
    pipeline_.with(store::sql::concept_setting(kDialect), {"CUO", "Msp:VerificaPag"});
    pipeline_.with(store::sql::setting(kDialect), {"MSP:TpCalcInt"});
    pipeline_.exchange("starting a read snapshot", [this](std::size_t, const PGresult* result) {
      if (PQntuples(result) > 0) settings_.push_back(value_at(result, 0, 0));
    });
  }

  std::size_t read(const std::vector<std::string>& keys, std::vector<Rewrite>* rewrites) override {
    loans_.clear();
    pipeline_.prepared(kClaimRows, {keys.front().c_str(), keys.back().c_str()});
    pipeline_.exchange("reading a claim's loans", [this](std::size_t, const PGresult* result) {
      for (int row = 0; row < PQntuples(result); ++row) {
        const std::string key = value_at(result, row, 0);
        loans_.push_back({key, std::string(store::trim_trailing_blanks(key)), value_at(result, row, 1),
                          real_at(result, row, kValor), real_at(result, row, kPlazo)});
      }
    });
    for (const ClaimLoan& loan : loans_) {
      pipeline_.prepared(kBalance, {loan.trimmed.c_str(), "CUO"});
      pipeline_.text(ledger_statement(loan.empleado, loan.n_prestamo));
    }
    std::size_t rows = 0;
    auto answer = [&](std::size_t i, const PGresult* result) {
      if (i % 2 == 0) {
        if (PQntuples(result) > 0) seen_ += real_at(result, 0, 0);
        return;
      }
      for (int row = 0; row < PQntuples(result); ++row, ++rows) {
        seen_ += static_cast<double>(std::char_traits<char>::length(value_at(result, row, 3)));
        seen_ += real_at(result, row, 4) + real_at(result, row, 5);
      }
    };
    auto describe = [this](std::size_t i) {
      const ClaimLoan& loan = loans_[i / 2];
      return i % 2 == 0 ? "the balance of loan " + loan.n_prestamo
                        : ledger_statement(loan.empleado, loan.n_prestamo);
    };
    if (!loans_.empty()) pipeline_.exchange("reading a claim's balances and ledgers", answer, describe);
    if (rewrites)
      for (const ClaimLoan& loan : loans_)
        rewrites->push_back({loan.n_prestamo, floor_installment(loan.n_prestamo, loan.valor, loan.plazo)});
    return rows;
  }

 private:
  Pipeline pipeline_;
  std::vector<std::string> settings_;
  std::vector<ClaimLoan> loans_;
  double seen_ = 0;  // what was read, so that reading it is part of the work
};

class PipelinedCommitter {
 public:
  explicit PipelinedCommitter(const std::string& url) : pipeline_(url) {
    pipeline_.prepare(kRewrite, store::sql::rewrite_loan(kDialect));
    pipeline_.exchange("preparing the rewrite", [](std::size_t, const PGresult*) {});
  }

  void commit(const std::vector<Rewrite>& batch) {
    if (batch.empty()) return;
    cuotas_.clear();
    for (const Rewrite& rewrite : batch) cuotas_.push_back(store::postgres::real_text(rewrite.cuota));
    pipeline_.text("BEGIN");
    for (std::size_t i = 0; i < batch.size(); ++i)
      pipeline_.prepared(kRewrite, {batch[i].n_prestamo.c_str(), cuotas_[i].c_str()});
    pipeline_.text("COMMIT");
    const std::string* missing = nullptr;
    bool committed = false;
    pipeline_.exchange("committing a batch of rewrites", [&](std::size_t i, const PGresult* result) {
      if (i == batch.size() + 1)
        committed = std::string_view(PQcmdStatus(const_cast<PGresult*>(result))) == "COMMIT";
      else if (i > 0 && !missing && std::string_view(PQcmdTuples(const_cast<PGresult*>(result))) != "1")
        missing = &batch[i - 1].n_prestamo;
    });
    if (missing)
      throw store::StoreError(pipeline_.masked() + ": rewriting MSP.CUOTA of loan " + *missing +
                              ": no row has that N_PRESTAMO");
    // The server answers ROLLBACK to the COMMIT of a transaction it aborted.
    if (!committed)
      throw store::StoreError(pipeline_.masked() + ": the server did not commit a batch of rewrites");
  }

 private:
  Pipeline pipeline_;
  std::vector<std::string> cuotas_;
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
