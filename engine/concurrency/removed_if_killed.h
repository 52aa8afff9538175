// Files that must not outlive a process that a second SIGINT or SIGTERM
// ends at once (see catch_interruptions()): the signal handler removes
// each one still held before the process goes. The handler only reads
// fixed slots, so it stays async-signal-safe.
#pragma once

#include <string>

namespace zarvo::payroll {

// Holds `path` for removal by the handler for the lifetime of the object.
// At most a few files are held at once, and a path longer than PATH_MAX is
// not held; neither case changes anything else. Safe across threads.
class RemovedIfKilled {
 public:
  explicit RemovedIfKilled(const std::string& path);
  ~RemovedIfKilled();
  RemovedIfKilled(const RemovedIfKilled&) = delete;
  RemovedIfKilled& operator=(const RemovedIfKilled&) = delete;

 private:
  int slot_ = -1;  // -1: not held
};

}  // namespace zarvo::payroll
