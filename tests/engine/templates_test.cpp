// The CSV templates of docs/templates, as a team on its first day uses
// them: each imported into a fresh store with the built zarvo, then a
// period run on what they hold. The entries expected are worked out from
// the templates' values by the rules of docs/fields.md.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "tests/store/store_factories.h"
#include "tests/support/process.h"

namespace zarvo::testing {
namespace {

using store::test_support::StoreFactory;
using store::test_support::TestStore;

struct Entry {
  std::string empleado, n_prestamo, concepto;
  double valor;
};

// Payroll type QUIN (15 days), period 2021-02-2 (16 to 28 February: 13
// days), normal interest (VSV MSP:TpCalcInt = N), no due check.
const std::vector<Entry> kExpected = {
    // P0001: installment 500; the ledger holds 500 pending of a balance of
    // 9000, within 9000 - 500, so the whole installment goes.
    {"E001", "P0001", "CUO", 500},
    // Interest on 9000 at 12 % over a 360-day year for 13 days:
    // 9000 * 0.12 / 360 * 13 = 39.
    {"E001", "P0001", "INT", 39},
    // Percentage 1.2 % of 12000 (above the type's minimum 5000) for 13
    // days, times FACTOR 1000 over DIVISOR 30 * 1000: 144 * 13 / 30.
    {"E001", "P0001", "PCT", 62.4},
    // P0002: installment 250 capped by its balance of 200; its type has no
    // interest or percentage concept.
    {"E002", "P0002", "ANT", 200},
};

class TemplatesTest : public store::test_support::EveryBackend {};

TEST_P(TemplatesTest, ImportIntoAFreshStoreAndRunAPeriod) {
  const std::unique_ptr<TestStore> store = GetParam().make();
  ProcessResult r = run_zarvo({"init", "--db", store->db()});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* table : {"TNM", "CPR", "CMP", "MSP", "LIB", "VSV", "CPTVAR", "SALDO"}) {
    const std::string path = std::string(ZARVO_TEMPLATES_DIR) + "/" + table + ".csv";
    r = run_zarvo({"import", "--db", store->db(), "--table", table, path});
    ASSERT_EQ(r.status, 0) << path << ": " << r.err;
  }
  const store::test_support::TempDir folder;
  const std::string report_path = folder.path() / "report.json";
  r = run_zarvo({"run", "--db", store->db(), "--period", "2021-02-2", "--payroll-type", "QUIN", "--report",
                 report_path});
  ASSERT_EQ(r.status, 0) << r.err;

  // The report says what the run did, as the entries below show it.
  const nlohmann::json report = nlohmann::json::parse(read_file(report_path));
  EXPECT_EQ(report["period"], "2021-02-2");
  EXPECT_EQ(report["status"], "completed");
  EXPECT_EQ(report["loans"]["run"], 2);
  EXPECT_EQ(report["entries"], kExpected.size());

