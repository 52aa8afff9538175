#include <algorithm>
#include <cctype>

#include "store/sqlite/sqlite_store.h"
#include "store/store.h"
#ifdef ZARVO_WITH_POSTGRES
#include "store/postgres/postgres_store.h"
#endif

namespace zarvo::store {
namespace {

bool is_postgres_url(std::string_view db) {
  return db.starts_with("postgresql://") || db.starts_with("postgres://");
}

}  // namespace

std::unique_ptr<Connection> open(std::string_view db, Access access) {
  if (is_postgres_url(db)) {
#ifdef ZARVO_WITH_POSTGRES
    return open_postgres(db, access == Access::read_only);
#else
    throw StoreError("this build of zarvo has no PostgreSQL store: " + mask_secret(db));
#endif
  }
  return open_sqlite(db, access);
}

std::unique_ptr<Connection> open(std::string_view db, bool create) {
  return open(db, create ? Access::create : Access::read_write);
}

std::string mask_secret(std::string_view db) {
  if (!is_postgres_url(db)) return std::string(db);
  std::string masked(db);
  // scheme://user:password@host... -> scheme://user:***@host...
  const std::size_t authority = masked.find("://") + 3;
  const std::size_t authority_end = std::min(masked.find_first_of("/?#", authority), masked.size());
  const std::size_t at = masked.rfind('@', authority_end);
  if (at != std::string::npos && at >= authority) {
    const std::size_t colon = masked.find(':', authority);
    if (colon < at) masked.replace(colon + 1, at - colon - 1, "***");
  }
  // password=... among the query parameters, in any case
  const std::size_t query = masked.find('?');
  for (std::size_t at_param = query; at_param != std::string::npos && at_param < masked.size();
       at_param = masked.find('&', at_param + 1)) {
    const std::size_t name = at_param + 1;
    constexpr std::string_view kKey = "password=";
    if (masked.size() - name < kKey.size()) break;
    bool match = true;
    for (std::size_t i = 0; i < kKey.size(); ++i)
      match = match && std::tolower(static_cast<unsigned char>(masked[name + i])) == kKey[i];
    if (!match) continue;
    const std::size_t value = name + kKey.size();
    const std::size_t end = std::min(masked.find_first_of("&#", value), masked.size());
    masked.replace(value, end - value, "***");
  }
  return masked;
}

}  // namespace zarvo::store
