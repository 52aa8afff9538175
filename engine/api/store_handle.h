// What a zarvo::Store holds, for the files that implement its members.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "store/store.h"
#include "zarvo/store.h"

namespace zarvo {

struct Store::Impl {
  std::string location;
  Access access = Access::ReadOnly;
  std::unique_ptr<store::Connection> connection;  // checked for the schema
};

namespace payroll {

// Taken for the whole of a run or an explanation through the API: the
// module's record buffers, GLO:TAB_N and the stop-message handlers are per
// process, so two of them at once would mix their loans; a second waits
// for the first. Error(InvalidRequest) when the calling thread has its
// turn already (a run started from a run's own callback), which would
// wait for itself forever.
class EngineTurn {
 public:
  EngineTurn();
  ~EngineTurn();
  EngineTurn(const EngineTurn&) = delete;
  EngineTurn& operator=(const EngineTurn&) = delete;

 private:
  std::unique_lock<std::mutex> lock_;
};

// The Impl of a Store; Error(InvalidRequest) for a Store that was moved
// from, a programming error told rather than a crash.
Store::Impl& held(const std::unique_ptr<Store::Impl>& impl);

}  // namespace payroll
}  // namespace zarvo
