#include "payroll/sql_error_policy.h"

#include <cstdio>
#include <mutex>
#include <optional>
#include <string>

#include "runtime/runtime.h"

namespace zarvo::payroll {
namespace {

std::mutex& prompt_mutex() {
  static std::mutex m;
  return m;
}

void print(std::string_view prefix, std::string_view text) {
  std::fprintf(stderr, "zarvo: %.*s%.*s\n", static_cast<int>(prefix.size()), prefix.data(),
               static_cast<int>(text.size()), text.data());
}

// Asks on the controlling terminal; nullopt when there is none.
std::optional<bool> ask_to_continue(std::string_view text) {
  std::FILE* tty = std::fopen("/dev/tty", "r+");
  if (tty == nullptr) return std::nullopt;
  std::fprintf(tty, "zarvo: %.*s\nEnd the run or continue? [e/c] ", static_cast<int>(text.size()),
               text.data());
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
        print("", text);
        go_on = true;
        break;
      case SqlErrorPolicy::Ask:
        if (auto answer = ask_to_continue(text)) {
          go_on = *answer;
          break;
        }
        [[fallthrough]];
      case SqlErrorPolicy::Stop:
        print("run ended: ", text);
        break;
    }
    if (!go_on) ended = true;
    return go_on;
  });
  runtime::set_clipboard_handler([](std::string_view statement) {
    if (!runtime::copy_to_desktop_clipboard(statement)) print("statement: ", statement);
  });
}

ScopedSqlErrorPolicy::~ScopedSqlErrorPolicy() {
  runtime::set_stop_handler({});
  runtime::set_clipboard_handler({});
}

}  // namespace zarvo::payroll
