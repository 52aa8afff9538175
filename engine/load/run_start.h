// What every command does first: open the store, make sure it holds the
// schema the run uses, and load the period and payroll type it is for.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

#include "records/records.h"
#include "store/store.h"
#include "zarvo/error.h"

namespace zarvo::payroll {

// A run that cannot start (no store, no schema, unknown period, payroll
// type or loan) is Error(ErrorKind::CannotStart), its message saying what
// to do and holding the stored codes as they are: whoever tells it makes
// them printable.

// The period and payroll type of `code`, checked; CannotStart when missing or
// unusable.
CPR load_period(store::Connection& connection, const std::string& code);
TNM load_payroll_type(store::Connection& connection, const std::string& code);

// Opens the store of `db` (never making one) and makes sure it holds every
// table and column the run uses: CannotStart naming what is missing if not.
std::unique_ptr<store::Connection> open_store(const std::string& db,
                                              store::Access access = store::Access::read_write);

// CannotStart naming what `connection`'s store lacks of the schema, if anything.
void require_schema(store::Connection& connection);

}  // namespace zarvo::payroll
