// zarvo import and zarvo export: loading a table from CSV and writing it
// back. Each returns the process exit status:
//   0 done; 1 bad command line (main's); 2 the store cannot be opened, has
//   no schema, the table is unknown, or the store failed while loading;
//   3 (import) the file was refused or cannot be read, and nothing was
//   loaded; (export) a row holds a value import would not take back
//   (table, row and column named), and the output is not written whole;
//   5 (export) the output could not be written; 128 + the signal's number
//   when SIGINT or SIGTERM ended it, with nothing loaded or written.
#pragma once

#include <atomic>
#include <string>

#include "zarvo/api.h"

namespace zarvo::payroll {

inline constexpr int kExitFileRefused = 3;
inline constexpr int kExitExportRefused = 3;

struct ImportOptions {
  std::string db;
  std::string table;      // TNM, CPR, ... in any case
  std::string file;       // "-" for standard input
  bool replace = false;   // empty the table first
  bool progress = false;  // draw a progress bar on stderr
  char delimiter = ',';   // between fields: ',', ';', '|' or '\t'
  // The file's encoding: "utf-8" (nothing converted), "latin-1" or
  // "windows-1252" (turned into UTF-8 as read); another name is exit 1.
  std::string encoding = "utf-8";
  bool decimal_comma = false;  // numbers written as 1.000,50, in number columns only
  // Turns non-zero when SIGINT or SIGTERM came (zarvo/interruption.h):
  // the load then stops and is rolled back.
  const std::atomic<int>* interrupted = nullptr;
};

ZARVO_ENGINE_API int import_command(const ImportOptions& options);
// `output` empty: standard output; else the file appears only once complete.
// With `bom` the CSV starts with a UTF-8 byte order mark, for spreadsheets.
// When `interrupted` turns non-zero the export stops, and --output does not
// appear. `progress`: draw a progress bar of the rows on stderr.
ZARVO_ENGINE_API int export_command(const std::string& db, const std::string& table,
                                    const std::string& output, const std::atomic<int>* interrupted = nullptr,
                                    bool progress = false, bool bom = false);

}  // namespace zarvo::payroll
