// The one schema of every store: a table per record, named by its prefix, a
// column per field, named by the field in upper case. Dates are ISO-8601
// text (SQLite) or DATE (PostgreSQL); NULL or '' is "no date". Reals are
// REAL / DOUBLE PRECISION, longs INTEGER, texts TEXT.
//
// The column lists below are the order in which rows travel between a store
// and the data library (store::Row). The tables of records (TNM, CPR, CMP,
// MSP, LIB) take theirs from the records' field tables
// (records/record_fields.h).
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

#include "records/record_fields.h"

namespace zarvo::store {

enum class Table { TNM, CPR, CMP, MSP, LIB, RRU, VSV, CPTVAR, SALDO, RUNS, CLOSES, CLOSE_CHANGES };

enum class ColumnType { Text, Real, Integer, Date };

struct Column {
  std::string_view name;
  ColumnType type;
  // The most bytes a value of this column may hold when it is read into a
  // record; 0 for no limit. Reads hand over at most one byte more of a
  // text (of a text or a blob held in a column of another type too), which
  // is enough to see that it is too long, so that a huge stored value
  // never fills memory. A key longer than this is not paged through.
  std::size_t max_bytes = 0;
};

// Of a key too long to page by, this many first bytes are read, for the
// message that names its loan.
inline constexpr std::size_t kShownKeyBytes = 80;

struct TableSchema {
  Table table;
  std::string_view name;
  std::span<const Column> columns;
  std::size_t key_columns;  // the first n columns are the primary key (0: none)
};

namespace columns {
using enum ColumnType;

// The kind of column that holds a record field of `kind`.
constexpr ColumnType column_type(record_fields::Kind kind) {
  switch (kind) {
    case record_fields::Kind::Text:
      return Text;
    case record_fields::Kind::Real:
      return Real;
    case record_fields::Kind::Long:
      return Integer;
    case record_fields::Kind::Date:
      return Date;
  }
  return Text;
}

// The columns of a record's table: its field table's, in its order.
template <class Record, std::size_t N>
constexpr std::array<Column, N> of_fields(const std::array<record_fields::Field<Record>, N>& fields) {
  std::array<Column, N> out{};
  for (std::size_t i = 0; i < N; ++i)
    out[i] = Column{fields[i].column, column_type(fields[i].kind), fields[i].max_bytes};
  return out;
}

inline constexpr std::array<Column, 4> TNM = of_fields(record_fields::kTnm);
inline constexpr std::array<Column, 3> CPR = of_fields(record_fields::kCpr);
inline constexpr std::array<Column, 6> CMP = of_fields(record_fields::kCmp);
inline constexpr std::array<Column, 16> MSP = of_fields(record_fields::kMsp);
inline constexpr std::array<Column, 6> LIB = of_fields(record_fields::kLib);
// Not read into records by scans: traces, settings and balances have no limit.
// RUN_ID: the RUNS row of the run that wrote the line; NULL for lines
// written outside a run or before the column existed.
inline constexpr std::array<Column, 3> RRU{{{"ID", Integer}, {"TEXTO", Text}, {"RUN_ID", Integer}}};
inline constexpr std::array<Column, 4> VSV{
    {{"NOMBRE", Text}, {"VALOR", Text}, {"DESCRIPCION", Text}, {"TIPO", Text}}};
inline constexpr std::array<Column, 3> CPTVAR{{{"CONCEPTO", Text}, {"NOMBRE", Text}, {"VALOR", Text}}};
inline constexpr std::array<Column, 3> SALDO{{{"N_PRESTAMO", Text}, {"CONCEPTO", Text}, {"SALDO", Real}}};
// The run journal: one row per `zarvo run`, written as it starts and again
// as it ends. Times are UTC text 'YYYY-MM-DDTHH:MM:SSZ'; TOTALS is a JSON
// object {"CUO":{"entries":2,"total":150.5}}, amounts as plain decimals (one
// text rather than a child table keeps the row whole: it is written in one
// statement with the status). PERIOD_START, PERIOD_END and PERIOD_DAYS are
// the period's dates ('YYYY-MM-DD') and the payroll type's DIAS_PERIODO as
// the run read them, for the close; NULL in a row journaled before they
// existed.
inline constexpr std::array<Column, 22> RUNS{
    {{"ID", Integer},
     {"PERIOD", Text},
     {"PAYROLL_TYPE", Text},
     {"STARTED", Text},
     {"ENDED", Text},
     {"STATUS", Text},  // started, completed, failed, interrupted
     {"PID", Integer},
     {"HOST", Text},
     {"LOANS_ASKED", Integer},  // loans named by --loan; 0: every loan
     {"LOANS_RUN", Integer},
     {"LOANS_NOTHING_TO_DEDUCT", Integer},
     {"LOANS_REJECTED", Integer},
     {"LOANS_FAILED", Integer},
     {"LOANS_LEDGER_FAILED", Integer},
     {"ENTRIES", Integer},
     {"TOTALS", Text},
     {"OUTPUT_SHA256", Text},  // of the output's bytes as written
     {"VERSION", Text},
     {"SHARD", Text},  // "K/N" of a --shard run; NULL: every loan
     {"PERIOD_START", Text},
     {"PERIOD_END", Text},
     {"PERIOD_DAYS", Real}}};
// The close journal: one row per `zarvo close` of a run; every field the
// close changed is a CLOSE_CHANGES row of it, written in the close's
// transaction, so that an undo can put the before values back. CHANGES is
// NULL for a close made so; a close made by an earlier zarvo kept them
// there instead, as a JSON array ([{"loan":"P1","field":"SALDO.SALDO",
// "concept":"CUO","before":1000,"after":900}], dates as 'YYYY-MM-DD' or
// null), which an undo still reads.
inline constexpr std::array<Column, 11> CLOSES{{{"ID", Integer},
                                                {"RUN_ID", Integer},  // the RUNS row closed
                                                {"PERIOD", Text},
                                                {"PAYROLL_TYPE", Text},
                                                {"CLOSED_AT", Text},  // UTC, as RUNS keeps times
                                                {"CLOSED_BY", Text},  // the OS user
                                                {"FORCED", Integer},  // 1 when --force let it through
                                                {"STATUS", Text},     // closed, undone
                                                {"UNDONE_AT", Text},
                                                {"UNDONE_BY", Text},
                                                {"CHANGES", Text}}};
// One field a close changed: CLOSE_ID and SEQ (from 1, in the order the
// close made them) are the key. FIELD is "SALDO.SALDO" (of CONCEPT),
// "MSP.F_ULT_DSCTO" or "MSP.F_ULT_INT"; the values are texts: a balance as
// the shortest decimal that reads back as the same real, a date as
// 'YYYY-MM-DD', NULL for none.
inline constexpr std::array<Column, 7> CLOSE_CHANGES{{{"CLOSE_ID", Integer},
                                                      {"SEQ", Integer},
                                                      {"LOAN", Text},  // MSP.N_PRESTAMO as stored
                                                      {"FIELD", Text},
                                                      {"CONCEPT", Text},
                                                      {"VALUE_BEFORE", Text},
                                                      {"VALUE_AFTER", Text}}};
}  // namespace columns

inline constexpr std::array<TableSchema, 12> kTables{{
    {Table::TNM, "TNM", columns::TNM, 1},
    {Table::CPR, "CPR", columns::CPR, 1},
    {Table::CMP, "CMP", columns::CMP, 1},
    {Table::MSP, "MSP", columns::MSP, 1},
    {Table::LIB, "LIB", columns::LIB, 0},
    {Table::RRU, "RRU", columns::RRU, 1},
    {Table::VSV, "VSV", columns::VSV, 1},
    {Table::CPTVAR, "CPTVAR", columns::CPTVAR, 2},
    {Table::SALDO, "SALDO", columns::SALDO, 2},
    {Table::RUNS, "RUNS", columns::RUNS, 1},
    {Table::CLOSES, "CLOSES", columns::CLOSES, 1},
    {Table::CLOSE_CHANGES, "CLOSE_CHANGES", columns::CLOSE_CHANGES, 2},
}};

constexpr const TableSchema& schema_of(Table table) { return kTables[static_cast<std::size_t>(table)]; }

// Index of a column in its table's list; columns are known at compile time.
constexpr std::size_t column_index(Table table, std::string_view name) {
  const auto& cols = schema_of(table).columns;
  for (std::size_t i = 0; i < cols.size(); ++i)
    if (cols[i].name == name) return i;
  return cols.size();
}

}  // namespace zarvo::store
