#include "sqlite/sqlite_result.h"

#include <string>
#include <vector>

#include "sqlite/sqlite_statement.h"
#include "shared/pass_through_result.h"
#include "store/backend_rules.h"

namespace zarvo::store::sqlite {
namespace {

class PassThroughResult final : public PassThroughColumns {
 public:
  // A statement that did not compile, or was refused.
  PassThroughResult(int rc, std::string driver_text) { fail(rc, std::move(driver_text)); }

  // `stmt` has been stepped once, with result `first_rc`.
  PassThroughResult(Statement stmt, int first_rc) : stmt_(std::move(stmt)) {
    // Taken after the first step: a statement that SQLite recompiled for a
    // changed schema may have other columns than when it was prepared.
    const int count = stmt_ ? stmt_.column_count() : 0;
    for (int i = 0; i < count; ++i) {
      const char* name = sqlite3_column_name(stmt_.get(), i);
      names_.emplace_back(name ? name : "");
    }
    take(first_rc, State::first_row_waiting);
  }

  bool next() override {
    switch (state_) {
      case State::first_row_waiting:
        state_ = State::on_row;
        return true;
      case State::on_row:
        take(stmt_.step(), State::on_row);
        return state_ == State::on_row;
      case State::finished:
        return false;
    }
    return false;
  }

  // NULL before the first row, after the last, and for a column past the end.
  Value value(std::size_t column) const override {
    if (state_ != State::on_row || column >= names_.size()) return std::monostate{};
    return stmt_.column(static_cast<int>(column));
  }

 private:
  enum class State { first_row_waiting, on_row, finished };

  // Moves on after a step: a row puts the Result on `on_row`; the end or a
  // failure finishes it and lets the statement go, ending its read.
  void take(int rc, State on_row) {
    if (rc == SQLITE_ROW) {
      state_ = on_row;
      return;
    }
    if (rc != SQLITE_DONE) fail(rc, stmt_.error_message());
    state_ = State::finished;
    stmt_ = Statement();
  }

  void fail(int rc, std::string driver_text) {
    error_text_ = statement_failed_text(result_code_name(rc));
    driver_error_ = driver_text.empty() ? std::string(sqlite3_errstr(rc)) : std::move(driver_text);
    state_ = State::finished;
  }

  Statement stmt_;
  State state_ = State::finished;
};

}  // namespace

std::unique_ptr<Result> run_pass_through(sqlite3* db, std::string_view sql) {
  Statement stmt;
  std::string_view rest;
  if (int rc = Statement::prepare(db, sql, stmt, &rest); rc != SQLITE_OK)
    return std::make_unique<PassThroughResult>(rc, sqlite3_errmsg(db));
  // Only the first statement of a text would run; refuse the text rather
  // than silently drop the others.
  Statement extra;
  if (stmt && !rest.empty() && (Statement::prepare(db, rest, extra) != SQLITE_OK || extra))
    return std::make_unique<PassThroughResult>(SQLITE_MISUSE,
                                               "more than one SQL statement in the text; none of them ran");
  // Blank text or only a comment: nothing to run, no rows.
  if (!stmt) return std::make_unique<PassThroughResult>(Statement(), SQLITE_DONE);
  const int rc = stmt.step();
  return std::make_unique<PassThroughResult>(std::move(stmt), rc);
}

}  // namespace zarvo::store::sqlite
