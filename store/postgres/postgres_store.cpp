// The PostgreSQL store. One PGconn per Connection, used by one thread at a
// time; libpq needs no lock for that. Every statement runs on its own in
// autocommit unless the caller has begun a transaction; the server's MVCC
// lets readers and writers of separate connections run side by side.
//
// Statements that run again and again are prepared once per connection
// (named server-side statements), on first use: the schema may not exist
// when the connection opens. The server plans them again by itself if the
// tables are dropped and made anew.
//
// A failure inside begin()/commit() aborts the transaction on the server,
// which refuses every later statement until commit() reports it and rolls
// back: what was written in it is gone, never half kept. write_batch()
// sends a run's batch of writes with its BEGIN and COMMIT in one pipeline.
#include "postgres/postgres_store.h"

#include <libpq-fe.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>
#include <string>
#include <type_traits>
#include <variant>

#include "store/backend_rules.h"
#include "postgres/postgres_copy.h"
#include "postgres/postgres_read_ahead.h"
#include "postgres/postgres_result.h"
#include "postgres/postgres_session.h"
#include "postgres/postgres_sql.h"
#include "postgres/postgres_values.h"
#include "postgres/postgres_pipeline.h"
#include "postgres/postgres_write_batch.h"
#include "sql/close_statements.h"
#include "sql/statements.h"
#include "shared/shared_connection.h"

namespace zarvo::store {
namespace {

using postgres::Parameters;
using postgres::ResultHandle;
using postgres::Secrets;
using postgres_sql::kDialect;
using postgres_sql::typed;

// A statement the backends share, in this dialect, with its parameters'
// types.
template <auto Build>
postgres_sql::Statement shared() {
  return typed(Build(kDialect));
}

static_assert(std::is_same_v<Oid, postgres_sql::TypeOid>);

constexpr std::size_t kTableCount = kTables.size();
constexpr int kScanBatch = 2000;  // rows a scan's cursor hands over per round trip

// A server-side prepared statement of this connection, by name, and the
// types of its parameters once prepared.
struct Kept {
  std::string name;
  bool ready = false;
  std::vector<Oid> types;
};

// `parameters` as the server is sent them, typed by `types` (a text where
// none is given).
Parameters parameters_of(std::span<const Parameter> parameters, const std::vector<Oid>& types) {
  Parameters params;
  for (std::size_t i = 0; i < parameters.size(); ++i) {
    const Oid type = i < types.size() ? types[i] : postgres_sql::kText;
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, std::string_view>) {
            if (v.empty() && type == postgres_sql::kDate)
              params.add(Value(), type);  // no date
            else
              params.add_text(v);
          } else if constexpr (std::is_same_v<T, std::int64_t>) {
            params.add_integer(v);
          } else {
            params.add(Value(v), type);
          }
        },
        parameters[i]);
  }
  return params;
}

// Row `row` of a server's answer, as the shared operations read it.
class Answer final : public AnswerRow {
 public:
  explicit Answer(const PGresult* result) : result_(result) {}
  void move_to(int row) { row_ = row; }
  Row row() const override { return postgres::read_row(result_, row_); }
  std::string text(int column) const override {
    if (PQgetisnull(result_, row_, column)) return std::string();
    return std::string(PQgetvalue(result_, row_, column),
                       static_cast<std::size_t>(PQgetlength(result_, row_, column)));
  }
  bool blob(int) const override { return false; }

 private:
  const PGresult* result_;
  int row_ = 0;
};

// True when `result` says the statement ran.
bool ran(const PGresult* result) {
  const ExecStatusType status = PQresultStatus(result);
  return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
}

// lock_timeout ran out: every later statement on the locked rows waits as long.
constexpr const char* kLockNotAvailable = "55P03";
// A statement cancelled (statement_timeout, or by another session).
constexpr const char* kQueryCanceled = "57014";
// A text that does not read as the type it is cast to (see changing_one_row()).
constexpr const char* kInvalidText = "22P02";

// Any member function may throw StoreError naming the store (its password
// masked), what was being done and the server's text; find, rows_after
// and insert also throw std::invalid_argument for a table or row shape the
// interface rules out.
class PostgresConnection final : public SharedConnection {
 public:
  // Names the statements kept for the shared operations: "zarvo_setting",
  // "zarvo_find_tnm", ...
  PostgresConnection(std::string_view url, Secrets secrets, postgres::ConnectionHandle connection)
      : SharedConnection(kDialect),
        secrets_(std::move(secrets)),
        masked_(mask_secret(url)),
        connection_(std::move(connection)) {
    for (std::size_t k = 0; k < kKeptStatements; ++k) {
      const auto statement = static_cast<KeptStatement>(k);
      const std::string name = "zarvo_" + std::string(kept_name(statement));
      if (!kept_per_table(statement)) {
        kept(statement).name = name;
        continue;
      }
      for (const TableSchema& schema : kTables)
        kept_[kept_slot(statement, schema.table)].name = name + "_" + postgres_sql::folded(schema.name);
    }
  }

