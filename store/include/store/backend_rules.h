// Rules every backend applies alike to what it is asked and what it has
// stored, kept in one place so that the backends cannot drift apart.
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "records/number_rules.h"
#include "records/text_rules.h"
#include "store/store.h"

namespace zarvo::store {

// What a connection was doing when a statement failed, for the message:
// "reading" + "VSV". Both parts are constants.
struct Doing {
  Doing(const char* what_text) : what(what_text) {}  // implicit: most callers pass one text
  Doing(std::string_view what_text, std::string_view table_name) : what(what_text), table(table_name) {}
  std::string_view what;
  std::string_view table;  // may be empty
};

// The message of every failed store operation: "<store>: <what>[ <table>]:
// <text>", where the store is its display name (a URL's password masked)
// and the text is the driver's, with what a backend adds to it.
inline std::string failure_message(std::string_view store, Doing doing, std::string_view text) {
  std::string out(store);
  out += ": ";
  out += doing.what;
  if (!doing.table.empty()) {
    out += ' ';
    out += doing.table;
  }
  out += ": ";
  out += text;
  return out;
}

// The message of a store that could not be opened: "cannot open store
// <store>: <text>".
inline std::string open_failure_message(std::string_view store, std::string_view text) {
  return "cannot open store " + std::string(store) + ": " + std::string(text);
}

// The runtime's error text of a pass-through statement that failed:
// "Statement failed", with the driver's code in parentheses when it gave
// one ("Statement failed (SQLITE_ERROR)", "(SQLSTATE 42P01)").
inline std::string statement_failed_text(std::string_view code) {
  if (code.empty()) return "Statement failed";
  return "Statement failed (" + std::string(code) + ")";
}

// Lookups compare keys with trailing blanks removed: the records' clip()
// rule, which like SQL's rtrim() counts only spaces as blanks.
inline std::string_view trim_trailing_blanks(std::string_view text) { return clip(text); }

// A stored value for the message of a BadValue: a text quoted and cut
// after kShownKeyBytes bytes, a BLOB's bytes as x'..' (cut alike).
inline std::string shown_stored(std::string_view bytes, bool blob) {
  const bool cut = bytes.size() > kShownKeyBytes;
  bytes = bytes.substr(0, kShownKeyBytes);
  std::string shown = blob ? "x'" : "'";
  if (blob) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (char c : bytes) {
      const auto byte = static_cast<unsigned char>(c);
      shown += kHex[byte >> 4];
      shown += kHex[byte & 0xf];
    }
  } else {
    shown += bytes;
  }
  shown += cut ? "...'" : "'";
  return shown;
}

// A stored balance as a number. A real or an integer is taken as it is,
// NULL as 0 (a balance that holds nothing). A text counts only when it is
// a number by the records' text-to-number rule (blanks around it, an
// optional sign, digits, an optional fraction): any other text, like a
// BLOB (`blob`), is refused with BadValue, as every other stored number
// that is no number is, rather than taken for a balance of 0.
inline double balance_value(const Value& value, bool blob = false) {
  if (const auto* real = std::get_if<double>(&value)) return *real;
  if (const auto* integer = std::get_if<std::int64_t>(&value)) return static_cast<double>(*integer);
  const auto* text = std::get_if<std::string>(&value);
  if (text == nullptr) return 0.0;
  if (!blob)
    if (const auto number = number_in_text(*text)) return *number;
  throw BadValue("SALDO.SALDO", shown_stored(*text, blob), "not a number");
}

// A column a store has, as its catalogue gives it.
struct StoredColumn {
  std::string name;  // any letter case
  bool text;         // declared as a text (SQLite: of text affinity)
};

// What `schema`'s table lacks, given the columns the store has of it (none:
// the table is missing), appended to `problems`. Key columns that are texts
// in the schema must be declared as texts: the lookups trim them and the
// paging compares them as texts.
inline void add_table_problems(const TableSchema& schema, const std::vector<StoredColumn>& stored,
                               std::vector<std::string>& problems) {
  const std::string table(schema.name);
  if (stored.empty()) {
    problems.push_back("no table " + table);
    return;
  }
  for (std::size_t i = 0; i < schema.columns.size(); ++i) {
    const Column& column = schema.columns[i];
    const auto found = std::find_if(stored.begin(), stored.end(),
                                    [&](const StoredColumn& s) { return upper(s.name) == column.name; });
    if (found == stored.end()) {
      problems.push_back("table " + table + " has no column " + std::string(column.name));
    } else if (i < schema.key_columns && column.type == ColumnType::Text && !found->text) {
      problems.push_back(table + "." + std::string(column.name) + " is not declared as a text");
    }
  }
}

// True when `stored` has every column of `names` (any letter case).
inline bool has_columns(const std::vector<StoredColumn>& stored,
                        std::initializer_list<std::string_view> names) {
  return std::all_of(names.begin(), names.end(), [&](std::string_view name) {
    return std::any_of(stored.begin(), stored.end(),
                       [&](const StoredColumn& s) { return upper(s.name) == name; });
  });
}

// A key rows_after() passes over, for a message: the key as a loan is
// named ("NULL", a BLOB as x'..', a text as it is, cut after
// kShownKeyBytes with "..."), why it cannot be paged ("value x'00FF': not
// a text (a BLOB)") and, for a text cut so, its whole length in bytes
// (else 0), so that keys alike in their first bytes can be told apart.
struct UnpageableKey {
  std::string key;
  std::string why;
  std::size_t cut_from_bytes = 0;
};

// The UnpageableKey of `storage_class` as SQLite's typeof() names it, the
// key's first bytes (up to kShownKeyBytes + 1) and its length in bytes.
inline UnpageableKey unpageable_key(std::string_view storage_class, std::string_view first_bytes,
                                    std::int64_t length, std::size_t max_bytes) {
  const bool cut = first_bytes.size() > kShownKeyBytes;
  first_bytes = first_bytes.substr(0, kShownKeyBytes);
  if (storage_class == "null") return {"NULL", "value NULL: not a text", 0};
  if (storage_class == "blob") {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string shown = "x'";
    for (char c : first_bytes) {
      const auto byte = static_cast<unsigned char>(c);
      shown += kHex[byte >> 4];
      shown += kHex[byte & 0xf];
    }
    shown += cut ? "...'" : "'";
    return {shown, "value " + shown + ": not a text (a BLOB)", 0};
  }
  std::string shown(first_bytes);
  if (storage_class != "text") return {shown, "value " + shown + ": not a text (a number)", 0};
  return {shown + (cut ? "..." : ""),
          "value '" + shown + (cut ? "...'" : "'") + ": longer than " + std::to_string(max_bytes) +
              " bytes (" + std::to_string(length) + ")",
          cut && length > 0 ? static_cast<std::size_t>(length) : 0};
}

inline bool is_keyed(Table table) {
  return table == Table::TNM || table == Table::CPR || table == Table::CMP || table == Table::MSP;
}

// find() and rows_after() serve the tables with one text key.
inline void require_keyed(Table table, std::string_view operation) {
  if (!is_keyed(table))
    throw std::invalid_argument(std::string(operation) + " is for TNM, CPR, CMP and MSP, not " +
                                std::string(schema_of(table).name));
}

// A row to write has one value per column of its table.
inline void require_width(Table table, const Row& row) {
  const TableSchema& schema = schema_of(table);
  if (row.size() != schema.columns.size())
    throw std::invalid_argument("a " + std::string(schema.name) + " row has " +
                                std::to_string(schema.columns.size()) + " columns; this one has " +
                                std::to_string(row.size()));
}

}  // namespace zarvo::store
