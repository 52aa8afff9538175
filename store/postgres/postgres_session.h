// A libpq connection made ready for the store, and the connection's
// secrets kept out of every message.
//
// libpq's own texts can quote what it was given: a URL it cannot parse is
// echoed whole, a bad percent escape in a password is echoed as it is.
// Every text from libpq or the server goes through Secrets::scrub() before
// it reaches a message.
#pragma once

#include <libpq-fe.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zarvo::store::postgres {

struct FinishConnection {
  void operator()(PGconn* connection) const { PQfinish(connection); }
};
using ConnectionHandle = std::unique_ptr<PGconn, FinishConnection>;

// The passwords that could show up in libpq's texts about one URL: the
// URL's own (user:password@, ?password=), raw and percent-decoded, and
// PGPASSWORD. Taken once, when the connection is opened.
class Secrets {
 public:
  explicit Secrets(std::string_view url);
  // `text` with the URL shown masked (store::mask_secret) and every
  // password replaced by "***"; trailing newlines dropped, and its lines
  // (libpq ends a line and indents the next with a tab) joined with "; ",
  // so that a message is one line that needs no escapes.
  std::string scrub(std::string_view text) const;

 private:
  std::string url_;
  std::string masked_url_;
  std::vector<std::string> passwords_;  // longest first
};

// Connects to `url` and sets the session up for the store: client
// encoding UTF8, DateStyle ISO (dates read 'YYYY-MM-DD'), exact float
// output, and standard_conforming_strings on, so that a quoted literal
// means its characters as they stand (a backslash is a backslash). Refuses
// a server that keeps standard_conforming_strings off. Server notices are
// dropped, not printed. Throws StoreError naming the store masked.
ConnectionHandle connect(std::string_view url, const Secrets& secrets);

// True when the session still has standard_conforming_strings on (from
// what the server last reported; no round trip).
bool literals_are_standard(PGconn* connection);

// The server's text of a failed result: its primary message, else
// libpq's text of the failure. Not yet scrubbed.
std::string failure_text(const PGresult* result, PGconn* connection);
// The SQLSTATE of a failed result; empty for a failure of libpq's own.
std::string sqlstate_of(const PGresult* result);

}  // namespace zarvo::store::postgres
