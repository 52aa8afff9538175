#include "zarvo/progress_bar.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "text/message_text.h"

namespace zarvo::payroll {
namespace {

constexpr std::size_t kBarWidth = 30;
constexpr std::size_t kDefaultWidth = 80;

// Columns of the terminal on stderr; a line that filled them would wrap,
// and the next \r would then redraw only its last part.
std::size_t terminal_width() {
  struct winsize size {};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return kDefaultWidth;
}

}  // namespace

std::string progress_line(std::size_t done, std::size_t total, double seconds, std::size_t width,
                          const char* unit) {
  // Loans added after the count was taken: the count is what is known now.
  if (total > 0) total = std::max(total, done);
  const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
  std::string bar;
  if (total > 0) {
    const auto filled = static_cast<std::size_t>(static_cast<double>(kBarWidth) * static_cast<double>(done) /
                                                 static_cast<double>(total));
    bar.append("[").append(std::min(filled, kBarWidth), '#');
    bar.append(kBarWidth - std::min(filled, kBarWidth), '.').append("] ");
  }
  char text[160];
  if (total > 0 && rate > 0) {
    const auto left = static_cast<long>(static_cast<double>(total - done) / rate);
    std::snprintf(text, sizeof text, "%zu/%zu %s  %.0f/s  %02ld:%02ld left ", done, total, unit, rate,
                  left / 60, left % 60);
  } else {
    std::snprintf(text, sizeof text, "%zu %s  %.0f/s ", done, unit, rate);
  }
  std::string line = bar + text;
  // Too narrow for the bar: the counts alone, cut to fit.
  if (line.size() > width) line = text;
  if (line.size() > width) line.resize(width);
  return line;
}

ProgressBar::ProgressBar(bool enabled, const char* unit)
    : enabled_(enabled), unit_(unit), started_(std::chrono::steady_clock::now()) {}

void ProgressBar::update(std::size_t done, std::size_t total) noexcept {
  if (!enabled_) return;
  try {
    const auto now = std::chrono::steady_clock::now();
    if (drawn_ && now - last_draw_ < std::chrono::milliseconds(200) && done != total) return;
    last_draw_ = now;
    drawn_ = true;
    const double seconds = std::chrono::duration<double>(now - started_).count();
    const std::string line =
        std::string("\r").append(progress_line(done, total, seconds, terminal_width() - 1, unit_));
    tell(line);  // prints: the CLI draws the bar, which no engine command does
  } catch (...) {
    enabled_ = false;  // no memory for a line: go on without the bar
  }
}

void ProgressBar::finish() noexcept {
  if (!enabled_ || !drawn_) return;
  tell("\r\033[K");  // prints: the CLI's bar cleared
}

}  // namespace zarvo::payroll
