// zarvo import and zarvo export: loading a table from CSV and writing it
// back. Each throws zarvo::Error: InvalidRequest for a bad --encoding or
// --delimiter; CannotStart when the store cannot be opened, has no schema
// or the table is unknown (and, for export, when the store fails); (import)
// LoadFailed when the store failed while loading, Refused when the file
// was refused or cannot be read, and nothing was loaded; (export) Refused
// when a row holds a value import would not take back (table, row and
// column named), and the output is not written whole; OutputFailed when
// the output could not be written; Interrupted when SIGINT or SIGTERM
// ended it, with nothing loaded or written.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>

#include "zarvo/api.h"

namespace zarvo::payroll {

struct ImportOptions {
  std::string db;
  std::string table;     // TNM, CPR, ... in any case
  std::string file;      // "-" for standard input
  bool replace = false;  // empty the table first
  // Told rows loaded of how many (0: not known, as for a pipe); when set,
  // a regular file's records are counted first. May be empty.
  std::function<void(std::size_t done, std::size_t total)> progress;
  char delimiter = ',';  // between fields: ',', ';', '|' or '\t'
  // The file's encoding: "utf-8" (nothing converted), "latin-1" or
  // "windows-1252" (turned into UTF-8 as read); another name is exit 1.
  std::string encoding = "utf-8";
  bool decimal_comma = false;  // numbers written as 1.000,50, in number columns only
  // Turns non-zero when SIGINT or SIGTERM came (zarvo/interruption.h):
  // the load then stops and is rolled back.
  const std::atomic<int>* interrupted = nullptr;
};

struct Imported {
  std::string table;  // its name as the schema writes it
  std::size_t rows = 0;
};

// Loads the file; each problem of a refused file goes to `problem` as it
// is found ("FILE:LINE: COLUMN: VALUE: reason").
ZARVO_ENGINE_API Imported import_table(const ImportOptions& options,
                                       const std::function<void(const std::string&)>& problem);

struct ExportOptions {
  std::string db;
  std::string table;
  std::string output;  // empty: standard output; else the file appears only once complete
  // Turns non-zero when SIGINT or SIGTERM came: the export stops, and
  // --output does not appear.
  const std::atomic<int>* interrupted = nullptr;
  // Told rows written of how many; when set, the table's rows are counted
  // first. May be empty.
  std::function<void(std::size_t done, std::size_t total)> progress;
  bool bom = false;  // the CSV starts with a UTF-8 byte order mark, for spreadsheets
};

struct Exported {
  std::string table;  // its name as the schema writes it
  std::size_t rows = 0;
};

ZARVO_ENGINE_API Exported export_table(const ExportOptions& options);

}  // namespace zarvo::payroll