  std::string_view backend() const override { return "postgres"; }
  std::string display_name() const override { return masked_; }

  bool has_schema() override {
    const ResultHandle result = command(postgres_sql::count_tables(), "reading the schema");
    const Value n = postgres::read_value(result.get(), 0, 0);
    const auto* count = std::get_if<std::int64_t>(&n);
    return count != nullptr && *count == static_cast<std::int64_t>(kTableCount);
  }

  // Tables only, in the schema unqualified names resolve to first, as
  // has_schema() counts them.
  // A server schema holds other applications' tables as a matter of course.
  std::vector<std::string> unrelated_tables() override { return {}; }

  std::unique_ptr<Result> pass_through(std::string_view sql) override {
    // Refused as it would be when run now: the session's literals may have changed since.
    // (The raw connection: its session's settings are known here, and the
    // answers still to come must not be waited for first.)
    if (postgres::literals_are_standard(connection_.get()))
      if (auto rows = ahead_.take_statement(sql)) return rows;
    return postgres::run_pass_through(conn(), sql, secrets_);
  }

  // A NaN is returned as it is, like an infinity: the caller refuses a
  // balance that is not finite rather than taking it for nothing owed.
  // Inside a snapshot, as read ahead when it was.
  std::optional<double> balance(std::string_view loan, std::string_view concept_code) override {
    if (const auto ahead = ahead_.balance(std::string(trim_trailing_blanks(loan)),
                                          std::string(trim_trailing_blanks(concept_code)))) {
      if (!ahead->found) return std::nullopt;
      return balance_value(ahead->value);
    }
    return SharedConnection::balance(loan, concept_code);
  }

  // The check runs on the server, so sound rows never travel. At the
  // limits of the index of suspects the server reads only its rows where
  // it is there (a bitmap scan reads them in the table's order, as the
  // whole scan does), and the whole table where it is not.
  void scan_ledger_suspects(std::size_t max_reference_bytes, double real_limit,
                            const std::function<void(const Row&)>& each) override {
    if (LedgerLimits{max_reference_bytes, real_limit} == kLedgerLimits) {
      Parameters none;
      scan_query({sql::indexed_ledger_suspects(kDialect), {}}, none, Doing{"reading", "LIB"},
                 [&](const PGresult* result, int row) { each(postgres::read_row(result, row)); });
      return;
    }
    constexpr auto kMaxBytes = static_cast<std::size_t>(std::numeric_limits<std::int64_t>::max());
    Parameters params;
    params.add_integer(static_cast<std::int64_t>(std::min(max_reference_bytes, kMaxBytes)));
    params.add(real_limit, postgres_sql::kFloat8);
    scan_query(typed(sql::ledger_suspects(kDialect)), params, Doing{"reading", "LIB"},
               [&](const PGresult* result, int row) { each(postgres::read_row(result, row)); });
  }

  void insert(Table table, const Row& row) override {
    require_width(table, row);
    const Doing doing{"inserting into", schema_of(table).name};
    if (table == Table::RRU) {
      Parameters params;
      if (std::holds_alternative<std::monostate>(row[0])) {
        params.add(row[1], postgres_sql::kText);
        params.add(row[2], postgres_sql::kInt8);
        run(kept(KeptStatement::append_trace), shared<sql::append_trace>, params, doing);
      } else {
        params.add(row[0], postgres_sql::kInt8);
        params.add(row[1], postgres_sql::kText);
        params.add(row[2], postgres_sql::kInt8);
        run(insert_trace_with_id_, postgres_sql::insert_trace_with_id, params, doing);
      }
      return;
    }
    if (table == Table::RUNS && std::holds_alternative<std::monostate>(row[0])) {
      write_run(row);  // a NULL ID numbers the run, as for RRU
      return;
    }
    SharedConnection::insert(table, row);
  }

  // Refuses to nest, as SQLite does; the server would only warn.
  void begin() override {
    if (!idle()) fail_with("a transaction is open already", "beginning a transaction");
    command("BEGIN", "beginning a transaction");
  }

