// Binds the calling thread's files to a store connection. A host binds each
// worker thread once, before it loads records and calls ZARVO on it; the
// thread's MSP, LIB and RRU files and the function library then work on
// that connection. The connection stays owned by the caller and must
// outlive the binding.
#pragma once

#include <string>
#include <string_view>

#include "store/store.h"

namespace zarvo::datalib {

void bind_thread(store::Connection& connection);
void unbind_thread();

// The calling thread's connection; throws store::StoreError when unbound.
store::Connection& thread_connection();

}  // namespace zarvo::datalib
