#include "run/sql_error_policy.h"

#include <poll.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "text/message_text.h"
#include "zarvo/interruption.h"
#include "module/platform_interface.h"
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
  // The ask policy talks with the user on the terminal while the workers
  // wait for the answer; its reports go out in the same turn.
  tell(std::string(start) + "zarvo: " + std::string(prefix) + printable(text) + "\n");  // prints: see above
}

// The loan the calling worker is running. The module's message does not
// name it, and on several threads the message and statement of one loan
// come out between those of others: each report names its loan.
std::string loan_of_this_thread() { return shown_value(clip(thread_files().msp.N_Prestamo.view())); }

thread_local std::size_t t_continued = 0;

enum class Answer { End, Continue, ContinueForAll, Interrupted };

// The answer a typed line gives: "e" or "end", "c" or "continue", "a",
// "all" or "continue for all", in any case, blanks around ignored; nullopt
// for anything else, which is asked again rather than guessed.
std::optional<Answer> answer_of(std::string_view line) {
  const std::size_t first = line.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return std::nullopt;
  std::string word(line.substr(first, line.find_last_not_of(" \t\r\n") + 1 - first));
  for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (word == "e" || word == "end") return Answer::End;
  if (word == "c" || word == "continue") return Answer::Continue;
  if (word == "a" || word == "all" || word == "continue for all") return Answer::ContinueForAll;
  return std::nullopt;
}

// Waits until a line can be read from `tty` without blocking (or the
// terminal closed); false once `ended` is set or a signal came meanwhile.
// A signal is taken by whichever thread the system picks, seldom the one
// asking: the wait looks at the flags now and then.
bool wait_for_answer(std::FILE* tty, const std::atomic<bool>& ended) {
  pollfd terminal{::fileno(tty), POLLIN, 0};
  for (;;) {
    if (ended.load() || interruption().load() != 0) return false;
    const int ready = ::poll(&terminal, 1, 50);
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return true;  // the read then says what is wrong
  }
}

// Asks on the controlling terminal until the answer is one of the three;
// nullopt when there is no terminal. A terminal that closes ends the run;
// Ctrl-C, SIGTERM or the run ending otherwise answers Interrupted.
std::optional<Answer> ask(std::string_view text, const std::atomic<bool>& ended) {
  std::FILE* tty = std::fopen("/dev/tty", "r+");
  if (tty == nullptr) return std::nullopt;
  const std::string loan = loan_of_this_thread();
  const std::string shown = printable(text);
  std::fprintf(tty, "%szarvo: loan %s: %s\n", kClearLine, loan.c_str(), shown.c_str());
  std::optional<Answer> answer;
  while (!answer) {
    std::fprintf(tty, "End the run, continue, or continue for all loans? [e/c/a] ");
    std::fflush(tty);
    if (!wait_for_answer(tty, ended)) {
      std::fprintf(tty, "\n");
      answer = Answer::Interrupted;
      break;
    }
    char line[256] = {};
    if (std::fgets(line, sizeof line, tty) == nullptr) {
      answer = Answer::End;
      break;
    }
    // The rest of a line longer than the buffer is not a second answer.
    if (const std::size_t n = std::strlen(line); n > 0 && line[n - 1] != '\n') {
      int c = 0;
      while (c != EOF && c != '\n') c = std::fgetc(tty);
    }
    answer = answer_of(line);
  }
  std::fclose(tty);
  return answer;
}

}  // namespace

std::size_t take_continued_statements() { return std::exchange(t_continued, 0); }

ScopedSqlErrorPolicy::ScopedSqlErrorPolicy(SqlErrorPolicy policy, std::atomic<bool>& ended) {
  // "Continue for all" turns Ask into Continue for the rest of the run.
  auto continue_all = std::make_shared<bool>(false);
  runtime::set_stop_handler([policy, &ended, continue_all](std::string_view text) {
    std::lock_guard lock(prompt_mutex());
    if (ended.load()) return false;
    bool go_on = false;
    switch (*continue_all ? SqlErrorPolicy::Continue : policy) {
      case SqlErrorPolicy::Continue:
        print("loan " + loan_of_this_thread() + ": ", text);
        go_on = true;
        break;
      case SqlErrorPolicy::Ask:
        if (auto answer = ask(text, ended)) {
          go_on = *answer == Answer::Continue || *answer == Answer::ContinueForAll;
          *continue_all = *answer == Answer::ContinueForAll;
          // The prompt went to the terminal only; the log keeps why the run ended
          // (an interruption is reported as such once the run has stopped).
          if (*answer == Answer::End)
            print("run ended by the user at loan " + loan_of_this_thread() + ": ", text);
          break;
        }
        [[fallthrough]];
      case SqlErrorPolicy::Stop:
        print("run ended at loan " + loan_of_this_thread() + ": ", text);
        break;
    }
    if (go_on)
      ++t_continued;
    else
      ended = true;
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
