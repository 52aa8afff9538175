#include "zarvo/interruption.h"

#include <csignal>

namespace zarvo::payroll {
namespace {

std::atomic<int> received{0};
static_assert(std::atomic<int>::is_always_lock_free, "the handler may only touch a lock-free atomic");

extern "C" void on_interruption(int signal) { received.store(signal); }

}  // namespace

void catch_interruptions() {
  struct sigaction action {};
  action.sa_handler = on_interruption;
  sigemptyset(&action.sa_mask);
  // SA_RESETHAND: the next signal takes the default action and ends the
  // process. No SA_RESTART: a prompt waiting for an answer returns, as
  // when the terminal closes, and the run ends.
  action.sa_flags = SA_RESETHAND;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

const std::atomic<int>& interruption() { return received; }

int interrupted_status(int signal) { return 128 + signal; }

}  // namespace zarvo::payroll
