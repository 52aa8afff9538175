/*
 * Loads a CSV file through a bulk load that is committed only if no problem was counted and no
 * signal came. An Importer maps the header's cells to columns, gathers the stored keys unless the
 * table is replaced, and then converts and checks one record after another. The first problem ends
 * the adding of rows but not the checking, so later records are still examined as long as the file
 * can be parsed. Whatever is not committed is rolled back before the result is returned.
 */
#include "data/csv_import.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "csv/csv_reader.h"
#include "data/decimal_comma.h"
#include "data/row_rules.h"
#include "csv/csv_values.h"
#include "text/message_text.h"
#include "store/backend_rules.h"

namespace zarvo::payroll {
namespace {

using store::ColumnType;
using store::Row;
using store::Table;
using store::TableSchema;
using store::Value;

// The cast to unsigned char matters: where char is signed, bytes above 0x7F are negative, and
// std::toupper is undefined for negative values other than EOF.
std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// Good for one run() only, since the counters, the keys seen and the kept signal are not reset. It
// holds references to the connection and the callbacks, so both must outlive it.
class Importer {
 public:
  Importer(store::Connection& connection, Table table, std::string_view name, bool replace,
           const ImportCallbacks& callbacks, const ImportFormat& format)
      : connection_(connection),
        schema_(store::schema_of(table)),
        name_(name),
        replace_(replace),
        callbacks_(callbacks),
        format_(format),
        width_(holds_records(table) ? LongWidth::Bits32 : LongWidth::Bits64) {}

  ImportResult run(std::FILE* in, std::size_t rows) {
    CsvReader reader(in, format_.csv);
    try {
      auto header = reader.next();
      if (stopped()) return result();
      if (!header) {
        report_line(1, "empty file: the first line must name the columns");
        return result();
      }
      if (!read_header(*header)) return result();
      // Limits go by cell position, so they can be set only after the header has said which column
      // each cell holds.
      reader.limit_fields(cell_limits(), kDefaultFieldLimit);
      // Read before the bulk load begins, so the set holds only keys from before this file. Keys
      // repeated within the file are found through file_keys_.
      if (!replace_ && schema_.key_columns > 0) read_stored_keys();
      if (stopped()) return result();
      load_ = connection_.bulk_load(schema_.table, replace_);
      std::size_t read = 0;
      while (auto record = reader.next()) {
        if (stopped()) break;
        take(*record);
        // Refused records count too, so progress follows the file and not the rows that will be
        // loaded.
        if (callbacks_.progress) callbacks_.progress(++read, rows);
      }
    } catch (const CsvFieldTooLong& e) {
      if (!stopped()) report_too_long(e);
    } catch (const CsvError& e) {
      // A read the signal broke off is the interruption, not a bad file.
      if (!stopped()) report_line(e.line(), e.what());
    }
    // load_ is set whenever this test passes: an exception thrown by the reader before the load
    // began has either raised problems_ or found a signal.
    if (problems_ == 0 && !stopped()) {
      // What the store says it holds is what is reported as loaded.
      rows_ = load_->commit();
      loaded_ = true;
    }
    load_.reset();  // rolls back what was not committed
    return result();
  }

 private:
  // Until the commit rows_ counts only rows that passed the checks, so a load that did not happen
  // reports 0 instead.
  ImportResult result() const { return {loaded_, loaded_ ? rows_ : 0, problems_, loaded_ ? 0 : signal_}; }

  // Whether a signal came; it is kept, so that the load ends for it.
  bool stopped() {
    // Once a signal is kept the atomic is not read again, so a later value cannot replace it and
    // all later tests agree.
    if (signal_ == 0 && callbacks_.interrupted != nullptr) signal_ = callbacks_.interrupted->load();
    return signal_ != 0;
  }

  // The problem is counted even when no report callback is set, because the count is what blocks
  // the commit.
  void report_line(std::size_t line, const std::string& what) {
    ++problems_;
    if (callbacks_.report) callbacks_.report(name_ + ":" + std::to_string(line) + ": " + what);
  }

  void report_value(std::size_t line, std::string_view column, const CsvCell& cell,
                    const std::string& reason) {
    report_line(line, std::string(column) + ": " + shown(cell) + ": " + reason);
  }

