/*
 * Turns a table name typed by the user into a table id, checking the name before the store's
 * schema, so an unknown name is reported first.
 */
#include "data/table_name.h"

#include <cctype>
#include <fmt/core.h>
#include <optional>
#include <string>

#include "zarvo/error.h"
#include "text/message_text.h"
#include "run/payroll_run.h"

namespace zarvo::payroll {

store::Table resolve_table(store::Connection& connection, std::string_view name) {
  std::string wanted(name);
  // toupper() is undefined for negative values, hence the cast through unsigned char.
  for (char& c : wanted) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::optional<store::Table> table;
  std::string names;
  for (const store::TableSchema& schema : store::kTables) {
    names += (names.empty() ? "" : ", ") + std::string(schema.name);
    if (schema.name == wanted) table = schema.table;
  }
  if (!table)
    throw Error(ErrorKind::CannotStart,
                fmt::format("no table {} in a zarvo store (tables: {})", shown_value(name), names));
  try {
    // Its error is rethrown as CannotStart, whatever kind it had.
    require_schema(connection);
  } catch (const Error& e) {
    throw Error(ErrorKind::CannotStart, printable(e.what()));
  }
  return *table;
}

}  // namespace zarvo::payroll
