// zarvo merge copies the rows and loans a run writes through as they were
// read, and parses everything else in full: whatever shape an input's
// items have, and wherever in the file they stand (the first lines, or
// past the first megabyte read), the output and the refusals are the
// same.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/store/store_factories.h"
#include "tests/support/process.h"

namespace zarvo::testing {
namespace {

namespace fs = std::filesystem;
using store::test_support::TempDir;

// Runs the zarvo merge command on files written to a temporary folder and compares its exit
// status, its output and the first line of its error text with exact expectations. Small builders
// make plain CSV rows and JSON loans whose keys rise in order, and a test sets an unusual item
// beside them. Accepted cases must exit with 0 and yield one ordered output; refused ones must
// exit with 3 and name the file and line. Some cases repeat behind 40000 plain items, so the same
// item is met at two depths of the file.
const std::string kHeader = "empleado,n_prestamo,concepto,valor\n";
// More rows or loans than the first piece of a file that is read holds.
constexpr std::size_t kPastFirstRead = 40000;

// The key of the i-th of the loans put before a case's own.
std::string key_of(std::size_t i) {
  // Padding to eight digits makes text order equal number order: 1 gives B00000001 and 40000 gives
  // B00040000. The number may have at most eight digits, or the subtraction below wraps round.
  const std::string digits = std::to_string(i);
  return "B" + std::string(8 - digits.size(), '0') + digits;
}

// `count` rows as a run writes them, loans B00000001... in order.
std::string csv_rows(std::size_t count) {
  // A row takes 35 bytes for loan 1 and 39 for loan 40000, so 40000 rows come to about 1.5 MB,
  // more than one mebibyte.
  std::string rows;
  for (std::size_t i = 1; i <= count; ++i)
    rows += "E" + std::to_string(i) + "," + key_of(i) + ",CUO,583.3333333333334\n";
  return rows;
}

// The key goes into the text unescaped, so it must hold no quote or backslash. No comma or line
// end is added: the caller places the separators.
std::string json_loan(const std::string& key) {
  return "{\"empleado\":\"E\",\"entries\":[{\"concepto\":\"CUO\",\"valor\":583.3333333333334}],\"n_"
         "prestamo\":\"" +
         key + "\"}";
}

// `count` loans as a run writes them, each line with its comma.
std::string json_loans(std::size_t count) {
  // The last loan gets its comma too, so the caller must append one more loan before closing the
  // array.
  std::string loans;
  for (std::size_t i = 1; i <= count; ++i) loans += json_loan(key_of(i)) + ",\n";
  return loans;
}

// GoogleTest builds a new fixture for each test, so tests share no folder. Within one test a file
// written again under the same name replaces the previous case's.
class MergeCopyTest : public ::testing::Test {
 protected:
  std::string write(const std::string& name, const std::string& content) {
    // The stream is a temporary that flushes and closes at the end of this statement, before the
    // merge opens the path. Binary mode keeps the CR LF and byte order mark cases byte for byte.
    std::ofstream(folder_.file(name), std::ios::binary) << content;
    return folder_.file(name);
  }
  TempDir folder_;
};

TEST_F(MergeCopyTest, RowsWrittenOtherwiseComeOutAsTheRunsWriterWritesThem) {
  const std::string many = csv_rows(kPastFirstRead);
  struct Case {
    const char* what;
    std::vector<std::string> inputs;
    std::string merged;
  };
  // Rows come out ordered by n_prestamo, with quotes only where a field needs them. In the last
  // case B0 sorts before B00000001, and C before C"Q, so the two inputs must interleave around the
  // row that is parsed. Literals are split after \xBF because the E2 that follows would otherwise
  // be read as more hex digits of the escape.
  const Case cases[] = {
      {"quotes no field needs", {kHeader + "\"E1\",\"A\",CUO,\"1\"\n"}, kHeader + "E1,A,CUO,1\n"},
      {"a quoted header", {"\"empleado\",n_prestamo,concepto,valor\nE1,A,CUO,1\n"}, kHeader + "E1,A,CUO,1\n"},
      {"CR LF line ends",
       {"empleado,n_prestamo,concepto,valor\r\nE1,A,CUO,1\r\nE2,B,CUO,2\r\n"},
       kHeader + "E1,A,CUO,1\nE2,B,CUO,2\n"},
      {"CR LF after plain rows",
       {kHeader + "E1,A,CUO,1\nE2,B,CUO,2\r\n"},
       kHeader + "E1,A,CUO,1\nE2,B,CUO,2\n"},
      {"blank lines", {kHeader + "\nE1,A,CUO,1\n\n\nE2,B,CUO,2\n"}, kHeader + "E1,A,CUO,1\nE2,B,CUO,2\n"},
      {"a byte order mark", {"\xEF\xBB\xBF" + kHeader + "E1,A,CUO,1\n"}, kHeader + "E1,A,CUO,1\n"},
      {"a byte order mark and blank lines before the header",
       {"\xEF\xBB\xBF\n\n" + kHeader + "E1,A,CUO,1\n"},
       kHeader + "E1,A,CUO,1\n"},
      {"the mark's bytes starting a row are data",
       {kHeader + "E1,A,CUO,1\n\xEF\xBB\xBF"
                  "E2,\"B\",CUO,2\n"},
       kHeader + "E1,A,CUO,1\n\xEF\xBB\xBF"
                 "E2,B,CUO,2\n"},
      {"a line break and a comma in quoted keys, then plain rows again",
       {kHeader + "E1,A,CUO,1\nE1,\"A\nB\",CUO,1\nE1,\"A,C\",CUO,2\nE1,AD,CUO,3\n"},
       kHeader + "E1,A,CUO,1\nE1,\"A\nB\",CUO,1\nE1,\"A,C\",CUO,2\nE1,AD,CUO,3\n"},
      {"a row the CSV reader parses past the first read, between another input's loans",
       {kHeader + many + "E,\"C\"\"Q\",CUO,1\nE,D,CUO,2\n", kHeader + "E,B0,CUO,1\nE,C,CUO,1\nE,E,CUO,1\n"},
       kHeader + "E,B0,CUO,1\n" + many + "E,C,CUO,1\nE,\"C\"\"Q\",CUO,1\nE,D,CUO,2\nE,E,CUO,1\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"merge"};
    for (std::size_t i = 0; i < c.inputs.size(); ++i)
      args.push_back(write(std::to_string(i) + ".csv", c.inputs[i]));
    const ProcessResult merged = run_zarvo(args);
    EXPECT_EQ(merged.status, 0) << c.what << ": " << merged.err;
    // Compared with EXPECT_TRUE so that a failure prints the first 300 bytes of each side and not
    // more than a megabyte of rows.
    EXPECT_TRUE(merged.out == c.merged) << c.what << ": expected\n"
                                        << c.merged.substr(0, 300) << "\ngot\n"
                                        << merged.out.substr(0, 300);
  }
}

TEST_F(MergeCopyTest, LoansWrittenOtherwiseAreCopiedAsTheyAreInTheOrderOfTheirKeys) {
  const std::string plain_a = json_loan("A");
  const std::string plain_ac = json_loan("AC");
  struct Case {
    const char* what;
    std::string loan;  // key "AB" as the JSON parser reads it
  };
  // The key must be compared as decoded. Taken raw, the escaped key has a backslash after its A,
  // which sorts above C, and the loan would land after AC instead of between A and AC.
  const Case cases[] = {
      {"an escaped key",
       "{\"empleado\":\"E\",\"entries\":[{\"concepto\":\"CUO\",\"valor\":1}],\"n_prestamo\":\"A\\u0042\"}"},
      {"blanks between the fields",
       "{ \"empleado\": \"E\", \"entries\": [{\"concepto\": \"CUO\", \"valor\": 1}], \"n_prestamo\": \"AB\" "
       "}"},
      {"the fields in another order",
       "{\"n_prestamo\":\"AB\",\"empleado\":\"E\",\"entries\":[{\"valor\":1,\"concepto\":\"CUO\"}]}"},
      {"texts beyond ASCII",
       "{\"empleado\":\"Peña\",\"entries\":[{\"concepto\":\"CUO\",\"valor\":1}],\"n_prestamo\":\"AB\"}"},
      {"a quote in the employee",
       "{\"empleado\":\"E\\\"1\",\"entries\":[{\"concepto\":\"CUO\",\"valor\":1}],\"n_prestamo\":\"AB\"}"},
  };
  for (const Case& c : cases) {
    const std::string a = write("a.json", "[\n" + plain_a + ",\n" + c.loan + "\n]\n");
    const std::string b = write("b.json", "[\n" + plain_ac + "\n]\n");
    // The file holding AC is named first, so simply joining the inputs in argument order would
    // fail the check.
    const ProcessResult merged = run_zarvo({"merge", "--format", "json", b, a});
    EXPECT_EQ(merged.status, 0) << c.what << ": " << merged.err;
    // The odd loan must reappear with its own spacing, field order and escapes; only the brackets,
    // commas and line ends around it are the merge's.
    EXPECT_EQ(merged.out, "[\n" + plain_a + ",\n" + c.loan + ",\n" + plain_ac + "\n]\n") << c.what;
  }
}

TEST_F(MergeCopyTest, RefusalsNameTheFileTheLineAndTheReasonWhereverTheItemStands) {
  // The CSV messages put this after the offending value; the JSON message has its own wording and
  // leaves the value out.
  const std::string kNotAnAmount =
      " is not an amount a run writes (positive, below 1e15, the shortest plain decimal: no sign, exponent, "
      "or "
      "leading or trailing zeros)";
  struct Case {
    const char* what;
    const char* format;
    std::string item;     // after the plain ones; CSV rows with their line end
    std::string message;  // "{last}" stands for the last plain loan and its line
  };
  // Items keyed Z sort after the plain B keys, so order cannot be what refuses them.
  // 0.10000000000000001 reads as the same double as 0.1, hence not the shortest form. B0 is a
  // prefix of B00000001 and sorts before it, which makes it out of order.
  const Case cases[] = {
      {"csv: an exponent", "csv", "ZE,Z,CUO,1e3\n", "valor 1e3" + kNotAnAmount},
      {"csv: trailing zeros", "csv", "ZE,Z,CUO,2500.000\n", "valor 2500.000" + kNotAnAmount},
      {"csv: not the shortest digits", "csv", "ZE,Z,CUO,0.10000000000000001\n",
       "valor 0.10000000000000001" + kNotAnAmount},
      {"csv: nothing", "csv", "ZE,Z,CUO,\n", "valor ''" + kNotAnAmount},
      {"csv: a 5-byte concept", "csv", "ZE,Z,CUOTA,1\n",
       "concepto 'CUOTA' is longer than the 4 bytes a run writes"},
      {"csv: a 41-byte key", "csv", "ZE," + std::string(41, 'Z') + ",CUO,1\n",
       "n_prestamo '" + std::string(41, 'Z') + "' is longer than the 40 bytes a run writes"},
      {"csv: three fields", "csv", "ZE,Z,CUO\n",
       "an entry row has 3 fields, not the 4 of empleado,n_prestamo,concepto,valor"},
      {"csv: five fields", "csv", "ZE,Z,CUO,1,X\n",
       "an entry row has 5 fields, not the 4 of empleado,n_prestamo,concepto,valor"},
      {"csv: a quote inside a field", "csv", "ZE,Z\"Q,CUO,1\n",
       "not valid CSV: bad quoting: a quote inside an unquoted field, or text after a closing quote"},
      {"csv: a quote never closed", "csv", "ZE,\"Z,CUO,1\n",
       "not valid CSV: bad quoting: a quoted field is never closed"},
      {"csv: cut short", "csv", "ZE,Z,CUO,12", "the file ends inside a line: it is cut short"},
      {"csv: a loan out of order", "csv", "AE,B0,CUO,1\n",
       "loan B0 comes after loan {last}: the loans are not in N_PRESTAMO order"},
      {"json: an exponent", "json",
       "{\"empleado\":\"Z\",\"entries\":[{\"concepto\":\"CUO\",\"valor\":1e3}],\"n_prestamo\":\"Z\"}",
       "an amount a run does not write (positive, below 1e15, the shortest plain decimal: no sign, exponent, "
       "or "
       "leading or trailing zeros)"},
      {"json: a 5-byte concept", "json",
       "{\"empleado\":\"Z\",\"entries\":[{\"concepto\":\"CUOTA\",\"valor\":1}],\"n_prestamo\":\"Z\"}",
       "concepto CUOTA is longer than the 4 bytes a run writes"},
      {"json: no entries", "json", "{\"empleado\":\"Z\",\"entries\":[],\"n_prestamo\":\"Z\"}",
       "not a loan of zarvo run's JSON output (empleado, entries, n_prestamo)"},
      {"json: a field more", "json",
       "{\"empleado\":\"Z\",\"entries\":[{\"concepto\":\"CUO\",\"valor\":1}],\"n_prestamo\":\"Z\",\"x\":1}",
       "not a loan of zarvo run's JSON output (empleado, entries, n_prestamo)"},
      {"json: the last loan again", "json", "{last loan}",
       "loan {last key} comes after loan {last}: the loans are not in N_PRESTAMO order"},
  };
  // The braces give both list elements the type std::size_t; a bare 1 would be an int and the
  // list's type could not be deduced.
  for (const std::size_t before : {std::size_t{1}, kPastFirstRead}) {
    const std::string last_key = key_of(before);
    const std::size_t bad_line = before + 2;
    const std::string last = last_key + " (line " + std::to_string(bad_line - 1) + ")";
    for (const Case& c : cases) {
      const bool json = std::string(c.format) == "json";
      // Repeating the last plain loan shows that an equal key is refused as well as a lower one.
      std::string item = c.item == "{last loan}" ? json_loan(last_key) : c.item;
      const std::string content =
          json ? "[\n" + json_loans(before) + item + "\n]\n" : kHeader + csv_rows(before) + item;
      const std::string input = write(std::string("input.") + c.format, content);
      std::string message = c.message;
      if (const auto at = message.find("{last key}"); at != std::string::npos)
        message.replace(at, 10, last_key);
      if (const auto at = message.find("{last}"); at != std::string::npos) message.replace(at, 6, last);
      const std::string expected = "zarvo: " + input + ":" + std::to_string(bad_line) + ": " + message + "\n";
      const ProcessResult merged = run_zarvo({"merge", "--format", c.format, input});
      EXPECT_EQ(merged.status, 3) << c.what << " after " << before << ": " << merged.err;
      // Only the first line of the error text is compared. If it has no line end, npos + 1 wraps
      // to 0, the text taken is empty and the check fails.
      EXPECT_EQ(merged.err.substr(0, merged.err.find('\n') + 1), expected) << c.what << " after " << before;
    }
  }
}

// A JSON line is read up to 1 MiB: one of exactly that is parsed (and is
// no loan here), one byte more is refused unread, with or without its end.
TEST_F(MergeCopyTest, AJsonLineIsReadUpToItsBoundAndRefusedPastIt) {
  constexpr std::size_t kBound = 1 << 20;
  const std::string not_a_loan = "not a loan of zarvo run's JSON output (empleado, entries, n_prestamo)";
  const std::string too_long = "a line longer than any loan a run writes";
  struct Case {
    std::size_t bytes;
    std::string after;  // what follows the line
    std::string message;
  };
  // The bound counts the line's bytes without its line end: 1048576 of them get the content
  // message, 1048577 the length message.
  const Case cases[] = {
      {kBound, "\n]\n", not_a_loan},
      {kBound, "", not_a_loan},
      {kBound + 1, "\n]\n", too_long},
      {kBound + 1, "", too_long},
  };
  for (const Case& c : cases) {
    const std::string input = write("long.json", "[\n" + std::string(c.bytes, 'x') + c.after);
    const ProcessResult merged = run_zarvo({"merge", "--format", "json", input});
    EXPECT_EQ(merged.status, 3) << c.bytes << " bytes: " << merged.err;
    EXPECT_EQ(merged.err.substr(0, merged.err.find('\n') + 1), "zarvo: " + input + ":2: " + c.message + "\n")
        << c.bytes << " bytes, " << (c.after.empty() ? "the file's end" : "a line end") << " after";
  }
}

TEST_F(MergeCopyTest, AnInputThatCannotBeReadIsRefusedNamingIt) {
  const std::string folder = folder_.file("folder");
  fs::create_directory(folder);
  struct Case {
    const char* format;
    std::string message;
  };
  const Case cases[] = {
      {"csv", "zarvo: " + folder + ":1: not valid CSV: cannot read: Is a directory\n"},
      {"json", "zarvo: " + folder + ":1: cannot read it: Is a directory\n"},
  };
  for (const Case& c : cases) {
    const ProcessResult merged = run_zarvo({"merge", "--format", c.format, folder});
    EXPECT_EQ(merged.status, 3) << c.format << ": " << merged.err;
    EXPECT_EQ(merged.err.substr(0, merged.err.find('\n') + 1), c.message) << c.format;
  }
}

}  // namespace
}  // namespace zarvo::testing