  std::istringstream lines(r.out);
  std::string line;
  std::getline(lines, line);
  EXPECT_EQ(line, "empleado,n_prestamo,concepto,valor");
  std::size_t i = 0;
  for (; std::getline(lines, line); ++i) {
    ASSERT_LT(i, kExpected.size()) << "an entry more than expected: " << line;
    const Entry& want = kExpected[i];
    const std::string prefix = want.empleado + "," + want.n_prestamo + "," + want.concepto + ",";
    ASSERT_EQ(line.substr(0, prefix.size()), prefix) << "entry " << i;
    const double got = std::stod(line.substr(prefix.size()));
    EXPECT_NEAR(got, want.valor, 1e-9) << line;
  }
  EXPECT_EQ(i, kExpected.size()) << r.out;
}

// The template's loans state their term in days, as AMORTIZACION does
// (docs/fields.md): with CUOTA left blank, as a user may import them, the
// run derives VALOR / (PLAZO / AMORTIZACION) - the installments the
// template states - stores it and posts the same entries.
TEST_P(TemplatesTest, ALoanWithoutItsInstallmentDerivesTheTemplatesOwn) {
  const std::unique_ptr<TestStore> store = GetParam().make();
  const store::test_support::TempDir folder;
  ProcessResult r = run_zarvo({"init", "--db", store->db()});
  ASSERT_EQ(r.status, 0) << r.err;

  // MSP.csv with its CUOTA cells emptied.
  std::istringstream msp(read_file(std::string(ZARVO_TEMPLATES_DIR) + "/MSP.csv"));
  std::string line, header;
  std::getline(msp, header);
  std::vector<std::string> columns;
  for (std::istringstream cells(header); std::getline(cells, line, ',');) columns.push_back(line);
  const std::size_t cuota = std::find(columns.begin(), columns.end(), "CUOTA") - columns.begin();
  ASSERT_LT(cuota, columns.size()) << header;
  std::map<std::string, std::string> stated;  // N_PRESTAMO -> the template's CUOTA
  std::string blanked = header + "\n";
  while (std::getline(msp, line)) {
    std::vector<std::string> cells;
    for (std::istringstream in(line + ","); std::getline(in, header, ',');) cells.push_back(header);
    ASSERT_EQ(cells.size(), columns.size()) << line;
    stated[cells[0]] = cells[cuota];
    cells[cuota].clear();
    for (std::size_t c = 0; c < cells.size(); ++c) blanked += (c ? "," : "") + cells[c];
    blanked += "\n";
  }
  const std::string msp_path = folder.path() / "MSP.csv";
  std::ofstream(msp_path) << blanked;

  for (const char* table : {"TNM", "CPR", "CMP", "MSP", "LIB", "VSV", "CPTVAR", "SALDO"}) {
    const std::string path =
        table == std::string("MSP") ? msp_path : std::string(ZARVO_TEMPLATES_DIR) + "/" + table + ".csv";
    r = run_zarvo({"import", "--db", store->db(), "--table", table, path});
    ASSERT_EQ(r.status, 0) << path << ": " << r.err;
  }
  r = run_zarvo({"run", "--db", store->db(), "--period", "2021-02-2", "--payroll-type", "QUIN"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::istringstream lines(r.out);
  std::getline(lines, line);
  std::size_t i = 0;
  for (; std::getline(lines, line) && i < kExpected.size(); ++i) {
    const Entry& want = kExpected[i];
    const std::string prefix = want.empleado + "," + want.n_prestamo + "," + want.concepto + ",";
    ASSERT_EQ(line.substr(0, prefix.size()), prefix) << "entry " << i << " with CUOTA blank";
    EXPECT_NEAR(std::stod(line.substr(prefix.size())), want.valor, 1e-9) << line << " with CUOTA blank";
  }
  EXPECT_EQ(i, kExpected.size()) << r.out;

  // What the run derived and stored is the installment the template states.
  r = run_zarvo({"export", "--db", store->db(), "--table", "MSP"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::istringstream exported(r.out);
  std::getline(exported, line);
  std::size_t loans = 0;
  while (std::getline(exported, line)) {
    std::vector<std::string> cells;
    for (std::istringstream in(line + ","); std::getline(in, header, ',');) cells.push_back(header);
    ASSERT_GT(cells.size(), cuota) << line;
    EXPECT_EQ(cells[cuota], stated[cells[0]]) << "loan " << cells[0] << ": derived CUOTA " << cells[cuota]
                                              << ", the template states " << stated[cells[0]];
    ++loans;
  }
  EXPECT_EQ(loans, stated.size()) << r.out;
}

// The README's quick start, as it is written there, run by a shell from the
// top of the tree with a home of its own (the zarvo built here first on
// PATH): every command of it succeeds and the schedule shows the period
// after the one closed.
TEST(ReadmeQuickStart, RunsAsWritten) {
  std::string commands;
  bool in_section = false, in_code = false;
  std::istringstream readme(read_file(std::string(ZARVO_SOURCE_DIR) + "/README.md"));
  for (std::string line; std::getline(readme, line);) {
    if (line.starts_with("## ")) in_section = line == "## Quick start with your own data";
    if (!in_section) continue;
    if (line == "```sh" && commands.empty()) {
      in_code = true;
    } else if (in_code && line == "```") {
      break;
    } else if (in_code && !line.starts_with("export PATH=")) {
      commands += line + "\n";  // this build's zarvo, put on PATH below
    }
  }
  ASSERT_NE(commands.find("zarvo close"), std::string::npos) << "no quick start in the README:\n" << commands;
  const store::test_support::TempDir home;
  const std::string bin = std::filesystem::path(ZARVO_BIN).parent_path().string();
  const ProcessResult r =
      run_process("/bin/bash", {"-e", "-c", "cd " + std::string(ZARVO_SOURCE_DIR) + "\n" + commands},
                  {{"HOME", home.path().string()}, {"PATH", bin + ":/usr/bin:/bin"}});
  EXPECT_EQ(r.status, 0) << commands << "\n" << r.out << r.err;
  EXPECT_NE(r.out.find("2021-03-1"), std::string::npos) << r.out << r.err;
}

INSTANTIATE_TEST_SUITE_P(Backends, TemplatesTest, ::testing::ValuesIn(store::test_support::store_factories()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace zarvo::testing
