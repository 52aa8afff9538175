// zarvo import and zarvo export as a user meets them: the built program on
// a small store of every backend that can be tested here. A refused file
// must leave the store exactly as it was; an accepted one must load every
// value as written, and export must give back what import reads to the
// same content.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "datalib/record_codec.h"
#include "tests/support/fixture_store.h"
#include "tests/support/process.h"

namespace zarvo::testing {
namespace {

using store::test_support::TempDir;

// The store's rows of `table`, each rendered as one text, sorted: equal
// contents give equal vectors whatever order a backend scans in.
std::vector<std::string> content(store::Connection& connection, Table table) {
  std::vector<std::string> rows;
  // The bar after each value keeps the columns apart in the text: the values 'a' and 'bc' give
  // 'a|bc|', while 'ab' and 'c' give 'ab|c|'.
  connection.scan(table, [&](const store::Row& row) {
    std::string text;
    for (const auto& value : row) text += datalib::describe(value) + "|";
    rows.push_back(text);
  });
  // Sorting keeps repeated rows, which LIB may hold, so a row loaded twice or lost once still
  // makes two contents differ.
  std::sort(rows.begin(), rows.end());
  return rows;
}

// Later tests count on these keys. P1 has to be present for 'key already in the table', P7 to P9
// have to be absent so that bad files meet just the problem they were made for, and the two rows
// are counted again after failed runs.
constexpr const char* kBaseMsp =
    "N_PRESTAMO,EMPLEADO,TIPO,F_INICIO,VALOR,PLAZO\n"
    "P1,E1,PR,2021-01-01,1200,12\n"
    "P2,E2,PR,2021-02-01,600,6\n";
constexpr const char* kBaseLib =
    "EMPLEADO,N_PRESTAMO,FECHA,REFERENCIA,VALOR,ABONADO\n"
    "E1,P1,2021-01-15,CUOTA 1,100,0\n";
// SALDO's key is the pair N_PRESTAMO and CONCEPTO. P1/PRES is the pair that a bad file repeats;
// P2/PRES must stay absent, as another bad file uses it to repeat a key within the file itself.
constexpr const char* kBaseSaldo = "N_PRESTAMO,CONCEPTO,SALDO\nP1,PRES,1200\n";

// The program runs as a process of its own on the store's path, while the test looks at the result
// through store_->connection(). What a test sees is therefore what the program really left in the
// store, not what it holds in memory. The backend is the test parameter, so each test runs once
// per store factory.
class ImportTest : public StoreOnEveryBackend {
 protected:
  // Binary mode keeps line ends, the byte order mark and zero bytes as given. The stream is a
  // temporary, closed at the end of its statement, so the text is on disk before the path is
  // handed to another process. A name used again overwrites the file, which the loops over bad.csv
  // rely on.
  std::string file(const std::string& name, const std::string& text) {
    const std::string path = store_->file(name);
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  // Returns the result whatever the status, so that tests of refusals can use it too; load() is
  // the form that insists on success. Extra options go in before the path, which stays the last
  // argument.
  ProcessResult import(const std::string& table, const std::string& path,
                       std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"import", "--db", store_->db(), "--table", table};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(path);
    return run_zarvo(args);
  }

  // Adds rows without --replace, so loading a key that the table already holds fails here. A
  // failed ASSERT leaves this helper but not the test that called it: the test is marked as failed
  // and runs on.
  void load(const std::string& table, const std::string& text) {
    const ProcessResult r = import(table, file(table + "-base.csv", text));
    ASSERT_EQ(r.status, 0) << r.err;
  }

