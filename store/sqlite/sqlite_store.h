// The SQLite store: one database file, one connection per thread.
#pragma once

#include <memory>
#include <string_view>

#include "store/store.h"

namespace zarvo::store {

// Opens the SQLite file `path` (":memory:" for a private in-memory store)
// as `access` says (see store::Access). A missing file is an error unless
// `access` is create. Throws StoreError.
std::unique_ptr<Connection> open_sqlite(std::string_view path, Access access);
inline std::unique_ptr<Connection> open_sqlite(std::string_view path, bool create) {
  return open_sqlite(path, create ? Access::create : Access::read_write);
}

}  // namespace zarvo::store
