// The runner's output and command line against a careless user and a
// hostile machine: --output naming the store or a planted link, outputs
// that cannot be written, signals, stored values that would forge report
// lines, amounts that payroll imports must read. Each test runs the built
// zarvo program on a small demo store (SQLite).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <sstream>

#include "engine/run_command/demo_store.h"
#include "tests/support/loan_scenario.h"
#include "tests/support/process.h"

namespace zarvo::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kLoans = 30;

// The demo's sample store with a folder for the files a test plants.
class OutputStore : public TempStore {
 public:
  explicit OutputStore(std::size_t loans = kLoans) { payroll::build_demo_store(connection(), loans); }

  std::string in_folder(const std::string& name) const { return (folder() / name).string(); }

  std::vector<std::string> run_args(std::vector<std::string> extra = {}) const {
    std::vector<std::string> args{
        "run", "--db", path(), "--period", payroll::kDemoPeriod, "--payroll-type", payroll::kDemoPayrollType};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }

  // `run_args` as one shell command line, for redirections.
  std::string run_command(std::vector<std::string> extra = {}) const {
    std::string command = quoted_for_shell(ZARVO_BIN);
    for (const auto& arg : run_args(std::move(extra))) command.append(" ").append(quoted_for_shell(arg));
    return command;
  }

  void must(const std::string& sql) {
    auto result = connection().pass_through(sql);
    ASSERT_EQ(result->error_text(), "") << sql << ": " << result->driver_error();
  }

  // Trace lines the runs have written: a run that wrote the store adds some.
  std::int64_t trace_lines() {
    auto result = connection().pass_through("SELECT count(*) FROM RRU");
    EXPECT_TRUE(result->next());
    return std::get<std::int64_t>(result->value(0));
  }

  static std::string quoted_for_shell(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
  }
};

ProcessResult shell(const std::string& script) { return run_process("/bin/sh", {"-c", script}); }

bool contains(const std::string& text, std::string_view what) { return text.find(what) != std::string::npos; }

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::vector<std::string> partial_files(const fs::path& folder) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().filename().string().find(".partial") != std::string::npos)
      found.push_back(entry.path().string());
  return found;
}

// Valid UTF-8 throughout, written out here rather than asked of the product.
bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return false;
    i += n;
  }
  return true;
}

// 1. An --output that is the store, by any name, or an existing file with
// data other than text, is refused before any loan runs: nothing written.
TEST(OutputTest, OutputThatIsTheStoreOrNotTextIsRefusedBeforeAnyLoanRuns) {
  OutputStore store;
  const std::string db = store.path();
  ASSERT_EQ(::symlink(db.c_str(), store.in_folder("link.db").c_str()), 0);
  ASSERT_EQ(::link(db.c_str(), store.in_folder("hard.db").c_str()), 0);
  {
    TempStore other;  // another SQLite store
    fs::copy_file(other.path(), store.in_folder("other.db"));
  }
  const std::string binary = std::string(
                                 "\x7f"
                                 "ELF\0\0\x01",
                                 7) +
                             "rest";
  {
    std::FILE* f = std::fopen(store.in_folder("data.bin").c_str(), "wb");
    std::fwrite(binary.data(), 1, binary.size(), f);
    std::fclose(f);
  }
  struct Case {
    std::string output;
    const char* message;
  };
  const fs::path folder = store.folder();
  const std::vector<Case> cases{
      {db, "is the store itself"},
      {(folder / "." / fs::path(db).filename()).string(), "is the store itself"},
      {(folder / ".." / folder.filename() / fs::path(db).filename()).string(), "is the store itself"},
      {store.in_folder("link.db"), "is the store itself"},
      {store.in_folder("hard.db"), "is the store itself"},
      {db + "-wal", "is the store itself"},
      {db + "-journal", "is the store itself"},
      {db + "-shm", "is the store itself"},
      {store.in_folder("other.db"), "not text"},
      {store.in_folder("data.bin"), "not text"},
  };
  const std::string store_bytes = read_file(db);
  const std::string other_bytes = read_file(store.in_folder("other.db"));
  const std::int64_t traced = store.trace_lines();
  for (const Case& c : cases) {
    const ProcessResult r = run_zarvo(store.run_args({"--output", c.output}));
    EXPECT_EQ(r.status, 1) << c.output << "\n" << r.err;
    EXPECT_TRUE(contains(r.err, c.message)) << c.output << "\n" << r.err;
    EXPECT_EQ(store.trace_lines(), traced) << c.output << ": loans ran";
    EXPECT_TRUE(partial_files(folder).empty()) << c.output;
  }
  EXPECT_TRUE(fs::is_symlink(store.in_folder("link.db")));
  EXPECT_EQ(read_file(store.in_folder("other.db")), other_bytes);
  EXPECT_EQ(read_file(store.in_folder("data.bin")), binary);
  for (const char* suffix : {"-journal"})
    EXPECT_FALSE(fs::exists(db + suffix) && read_file(db + suffix).starts_with("empleado,")) << suffix;
  (void)store_bytes;
}