  void commit() override {
    switch (PQtransactionStatus(conn())) {
      case PQTRANS_IDLE:
        fail_with("no transaction is open", "committing");
      case PQTRANS_INERROR:
        roll_back();
        fail_with("a statement of the transaction failed, so none of its writes were kept", "committing");
      default:
        break;
    }
    const ResultHandle result = command("COMMIT", "committing");
    // The server answers ROLLBACK for a transaction it had to abort.
    if (std::strcmp(PQcmdStatus(result.get()), "COMMIT") != 0)
      fail_with("the server rolled the transaction back", "committing");
  }

  // A repeatable-read transaction reads one snapshot, taken at its first
  // statement; the count makes that now, so that the run's connections,
  // started one after another, see the same state. READ ONLY keeps a
  // write through this connection from slipping into the snapshot.
  bool begin_snapshot() override {
    if (!idle()) fail_with("a transaction is open already", "starting a read snapshot");
    // Both in one round trip: the snapshot is taken by the first statement
    // after BEGIN.
    try {
      execute("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY; SELECT 1 FROM pg_catalog.pg_class LIMIT 1",
              "starting a read snapshot");
    } catch (...) {
      if (!idle()) roll_back();
      throw;
    }
    return true;
  }

  // Only reads were made: a snapshot whose transaction failed (a statement
  // ended it, or the server aborted it) is let go the same.
  void end_snapshot() override {
    ahead_.clear();
    switch (PQtransactionStatus(conn())) {
      case PQTRANS_INTRANS:
        command("COMMIT", "ending a read snapshot");
        break;
      case PQTRANS_INERROR:
        roll_back();
        break;
      default:
        break;
    }
  }

  // Outside a snapshot an answer read ahead could be older than the call
  // that takes it, so nothing is.
  bool prefetch(const ReadAhead& ahead) override {
    ahead_.clear();
    if (ahead.balances.empty() && ahead.statements.empty() && ahead.ledgers.empty()) return true;
    if (PQtransactionStatus(conn()) != PQTRANS_INTRANS) return true;
    ahead_.start(conn(), ahead);
    return true;
  }

  // BEGIN, every write and COMMIT in one pipeline with one sync
  // (store/postgres/postgres_write_batch.h). The rewrite and the trace line
  // fail on the server when they change no row, so that the COMMIT sent
  // with them is skipped then. A write holding a zero byte cannot be sent:
  // those before it are sent with a ROLLBACK instead, so that a failure
  // among them is still the one reported, as one by one.
  //
  // A batch of several rewrites sends them first as one statement over
  // arrays (write_rewrites_together()); only when that cannot be done or
  // does not change each loan's row once is the batch sent one write at a
  // time, which finds and reports the write that fails.
  void write_batch(const std::vector<RunWrite>& writes) override {
    if (writes.empty()) return;
    if (!idle())
      fail_batch(std::nullopt, failure_with("a transaction is open already", "beginning a transaction"));
    if (write_rewrites_together(writes)) return;
    std::vector<postgres::BatchStatement> statements;
    statements.reserve(writes.size());
    for (const RunWrite& write : writes) {
      postgres::BatchStatement statement = batch_statement(write, statements.size());
      if (statement.parameters.has_zero_byte()) break;
      statements.push_back(std::move(statement));
    }
    const bool whole = statements.size() == writes.size();
    postgres::BatchAnswers answers = postgres::run_batch(conn(), statements, whole ? "COMMIT" : "ROLLBACK");
    if (!idle()) roll_back();
    if (!ran(answers.begin.get()))
      fail_batch(std::nullopt, failure_of(answers.begin.get(), "beginning a transaction"));
    for (std::size_t i = 0; i < statements.size(); ++i) {
      const PGresult* answer = answers.statements[i].get();
      if (!ran(answer)) fail_batch(i, write_failure(writes[i], answer));
    }
    if (!whole)
      fail_batch(statements.size(), failure_with("a text holds a zero byte, which a PostgreSQL text cannot",
                                                 doing_of(writes[statements.size()])));
    if (!ran(answers.end.get())) fail_batch(std::nullopt, failure_of(answers.end.get(), "committing"));
    // The server answers ROLLBACK for a transaction it had to abort.
    if (std::strcmp(PQcmdStatus(answers.end.get()), "COMMIT") != 0)
      fail_batch(std::nullopt, failure_with("the server rolled the transaction back", "committing"));
  }