  void load_base() {
    load("MSP", kBaseMsp);
    load("LIB", kBaseLib);
    load("SALDO", kBaseSaldo);
  }
};

// One file that import must refuse. The test runs it with and without --replace, and the text is
// the complete file, header included.
struct BadFile {
  // More than a label: a name containing 'in the table' makes the test skip the run with
  // --replace, because that clash disappears once the old rows are deleted. Keep those words for
  // such cases and out of all others.
  const char* what;
  // Must be spelled as in store::kTables. The lookup in the test falls back on MSP for a name it
  // does not find, and would then compare the wrong table's content.
  const char* table;
  std::string text;
  // Looked for as substrings, so an entry may stop early, as 'out of range' does, or be a later
  // part of a line, as 'fields are separated by commas' is.
  std::vector<std::string> messages;  // each must appear on stderr, as "bad.csv:LINE: ..."
};

// Builds the cases afresh, since many of their texts are put together at run time. A case should
// break one rule unless it is there to show that checking goes on after the first problem; then it
// lists a message for each line or column expected.
std::vector<BadFile> bad_files() {
  const std::string header = "N_PRESTAMO,EMPLEADO,VALOR,PLAZO,F_INICIO,MODALIDAD\n";
  // A record that would load by itself. Placed before a bad one it shows that rows already
  // accepted are dropped along with the rest.
  const std::string good = "P7,E7,100,5,2021-01-01,A\n";
  return {
      // The header.
      {"unknown column",
       "MSP",
       "N_PRESTAMO,BOGUS\nP7,x\n",
       {"bad.csv:1: header: 'BOGUS': not a column of MSP"}},
      {"duplicate column",
       "MSP",
       "N_PRESTAMO,valor,VALOR\nP7,1,2\n",
       {"bad.csv:1: header: 'VALOR': names a column twice"}},
      {"semicolons between fields",
       "MSP",
       "N_PRESTAMO;VALOR\nP7;1\n",
       {"bad.csv:1: header: 'N_PRESTAMO;VALOR': not a column of MSP", "fields are separated by commas"}},
      {"empty column name",
       "MSP",
       "N_PRESTAMO,,VALOR\nP7,1,2\n",
       {"bad.csv:1: header: (empty): not a column of MSP"}},
      {"key column missing",
       "MSP",
       "EMPLEADO,VALOR\nE7,1\n",
       {"bad.csv:1: header: the key column N_PRESTAMO is missing"}},
      {"empty file", "MSP", "", {"bad.csv:1: empty file"}},
      // Values, by column type; good rows before them went into the
      // transaction already and must not stay.
      {"real not a number",
       "MSP",
       header + good + "P8,E8,12a,5,2021-01-01,A\n",
       {"bad.csv:3: VALOR: '12a': not a number"}},
      {"real with blanks",
       "MSP",
       header + good + "P8,E8, 12,5,2021-01-01,A\n",
       {"bad.csv:3: VALOR: ' 12': not a number"}},
      {"real infinite",
       "MSP",
       header + "P8,E8,1e999,5,2021-01-01,A\n",
       {"bad.csv:2: VALOR: '1e999': out of range of a real"}},
      {"real nan", "MSP", header + "P8,E8,nan,5,2021-01-01,A\n", {"bad.csv:2: VALOR: 'nan': not a number"}},
      {"real beyond the record",
       "MSP",
       header + "P8,E8,1e15,5,2021-01-01,A\n",
       {"bad.csv:2: VALOR: '1e15': out of range (magnitude must stay below 1e15)"}},
      {"long with a fraction",
       "MSP",
       header + good + "P8,E8,1,1.5,2021-01-01,A\n",
       {"bad.csv:3: PLAZO: '1.5': not a whole number"}},
      {"long beyond 32 bits",
       "MSP",
       header + "P8,E8,1,2147483648,2021-01-01,A\n",
       {"bad.csv:2: PLAZO: '2147483648': out of range of a 32-bit long"}},
      {"date that is no date",
       "MSP",
       header + "P8,E8,1,1,2021-02-29,A\n",
       {"bad.csv:2: F_INICIO: '2021-02-29': not a date"}},
      {"date in another form",
       "MSP",
       header + "P8,E8,1,1,01.02.2021,A\n",
       {"bad.csv:2: F_INICIO: '01.02.2021': not a date"}},
      {"date before 1801",
       "MSP",
       header + "P8,E8,1,1,1800-12-31,A\n",
       {"bad.csv:2: F_INICIO: '1800-12-31': date outside the years 1801 to 9999"}},
      {"flag too long",
       "MSP",
       header + "P8,E8,1,1,2021-01-01,AV\n",
       {"bad.csv:2: MODALIDAD: 'AV': longer than 1 bytes"}},
      {"employee too long",
       "MSP",
       header + "P8," + std::string(41, 'E') + ",1,1,2021-01-01,A\n",
       {"bad.csv:2: EMPLEADO: '" + std::string(41, 'E') + "': longer than 40 bytes"}},
      {"invalid UTF-8",
       "MSP",
       header + "P8,E\xC3"
                "(,1,1,2021-01-01,A\n",
       {"bad.csv:2: EMPLEADO: 'E\\xC3(': not valid UTF-8"}},
      {"terminal escape in a value",
       "MSP",
       header + "P8,E8,1\x1b[2J,1,2021-01-01,A\n",
       {"bad.csv:2: VALOR: '1\\x1B[2J': not a number"}},
      {"huge value cut",
       "MSP",
       header + "P8,E8," + std::string(100000, '9') + "x,1,2021-01-01,A\n",
       {"bad.csv:2: VALOR: '" + std::string(80, '9') + "...(100001 bytes in all)': longer than 1100 bytes"}},
      // Every field is held to its column's limit as it is read, and the
      // rest of the file is still checked.
      {"loan number one byte over",
       "MSP",
       header + "P" + std::string(40, '8') + ",E8,1,1,2021-01-01,A\nP9,E9,x,1,2021-01-01,A\n",
       {"bad.csv:2: N_PRESTAMO: 'P" + std::string(40, '8') + "': longer than 40 bytes",
        "bad.csv:3: VALOR: 'x': not a number"}},
      {"quoted text far over its limit",
       "MSP",
       header + "P8,\"" + std::string(300000, 'E') + "\",1,1,2021-01-01,A\nP9,E9,x,1,2021-01-01,A\n",
       // What is kept of a cut field, and shown, is its limit and one byte.
       {"bad.csv:2: EMPLEADO: '" + std::string(41, 'E') + "...(300000 bytes in all)': longer than 40 bytes",
        "bad.csv:3: VALOR: 'x': not a number"}},
      {"date over a number's length",
       "MSP",
       header + "P8,E8,1,1," + std::string(2000, '2') + ",A\n",
       {"bad.csv:2: F_INICIO: '" + std::string(80, '2') + "...(2000 bytes in all)': longer than 1100 bytes"}},
      {"field past its limit by more than the slack ends the read",
       "MSP",
       header + "P8,E8,1,1,2021-01-01," + std::string(3 << 20, 'A') + "\nP9,E9,x,1,2021-01-01,A\n",
       {"bad.csv:2: MODALIDAD: 'AA...(more than 1048577 bytes in all)': longer than 1 bytes; the rest of the "
        "file is not read"}},
      {"extra field far too long",
       "MSP",
       header + "P8,E8,1,1,2021-01-01,A," + std::string(200000, 'z') + "\n",
       {"bad.csv:2: 7 fields, the header has 6"}},
      {"overlong UTF-8", "MSP", header + "P8,E\xC0\xAF,1,1,2021-01-01,A\n", {"not valid UTF-8"}},
      {"every problem, not the first",
       "MSP",
       header + "P8,E8,x,1,2021-01-01,A\n" + good + "P9,E9,1,y,2021-13-01,A\n",
       {"bad.csv:2: VALOR: 'x': not a number", "bad.csv:4: PLAZO: 'y': not a whole number",
        "bad.csv:4: F_INICIO: '2021-13-01': not a date"}},
      // The record's shape.
      {"too few fields", "MSP", header + good + "P8,E8\n", {"bad.csv:3: 2 fields, the header has 6"}},
      {"quote inside a field",
       "MSP",
       header + good + "P8,E\"8,1,1,2021-01-01,A\n",
       {"bad.csv:3: bad quoting"}},
      {"text after a closing quote",
       "MSP",
       header + good + "P8,\"E8\"x,1,1,2021-01-01,A\n",
       {"bad.csv:3: bad quoting"}},
      {"quote never closed",
       "MSP",
       header + good + "P8,\"E8,1,1,2021-01-01,A\nP9\n",
       {"bad.csv:3: bad quoting: a quoted field is never closed"}},
      {"line counted from the record's start",
       "MSP",
       header + "P8,\"two\nlines\",1,1,2021-01-01,A\n\nP9,E9,1,1,2021-01-01,Q1\n",
       {"bad.csv:5: MODALIDAD: 'Q1': longer than 1 bytes"}},
      // Keys.
      {"key twice in the file",
       "MSP",
       header + good + "P8,E8,1,1,,A\nP8 ,E8,1,1,,A\n",
       {"bad.csv:4: key 'P8': also on line 3"}},
      {"key with a terminal escape twice",
       "MSP",
       header + "P\x1b[31m,E8,1,1,,A\nP\x1b[31m,E8,1,1,,A\n",
       {"bad.csv:3: key 'P\\x1B[31m': also on line 2"}},
      {"key already in the table",
       "MSP",
       header + good + "P1,E1,1,1,,A\n",
       {"bad.csv:3: key 'P1': already in MSP"}},
      {"key without a value",
       "MSP",
       header + ",E8,1,1,,A\n",
       {"bad.csv:2: N_PRESTAMO: (empty): a key column needs a value"}},
      {"two-column key twice",
       "SALDO",
       "N_PRESTAMO,CONCEPTO,SALDO\nP2,PRES,5\nP2,INT,1\nP2,PRES,6\n",
       {"bad.csv:4: key 'P2/PRES': also on line 2"}},
      {"two-column key in the table",
       "SALDO",
       "N_PRESTAMO,CONCEPTO,SALDO\nP1,PRES,5\n",
       {"bad.csv:2: key 'P1/PRES': already in SALDO"}},
      {"balance not a number",
       "SALDO",
       "n_prestamo,concepto,saldo\nP3,PRES,1.2.3\n",
       {"bad.csv:2: SALDO: '1.2.3': not a number"}},
      {"second key column missing",
       "SALDO",
       "N_PRESTAMO,SALDO\nP3,1\n",
       {"bad.csv:1: header: the key column CONCEPTO is missing"}},
      {"ledger amount beyond the record",
       "LIB",
       std::string(kBaseLib) + "E1,P1,2021-02-15,CUOTA 2,-1e16,0\n",
       {"bad.csv:3: VALOR: '-1e16': out of range"}},
      {"ledger date",
       "LIB",
       std::string(kBaseLib) + "E1,P1,2021-02-31,CUOTA 2,1,0\n",
       {"bad.csv:3: FECHA: '2021-02-31': not a date"}},
      {"trace ID not a long", "RRU", "ID,TEXTO\n1,a\n1.5,b\n", {"bad.csv:3: ID: '1.5': not a whole number"}},
      {"trace ID twice", "RRU", "ID,TEXTO\n1,a\n1,b\n", {"bad.csv:3: key '1': also on line 2"}},
  };
}

// The base rows are loaded once for all cases, which works because no case may change the store. A
// refusal that let something through fails on its own comparison.
TEST_P(ImportTest, BadFilesAreRefusedWithTheirLineAndLeaveTheStoreAsItWas) {
  load_base();
  for (const BadFile& bad : bad_files()) {
    SCOPED_TRACE(bad.what);
    // Turns the case's table name into the enum value that content() needs.
    const Table table = [&] {
      for (const auto& schema : store::kTables)
        if (schema.name == bad.table) return schema.table;
      return Table::MSP;
    }();
    // Taken anew for each case, and before the first run, so both runs are compared with the same
    // state.
    const auto before = content(store_->connection(), table);
    // With --replace the old rows are to be deleted as well, so a refusal has to bring those back
    // and not just drop the new ones.
    for (const bool replace : {false, true}) {
      // A key already in the table is no problem when the table is replaced.
      if (replace && std::string(bad.what).find("in the table") != std::string::npos) continue;
      const ProcessResult r =
          import(bad.table, file("bad.csv", bad.text),
                 replace ? std::vector<std::string>{"--replace"} : std::vector<std::string>{});
      // The exit statuses tell the causes apart across these tests: 3 for input that is refused or
      // cannot be read and for content that export will not write, 2 for a store or table that is
      // missing or fails, 1 for a missing file argument, 5 for output that cannot be written.
      EXPECT_EQ(r.status, 3) << "replace " << replace << "\n" << r.err;
      for (const std::string& message : bad.messages)
        EXPECT_NE(r.err.find(message), std::string::npos)
            << "replace " << replace << ": expected '" << message << "' in:\n"
            << r.err;
      EXPECT_NE(r.err.find("nothing was loaded into " + std::string(bad.table)), std::string::npos) << r.err;
      // What the file holds is shown escaped: never a raw control byte.
      EXPECT_EQ(std::count_if(
                    r.err.begin(), r.err.end(),
                    [](char c) { return c != '\n' && (static_cast<unsigned char>(c) < 0x20 || c == 0x7f); }),
                0)
          << r.err;
      EXPECT_EQ(content(store_->connection(), table), before) << "replace " << replace;
    }
  }
}

TEST_P(ImportTest, TheUsualShapesOfACsvFileLoad) {
  // A byte order mark, CRLF line ends, columns in another order and case,
  // a quoted comma, quote and newline, blanks kept, a quoted empty text
  // and an empty cell, and no line end after the last record.
  const std::string text =
      "\xEF\xBB\xBF"
      "valor,Empleado,n_prestamo,F_Inicio,TIPO,tasa,MODALIDAD\r\n"
      "1200.50,\"Ana, \"\"la\"\" Ruiz\",P1,2021-01-01,PR,1.5e1,A\r\n"
      "\r\n"
      "-3,\"two\r\nlines\",\" P2\",,\"\",,V";
  const ProcessResult r = import("MSP", file("shapes.csv", text));
  ASSERT_EQ(r.status, 0) << r.err;
  // The blank line between the two records is not counted as a row, nor is it taken for a record
  // with too few fields.
  EXPECT_NE(r.err.find("2 rows loaded into MSP"), std::string::npos) << r.err;

  const auto p1 = store_->connection().find(Table::MSP, "P1");
  ASSERT_TRUE(p1);
  // Columns are looked up by name, because a row from the store has the table's own column order
  // and not that of the file.
  const auto at = [](Table t, const char* column) { return store::column_index(t, column); };
  // Inside quotes a comma is plain text and a doubled quote stands for one, so the cell \"Ana,
  // \"\"la\"\" Ruiz\" gives Ana, \"la\" Ruiz.
  EXPECT_EQ((*p1)[at(Table::MSP, "EMPLEADO")], store::Value(std::string("Ana, \"la\" Ruiz")));
  EXPECT_EQ((*p1)[at(Table::MSP, "VALOR")], store::Value(1200.5));
  // The file's column is spelled 'tasa' and its value 1.5e1: names match in any case, and an
  // exponent is accepted in a real, here 1.5 x 10 = 15.
  EXPECT_EQ((*p1)[at(Table::MSP, "TASA")], store::Value(15.0));
  EXPECT_EQ((*p1)[at(Table::MSP, "F_INICIO")], store::Value(std::string("2021-01-01")));
  EXPECT_EQ((*p1)[at(Table::MSP, "PLAZO")], store::Value());  // column not in the file
  // A leading blank is part of the key, so the row is found under ' P2'. Trailing blanks are
  // different: the bad files show 'P8' and 'P8 ' clashing as one key.
  const auto p2 = store_->connection().find(Table::MSP, " P2");
  ASSERT_TRUE(p2);
  EXPECT_EQ((*p2)[at(Table::MSP, "N_PRESTAMO")], store::Value(std::string(" P2")));
  // The CRLF inside quotes stays as two bytes, although the same pair outside quotes ends a
  // record.
  EXPECT_EQ((*p2)[at(Table::MSP, "EMPLEADO")], store::Value(std::string("two\r\nlines")));
  EXPECT_EQ((*p2)[at(Table::MSP, "TIPO")], store::Value(std::string()));  // quoted empty: a text
  EXPECT_EQ((*p2)[at(Table::MSP, "F_INICIO")], store::Value());           // empty: NULL
  EXPECT_EQ((*p2)[at(Table::MSP, "TASA")], store::Value());
  EXPECT_EQ((*p2)[at(Table::MSP, "VALOR")], store::Value(-3.0));
}

TEST_P(ImportTest, LineNumbersHoldAcrossAFileReadInManyPieces) {
  // 3000 records of two lines each (a quoted newline), CRLF, about 200 kB:
  // read in several pieces, with records across their edges.
  std::string text = "N_PRESTAMO,EMPLEADO,VALOR\r\n";
  for (int k = 1; k <= 3000; ++k)
    text.append("P")
        .append(std::to_string(k))
        .append(",\"line one of ")
        .append(std::to_string(k))
        .append("\r\nline two ")
        .append(40, 'x')
        .append("\",")
        .append(k == 2500 ? "oops" : std::to_string(k))
        .append("\r\n");
  const ProcessResult r = import("MSP", file("big.csv", text));
  EXPECT_EQ(r.status, 3) << r.err;
  // Record k starts on line 2 + 2 (k - 1).
  EXPECT_NE(r.err.find("big.csv:5000: VALOR: 'oops': not a number"), std::string::npos) << r.err;
  // The 2499 good records before the bad one must be gone too, also when they were read and
  // checked pieces earlier.
  EXPECT_EQ(store_->connection().count(Table::MSP), 0u);
}

// The data goes in through import, out through export and in again, and the two states of the
// store are compared. The texts are not compared with these literals, so export may quote or order
// columns its own way as long as import reads the same values back.
TEST_P(ImportTest, ExportGivesBackWhatImportLoadsToTheSameContent) {
  // Values that a careless writer would mangle.
  load("MSP",
       "N_PRESTAMO,EMPLEADO,TIPO,F_INICIO,VALOR,PLAZO,AMORTIZACION,MODALIDAD,TASA,PER_I,"
       "PLAZO_REBAJA,F_ULT_DSCTO,F_ULT_INT,CUOTA,PORCENTAJE,BASE_DIAS\n"
       "P1,\"a,b\",PR,1801-01-01,0.1,-2147483648,2147483647,A,1e-7,0,,,9999-12-31,123456789.123,,J\n"
       "\" P2 \",\"q\"\"uote\",\"\",,-0,1,15,V,33.333333333333336,30,2,2021-02-28,,,0.5,\n"
       "P3,\"new\nline\ttab\\\\back\",\xC3\xB1"
       "and\xC3\xBA,,,,,,,,,,,,,\n");
  // An unquoted empty cell is NULL and a quoted one is an empty text, so the second row has both
  // kinds side by side. The large amount needs 15 significant digits, and a writer that rounds to
  // fewer would change it.
  load("LIB", std::string(kBaseLib) + "E1,P1,,\"\",,\nE1,P1,2021-02-15,\" lead\",99999999999999.9,1\n");
  load("VSV", "NOMBRE,VALOR,DESCRIPCION,TIPO\nMSP:TpCalcInt,N,\"Interest method, N or D\",S\n");
  load("CPTVAR", "CONCEPTO,NOMBRE,VALOR\nPRES,Msp:VerificaPag,S\nPRES,Msp:DEBUGzarvo,0\n");
  load("RRU", "ID,TEXTO\n3,first\n7,\"second, with \"\"quotes\"\"\"\n");
  // Goes through every table of the schema, not just those loaded above. CPR, for one, is empty
  // here, so a file without records has to make the round trip as well.
  for (const auto& schema : store::kTables) {
    SCOPED_TRACE(std::string(schema.name));
    const auto before = content(store_->connection(), schema.table);
    const std::string out = store_->file(std::string(schema.name) + ".out.csv");
    const ProcessResult exported =
        run_zarvo({"export", "--db", store_->db(), "--table", std::string(schema.name), "--output", out});
    ASSERT_EQ(exported.status, 0) << exported.err;
    // --replace is needed because the exported rows are still in the table, and their keys would
    // clash with themselves.
    const ProcessResult again = import(std::string(schema.name), out, {"--replace"});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(content(store_->connection(), schema.table), before);
  }
  // Exported to standard output the same text comes out.
  const ProcessResult to_stdout = run_zarvo({"export", "--db", store_->db(), "--table", "msp"});
  ASSERT_EQ(to_stdout.status, 0) << to_stdout.err;
  // This compares the bytes, so row order and quoting count here, unlike in content(). The file is
  // the one the loop wrote for MSP, and the table name typed in lower case must lead to the same
  // table.
  EXPECT_EQ(to_stdout.out, read_file(store_->file("MSP.out.csv")));
}

TEST_P(ImportTest, IdsBeyond32BitsThatTheStoreHoldsGoOutAndBackIn) {
  // The journal's and the trace lines' IDs are 64-bit keys a store reaches.
  for (const std::string& sql :
       {std::string(
            "INSERT INTO RUNS (ID, PERIOD, PAYROLL_TYPE, STARTED, STATUS, PID, HOST) VALUES "
            "(5000000000, '2021-02-2', 'QUIN', '2021-02-28T10:00:00Z', 'completed', 4294967297, 'h')"),
        std::string(
            "INSERT INTO RRU (ID, TEXTO, RUN_ID) VALUES (9223372036854775807, 'last', 5000000000)")}) {
    // The rows are put in by SQL and not by import, so the round trip starts from what a store can
    // hold by itself. 5000000000 is above the 32-bit maximum 2147483647, and 9223372036854775807
    // is the 64-bit maximum, 2^63 - 1. An empty error text means that the statement succeeded.
    auto made = store_->connection().pass_through(sql);
    ASSERT_EQ(made->error_text(), "") << made->driver_error();
  }
  for (const Table table : {Table::RUNS, Table::RRU}) {
    const std::string name(store::schema_of(table).name);
    SCOPED_TRACE(name);
    const auto before = content(store_->connection(), table);
    const std::string out = store_->file(name + ".csv");
    const ProcessResult exported =
        run_zarvo({"export", "--db", store_->db(), "--table", name, "--output", out});
    ASSERT_EQ(exported.status, 0) << exported.err;
    const ProcessResult again = import(name, out, {"--replace"});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(content(store_->connection(), table), before);
  }
  // Beyond 64 bits no store holds it, and a record's long stays 32 bits.
  ProcessResult r = import("RRU", file("rru.csv", "ID,TEXTO\n9223372036854775808,x\n"));
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_NE(r.err.find("ID: '9223372036854775808': out of range of a 64-bit long"), std::string::npos)
      << r.err;
  // The same 5000000000 that passed as a RUNS ID is refused here: the range depends on the column,
  // not on the number.
  r = import("MSP", file("msp.csv", "N_PRESTAMO,EMPLEADO,PLAZO\nP9,E9,5000000000\n"));
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_NE(r.err.find("PLAZO: '5000000000': out of range of a 32-bit long"), std::string::npos) << r.err;
}

// Export has to apply import's rules to rows that never came through import. The rows are
// therefore written with SQL that goes around those rules.
TEST_P(ImportTest, ExportRefusesWhatImportWouldNotTakeBackNamingTableRowAndColumn) {
  const bool sqlite = store_->connection().backend() == "sqlite";
  struct Case {
    const char* what;
    bool sqlite_only;  // a value only SQLite's typing lets a column hold
    // An empty statement means that the backend has no such case. SQLite turns a NaN into NULL,
    // for example, so that case has a PostgreSQL statement alone.
    std::string sqlite_sql, postgres_sql;
    const char* table;
    std::string message;  // on stderr
  };
  // Messages that end after the column name leave the wording of the value open, as the two
  // backends get theirs from different statements. In SQLite 9e999 overflows a double and becomes
  // infinity. 'L1' and 'L1 ' are two rows to the store but one key to import, so the second row is
  // the one named.
  const Case cases[] = {
      {"an infinite balance", false, "INSERT INTO SALDO VALUES ('P1', 'CUO', 9e999)",
       "INSERT INTO SALDO VALUES ('P1', 'CUO', 'Infinity'::float8)", "SALDO",
       "SALDO row 1 (N_PRESTAMO 'P1'): SALDO: "},
      {"a balance that is not a number", false, "", "INSERT INTO SALDO VALUES ('P1', 'CUO', 'NaN'::float8)",
       "SALDO", "SALDO row 1 (N_PRESTAMO 'P1'): SALDO: "},
      {"loan numbers equal but for trailing blanks", false,
       "INSERT INTO MSP (N_PRESTAMO, EMPLEADO) VALUES ('L1', 'E1'), ('L1 ', 'E1')",
       "INSERT INTO MSP (N_PRESTAMO, EMPLEADO) VALUES ('L1', 'E1'), ('L1 ', 'E1')", "MSP",
       "MSP row 2 (N_PRESTAMO 'L1 '): key: 'L1': also in row 1"},
      {"an employee over the record's limit", false,
       "INSERT INTO MSP (N_PRESTAMO, EMPLEADO) VALUES ('L1', '" + std::string(60, 'E') + "')",
       "INSERT INTO MSP (N_PRESTAMO, EMPLEADO) VALUES ('L1', '" + std::string(60, 'E') + "')", "MSP",
       "MSP row 1 (N_PRESTAMO 'L1'): EMPLEADO: "},
      {"a text that is not UTF-8", true,
       "INSERT INTO VSV (NOMBRE, VALOR) VALUES ('A', CAST(X'FF41' AS TEXT))", "", "VSV",
       "VSV row 1 (NOMBRE 'A'): VALOR: '\\xFFA': not valid UTF-8"},
      {"a BLOB", true, "INSERT INTO VSV (NOMBRE, VALOR) VALUES ('B', X'414243')", "", "VSV",
       "VSV row 1 (NOMBRE 'B'): VALOR: 'ABC': a BLOB, which import would read back as a text"},
      {"a text in a number's column", true, "INSERT INTO RRU (ID, TEXTO, RUN_ID) VALUES (1, 'a', 'seven')",
       "", "RRU", "RRU row 1 (ID 1): RUN_ID: 'seven': not a whole number"},
      {"a fraction in a long column", true, "INSERT INTO RRU (ID, TEXTO, RUN_ID) VALUES (1, 'a', 1.5)", "",
       "RRU", "RRU row 1 (ID 1): RUN_ID: '1.5': not a whole number"},
  };
  for (const Case& c : cases) {
    const std::string& sql = sqlite ? c.sqlite_sql : c.postgres_sql;
    if (sql.empty() || (c.sqlite_only && !sqlite)) continue;
    SCOPED_TRACE(c.what);
    // Every table is emptied first, so the row numbers in the messages start at 1 and a bad row
    // from the case before cannot be the one reported.
    for (const auto& schema : store::kTables)
      store_->connection().pass_through("DELETE FROM " + std::string(schema.name));
    auto made = store_->connection().pass_through(sql);
    ASSERT_EQ(made->error_text(), "") << made->driver_error();
    // The result is let go before the program opens the same store, so that nothing of this
    // statement is still held by the test's connection.
    made.reset();
    const std::string out = store_->file("out.csv");
    const ProcessResult r = run_zarvo({"export", "--db", store_->db(), "--table", c.table, "--output", out});
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << "expected '" << c.message << "' in:\n" << r.err;
    EXPECT_NE(r.err.find("import would not take it back"), std::string::npos) << r.err;
    // A refusal found while rows are being written must not leave a partial export under the final
    // name. All cases share this path, so a file left by one would also show up in the next.
    EXPECT_FALSE(std::filesystem::exists(out));
  }
}

TEST_P(ImportTest, AStoreThatRefusesARowKeepsNothingAndIsNoSuccess) {
  load_base();
  // A rule of the store's own that the file breaks only on its last row,
  // after the others went in: the store fails the load, not the checks.
  auto made = store_->connection().pass_through("CREATE UNIQUE INDEX lib_one_reference ON LIB (REFERENCIA)");
  ASSERT_EQ(made->error_text(), "") << made->driver_error();
  made.reset();
  // Taken after the index is made and before either run, so it holds the base row alone.
  const auto before = content(store_->connection(), Table::LIB);
  for (const bool replace : {false, true}) {
    const ProcessResult r =
        import("LIB",
               file("lib.csv", std::string(kBaseLib) + "E2,P2,2021-02-15,CUOTA 8,1,0\n"
                                                       "E2,P2,2021-02-16,CUOTA 1,1,0\n"),
               replace ? std::vector<std::string>{"--replace"} : std::vector<std::string>{});
    // 2 and not 3: the file passes all of import's own checks, and it is the store that says no.
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("nothing was loaded into LIB"), std::string::npos) << r.err;
    // The line that reports loaded rows must not appear, or a user would read success into a load
    // that was rolled back.
    EXPECT_EQ(r.err.find("rows loaded"), std::string::npos) << r.err;
    EXPECT_EQ(content(store_->connection(), Table::LIB), before) << "replace " << replace;
  }
}

TEST_P(ImportTest, AStoreThatKeepsFewerRowsThanItWasSentIsNoSuccess) {
  load_base();
  // A trigger of the store's own drops one row without an error: the
  // insert (or COPY) succeeds, and only the count the store gives tells.
  const std::vector<std::string> trigger =
      store_->connection().backend() == "sqlite"
          ? std::vector<std::string>{"CREATE TRIGGER drop_p4 BEFORE INSERT ON MSP WHEN NEW.N_PRESTAMO = 'P4' "
                                     "BEGIN SELECT RAISE(IGNORE); END"}
          : std::vector<std::string>{
                "CREATE FUNCTION drop_p4() RETURNS trigger LANGUAGE plpgsql AS "
                "$$BEGIN IF NEW.N_PRESTAMO = 'P4' THEN RETURN NULL; END IF; RETURN NEW; END$$",
                "CREATE TRIGGER drop_p4 BEFORE INSERT ON MSP FOR EACH ROW EXECUTE FUNCTION drop_p4()"};
  // The order matters on PostgreSQL, where the function has to exist before the trigger can name
  // it. There a BEFORE row trigger that returns NULL skips the row; in SQLite RAISE(IGNORE) does
  // so.
  for (const std::string& sql : trigger) {
    auto made = store_->connection().pass_through(sql);
    ASSERT_EQ(made->error_text(), "") << made->driver_error();
  }
  const auto before = content(store_->connection(), Table::MSP);
  for (const bool replace : {false, true}) {
    // The dropped row is the middle one of three, so 2 of 3 are kept and the rows on both sides of
    // it have to be rolled back. P3 to P5 are new keys, which keeps the key check out of the way.
    const ProcessResult r =
        import("MSP", file("msp.csv", "N_PRESTAMO,EMPLEADO,VALOR\nP3,E3,1\nP4,E4,1\nP5,E5,1\n"),
               replace ? std::vector<std::string>{"--replace"} : std::vector<std::string>{});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("2 rows of the 3"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("nothing was loaded into MSP"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("rows loaded"), std::string::npos) << r.err;
    EXPECT_EQ(content(store_->connection(), Table::MSP), before) << "replace " << replace;
  }
}

TEST_P(ImportTest, AnEndlessFieldIsRefusedAtItsLimitInFlatMemory) {
  // Zero bytes in one cell, through a pipe.
  const ProcessResult r = run_process(
      "/bin/sh", {"-c", "{ printf 'N_PRESTAMO,EMPLEADO\\nP1,'; head -c " + std::string(kEndlessBytes) +
                            " /dev/zero; } | " + std::string(ZARVO_BIN) + " import --db '" + store_->db() +
                            "' --table MSP -"});
  // A pipeline's status is that of its last command, here the import, so the writer being cut off
  // when the import stops reading does not change it.
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_NE(r.err.find("(stdin):2: EMPLEADO: '\\x00\\x00"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("longer than 40 bytes; the rest of the file is not read"), std::string::npos) << r.err;
  // RUSAGE_CHILDREN gives the peak of the largest child waited for so far, in kB on Linux, and
  // includes their own waited-for children, such as the import under the shell. Children of tests
  // run earlier in the same process count too, so they also have to stay under the limit.
  rusage usage{};
  ASSERT_EQ(::getrusage(RUSAGE_CHILDREN, &usage), 0);
  EXPECT_LT(usage.ru_maxrss, kPeakResidentKb) << "peak resident kB of a child";
  EXPECT_EQ(store_->connection().count(Table::MSP), 0u);
}

// The journal mode a SQLite file's header records: byte 18 is 1 for a
// rollback journal, 2 for WAL.
int header_journal_mode(const std::string& path) {
  const std::string header = read_file(path).substr(0, 100);
  // A file of 18 bytes or fewer has no such byte and gives -1, which matches neither mode and so
  // fails the comparisons with 1.
  return header.size() > 18 ? header[18] : -1;
}

// Inside single quotes the shell takes everything literally except the quote itself. That one is
// written by closing the quotes, adding an escaped quote and opening them again: a'b becomes
// 'a'\\''b'.
std::string quoted_for_shell(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

struct SignalCase {
  const char* signal;
  int status;
};
// The statuses follow the shell's convention of 128 plus the signal number: 128 + 2 = 130 for INT
// and 128 + 15 = 143 for TERM.
constexpr SignalCase kSignals[] = {{"INT", 130}, {"TERM", 143}};

TEST_P(ImportTest, AnInterruptedImportLoadsNothingAndPutsTheJournalModeBack) {
  const bool sqlite = store_->connection().backend() == "sqlite";
  const auto q = quoted_for_shell;
  for (const SignalCase& c : kSignals) {
    SCOPED_TRACE(c.signal);
    // A connection of the test's own would hold a SQLite file in WAL.
    store_->close();
    if (sqlite) {
      // Checks the starting point: had the file been in WAL already, finding the mode afterwards
      // would say nothing about it being put back.
      ASSERT_EQ(header_journal_mode(store_->db()), 1);
    }
    // The signal is part of the names because both rounds share one folder: mkfifo fails on a name
    // that exists, and a 'fed' file from the first round would let the second signal go off too
    // early.
    const std::string fifo = store_->file(std::string("in-") + c.signal + ".fifo");
    const std::string fed = store_->file(std::string("fed-") + c.signal);
    const std::string err = store_->file(std::string("err-") + c.signal + ".txt");
    // The feeder has written far more than a pipe holds, so the import is
    // reading (the store open, the load begun) when the signal comes.
    const std::string script =
        "mkfifo " + q(fifo) + " && { " + std::string(ZARVO_BIN) + " import --db " + q(store_->db()) +
        " --table MSP - < " + q(fifo) + " 2> " + q(err) + " & pid=$!; " +
        "(echo N_PRESTAMO,EMPLEADO; seq 1 60000 | sed 's/.*/P&,E&/'; touch " + q(fed) +
        "; exec sleep 30) > " + q(fifo) + " 2>/dev/null & feeder=$!; " + "while [ ! -e " + q(fed) +
        " ]; do sleep 0.01; done; kill -" + c.signal + " $pid; wait $pid; s=$?; kill $feeder; exit $s; }";
    // The feeder writes about 818 kB, while a Linux pipe usually holds 64 kB, so by the time it
    // touches the 'fed' file the import has taken in most of it. It then sleeps with the pipe
    // open, so the import cannot reach the end of its input and finish. 'exec' makes the sleep the
    // very process that 'kill $feeder' ends. The import's status is saved before that and becomes
    // the script's own.
    const ProcessResult r = run_process("/bin/sh", {"-c", script});
    const std::string said = read_file(err);
    EXPECT_EQ(r.status, c.status) << r.err << said;
    EXPECT_NE(said.find("the import was interrupted; nothing was loaded into MSP"), std::string::npos)
        << said;
    // These checks have to come before connection() is used again below, because a connection of
    // the test's own would put the file back in WAL.
    if (sqlite) {
      EXPECT_EQ(header_journal_mode(store_->db()), 1) << "left in WAL";
      EXPECT_FALSE(std::filesystem::exists(store_->db() + "-wal"));
    }
    EXPECT_EQ(store_->connection().count(Table::MSP), 0u);
  }
}

TEST_P(ImportTest, AnInterruptedExportLeavesNoFileAndPutsTheJournalModeBack) {
  std::string ledger = "EMPLEADO,N_PRESTAMO,FECHA,REFERENCIA,VALOR,ABONADO\n";
  // The rows are many so that the export is still running when the signal arrives. They are loaded
  // once, as an interrupted export does not change the table and both signals can use it.
  for (int k = 0; k < 300000; ++k) ledger += "E1,P1,2021-01-15,CUOTA " + std::to_string(k) + ",100,0\n";
  load("LIB", ledger);
  const bool sqlite = store_->connection().backend() == "sqlite";
  const auto q = quoted_for_shell;
  for (const SignalCase& c : kSignals) {
    SCOPED_TRACE(c.signal);
    store_->close();
    // The output gets a folder of its own, with the error text kept outside it, so that a plain
    // test for an empty folder finds the final file and a partial one alike.
    const std::filesystem::path folder = store_->file(std::string("out-") + c.signal);
    std::filesystem::create_directory(folder);
    const std::string output = (folder / "lib.csv").string();
    const std::string err = store_->file(std::string("err-") + c.signal + ".txt");
    // The signal comes as soon as the partial file is there, while the rows go out.
    const std::string script =
        std::string(ZARVO_BIN) + " export --db " + q(store_->db()) + " --table LIB --output " + q(output) +
        " 2> " + q(err) + " & pid=$!; " + "while ! ls " + q(folder.string()) +
        " | grep -q partial; do sleep 0.001; done; kill -" + c.signal + " $pid; wait $pid";
    // The script ends with 'wait $pid', so its exit status is that of the export.
    const ProcessResult r = run_process("/bin/sh", {"-c", script});
    const std::string said = read_file(err);
    EXPECT_EQ(r.status, c.status) << r.err << said;
    EXPECT_NE(said.find("the export was interrupted; the output was not written"), std::string::npos) << said;
    EXPECT_TRUE(std::filesystem::is_empty(folder)) << "a file left behind";
    if (sqlite) {
      EXPECT_EQ(header_journal_mode(store_->db()), 1) << "left in WAL";
    }
  }
}

TEST_P(ImportTest, ReplaceEmptiesTheTableAndWithoutItRowsAreAdded) {
  load_base();
  // P3 is a new key, so it is added to the two base rows: 2 + 1 = 3.
  load("MSP", "N_PRESTAMO,EMPLEADO,VALOR\nP3,E3,1\n");
  EXPECT_EQ(store_->connection().count(Table::MSP), 3u);
  const ProcessResult r =
      import("MSP", file("new.csv", "N_PRESTAMO,EMPLEADO,VALOR\nP1,E1,5\n"), {"--replace"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(store_->connection().count(Table::MSP), 1u);
  // The count alone would not show which row stayed. The base file gave P1 the value 1200, so 5
  // proves that the row is the new one.
  EXPECT_EQ((*store_->connection().find(Table::MSP, "P1"))[store::column_index(Table::MSP, "VALOR")],
            store::Value(5.0));
  // A header alone with --replace empties the table.
  ASSERT_EQ(import("LIB", file("none.csv", "EMPLEADO\n"), {"--replace"}).status, 0);
  EXPECT_EQ(store_->connection().count(Table::LIB), 0u);
}

// Rows that bring their own IDs do not by themselves move a counter the store may use for new
// ones. If the load left such a counter behind, the next trace line could get an ID that is
// already taken.
TEST_P(ImportTest, TraceLinesLoadedWithTheirIdsLeaveRoomForTheNext) {
  load("RRU", "ID,TEXTO\n41,a\n42,b\n");
  ASSERT_TRUE(store_->connection().append_trace("c"));
  std::vector<std::int64_t> ids;
  store_->connection().scan(Table::RRU,
                            [&](const store::Row& row) { ids.push_back(std::get<std::int64_t>(row[0])); });
  std::sort(ids.begin(), ids.end());
  // Asserted before ids[2] is read. After sorting, that is the highest ID, and being above 42 it
  // must belong to the line just appended.
  ASSERT_EQ(ids.size(), 3u);
  EXPECT_GT(ids[2], 42);
}

TEST_P(ImportTest, StandardInputIsReadForADash) {
  // The last argument is the text given to the program as its standard input. The first record is
  // good and the second has a bad date, so the count of 0 below also shows that the good one was
  // not kept.
  const ProcessResult r = run_process(ZARVO_BIN, {"import", "--db", store_->db(), "--table", "CPR", "-"}, {},
                                      "CODIGO,F_INI,F_FIN\n2021-02-2,2021-02-16,2021-02-28\nX,1,\n");
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_NE(r.err.find("(stdin):3: F_INI: '1': not a date"), std::string::npos) << r.err;
  EXPECT_EQ(store_->connection().count(Table::CPR), 0u);
  const ProcessResult ok = run_process(ZARVO_BIN, {"import", "--db", store_->db(), "--table", "CPR", "-"}, {},
                                       "CODIGO,F_INI,F_FIN\n2021-02-2,2021-02-16,2021-02-28\n");
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_EQ(store_->connection().count(Table::CPR), 1u);
}

TEST_P(ImportTest, AStoreOrTableThatIsNotThereIsExitStatus2) {
  // The file is well formed for a table with a CODIGO column, so in the runs that use it the
  // status comes from the table or the store.
  const std::string path = file("t.csv", "CODIGO\nQ\n");
  ProcessResult r = import("NOMINA", path);
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_NE(r.err.find("no table NOMINA"), std::string::npos) << r.err;
  r = run_zarvo({"export", "--db", store_->db(), "--table", "NOMINA"});
  EXPECT_EQ(r.status, 2) << r.err;
  r = run_zarvo({"import", "--db", store_->file("missing.db"), "--table", "TNM", path});
  EXPECT_EQ(r.status, 2) << r.err;
  r = run_zarvo({"export", "--db", store_->file("missing.db"), "--table", "TNM"});
  EXPECT_EQ(r.status, 2) << r.err;
  // Here the store and the table exist and the input file does not, which counts as bad input, 3,
  // and not as a store error.
  r = import("TNM", store_->file("missing.csv"));
  EXPECT_EQ(r.status, 3) << r.err;
  // A name typed with a terminal escape in it is shown escaped, on both.
  for (const char* command : {"import", "export"}) {
    r = std::string(command) == "import"
            ? import("T\x1b[2JNM", path)
            : run_zarvo({"export", "--db", store_->db(), "--table", "T\x1b[2JNM"});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("no table 'T\\x1B[2JNM'"), std::string::npos) << command << ": " << r.err;
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << command << ": " << r.err;
  }
  // No file and no dash: the command line itself is incomplete, which is status 1 and not a wait
  // on standard input.
  r = run_zarvo({"import", "--db", store_->db(), "--table", "TNM"});
  EXPECT_EQ(r.status, 1) << r.err;
}

// A plain TEST and not the fixture, because these commands need a store that has no schema, and
// the fixture's store comes with its tables.
TEST(ImportWithoutSchema, IsRefusedWithExitStatus2) {
  TempDir dir;
  const std::string db = dir.file("empty.db");
  // The connection is a temporary and is closed at once, leaving a database without the schema for
  // the program to find.
  store::open(db, true);
  std::ofstream(dir.file("t.csv")) << "CODIGO\nQ\n";
  ProcessResult r = run_zarvo({"import", "--db", db, "--table", "TNM", dir.file("t.csv")});
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_NE(r.err.find("no zarvo schema"), std::string::npos) << r.err;
  r = run_zarvo({"export", "--db", db, "--table", "TNM"});
  EXPECT_EQ(r.status, 2) << r.err;
}

TEST_P(ImportTest, AnOutputThatCannotBeWrittenIsExitStatus5AndLeavesNoFile) {
  load_base();
  const std::string out = store_->file("no-such-folder/msp.csv");
  const ProcessResult r = run_zarvo({"export", "--db", store_->db(), "--table", "MSP", "--output", out});
  EXPECT_EQ(r.status, 5) << r.err;
  // Standard output closed: every write fails.
  const ProcessResult closed = run_process(
      "/bin/sh", {"-c", std::string(ZARVO_BIN) + " export --db '" + store_->db() + "' --table MSP >&-"});
  // '>&-' starts the program with standard output closed. An export that did not check its writes
  // would end with 0 here and lose the data without a word.
  EXPECT_EQ(closed.status, 5) << closed.err;
  // Nor is a closed standard input read as an empty file.
  const ProcessResult no_input = run_process(
      "/bin/sh",
      {"-c", std::string(ZARVO_BIN) + " import --db '" + store_->db() + "' --table MSP --replace - <&-"});
  EXPECT_EQ(no_input.status, 3) << no_input.err;
  // The two base rows are still there although --replace was given, so the table is not emptied
  // for an input that cannot be read.
  EXPECT_EQ(store_->connection().count(Table::MSP), 2u);
}

// Makes one copy of the tests per store factory. The factory's name becomes part of the test name,
// so it has to be unique and made of characters that GoogleTest allows there.
INSTANTIATE_TEST_SUITE_P(Backends, ImportTest, ::testing::ValuesIn(store::test_support::store_factories()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace zarvo::testing