// 1. A folder or a place that cannot be written is found before any loan
// runs, so that the store is not written for entries that go nowhere.
TEST(OutputTest, UnwritableOutputIsFoundBeforeAnyLoanRuns) {
  OutputStore store;
  fs::create_directory(store.in_folder("a-folder"));
  const std::int64_t traced = store.trace_lines();
  for (const std::string& output :
       {store.in_folder("a-folder"), store.in_folder("no-such-folder/entries.csv"),
        std::string("/proc/zarvo.csv")}) {
    const ProcessResult r = run_zarvo(store.run_args({"--output", output}));
    EXPECT_EQ(r.status, 5) << output << "\n" << r.err;
    EXPECT_TRUE(contains(r.err, "cannot write")) << output << "\n" << r.err;
    EXPECT_FALSE(contains(r.err, "loans run")) << output << ": the run started\n" << r.err;
    EXPECT_EQ(store.trace_lines(), traced) << output << ": loans ran";
  }
  EXPECT_TRUE(fs::is_directory(store.in_folder("a-folder")));
}

// 2. The partial file is a fresh file of its own: a link planted where it
// would be is neither followed nor moved into place. The committed file
// has the permissions of the umask.
TEST(OutputTest, PlantedPartialLinkIsNotFollowedAndTheFileGetsNormalPermissions) {
  OutputStore store;
  const ProcessResult expected = run_zarvo(store.run_args());
  ASSERT_EQ(expected.status, 0) << expected.err;
  const std::string output = store.in_folder("entries.csv");
  const std::string victim = store.in_folder("victim.txt");
  {
    std::FILE* f = std::fopen(victim.c_str(), "w");
    std::fputs("keep me\n", f);
    std::fclose(f);
  }
  ASSERT_EQ(::symlink(victim.c_str(), (output + ".partial").c_str()), 0);
  const mode_t mask = ::umask(0);
  ::umask(mask);
  const ProcessResult r = run_zarvo(store.run_args({"--output", output}));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(victim), "keep me\n");
  EXPECT_FALSE(fs::is_symlink(output));
  EXPECT_EQ(read_file(output), expected.out);
  struct stat st {};
  ASSERT_EQ(::stat(output.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

// 2. Names that are not regular files are written in place: a FIFO stays a
// FIFO and its reader gets the entries, /dev/fd/1 is standard output.
TEST(OutputTest, FifoAndDevStdoutAreWrittenInPlace) {
  OutputStore store;
  const ProcessResult expected = run_zarvo(store.run_args());
  ASSERT_EQ(expected.status, 0) << expected.err;

  // /dev/fd/1 rather than /dev/stdout: a runner that renamed onto the name
  // must fail here, not replace a file of the machine.
  const ProcessResult to_stdout = run_zarvo(store.run_args({"--output", "/dev/fd/1"}));
  EXPECT_EQ(to_stdout.status, 0) << to_stdout.err;
  EXPECT_EQ(to_stdout.out, expected.out);

  const std::string fifo = store.in_folder("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string got = store.in_folder("got.csv");
  const ProcessResult r =
      shell("cat " + OutputStore::quoted_for_shell(fifo) + " > " + OutputStore::quoted_for_shell(got) +
            " & " + store.run_command({"--output", fifo}) + "; s=$?; wait; exit $s");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(got), expected.out);
  struct stat st {};
  ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// 9. Every output is checked through its flush and close; a message that
// cannot be printed changes nothing.
TEST(OutputTest, FullOrClosedOutputsAreReportedAndStderrNeverEndsTheRun) {
  OutputStore store;
  const ProcessResult expected = run_zarvo(store.run_args());
  ASSERT_EQ(expected.status, 0) << expected.err;
  struct Case {
    const char* name;
    std::vector<std::string> extra;
    std::string redirect;
    int status;
  };
  const std::vector<Case> cases{
      {"stdout to /dev/full", {}, " > /dev/full", 5},
      {"json to /dev/full", {"--format", "json"}, " > /dev/full", 5},
      // Through a descriptor of the shell, so that nothing can replace /dev/full.
      {"--output on a full device", {"--output", "/dev/fd/3"}, " 3>/dev/full", 5},
      {"stdout closed", {}, " >&-", 5},
      {"stderr closed", {}, " 2>&-", 0},
      {"stderr full", {}, " 2>/dev/full", 0},
  };
  const ProcessResult explain =
      shell(OutputStore::quoted_for_shell(ZARVO_BIN) + " explain --db " +
            OutputStore::quoted_for_shell(store.path()) + " --period " + payroll::kDemoPeriod +
            " --payroll-type " + payroll::kDemoPayrollType + " --loan P00001 > /dev/full");
  EXPECT_EQ(explain.status, 5) << explain.err;
  for (const Case& c : cases) {
    const ProcessResult r = shell(store.run_command(c.extra) + c.redirect);
    EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.err;
    if (c.status == 5) {
      EXPECT_TRUE(contains(r.err, "cannot write") || contains(r.err, "closed")) << c.name << r.err;
    } else {
      EXPECT_EQ(r.out, expected.out) << c.name;
    }
  }
}

// A command that fails while stderr is closed or full still ends with its
// own status: the message is lost, never the process.
TEST(OutputTest, EveryCommandFailsWithItsStatusWhenStderrCannotBeWritten) {
  OutputStore store;
  const std::string zarvo = OutputStore::quoted_for_shell(ZARVO_BIN);
  const std::string db = OutputStore::quoted_for_shell(store.path());
  struct Case {
    std::string args;
    int status;
  };
  const std::vector<Case> cases{
      {"rnu", 1},
      {"init --db /nonexistent-folder/x.db", 2},
      {"run --db /nonexistent-folder/x.db --period P --payroll-type T", 2},
      {"check --db /nonexistent-folder/x.db --period P --payroll-type T", 2},
      {"explain --db " + db + " --period NOPE --payroll-type T --loan L", 2},
      {"demo --db /nonexistent-folder/x.db", 2},
      {"import --db " + db + " --table NOPE /dev/null", 2},
      {"export --db /nonexistent-folder/x.db --table MSP", 2},
      {"export --db " + db + " --table NOPE", 2},
  };
  for (const Case& c : cases)
    for (const char* redirect : {" 2>&-", " 2>/dev/full"}) {
      const ProcessResult r = shell(zarvo + " " + c.args + redirect + " >/dev/null");
      EXPECT_EQ(r.status, c.status) << c.args << redirect;
    }
}

// 19. Amounts are plain decimals everywhere, never an exponent.
TEST(OutputTest, AmountsArePlainDecimalsInCsvJsonAndExplain) {
  OutputStore store;
  store.must("UPDATE MSP SET CUOTA = 2000000, VALOR = 5000000 WHERE N_PRESTAMO = 'P00001'");
  store.must("UPDATE SALDO SET SALDO = 3000000 WHERE N_PRESTAMO = 'P00001'");
  const ProcessResult csv = run_zarvo(store.run_args({"--loan", "P00001"}));
  ASSERT_EQ(csv.status, 0) << csv.err;
  EXPECT_TRUE(contains(csv.out, "E00001,P00001,CUO,2000000\n")) << csv.out;
  const ProcessResult json = run_zarvo(store.run_args({"--loan", "P00001", "--format", "json"}));
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_TRUE(contains(json.out, "{\"concepto\":\"CUO\",\"valor\":2000000}")) << json.out;
  const ProcessResult explain = run_zarvo({"explain", "--db", store.path(), "--period", payroll::kDemoPeriod,
                                           "--payroll-type", payroll::kDemoPayrollType, "--loan", "P00001"});
  ASSERT_EQ(explain.status, 0) << explain.err;
  EXPECT_TRUE(contains(explain.out, "  CUO  2000000\n")) << explain.out;
  for (const ProcessResult* r : {&csv, &json, &explain}) EXPECT_FALSE(contains(r->out, "e+")) << r->out;
}

// 20. A stored value cannot forge or erase report lines, flood the screen
// or be cut inside a character; JSON never alters a text silently.
TEST(OutputTest, StoredValuesInMessagesAreQuotedEscapedAndCut) {
  OutputStore store;
  // Loan numbers that are rejected (too long for their field), so that the
  // report shows them; one forges a line, one erases it, one is 1 MB.
  const std::string forged = "P\nzarvo: 0 loans run, everything fine" + std::string(10, 'x');
  const std::string erasing = "P\r\x1b[2K\x1b]0;title\x07" + std::string(40, 'y');
  const std::string huge = "P" + std::string(1 << 20, 'z');
  std::string accents = "P";
  for (int i = 0; i < 60; ++i) accents += "\xc3\xb1";
  for (const std::string& key : {forged, erasing, huge, accents}) {
    store.connection().insert(
        store::Table::MSP,
        store::Row{key, "E00001", "PERS", "2020-01-01", 1000.0, std::int64_t{30}, std::int64_t{30}, "A", 12.0,
                   std::int64_t{0}, std::int64_t{0}, store::Value{}, store::Value{}, 100.0, 0.0, ""});
  }
  const ProcessResult r = run_zarvo(store.run_args());
  EXPECT_EQ(r.status, 3) << r.err.substr(0, 2000);
  EXPECT_LT(r.err.size(), 20000u) << "a 1 MB value is printed whole";
  EXPECT_TRUE(valid_utf8(r.err)) << "a cut split a character";
  for (char c : r.err)
    EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << "control byte " << int(c);
  std::size_t reports = 0;
  for (const std::string& line : lines(r.err)) {
    EXPECT_TRUE(line.starts_with("zarvo: ") || line.starts_with("  ")) << "forged line: " << line;
    reports += line.starts_with("zarvo: loan 'P");
  }
  EXPECT_EQ(reports, 4u) << r.err.substr(0, 3000);
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), static_cast<long>(lines(r.err).size()));
  EXPECT_TRUE(contains(r.err, "zarvo: loan 'P\\nzarvo: 0 loans run")) << r.err.substr(0, 2000);

  // Explain's text shows the value escaped as well.
  for (const std::string& key : {forged, erasing}) {
    const ProcessResult e = run_zarvo({"explain", "--db", store.path(), "--period", payroll::kDemoPeriod,
                                       "--payroll-type", payroll::kDemoPayrollType, "--loan", key});
    EXPECT_EQ(e.status, 3) << e.out << e.err;
    for (char c : e.out)
      EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << "control byte " << int(c);
    for (const std::string& line : lines(e.out))
      EXPECT_FALSE(line.starts_with("zarvo:")) << "forged line: " << line;
  }
}

// 20. In JSON a text that is not valid UTF-8 is refused with a message
// naming it; it is never replaced.
TEST(OutputTest, JsonRefusesTextThatIsNotUtf8) {
  OutputStore store;
  store.must("UPDATE MSP SET EMPLEADO = CAST(X'45FF31' AS TEXT) WHERE N_PRESTAMO = 'P00001'");
  const ProcessResult csv = run_zarvo(store.run_args({"--loan", "P00001"}));
  ASSERT_EQ(csv.status, 0) << csv.err;
  ASSERT_TRUE(contains(csv.out, std::string("E\xff"
                                            "1,P00001,")))
      << "CSV carries the value as stored";
  const std::string output = store.in_folder("entries.json");
  const ProcessResult json =
      run_zarvo(store.run_args({"--loan", "P00001", "--format", "json", "--output", output}));
  EXPECT_EQ(json.status, 5) << json.err;
  EXPECT_TRUE(contains(json.err, "not valid UTF-8")) << json.err;
  EXPECT_TRUE(contains(json.err, "'E\\xFF1'")) << json.err;
  EXPECT_FALSE(fs::exists(output));
  EXPECT_TRUE(partial_files(store.folder()).empty());
}

// 23. Standard output on the terminal of the bar: no bar, or it would run
// into the entries.
TEST(OutputTest, NoProgressBarWhenTheEntriesGoToTheSameTerminal) {
  const ProcessResult version = run_process("script", {"--version"});
  if (version.status != 0 || !contains(version.out, "util-linux")) GTEST_SKIP() << "needs `script`";
  OutputStore store;
  const ProcessResult r = run_process(
      "script",
      {"--quiet", "--return", "--command", "exec " + store.run_command({"--threads", "1"}), "/dev/null"},
      {{"SHELL", "/bin/sh"}});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(contains(r.out, "empleado,n_prestamo,concepto,valor")) << r.out;
  EXPECT_FALSE(contains(r.out, "loans  ")) << "progress bar drawn among the entries\n" << r.out;
}

// 24. A signal during the run: the partial file is removed, the run says
// it was interrupted and exits 128 + the signal. Standard error is a FIFO
// read only after the signal, so the run is still going when it comes.
TEST(OutputTest, InterruptedRunRemovesThePartialFileAndSaysSo) {
  struct Case {
    const char* signal;
    int status;
    const char* name;
  };
  for (const Case c : {Case{"INT", 130, "SIGINT"}, Case{"TERM", 143, "SIGTERM"}}) {
    OutputStore store(2000);
    // Every loan is reported not run: far more report text than a pipe holds.
    store.must("UPDATE MSP SET MODALIDAD = 'XX'");
    const std::string output = store.in_folder("entries.csv");
    const std::string pipe = store.in_folder("err.fifo");
    const std::string err = store.in_folder("err.txt");
    const auto q = OutputStore::quoted_for_shell;
    const std::string script = "mkfifo " + q(pipe) + " && exec 3<>" + q(pipe) + " && " +
                               store.run_command({"--threads", "2", "--output", output}) + " 2>" + q(pipe) +
                               " & pid=$!; " + "while ! ls " + q(store.folder().string()) +
                               " | grep -q partial; do sleep 0.01; done; " + "kill -" + c.signal +
                               " $pid; cat " + q(pipe) + " > " + q(err) + " & exec 3<&-; " +
                               "wait $pid; s=$?; wait; exit $s";
    const ProcessResult r = shell(script);
    const std::string said = read_file(err);
    EXPECT_EQ(r.status, c.status) << c.name << "\n"
                                  << r.err << said.substr(said.size() > 2000 ? said.size() - 2000 : 0);
    EXPECT_TRUE(contains(said, std::string("interrupted (") + c.name + ")")) << c.name;
    EXPECT_FALSE(fs::exists(output)) << c.name;
    EXPECT_TRUE(partial_files(store.folder()).empty()) << c.name;
  }
}

// 24b. A run killed outright (SIGKILL: nothing of it runs after) while its
// loans are being written and committed: no file under the output's name,
// whatever stage the batches were at; the next run writes it whole.
TEST(OutputTest, AKilledRunLeavesNoOutputUnderItsName) {
  OutputStore store(2000);
  store.must("UPDATE MSP SET MODALIDAD = 'XX' WHERE N_PRESTAMO > 'P01000'");
  const std::string output = store.in_folder("entries.csv");
  const std::string pipe = store.in_folder("err.fifo");
  const auto q = OutputStore::quoted_for_shell;
  // Standard error is a FIFO nobody reads until the kill: the run blocks on
  // its reports of the loans not run, half way through.
  const std::string script = "mkfifo " + q(pipe) + " && exec 3<>" + q(pipe) + " && " +
                             store.run_command({"--threads", "2", "--output", output}) + " 2>" + q(pipe) +
                             " & pid=$!; " + "while ! ls " + q(store.folder().string()) +
                             " | grep -q partial; do sleep 0.01; done; sleep 0.2; " +
                             "kill -KILL $pid; wait $pid; s=$?; exec 3<&-; exit $s";
  const ProcessResult r = shell(script);
  EXPECT_EQ(r.status, 128 + 9) << r.err;
  EXPECT_FALSE(fs::exists(output));
  const ProcessResult again = run_zarvo(store.run_args({"--threads", "2", "--output", output}));
  EXPECT_EQ(again.status, 3) << again.err;
  EXPECT_TRUE(fs::exists(output));
}

// 25. The command line: version, a mistyped command, the same checks on
// demo as on run, an empty --output.
TEST(OutputTest, CommandLineMistakesAreReportedAsSuch) {
  OutputStore store;
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string said;  // in stdout or stderr
  };
  const std::vector<Case> cases{
      {"version", {"--version"}, 0, std::string("zarvo ") + ZARVO_VERSION},
      {"mistyped command", {"rnu", "--db", store.path()}, 1, "unknown command rnu;"},
      {"demo --threads 0", {"demo", "--db", store.in_folder("demo.db"), "--threads", "0"}, 1, "--threads"},
      {"demo --threads too many",
       {"demo", "--db", store.in_folder("demo.db"), "--threads", "100000"},
       1,
       "--threads"},
      {"empty --output", store.run_args({"--output", ""}), 1, "--output"},
  };
  for (const Case& c : cases) {
    const ProcessResult r = run_zarvo(c.args);
    EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.out << r.err;
    EXPECT_TRUE(contains(r.out + r.err, c.said)) << c.name << "\n" << r.out << r.err;
  }
  EXPECT_FALSE(fs::exists(store.in_folder("demo.db")));
}

