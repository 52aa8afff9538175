// The SQL of a close and its undo (store/close_steps.h), built from the
// schema and a backend's Dialect as every shared statement is.
//
// A change is written only where the row still holds the value the close
// read (or, for an undo, left): a store changed meanwhile by another
// program changes no row, and the caller refuses instead of writing over
// it. Comparing with what was read keeps a close from holding tables
// locked: no table lock is taken, only the rows changed are locked, each
// until the close commits.
#pragma once

#include "sql/dialect.h"
#include "sql/statements.h"
#include "store/close_steps.h"

namespace zarvo::store::sql {

Statement close_step(const Dialect& dialect, CloseStep step);

}  // namespace zarvo::store::sql
