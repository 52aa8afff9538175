/*
 * Matches a table name in any letter case against the store's tables, then requires a schema in
 * the store; either failure prints to stderr and returns kExitCannotStart.
 */
#include "payroll/table_name.h"

#include <cctype>
#include <fmt/core.h>
#include <string>

#include "payroll/commands.h"

namespace zarvo::payroll {

int resolve_table(store::Connection& connection, std::string_view name, store::Table& table) {
  std::string wanted(name);
  // The unsigned cast matters: toupper is undefined for a negative char. "msp" becomes "MSP".
  for (char& c : wanted) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  bool known = false;
  std::string names;
  for (const store::TableSchema& schema : store::kTables) {
    names += (names.empty() ? "" : ", ") + std::string(schema.name);
    if (schema.name == wanted) {
      table = schema.table;
      known = true;
    }
  }
  if (!known) {
    fmt::print(stderr, "zarvo: no table {} in a zarvo store (tables: {})\n", name, names);
    return kExitCannotStart;
  }
  // `table` is already set here, so only the return code tells success.
  if (!connection.has_schema()) {
    fmt::print(stderr, "zarvo: {} has no zarvo schema (make it with zarvo init)\n",
               connection.display_name());
    return kExitCannotStart;
  }
  return kExitOk;
}

}  // namespace zarvo::payroll
