// A progress line on stderr for long runs (the caller draws it from the
// counts a command hands it): loans (or another unit) done,
// rate, time left. Drawn only when enabled (stderr a terminal that is not
// also where the output goes), at most a few times a second, never wider
// than the terminal. Drawing never fails a run: a count beyond the total
// or a stderr that cannot be written only changes or drops the line.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "zarvo/api.h"

namespace zarvo::payroll {

// The text of the line for `done` of `total` `unit` (total 0: not known;
// fewer than done when loans were added during the run) after `seconds`,
// at most `width` characters, without the carriage return.
ZARVO_ENGINE_API std::string progress_line(std::size_t done, std::size_t total, double seconds,
                                           std::size_t width, const char* unit = "loans");

class ZARVO_ENGINE_API ProgressBar {
 public:
  // `unit` names what is counted; a text that lives as long as the bar.
  explicit ProgressBar(bool enabled, const char* unit = "loans");
  void update(std::size_t done, std::size_t total) noexcept;
  // Clears the line.
  void finish() noexcept;

 private:
  bool enabled_;
  const char* unit_;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point started_;
  std::chrono::steady_clock::time_point last_draw_{};
};

// Clears the bar however the command ends, before its error is told.
struct BarCleared {
  ProgressBar& bar;
  ~BarCleared() { bar.finish(); }
};

}  // namespace zarvo::payroll