  // Maps each header cell to its column; false when the header is refused.
  bool read_header(const CsvRecord& header) {
    // The header is read to its end so that all its faults are reported. Comparing counts then
    // tells whether there were some.
    const std::size_t before = problems_;
    position_.assign(schema_.columns.size(), std::nullopt);
    for (std::size_t cell = 0; cell < header.cells.size(); ++cell) {
      const CsvCell& named = header.cells[cell];
      // Only the file's name is put in upper case, so a schema name must be upper case to be
      // found. An empty cell is looked up as "".
      const std::string wanted = upper(named.value_or(""));
      const auto column = std::find_if(schema_.columns.begin(), schema_.columns.end(),
                                       [&](const store::Column& c) { return c.name == wanted; });
      if (column == schema_.columns.end()) {
        // A file saved with ';' or tab between fields reads as one long name.
        const bool other_separator = named && named->find_first_of(";\t,|") != std::string::npos;
        report_value(header.line, "header", named,
                     "not a column of " + std::string(schema_.name) + " (" + column_names() + ")" +
                         (other_separator ? separator_hint() : ""));
        continue;
      }
      auto& slot = position_[static_cast<std::size_t>(column - schema_.columns.begin())];
      // The first cell keeps the column: in "A,B,A" column A stays at cell 0 and the third cell is
      // reported.
      if (slot) {
        report_value(header.line, "header", named, "names a column twice");
        continue;
      }
      slot = cell;
    }
    // Every later record must have exactly this many fields; take() refuses others.
    header_cells_ = header.cells.size();
    for (std::size_t i = 0; i < schema_.key_columns; ++i)
      if (!position_[i])
        report_line(header.line,
                    "header: the key column " + std::string(schema_.columns[i].name) + " is missing");
    return problems_ == before;
  }

  // What a header read as one long name most likely means.
  std::string separator_hint() const {
    switch (format_.csv.delimiter) {
      case ',':
        return "; fields are separated by commas (--delimiter names another separator)";
      case '\t':
        return "; fields are separated by tabs here (--delimiter)";
      default:
        return std::string("; fields are separated by '") + format_.csv.delimiter + "' here (--delimiter)";
    }
  }

  // The cell of a number column as the column's rules read it: with
  // decimal commas, in plain decimal form. None when it is ambiguous.
  std::optional<CsvCell> number_cell(const CsvCell& cell, ColumnType type) const {
    // The result has two levels of none: the outer one means an ambiguous number, the inner one an
    // empty cell, which is passed on for the column's rules. With decimal commas "1.000,50"
    // becomes "1000.50", while "1.5" gives the outer none.
    if (!format_.decimal_comma || !cell || (type != ColumnType::Real && type != ColumnType::Integer))
      return cell;
    auto plain = from_decimal_comma(*cell);
    if (!plain) return std::nullopt;
    return CsvCell(std::move(*plain));
  }

  // Per cell of a record: the limit of the column it holds.
  std::vector<std::size_t> cell_limits() const {
    // Column order and cell order can differ: with the header "B,A", column A has position 1, so
    // its limit goes to limits[1].
    std::vector<std::size_t> limits(header_cells_, kDefaultFieldLimit);
    for (std::size_t i = 0; i < schema_.columns.size(); ++i)
      if (position_[i]) limits[*position_[i]] = cell_limit(schema_.columns[i]);
    return limits;
  }

  void report_too_long(const CsvFieldTooLong& e) {
    // Fields count from 0 but are shown from 1, so field 2 reads "field 3" unless a column is
    // mapped to it. If the header itself is too long, position_ is still empty and the number
    // stays.
    std::string column = "field " + std::to_string(e.field() + 1);
    for (std::size_t i = 0; i < position_.size(); ++i)
      if (position_[i] == e.field()) column = schema_.columns[i].name;
    report_line(e.line(), column + ": " + shown_cut(e.start(), e.limit() + kFieldSlack, true) +
                              ": longer than " + std::to_string(e.limit()) +
                              " bytes; the rest of the file is not read");
  }

  std::string column_names() const {
    std::string names;
    for (const auto& c : schema_.columns) names += (names.empty() ? "" : ", ") + std::string(c.name);
    return names;
  }

  void read_stored_keys() {
    connection_.scan(schema_.table, [&](const Row& row) {
      // A stored row without a full key is skipped. It cannot clash, since a record without a key
      // is refused anyway.
      if (auto key = key_of(schema_, row)) stored_keys_.emplace(std::move(*key));
    });
  }

