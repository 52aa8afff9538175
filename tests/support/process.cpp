/*
 * Starts a program in a session of its own, collects its output and error streams through pipes
 * and reduces its wait status to one number. The public run functions all end in spawn_and_wait,
 * which builds the environment, spawns the child, hands it any input, polls both streams and reaps
 * the child after the loop. The time limit and a requested kill both signal the child's process
 * group rather than the child alone.
 */
#include "tests/support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace zarvo::testing {
namespace {

std::vector<std::string> child_environment(const std::map<std::string, std::string>& changes) {
  // Keyed by name, so a change replaces the inherited entry instead of adding a second one. The
  // split is at the first '=': "A=b=c" gives the name A and the value "b=c".
  std::map<std::string, std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const auto eq = entry.find('=');
    if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  env.erase("DISPLAY");
  env.erase("WAYLAND_DISPLAY");
  for (const auto& [name, value] : changes) {
    if (value.empty())
      env.erase(name);
    else
      env[name] = value;
  }
  std::vector<std::string> out;
  for (const auto& [name, value] : env) out.push_back(name + "=" + value);
  return out;
}

// run_process(), killing the child's process group with SIGKILL once
// `kill_after` has passed, if given.
ProcessResult spawn_and_wait(const std::string& program, const std::vector<std::string>& args,
                             const std::map<std::string, std::string>& environment, const std::string& input,
                             std::optional<std::chrono::microseconds> kill_after) {
  int in_pipe[2] = {-1, -1}, out_pipe[2], err_pipe[2];
  // O_CLOEXEC keeps the original pipe ends out of the started program, while the dup2 copies on
  // descriptors 0 to 2 survive the exec. A child that inherited the write end of its own input
  // would never see that input end.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0 ||
      (!input.empty() && ::pipe2(in_pipe, O_CLOEXEC) != 0))
    throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (input.empty())
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  else
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // The session leader also leads a new process group whose id is its pid, which is what makes
  // kill(-pid, ...) below reach the child and the descendants still in that group.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);

  std::vector<std::string> argv_strings{program};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  // These pointers lead into argv_strings, which must therefore be complete before they are taken
  // and stay alive until the spawn; envp depends on env_strings in the same way.
  std::vector<char*> argv;
  for (auto& a : argv_strings) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_strings = child_environment(environment);
  std::vector<char*> envp;
  for (auto& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
  // The child now has its own copies, so the parent drops its write ends below. While it held one,
  // the matching read end would never report end of file and the loop would run to its deadline.
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (in_pipe[0] >= 0) ::close(in_pipe[0]);
  ProcessResult result;
  // posix_spawnp returns the error number itself, hence strerror(rc). There is no child to reap,
  // and status keeps its initial -1.
  if (rc != 0) {
    result.err = "cannot start " + program + ": " + std::strerror(rc);
    for (int fd : {out_pipe[0], err_pipe[0], in_pipe[1]})
      if (fd >= 0) ::close(fd);
    return result;
  }
  if (in_pipe[1] >= 0) {
    // Small enough for the pipe's buffer: written at once, then closed.
    const ssize_t n = ::write(in_pipe[1], input.data(), input.size());
    EXPECT_EQ(n, static_cast<ssize_t>(input.size()));
    ::close(in_pipe[1]);
  }

  // Both pipes are read to the end together, so that neither fills up.
  const auto started = std::chrono::steady_clock::now();
  const auto deadline = started + std::chrono::seconds(60);
  std::optional<std::chrono::steady_clock::time_point> kill_at;
  if (kill_after) kill_at = started + *kill_after;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open = 2;
  char buffer[65536];
  while (open > 0) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ADD_FAILURE() << program << " still running after a minute; killed";
      ::kill(-pid, SIGKILL);
      break;
    }
    auto wait = left;
    if (kill_at) {
      const auto now = std::chrono::steady_clock::now();
      if (now >= *kill_at) {
        ::kill(-pid, SIGKILL);
        // The signal is sent once; the loop then goes on reading what the pipes still hold.
        kill_at.reset();
      } else {
        // Rounded up, since 300 microseconds truncated to 0 ms would make poll return at once and
        // the loop spin until the kill is due.
        wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(*kill_at - now));
      }
    }
    if (::poll(fds, 2, static_cast<int>(wait.count())) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      // POLLHUP counts as ready because data may still be buffered after the last writer has gone;
      // read drains it before it returns 0.
      if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        // poll skips a negative descriptor, and the cleanup after the loop does not close it
        // again.
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (const pollfd& p : fds)
    if (p.fd >= 0) ::close(p.fd);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child ended by SIGKILL, signal 9, gives 128 + 9 = 137.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

}  // namespace

ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const std::map<std::string, std::string>& environment, const std::string& input) {
  return spawn_and_wait(program, args, environment, input, std::nullopt);
}

ProcessResult run_zarvo(const std::vector<std::string>& args,
                        const std::map<std::string, std::string>& environment) {
  return run_process(ZARVO_BIN, args, environment);
}

// The delay counts from just after the spawn, so a delay of zero kills on the first pass of the
// loop.
ProcessResult run_zarvo_killed_after(const std::vector<std::string>& args, std::chrono::microseconds after,
                                     const std::map<std::string, std::string>& environment) {
  return spawn_and_wait(ZARVO_BIN, args, environment, {}, after);
}

// Copies the bytes without translating line ends. An empty file gives the same empty string as a
// missing one.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

}  // namespace zarvo::testing
