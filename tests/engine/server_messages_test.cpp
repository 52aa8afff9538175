// What the PostgreSQL client library says, as zarvo passes it on: libpq
// writes a failure on several lines, the later ones indented by a tab; a
// message shows it on one line, those lines joined with "; ", and never as
// escaped \n or \t.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace zarvo::testing {
namespace {

TEST(ServerMessagesTest, LibpqLinesAreJoinedNotEscaped) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string says;  // part of the one line
  };
  // Nothing listens on ports 1 and 2, so every connection fails at once.
  const Case cases[] = {
      {"refused, with libpq's hint",
       {"runs", "--db", "postgresql://zarvo@127.0.0.1:1/zarvo"},
       "Connection refused; Is the server running"},
      {"two hosts, one line each",
       {"run", "--db", "postgresql://zarvo@127.0.0.1:1,127.0.0.1:2/zarvo", "--period", "P", "--payroll-type",
        "T"},
       "port 1 failed: Connection refused; Is the server running on that host and accepting TCP/IP "
       "connections?; "
       "connection to server at \"127.0.0.1\", port 2 failed"},
      {"init", {"init", "--db", "postgresql://zarvo@127.0.0.1:1/zarvo"}, "; Is the server running"},
  };
  for (const Case& c : cases) {
    const ProcessResult r = run_zarvo(c.args);
    EXPECT_EQ(r.status, 2) << c.what << ": " << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos)
        << c.what << "\n expected: " << c.says << "\n got: " << r.err;
    EXPECT_EQ(r.err.find("\\n"), std::string::npos) << c.what << ": " << r.err;
    EXPECT_EQ(r.err.find("\\t"), std::string::npos) << c.what << ": " << r.err;
    std::istringstream lines(r.err);
    for (std::string line; std::getline(lines, line);)
      EXPECT_TRUE(line.starts_with("zarvo: ")) << c.what << ": " << line;
  }
}

}  // namespace
}  // namespace zarvo::testing