  // BEGIN, the batch's rewrites in one UPDATE over arrays of them (which
  // fails on the server unless each changed exactly one row), the other
  // writes one by one in their order, and COMMIT, in one pipeline. The
  // rewrites go first: they touch MSP alone, so their order among the
  // other writes changes nothing, and when they fail nothing else was
  // made, not even a number taken from the trace sequence. True when the
  // batch is committed; false, with nothing changed, when it was not sent
  // so (fewer than two rewrites, a zero byte) or the rewrites failed.
  // Throws, as write_batch(), for any other failure.
  bool write_rewrites_together(const std::vector<RunWrite>& writes) {
    std::vector<Value> loans, cuotas;
    std::vector<std::size_t> others;  // positions of the other writes
    for (std::size_t i = 0; i < writes.size(); ++i) {
      if (const auto* rewrite = std::get_if<RewriteLoan>(&writes[i])) {
        loans.emplace_back(rewrite->loan);
        cuotas.emplace_back(rewrite->cuota);
      } else {
        others.push_back(i);
      }
    }
    if (loans.size() < 2) return false;
    const std::size_t first_rewrite = static_cast<std::size_t>(
        std::find_if(writes.begin(), writes.end(),
                     [](const RunWrite& write) { return std::holds_alternative<RewriteLoan>(write); }) -
        writes.begin());
    std::vector<postgres::BatchStatement> statements;
    statements.reserve(2 + others.size());
    // A failure to prepare (MSP locked against writers past the lock
    // timeout) is the first rewrite's, as one by one.
    try {
      prepare(
          batch_join_plans_,
          [] {
            return postgres_sql::Statement{postgres_sql::batch_join_plans(), {}};
          },
          "rewriting MSP");
      prepare(
          batch_rewrite_loans_, [] { return postgres_sql::rewriting_each_row_once(); }, "rewriting MSP");
    } catch (const StoreError& e) {
      throw WriteBatchError(e.what(), first_rewrite);
    }
    statements.push_back({batch_join_plans_.name.c_str(), {}});
    Parameters arrays;
    std::vector<const Value*> column;
    for (const Value& loan : loans) column.push_back(&loan);
    arrays.add_array(column, postgres_sql::kText);
    column.clear();
    for (const Value& cuota : cuotas) column.push_back(&cuota);
    arrays.add_array(column, postgres_sql::kFloat8);
    if (arrays.has_zero_byte()) return false;
    statements.push_back({batch_rewrite_loans_.name.c_str(), std::move(arrays)});
    for (const std::size_t at : others) {
      postgres::BatchStatement statement = batch_statement(writes[at], at);
      if (statement.parameters.has_zero_byte()) return false;
      statements.push_back(std::move(statement));
    }
    postgres::BatchAnswers answers = postgres::run_batch(conn(), statements, "COMMIT");
    if (!idle()) roll_back();
    if (!ran(answers.begin.get()))
      fail_batch(std::nullopt, failure_of(answers.begin.get(), "beginning a transaction"));
    // The connection went, or a lock was waited out, while the rewrites
    // were made: going one by one would not find which row it was (or
    // would wait again), so the first rewrite is named. Any other failure
    // is sent again one by one, which names its write.
    const PGresult* rewrites = answers.statements[1].get();
    const std::string state = rewrites != nullptr ? postgres::sqlstate_of(rewrites) : "";
    if (answers.statements[0] &&
        (rewrites == nullptr || state == kLockNotAvailable || state == kQueryCanceled))
      fail_batch(first_rewrite, write_failure(writes[first_rewrite], rewrites));
    if (!ran(answers.statements[0].get()) || !ran(answers.statements[1].get())) return false;
    for (std::size_t i = 0; i < others.size(); ++i) {
      const PGresult* answer = answers.statements[2 + i].get();
      if (!ran(answer)) fail_batch(others[i], write_failure(writes[others[i]], answer));
    }
    if (!ran(answers.end.get())) fail_batch(std::nullopt, failure_of(answers.end.get(), "committing"));
    if (std::strcmp(PQcmdStatus(answers.end.get()), "COMMIT") != 0)
      fail_batch(std::nullopt, failure_with("the server rolled the transaction back", "committing"));
    return true;
  }

  // A transaction-scoped advisory lock serialises closes and undos and
  // nothing else: no table is locked, so a run's journal row and reads
  // never wait on a close, and only the rows a close changed are held
  // until it ends. lock_timeout bounds the wait for another close.
  void begin_close() override {
    begin();
    try {
      command(postgres_sql::close_lock(), "waiting for another close to end");
      command(postgres_sql::close_joins(), "beginning the close");
    } catch (...) {
      roll_back();
      throw;
    }
  }

