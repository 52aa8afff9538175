/*
 * Turns each CloseStep into one Statement: SQL text plus the column types of its parameters,
 * listed in the order the parameters are numbered. The updates number the new values first, then
 * the key, then the values expected in the row. Their RETURNING answers a row only when the guard
 * matched, so an empty answer means nothing was written.
 */
#include "sql/close_statements.h"

#include <string>

#include "sql/sql_text.h"

namespace zarvo::store::sql {
namespace {

using enum ColumnType;

std::string p(const Dialect& dialect, std::size_t number) { return parameter(dialect, number); }

// `column` holds parameter `number`, NULL matching NULL.
std::string holds(const Dialect& dialect, const std::string& column, std::size_t number) {
  // Plain = yields NULL when both sides are NULL, so a date never set would fail the guard without
  // the second branch. Naming the same number twice lets one bound value serve both tests.
  return "(" + column + " = " + p(dialect, number) + " OR (" + column + " IS NULL AND " + p(dialect, number) +
         " IS NULL))";
}

// The loan key is compared as stored, not trimmed, so it must be passed with its trailing blanks.
// `column` is spliced into the text and must be a fixed name.
Statement set_date(const Dialect& dialect, const std::string& column) {
  return {"UPDATE MSP SET " + column + " = " + p(dialect, 1) + " WHERE N_PRESTAMO = " + p(dialect, 2) +
              " AND " + holds(dialect, column, 3) + " RETURNING N_PRESTAMO",
          {Date, Text, Date}};
}

}  // namespace

Statement close_step(const Dialect& dialect, CloseStep step) {
  switch (step) {
    case CloseStep::loan:
      // Two rows: a key equal to another's but for trailing blanks is refused, never closed for it.
      return find_up_to(dialect, Table::MSP, 2);
    // Two rows here as well: set_balance matches trimmed keys and would change every twin holding
    // the expected amount.
    case CloseStep::balance:
      return balances_up_to(dialect, 2);
    case CloseStep::set_balance:
      return {"UPDATE SALDO SET SALDO = " + p(dialect, 1) + " WHERE rtrim(N_PRESTAMO) = " + p(dialect, 2) +
                  " AND rtrim(CONCEPTO) = " + p(dialect, 3) + " AND SALDO = " + p(dialect, 4) +
                  " RETURNING N_PRESTAMO",
              {Real, Text, Text, Real}};
    case CloseStep::set_last_deduction:
      return set_date(dialect, "F_ULT_DSCTO");
    case CloseStep::set_last_interest:
      return set_date(dialect, "F_ULT_INT");
    // One statement guards both dates, so if either differs neither is written.
    case CloseStep::set_dates:
      return {"UPDATE MSP SET F_ULT_DSCTO = " + p(dialect, 1) + ", F_ULT_INT = " + p(dialect, 2) +
                  " WHERE N_PRESTAMO = " + p(dialect, 3) + " AND " + holds(dialect, "F_ULT_DSCTO", 4) +
                  " AND " + holds(dialect, "F_ULT_INT", 5) + " RETURNING N_PRESTAMO",
              {Date, Date, Text, Date, Date}};
    case CloseStep::record_change:
      return insert(dialect, Table::CLOSE_CHANGES);
    case CloseStep::record_changes: {
      const TableSchema& changes = schema_of(Table::CLOSE_CHANGES);
      const std::size_t width = changes.columns.size();
      std::string sql = "INSERT INTO CLOSE_CHANGES (" + sql_text::all_columns(changes) + ") VALUES ";
      std::vector<ColumnType> types;
      for (std::size_t row = 0; row < kRecordedAtOnce; ++row) {
        // Numbering runs on across rows: with a width of 8, row 2 starts at parameter 17. The text
        // always needs values for exactly kRecordedAtOnce rows.
        sql += (row == 0 ? "(" : ", (") + sql_text::parameters(dialect.marker, row * width + 1, width) + ")";
        for (const Column& column : changes.columns) types.push_back(column.type);
      }
      return {std::move(sql), std::move(types)};
    }
    case CloseStep::insert_close: {
      const TableSchema& closes = schema_of(Table::CLOSES);
      std::vector<ColumnType> types;
      // Starts at 1 because the ID is computed, not bound; parameter 1 is the second column.
      for (std::size_t i = 1; i < closes.columns.size(); ++i) types.push_back(closes.columns[i].type);
      return {"INSERT INTO CLOSES (" + sql_text::column_list(closes, 0, closes.columns.size()) +
                  ") SELECT COALESCE(MAX(ID), 0) + 1, " +
                  sql_text::parameters(dialect.marker, 1, closes.columns.size() - 1) +
                  " FROM CLOSES RETURNING ID",
              std::move(types)};
    }
    // Pages by SEQ: passing the last SEQ read as parameter 2 continues after it.
    case CloseStep::changes_of_close:
      return {"SELECT " + sql_text::all_columns(schema_of(Table::CLOSE_CHANGES)) +
                  " FROM CLOSE_CHANGES WHERE CLOSE_ID = " + p(dialect, 1) + " AND SEQ > " + p(dialect, 2) +
                  " ORDER BY SEQ LIMIT " + p(dialect, 3),
              {Integer, Integer, Integer}};
    // The status test lets a close be undone once; a repeat answers no row.
    case CloseStep::mark_undone:
      return {"UPDATE CLOSES SET STATUS = 'undone', UNDONE_AT = " + p(dialect, 1) + ", UNDONE_BY = " +
                  p(dialect, 2) + " WHERE ID = " + p(dialect, 3) + " AND STATUS = 'closed' RETURNING ID",
              {Text, Text, Integer}};
  }
  return {};
}

}  // namespace zarvo::store::sql
