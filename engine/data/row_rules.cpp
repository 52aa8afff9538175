/*
 * Table-specific row checks and the row keys used to compare and report rows. Rows of the five
 * record tables go through the data library's own loaders, so a row is judged by the code that
 * loads it; rows of other tables have no record problem here.
 */
#include "data/row_rules.h"

#include <algorithm>

#include "text/message_text.h"
#include "store/backend_rules.h"

namespace zarvo::payroll {

using store::Row;
using store::Table;
using store::TableSchema;

bool holds_records(Table table) {
  switch (table) {
    case Table::TNM:
    case Table::CPR:
    case Table::CMP:
    case Table::MSP:
    case Table::LIB:
      return true;
    default:
      return false;
  }
}

std::optional<datalib::FieldProblem> record_problem(Table table, const Row& row) {
  switch (table) {
    case Table::MSP: {
      MSP record;
      // Filled only because the loader asks for it; the caller gets the problem alone.
      std::string tipo;
      return datalib::load_msp(row, record, tipo);
    }
    case Table::CMP: {
      CMP record;
      return datalib::load_cmp(row, record);
    }
    case Table::CPR: {
      CPR record;
      return datalib::load_cpr(row, record);
    }
    case Table::TNM: {
      TNM record;
      return datalib::load_tnm(row, record);
    }
    case Table::LIB:
      return datalib::check_lib(row);
    default:
      return std::nullopt;
  }
}

std::optional<std::string> key_of(const TableSchema& schema, const Row& row) {
  std::string key;
  for (std::size_t i = 0; i < schema.key_columns; ++i) {
    // Keeps columns apart: without it ("AB", "C") and ("A", "BC") would give one key.
    if (i > 0) key += '\0';
    if (const auto* text = std::get_if<std::string>(&row[i]))
      key += store::trim_trailing_blanks(*text);
    else if (const auto* n = std::get_if<std::int64_t>(&row[i]))
      key += std::to_string(*n);
    else if (const auto* d = std::get_if<double>(&row[i]))
      key += std::to_string(*d);
    else
      return std::nullopt;
  }
  return key;
}

std::string shown_key(std::string key) {
  // Done before printable(), so the separators show as slashes.
  std::replace(key.begin(), key.end(), '\0', '/');
  return std::string("'").append(printable(key, kShownValueBytes)).append("'");
}

}  // namespace zarvo::payroll