  // Every run in one pipeline with one sync: one round trip for them all.
  // A run that fails aborts the transaction; the server skips the rest.
  std::vector<std::vector<Row>> run_each(CloseStep step, const std::vector<Row>& parameters) override {
    const Doing doing = "closing";
    if (step == CloseStep::record_changes) {
      // One statement over arrays takes any number of rows: the groups are
      // taken apart into the rows they hold.
      const std::size_t width = schema_of(Table::CLOSE_CHANGES).columns.size();
      std::vector<Row> rows;
      for (const Row& group : parameters)
        for (std::size_t at = 0; at + width <= group.size(); at += width)
          rows.emplace_back(group.begin() + static_cast<std::ptrdiff_t>(at),
                            group.begin() + static_cast<std::ptrdiff_t>(at + width));
      run_each(CloseStep::record_change, rows);
      return std::vector<std::vector<Row>>(parameters.size());
    }
    if (parameters.size() > 1)
      if (auto answers = run_over_arrays(step, parameters, doing)) return std::move(*answers);
    Kept& slot = close_steps_[static_cast<std::size_t>(step)];
    if (slot.name.empty()) slot.name = "zarvo_close_step_" + std::to_string(static_cast<int>(step));
    const postgres_sql::Statement statement = typed(sql::close_step(kDialect, step));
    prepare(
        slot, [&] { return statement; }, doing);
    std::vector<Parameters> sent(parameters.size());
    for (std::size_t i = 0; i < parameters.size(); ++i) {
      for (std::size_t j = 0; j < parameters[i].size(); ++j)
        sent[i].add(parameters[i][j], statement.parameter_types.at(j));
      if (sent[i].has_zero_byte())
        fail_with("a text holds a zero byte, which a PostgreSQL text cannot", doing);
    }
    std::vector<std::vector<Row>> answers(parameters.size());
    if (parameters.empty()) return answers;
    PGconn* connection = conn();
    if (PQenterPipelineMode(connection) != 1) fail_with("the pipeline could not be started", doing);
    postgres::Pipeline<bool> pipeline(connection);
    bool queued = true;
    for (Parameters& params : sent)
      if (queued) queued = pipeline.prepared(slot.name.c_str(), params.values(), params.size(), true);
    pipeline.sync(false);
    pipeline.flush();
    std::string failure;
    std::size_t at = 0;
    for (bool is_statement : pipeline.order()) {
      ResultHandle answer = postgres::next_answer(connection);
      if (!answer) {
        if (failure.empty()) failure = failure_with("the server connection failed", doing);
        break;
      }
      if (!is_statement) continue;
      if (failure.empty() && !ran(answer.get()))
        failure = failure_of(answer.get(), doing);
      else if (failure.empty())
        for (int row = 0; row < PQntuples(answer.get()); ++row)
          answers[at].push_back(postgres::read_row(answer.get(), row));
      ++at;
    }
    postgres::leave_pipeline(connection);
    if (!queued && failure.empty()) failure = failure_with("a statement could not be sent", doing);
    if (!failure.empty()) {
      if (PQstatus(connection) == CONNECTION_BAD) throw StoreUnavailable(failure);
      throw StoreError(failure);
    }
    return answers;
  }

  // Every row of `parameters` in one statement over arrays of them
  // (postgres_sql::over_arrays()): one round trip, and the server plans
  // and runs one statement, not one a row. None when `step` has no such
  // form.
  std::optional<std::vector<std::vector<Row>>> run_over_arrays(CloseStep step,
                                                               const std::vector<Row>& parameters,
                                                               Doing doing) {
    const postgres_sql::Statement one = typed(sql::close_step(kDialect, step));
    const std::optional<postgres_sql::Statement> all = postgres_sql::over_arrays(one);
    if (!all) return std::nullopt;
    Parameters params;
    std::vector<const Value*> column(parameters.size());
    for (std::size_t j = 0; j < one.parameter_types.size(); ++j) {
      for (std::size_t i = 0; i < parameters.size(); ++i) column[i] = &parameters[i].at(j);
      params.add_array(column, one.parameter_types[j]);
    }
    if (params.has_zero_byte()) fail_with("a text holds a zero byte, which a PostgreSQL text cannot", doing);
    ResultHandle result(PQexecParams(conn(), all->sql.c_str(), params.size(), all->parameter_types.data(),
                                     params.values(), nullptr, nullptr, 0));
    if (!ran(result.get())) fail(result.get(), doing);
    std::vector<std::vector<Row>> answers(parameters.size());
    for (int r = 0; r < PQntuples(result.get()); ++r) {
      Row row = postgres::read_row(result.get(), r);
      const auto* number = std::get_if<std::int64_t>(&row.at(0));
      if (number == nullptr || *number < 1 || static_cast<std::size_t>(*number) > answers.size())
        fail_with("an answer of no row asked for", doing);
      const auto at = static_cast<std::size_t>(*number) - 1;
      row.erase(row.begin());
      answers[at].push_back(std::move(row));
    }
    return answers;
  }

