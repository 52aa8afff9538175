// A PostgreSQL URL as zarvo shows it: whatever spelling carries the
// password - the user part, a query parameter whose name is percent-encoded
// or in capitals, characters a URL would escape left unescaped - no part of
// it appears, neither in store::mask_secret() nor anywhere the program
// prints when it cannot connect.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/store.h"
#include "tests/support/process.h"

namespace zarvo::testing {
namespace {

struct MaskCase {
  const char* what;
  std::string url;
  std::vector<std::string> secrets;  // none of these may show
  std::string masked;                // the expected text; "" when only the secrets are checked
};

// Nothing listens on port 1, so every connection fails at once.
const MaskCase kCases[] = {
    // What libpq reads as a password, however it is spelled.
    {"user part",
     "postgresql://zarvo:Pw-plain-1@127.0.0.1:1/zarvo",
     {"Pw-plain-1"},
     "postgresql://zarvo:***@127.0.0.1:1/zarvo"},
    {"parameter",
     "postgresql://zarvo@127.0.0.1:1/zarvo?password=Pw-param-2&sslmode=disable",
     {"Pw-param-2"},
     "postgresql://zarvo@127.0.0.1:1/zarvo?password=***&sslmode=disable"},
    {"percent-encoded parameter name",
     "postgresql://zarvo@127.0.0.1:1/zarvo?pass%77ord=Pw-enc-3",
     {"Pw-enc-3"},
     "postgresql://zarvo@127.0.0.1:1/zarvo?pass%77ord=***"},
    {"wholly encoded parameter name",
     "postgresql://zarvo@127.0.0.1:1/zarvo?sslmode=disable&%70%61%73%73%77%6F%72%64=Pw-enc-4",
     {"Pw-enc-4"},
     ""},
    {"parameter name in capitals",
     "postgresql://zarvo@127.0.0.1:1/zarvo?PASSWORD=Pw-caps-5",
     {"Pw-caps-5"},
     ""},
    {"'#' in a parameter value",
     "postgresql://zarvo@127.0.0.1:1/zarvo?password=Pw-a#hash-6&sslmode=disable",
     {"Pw-a", "hash-6"},
     ""},
    {"escaped user part",
     "postgresql://zarvo:Pw%2Fesc%40aped-7@127.0.0.1:1/zarvo",
     {"Pw%2Fesc", "Pw/esc", "aped-7"},
     "postgresql://zarvo:***@127.0.0.1:1/zarvo"},
    // Characters left unescaped in the user part's password.
    {"unescaped '?'",
     "postgresql://zarvo:Pw?query-8@127.0.0.1:1/zarvo",
     {"Pw?query-8", "query-8"},
     "postgresql://zarvo:***@127.0.0.1:1/zarvo"},
    {"unescaped '#'",
     "postgresql://zarvo:Pw#hash-9@127.0.0.1:1/zarvo",
     {"Pw#hash-9", "hash-9"},
     "postgresql://zarvo:***@127.0.0.1:1/zarvo"},
    {"unescaped '/'",
     "postgresql://zarvo:Pw/slash-10@127.0.0.1:1/zarvo",
     {"Pw/slash", "slash-10"},
     "postgresql://zarvo:***@127.0.0.1:1/zarvo"},
    {"unescaped '/', '?' and '@'",
     "postgresql://zarvo:P@w/x?y-11@127.0.0.1:1/zarvo",
     {"P@w", "x?y-11"},
     "postgresql://zarvo:***@127.0.0.1:1/zarvo"},
    // Every other secret libpq reads.
    {"sslpassword parameter",
     "postgresql://zarvo@127.0.0.1:1/zarvo?sslmode=require&sslpassword=Pw-ssl-12",
     {"Pw-ssl-12"},
     "postgresql://zarvo@127.0.0.1:1/zarvo?sslmode=require&sslpassword=***"},
    {"sslpassword with an encoded name in capitals",
     "postgresql://zarvo@127.0.0.1:1/zarvo?SSL%70ASSWORD=Pw-ssl-13&sslmode=disable",
     {"Pw-ssl-13"},
     "postgresql://zarvo@127.0.0.1:1/zarvo?SSL%70ASSWORD=***&sslmode=disable"},
    {"password and sslpassword",
     "postgresql://zarvo:Pw-both-14@127.0.0.1:1/zarvo?sslpassword=Pw-ssl-14",
     {"Pw-both-14", "Pw-ssl-14"},
     "postgresql://zarvo:***@127.0.0.1:1/zarvo?sslpassword=***"},
    // The scheme as a user may type it: a server URL all the same.
    {"scheme in capitals",
     "POSTGRESQL://zarvo:Pw-scheme-15@127.0.0.1:1/zarvo",
     {"Pw-scheme-15"},
     "POSTGRESQL://zarvo:***@127.0.0.1:1/zarvo"},
    {"short scheme in mixed case",
     "Postgres://zarvo@127.0.0.1:1/zarvo?password=Pw-scheme-16",
     {"Pw-scheme-16"},
     "Postgres://zarvo@127.0.0.1:1/zarvo?password=***"},
    {"blank before the scheme",
     " postgresql://zarvo:Pw-blank-17@127.0.0.1:1/zarvo",
     {"Pw-blank-17"},
     " postgresql://zarvo:***@127.0.0.1:1/zarvo"},
    {"tab before a scheme in capitals",
     "\tPOSTGRES://zarvo@127.0.0.1:1/zarvo?sslpassword=Pw-blank-18",
     {"Pw-blank-18"},
     "\tPOSTGRES://zarvo@127.0.0.1:1/zarvo?sslpassword=***"},
    // Nothing to mask: an '@' in a query value is no user part.
    {"'@' in a parameter",
     "postgresql://127.0.0.1:1/zarvo?user=zarvo@example&sslmode=disable",
     {},
     "postgresql://127.0.0.1:1/zarvo?user=zarvo@example&sslmode=disable"},
    {"no password",
     "postgresql://zarvo@127.0.0.1:1/zarvo?sslmode=disable",
     {},
     "postgresql://zarvo@127.0.0.1:1/zarvo?sslmode=disable"},
};

TEST(UrlMaskTest, MaskSecretHidesEveryPasswordSpelling) {
  for (const MaskCase& c : kCases) {
    const std::string masked = store::mask_secret(c.url);
    for (const std::string& secret : c.secrets)
      EXPECT_EQ(masked.find(secret), std::string::npos) << c.what << ": " << masked;
    if (!c.masked.empty()) {
      EXPECT_EQ(masked, c.masked) << c.what;
    }
  }
  EXPECT_EQ(store::mask_secret("/srv/payroll/store.db"), "/srv/payroll/store.db");
}

// The program's own messages, and libpq's that it passes on. Every URL is
// taken for a server's, never for a SQLite path.
TEST(UrlMaskTest, NoMessageOfTheProgramShowsThePassword) {
  for (const MaskCase& c : kCases) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"init", "--db", c.url},
          std::vector<std::string>{"run", "--db", c.url, "--period", "P", "--payroll-type", "T"}}) {
      const ProcessResult run = run_zarvo(args, {{"PGCONNECT_TIMEOUT", "5"}});
      EXPECT_EQ(run.status, 2) << c.what << ": " << args[0] << "\n" << run.err;
      EXPECT_NE(run.err.find("zarvo: "), std::string::npos) << c.what << ": " << run.err;
      EXPECT_EQ(run.err.find("no store at"), std::string::npos) << c.what << ": " << run.err;
      for (const std::string& secret : c.secrets)
        EXPECT_EQ(run.err.find(secret), std::string::npos) << c.what << ": " << args[0] << "\n" << run.err;
    }
  }
}

}  // namespace
}  // namespace zarvo::testing
