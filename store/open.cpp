#include <algorithm>
#include <cctype>

#include "sqlite/sqlite_store.h"
#include "store/backend_rules.h"
#include "store/store.h"
#include "store/url_text.h"
#ifdef ZARVO_WITH_POSTGRES
#include <libpq-fe.h>

#include <cstring>

#include "postgres/postgres_store.h"
#endif

namespace zarvo::store {
namespace {

constexpr std::string_view kBlanks = " \t\n\r\f\v";

std::string lower_case(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Where the scheme of a server URL starts (blanks typed before it are passed
// over); npos when `db` names no server.
std::size_t server_scheme_start(std::string_view db) {
  const std::size_t start = db.find_first_not_of(kBlanks);
  if (start == std::string_view::npos) return start;
  const std::string head = lower_case(db.substr(start, 13));
  return head.starts_with("postgresql://") || head.starts_with("postgres://") ? start
                                                                              : std::string_view::npos;
}

bool is_postgres_url(std::string_view db) { return server_scheme_start(db) != std::string_view::npos; }

// The URL as libpq reads it: libpq knows the scheme only in lower case and
// at the very start.
std::string libpq_url(std::string_view db) {
  std::string url(db.substr(server_scheme_start(db)));
  const std::size_t scheme_end = url.find("://");
  std::transform(url.begin(), url.begin() + static_cast<std::ptrdiff_t>(scheme_end), url.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return url;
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

void mask_secret_parameters(std::string& url) {
  const std::vector<ValueSpan> values = secret_values(url);
  // From the last, so that the spans before stay where they are.
  for (auto value = values.rbegin(); value != values.rend(); ++value)
    url.replace(value->start, value->end - value->start, "***");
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
// The connection parameters libpq shows as "*" (a password field): every
// secret it reads (password, sslpassword, and whatever a later libpq adds).
std::vector<std::string> libpq_secret_keywords() {
  std::vector<std::string> keywords;
  char* error = nullptr;
  if (PQconninfoOption* options = PQconninfoParse("", &error)) {
    for (PQconninfoOption* option = options; option->keyword != nullptr; ++option)
      if (option->dispchar != nullptr && option->dispchar[0] == '*') keywords.emplace_back(option->keyword);
    PQconninfoFree(options);
  }
  PQfreemem(error);
  return keywords;
}

// Whether libpq reads a secret from `url`.
bool libpq_reads_a_secret(std::string_view url) {
  const std::string text(url);
  char* error = nullptr;
  bool found = false;
  if (PQconninfoOption* options = PQconninfoParse(text.c_str(), &error)) {
    for (PQconninfoOption* option = options; option->keyword != nullptr; ++option)
      if (option->val != nullptr && *option->val != '\0' && is_secret_parameter(option->keyword))
        found = true;
    PQconninfoFree(options);
  }
  PQfreemem(error);
  return found;
}
#endif

// A SQLite name that SQLite itself would not read as a plain file path:
// a "file:" URI, whose parameters (nolock, immutable, vfs, mode=memory,
// cache=shared, psow, ...) can take away the locking, the syncing or the
// saving that the close and the journal rely on, or the in-memory
// database, which keeps nothing. Refused whole rather than parameter by
// parameter, so that no parameter a later SQLite adds gets through.
// Says why, or "" for a plain path (which may hold a '?' or a '#').
std::string unsafe_sqlite_name(std::string_view db) {
  if (db.starts_with("file:"))
    return "zarvo takes a SQLite store by its file path, not as a file: URI (its parameters can turn "
           "off the locking, syncing or saving of the store); give the path itself (./file:... for a file "
           "whose name begins with file:)";
  if (db == ":memory:") return "an in-memory database keeps nothing; give a file path";
  return {};
}

}  // namespace

std::unique_ptr<Connection> open(std::string_view db, Access access) {
  if (is_postgres_url(db)) {
    const std::string url = libpq_url(db);
    if (password_is_ambiguous(url))
      throw StoreError("cannot open store " + mask_secret(url) +
                       ": the URL has a ':' and an '@' on both sides of a '/', so it is not clear "
                       "where the password ends; write '/' as %2F and '@' as %40 inside it, or keep "
                       "the password in PGPASSWORD or ~/.pgpass");
#ifdef ZARVO_WITH_POSTGRES
    return open_postgres(url, access == Access::read_only);
#else
    throw StoreError("this build of zarvo has no PostgreSQL store: " + mask_secret(url));
#endif
  }
  if (const std::string why = unsafe_sqlite_name(db); !why.empty())
    throw StoreError(open_failure_message(db, why));
  return open_sqlite(db, access);
}

std::unique_ptr<Connection> open_in_memory() { return open_sqlite(":memory:", Access::create); }

std::unique_ptr<Connection> open(std::string_view db, bool create) {
  return open(db, create ? Access::create : Access::read_write);
}

std::string mask_secret(std::string_view db) {
  if (!is_postgres_url(db)) return std::string(db);
  std::string masked(db);
  const std::size_t authority = masked.find("://") + 3;
  mask_user_password(masked, authority);
  mask_secret_parameters(masked);
#ifdef ZARVO_WITH_POSTGRES
  // A secret libpq reads in a spelling that neither rule above found: show
  // nothing of the URL but its scheme.
  if (masked == db && libpq_reads_a_secret(libpq_url(db)))
    return std::string(db.substr(0, authority)) + "***";
#endif
  return masked;
}

bool is_server_url(std::string_view db) { return is_postgres_url(db); }

bool is_secret_parameter(std::string_view name) {
  const std::string folded = lower_case(name);
  if (folded == "password" || folded == "sslpassword") return true;
#ifdef ZARVO_WITH_POSTGRES
  static const std::vector<std::string> keywords = libpq_secret_keywords();
  return std::find(keywords.begin(), keywords.end(), folded) != keywords.end();
#else
  return false;
#endif
}

// libpq decodes a parameter's name (pass%77ord) and ends its value only at
// '&'; names are matched here in any case as well.
std::vector<ValueSpan> secret_values(std::string_view url) {
  std::vector<ValueSpan> values;
  const std::size_t query = url.find('?');
  if (query == std::string_view::npos) return values;
  for (std::size_t start = query + 1; start <= url.size();) {
    std::size_t end = url.find('&', start);
    if (end == std::string_view::npos) end = url.size();
    const std::size_t equals = url.find('=', start);
    if (equals < end && is_secret_parameter(percent_decoded(url.substr(start, equals - start))))
      values.push_back({equals + 1, end});
    start = end + 1;
  }
  return values;
}

}  // namespace zarvo::store
