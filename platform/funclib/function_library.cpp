// The function library over the calling thread's store connection. A store
// failure gives the empty text or a balance of 0, as for a missing value,
// and is reported as a failure of the thread's run, so that the host never
// takes such a loan's entries as complete. So is a balance beyond the limits
// of a stored real, or one that is no number.
#include <string>

#include "datalib/record_codec.h"
#include "datalib/thread_binding.h"
#include "module/platform_interface.h"
#include "records/text_rules.h"

namespace zarvo {
namespace {

void report(std::string_view operation, const std::exception& e) {
  report_run_failure(operation, e.what(), std::string(operation) + " failed: " + e.what());
}

}  // namespace

std::string FNSQLFMT(std::string_view value) {
  std::string literal;
  literal.reserve(value.size() + 2);
  literal += '\'';
  for (char c : value) {
    if (c == '\'') literal += '\'';
    literal += c;
  }
  literal += '\'';
  return literal;
}

std::string LEERVSV(std::string_view name, std::uint8_t /*option*/, std::string_view description,
                    std::string_view type, std::string_view default_value, std::string_view /*extra1*/,
                    std::string_view /*extra2*/) {
  try {
    auto& connection = datalib::thread_connection();
    if (auto value = connection.setting(clip(name))) return *value;
    connection.register_setting(clip(name), default_value, description, type);
  } catch (const std::exception& e) {
    report("LEERVSV", e);
  }
  return std::string(default_value);
}

std::string VARCPTGEN(std::string_view concept_code, std::string_view /*no1*/, std::string_view /*no2*/,
                      std::string_view name, std::uint8_t /*option*/) {
  try {
    if (auto value = datalib::thread_connection().concept_setting(clip(concept_code), clip(name)))
      return *value;
  } catch (const std::exception& e) {
    report("VARCPTGEN", e);
  }
  return {};
}

double O_SLDMSP(std::string_view loan, std::string_view concept_code, std::uint8_t /*option1*/,
                std::uint8_t /*option2*/, std::uint8_t /*option3*/) {
  double balance = 0;
  try {
    balance = datalib::thread_connection().balance(clip(loan), clip(concept_code)).value_or(0.0);
  } catch (const store::BadValue& e) {
    // A balance that is no number is no balance of 0: the loan fails, the
    // stored value named, as one beyond the limits does.
    const std::string what =
        std::string(e.what()) + " (concept " + std::string(clip(concept_code)) + "); the balance is not used";
    report_run_failure("reading " + e.field, what, what);
    return 0;
  } catch (const std::exception& e) {
    report("O_SLDMSP", e);
    return 0;
  }
  // A balance is held to the limits of every other stored real: beyond
  // them no amount worked out from it could be stored or trusted.
  if (auto problem = datalib::check_real("SALDO.SALDO", balance)) {
    const std::string what = datalib::describe(*problem) + " (concept " + std::string(clip(concept_code)) +
                             "); the balance is not used";
    report_run_failure("reading " + problem->field, what, what);
    return 0;
  }
  return balance;
}

}  // namespace zarvo
