#include "output/entry_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "zarvo/error.h"
#include "csv/csv_values.h"
#include "output/json_text.h"
#include "text/message_text.h"
#include "records/number_rules.h"

namespace zarvo::payroll {
namespace {

void write(std::FILE* out, std::string_view text) {
  if (std::fwrite(text.data(), 1, text.size(), out) != text.size())
    throw std::runtime_error(std::string("cannot write the output: ") + std::strerror(errno));
}

// Pushes out what stdio holds and says whether every write reached the file.
void flush(std::FILE* out) {
  if (std::fflush(out) != 0 || std::ferror(out) != 0)
    throw std::runtime_error(std::string("cannot write the output: ") + std::strerror(errno));
}

// Appends `text` to `out` as a CSV field, quoted when it holds a comma, a
// quote or a line break.
void append_csv_field(std::string& out, std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
    out += text;
    return;
  }
  out += '"';
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

class CsvWriter final : public EntryWriter {
 public:
  explicit CsvWriter(std::FILE* out) : out_(out) { write(out_, "empleado,n_prestamo,concepto,valor\n"); }
  void loan(const LoanOutcome& outcome) override {
    rows_.clear();
    for (const TabNEntry& e : outcome.entries) {
      append_csv_field(rows_, e.Empleado.view());
      rows_ += ',';
      append_csv_field(rows_, e.N_Prestamo.view());
      rows_ += ',';
      append_csv_field(rows_, e.Concepto.view());
      rows_ += ',';
      rows_ += render_real(e.Valor);
      rows_ += '\n';
    }
    write(out_, rows_);
  }
  void finish() override { flush(out_); }

 private:
  std::FILE* out_;
  std::string rows_;  // a loan's rows; kept, so that its room is reused
};

// A JSON string of a stored text. JSON carries only Unicode text: a value
// that is not valid UTF-8 would come out altered, so it is refused instead
// and the run reports it.
std::string entry_json_text(std::string_view text, std::string_view field, const LoanOutcome& outcome) {
  if (const auto json = json_text(text)) return *json;
  // Raw here: the message is escaped once, where it is printed.
  throw std::runtime_error("loan '" + outcome.n_prestamo + "': " + std::string(field) + " '" +
                           std::string(text) +
                           "' is not valid UTF-8 and JSON cannot carry it unchanged; use --format csv");
}

// Amounts go out as the same plain decimal text as in CSV, not as the JSON
// library would print them (it may choose an exponent).
class JsonWriter final : public EntryWriter {
 public:
  explicit JsonWriter(std::FILE* out) : out_(out) { write(out_, "["); }
  void loan(const LoanOutcome& outcome) override {
    if (outcome.entries.empty()) return;
    std::string text = first_ ? "\n" : ",\n";
    text += "{\"empleado\":" + entry_json_text(outcome.empleado, "EMPLEADO", outcome) + ",\"entries\":[";
    for (std::size_t i = 0; i < outcome.entries.size(); ++i) {
      const TabNEntry& e = outcome.entries[i];
      if (i > 0) text += ',';
      text += "{\"concepto\":" + entry_json_text(e.Concepto.view(), "concept", outcome) +
              ",\"valor\":" + render_real(e.Valor) + "}";
    }
    text += "],\"n_prestamo\":" + entry_json_text(outcome.n_prestamo, "N_PRESTAMO", outcome) + "}";
    write(out_, text);
    first_ = false;
  }
  void finish() override {
    write(out_, first_ ? "]\n" : "\n]\n");
    flush(out_);
  }

