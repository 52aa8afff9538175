#include "data/csv_export.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include "run/csv_values.h"

namespace zarvo::payroll {
namespace {

[[noreturn]] void write_failed() {
  throw std::runtime_error(std::string("cannot write the output: ") + std::strerror(errno));
}

}  // namespace

std::size_t export_csv(store::RunData& store, store::Table table, std::FILE* out) {
  const store::TableSchema& schema = store::schema_of(table);
  std::string header;
  for (const auto& column : schema.columns) header.append(header.empty() ? "" : ",").append(column.name);
  header += "\n";
  if (std::fputs(header.c_str(), out) < 0) write_failed();
  std::size_t rows = 0;
  store.scan(table, [&](const store::Row& row) {
    for (std::size_t i = 0; i < row.size(); ++i) {
      if (i > 0 && std::fputc(',', out) == EOF) write_failed();
      if (!write_cell(out, row[i])) write_failed();
    }
    if (std::fputc('\n', out) == EOF) write_failed();
    ++rows;
  });
  if (std::fflush(out) != 0 || std::ferror(out)) write_failed();
  return rows;
}

}  // namespace zarvo::payroll
