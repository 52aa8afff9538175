// zarvo init, runs and closes: what the engine answers, on stdout and stderr.
#include <cstdio>

#include "commands.h"
#include "exit_statuses.h"
#include "zarvo/commands.h"
#include "zarvo/message_text.h"

namespace zarvo::cli {
namespace {

int write_list(const std::string& text) {
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size())
    return exit_status(Ending::OutputFailed);
  return exit_status(Ending::Done);
}

}  // namespace

int init(const std::string& db, bool force) {
  payroll::tell("zarvo: schema ready in " + payroll::init_store(db, force) + "\n");
  return exit_status(Ending::Done);
}

int list_runs(const std::string& db, payroll::ListFormat format) {
  return write_list(payroll::runs_list(db, format));
}

int list_closes(const std::string& db, payroll::ListFormat format) {
  return write_list(payroll::closes_list(db, format));
}

}  // namespace zarvo::cli