 private:
  std::FILE* out_;
  bool first_ = true;
};

}  // namespace

std::string entry_csv_field(std::string_view text) {
  std::string field;
  append_csv_field(field, text);
  return field;
}

void write_byte_order_mark(std::FILE* out) {
  static constexpr char kMark[] = "\xEF\xBB\xBF";
  if (std::fwrite(kMark, 1, 3, out) != 3)
    throw std::runtime_error(std::string("cannot write the output: ") + std::strerror(errno));
}

std::unique_ptr<EntryWriter> make_entry_writer(OutputFormat format, std::FILE* out) {
  if (format == OutputFormat::Json) return std::make_unique<JsonWriter>(out);
  return std::make_unique<CsvWriter>(out);
}

namespace {

std::string why_not(const std::string& path) {
  return "cannot write " + shown_value(path) + ": " + std::strerror(errno);
}

// Whether `path` is the store file or one of the files SQLite keeps beside
// it: by device and inode when both exist (another name, a link), by
// resolved name when the companion is not there yet.
bool is_the_store(const std::string& path, const std::string& db) {
  if (db.empty() || store::is_server_url(db)) return false;
  std::error_code ignored;
  const auto target = std::filesystem::weakly_canonical(path, ignored);
  struct stat out {};
  const bool exists = ::stat(path.c_str(), &out) == 0;
  for (const char* suffix : {"", "-wal", "-journal", "-shm"}) {
    const std::string file = db + suffix;
    struct stat st {};
    if (exists && ::stat(file.c_str(), &st) == 0 && st.st_dev == out.st_dev && st.st_ino == out.st_ino)
      return true;
    if (!target.empty() && std::filesystem::weakly_canonical(file, ignored) == target) return true;
  }
  return false;
}

// An existing file whose start shows data rather than text (a SQLite
// database, a NUL byte): entries written over it would destroy it.
bool holds_non_text(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  char start[4096];
  const ssize_t n = ::read(fd, start, sizeof start);
  ::close(fd);
  if (n <= 0) return false;
  const std::string_view head(start, static_cast<std::size_t>(n));
  return head.starts_with(std::string_view("SQLite format 3\0", 16)) ||
         head.find('\0') != std::string_view::npos;
}

// Names that stand for a file already open elsewhere (/dev/stdout,
// /dev/fd/N, /proc/self/fd/N) or a device: replacing them by a rename is
// never what is meant.
bool written_in_place(const std::string& path, const struct stat& st) {
  return !S_ISREG(st.st_mode) || path.starts_with("/dev/") || path.starts_with("/proc/");
}

// The permissions a new file gets from this process's umask.
mode_t new_file_mode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

}  // namespace

bool same_file(const std::string& a, const std::string& b) {
  struct stat sa {
  }, sb{};
  if (::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0)
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  std::error_code ignored;
  const auto ca = std::filesystem::weakly_canonical(a, ignored);
  return !ca.empty() && ca == std::filesystem::weakly_canonical(b, ignored);
}

OutputFile::OutputFile(std::string path, const std::string& db, std::string_view flag)
    : path_(std::move(path)) {
  const std::string name(flag);
  if (path_.empty()) throw Error(ErrorKind::InvalidRequest, name + " needs a file name");
  if (path_ == "-") {
    stream_ = stdout;
    standard_output_ = true;
    return;
  }
  if (is_the_store(path_, db))
    throw Error(ErrorKind::InvalidRequest,
                name + " " + shown_value(path_) + " is the store itself; choose another file");
  struct stat st {};
  const bool exists = ::stat(path_.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode))
    throw std::runtime_error("cannot write " + shown_value(path_) + ": it is a folder");
  if (exists && S_ISREG(st.st_mode) && holds_non_text(path_))
    throw Error(ErrorKind::InvalidRequest,
                name + " " + shown_value(path_) +
                    " holds data that is not text (a database?); it is left alone, choose another file");
  int fd;
  if (exists && written_in_place(path_, st)) {
    fd = ::open(path_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | (S_ISREG(st.st_mode) ? O_TRUNC : 0));
    if (fd < 0) throw std::runtime_error(why_not(path_));
  } else {
    if (exists && ::access(path_.c_str(), W_OK) != 0) throw std::runtime_error(why_not(path_));
    std::string name = path_ + ".XXXXXX.partial";
    fd = ::mkstemps(name.data(), 8);  // O_CREAT | O_EXCL: never an existing file or a link
    if (fd < 0) throw std::runtime_error(why_not(path_));
    partial_ = name;
    partial_held_ = std::make_unique<RemovedIfKilled>(partial_);
    if (::fchmod(fd, new_file_mode()) != 0) {
      const std::string why = why_not(partial_);
      ::close(fd);
      ::unlink(partial_.c_str());
      throw std::runtime_error(why);
    }
  }
  stream_ = ::fdopen(fd, "w");
  if (stream_ == nullptr) {
    const std::string why = why_not(path_);
    ::close(fd);
    if (!partial_.empty()) ::unlink(partial_.c_str());
    throw std::runtime_error(why);
  }
}

OutputFile::~OutputFile() {
  if (stream_ != nullptr && !standard_output_) {
    std::fclose(stream_);
    if (!partial_.empty()) ::unlink(partial_.c_str());
  }
}

void OutputFile::commit(const std::function<void()>& before_rename) {
  std::FILE* stream = std::exchange(stream_, nullptr);
  if (standard_output_) {
    if (std::fflush(stream) != 0 || std::ferror(stream) != 0)
      throw std::runtime_error(std::string("cannot write the standard output: ") + std::strerror(errno));
    return;
  }
  bool ok = std::fflush(stream) == 0 && std::ferror(stream) == 0;
  // A crash after the rename must not leave a truncated file under the
  // final name: the data reaches the disk first.
  if (ok && !partial_.empty()) ok = ::fsync(::fileno(stream)) == 0;
  std::string why = ok ? "" : std::strerror(errno);
  if (std::fclose(stream) != 0 && ok) {
    ok = false;
    why = std::strerror(errno);
  }
  if (ok && before_rename) {
    try {
      before_rename();
    } catch (...) {
      if (!partial_.empty()) ::unlink(partial_.c_str());
      throw;
    }
  }
  if (ok && !partial_.empty() && std::rename(partial_.c_str(), path_.c_str()) != 0) {
    ok = false;
    why = std::strerror(errno);
  }
  if (!ok) {
    if (!partial_.empty()) ::unlink(partial_.c_str());
    throw std::runtime_error("cannot write " + shown_value(path_) + ": " + why);
  }
  partial_held_.reset();
  if (!partial_.empty()) {
    // The rename itself is made durable by syncing the folder; where that
    // is not possible the file is still complete under its name.
    const auto folder = std::filesystem::path(path_).parent_path();
    const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
      ::fsync(dir);
      ::close(dir);
    }
  }
}

}  // namespace zarvo::payroll
