// A progress line on stderr for long runs: loans done, rate, time left.
// Drawn only when stderr is a terminal, at most a few times a second.
#pragma once

#include <chrono>
#include <cstddef>

namespace zarvo::payroll {

class ProgressBar {
 public:
  explicit ProgressBar(bool enabled);
  void update(std::size_t done, std::size_t total);
  // Clears the line.
  void finish();

 private:
  bool enabled_;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point started_;
  std::chrono::steady_clock::time_point last_draw_{};
};

}  // namespace zarvo::payroll
