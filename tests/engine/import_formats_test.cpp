// zarvo import of CSV as spreadsheets in other locales save it: another
// field separator, decimal commas, Latin-1 or Windows-1252 text, on every
// backend that can be tested here. Each option changes only what it names;
// what cannot be read unambiguously is refused with its line, and then
// nothing is loaded.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "datalib/record_codec.h"
#include "tests/support/fixture_store.h"
#include "tests/support/process.h"

namespace zarvo::testing {
namespace {

class ImportFormatsTest : public StoreOnEveryBackend {
 protected:
  ProcessResult import(const std::string& table, const std::string& bytes, std::vector<std::string> options) {
    const std::string path = store_->file("in.csv");
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    std::vector<std::string> args{"import", "--db", store_->db(), "--table", table, "--replace"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(path);
    return run_zarvo(args);
  }

  // The stored rows, each as "value|value|...", sorted.
  std::vector<std::string> content(Table table) {
    std::vector<std::string> rows;
    store_->connection().scan(table, [&](const store::Row& row) {
      std::string text;
      for (const auto& value : row) text += datalib::describe(value) + "|";
      rows.push_back(text);
    });
    std::sort(rows.begin(), rows.end());
    return rows;
  }
};

Table table_of(std::string_view name) {
  for (const auto& schema : store::kTables)
    if (schema.name == name) return schema.table;
  ADD_FAILURE() << "no table " << name;
  return Table::CPR;
}

std::string joined(const std::vector<std::string>& rows) {
  std::string out;
  for (const auto& row : rows) out += "  " + row + "\n";
  return out;
}

struct LoadedCase {
  const char* what;
  const char* table;
  std::vector<std::string> options;
  std::string bytes;
  const char* same_as;  // the file, in zarvo's own form, that must load to the same content
};

TEST_P(ImportFormatsTest, EachOptionReadsWhatItNamesToTheContentOfThePlainFile) {
  const LoadedCase cases[] = {
      // Separators.
      {"semicolons",
       "CPR",
       {"--delimiter", ";"},
       "CODIGO;F_INI;F_FIN\nP1;2021-02-01;2021-02-15\n",
       "CODIGO,F_INI,F_FIN\nP1,2021-02-01,2021-02-15\n"},
      {"tabs",
       "CPR",
       {"--delimiter", "tab"},
       "CODIGO\tF_INI\tF_FIN\r\nP1\t2021-02-01\t2021-02-15\r\n",
       "CODIGO,F_INI,F_FIN\nP1,2021-02-01,2021-02-15\n"},
      {"a comma inside a field with semicolons",
       "CPR",
       {"--delimiter", ";"},
       "CODIGO;F_INI;F_FIN\nA,B;2021-02-01;2021-02-15\n",
       "CODIGO,F_INI,F_FIN\n\"A,B\",2021-02-01,2021-02-15\n"},
      {"pipes, with a quoted pipe",
       "CPR",
       {"--delimiter", "pipe"},
       "CODIGO|F_INI|F_FIN\n\"A|B\"|2021-02-01|2021-02-15\n",
       "CODIGO,F_INI,F_FIN\nA|B,2021-02-01,2021-02-15\n"},
      // Decimal commas: numbers only, text untouched.
      {"decimal comma with thousands",
       "LIB",
       {"--delimiter", ";", "--decimal-comma"},
       "EMPLEADO;N_PRESTAMO;FECHA;REFERENCIA;VALOR;ABONADO\nE1;P1;2021-01-15;CUOTA 1,5;1.000,50;0\n"
       "E1;P1;2021-01-16;x.y;-12.345,25;1.000\n",
       "EMPLEADO,N_PRESTAMO,FECHA,REFERENCIA,VALOR,ABONADO\nE1,P1,2021-01-15,\"CUOTA 1,5\",1000.5,0\n"
       "E1,P1,2021-01-16,x.y,-12345.25,1000\n"},
      {"decimal comma without thousands, quoted, comma separator",
       "LIB",
       {"--decimal-comma"},
       "EMPLEADO,N_PRESTAMO,FECHA,REFERENCIA,VALOR,ABONADO\nE1,P1,2021-01-15,R,\"1000,50\",7\n",
       "EMPLEADO,N_PRESTAMO,FECHA,REFERENCIA,VALOR,ABONADO\nE1,P1,2021-01-15,R,1000.5,7\n"},
      // Encodings: stored as UTF-8.
      {"Latin-1 names",
       "CPR",
       {"--encoding", "latin-1"},
       "CODIGO,F_INI,F_FIN\nPe\xF1"
       "a \xC1lvarez,2021-02-01,2021-02-15\n",
       "CODIGO,F_INI,F_FIN\nPe\xC3\xB1"
       "a \xC3\x81lvarez,2021-02-01,2021-02-15\n"},
      {"Windows-1252 euro and quotes",
       "CPR",
       {"--encoding", "windows-1252"},
       "CODIGO,F_INI,F_FIN\n\x80 \x93x\x94,2021-02-01,2021-02-15\n",
       "CODIGO,F_INI,F_FIN\n\xE2\x82\xAC \xE2\x80\x9Cx\xE2\x80\x9D,2021-02-01,2021-02-15\n"},
      {"everything together, as a Spanish spreadsheet saves it",
       "LIB",
       {"--delimiter", "semicolon", "--decimal-comma", "--encoding", "cp1252"},
       "EMPLEADO;N_PRESTAMO;FECHA;REFERENCIA;VALOR;ABONADO\r\nE1;P1;2021-01-15;Cuota ma\xF1"
       "ana;2.500,75;0\r\n",
       "EMPLEADO,N_PRESTAMO,FECHA,REFERENCIA,VALOR,ABONADO\nE1,P1,2021-01-15,Cuota ma\xC3\xB1"
       "ana,2500.75,0\n"},
  };
  for (const LoadedCase& c : cases) {
    const ProcessResult plain = import(c.table, c.same_as, {});
    ASSERT_EQ(plain.status, 0) << c.what << ": the plain file: " << plain.err;
    const auto expected = content(table_of(c.table));
    const ProcessResult r = import(c.table, c.bytes, c.options);
    ASSERT_EQ(r.status, 0) << c.what << ": " << r.err;
    const auto got = content(table_of(c.table));
    EXPECT_EQ(got, expected) << c.what << ": expected\n" << joined(expected) << "got\n" << joined(got);
  }
}

struct RefusedCase {
  const char* what;
  const char* table;
  std::vector<std::string> options;
  std::string bytes;
  std::string message;  // on stderr, after "in.csv:"
};

TEST_P(ImportFormatsTest, WhatCannotBeReadUnambiguouslyIsRefusedWithItsLineAndNothingLoads) {
  const std::string lib = "EMPLEADO;N_PRESTAMO;FECHA;REFERENCIA;VALOR;ABONADO\nE1;P0;2021-01-15;R;1;0\n";
  const RefusedCase cases[] = {
      // The strict default stays: no option, no guess.
      {"semicolons without --delimiter",
       "CPR",
       {},
       "CODIGO;F_INI;F_FIN\nP1;2021-02-01;2021-02-15\n",
       "1: header: 'CODIGO;F_INI;F_FIN': not a column of CPR"},
      {"a decimal comma without --decimal-comma",
       "LIB",
       {"--delimiter", ";"},
       lib + "E1;P1;2021-01-15;R;1000,50;0\n",
       "3: VALOR: '1000,50': not a number"},
      {"Latin-1 without --encoding",
       "CPR",
       {},
       "CODIGO,F_INI,F_FIN\nX,2021-02-01,2021-02-15\nPe\xF1"
       "a,2021-02-01,2021-02-15\n",
       "3: CODIGO:"},
      // Ambiguous numbers.
      {"a decimal point under --decimal-comma",
       "LIB",
       {"--delimiter", ";", "--decimal-comma"},
       lib + "E1;P1;2021-01-15;R;1.5;0\n",
       "3: VALOR: '1.5': not a number with a decimal comma"},
      {"groups of other than three digits",
       "LIB",
       {"--delimiter", ";", "--decimal-comma"},
       lib + "E1;P1;2021-01-15;R;12.34,5;0\n",
       "3: VALOR: '12.34,5': not a number with a decimal comma"},
      {"the other convention",
       "LIB",
       {"--delimiter", ";", "--decimal-comma"},
       lib + "E1;P1;2021-01-15;R;1,000.50;0\n",
       "3: VALOR: '1,000.50': not a number with a decimal comma"},
      {"in a long column",
       "LIB",
       {"--delimiter", ";", "--decimal-comma"},
       lib + "E1;P1;2021-01-15;R;1;1.00\n",
       "3: ABONADO: '1.00': not a number with a decimal comma"},
      // Bytes that have no character.
      {"undefined in Windows-1252",
       "CPR",
       {"--encoding", "windows-1252"},
       "CODIGO,F_INI,F_FIN\nA,2021-02-01,2021-02-15\nB\x81,2021-02-01,2021-02-15\n",
       "3: byte 0x81 is no character in Windows-1252"},
      {"a control code in Latin-1",
       "CPR",
       {"--encoding", "latin-1"},
       "CODIGO,F_INI,F_FIN\nA,2021-02-01,2021-02-15\n\"multi\nline\",2021-02-01,2021-02-15\nC\x92,2021-02-01,"
       "2021-02-15\n",
       "5: byte 0x92 is a control code in Latin-1"},
      {"a UTF-8 file read as Latin-1",
       "CPR",
       {"--encoding", "latin-1"},
       "\xEF\xBB\xBF"
       "CODIGO,F_INI,F_FIN\nA,2021-02-01,2021-02-15\n",
       "1: the file starts with a UTF-8 byte order mark"},
  };
  for (const RefusedCase& c : cases) {
    const ProcessResult before = import("CPR", "CODIGO,F_INI,F_FIN\nKEPT,2021-02-01,2021-02-15\n", {});
    ASSERT_EQ(before.status, 0) << before.err;
    const auto table = table_of(c.table);
    const auto kept = content(table);
    const ProcessResult r = import(c.table, c.bytes, c.options);
    EXPECT_EQ(r.status, 3) << c.what << ": " << r.err;
    const std::string expected = "in.csv:" + c.message;
    EXPECT_NE(r.err.find(expected), std::string::npos) << c.what << ": expected '" << expected << "' in:\n"
                                                       << r.err;
    EXPECT_EQ(content(table), kept) << c.what << ": nothing is loaded";
  }
}

TEST_P(ImportFormatsTest, AConvertedKeyIsHeldToItsLimitInStoredBytes) {
  // 20 letters of two UTF-8 bytes each fill the 40 bytes of N_PRESTAMO; 21 do not.
  const std::string fits = std::string("N_PRESTAMO,EMPLEADO,TIPO,F_INICIO,VALOR,PLAZO\n") +
                           std::string(20, '\xE9') + ",E1,PR,2021-01-01,1200,12\n";
  const ProcessResult ok = import("MSP", fits, {"--encoding", "latin-1"});
  ASSERT_EQ(ok.status, 0) << ok.err;
  const ProcessResult over =
      import("MSP", std::string("N_PRESTAMO\n").append(21, '\xE9').append("\n"), {"--encoding", "latin-1"});
  EXPECT_EQ(over.status, 3) << over.err;
  EXPECT_NE(over.err.find("longer than 40 bytes"), std::string::npos) << over.err;
}

TEST_P(ImportFormatsTest, LinesAreCountedAcrossConvertedPieces) {
  // Far more than one 64 KiB piece, and each piece grows as it is converted.
  std::string file = "CODIGO,F_INI,F_FIN\n";
  const std::size_t lines = 6000;
  for (std::size_t i = 0; i < lines; ++i)
    file.append("C").append(std::to_string(i)).append(20, '\xF1').append(",2021-02-01,2021-02-15\n");
  file += "bad\x90,2021-02-01,2021-02-15\n";
  const ProcessResult r = import("CPR", file, {"--encoding", "windows-1252"});
  EXPECT_EQ(r.status, 3) << r.err;
  const std::string expected = std::string("in.csv:").append(std::to_string(lines + 2)).append(": byte 0x90");
  EXPECT_NE(r.err.find(expected), std::string::npos) << "expected '" << expected << "' in:\n" << r.err;
  EXPECT_EQ(store_->connection().count(Table::CPR), 0u);
}

TEST_P(ImportFormatsTest, UnknownSeparatorsAndEncodingsAreABadCommandLine) {
  const std::vector<std::string> bad[] = {
      {"--delimiter", ":"}, {"--delimiter", "\""}, {"--encoding", "latin-9"}, {"--encoding", ""}};
  for (const auto& options : bad) {
    const ProcessResult r = import("CPR", "CODIGO,F_INI,F_FIN\nA,2021-02-01,2021-02-15\n", options);
    EXPECT_EQ(r.status, 1) << options[0] << " " << options[1] << ": " << r.err;
    EXPECT_EQ(store_->connection().count(Table::CPR), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, ImportFormatsTest,
                         ::testing::ValuesIn(store::test_support::store_factories()),
                         [](const ::testing::TestParamInfo<StoreFactory>& info) { return info.param.name; });

}  // namespace
}  // namespace zarvo::testing
