/*
 * Writes a table as a header line and then one line for each row the store scans. A RowCheck tests
 * the whole row before its first cell is written, so a refused row leaves no half line behind. The
 * check turns each value into its CSV cell, reads that cell back with the reader import uses and
 * compares the two, then looks at the record and its key. Refusals are thrown as Error and failed
 * writes as std::runtime_error, and either can come from inside the scan's callback.
 */
#include "data/csv_export.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include "data/row_rules.h"
#include "zarvo/error.h"
#include "csv/csv_values.h"

namespace zarvo::payroll {
namespace {

// The reason comes from errno, so this must be called straight after the failed write, before
// another call can change errno.
[[noreturn]] void write_failed() {
  throw std::runtime_error(std::string("cannot write the output: ") + std::strerror(errno));
}

// Holds each row to what import takes back, in scan order.
class RowCheck {
 public:
  // Importer picks its width by the same test. The two must stay alike, or export could pass a
  // number that import refuses.
  explicit RowCheck(store::Table table)
      : schema_(store::schema_of(table)),
        width_(holds_records(table) ? LongWidth::Bits32 : LongWidth::Bits64) {}

  // Throws zarvo::Error(Refused). `number` counts the rows from 1.
  void check(const store::Row& row, std::uint64_t blobs, std::size_t number) {
    // Bit i of `blobs` marks column i: 5, binary 101, marks columns 0 and 2.
    for (std::size_t i = 0; i < row.size(); ++i) check_value(row, i, (blobs >> i) & 1, number);
    if (auto problem = record_problem(schema_.table, row)) {
      // Keeps what follows the first '.', so "A.B" gives "B". Without a '.', npos + 1 wraps to 0
      // and the whole name stays.
      const std::string column = problem->field.substr(problem->field.find('.') + 1);
      const std::size_t i = store::column_index(schema_.table, column);
      refuse(row, number, column, i < row.size() ? shown(cell_of(row[i])) : "(empty)", problem->reason);
    }
    if (schema_.key_columns == 0) return;
    auto key = key_of(schema_, row);
    if (!key) refuse(row, number, schema_.columns[0].name, "(empty)", "a key column is NULL");
    // A key already present keeps its first entry. If rows 3 and 7 share a key, row 7 is refused
    // as "also in row 3".
    const auto [seen, fresh] = keys_.emplace(std::move(*key), number);
    if (!fresh)
      refuse(row, number, "key", shown_key(seen->first),
             "also in row " + std::to_string(seen->second) + " (keys compare without trailing blanks)");
  }

 private:
  void check_value(const store::Row& row, std::size_t i, bool blob, std::size_t number) {
    const store::Column& column = schema_.columns[i];
    const CsvCell cell = cell_of(row[i]);
    // refuse() throws, so each test below runs only when those before it have passed.
    const auto refused = [&](const std::string& why) { refuse(row, number, column.name, shown(cell), why); };
    // Length first: a text cut where the scan limits it may read as a BLOB.
    if (cell && cell->size() > cell_limit(column))
      refused("longer than the " + std::to_string(cell_limit(column)) + " bytes import takes");
    if (blob) refused("a BLOB, which import would read back as a text");
    store::Value back;
    if (auto problem = read_cell(cell, column.type, back, width_)) refused(problem->reason);
    // "" and NULL both mean no date; the CSV writes one empty cell for both.
    const bool no_date = column.type == store::ColumnType::Date && row[i] == store::Value(std::string());
    // A cell can be readable and still change its kind: the text "5" and the number 5 are
    // different Values though both are written alike.
    if (back != row[i] && !no_date)
      refused("import would read it back as " + datalib::describe(back) + ", not the " +
              datalib::describe(row[i]) + " stored");
  }

  [[noreturn]] void refuse(const store::Row& row, std::size_t number, std::string_view column,
                           const std::string& value, const std::string& why) const {
    // Builds a place such as "T row 4 (K 17)". Key columns come first in the schema, so row[0]
    // belongs to the first of them; when it is neither text nor integer, the row number stands
    // alone.
    std::string where = std::string(schema_.name) + " row " + std::to_string(number);
    if (schema_.key_columns > 0 && std::holds_alternative<std::string>(row[0]))
      where += " (" + std::string(schema_.columns[0].name) + " " + shown(cell_of(row[0])) + ")";
    else if (schema_.key_columns > 0 && std::holds_alternative<std::int64_t>(row[0]))
      where += " (" + std::string(schema_.columns[0].name) + " " +
               std::to_string(std::get<std::int64_t>(row[0])) + ")";
    throw Error(ErrorKind::Refused, where + ": " + std::string(column) + ": " + value + ": " + why);
  }

  const store::TableSchema& schema_;
  LongWidth width_;
  // Holds one entry per checked row of a keyed table until the export ends, so memory grows with
  // the table.
  std::unordered_map<std::string, std::size_t> keys_;  // key -> row number
};

}  // namespace

std::size_t export_csv(store::RunData& store, store::Table table, std::FILE* out,
                       const std::atomic<int>* interrupted, const std::function<void(std::size_t)>& written) {
  const store::TableSchema& schema = store::schema_of(table);
  std::string header;
  // The header is still empty at the first column, so commas go only between names.
  for (const auto& column : schema.columns) header.append(header.empty() ? "" : ",").append(column.name);
  header += "\n";
  if (std::fputs(header.c_str(), out) < 0) write_failed();
  RowCheck rules(table);
  std::size_t rows = 0;
  store.scan_marking_blobs(table, [&](const store::Row& row, std::uint64_t blobs) {
    if (interrupted != nullptr && interrupted->load() != 0)
      throw Error::interrupted(interrupted->load(), "interrupted");
    rules.check(row, blobs, rows + 1);
    for (std::size_t i = 0; i < row.size(); ++i) {
      if (i > 0 && std::fputc(',', out) == EOF) write_failed();
      if (!write_cell(out, row[i])) write_failed();
    }
    if (std::fputc('\n', out) == EOF) write_failed();
    ++rows;
    if (written) written(rows);
  });
  // Earlier writes may have reached only the stream's buffer, so a full disk can first show at
  // this flush. The count is returned only once it has succeeded.
  if (std::fflush(out) != 0 || std::ferror(out)) write_failed();
  return rows;
}

}  // namespace zarvo::payroll
