#include "data/table_name.h"

#include <cctype>
#include <fmt/core.h>
#include <string>

#include "zarvo/commands.h"
#include "text/message_text.h"
#include "run/payroll_run.h"

namespace zarvo::payroll {

int resolve_table(store::Connection& connection, std::string_view name, store::Table& table) {
  std::string wanted(name);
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
    tell("zarvo: no table {} in a zarvo store (tables: {})\n", shown_value(name), names);
    return kExitCannotStart;
  }
  try {
    require_schema(connection);
  } catch (const RunError& e) {
    tell("zarvo: {}\n", printable(e.what()));
    return kExitCannotStart;
  }
  return kExitOk;
}

}  // namespace zarvo::payroll
