// Loading one table of a store from a CSV file, all of it or nothing.
//
// The first record is the header: it names the columns, in any order, by
// their names in any case; a column it leaves out is NULL in every row,
// but every key column must be there. Each later record is one row, and
// each of its values must pass the rules the runner applies to stored
// rows: the cell rules of csv_values.h, then for TNM, CPR, CMP, MSP
// and LIB the data library's record checks (datalib/record_codec.h), and
// for every table with a key: the key present, and no key (trailing blanks
// removed, as lookups compare keys) twice in the file or, unless the table
// is replaced, already in the table.
//
// The file may be written as a spreadsheet in another locale saves it (see
// ImportFormat); by default it is read as zarvo writes CSV, nothing guessed.
#pragma once

#include <atomic>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

#include "csv/csv_reader.h"
#include "store/store.h"

namespace zarvo::payroll {

struct ImportResult {
  bool loaded = false;       // every row went in; else the file was refused and nothing changed
  std::size_t rows = 0;      // rows loaded
  std::size_t problems = 0;  // problems handed to the report
  int signal = 0;            // the signal that ended the load before its commit; nothing then changed
};

struct ImportCallbacks {
  // One problem of the file: "NAME:LINE: COLUMN: VALUE: reason", or
  // "NAME:LINE: reason" for one that is not about a single value.
  std::function<void(const std::string&)> report;
  // Rows of the file read so far and how many it has (0 when not known).
  std::function<void(std::size_t done, std::size_t total)> progress;
  // Looked at after each record and before the commit: once it is not 0,
  // the load stops and is rolled back.
  const std::atomic<int>* interrupted = nullptr;
};

struct ImportFormat {
  CsvFormat csv;               // delimiter and encoding of the file
  bool decimal_comma = false;  // numbers as "1.000,50" (data/decimal_comma.h), in number columns only
};

// Reads CSV from `in` (`name` in messages; `rows` the records it holds
// after the header, or 0 when not known) into `table`, in one transaction, first emptying the table when
// `replace`. Every problem of the file is reported, not only the first;
// with one, nothing is loaded. Throws store::StoreError when the store
// fails, and then too nothing of the file is kept.
ImportResult import_csv(store::Connection& connection, store::Table table, std::FILE* in,
                        std::string_view name, std::size_t rows, bool replace,
                        const ImportCallbacks& callbacks, const ImportFormat& format = {});

}  // namespace zarvo::payroll