  // One data record: checked, and loaded while the file has no problem.
  void take(const CsvRecord& record) {
    // With a different number of fields no cell can be matched to its column with certainty, so
    // nothing more of the record is checked.
    if (record.cells.size() != header_cells_) {
      report_line(record.line, std::to_string(record.cells.size()) + " fields, the header has " +
                                   std::to_string(header_cells_));
      return;
    }
    // The lambda returns references, so a column the header leaves out needs a lasting empty cell
    // to refer to.
    static const CsvCell kAbsent;
    auto cell_of = [&](std::size_t column) -> const CsvCell& {
      return position_[column] ? record.cells[*position_[column]] : kAbsent;
    };

    Row row(schema_.columns.size());
    bool sound = true;
    std::vector<bool> cut(header_cells_, false);
    for (const CutCell& c : record.cut) cut[c.field] = true;
    for (std::size_t i = 0; i < schema_.columns.size(); ++i) {
      // A cut cell must be caught before it is converted, because the part that was kept could
      // pass as a valid value.
      if (position_[i] && cut[*position_[i]]) {
        const auto c = std::find_if(record.cut.begin(), record.cut.end(),
                                    [&](const CutCell& cell) { return cell.field == *position_[i]; });
        report_line(record.line, std::string(schema_.columns[i].name) + ": " +
                                     shown_cut(*cell_of(i), c->length) + ": longer than " +
                                     std::to_string(cell_limit(schema_.columns[i])) + " bytes");
        sound = false;
        continue;
      }
      const auto cell = number_cell(cell_of(i), schema_.columns[i].type);
      if (!cell) {
        report_value(record.line, schema_.columns[i].name, cell_of(i),
                     "not a number with a decimal comma (1.000,50 or 1000,50; groups of three "
                     "digits after each '.')");
        sound = false;
        continue;
      }
      if (auto problem = read_cell(*cell, schema_.columns[i].type, row[i], width_)) {
        // The message shows the cell as the file has it, "1000,50" and not the "1000.50" that was
        // read, so that it can be found there.
        report_value(record.line, schema_.columns[i].name, cell_of(i), problem->reason);
        sound = false;
      }
    }
    // All columns are tried first, so one pass reports each bad cell. The record check below needs
    // a row whose values all converted.
    if (!sound) return;

    if (auto problem = record_problem(schema_.table, row)) {
      const std::string column = problem->field.substr(problem->field.find('.') + 1);
      const std::size_t i = store::column_index(schema_.table, column);
      report_value(record.line, column, i < row.size() ? cell_of(i) : kAbsent, problem->reason);
      return;
    }
    // The key comes last, so a record refused earlier does not enter file_keys_ and a later one
    // with its key is not called a duplicate.
    if (!key_is_new(record, row)) return;

    ++rows_;
    // After a problem nothing will be committed, so further rows are checked and counted but not
    // added.
    if (problems_ == 0) load_->add(row);
  }

  bool key_is_new(const CsvRecord& record, const Row& row) {
    if (schema_.key_columns == 0) return true;
    auto key = key_of(schema_, row);
    // Names each key column that is NULL, which may be several for one record.
    if (!key) {
      for (std::size_t i = 0; i < schema_.key_columns; ++i)
        if (std::holds_alternative<std::monostate>(row[i]))
          report_line(record.line,
                      std::string(schema_.columns[i].name) + ": (empty): a key column needs a value");
      return false;
    }
    if (stored_keys_.contains(*key)) {
      report_line(record.line, "key " + shown_key(*key) + ": already in " + std::string(schema_.name) +
                                   " (--replace empties it first)");
      return false;
    }
    const auto [seen, fresh] = file_keys_.emplace(std::move(*key), record.line);
    if (!fresh) {
      report_line(record.line,
                  "key " + shown_key(seen->first) + ": also on line " + std::to_string(seen->second));
      return false;
    }
    return true;
  }

  store::Connection& connection_;
  const TableSchema& schema_;
  std::string name_;
  bool replace_;
  const ImportCallbacks& callbacks_;
  ImportFormat format_;
  LongWidth width_;
  std::vector<std::optional<std::size_t>> position_;  // per column: its cell in a record
  std::size_t header_cells_ = 0;
  std::unordered_map<std::string, std::size_t> file_keys_;  // key -> line
  std::unordered_set<std::string> stored_keys_;
  // Null until the header is accepted; run() resets it on the way out, which ends the load.
  std::unique_ptr<store::BulkLoad> load_;
  std::size_t rows_ = 0;
  std::size_t problems_ = 0;
  bool loaded_ = false;
  int signal_ = 0;
};

}  // namespace

// Here `size` is the number of records handed to progress as the total, not a size in bytes.
ImportResult import_csv(store::Connection& connection, Table table, std::FILE* in, std::string_view name,
                        std::size_t size, bool replace, const ImportCallbacks& callbacks,
                        const ImportFormat& format) {
  return Importer(connection, table, name, replace, callbacks, format).run(in, size);
}

}  // namespace zarvo::payroll