  // With COPY FROM STDIN (store/postgres/postgres_copy.h).
  std::unique_ptr<BulkLoad> bulk_load(Table table, bool replace) override {
    if (!idle()) fail_with("a transaction is open already", "beginning a load");
    return postgres::copy_load(conn(), table, replace,
                               [this](const PGresult* result, std::string_view message, Doing doing) {
                                 if (result != nullptr) fail(result, doing);
                                 fail_with(secrets_.scrub(message), doing);
                               });
  }

 protected:
  // ---- the primitives of the shared operations (shared/shared_connection.h)

  std::size_t run_kept(KeptStatement statement, Table table, const std::function<sql::Statement()>& build,
                       std::span<const Parameter> parameters, Doing doing, const EachRow& each) override {
    Kept& slot = kept_[kept_slot(statement, table)];
    std::optional<postgres_sql::Statement> to_prepare;
    if (!slot.ready) {
      to_prepare = typed(build());
      slot.types = to_prepare->parameter_types;
    }
    Parameters params = parameters_of(parameters, slot.types);
    const ResultHandle result = run(
        slot, [&] { return *to_prepare; }, params, doing);
    Answer answer(result.get());
    for (int i = 0; i < PQntuples(result.get()); ++i) {
      answer.move_to(i);
      if (!each(answer)) break;
    }
    // The count of rows an INSERT, UPDATE or DELETE changed; empty for others.
    std::size_t changed = 0;
    for (const char* digit = PQcmdTuples(result.get()); *digit >= '0' && *digit <= '9'; ++digit)
      changed = changed * 10 + static_cast<std::size_t>(*digit - '0');
    return changed;
  }

  void run_once(const sql::Statement& statement, std::span<const Parameter> parameters, Doing doing,
                const std::function<void(const AnswerRow&)>& each) override {
    const postgres_sql::Statement query = typed(statement);
    Parameters params = parameters_of(parameters, query.parameter_types);
    scan_query(query, params, doing, [&](const PGresult* result, int row) {
      Answer answer(result);
      answer.move_to(row);
      each(answer);
    });
  }

  void execute(const std::string& sql, Doing doing) override { command(sql, doing); }
  bool in_transaction() override { return !idle(); }
  void roll_back_quietly() override { roll_back(); }

  // The columns `schema`'s table has, in the schema that unqualified names
  // resolve to first; none when there is no such table.
  std::vector<StoredColumn> stored_columns(const TableSchema& schema) override {
    Parameters params;
    params.add_text(postgres_sql::folded(schema.name));
    const ResultHandle result =
        run(schema_columns_, postgres_sql::schema_columns, params, "reading the schema");
    std::vector<StoredColumn> stored;
    for (int i = 0; i < PQntuples(result.get()); ++i)
      stored.push_back(
          {PQgetvalue(result.get(), i, 0), std::strcmp(PQgetvalue(result.get(), i, 1), "t") == 0});
    return stored;
  }

  bool has_columns(Table table, std::initializer_list<std::string_view> names) override {
    return store::has_columns(stored_columns(schema_of(table)), names);
  }

  [[noreturn]] void fail_with(std::string_view message, Doing doing) const override;

  // Where the function cannot be made, or a snapshot began before it was,
  // every row is paged and the shard's kept here.
  void prepare_shard_paging() override {
    if (in_shard_ready_ || !idle()) return;
    try {
      execute(postgres_sql::create_in_shard(), "making the shard function");
      in_shard_ready_ = true;
    } catch (const StoreError&) {
    }
  }

  bool shard_paging_ready() override {
    prepare_shard_paging();
    return in_shard_ready_;
  }

 private:
  bool in_shard_ready_ = false;  // pg_temp.zarvo_in_shard exists
  // The statement kept for a shared operation that is not kept per table.
  Kept& kept(KeptStatement statement) { return kept_[kept_slot(statement, Table::TNM)]; }

  // The connection, free for any command: answers still to come of a read
  // ahead are read first.
  PGconn* conn() const {
    ahead_.settle();
    return connection_.get();
  }
  bool idle() const { return PQtransactionStatus(conn()) == PQTRANS_IDLE; }

  // What a write of a batch is doing, as the single call would say it.
  static Doing doing_of(const RunWrite& write) {
    if (std::holds_alternative<RewriteLoan>(write)) return "rewriting MSP";
    if (std::holds_alternative<AppendTrace>(write)) return "appending to RRU";
    return "registering in VSV";
  }

