// The commands as the command line runs them: each calls the engine's API,
// prints what it answers on stdout and stderr, and returns the exit status
// (a zarvo::Error that reaches here is told by main, in one place).
#pragma once

#include <string>

#include "zarvo/check_command.h"
#include "zarvo/close_command.h"
#include "zarvo/commands.h"
#include "zarvo/data_commands.h"
#include "zarvo/journal_lists.h"
#include "zarvo/merge_command.h"
#include "zarvo/schedule_command.h"

namespace zarvo::cli {

int init(const std::string& db, bool force);
int list_runs(const std::string& db, payroll::ListFormat format);
int list_closes(const std::string& db, payroll::ListFormat format);
int explain(const std::string& db, const std::string& period, const std::string& payroll_type,
            const std::string& loan);
int schedule(const payroll::ScheduleOptions& options);
int merge(const payroll::MergeOptions& options);
// Each draws its progress bar on stderr when `progress`.
int import_table(payroll::ImportOptions options, bool progress);
int export_table(payroll::ExportOptions options, bool progress);
int close(payroll::CloseOptions options, bool progress);
// The progress bar is drawn on stderr when `progress`.
int run(const payroll::RunOptions& options, bool progress);
int demo(const std::string& db, std::size_t loans, std::size_t threads);
// The problems as one JSON document when `json`, else a line each.
int check(const payroll::CheckOptions& options, bool json);

}  // namespace zarvo::cli
