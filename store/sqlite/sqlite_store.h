// The SQLite store: one database file, one connection per thread.
#pragma once

#include <memory>
#include <string_view>

#include "store/store.h"

namespace zarvo::store {

// Opens the SQLite file `path` (":memory:" for a private in-memory store).
// A missing file is an error unless `create`. Throws StoreError.
std::unique_ptr<Connection> open_sqlite(std::string_view path, bool create);

}  // namespace zarvo::store