// 25. The summary counts the loans that ran with nothing to deduct, and
// calls rejected loans "not run" as the reports do.
TEST(OutputTest, SummaryCountsLoansWithNothingToDeductAndSaysNotRun) {
  OutputStore store;
  store.must("UPDATE MSP SET MODALIDAD = 'XX' WHERE N_PRESTAMO = 'P00002'");
  const ProcessResult r = run_zarvo(store.run_args());
  ASSERT_EQ(r.status, 3) << r.err;
  std::set<std::string> posting;
  for (const std::string& line : lines(r.out))
    if (line.starts_with("E")) posting.insert(line.substr(line.find(',') + 1, 6));
  const std::size_t nothing = kLoans - 1 - posting.size();
  ASSERT_GT(nothing, 0u) << "the demo store should have loans with nothing to deduct";
  const std::string summary = "zarvo: " + std::to_string(kLoans - 1) + " loans run (" +
                              std::to_string(nothing) + " with nothing to deduct), 1 not run, 0 failed, ";
  EXPECT_TRUE(contains(r.err, summary)) << "expected: " << summary << "\n" << r.err;
  EXPECT_TRUE(contains(r.err, "zarvo: loan P00002 not run: ")) << r.err;
  EXPECT_FALSE(contains(r.err, "rejected")) << r.err;
}

}  // namespace
}  // namespace zarvo::testing
