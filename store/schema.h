// The one schema of every store: a table per record, named by its prefix, a
// column per field, named by the field in upper case. Dates are ISO-8601
// text (SQLite) or DATE (PostgreSQL); NULL or '' is "no date". Reals are
// REAL / DOUBLE PRECISION, longs INTEGER, texts TEXT.
//
// The column lists below are the order in which rows travel between a store
// and the data library (store::Row).
#pragma once

#include <array>
#include <span>
#include <string_view>

namespace zarvo::store {

enum class Table { TNM, CPR, CMP, MSP, LIB, RRU, VSV, CPTVAR, SALDO };

enum class ColumnType { Text, Real, Integer, Date };

struct Column {
  std::string_view name;
  ColumnType type;
};

struct TableSchema {
  Table table;
  std::string_view name;
  std::span<const Column> columns;
  std::size_t key_columns;  // the first n columns are the primary key (0: none)
};

namespace columns {
using enum ColumnType;
inline constexpr std::array<Column, 4> TNM{{
    {"CODIGO", Text}, {"DIAS_PERIODO", Real}, {"FACTOR", Real}, {"DIVISOR", Real}}};
inline constexpr std::array<Column, 3> CPR{{{"CODIGO", Text}, {"F_INI", Date}, {"F_FIN", Date}}};
inline constexpr std::array<Column, 6> CMP{{{"CODIGO", Text},
                                            {"CPT_CUOTA", Text},
                                            {"CPT_INTERES", Text},
                                            {"REBAJA_SALDO", Real},
                                            {"CPT_PORCENTAJE", Text},
                                            {"VALOR_MINIMO", Real}}};
inline constexpr std::array<Column, 16> MSP{{{"N_PRESTAMO", Text},
                                             {"EMPLEADO", Text},
                                             {"TIPO", Text},
                                             {"F_INICIO", Date},
                                             {"VALOR", Real},
                                             {"PLAZO", Integer},
                                             {"AMORTIZACION", Integer},
                                             {"MODALIDAD", Text},
                                             {"TASA", Real},
                                             {"PER_I", Integer},
                                             {"PLAZO_REBAJA", Integer},
                                             {"F_ULT_DSCTO", Date},
                                             {"F_ULT_INT", Date},
                                             {"CUOTA", Real},
                                             {"PORCENTAJE", Real},
                                             {"BASE_DIAS", Text}}};
inline constexpr std::array<Column, 6> LIB{{{"EMPLEADO", Text},
                                            {"N_PRESTAMO", Text},
                                            {"FECHA", Date},
                                            {"REFERENCIA", Text},
                                            {"VALOR", Real},
                                            {"ABONADO", Real}}};
inline constexpr std::array<Column, 2> RRU{{{"ID", Integer}, {"TEXTO", Text}}};
inline constexpr std::array<Column, 4> VSV{
    {{"NOMBRE", Text}, {"VALOR", Text}, {"DESCRIPCION", Text}, {"TIPO", Text}}};
inline constexpr std::array<Column, 3> CPTVAR{{{"CONCEPTO", Text}, {"NOMBRE", Text}, {"VALOR", Text}}};
inline constexpr std::array<Column, 3> SALDO{
    {{"N_PRESTAMO", Text}, {"CONCEPTO", Text}, {"SALDO", Real}}};
}  // namespace columns

inline constexpr std::array<TableSchema, 9> kTables{{
    {Table::TNM, "TNM", columns::TNM, 1},
    {Table::CPR, "CPR", columns::CPR, 1},
    {Table::CMP, "CMP", columns::CMP, 1},
    {Table::MSP, "MSP", columns::MSP, 1},
    {Table::LIB, "LIB", columns::LIB, 0},
    {Table::RRU, "RRU", columns::RRU, 1},
    {Table::VSV, "VSV", columns::VSV, 1},
    {Table::CPTVAR, "CPTVAR", columns::CPTVAR, 2},
    {Table::SALDO, "SALDO", columns::SALDO, 2},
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
