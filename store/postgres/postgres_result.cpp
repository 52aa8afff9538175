#include "postgres/postgres_result.h"

#include <memory>
#include <string>
#include <vector>

#include "postgres/postgres_values.h"
#include "shared/pass_through_result.h"
#include "store/backend_rules.h"

namespace zarvo::store::postgres {
namespace {

constexpr const char* kSavepoint = "zarvo_pass_through";

class PassThroughResult final : public PassThroughColumns {
 public:
  // A statement that ran; `rows` holds its rows, if it gives any.
  explicit PassThroughResult(ResultHandle rows)
      : PassThroughResult(std::shared_ptr<const PGresult>(rows.release(), PQclear), 0, -1, 0) {}

  // Rows [first_row, end_row) of `rows` (to its end for -1), from column
  // `first_column` on.
  PassThroughResult(std::shared_ptr<const PGresult> rows, int first_row, int end_row, int first_column)
      : rows_(std::move(rows)), first_row_(first_row), first_column_(first_column) {
    const int count = rows_ ? PQnfields(rows_.get()) : 0;
    for (int i = first_column_; i < count; ++i) names_.emplace_back(PQfname(rows_.get(), i));
    row_count_ = rows_ ? (end_row < 0 ? PQntuples(rows_.get()) : end_row) : 0;
    row_ = first_row - 1;
  }

  // A statement that failed or was refused.
  PassThroughResult(std::string error_text, std::string driver_text)
      : PassThroughColumns(std::move(error_text), std::move(driver_text)) {}

  bool next() override {
    if (row_ < row_count_) ++row_;
    return row_ < row_count_;
  }

  // NULL before the first row, after the last, and for a column past the end.
  Value value(std::size_t column) const override {
    if (row_ < first_row_ || row_ >= row_count_ || column >= names_.size()) return std::monostate{};
    return read_value(rows_.get(), row_, first_column_ + static_cast<int>(column));
  }

 private:
  std::shared_ptr<const PGresult> rows_;
  int first_row_ = 0;
  int first_column_ = 0;
  int row_count_ = 0;  // the end of the rows handed out
  int row_ = -1;
};

std::unique_ptr<Result> failed(const PGresult* result, PGconn* connection, const Secrets& secrets) {
  const std::string state = sqlstate_of(result);
  return std::make_unique<PassThroughResult>(statement_failed_text(state.empty() ? "" : "SQLSTATE " + state),
                                             secrets.scrub(failure_text(result, connection)));
}

std::unique_ptr<Result> refused(std::string why) {
  return std::make_unique<PassThroughResult>("Statement refused", std::move(why));
}

// A COPY to or from the client would leave the connection waiting for
// data: end it at once and collect what remains of it.
void end_copy(PGconn* connection, ExecStatusType status) {
  if (status == PGRES_COPY_IN || status == PGRES_COPY_BOTH)
    PQputCopyEnd(connection, "zarvo does not feed COPY through a pass-through statement");
  if (status == PGRES_COPY_OUT || status == PGRES_COPY_BOTH) {
    char* data = nullptr;
    while (PQgetCopyData(connection, &data, 0) > 0) PQfreemem(data);
  }
  while (ResultHandle rest{PQgetResult(connection)}) {
  }
}

bool command(PGconn* connection, const std::string& sql) {
  ResultHandle result(PQexec(connection, sql.c_str()));
  return PQresultStatus(result.get()) == PGRES_COMMAND_OK;
}

}  // namespace

std::unique_ptr<Result> run_pass_through(PGconn* connection, std::string_view sql, const Secrets& secrets) {
  if (sql.find('\0') != std::string_view::npos)
    return refused("the statement holds a zero byte; PostgreSQL would read only the text before it");
  if (!literals_are_standard(connection))
    return refused(
        "standard_conforming_strings is off in this session; a backslash in a quoted text would "
        "not mean itself");
  const bool savepoint = PQtransactionStatus(connection) == PQTRANS_INTRANS;
  if (savepoint && !command(connection, std::string("SAVEPOINT ") + kSavepoint))
    return failed(nullptr, connection, secrets);

  const std::string text(sql);
  ResultHandle result(PQexecParams(connection, text.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0));
  const ExecStatusType status = PQresultStatus(result.get());
  const bool ran = status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK || status == PGRES_EMPTY_QUERY;
  const bool copy = status == PGRES_COPY_IN || status == PGRES_COPY_OUT || status == PGRES_COPY_BOTH;
  if (copy) end_copy(connection, status);

  // The statement may itself have ended the transaction (COMMIT, ROLLBACK):
  // then there is no savepoint left to let go.
  if (savepoint) {
    const PGTransactionStatusType now = PQtransactionStatus(connection);
    if (now == PQTRANS_INERROR) {
      command(connection, std::string("ROLLBACK TO SAVEPOINT ") + kSavepoint);
      command(connection, std::string("RELEASE SAVEPOINT ") + kSavepoint);
    } else if (now == PQTRANS_INTRANS) {
      command(connection, std::string("RELEASE SAVEPOINT ") + kSavepoint);
    }
  }
  if (copy) return refused("COPY to or from the client is not supported in a pass-through statement");
  if (!ran) return failed(result.get(), connection, secrets);
  if (status != PGRES_TUPLES_OK) result.reset();
  return std::make_unique<PassThroughResult>(std::move(result));
}

std::unique_ptr<Result> pass_through_rows(ResultHandle rows) {
  return std::make_unique<PassThroughResult>(std::move(rows));
}

std::unique_ptr<Result> pass_through_part(std::shared_ptr<const PGresult> rows, int first_row, int end_row,
                                          int first_column) {
  return std::make_unique<PassThroughResult>(std::move(rows), first_row, end_row, first_column);
}

}  // namespace zarvo::store::postgres