  // The statement that makes `write`, the `at`-th of its batch, prepared
  // now if it is not yet (before the batch's transaction begins).
  postgres::BatchStatement batch_statement(const RunWrite& write, std::size_t at) {
    const Doing doing = doing_of(write);
    try {
      if (const auto* rewrite = std::get_if<RewriteLoan>(&write)) {
        prepare(
            batch_rewrite_loan_, [] { return postgres_sql::changing_one_row(shared<sql::rewrite_loan>()); },
            doing);
        return {batch_rewrite_loan_.name.c_str(),
                parameters_of(rewrite_parameters(rewrite->loan, rewrite->cuota), batch_rewrite_loan_.types)};
      }
      if (const auto* trace = std::get_if<AppendTrace>(&write)) {
        prepare(
            batch_append_trace_, [] { return postgres_sql::changing_one_row(shared<sql::append_trace>()); },
            doing);
        return {batch_append_trace_.name.c_str(),
                parameters_of(trace_parameters(trace->texto), batch_append_trace_.types)};
      }
      const auto& setting = std::get<RegisterSetting>(write);
      Kept& register_setting = kept(KeptStatement::register_setting);
      prepare(register_setting, shared<sql::register_setting>, doing);
      return {
          register_setting.name.c_str(),
          parameters_of(setting_parameters(setting.name, setting.value, setting.description, setting.type),
                        register_setting.types)};
    } catch (const StoreError& e) {
      throw WriteBatchError(e.what(), at);
    }
  }

  // The failure of `write` in a batch, whose answer did not say it ran: a
  // rewrite or trace line that changed no row says so as the single call's
  // caller would.
  std::string write_failure(const RunWrite& write, const PGresult* answer) const {
    const bool not_one_row =
        postgres::sqlstate_of(answer) == kInvalidText &&
        postgres::failure_text(answer, conn()).find(postgres_sql::kNotOneRow) != std::string::npos;
    if (not_one_row) {
      if (const auto* rewrite = std::get_if<RewriteLoan>(&write))
        return loan_row_gone_message(masked_, rewrite->loan);
      if (std::holds_alternative<AppendTrace>(write)) return trace_not_added_message(masked_);
    }
    return failure_of(answer, doing_of(write));
  }

  // Throws `message` as the failure of a batch at `at` (none: its transaction).
  [[noreturn]] static void fail_batch(std::optional<std::size_t> at, const std::string& message) {
    throw WriteBatchError(message, at);
  }

  // Prepares the statement of `slot` from `build()` when it is not yet.
  template <typename Build>
  void prepare(Kept& slot, Build build, Doing doing) {
    if (slot.ready) return;
    const postgres_sql::Statement statement = build();
    const ResultHandle prepared(PQprepare(conn(), slot.name.c_str(), statement.sql.c_str(),
                                          static_cast<int>(statement.parameter_types.size()),
                                          statement.parameter_types.data()));
    if (PQresultStatus(prepared.get()) != PGRES_COMMAND_OK) fail(prepared.get(), doing);
    slot.ready = true;
    slot.types = statement.parameter_types;
  }

  // Runs the statement of `slot`, prepared from `build()` when it is not yet.
  template <typename Build>
  ResultHandle run(Kept& slot, Build build, Parameters& params, Doing doing) {
    if (params.has_zero_byte()) fail_with("a text holds a zero byte, which a PostgreSQL text cannot", doing);
    prepare(slot, build, doing);
    ResultHandle result(
        PQexecPrepared(conn(), slot.name.c_str(), params.size(), params.values(), nullptr, nullptr, 0));
    if (!ran(result.get())) fail(result.get(), doing);
    return result;
  }

  // The rows of `query` through a cursor, a batch at a time, so that a
  // table of any size takes little memory here. A cursor lives in a
  // transaction: the caller's, or one of the scan's own, committed at the
  // end (so that writes made from inside `each` are kept as they would be
  // without it). `each` may use this connection, but must not begin or
  // commit a transaction.
  void scan_query(const postgres_sql::Statement& query, Parameters& params, Doing doing,
                  const std::function<void(const PGresult*, int row)>& each) {
    const bool own_transaction = idle();
    const std::string cursor = "zarvo_scan_" + std::to_string(++scans_);
    if (own_transaction) command("BEGIN", doing);
    try {
      const std::string declare = "DECLARE " + cursor + " NO SCROLL CURSOR FOR " + query.sql;
      ResultHandle declared(
          PQexecParams(conn(), declare.c_str(), params.size(),
                       query.parameter_types.empty() ? nullptr : query.parameter_types.data(),
                       params.values(), nullptr, nullptr, 0));
      if (!ran(declared.get())) fail(declared.get(), doing);
      const std::string fetch = "FETCH FORWARD " + std::to_string(kScanBatch) + " FROM " + cursor;
      for (;;) {
        const ResultHandle batch = command(fetch, doing);
        const int count = PQntuples(batch.get());
        for (int i = 0; i < count; ++i) each(batch.get(), i);
        if (count < kScanBatch) break;
      }
      command("CLOSE " + cursor, doing);
      if (own_transaction) command("COMMIT", doing);
    } catch (...) {
      if (PQtransactionStatus(conn()) == PQTRANS_INTRANS) {
        quietly("CLOSE " + cursor);
        if (own_transaction) quietly("COMMIT");
      } else if (own_transaction && !idle()) {
        roll_back();
      }
      throw;
    }
  }

