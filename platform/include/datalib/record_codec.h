// Conversion between stored rows and record buffers. Loading checks every
// value against its field: a text longer than the field, a date that is not
// a date (or lies outside 1801-9999), a number out of the field's range or
// not a number at all is reported, never cut or guessed.
#pragma once

#include <optional>
#include <string>

#include "records/number_rules.h"
#include "records/records.h"
#include "store/store.h"

namespace zarvo::datalib {

// A stored value that does not fit its record field.
struct FieldProblem {
  std::string field;   // "MSP.EMPLEADO"
  std::string value;   // the value as stored, rendered as text
  std::string reason;  // "longer than 40 bytes"
};

// Reals must be finite and below this in magnitude (fits_stored_real()).
inline constexpr double kRealLimit = ::zarvo::kRealLimit;

// Each load fills its outputs only when every value fits; on a problem
// they keep what they held. Beyond the field limits a loan needs a
// non-blank EMPLEADO, a period both its dates with F_FIN not before F_INI,
// and a payroll type its DIAS_PERIODO (see the rules in record_codec.cpp).
std::optional<FieldProblem> load_msp(const store::Row& row, MSP& out, std::string& tipo);
std::optional<FieldProblem> load_cmp(const store::Row& row, CMP& out);
std::optional<FieldProblem> load_cpr(const store::Row& row, CPR& out);
std::optional<FieldProblem> load_tnm(const store::Row& row, TNM& out);
// Checks a LIB row (as stored in the LIB table) against the LIB record.
std::optional<FieldProblem> check_lib(const store::Row& row);

// The MSP row of a record buffer, for a rewrite.
store::Row msp_row(const MSP& record, std::string_view tipo);

// A value of `record` that a rewrite would store but a load would refuse
// (a derived CUOTA beyond the real limits); nullopt when it all fits.
std::optional<FieldProblem> check_rewrite(const MSP& record);

// `value` of `field` ("SALDO.SALDO") against the limits of every stored
// real; nullopt when it fits.
std::optional<FieldProblem> check_real(std::string field, double value);

// "field MSP.CUOTA value 2.1e+15: out of range ...", for messages.
std::string describe(const FieldProblem& problem);

// The date rule of every date field: NULL or '' is no date; otherwise
// 'YYYY-MM-DD' of a true date between 1801 and 9999. Fills `out` and gives
// nothing when the value fits, else why it does not (out is left alone).
std::optional<std::string> date_problem(const store::Value& value, RecordDate& out);

// 'YYYY-MM-DD' of a record date; NULL for no date.
store::Value date_value(RecordDate date);

// A stored value as text, for messages.
std::string describe(const store::Value& value);

}  // namespace zarvo::datalib
