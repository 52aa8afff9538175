#include "postgres/postgres_session.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "postgres/postgres_values.h"
#include "store/backend_rules.h"
#include "store/store.h"
#include "store/url_text.h"

namespace zarvo::store::postgres {
namespace {

// The secret texts of `url` as written: "user:PASSWORD@host" and the value
// of every secret query parameter (password=, sslpassword=, ...). Found the
// way mask_secret() finds them, so that what it masks in the URL is also
// masked in messages.
std::vector<std::string> url_passwords(std::string_view url) {
  std::vector<std::string> out;
  const std::size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return out;
  const std::size_t authority = scheme_end + 3;
  const std::size_t authority_end = std::min(url.find_first_of("/?#", authority), url.size());
  const std::size_t at = url.rfind('@', authority_end);
  if (at != std::string_view::npos && at >= authority) {
    const std::size_t colon = url.find(':', authority);
    if (colon < at) out.emplace_back(url.substr(colon + 1, at - colon - 1));
  }
  for (const ValueSpan& span : secret_values(url)) {
    const std::string_view value = url.substr(span.start, span.end - span.start);
    // libpq's messages may quote the value up to a '#' as well.
    out.emplace_back(value.substr(0, std::min(value.find('#'), value.size())));
    out.emplace_back(value);
  }
  return out;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

void ignore_notice(void*, const char*) {}

}  // namespace

Secrets::Secrets(std::string_view url) : url_(url), masked_url_(mask_secret(url)) {
  std::vector<std::string> found = url_passwords(url);
  // libpq's own reading of the URL, when it can read it: every secret it
  // would use, whichever way the URL spells it.
  char* error = nullptr;
  if (PQconninfoOption* options = PQconninfoParse(url_.c_str(), &error)) {
    for (PQconninfoOption* option = options; option->keyword != nullptr; ++option)
      if (option->val != nullptr && is_secret_parameter(option->keyword)) found.emplace_back(option->val);
    PQconninfoFree(options);
  }
  PQfreemem(error);
  if (const char* env = std::getenv("PGPASSWORD")) found.emplace_back(env);
  for (const std::string& password : found) {
    passwords_.push_back(password);
    passwords_.push_back(percent_decoded(password));
  }
  std::erase_if(passwords_, [](const std::string& p) { return p.empty(); });
  std::sort(passwords_.begin(), passwords_.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
}

std::string Secrets::scrub(std::string_view text) const {
  std::string out(text);
  while (!out.empty() &&
         (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' || out.back() == '\t'))
    out.pop_back();
  if (url_ != masked_url_) replace_all(out, url_, masked_url_);
  for (const std::string& password : passwords_) replace_all(out, password, "***");
  std::string joined;
  for (std::size_t at = 0; at < out.size(); ++at) {
    if (out[at] != '\n' && out[at] != '\r') {
      joined += out[at];
      continue;
    }
    while (at + 1 < out.size() && out[at + 1] != '\0' && std::strchr("\r\n\t ", out[at + 1]) != nullptr) ++at;
    while (!joined.empty() && (joined.back() == ' ' || joined.back() == '\t')) joined.pop_back();
    joined += "; ";
  }
  out = std::move(joined);
  return out;
}

ConnectionHandle connect(std::string_view url, const Secrets& secrets) {
  const std::string masked = mask_secret(url);
  if (url.find('\0') != std::string_view::npos)
    throw StoreError(open_failure_message(masked, "the URL holds a NUL character"));
  const std::string url_text(url);
  // Keywords after "dbname" override what the URL says; the client encoding
  // is not the URL's to choose, because texts travel as UTF-8.
  const char* const keywords[] = {"fallback_application_name", "dbname", "client_encoding", nullptr};
  const char* const values[] = {"zarvo", url_text.c_str(), "UTF8", nullptr};
  ConnectionHandle connection(PQconnectdbParams(keywords, values, 1));
  if (!connection) throw StoreError(open_failure_message(masked, "out of memory"));
  if (PQstatus(connection.get()) != CONNECTION_OK)
    throw StoreError(open_failure_message(masked, secrets.scrub(PQerrorMessage(connection.get()))));
  PQsetNoticeProcessor(connection.get(), ignore_notice, nullptr);

  // extra_float_digits 3: shortest exact output on servers from 12 on, 17
  // significant digits before; either way a double reads back unchanged.
  // lock_timeout: a row or table another session keeps locked fails the
  // statement after 30 s (as SQLite's busy timeout does) instead of
  // holding the run without a word for as long as the lock lasts.
  ResultHandle set(PQexec(connection.get(),
                          "SET standard_conforming_strings = on; SET DateStyle = 'ISO, YMD'; "
                          "SET extra_float_digits = 3; SET lock_timeout = '30s'"));
  if (PQresultStatus(set.get()) != PGRES_COMMAND_OK)
    throw StoreError(open_failure_message(
        masked, "setting up the session: " + secrets.scrub(failure_text(set.get(), connection.get()))));
  if (!literals_are_standard(connection.get()))
    throw StoreError("cannot use store " + masked +
                     ": the server keeps standard_conforming_strings off, so a backslash in a "
                     "quoted text would not mean itself");
  const char* date_style = PQparameterStatus(connection.get(), "DateStyle");
  if (date_style == nullptr || std::strncmp(date_style, "ISO", 3) != 0)
    throw StoreError("cannot use store " + masked + ": the server does not give dates as ISO text");
  if (std::strcmp(pg_encoding_to_char(PQclientEncoding(connection.get())), "UTF8") != 0)
    throw StoreError("cannot use store " + masked + ": the server does not talk UTF-8");
  return connection;
}

bool literals_are_standard(PGconn* connection) {
  const char* value = PQparameterStatus(connection, "standard_conforming_strings");
  return value != nullptr && std::strcmp(value, "on") == 0;
}

std::string failure_text(const PGresult* result, PGconn* connection) {
  if (result != nullptr) {
    if (const char* primary = PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY);
        primary != nullptr && *primary != '\0')
      return primary;
    if (const char* whole = PQresultErrorMessage(result); whole != nullptr && *whole != '\0') return whole;
  }
  const char* text = PQerrorMessage(connection);
  return text != nullptr && *text != '\0' ? text : "unknown failure";
}

std::string sqlstate_of(const PGresult* result) {
  if (result == nullptr) return {};
  const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
  return state ? state : "";
}

}  // namespace zarvo::store::postgres
