#include <regex>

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

std::unique_ptr<Connection> open(std::string_view db, bool create) {
  if (is_postgres_url(db)) {
#ifdef ZARVO_WITH_POSTGRES
    return open_postgres(db);
#else
    throw StoreError("this build of zarvo has no PostgreSQL store: " + mask_secret(db));
#endif
  }
  return open_sqlite(db, create);
}

std::string mask_secret(std::string_view db) {
  if (!is_postgres_url(db)) return std::string(db);
  // scheme://user:password@host... -> scheme://user:***@host...
  static const std::regex userinfo(R"(^([a-z]+://[^:/@?#]*):[^@/?#]*@)");
  std::string masked = std::regex_replace(std::string(db), userinfo, "$1:***@");
  // password=... in the query part
  static const std::regex query_password(R"(([?&]password=)[^&#]*)", std::regex::icase);
  return std::regex_replace(masked, query_password, "$1***");
}

}  // namespace zarvo::store
