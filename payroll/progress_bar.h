// A progress line on stderr for long runs: loans (or another unit) done,
// rate, time left.
// Drawn only when stderr is a terminal, at most a few times a second.
#pragma once

#include <chrono>
#include <cstddef>

namespace zarvo::payroll {

class ProgressBar {
 public:
  // `unit` names what is counted; a text that lives as long as the bar.
  explicit ProgressBar(bool enabled, const char* unit = "loans");
  void update(std::size_t done, std::size_t total);
  // Clears the line.
  void finish();

 private:
  bool enabled_;
  const char* unit_;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point started_;
  std::chrono::steady_clock::time_point last_draw_{};
};

}  // namespace zarvo::payroll
