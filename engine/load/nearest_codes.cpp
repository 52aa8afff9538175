#include "load/nearest_codes.h"

#include <limits>

#include "zarvo/message_text.h"
#include "zarvo/nearest_names.h"

namespace zarvo::payroll {
namespace {
// Keys read on each side of the code and among its case variants: enough
// to choose kNearestCodes from, few enough for any table.
constexpr std::size_t kCandidates = 8;
}  // namespace

std::string nearest_codes_note(store::RunData& data, store::Table table, const std::string& code) {
  const std::vector<std::string> keys = data.keys_near(table, code, kCandidates);
  if (keys.empty()) return "; " + std::string(store::schema_of(table).name) + " holds none";
  // Every candidate is near in key order, so none is left out for its distance.
  const std::vector<std::string> nearest =
      nearest_names(code, keys, kNearestCodes, std::numeric_limits<std::size_t>::max());
  if (nearest.empty()) return {};
  std::string note = "; the nearest stored: ";
  for (std::size_t i = 0; i < nearest.size(); ++i) note += (i == 0 ? "" : ", ") + shown_value(nearest[i]);
  return note;
}

}  // namespace zarvo::payroll
