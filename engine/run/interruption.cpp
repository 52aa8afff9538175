#include "zarvo/interruption.h"

#include <limits.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <cstring>

#include "concurrency/removed_if_killed.h"

namespace zarvo::payroll {
namespace {

std::atomic<int> received{0};
static_assert(std::atomic<int>::is_always_lock_free, "the handler may only touch a lock-free atomic");

// A file the handler removes when a second signal ends the process.
struct HeldFile {
  enum State : int { Free, Filling, Held };
  std::atomic<int> state{Free};
  char path[PATH_MAX] = {};
};
std::array<HeldFile, 8> held_files;

// The first signal is only recorded: the command sees it and ends the way
// it documents. A second one ends the process at once, by the signal's
// default action (128 + its number), once the files held are removed.
extern "C" void on_interruption(int signal) {
  if (received.exchange(signal) == 0) return;
  for (HeldFile& file : held_files)
    if (file.state.load() == HeldFile::Held) ::unlink(file.path);
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal, &fallback, nullptr);
  // Blocked while the handler runs: taken as it returns.
  ::raise(signal);
}

}  // namespace

RemovedIfKilled::RemovedIfKilled(const std::string& path) {
  if (path.size() >= PATH_MAX) return;
  for (std::size_t i = 0; i < held_files.size(); ++i) {
    int expected = HeldFile::Free;
    if (!held_files[i].state.compare_exchange_strong(expected, HeldFile::Filling)) continue;
    std::memcpy(held_files[i].path, path.c_str(), path.size() + 1);
    held_files[i].state.store(HeldFile::Held);
    slot_ = static_cast<int>(i);
    return;
  }
}

RemovedIfKilled::~RemovedIfKilled() {
  if (slot_ >= 0) held_files[static_cast<std::size_t>(slot_)].state.store(HeldFile::Free);
}

void catch_interruptions() {
  struct sigaction action {};
  action.sa_handler = on_interruption;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a prompt waiting for an answer returns, as when the
  // terminal closes, and the run ends.
  action.sa_flags = 0;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

const std::atomic<int>& interruption() { return received; }

}  // namespace zarvo::payroll
