// zarvo closes: the close journal of a store, one line per close, oldest
// first, with the run each took and whether it still stands (the ID that
// close --undo takes).
#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "zarvo/error.h"
#include "zarvo/journal_lists.h"
#include "text/message_text.h"
#include "journal/close_journal.h"
#include "journal/list_output.h"
#include "run/payroll_run.h"
#include "output/text_table.h"

namespace zarvo::payroll {
namespace {

// Unlike the table, this form keeps a column for each field, CHANGES included, and leaves an unset
// undone_at or undone_by as an empty cell, so every row has the header's eleven columns. The texts
// go through printable() because a raw tab or line break in one would shift or split the row.
std::string tsv(const std::vector<CloseRecord>& closes) {
  std::string text =
      "id\trun\tperiod\tpayroll_type\tclosed_at\tclosed_by\tforced\tstatus\tundone_at\tundone_by\tchanges\n";
  for (const CloseRecord& c : closes)
    text += fmt::format("{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\n", c.id, c.run_id,
                        printable(c.period, kShownValueBytes), printable(c.payroll_type, kShownValueBytes),
                        printable(c.closed_at), printable(c.closed_by), c.forced ? "yes" : "no",
                        printable(c.status), printable(c.undone_at), printable(c.undone_by),
                        printable(c.changes));
  return text;
}

// The undo has no columns of its own: it is folded into the status cell, as "undone
// 2024-05-01T10:00:00Z by payroll". An undone row without a time shows its bare status. CHANGES is
// left out, being too long for a terminal line.
std::string table(const std::vector<CloseRecord>& closes) {
  std::vector<std::vector<std::string>> rows;
  for (const CloseRecord& c : closes)
    rows.push_back({std::to_string(c.id), std::to_string(c.run_id), printable(c.period, kShownValueBytes),
                    printable(c.payroll_type, kShownValueBytes), printable(c.closed_at),
                    printable(c.closed_by, kShownValueBytes), c.forced ? "yes" : "no",
                    c.status == "undone" && !c.undone_at.empty()
                        ? fmt::format("undone {} by {}", printable(c.undone_at),
                                      printable(c.undone_by, kShownValueBytes))
                        : printable(c.status, kShownValueBytes)});
  return text_table({"id", "run", "period", "type", "closed", "by", "forced", "status"}, rows);
}

// Texts go in as stored, without printable(), so a reader gets the exact values. The price is that
// dump() throws on a text that is not valid UTF-8, which closes_list() turns into an error. The
// keys of each object come out in alphabetical order, not in the order written here.
std::string json(const std::vector<CloseRecord>& closes) {
  const auto text_or_null = [](const std::string& text) {
    return text.empty() ? nlohmann::json() : nlohmann::json(text);
  };
  nlohmann::json list = nlohmann::json::array();
  for (const CloseRecord& c : closes)
    list.push_back({{"id", c.id},
                    {"run", c.run_id},
                    {"period", c.period},
                    {"payroll_type", c.payroll_type},
                    {"closed_at", c.closed_at},
                    {"closed_by", c.closed_by},
                    {"forced", c.forced},
                    {"status", c.status},
                    {"undone_at", text_or_null(c.undone_at)},
                    {"undone_by", text_or_null(c.undone_by)},
                    {"changes", json_or_text(c.changes)}});
  return list.dump(2) + "\n";
}

}  // namespace

std::string closes_list(const std::string& db, ListFormat format) {
  // Declared outside the first block so that the records outlive the connection, which closes at
  // the end of that block, before any formatting starts.
  std::vector<CloseRecord> closes;
  try {
    auto connection = open_store(db, store::Access::read_only);
    closes = read_closes(*connection);
  } catch (const std::exception& e) {
    throw Error(ErrorKind::CannotStart, printable(e.what()));
  }
  // Kept apart from the reading so that the error kind tells the two failures apart: a store that
  // cannot be read is CannotStart, a text JSON cannot carry is OutputFailed. The list is built
  // whole before it is returned, so a failure leaves no partial list.
  try {
    return format == ListFormat::Tsv    ? tsv(closes)
           : format == ListFormat::Json ? json(closes)
                                        : table(closes);
  } catch (const nlohmann::json::exception&) {
    throw Error(ErrorKind::OutputFailed, kNotJsonText);
  }
}

}  // namespace zarvo::payroll
