// The runtime's replaceable parts: the stop message, the clipboard, and the
// per-thread error text of the last file operation. The module reaches them
// through module/platform_interface.h; hosts (the runner, tests) install handlers.
//
// Handlers are installed before worker threads start and are then called
// from any thread: a handler must be safe to call concurrently.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace zarvo::runtime {

// Shows a stop message; returns true to continue, false to end the program.
using StopHandler = std::function<bool(std::string_view text)>;
// Receives a text for the clipboard.
using ClipboardHandler = std::function<void(std::string_view text)>;

// Replaces the handler; an empty function restores the default. Defaults:
// the stop message is written to stderr and ends (returns false); the
// clipboard is the desktop's (see copy_to_desktop_clipboard()).
void set_stop_handler(StopHandler handler);
void set_clipboard_handler(ClipboardHandler handler);

// Sets the calling thread's error text of the last file operation (blank
// for success). Used by the data library.
void set_error_text(std::string text);

// The failures the calling thread's run reported since the last call
// (report_run_failure()), joined by "; "; empty when there were none.
std::string take_run_failure();

// The same failures as values: the messages joined, and the step and the
// reason of the first, each as reported, not read back from the text.
struct RunFailure {
  std::string text;    // the messages joined by "; "; empty when there were none
  std::string step;    // where the first failed ("posting", "rewrite of MSP", ...)
  std::string reason;  // what went wrong there
};
// Takes them, as take_run_failure() does.
RunFailure take_run_failures();

// Receives the steps of a run being explained (see zarvo::explain()).
using ExplainHandler = std::function<void(std::string_view step, std::string_view detail)>;
// Installs `handler` for the calling thread only; an empty one ends explaining.
void set_explain_handler(ExplainHandler handler);

// Puts `text` on the desktop clipboard with xclip, xsel or wl-copy when a
// display is reachable and one of them is installed; false otherwise. The
// helper is run directly, never through a shell. The host ignores SIGPIPE,
// so a helper that dies early cannot end the process.
bool copy_to_desktop_clipboard(std::string_view text);

}  // namespace zarvo::runtime
