#include "close/posted_entries.h"

#include <openssl/evp.h>
#include <stdio.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <cmath>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>

#include "data/csv_reader.h"
#include "message_text.h"

namespace zarvo::payroll {
namespace {

std::string sha256_hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr) != 1)
    throw EntriesFileError("the SHA-256 of the entries file cannot be worked out");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < size; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

// An amount as the writers print it: a plain decimal that reads back whole.
double amount_of(const std::string& text, const std::string& where) {
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
    throw EntriesFileError(where + ": amount " + shown_value(text) + " is not a finite number");
  return value;
}

// Appends one entry, starting a loan when it differs from the last one; a
// loan met again after another is not how a run writes its output.
void add_entry(PostedEntries& posted, std::set<std::string>& seen, const std::string& empleado,
               const std::string& loan, const std::string& concepto, double valor, const std::string& where) {
  if (posted.loans.empty() || posted.loans.back().n_prestamo != loan) {
    if (!seen.insert(loan).second)
      throw EntriesFileError(where + ": loan " + shown_value(loan) + " appears twice apart");
    posted.loans.push_back({loan, empleado, {}});
  }
  if (concepto.size() >= kConceptBytes)
    throw EntriesFileError(where + ": concept " + shown_value(concepto) + " is longer than a concept code");
  TabNEntry entry;
  entry.Concepto = concepto;
  entry.Valor = valor;
  posted.loans.back().entries.push_back(entry);
}

// The whole file; a folder, a file that cannot be opened or a read that
// fails is refused with the reason, never taken for a store failure.
std::string read_whole(const std::string& path) {
  const auto refused = [&](int error) {
    return EntriesFileError("cannot read the entries file " + shown_value(path) + ": " +
                            std::strerror(error));
  };
  std::unique_ptr<FILE, int (*)(FILE*)> in(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!in) throw refused(errno);
  std::string text;
  char buffer[1 << 16];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, in.get())) > 0) text.append(buffer, got);
  if (std::ferror(in.get())) throw refused(errno);
  return text;
}

void read_csv(const std::string& bytes, PostedEntries& posted) {
  std::unique_ptr<FILE, int (*)(FILE*)> in(::fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "r"),
                                           &std::fclose);
  if (!in) throw EntriesFileError("the entries file cannot be read");
  CsvReader reader(in.get());
  std::set<std::string> seen;
  try {
    const auto header = reader.next();
    const std::vector<CsvCell> expected{"empleado", "n_prestamo", "concepto", "valor"};
    if (!header || header->cells != expected)
      throw EntriesFileError(
          "the entries file is not a run's output: its first line is not "
          "empleado,n_prestamo,concepto,valor");
    while (const auto record = reader.next()) {
      const std::string where = "line " + std::to_string(record->line);
      if (record->cells.size() != 4) throw EntriesFileError(where + ": not four fields");
      const auto cell = [&](std::size_t i) { return record->cells[i].value_or(""); };
      add_entry(posted, seen, cell(0), cell(1), cell(2), amount_of(cell(3), where), where);
    }
  } catch (const CsvError& e) {
    throw EntriesFileError("line " + std::to_string(e.line()) + ": " + e.what());
  }
}

void read_json(const std::string& bytes, PostedEntries& posted) {
  std::set<std::string> seen;
  try {
    const nlohmann::json loans = nlohmann::json::parse(bytes);
    if (!loans.is_array()) throw EntriesFileError("the entries file is not a run's output: not a JSON array");
    for (const auto& loan : loans) {
      const std::string n_prestamo = loan.at("n_prestamo").get<std::string>();
      const std::string where = "loan " + shown_value(n_prestamo);
      for (const auto& entry : loan.at("entries")) {
        const auto& valor = entry.at("valor");
        if (!valor.is_number()) throw EntriesFileError(where + ": an amount is not a number");
        add_entry(posted, seen, loan.at("empleado").get<std::string>(), n_prestamo,
                  entry.at("concepto").get<std::string>(), valor.get<double>(), where);
      }
    }
  } catch (const nlohmann::json::exception& e) {
    throw EntriesFileError(std::string("the entries file is not a run's JSON output: ") + e.what());
  }
}

}  // namespace

PostedEntries read_posted_entries(const std::string& path) {
  const std::string text = read_whole(path);
  PostedEntries posted;
  posted.sha256 = sha256_hex(text);
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first != std::string::npos && text[first] == '[')
    read_json(text, posted);
  else
    read_csv(text, posted);
  return posted;
}

}  // namespace zarvo::payroll
