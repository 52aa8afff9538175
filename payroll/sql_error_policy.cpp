#include "payroll/sql_error_policy.h"

#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <optional>
#include <string>

#include "payroll/message_text.h"
#include "records/platform.h"
#include "records/text_rules.h"
#include "runtime/runtime.h"

namespace zarvo::payroll {
namespace {

std::mutex& prompt_mutex() {
  static std::mutex m;
  return m;
}

// On a terminal the progress bar stands on the current line, with no
// newline after it; a report first takes the cursor back and clears that
// line, so that it never runs on after the bar.
constexpr const char* kClearLine = "\r\033[K";

// The module's message and the statement carry stored values: escaped.
void print(std::string_view prefix, std::string_view text) {
  const char* start = ::isatty(STDERR_FILENO) ? kClearLine : "";
  tell(std::string(start) + "zarvo: " + std::string(prefix) + printable(text) + "\n");
}

// The loan the calling worker is running. The module's message does not
// name it, and on several threads the message and statement of one loan
// come out between those of others: each report names its loan.
std::string loan_of_this_thread() { return shown_value(clip(thread_files().msp.N_Prestamo.view())); }

// Asks on the controlling terminal; nullopt when there is none.
std::optional<bool> ask_to_continue(std::string_view text) {
  std::FILE* tty = std::fopen("/dev/tty", "r+");
  if (tty == nullptr) return std::nullopt;
  const std::string loan = loan_of_this_thread();
  const std::string shown = printable(text);
  std::fprintf(tty, "%szarvo: loan %s: %s\nEnd the run or continue? [e/c] ", kClearLine, loan.c_str(),
               shown.c_str());
  std::fflush(tty);
  char answer[64] = {};
  const bool read = std::fgets(answer, sizeof answer, tty) != nullptr;
  std::fclose(tty);
  return read && (answer[0] == 'c' || answer[0] == 'C');
}

}  // namespace

ScopedSqlErrorPolicy::ScopedSqlErrorPolicy(SqlErrorPolicy policy, std::atomic<bool>& ended) {
  runtime::set_stop_handler([policy, &ended](std::string_view text) {
    std::lock_guard lock(prompt_mutex());
    if (ended.load()) return false;
    bool go_on = false;
    switch (policy) {
      case SqlErrorPolicy::Continue:
        print("loan " + loan_of_this_thread() + ": ", text);
        go_on = true;
        break;
      case SqlErrorPolicy::Ask:
        if (auto answer = ask_to_continue(text)) {
          go_on = *answer;
          // The prompt went to the terminal only; the log keeps why the run ended.
          if (!go_on) print("run ended by the user at loan " + loan_of_this_thread() + ": ", text);
          break;
        }
        [[fallthrough]];
      case SqlErrorPolicy::Stop:
        print("run ended at loan " + loan_of_this_thread() + ": ", text);
        break;
    }
    if (!go_on) ended = true;
    return go_on;
  });
  runtime::set_clipboard_handler([](std::string_view statement) {
    if (!runtime::copy_to_desktop_clipboard(statement))
      print("loan " + loan_of_this_thread() + " statement: ", statement);
  });
}

ScopedSqlErrorPolicy::~ScopedSqlErrorPolicy() {
  runtime::set_stop_handler({});
  runtime::set_clipboard_handler({});
}

}  // namespace zarvo::payroll
