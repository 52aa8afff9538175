// Binds the calling thread's files to the loan role of a store. A host
// binds each worker thread once, before it loads records and calls ZARVO
// on it; the thread's MSP, LIB and RRU files and the function library then
// work on that loan data. It stays owned by the caller and must outlive
// the binding.
#pragma once

#include "store/loan_data.h"

namespace zarvo::datalib {

// The calling thread's files work on `loan_data` from now on, until
// unbind_thread() or the next bind_thread() on this thread.
void bind_thread(store::LoanData& loan_data);
void unbind_thread();

// The loan data the calling thread is bound to; throws store::StoreError
// when unbound.
store::LoanData& thread_connection();

}  // namespace zarvo::datalib
