// The PostgreSQL store: one server database, one connection per thread.
#pragma once

#include <memory>
#include <string_view>

#include "store/store.h"

namespace zarvo::store {

// Connects to the postgresql:// (or postgres://) `url`, as libpq reads it:
// a password may come from the URL, PGPASSWORD or ~/.pgpass, and the
// PG* environment variables fill in what the URL leaves out. The schema is
// the one unqualified names resolve to first (search_path). Throws
// StoreError, whose text never holds a password, when the server cannot
// be reached, refuses the login, or keeps standard_conforming_strings off.
// A `read_only` session refuses every write (default_transaction_read_only).
std::unique_ptr<Connection> open_postgres(std::string_view url, bool read_only = false);

}  // namespace zarvo::store
