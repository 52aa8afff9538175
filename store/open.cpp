#include <algorithm>
#include <cctype>

#include "sqlite/sqlite_store.h"
#include "store/store.h"
#include "store/url_text.h"
#ifdef ZARVO_WITH_POSTGRES
#include <libpq-fe.h>

#include <cstring>

#include "postgres/postgres_store.h"
#endif

namespace zarvo::store {
namespace {

bool is_postgres_url(std::string_view db) {
  return db.starts_with("postgresql://") || db.starts_with("postgres://");
}

// Where "scheme://user:PASSWORD@host" ends its user part; npos for none.
// libpq ends it at the first '@' before any '/'. A user who left '/', '?'
// or '#' unescaped in a password meant the last '@' of the URL, unless that
// one stands in a query value (an '=' comes between it and the first '/').
// The later of the two readings is taken, so that both are masked.
std::size_t user_part_end(std::string_view url, std::size_t authority) {
  const std::size_t slash = url.find('/', authority);
  const std::size_t first_at = url.find('@', authority);
  std::size_t end = first_at < slash ? first_at : std::string_view::npos;
  const std::size_t last_at = url.rfind('@');
  if (last_at != std::string_view::npos && last_at >= authority &&
      (last_at < slash || url.substr(slash, last_at - slash).find('=') == std::string_view::npos))
    end = last_at;
  return end;
}

void mask_user_password(std::string& url, std::size_t authority) {
  const std::size_t at = user_part_end(url, authority);
  if (at == std::string::npos) return;
  const std::size_t colon = url.find(':', authority);
  if (colon < at) url.replace(colon + 1, at - colon - 1, "***");
}

// Every query parameter whose name, percent-decoded and in any case, is
// "password": libpq decodes names (pass%77ord) and ends a value only at '&'.
void mask_password_parameters(std::string& url) {
  const std::size_t query = url.find('?');
  if (query == std::string::npos) return;
  for (std::size_t start = query + 1; start <= url.size();) {
    std::size_t end = url.find('&', start);
    if (end == std::string::npos) end = url.size();
    const std::size_t equals = url.find('=', start);
    if (equals < end) {
      std::string name = percent_decoded(std::string_view(url).substr(start, equals - start));
      std::transform(name.begin(), name.end(), name.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      if (name == "password") {
        url.replace(equals + 1, end - equals - 1, "***");
        end = equals + 4;
      }
    }
    start = end + 1;
  }
}

// "user:pa/ss@host": libpq would take "user" for the host and part of the
// password for its port, and echo that part in its messages.
bool password_is_ambiguous(std::string_view url) {
  const std::size_t authority = url.find("://") + 3;
  const std::size_t at = user_part_end(url, authority);
  const std::size_t slash = url.find('/', authority);
  const std::size_t colon = url.find(':', authority);
  return at != std::string_view::npos && slash < at && colon < slash;
}

#ifdef ZARVO_WITH_POSTGRES
// The password libpq reads from `url`; empty when it reads none.
std::string libpq_password(std::string_view url) {
  const std::string text(url);
  char* error = nullptr;
  std::string password;
  if (PQconninfoOption* options = PQconninfoParse(text.c_str(), &error)) {
    for (PQconninfoOption* option = options; option->keyword != nullptr; ++option)
      if (std::strcmp(option->keyword, "password") == 0 && option->val != nullptr) password = option->val;
    PQconninfoFree(options);
  }
  PQfreemem(error);
  return password;
}
#endif

}  // namespace

std::unique_ptr<Connection> open(std::string_view db, Access access) {
  if (is_postgres_url(db)) {
    if (password_is_ambiguous(db))
      throw StoreError("cannot open store " + mask_secret(db) +
                       ": the URL has a ':' and an '@' on both sides of a '/', so it is not clear "
                       "where the password ends; write '/' as %2F and '@' as %40 inside it, or keep "
                       "the password in PGPASSWORD or ~/.pgpass");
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
  const std::size_t authority = masked.find("://") + 3;
  mask_user_password(masked, authority);
  mask_password_parameters(masked);
#ifdef ZARVO_WITH_POSTGRES
  // A password libpq reads in a spelling that neither rule above found: show
  // nothing of the URL but its scheme.
  if (masked == db && !libpq_password(db).empty()) return std::string(db.substr(0, authority)) + "***";
#endif
  return masked;
}

}  // namespace zarvo::store
