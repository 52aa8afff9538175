// The calling thread's record buffers and files, over the loan data the
// thread is bound to. Store failures never leave through these operations
// (the module looks at no outcome): they are turned into a failed outcome and
// reported as a failure of the thread's run.
#include <array>
#include <memory>
#include <string>

#include "datalib/record_codec.h"
#include "datalib/thread_binding.h"
#include "module/platform_interface.h"
#include "records/record_fields.h"
#include "records/text_rules.h"
#include "runtime/runtime.h"

namespace zarvo {
namespace datalib {
namespace {

thread_local store::LoanData* t_loan_data = nullptr;

class StoreMspFile final : public MspFile {
 public:
  bool rewrite(const MSP& record) override {
    // Nothing is stored that the next run could not load: such a value
    // would keep the loan from ever running again.
    if (auto problem = check_rewrite(record)) {
      runtime::set_error_text("Record not changed (MSP)");
      const std::string reason = describe(*problem) + "; nothing stored";
      report_run_failure("rewrite of MSP", reason, "rewrite of MSP refused: " + reason);
      return false;
    }
    try {
      const bool written = thread_connection().rewrite_loan(record.N_Prestamo.view(), record.Cuota);
      runtime::set_error_text(written ? "" : "Record not found (MSP)");
      return written;
    } catch (const std::exception& e) {
      runtime::set_error_text(e.what());
      report_run_failure("rewrite of MSP", e.what(), std::string("rewrite of MSP failed: ") + e.what());
      return false;
    }
  }
};

class StoreRruFile final : public RruFile {
 public:
  bool append(const RRU& record) override {
    try {
      const bool written = thread_connection().append_trace(record.Texto.view());
      runtime::set_error_text(written ? "" : "Record not added (RRU)");
      return written;
    } catch (const std::exception& e) {
      runtime::set_error_text(e.what());
      report_run_failure("append to RRU", e.what(), std::string("append to RRU failed: ") + e.what());
      return false;
    }
  }
};

// The pass-through statement of LIB and the row fetch of Access:LIB share
// the statement's result.
class StoreLibFile final : public LibFile, public LibAccess {
 public:
  void set_statement(std::string_view sql) override {
    result_.reset();
    try {
      result_ = thread_connection().pass_through(sql);
      runtime::set_error_text(result_->error_text());
      driver_error_ = result_->driver_error();
      locate_columns();
    } catch (const std::exception& e) {
      result_.reset();
      runtime::set_error_text("Statement could not be run");
      driver_error_ = e.what();
    }
  }

  std::string driver_error() const override { return driver_error_; }

  std::uint8_t next() override {
    if (!result_) return 1;
    bool has_row = false;
    try {
      has_row = result_->next();
    } catch (const std::exception& e) {
      report_run_failure("reading LIB rows", e.what(), std::string("reading LIB rows failed: ") + e.what());
    }
    if (!has_row) {
      result_.reset();
      return 1;
    }
    place_row(thread_files().lib);
    return 0;
  }

 private:
  static constexpr std::size_t kMissing = static_cast<std::size_t>(-1);
  static constexpr std::size_t kLibFields = record_fields::kLib.size();

  // The statement's column of each field of the LIB record, by name in any
  // letter case; the last of a name wins.
  void locate_columns() {
    columns_.fill(kMissing);
    for (std::size_t i = 0; i < result_->column_count(); ++i) {
      const std::string name = upper(result_->column_name(i));
      for (std::size_t f = 0; f < kLibFields; ++f) {
        const auto& field = record_fields::kLib[f];
        if (!std::holds_alternative<std::monostate>(field.member) && field.column == name) columns_[f] = i;
      }
    }
  }

  // Rows were checked when the run was loaded; whatever else comes is
  // placed by the field rules (texts cut to the field, non-numbers as 0).
  void place_row(LIB& lib) const {
    lib = LIB{};
    for (std::size_t f = 0; f < kLibFields; ++f) {
      const auto& member = record_fields::kLib[f].member;
      if (const auto* text = std::get_if<record_fields::TextMember<LIB>>(&member)) {
        if (columns_[f] == kMissing) continue;
        const store::Value v = result_->value(columns_[f]);
        if (const auto* s = std::get_if<std::string>(&v)) text->assign(lib, *s);
      } else if (const auto* real = std::get_if<double LIB::*>(&member)) {
        lib.*(*real) = real_of(columns_[f]);
      }
    }
  }

  double real_of(std::size_t column) const {
    if (column == kMissing) return 0;
    const store::Value v = result_->value(column);
    if (const auto* d = std::get_if<double>(&v)) return *d;
    if (const auto* n = std::get_if<std::int64_t>(&v)) return static_cast<double>(*n);
    return 0;
  }

  std::unique_ptr<store::Result> result_;
  std::string driver_error_;
  std::array<std::size_t, kLibFields> columns_{};  // by field of record_fields::kLib
};

struct ThreadInstances {
  StoreMspFile msp_file;
  StoreRruFile rru_file;
  StoreLibFile lib_file;
  ThreadFiles files;
  ThreadInstances() {
    files.msp_file = &msp_file;
    files.rru_file = &rru_file;
    files.lib_file = &lib_file;
    files.access_lib = &lib_file;
  }
};

}  // namespace

void bind_thread(store::LoanData& loan_data) { t_loan_data = &loan_data; }
void unbind_thread() { t_loan_data = nullptr; }

store::LoanData& thread_connection() {
  if (t_loan_data == nullptr) throw store::StoreError("this thread has no store connection");
  return *t_loan_data;
}

}  // namespace datalib

ThreadFiles& thread_files() {
  thread_local datalib::ThreadInstances instances;
  return instances.files;
}

}  // namespace zarvo
