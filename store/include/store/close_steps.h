// The statements a close and its undo make, by name: the store holds their
// SQL (store/sql/close_statements.h) and runs each for many parameter rows
// at once (Admin::run_each()), so that a close of any size costs a few
// round trips per batch of loans rather than one per statement, and no
// caller writes SQL. Parameters are listed as they are passed, from 1.
#pragma once

#include <cstddef>

namespace zarvo::store {

// The rows CloseStep::record_changes writes in one statement.
inline constexpr std::size_t kRecordedAtOnce = 64;

enum class CloseStep {
  // 1 = N_PRESTAMO (trailing blanks removed) -> the MSP row, as find() reads it.
  loan,
  // 1 = loan, 2 = concept (both trimmed) -> SALDO.SALDO of each matching row.
  balance,
  // 1 = the new SALDO.SALDO, 2 = loan, 3 = concept (both trimmed), 4 = the
  // balance it must hold now -> N_PRESTAMO of each row changed.
  set_balance,
  // 1 = the new date, 2 = N_PRESTAMO (exact), 3 = the date it must hold now
  // (NULL: none) -> N_PRESTAMO of the row changed.
  set_last_deduction,
  set_last_interest,
  // Both dates at once: 1 = the new F_ULT_DSCTO, 2 = the new F_ULT_INT,
  // 3 = N_PRESTAMO (exact), 4 and 5 = the dates they must hold now.
  set_dates,
  // 1..7 = a CLOSE_CHANGES row, schema order.
  record_change,
  // kRecordedAtOnce CLOSE_CHANGES rows, one after another.
  record_changes,
  // 1..10 = the CLOSES columns after ID -> the new ID, one past every earlier one.
  insert_close,
  // 1 = CLOSE_ID, 2 = the SEQ to start after, 3 = the row limit -> the
  // CLOSE_CHANGES rows of that close, in SEQ order.
  changes_of_close,
  // 1 = UNDONE_AT, 2 = UNDONE_BY, 3 = ID of a close in force -> its ID.
  mark_undone,
};

}  // namespace zarvo::store
