// Test support: runs a built program as a user would, with standard input
// from /dev/null, and captures what it printed and its exit status.
#pragma once

#include <chrono>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace zarvo::testing {

struct ProcessResult {
  int status = -1;  // exit status; 128 + signal when killed by one
  std::string out;
  std::string err;
};

// Runs `program` (a path, or a name looked up on PATH) with `args`, in a
// session of its own, so it has no controlling terminal unless it makes
// one. `input` is its standard input (else /dev/null). `environment`
// entries are set (an empty value removes the variable) on top of this
// process's environment; DISPLAY and WAYLAND_DISPLAY are always removed so
// that no desktop is reached. A child still running after a minute is
// killed and fails the calling test; one that cannot start gives status -1
// and says why in `err`.
ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const std::map<std::string, std::string>& environment = {},
                          const std::string& input = {});

// The zarvo runner built with the tests.
ProcessResult run_zarvo(const std::vector<std::string>& args,
                        const std::map<std::string, std::string>& environment = {});

// run_zarvo(), but the runner (and any process it started) is killed with
// SIGKILL `after` it started, unless it ended before; its status then says
// which (137 when killed).
ProcessResult run_zarvo_killed_after(const std::vector<std::string>& args, std::chrono::microseconds after,
                                     const std::map<std::string, std::string>& environment = {});

// The zero bytes of an endless field, and the most a child may hold
// resident (kB) reading them. Read whole they take twice their size; a
// sanitizer adds its own memory to every process, so there the field is
// longer and the bound wider.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr const char* kEndlessBytes = "1000000000";
inline constexpr long kPeakResidentKb = 700 * 1024;
#else
inline constexpr const char* kEndlessBytes = "300000000";
inline constexpr long kPeakResidentKb = 150 * 1024;
#endif

// The lines of what a program printed, without their line ends.
inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The whole content of a file; empty when it does not exist.
std::string read_file(const std::string& path);

}  // namespace zarvo::testing
