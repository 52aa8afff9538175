/*
 * Puts a text on the desktop clipboard by starting a helper program and feeding it the text
 * through a pipe as its standard input. The helper is chosen first, from the display variables and
 * PATH; without one nothing is started. The text is then written in full, the pipe closed so that
 * the helper sees the end of its input, and the helper's exit awaited.
 */
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "runtime/runtime.h"

extern char** environ;

namespace zarvo::runtime {
namespace {

// First of the candidate programs found on PATH, with its arguments.
std::vector<std::string> clipboard_command() {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return {};
  const bool wayland = std::getenv("WAYLAND_DISPLAY") != nullptr;
  const bool x11 = std::getenv("DISPLAY") != nullptr;
  std::vector<std::vector<std::string>> candidates;
  // The order of the candidates is the order of preference: with both display variables set,
  // wl-copy is looked for in the whole PATH before xclip is tried at all.
  if (wayland) candidates.push_back({"wl-copy"});
  if (x11) {
    candidates.push_back({"xclip", "-selection", "clipboard"});
    candidates.push_back({"xsel", "--clipboard", "--input"});
  }
  for (auto& candidate : candidates) {
    std::string dirs = path;
    std::size_t start = 0;
    // With "/bin:/usr/bin" (13 characters) start goes 0, 5, 14: the last entry has no colon, so
    // min() ends it at 13 and the next start leaves the loop.
    while (start <= dirs.size()) {
      const std::size_t end = std::min(dirs.find(':', start), dirs.size());
      const std::filesystem::path full =
          std::filesystem::path(dirs.substr(start, end - start)) / candidate[0];
      if (!dirs.substr(start, end - start).empty() && ::access(full.c_str(), X_OK) == 0) {
        candidate[0] = full.string();
        return candidate;
      }
      start = end + 1;
    }
  }
  return {};
}

}  // namespace

bool copy_to_desktop_clipboard(std::string_view text) {
  const std::vector<std::string> command = clipboard_command();
  if (command.empty()) return false;
  int pipe_fds[2];
  // Close-on-exec keeps the helper from inheriting the write end, which would hold its own input
  // open so that it never saw the end. The copy that dup2 makes as standard input stays open
  // across the exec.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[0], STDIN_FILENO);
  // The helper may stay behind to serve the clipboard: it must not hold our
  // output open.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (const auto& a : command) argv.push_back(const_cast<char*>(a.c_str()));
  // The array must end in a null pointer; the others point into `command`, which therefore has to
  // stay unchanged until the spawn returns.
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[0]);
  if (rc != 0) {
    ::close(pipe_fds[1]);
    return false;
  }
  bool written = true;
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(pipe_fds[1], text.data() + done, text.size() - done);
    // An interrupted write moved nothing and is repeated; a short one advances `done` by what was
    // taken.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      written = false;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  ::close(pipe_fds[1]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return written && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace zarvo::runtime
