#include "postgres/postgres_copy.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <cmath>
#include <string>
#include <type_traits>
#include <variant>

#include "postgres/postgres_values.h"
#include "sql/sql_text.h"

namespace zarvo::store::postgres {
namespace {

constexpr std::size_t kMessageBytes = 256 * 1024;  // rows gathered before they are sent
// PQputCopyData takes an int length: a longer row goes in pieces of this
// many bytes (COPY's data is a stream; messages may split rows anywhere).
constexpr std::size_t kLargestPiece = 1 << 30;

// After trace lines were copied in with their IDs, the sequence of RRU.ID
// moves past the highest, so that a line appended later gets a free one;
// as for one insert with an ID, it is moved only forward.
constexpr const char* kAdvanceTraceSequence =
    "SELECT setval('rru_id_seq', top.ID) FROM (SELECT max(ID) AS ID FROM RRU) top "
    "WHERE top.ID >= (SELECT CASE WHEN is_called THEN last_value + 1 ELSE last_value END "
    "FROM rru_id_seq)";

// The same for runs copied in with their IDs.
constexpr const char* kAdvanceRunSequence =
    "SELECT setval('runs_id_seq', top.ID) FROM (SELECT max(ID) AS ID FROM RUNS) top "
    "WHERE top.ID >= (SELECT CASE WHEN is_called THEN last_value + 1 ELSE last_value END "
    "FROM runs_id_seq)";

bool ran(const PGresult* result) {
  const ExecStatusType status = PQresultStatus(result);
  return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
}

class CopyLoad final : public BulkLoad {
 public:
  CopyLoad(PGconn* connection, Table table, bool replace, CopyFailure fail)
      : connection_(connection),
        table_(table),
        fail_(std::move(fail)),
        doing_("loading", schema_of(table).name) {
    execute("BEGIN");
    open_ = true;
    try {
      if (replace) execute("DELETE FROM " + std::string(schema_of(table).name));
      const std::string copy = "COPY " + std::string(schema_of(table).name) + " (" +
                               sql_text::all_columns(schema_of(table)) + ") FROM STDIN";
      const ResultHandle started(PQexec(connection_, copy.c_str()));
      if (PQresultStatus(started.get()) != PGRES_COPY_IN) fail_(started.get(), "", doing_);
      copying_ = true;
    } catch (...) {
      abandon();
      throw;
    }
  }
  ~CopyLoad() override {
    if (open_) abandon();
  }
  CopyLoad(const CopyLoad&) = delete;
  CopyLoad& operator=(const CopyLoad&) = delete;

  void add(const Row& row) override {
    require_width(table_, row);
    for (std::size_t i = 0; i < row.size(); ++i) {
      if (i > 0) buffer_ += '\t';
      if (!append_copy_value(buffer_, row[i])) {
        abandon();
        fail_(nullptr, "a text holds a zero byte, which a PostgreSQL text cannot", doing_);
      }
    }
    buffer_ += '\n';
    ++rows_;
    if (buffer_.size() >= kMessageBytes) send();
  }

  std::size_t commit() override {
    try {
      send();
      copying_ = false;
      if (PQputCopyEnd(connection_, nullptr) != 1) fail_(nullptr, PQerrorMessage(connection_), doing_);
      // The COPY's own outcome: where the server reports a bad row, and
      // how many rows it stored ("COPY n"), which must be every row sent.
      std::optional<std::size_t> stored;
      for (;;) {
        const ResultHandle result(PQgetResult(connection_));
        if (!result) break;
        if (!ran(result.get())) fail_(result.get(), "", doing_);
        if (!stored) stored = copied_rows(result.get());
      }
      if (!stored || *stored != rows_)
        fail_(nullptr,
              "the server stored " +
                  (stored ? std::to_string(*stored) : std::string("an unknown number of")) + " rows of the " +
                  std::to_string(rows_) + " sent",
              doing_);
      if (table_ == Table::RRU) execute(kAdvanceTraceSequence);
      if (table_ == Table::RUNS) execute(kAdvanceRunSequence);
      const ResultHandle done(PQexec(connection_, "COMMIT"));
      if (!ran(done.get())) fail_(done.get(), "", doing_);
      open_ = false;
      // The server answers ROLLBACK for a transaction it had to abort.
      if (std::string_view(PQcmdStatus(done.get())) != "COMMIT")
        fail_(nullptr, "the server rolled the transaction back", doing_);
      return rows_;
    } catch (...) {
      abandon();
      throw;
    }
  }

 private:
  // Every byte gathered, in pieces that PQputCopyData's int length holds;
  // anything but 1 (sent or queued) is a failure.
  void send() {
    for (std::size_t at = 0; at < buffer_.size();) {
      const std::size_t piece = std::min(buffer_.size() - at, kLargestPiece);
      if (PQputCopyData(connection_, buffer_.data() + at, static_cast<int>(piece)) != 1) {
        const std::string why = PQerrorMessage(connection_);
        abandon();
        fail_(nullptr, why.empty() ? "the server did not take the rows sent" : why, doing_);
      }
      at += piece;
    }
    buffer_.clear();
  }

  // The row count of a COPY's "COPY n" status; none for another result.
  static std::optional<std::size_t> copied_rows(const PGresult* result) {
    const std::string_view status = PQcmdStatus(const_cast<PGresult*>(result));
    if (!status.starts_with("COPY ")) return std::nullopt;
    const std::string_view digits = PQcmdTuples(const_cast<PGresult*>(result));
    std::size_t n = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (error != std::errc() || end != digits.data() + digits.size() || digits.empty()) return std::nullopt;
    return n;
  }

  void execute(const std::string& sql) {
    const ResultHandle result(PQexec(connection_, sql.c_str()));
    if (!ran(result.get())) fail_(result.get(), "", doing_);
  }

  // Ends the COPY with an error, so the server drops its rows, and rolls
  // the transaction back. Used on a path that is failing already.
  void abandon() {
    if (copying_) {
      copying_ = false;
      PQputCopyEnd(connection_, "load abandoned");
      while (PGresult* result = PQgetResult(connection_)) PQclear(result);
    }
    if (open_) {
      open_ = false;
      PQclear(PQexec(connection_, "ROLLBACK"));
    }
  }

  PGconn* connection_;
  Table table_;
  CopyFailure fail_;
  Doing doing_;
  std::string buffer_;
  std::size_t rows_ = 0;  // rows added
  bool open_ = false;
  bool copying_ = false;
};

void append_escaped(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
}

}  // namespace

bool append_copy_value(std::string& out, const Value& value) {
  return std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          out += "\\N";
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          out += std::to_string(v);
        } else if constexpr (std::is_same_v<T, double>) {
          out += real_text(v);
        } else {
          if (v.find('\0') != std::string::npos) return false;
          append_escaped(out, v);
        }
        return true;
      },
      value);
}

std::unique_ptr<BulkLoad> copy_load(PGconn* connection, Table table, bool replace, CopyFailure fail) {
  return std::make_unique<CopyLoad>(connection, table, replace, std::move(fail));
}

}  // namespace zarvo::store::postgres
