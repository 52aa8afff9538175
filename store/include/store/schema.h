// The one schema of every store: a table per record, named by its prefix, a
// column per field, named by the field in upper case. Dates are ISO-8601
// text (SQLite) or DATE (PostgreSQL); NULL or '' is "no date". Reals are
// REAL / DOUBLE PRECISION, longs INTEGER, texts TEXT.
//
// The column lists below are the order in which rows travel between a store
// and the data library (store::Row).
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

namespace zarvo::store {

enum class Table { TNM, CPR, CMP, MSP, LIB, RRU, VSV, CPTVAR, SALDO, RUNS, CLOSES };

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
inline constexpr std::size_t kCodeBytes = 40;     // keys: loan, employee, period, type codes
inline constexpr std::size_t kConceptBytes = 4;   // concept codes
inline constexpr std::size_t kFlagBytes = 1;      // MODALIDAD, BASE_DIAS
inline constexpr std::size_t kDateBytes = 10;     // 'YYYY-MM-DD'
inline constexpr std::size_t kReferenceBytes = 60;
// A number column holds no text a record can take; a text found there is
// read only as far as a message shows it.
inline constexpr std::size_t kNumberBytes = 40;

inline constexpr std::array<Column, 4> TNM{{{"CODIGO", Text, kCodeBytes},
                                            {"DIAS_PERIODO", Real, kNumberBytes},
                                            {"FACTOR", Real, kNumberBytes},
                                            {"DIVISOR", Real, kNumberBytes}}};
inline constexpr std::array<Column, 3> CPR{{{"CODIGO", Text, kCodeBytes},
                                            {"F_INI", Date, kDateBytes},
                                            {"F_FIN", Date, kDateBytes}}};
inline constexpr std::array<Column, 6> CMP{{{"CODIGO", Text, kCodeBytes},
                                            {"CPT_CUOTA", Text, kConceptBytes},
                                            {"CPT_INTERES", Text, kConceptBytes},
                                            {"REBAJA_SALDO", Real, kNumberBytes},
                                            {"CPT_PORCENTAJE", Text, kConceptBytes},
                                            {"VALOR_MINIMO", Real, kNumberBytes}}};
inline constexpr std::array<Column, 16> MSP{{{"N_PRESTAMO", Text, kCodeBytes},
                                             {"EMPLEADO", Text, kCodeBytes},
                                             {"TIPO", Text, kCodeBytes},
                                             {"F_INICIO", Date, kDateBytes},
                                             {"VALOR", Real, kNumberBytes},
                                             {"PLAZO", Integer, kNumberBytes},
                                             {"AMORTIZACION", Integer, kNumberBytes},
                                             {"MODALIDAD", Text, kFlagBytes},
                                             {"TASA", Real, kNumberBytes},
                                             {"PER_I", Integer, kNumberBytes},
                                             {"PLAZO_REBAJA", Integer, kNumberBytes},
                                             {"F_ULT_DSCTO", Date, kDateBytes},
                                             {"F_ULT_INT", Date, kDateBytes},
                                             {"CUOTA", Real, kNumberBytes},
                                             {"PORCENTAJE", Real, kNumberBytes},
                                             {"BASE_DIAS", Text, kFlagBytes}}};
inline constexpr std::array<Column, 6> LIB{{{"EMPLEADO", Text, kCodeBytes},
                                            {"N_PRESTAMO", Text, kCodeBytes},
                                            {"FECHA", Date, kDateBytes},
                                            {"REFERENCIA", Text, kReferenceBytes},
                                            {"VALOR", Real, kNumberBytes},
                                            {"ABONADO", Real, kNumberBytes}}};
// Not read into records by scans: traces, settings and balances have no limit.
// RUN_ID: the RUNS row of the run that wrote the line; NULL for lines
// written outside a run or before the column existed.
inline constexpr std::array<Column, 3> RRU{{{"ID", Integer}, {"TEXTO", Text}, {"RUN_ID", Integer}}};
inline constexpr std::array<Column, 4> VSV{
    {{"NOMBRE", Text}, {"VALOR", Text}, {"DESCRIPCION", Text}, {"TIPO", Text}}};
inline constexpr std::array<Column, 3> CPTVAR{{{"CONCEPTO", Text}, {"NOMBRE", Text}, {"VALOR", Text}}};
inline constexpr std::array<Column, 3> SALDO{
    {{"N_PRESTAMO", Text}, {"CONCEPTO", Text}, {"SALDO", Real}}};
// The run journal: one row per `zarvo run`, written as it starts and again
// as it ends. Times are UTC text 'YYYY-MM-DDTHH:MM:SSZ'; TOTALS is a JSON
// object {"CUO":{"entries":2,"total":150.5}}, amounts as plain decimals (one
// text rather than a child table keeps the row whole: it is written in one
// statement with the status).
inline constexpr std::array<Column, 19> RUNS{{{"ID", Integer},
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
                                              {"SHARD", Text}}};  // "K/N" of a --shard run; NULL: every loan
// The close journal: one row per `zarvo close` of a run. CHANGES is a JSON
// array of every field the close changed, with its value before and after
// ([{"loan":"P1","field":"SALDO.SALDO","concept":"CUO","before":1000,
// "after":900}], dates as 'YYYY-MM-DD' or null), so that an undo can put
// the before values back; the row is written in the close's transaction.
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
}  // namespace columns

inline constexpr std::array<TableSchema, 11> kTables{{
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
}};

constexpr const TableSchema& schema_of(Table table) {
  return kTables[static_cast<std::size_t>(table)];
}

// Index of a column in its table's list; columns are known at compile time.
constexpr std::size_t column_index(Table table, std::string_view name) {
  const auto& cols = schema_of(table).columns;
  for (std::size_t i = 0; i < cols.size(); ++i)
    if (cols[i].name == name) return i;
  return cols.size();
}

}  // namespace zarvo::store