  ResultHandle command(const std::string& sql, Doing doing) {
    ResultHandle result(PQexec(conn(), sql.c_str()));
    if (!ran(result.get())) fail(result.get(), doing);
    return result;
  }

  // For cleaning up after a failure that is already on its way.
  void quietly(const std::string& sql) { ResultHandle ignored(PQexec(conn(), sql.c_str())); }
  void roll_back() { quietly("ROLLBACK"); }

  // The message of a failed statement (fail()) or of a failure of this
  // store's own (fail_with()), without throwing it.
  std::string failure_of(const PGresult* result, Doing doing) const;
  std::string failure_with(std::string_view message, Doing doing) const {
    return failure_message(masked_, doing, message);
  }
  [[noreturn]] void fail(const PGresult* result, Doing doing) const;

  Secrets secrets_;
  std::string masked_;
  postgres::ConnectionHandle connection_;
  unsigned scans_ = 0;                                              // names the cursors of nested scans apart
  std::array<Kept, kKeptSlots> kept_;                               // the shared operations' statements
  Kept batch_rewrite_loan_{"zarvo_batch_rewrite_loan", false, {}};  // changing_one_row(), for write_batch()
  Kept batch_append_trace_{"zarvo_batch_append_trace", false, {}};
  Kept batch_rewrite_loans_{"zarvo_batch_rewrite_loans", false, {}};  // rewriting_each_row_once()
  Kept batch_join_plans_{"zarvo_batch_join_plans", false, {}};
  Kept schema_columns_{"zarvo_schema_columns", false, {}};
  Kept insert_trace_with_id_{"zarvo_insert_trace_with_id", false, {}};
  mutable postgres::ReadAheadAnswers ahead_;  // what prefetch() read, until asked
  std::array<Kept, static_cast<std::size_t>(CloseStep::mark_undone) + 1> close_steps_;
};

// "URL: DOING: the server's text: its detail (SQLSTATE xxxxx)".
std::string PostgresConnection::failure_of(const PGresult* result, Doing doing) const {
  std::string message = postgres::failure_text(result, conn());
  if (const char* detail = result ? PQresultErrorField(result, PG_DIAG_MESSAGE_DETAIL) : nullptr)
    message += std::string(": ") + detail;
  const std::string state = postgres::sqlstate_of(result);
  if (!state.empty()) message += " (SQLSTATE " + state + ")";
  if (state == kLockNotAvailable) message += " (another connection held it locked for more than 30 s)";
  return failure_with(secrets_.scrub(message), doing);
}

void PostgresConnection::fail(const PGresult* result, Doing doing) const {
  const std::string what = failure_of(result, doing);
  if (postgres::sqlstate_of(result) == kLockNotAvailable) throw StoreUnavailable(what);
  // A lost server connection fails every later statement too.
  if (PQstatus(conn()) == CONNECTION_BAD) throw StoreUnavailable(what);
  throw StoreError(what);
}

void PostgresConnection::fail_with(std::string_view message, Doing doing) const {
  const std::string what = failure_with(message, doing);
  if (PQstatus(conn()) == CONNECTION_BAD) throw StoreUnavailable(what);
  throw StoreError(what);
}

}  // namespace

std::unique_ptr<Connection> open_postgres(std::string_view url, bool read_only) {
  Secrets secrets(url);
  postgres::ConnectionHandle connection = postgres::connect(url, secrets);
  if (read_only) {
    const ResultHandle set(PQexec(connection.get(), "SET default_transaction_read_only = on"));
    if (!ran(set.get()))
      throw StoreError(
          open_failure_message(mask_secret(url) + " to read only",
                               secrets.scrub(postgres::failure_text(set.get(), connection.get()))));
  }
  return std::make_unique<PostgresConnection>(url, std::move(secrets), std::move(connection));
}

}  // namespace zarvo::store
