/*
 * Opens a store into an Impl, reads it back through held(), and serializes the engine's use. A
 * process-wide mutex makes other threads wait, while a per-thread flag catches a thread that
 * already has its turn.
 */
#include "api/store_handle.h"

#include "text/message_text.h"
#include "run/payroll_run.h"
#include "zarvo/error.h"

namespace zarvo {

Store Store::open(const std::string& location, Access access) {
  auto impl = std::make_unique<Impl>();
  impl->location = location;
  impl->access = access;
  try {
    impl->connection = payroll::open_store(
        location, access == Access::ReadOnly ? store::Access::read_only : store::Access::read_write);
  } catch (const std::bad_alloc&) {
    // Rethrown first, or the std::exception handler below would turn it into CannotStart.
    throw;
  } catch (const std::exception& e) {
    // The store's and the schema check's messages mask a URL's password.
    throw Error(ErrorKind::CannotStart, payroll::printable(e.what()));
  }
  return Store(std::move(impl));
}

Store::Store(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Moving leaves the source's impl_ null, which held() reports.
Store::Store(Store&&) noexcept = default;
Store& Store::operator=(Store&&) noexcept = default;
Store::~Store() = default;

const std::string& Store::location() const { return payroll::held(impl_).location; }
Access Store::access() const { return payroll::held(impl_).access; }
std::string Store::display_name() const { return store::mask_secret(payroll::held(impl_).location); }

namespace payroll {

Store::Impl& held(const std::unique_ptr<Store::Impl>& impl) {
  if (!impl) throw Error(ErrorKind::InvalidRequest, "this zarvo::Store was moved from; open the store again");
  return *impl;
}

namespace {

std::mutex& engine_mutex() {
  static std::mutex turn;
  return turn;
}

thread_local bool has_turn = false;  // the calling thread holds engine_mutex()

}  // namespace

EngineTurn::EngineTurn() {
  // Tested before locking, since a thread must not relock a std::mutex it holds. Throwing here
  // skips the destructor, so the outer turn's flag stays set.
  if (has_turn)
    throw Error(ErrorKind::InvalidRequest,
                "a period run or an explanation cannot start inside a callback of another one");
  lock_ = std::unique_lock(engine_mutex());
  has_turn = true;
}

// The flag is cleared before lock_ is destroyed and frees the mutex.
EngineTurn::~EngineTurn() { has_turn = false; }

}  // namespace payroll
}  // namespace zarvo
