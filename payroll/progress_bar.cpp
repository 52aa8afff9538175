/*
 * Draws a single progress line on stderr, redrawn in place by returning to the start of the line.
 * The rate is an average since construction, and the time left follows from it.
 */
#include "payroll/progress_bar.h"

#include <cstdio>
#include <string>

namespace zarvo::payroll {

ProgressBar::ProgressBar(bool enabled, const char* unit)
    : enabled_(enabled), unit_(unit), started_(std::chrono::steady_clock::now()) {}

void ProgressBar::update(std::size_t done, std::size_t total) {
  if (!enabled_) return;
  const auto now = std::chrono::steady_clock::now();
  // The first draw and the final one skip the 200 ms limit, so the bar appears at once and ends on
  // the full count.
  if (drawn_ && now - last_draw_ < std::chrono::milliseconds(200) && done != total) return;
  last_draw_ = now;
  drawn_ = true;
  const double seconds = std::chrono::duration<double>(now - started_).count();
  const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
  std::string line = "\r";
  if (total > 0) {
    constexpr int kWidth = 30;
    // Rounds down: 50 of 200 gives 7 marks and 23 dots. `done` must not exceed `total`, or the dot
    // count goes negative.
    const int filled = static_cast<int>(kWidth * static_cast<double>(done) / static_cast<double>(total));
    line += "[" + std::string(static_cast<std::size_t>(filled), '#') +
            std::string(static_cast<std::size_t>(kWidth - filled), '.') + "] ";
  }
  char text[160];
  if (total > 0 && rate > 0) {
    // With 150 left at 2 per second this is 75, shown as 01:15.
    const auto left = static_cast<long>(static_cast<double>(total - done) / rate);
    std::snprintf(text, sizeof text, "%zu/%zu %s  %.0f/s  %02ld:%02ld left ", done, total, unit_, rate,
                  left / 60, left % 60);
  } else {
    std::snprintf(text, sizeof text, "%zu %s  %.0f/s ", done, unit_, rate);
  }
  line += text;
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

void ProgressBar::finish() {
  if (!enabled_ || !drawn_) return;
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
}

}  // namespace zarvo::payroll
