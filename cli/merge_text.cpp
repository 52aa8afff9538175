// zarvo merge: the engine's merge of shard outputs, and what it merged.
#include <cstdio>
#include <string>

#include "commands.h"
#include "exit_statuses.h"
#include "zarvo/message_text.h"

namespace zarvo::cli {
namespace {

// Only a count of exactly 1 takes `one`; zero takes `many`, so an empty merge reads "0 loans".
std::string counted(std::size_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace

int merge(const payroll::MergeOptions& options) {
  // The engine gets stdout as a stream to write to; the tell() lines wait until it returns, so a
  // merge that throws reports no counts.
  const payroll::MergeResult result = payroll::merge(options, stdout);
  const std::string files = counted(options.inputs.size(), "file", "files");
  // With JSON the message gives the loan count alone; other formats add the entries.
  if (options.format == payroll::OutputFormat::Json)
    payroll::tell("zarvo: " + counted(result.count.loans, "loan", "loans") + " merged from " + files + "\n");
  else
    payroll::tell("zarvo: " + counted(result.count.loans, "loan", "loans") + ", " +
                  counted(result.count.entries, "entry", "entries") + " merged from " + files + "\n");
  if (result.written_to_file)
    payroll::tell("zarvo: merged output written to " + payroll::shown_value(options.output) + "\n");
  return exit_status(Ending::Done);
}

}  // namespace zarvo::cli
