/*
 * Holds the handlers that hosts install and the state each thread keeps about its own run. The
 * stop and clipboard handlers are shared by the whole process and guarded by one mutex; the error
 * text, the reported failures and the explain handler are thread-local and need no lock. Failures
 * gather in the reporting thread until that same thread takes them, which clears them.
 */
#include "runtime/runtime.h"

#include <cstdio>
#include <mutex>
#include <utility>

#include "module/platform_interface.h"

namespace zarvo {
namespace {

// A local static is built on first use, so a handler can be set even while other files' globals
// are being initialized.
std::mutex& handlers_mutex() {
  static std::mutex m;
  return m;
}
runtime::StopHandler& stop_handler() {
  static runtime::StopHandler h;
  return h;
}
runtime::ClipboardHandler& clipboard_handler() {
  static runtime::ClipboardHandler h;
  return h;
}
thread_local std::string t_error_text;
thread_local std::string t_run_failure;
thread_local std::string t_failure_step;    // of the first failure in t_run_failure
thread_local std::string t_failure_reason;  // of the first failure in t_run_failure
thread_local runtime::ExplainHandler t_explain;

}  // namespace

namespace runtime {

void set_stop_handler(StopHandler handler) {
  std::lock_guard lock(handlers_mutex());
  stop_handler() = std::move(handler);
}

void set_clipboard_handler(ClipboardHandler handler) {
  std::lock_guard lock(handlers_mutex());
  clipboard_handler() = std::move(handler);
}

void set_error_text(std::string text) { t_error_text = std::move(text); }

void set_explain_handler(ExplainHandler handler) { t_explain = std::move(handler); }

std::string take_run_failure() { return take_run_failures().text; }

RunFailure take_run_failures() {
  // Each exchange leaves an empty string behind, so the next failure reported counts as a first
  // one again and sets its own step and reason.
  return {std::exchange(t_run_failure, {}), std::exchange(t_failure_step, {}),
          std::exchange(t_failure_reason, {})};
}

}  // namespace runtime

std::string runtime_error_text() { return t_error_text; }

bool stop_message(std::string_view text) {
  runtime::StopHandler handler;
  {
    // The handler is copied under the lock and called after its release: it may then install
    // another handler without deadlocking, and a slow one does not hold up other threads.
    std::lock_guard lock(handlers_mutex());
    handler = stop_handler();
  }
  if (handler) return handler(text);
  // The explicit length is needed because a string_view need not end in a null character.
  std::fprintf(stderr, "zarvo: %.*s\n", static_cast<int>(text.size()), text.data());
  return false;
}

void set_clipboard(std::string_view text) {
  runtime::ClipboardHandler handler;
  {
    std::lock_guard lock(handlers_mutex());
    handler = clipboard_handler();
  }
  if (handler) {
    handler(text);
  } else {
    runtime::copy_to_desktop_clipboard(text);
  }
}

bool explaining() { return static_cast<bool>(t_explain); }

void explain(std::string_view step, std::string_view detail) {
  if (t_explain) t_explain(step, detail);
}

void report_run_failure(std::string_view what) { report_run_failure("deduction run", what, what); }

void report_run_failure(std::string_view step, std::string_view reason, std::string_view what) {
  // One fault met by several steps (a balance each step reads) is told once.
  if (("; " + t_run_failure + "; ").find("; " + std::string(what) + "; ") != std::string::npos) return;
  if (t_run_failure.empty()) {
    t_failure_step = step;
    t_failure_reason = reason;
  } else {
    t_run_failure += "; ";
  }
  t_run_failure += what;
}

}  // namespace zarvo
