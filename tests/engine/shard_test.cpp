// One period shared by several runner hosts: the shard hash, `zarvo run
// --shard K/N` on every store backend, and `zarvo merge` putting the shard
// outputs back into exactly the bytes of one whole run, or refusing inputs
// that cannot be one run's shards.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <filesystem>
#include <map>
#include <fstream>
#include <set>
#include <sstream>

#include "engine/run_command/demo_store.h"
#include "zarvo/shard.h"
#include "tests/store/store_factories.h"
#include "tests/support/process.h"

namespace zarvo::testing {
namespace {

namespace fs = std::filesystem;
using payroll::Shard;
using store::test_support::StoreFactory;
using store::test_support::TempDir;

// ---------------------------------------------------------------------------
// The hash

struct HashCase {
  std::string key;
  std::uint64_t hash;       // FNV-1a 64 of the key without trailing blanks
  // Shards count from 1: the low bit of the empty key's hash is 1, so for N = 2 it goes to shard
  // 2. The columns follow the order of counts[] in the test below, which reads both with one
  // index.
  std::uint32_t shards[4];  // the shard for N = 1, 2, 3, 7
};

// Worked out once, apart from this code, with these lines of Python:
//   def f(s):
//       h = 0xcbf29ce484222325
//       for b in s.rstrip(b' '): h = ((h ^ b) * 0x100000001b3) & (2**64 - 1)
//       return h
//   [f(k) % n + 1 for n in (1, 2, 3, 7)]
const HashCase kHashCases[] = {
    {"", 0xcbf29ce484222325ULL, {1, 2, 3, 3}},
    {"P00001", 0x9c4de56bdfd1122aULL, {1, 1, 3, 5}},
    {"P00001   ", 0x9c4de56bdfd1122aULL, {1, 1, 3, 5}},  // trailing blanks do not count
    {"P00002", 0x9c4de46bdfd11077ULL, {1, 2, 2, 2}},
    {"A", 0xaf63fc4c860222ecULL, {1, 1, 1, 4}},
    {"  A", 0xc3b0b117ceb286c4ULL, {1, 1, 2, 2}},  // leading blanks do
    {"\xc3\xb1"
     "and\xc3\xba",
     0xeb0a747b87142ccbULL,
     {1, 2, 2, 3}},
    {"0123456789012345678901234567890123456789", 0x4b192fe5b66277f5ULL, {1, 2, 1, 6}},
    {"a b", 0xe63f991904833892ULL, {1, 1, 2, 3}},
};

// The expected values come from the table, not from the functions under test, so a change to the
// hash or to how it is reduced to a shard shows here. Hosts that disagreed on either would run a
// loan twice or not at all.
TEST(ShardHash, KeysGoToTheShardsWorkedOutApart) {
  const std::uint32_t counts[] = {1, 2, 3, 7};
  for (const HashCase& c : kHashCases) {
    EXPECT_EQ(payroll::loan_hash(c.key), c.hash) << "key '" << c.key << "'";
    for (std::size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(payroll::shard_of(c.key, counts[i]), c.shards[i])
          << "key '" << c.key << "' N " << counts[i] << " expected " << c.shards[i];
      // Built from the table's index, not from what shard_of() returned, so in_shard() is checked
      // on its own and has to agree with both.
      const Shard own{c.shards[i], counts[i]};
      EXPECT_TRUE(payroll::in_shard(own, c.key)) << "key '" << c.key << "' " << own.label();
    }
  }
}

// Accepted is K/N in plain digits, with 1 <= K <= N <= 1024 and nothing before or after. The last
// case guards against overflow: 4294967297 is 2^32 + 1, which cut to 32 bits would be 1 and turn
// the text into a valid 1/1.
TEST(ShardHash, ShardTextsOnTheCommandLine) {
  struct Case {
    std::string text;
    // Index and count as parsed; empty where the text must be refused.
    std::optional<std::pair<std::uint32_t, std::uint32_t>> shard;
  };
  const Case cases[] = {
      {"1/1", {{1, 1}}},
      {"2/3", {{2, 3}}},
      {"3/3", {{3, 3}}},
      {"1024/1024", {{1024, 1024}}},
      {"0/3", {}},
      {"4/3", {}},
      {"1/0", {}},
      {"1/1025", {}},
      {"1/", {}},
      {"/3", {}},
      {"3", {}},
      {"", {}},
      {"+1/3", {}},
      {"1/3 ", {}},
      {" 1/3", {}},
      {"1/3/5", {}},
      {"-1/3", {}},
      {"1.0/3", {}},
      {"99999999999/3", {}},
      {"1/4294967297", {}},
  };
  for (const Case& c : cases) {
    const auto got = payroll::parse_shard(c.text);
    // Fatal, because the lines below dereference c.shard whenever parse_shard() gave a value;
    // going on after a mismatch would read an empty optional.
    ASSERT_EQ(got.has_value(), c.shard.has_value()) << "'" << c.text << "'";
    if (got) {
      EXPECT_EQ(got->index, c.shard->first) << "'" << c.text << "'";
      EXPECT_EQ(got->count, c.shard->second) << "'" << c.text << "'";
    }
  }
}

// ---------------------------------------------------------------------------
// Shards of a run on every backend, merged

std::vector<std::string> lines(const std::string& text) {
  // Counts text lines, not records: a quoted CSV key with a line break in it gives two. A last
  // line without a newline counts too, and empty text gives none.
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

bool contains(const std::string& text, std::string_view what) { return text.find(what) != std::string::npos; }

// Each test gets its own store on the backend it is instantiated for. The test fills and inspects
// it through connection_, while the zarvo processes open the same store themselves by the name
// store_->db() gives.
class ShardRunTest : public ::testing::TestWithParam<StoreFactory> {
 protected:
  void SetUp() override {
    // A skip in SetUp() keeps the test body from running, so the bodies may use store_ and
    // connection_ without checking them for null.
    if (const std::string why = GetParam().unavailable(); !why.empty()) GTEST_SKIP() << why;
    store_ = GetParam().make();
    connection_ = store_->connect();
  }

  // Runs one statement and fails the test with the statement's text if it reports an error. The
  // ASSERT leaves just this helper, so the caller carries on with the test already marked as
  // failed.
  void must(const std::string& sql) {
    auto result = connection_->pass_through(sql);
    ASSERT_EQ(result->error_text(), "") << sql << ": " << result->driver_error();
  }

  // A copy of loan `from` under the key `to` (its balances are found by the
  // clipped key, so a copy whose key only adds blanks posts too).
  void copy_loan(const std::string& from, const std::string& to) {
    // One list serves both the INSERT and the SELECT, which keeps the columns paired by position.
    // N_PRESTAMO is left out because the copy gets `to` in its place.
    const std::string columns =
        "EMPLEADO, TIPO, F_INICIO, VALOR, PLAZO, AMORTIZACION, MODALIDAD, TASA, PER_I, PLAZO_REBAJA, "
        "F_ULT_DSCTO, F_ULT_INT, CUOTA, PORCENTAJE, BASE_DIAS";
    // Both keys are placed between single quotes in the SQL text, so neither may contain one.
    // Commas, double quotes and line breaks pass through unchanged.
    must("INSERT INTO MSP (N_PRESTAMO, " + columns + ") SELECT '" + to + "', " + columns +
         " FROM MSP WHERE N_PRESTAMO = '" + from + "'");
  }

  // Whole runs and shard runs share this base, so they differ in nothing but `extra`; comparing
  // their bytes depends on that. The extra arguments go last.
  std::vector<std::string> run_args(std::vector<std::string> extra) const {
    std::vector<std::string> args{"run",
                                  "--db",
                                  store_->db(),
                                  "--period",
                                  payroll::kDemoPeriod,
                                  "--payroll-type",
                                  payroll::kDemoPayrollType,
                                  "--threads",
                                  "3"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }

  TempDir folder_;
  // Members are destroyed in reverse order of declaration: the connection goes first, then the
  // store it came from, then the folder. Keep connection_ below store_.
  std::unique_ptr<store::test_support::TestStore> store_;
  std::unique_ptr<store::Connection> connection_;
};

// One unsharded run gives the expected bytes; three shard runs over the same store are then merged
// and compared with it. The added loans are the awkward ones: twins that must land on one host,
// keys that need quoting, and a key that is not run. Each format is tried in turn on the same
// store, so earlier runs must not change what later ones write.
TEST_P(ShardRunTest, ThreeShardsMergedAreTheBytesOfOneWholeRun) {
  payroll::build_demo_store(*connection_, 90);
  // Keys that differ only in trailing blanks, keys the CSV must quote, and
  // one the paging passes over (too long), reported by one shard alone.
  for (const char* loan : {"P00003", "P00010", "P00027", "P00041"}) copy_loan(loan, std::string(loan) + " ");
  // Two blanks here against one above: the hash drops any number of them, so this copy shares a
  // shard with P00050 as well.
  copy_loan("P00050", "P00050  ");
  copy_loan("P00012", "P,\"Q");
  // The line break makes this loan's CSV record span two text lines, so a merge that split its
  // input at newlines would tear it apart.
  copy_loan("P00013", "P\nR");
  copy_loan("P00014", std::string(50, 'X'));

  for (const char* format : {"csv", "json"}) {
    SCOPED_TRACE(format);
    const ProcessResult whole = run_zarvo(run_args({"--format", format}));
    ASSERT_EQ(whole.status, 3) << whole.err;  // the long key is not run
    // Guards the comparison below against passing on outputs that are empty or nearly so.
    ASSERT_GT(lines(whole.out).size(), 60u);

    std::vector<std::string> args{"merge", "--format", format};
    std::vector<std::string> outputs;
    std::vector<std::string> reports;  // each shard's stderr
    // Counts the shards that report the 50-byte key. Zero would mean the loan vanished without a
    // word, and more than one that hosts report loans outside their shard.
    std::size_t not_run = 0;
    for (int k = 1; k <= 3; ++k) {
      const std::string file = folder_.file("shard" + std::to_string(k) + "." + format);
      const ProcessResult shard =
          run_zarvo(run_args({"--format", format, "--shard", std::to_string(k) + "/3", "--output", file}));
      // Either status is fine at this point, since which shard holds the loans that are not run
      // depends on the hash. The exact status is checked below against what the shard said.
      ASSERT_TRUE(shard.status == 0 || shard.status == 3) << shard.err;
      EXPECT_TRUE(contains(shard.err, "shard " + std::to_string(k) + " of 3")) << shard.err;
      if (contains(shard.err, "longer than 40 bytes")) ++not_run;
      // Status 3 must go together with a message naming the key field. A shard without such a loan
      // ends with 0 even though another shard of the same period ends with 3.
      EXPECT_EQ(shard.status, contains(shard.err, "field MSP.N_PRESTAMO") ? 3 : 0) << shard.err;
      outputs.push_back(read_file(file));
      reports.push_back(shard.err);
      args.push_back(file);
    }
    EXPECT_EQ(not_run, 1u) << "the loan the paging passes over is one shard's own";

    // Loans whose keys differ only in trailing blanks are on one host,
    // which reports both as not run; no shard writes either.
    for (const char* loan : {"P00003", "P00010", "P00027", "P00041", "P00050"}) {
      const bool csv = format == std::string("csv");
      // The key with its delimiters, so that it matches a whole field: ,P00003, in CSV and
      // "P00003" in JSON.
      const std::string bare = std::string(csv ? "," : "\"").append(loan).append(csv ? "," : "\"");
      // Left open after the first blank, so the same text finds a twin with one blank and the
      // P00050 twin with two.
      const std::string padded = std::string(csv ? "," : "\"").append(loan).append(" ");
      const std::string bare_not_run = std::string("zarvo: loan ").append(loan).append(" not run: ");
      // A key ending in blanks is shown in single quotes, unlike the bare one above. This text
      // also stops after the first blank, to match one or two of them.
      const std::string padded_not_run = std::string("zarvo: loan '").append(loan).append(" ");
      int holders = 0;
      for (std::size_t k = 0; k < reports.size(); ++k) {
        EXPECT_FALSE(contains(outputs[k], bare) || contains(outputs[k], padded)) << loan << " was run";
        // A shard that does not report the bare key is not its holder. The check of the outputs
        // comes before this line so that it covers the shards that are skipped here too.
        if (!contains(reports[k], bare_not_run)) continue;
        ++holders;
        EXPECT_TRUE(contains(reports[k], padded_not_run))
            << loan << " and its padded twin are in different shards";
      }
      // Zero holders would mean no shard reported the loan; two would mean that two hosts both
      // took it for their own.
      EXPECT_EQ(holders, 1) << loan;
      EXPECT_TRUE(contains(whole.err, bare_not_run)) << loan;
    }

    const std::string merged_file = folder_.file(std::string("merged.") + format);
    args.insert(args.end(), {"--output", merged_file});
    const ProcessResult merged = run_zarvo(args);
    ASSERT_EQ(merged.status, 0) << merged.err;
    // The whole run wrote to standard output and the merge to a file, so this also shows that the
    // bytes do not depend on where they go.
    EXPECT_EQ(read_file(merged_file), whole.out);

    // To standard output as well.
    args.resize(args.size() - 2);
    // The resize above took off the two arguments added last, --output and its path; the inputs
    // and their order are unchanged.
    const ProcessResult to_stdout = run_zarvo(args);
    ASSERT_EQ(to_stdout.status, 0) << to_stdout.err;
    EXPECT_EQ(to_stdout.out, whole.out);
  }
}

// With --db, merge looks its inputs up in the journal before it writes anything. The test prepares
// one period as three shards, as two shards and whole, plus an edited and a copied file, and then
// tries sound and unsound combinations of them.
TEST_P(ShardRunTest, MergeWithTheJournalTakesEveryShardOfOnePeriodOnceAndNothingElse) {
  payroll::build_demo_store(*connection_, 90);
  std::map<std::string, std::string> files;  // name -> path
  // Runs zarvo with `extra` and records the output path under `name`. `extra` is taken by value
  // because --output is appended to it. Status 0 is required, as the plain demo store has none of
  // the awkward keys of the test above.
  const auto run_to = [&](const std::string& name, std::vector<std::string> extra) {
    files[name] = folder_.file(name + ".csv");
    extra.insert(extra.end(), {"--output", files[name]});
    const ProcessResult r = run_zarvo(run_args(extra));
    ASSERT_EQ(r.status, 0) << name << ": " << r.err;
  };
  for (const std::string k : {"1", "2", "3"}) run_to("s" + k, {"--shard", k + "/3"});
  run_to("h1", {"--shard", "1/2"});
  run_to("h2", {"--shard", "2/2"});
  run_to("whole", {});
  // A shard's output edited by hand: one amount more.
  files["edited"] = folder_.file("edited.csv");
  // The added row has the usual four fields, and the refusal expected below is the journal's, not
  // one for a malformed row. The unnamed stream closes at the end of the statement, so the bytes
  // are on disk before a zarvo process reads them.
  std::ofstream(files["edited"], std::ios::binary) << read_file(files["s3"]) << "E9,P99999,CUO,1\n";
  // Same bytes as s2 under another name. With s1 and s2 that makes three files, the right number,
  // yet shard 2 is there twice and shard 3 is missing; the message expected below names shard 3.
  std::ofstream(folder_.file("copy.csv"), std::ios::binary) << read_file(files["s2"]);
  files["copy"] = folder_.file("copy.csv");

  struct Case {
    // Keys of `files`, given to merge in this order.
    std::vector<std::string> inputs;
    int status;
    std::string said;  // on stderr
  };
  // The sound sets come first, one of them in two orders, since the order of the inputs must not
  // matter. The others lack a shard, repeat one, include bytes no run wrote, or mix in a file from
  // another split of the same period.
  const Case cases[] = {
      {{"s1", "s2", "s3"}, 0, "loans, "},
      {{"s3", "s1", "s2"}, 0, "loans, "},
      {{"h2", "h1"}, 0, "loans, "},
      {{"whole"}, 0, "loans, "},
      {{"s1", "s2"}, 3, "the inputs are 2 files, not the 3 shards of period"},
      {{"s1", "s2", "copy"}, 3, "shard 3 of period"},
      {{"s1", "s2", "edited"}, 3, "edited.csv: no completed run in the journal wrote this file"},
      {{"s1", "s2", "whole"}, 3, "whole.csv is the output of run"},
      {{"s1", "h2", "s3"}, 3, "h2.csv is the output of run"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"merge", "--db", store_->db()};
    std::string names;
    for (const std::string& name : c.inputs) {
      args.push_back(files[name]);
      names += name + " ";
    }
    const ProcessResult r = run_zarvo(args);
    EXPECT_EQ(r.status, c.status) << names << r.err;
    EXPECT_TRUE(contains(r.err, c.said)) << names << ": expected '" << c.said << "' in:\n" << r.err;
    if (c.status != 0) {
      EXPECT_EQ(r.out, "") << names << "nothing is merged before the check";
    }
  }
  // Without --db the journal is not asked: two shards of three merge.
  EXPECT_EQ(run_zarvo({"merge", files["s1"], files["s2"]}).status, 0);
  // A store that is not there is no journal.
  const ProcessResult none = run_zarvo({"merge", "--db", folder_.file("none.db"), files["whole"]});
  // Status 2, not 3: the store could not be used, which is a different failure from inputs that
  // were looked up and refused.
  EXPECT_EQ(none.status, 2) << none.err;
}

// A shard whose loans all lie beyond the first page of MSP still finds them.
TEST_P(ShardRunTest, AShardWithNoLoanInTheFirstPagesFindsItsLoansAfterThem) {
  // With 1200 loans, the test looks for a shard of 1024 that has none among the first 1100 keys
  // and at least one after them. Running that shard makes zarvo read past a long stretch of loans
  // that are not its own, where stopping at the first page without a match would lose the loan.
  payroll::build_demo_store(*connection_, 1200);
  std::vector<std::string> keys;
  connection_->scan(store::Table::MSP,
                    [&](const store::Row& row) { keys.push_back(std::get<std::string>(row.at(0))); });
  // The scan is not relied on for any order; sorting makes "early" mean first by key.
  std::sort(keys.begin(), keys.end());
  ASSERT_EQ(keys.size(), 1200u);
  std::set<std::uint32_t> early;
  // Spread evenly, 1100 keys over 1024 shards leave about a third of the shards empty (1024 *
  // e^(-1100/1024) is roughly 350), so among the last 100 keys a loan of an empty shard is very
  // likely.
  for (std::size_t i = 0; i < 1100; ++i) early.insert(payroll::shard_of(keys[i], 1024));
  std::string late;
  std::uint32_t shard = 0;
  for (std::size_t i = 1100; i < keys.size() && late.empty(); ++i)
    if (!early.contains(payroll::shard_of(keys[i], 1024))) {
      late = keys[i];
      shard = payroll::shard_of(keys[i], 1024);
    }
  // Which shards stay empty depends on the demo keys and the hash. If either changes and no such
  // loan is left, this fails here instead of running shard 0 below.
  ASSERT_FALSE(late.empty()) << "the store should have a loan of a shard no early loan is in";
  const ProcessResult run = run_zarvo(run_args({"--shard", std::to_string(shard) + "/1024"}));
  ASSERT_EQ(run.status, 0) << run.err;
  // The commas on both sides make this the whole key field and not part of a longer one.
  EXPECT_TRUE(contains(run.out, "," + late + ",")) << late << " of shard " << shard << ":\n"
                                                   << run.out << run.err;
  EXPECT_TRUE(contains(run.err, "shard " + std::to_string(shard) + " of 1024")) << run.err;
}

// Covers K below 1, K above N, N above 1024, words for numbers, and --shard together with --loan
// in either order.
TEST_P(ShardRunTest, BadShardsAndShardWithListedLoansAreRefusedBeforeAnyLoanRuns) {
  payroll::build_demo_store(*connection_, 10);
  // The first element spells out its type because the list's element type is deduced from it; the
  // bare braces after it could not supply one.
  for (const std::vector<std::string>& extra : {std::vector<std::string>{"--shard", "0/3"},
                                                {"--shard", "4/3"},
                                                {"--shard", "1/2000"},
                                                {"--shard", "one/three"},
                                                {"--shard", "1/3", "--loan", "P00001"},
                                                {"--loan", "P00002", "--shard", "2/3"}}) {
    const ProcessResult run = run_zarvo(run_args(extra));
    // Status 1 is for a bad command line, as opposed to 3 for loans not run. extra[1], the value
    // of the first option, labels the case.
    EXPECT_EQ(run.status, 1) << extra[1] << ": " << run.err;
    EXPECT_EQ(run.out, "") << extra[1];
  }
  // SetUp() made this store for this test alone, so a row in RRU could have come from one of the
  // refused runs above.
  auto traced = connection_->pass_through("SELECT count(*) FROM RRU");
  ASSERT_TRUE(traced->next());
  EXPECT_EQ(std::get<std::int64_t>(traced->value(0)), 0) << "no loan may have run";
}

// A backend that is not available here is still instantiated and shows up as skipped, with its
// reason, through SetUp().
INSTANTIATE_TEST_SUITE_P(Backends, ShardRunTest, ::testing::ValuesIn(store::test_support::store_factories()),
                         [](const ::testing::TestParamInfo<StoreFactory>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// zarvo merge on small hand-made inputs

class MergeTest : public ::testing::Test {
 protected:
  // Writes `files` (name -> content) into the folder; returns their paths.
  std::vector<std::string> write(const std::vector<std::pair<std::string, std::string>>& files) {
    // Paths come back in the order given, which becomes the order on the command line. A file that
    // cannot be created raises no error: its path is returned all the same, and the missing-file
    // case below relies on that.
    std::vector<std::string> paths;
    for (const auto& [name, content] : files) {
      std::ofstream(folder_.file(name), std::ios::binary) << content;
      paths.push_back(folder_.file(name));
    }
    return paths;
  }
  // Lists what a merge left unfinished in the folder. The refusal test expects none, since a
  // refused merge must clean up after itself.
  std::vector<std::string> partial_files() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder_.path()))
      if (contains(entry.path().filename().string(), ".partial")) found.push_back(entry.path().string());
    return found;
  }
  TempDir folder_;
};

const std::string kHeader = "empleado,n_prestamo,concepto,valor\n";

// Compares exact bytes, so an amount or a quoted key that was parsed and printed again in another
// form would show.
TEST_F(MergeTest, ShardOutputsInterleaveByLoanKeepingEachLoansEntriesAndTexts) {
  struct Case {
    const char* what;
    const char* format;
    std::vector<std::pair<std::string, std::string>> inputs;
    std::string merged;
  };
  // In the first case a.csv holds A and C,"D while b.csv holds B and "B ", and the merge orders
  // them by loan, not by file. In JSON the separating commas are set anew: E2 is last in b.json
  // and has none, but gains one in the merge because E3 follows. Shards without loans give "[]",
  // not an opened and closed empty list.
  const Case cases[] = {
      {"csv: loans interleave, amounts and quoted keys copied as written",
       "csv",
       {{"a.csv", kHeader + "E1,A,CUO,100.1\nE1,A,INT,0.0001\nE3,\"C,\"\"D\",CUO,100000\n"},
        {"b.csv", kHeader + "E2,B,PCT,3\nE2,B ,CUO,2\n"}},
       kHeader + "E1,A,CUO,100.1\nE1,A,INT,0.0001\nE2,B,PCT,3\nE2,B ,CUO,2\nE3,\"C,\"\"D\",CUO,100000\n"},
      {"csv: a shard that posted nothing",
       "csv",
       {{"a.csv", kHeader}, {"b.csv", kHeader + "E2,B,CUO,2\n"}},
       kHeader + "E2,B,CUO,2\n"},
      {"csv: one input", "csv", {{"a.csv", kHeader + "E1,A,CUO,1\n"}}, kHeader + "E1,A,CUO,1\n"},
      {"json: loans interleave, lines copied as written",
       "json",
       {{"a.json",
         "[\n{\"empleado\":\"E1\",\"entries\":[{\"concepto\":\"CUO\",\"valor\":100.1}],\"n_prestamo\":\"A\"}"
         ",\n"
         "{\"empleado\":\"E3\",\"entries\":[{\"concepto\":\"CUO\",\"valor\":3}],\"n_prestamo\":\"C\"}\n]\n"},
        {"b.json",
         "[\n{\"empleado\":\"E2\",\"entries\":[{\"concepto\":\"INT\",\"valor\":0.0001}],\"n_prestamo\":\"B\"}"
         "\n]\n"}},
       "[\n{\"empleado\":\"E1\",\"entries\":[{\"concepto\":\"CUO\",\"valor\":100.1}],\"n_prestamo\":\"A\"},"
       "\n"
       "{\"empleado\":\"E2\",\"entries\":[{\"concepto\":\"INT\",\"valor\":0.0001}],\"n_prestamo\":\"B\"},\n"
       "{\"empleado\":\"E3\",\"entries\":[{\"concepto\":\"CUO\",\"valor\":3}],\"n_prestamo\":\"C\"}\n]\n"},
      {"json: every shard empty", "json", {{"a.json", "[]\n"}, {"b.json", "[]\n"}}, "[]\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"merge", "--format", c.format};
    // The cases reuse names such as a.csv; opening the stream truncates the old file, so nothing
    // of an earlier case is left in it.
    for (const std::string& path : write(c.inputs)) args.push_back(path);
    const ProcessResult merged = run_zarvo(args);
    EXPECT_EQ(merged.status, 0) << c.what << ": " << merged.err;
    EXPECT_EQ(merged.out, c.merged) << c.what;
  }
}

// Each case must end with status 3, name the place, and leave neither an output nor a partial file
// behind.
TEST_F(MergeTest, InputsThatCannotBeOneRunsShardsAreRefusedNamingFileAndLine) {
  // Neither comma nor newline is included, so the cases can put loans together in right and wrong
  // ways. A sorts before B, which makes loan_b followed by loan_a the out-of-order case.
  const std::string loan_a =
      "{\"empleado\":\"E1\",\"entries\":[{\"concepto\":\"CUO\",\"valor\":1}],\"n_prestamo\":\"A\"}";
  const std::string loan_b =
      "{\"empleado\":\"E2\",\"entries\":[{\"concepto\":\"CUO\",\"valor\":2}],\"n_prestamo\":\"B\"}";
  struct Case {
    // Labels failures, but the loop below also compares it with "csv: no such file", so that text
    // has to change in both places.
    const char* what;
    const char* format;
    std::vector<std::pair<std::string, std::string>> inputs;
    // Matched as part of the message. Some cases add the field at fault after the line, and two
    // give just a file name, with no line required.
    std::string where;  // "FILE:LINE" the message names
  };
  const Case cases[] = {
      {"csv: bad header", "csv", {{"a.csv", "empleado,n_prestamo,concepto\nE1,A,CUO\n"}}, "a.csv:1"},
      {"csv: empty file", "csv", {{"a.csv", ""}}, "a.csv:1"},
      {"csv: JSON given as CSV", "csv", {{"a.json", "[\n" + loan_a + "\n]\n"}}, "a.json:1"},
      {"csv: rows out of order", "csv", {{"a.csv", kHeader + "E2,B,CUO,2\nE1,A,CUO,1\n"}}, "a.csv:3"},
      {"csv: a loan split by another",
       "csv",
       {{"a.csv", kHeader + "E1,A,CUO,1\nE2,B,CUO,2\nE1,A,INT,1\n"}},
       "a.csv:4"},
      {"csv: same loan in two inputs",
       "csv",
       {{"a.csv", kHeader + "E1,A,CUO,1\n"}, {"b.csv", kHeader + "E0,0,CUO,1\nE1,A,INT,2\n"}},
       "a.csv:2"},
      {"csv: cut short in the last amount",
       "csv",
       {{"a.csv", kHeader + "E1,A,CUO,1\nE2,B,CUO,12"}},
       "a.csv:3"},
      {"csv: cut short in the header", "csv", {{"a.csv", "empleado,n_prestamo,concepto,valor"}}, "a.csv:1"},
      {"csv: a row of three fields", "csv", {{"a.csv", kHeader + "E1,A,CUO\n"}}, "a.csv:2"},
      {"csv: an amount no run writes", "csv", {{"a.csv", kHeader + "E1,A,CUO,1e3\n"}}, "a.csv:2"},
      {"csv: an amount beyond a stored real",
       "csv",
       {{"a.csv", kHeader + "E1,A,CUO,1000000000000000\n"}},
       "a.csv:2"},
      {"json: an amount with an exponent",
       "json",
       {{"a.json",
         "[\n{\"empleado\":\"E1\",\"entries\":[{\"concepto\":\"CUO\",\"valor\":1e5}],\"n_prestamo\":\"A\"}\n]"
         "\n"}},
       "a.json:2"},
      {"json: an amount beyond a stored real",
       "json",
       {{"a.json", "[\n" + loan_b +
                       ",\n{\"empleado\":\"E3\",\"entries\":[{\"concepto\":\"CUO\",\"valor\":"
                       "99999999999999999999}],\"n_prestamo\":\"C\"}\n]\n"}},
       "a.json:3"},
      // What no run writes: an amount not positive or not as render_real()
      // prints it, a key or concept longer than the record holds.
      {"csv: a negative amount", "csv", {{"a.csv", kHeader + "E1,A,CUO,1\nE1,A,INT,-2500\n"}}, "a.csv:3"},
      {"csv: a zero amount", "csv", {{"a.csv", kHeader + "E1,A,CUO,0\n"}}, "a.csv:2"},
      {"csv: a negative zero", "csv", {{"a.csv", kHeader + "E1,A,CUO,-0\n"}}, "a.csv:2"},
      {"csv: a leading zero", "csv", {{"a.csv", kHeader + "E1,A,CUO,02500\n"}}, "a.csv:2"},
      {"csv: trailing zeros", "csv", {{"a.csv", kHeader + "E1,A,CUO,2500.000\n"}}, "a.csv:2"},
      {"csv: a point without a fraction", "csv", {{"a.csv", kHeader + "E1,A,CUO,2500.\n"}}, "a.csv:2"},
      {"csv: a plus sign", "csv", {{"a.csv", kHeader + "E1,A,CUO,+2500\n"}}, "a.csv:2"},
      {"csv: not the shortest text of its real",
       "csv",
       {{"a.csv", kHeader + "E1,A,CUO,0.10000000000000001\n"}},
       "a.csv:2"},
      {"csv: a 41-byte loan number",
       "csv",
       {{"a.csv", kHeader + "E1,A,CUO,1\nE2," + std::string(41, 'L') + ",CUO,1\n"}},
       "a.csv:3: n_prestamo"},
      {"csv: a 41-byte employee",
       "csv",
       {{"a.csv", kHeader + std::string(41, 'E') + ",A,CUO,1\n"}},
       "a.csv:2"},
      {"csv: a 5-byte concept", "csv", {{"a.csv", kHeader + "E1,A,CUOTA,1\n"}}, "a.csv:2: concepto"},
      {"csv: a field far too long, quoted over lines",
       "csv",
       {{"a.csv", kHeader + "E1,\"" + std::string(3 << 20, '\n') + "\",CUO,1\n"}},
       "a.csv:2: n_prestamo"},
      {"json: a negative amount",
       "json",
       {{"a.json",
         "[\n{\"empleado\":\"E1\",\"entries\":[{\"concepto\":\"CUO\",\"valor\":-2500}],\"n_prestamo\":\"A\"}"
         "\n]\n"}},
       "a.json:2"},
      {"json: a zero amount",
       "json",
       {{"a.json",
         "[\n{\"empleado\":\"E1\",\"entries\":[{\"concepto\":\"CUO\",\"valor\":0}],\"n_prestamo\":\"A\"}\n]"
         "\n"}},
       "a.json:2"},
      {"json: trailing zeros",
       "json",
       {{"a.json",
         "[\n{\"empleado\":\"E1\",\"entries\":[{\"concepto\":\"CUO\",\"valor\":2500.000}],\"n_prestamo\":"
         "\"A\"}\n]\n"}},
       "a.json:2"},
      {"json: a 41-byte loan number",
       "json",
       {{"a.json",
         "[\n{\"empleado\":\"E1\",\"entries\":[{\"concepto\":\"CUO\",\"valor\":1}],\"n_prestamo\":\"" +
             std::string(41, 'L') + "\"}\n]\n"}},
       "a.json:2: n_prestamo"},
      {"json: a 5-byte concept",
       "json",
       {{"a.json",
         "[\n{\"empleado\":\"E1\",\"entries\":[{\"concepto\":\"CUOTA\",\"valor\":1}],\"n_prestamo\":\"A\"}"
         "\n]\n"}},
       "a.json:2: concepto"},
      {"csv: broken quoting", "csv", {{"a.csv", kHeader + "E1,\"A,CUO,1\n"}}, "a.csv"},
      {"csv: no such file", "csv", {{"a.csv", kHeader}, {"missing/none.csv", ""}}, "none.csv"},
      {"json: empty file", "json", {{"a.json", ""}}, "a.json:1"},
      {"json: CSV given as JSON", "json", {{"a.csv", kHeader + "E1,A,CUO,1\n"}}, "a.csv:1"},
      {"json: cut short", "json", {{"a.json", "[\n" + loan_a + ",\n" + loan_b}}, "a.json:4"},
      {"json: comma after the last loan", "json", {{"a.json", "[\n" + loan_a + ",\n]\n"}}, "a.json:3"},
      {"json: no comma between loans",
       "json",
       {{"a.json", "[\n" + loan_a + "\n" + loan_b + "\n]\n"}},
       "a.json:3"},
      {"json: loans out of order",
       "json",
       {{"a.json", "[\n" + loan_b + ",\n" + loan_a + "\n]\n"}},
       "a.json:3"},
      {"json: a loan twice", "json", {{"a.json", "[\n" + loan_a + ",\n" + loan_a + "\n]\n"}}, "a.json:3"},
      {"json: not a loan", "json", {{"a.json", "[\n{\"n_prestamo\":\"A\"}\n]\n"}}, "a.json:2"},
      {"json: text after the end", "json", {{"a.json", "[\n" + loan_a + "\n]\nmore\n"}}, "a.json:4"},
      {"json: the whole array on one line", "json", {{"a.json", "[" + loan_a + "]\n"}}, "a.json:1"},
      {"json: same loan in two inputs",
       "json",
       {{"a.json", "[\n" + loan_a + "\n]\n"}, {"b.json", "[\n" + loan_a + "\n]\n"}},
       "a.json:2"},
  };
  for (const Case& c : cases) {
    const std::string output = folder_.file("merged.out");
    std::vector<std::string> args{"merge", "--format", c.format, "--output", output};
    for (const std::string& path : write(c.inputs)) args.push_back(path);
    // The folder "missing" does not exist, so write() created nothing there. remove() on an absent
    // file returns false without throwing, and the path stays in args.
    if (std::string(c.what) == "csv: no such file") fs::remove(folder_.file("missing/none.csv"));
    const ProcessResult merged = run_zarvo(args);
    EXPECT_EQ(merged.status, 3) << c.what << ": " << merged.err;
    EXPECT_TRUE(contains(merged.err, c.where)) << c.what << ": expected " << c.where << " in:\n"
                                               << merged.err;
    EXPECT_FALSE(fs::exists(output)) << c.what;
    EXPECT_EQ(partial_files(), std::vector<std::string>{}) << c.what;
    // Empties the folder so that the checks for an output or partial files in the next case see
    // nothing from this one.
    for (const auto& entry : fs::directory_iterator(folder_.path())) fs::remove_all(entry.path());
  }
}

// The zero bytes of an endless field, and the most a child may hold
// resident (kB) reading them. Read whole they take twice their size; a
// sanitizer adds its own memory to every process, so there the field is
// longer and the bound wider.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr const char* kEndlessBytes = "1000000000";
// 1000000000 bytes are about 976,600 kB and the bound is 716,800 kB, so even a single full copy of
// the field would exceed it.
constexpr long kPeakResidentKb = 700 * 1024;
#else
constexpr const char* kEndlessBytes = "300000000";
// 300000000 bytes are about 293,000 kB against a bound of 153,600 kB, so holding the field once is
// already too much.
constexpr long kPeakResidentKb = 150 * 1024;
#endif

// The input comes through a pipe, so its size cannot be asked for beforehand; the limit has to
// take effect while the field is being read.
TEST_F(MergeTest, AnEndlessFieldIsRefusedAtItsLimitInFlatMemory) {
  // Zero bytes as one loan number, through a pipe.
  const ProcessResult r =
      run_process("/bin/sh", {"-c", "{ printf 'empleado,n_prestamo,concepto,valor\\nE1,'; head -c " +
                                        std::string(kEndlessBytes) + " /dev/zero; } | " +
                                        std::string(ZARVO_BIN) + " merge /dev/stdin"});
  // A shell pipeline ends with the status of its last command, here zarvo, whatever happens to
  // head when the reader stops early.
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_TRUE(contains(r.err, "/dev/stdin:2: n_prestamo")) << r.err;
  EXPECT_TRUE(contains(r.err, "longer than the 40 bytes a run writes")) << r.err;
  // RUSAGE_CHILDREN gives the peak of the largest single child waited for so far, not a sum. It
  // reaches zarvo through the shell that waited for it, and it includes children of tests run
  // earlier in this process.
  rusage usage{};
  ASSERT_EQ(::getrusage(RUSAGE_CHILDREN, &usage), 0);
  EXPECT_LT(usage.ru_maxrss, kPeakResidentKb) << "peak resident kB of a child";
}

// Status 1 stands for a command line that is refused and 5 for an output that cannot be written.
// In both, nothing goes to standard output and the input keeps its bytes.
TEST_F(MergeTest, ABadCommandLineOrAnOutputThatCannotBeWrittenIsSaidSo) {
  const auto input = write({{"a.csv", kHeader + "E1,A,CUO,1\n"}}).front();
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  const Case cases[] = {
      {{"merge"}, 1},
      {{"merge", "--format", "xml", input}, 1},
      {{"merge", "--output", "", input}, 1},
      {{"merge", "--output", folder_.file("no/such/dir/out.csv"), input}, 5},
      {{"merge", "--output", folder_.path().string(), input}, 5},
      // One of the inputs, by its name or through a link: the shard's output
      // would be replaced by the merge.
      {{"merge", "--output", input, input}, 1},
      {{"merge", "--output", folder_.file("link.csv"), input}, 1},
  };
  // The table above holds just the path of the link; the link itself has to exist before the first
  // command runs.
  fs::create_symlink(input, folder_.file("link.csv"));
  for (const Case& c : cases) {
    const ProcessResult merged = run_zarvo(c.args);
    EXPECT_EQ(merged.status, c.status) << c.args.size() << ": " << merged.err;
    EXPECT_EQ(merged.out, "");
    // Matters most for the last two cases, where the output is the input itself: opening it for
    // writing before noticing that would destroy the shard.
    EXPECT_EQ(read_file(input), kHeader + "E1,A,CUO,1\n") << c.args.size() << ": " << merged.err;
  }
  // An output that is not text is left alone, as run leaves it.
  const std::string database = folder_.file("store.db");
  // The length is given because the text contains a zero byte, where a plain literal would end
  // after 15 characters: 15, the zero byte and the 4 of "rest" make 20.
  std::ofstream(database, std::ios::binary) << std::string("SQLite format 3\0rest", 20);
  const ProcessResult refused = run_zarvo({"merge", "--output", database, input});
  EXPECT_EQ(refused.status, 1) << refused.err;
  EXPECT_EQ(read_file(database), std::string("SQLite format 3\0rest", 20));
}

}  // namespace
}  // namespace zarvo::testing
