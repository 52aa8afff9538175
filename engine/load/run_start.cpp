/*
 * Settles whether a run can start, and words each refusal so that the user can act on it.
 * open_store() passes the new connection through require_schema(), which tells apart a store with
 * no schema, one that lacks only the journal, and any other gap. load_period() and
 * load_payroll_type() share load_one(), which finds a row and decodes it; neither checks the
 * schema itself.
 */
#include "load/run_start.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "datalib/record_codec.h"
#include "load/loan_loader.h"
#include "load/nearest_codes.h"

namespace zarvo::payroll {
namespace {

// `load` fills the record by reference and returns a problem or nothing, so the record is returned
// only when it decoded without one. `what` is the noun the messages put before the code.
template <typename Record, typename Load>
Record load_one(store::Connection& connection, store::Table table, const std::string& code,
                std::string_view what, Load load) {
  auto row = connection.find(table, code);
  if (!row)
    throw Error(ErrorKind::CannotStart, "unknown " + std::string(what) + " '" + code + "': no such row in " +
                                            std::string(store::schema_of(table).name) +
                                            nearest_codes_note(connection, table, code));
  Record record;
  if (auto problem = load(*row, record))
    throw Error(ErrorKind::CannotStart,
                std::string(what) + " '" + code + "' cannot be used: " + describe_problem(*problem));
  return record;
}

// A store made before the run journal lacks only what init adds to it.
bool only_journal_missing(const std::vector<std::string>& problems) {
  // The problems are matched by their text, so a change of wording in schema_problems() has to be
  // made here too. One problem outside the list is enough for false.
  return std::all_of(problems.begin(), problems.end(), [](const std::string& p) {
    return p == "no table RUNS" || p == "table RRU has no column RUN_ID" ||
           p.starts_with("table RUNS has no column ") || p == "no table CLOSES" ||
           p == "no table CLOSE_CHANGES";
  });
}

// The init command for the store as it was named (a URL masked), as one
// word a shell takes as it stands: quoted where it holds anything else
// than letters, digits and the usual punctuation of paths and URLs. A
// quote inside is written '"'"', without a backslash, which messages show
// doubled.
std::string init_command(const std::string& shown_store) {
  // An empty name does not count as plain, so it comes out as '' and remains a word of the
  // command.
  const bool plain = !shown_store.empty() && std::all_of(shown_store.begin(), shown_store.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("_./:@%+=,-").find(c) != std::string_view::npos;
  });
  std::string word = plain ? shown_store : "'";
  if (!plain) {
    // Each quote closes the quoted stretch, adds itself between double quotes and opens a new
    // stretch: it's becomes 'it'"'"'s'.
    for (const char c : shown_store) word += c == '\'' ? std::string("'\"'\"'") : std::string(1, c);
    word += '\'';
  }
  return "zarvo init --db " + word;
}

}  // namespace

CPR load_period(store::Connection& connection, const std::string& code) {
  return load_one<CPR>(connection, store::Table::CPR, code, "period", datalib::load_cpr);
}

TNM load_payroll_type(store::Connection& connection, const std::string& code) {
  return load_one<TNM>(connection, store::Table::TNM, code, "payroll type", datalib::load_tnm);
}

void require_schema(store::Connection& connection) {
  const std::vector<std::string> problems = connection.schema_problems();
  if (problems.empty()) return;
  const bool no_table = std::all_of(problems.begin(), problems.end(),
                                    [](const std::string& p) { return p.starts_with("no table "); });
  // Both tests are needed: a store that lacks just a few tables also reports nothing but "no
  // table" problems, though fewer than kTables has entries.
  if (no_table && problems.size() == store::kTables.size())
    throw Error(ErrorKind::CannotStart,
                "the store " + connection.display_name() +
                    " has no zarvo schema: it is not a zarvo store; create one with: " +
                    init_command(connection.display_name()));
  std::string list;
  for (const std::string& problem : problems) list += (list.empty() ? "" : "; ") + problem;
  if (only_journal_missing(problems))
    throw Error(ErrorKind::CannotStart, "the store " + connection.display_name() +
                                            " is of an earlier zarvo (" + list +
                                            "); upgrade it with: " + init_command(connection.display_name()));
  throw Error(ErrorKind::CannotStart,
              "the store " + connection.display_name() + " has no complete zarvo schema: " + list);
}

std::unique_ptr<store::Connection> open_store(const std::string& db, store::Access access) {
  auto connection = store::open(db, access);
  // When this throws, the connection is destroyed on the way out, so a caller never holds a store
  // that failed the check.
  require_schema(*connection);
  return connection;
}

}  // namespace zarvo::payroll
