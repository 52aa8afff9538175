// zarvo close at the edges of its input and its process, on every store:
// a period of thousands of loans closed and undone batch after batch in
// memory that does not grow with it, entries whose fields run past any
// value a run writes, data faults named as such, a signal before the
// commit, a confirmation that cannot be written after it, and a run of
// another period starting while a close is open.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/engine/close_fixture.h"

namespace zarvo::testing {
namespace {

class CloseScaleTest : public store::test_support::EveryBackend {};

// Runs `script` with sh, its arguments after it as $1, $2, ...; $ZARVO is
// the built program.
ProcessResult shell(const std::string& script, const std::vector<std::string>& args) {
  std::vector<std::string> all{"-c", script, "sh"};
  all.insert(all.end(), args.begin(), args.end());
  return run_process("sh", all, {{"ZARVO", ZARVO_BIN}});
}

// The number on the first line of `path`; -1 when there is none.
long number_in(const std::string& path) {
  const std::string text = read_file(path);
  return text.empty() ? -1 : std::stol(text);
}

// The byte offset in `text` where the line of loan `loan` first appears.
std::size_t offset_of(const std::string& text, const std::string& loan) {
  const std::size_t at = text.find("," + loan + ",");
  return at == std::string::npos ? std::string::npos : text.rfind('\n', at) + 1;
}

// The most a close may hold resident (kB) refusing a field, and how much
// more ten times the loans may take. A sanitizer adds its own memory to
// every process: shadow memory, and freed blocks held back in a quarantine
// that fills with the number of allocations, whatever the close holds. So
// there the field's bound is wider (it still catches a field read whole
// from /dev/zero) and the growth is not measured.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr long kFieldPeakKb = 192 * 1024;
constexpr bool kGrowthMeasured = false;
#else
constexpr long kFieldPeakKb = 64 * 1024;
constexpr bool kGrowthMeasured = true;
#endif
constexpr long kGrowthKb = 12 * 1024;

// The close's peak memory in kB, as /usr/bin/time reports it, and its status.
struct Measured {
  ProcessResult result;
  long peak_kb;
};
Measured measured_close(CloseStore& store, std::int64_t run, const std::string& entries) {
  const std::string peak = store.file("peak-" + std::to_string(run));
  Measured m;
  m.result = run_process("/usr/bin/time",
                         {"-f", "%M", "-o", peak, ZARVO_BIN, "close", "--db", store.db(), "--run",
                          std::to_string(run), "--entries", entries},
                         // What the close holds, not what the allocator keeps of it for later.
                         {{"MALLOC_CONF", "dirty_decay_ms:0,muzzy_decay_ms:0"}});
  // A failing command's line comes first: the figure is on the last.
  std::string text = read_file(peak);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  m.peak_kb = text.empty() ? -1 : std::stol(text.substr(text.rfind('\n') + 1));
  return m;
}

// A period of more loans than one batch holds is closed whole and undone
// whole, and the close's memory does not grow with the number of loans:
// ten times the loans take about the memory of a tenth.
TEST_P(CloseScaleTest, ManyLoansCloseAndUndoInMemoryThatDoesNotGrow) {
  struct Case {
    int loans;
  };
  const Case cases[] = {{3'000}, {30'000}};  // both more than one batch
  std::vector<long> peaks;
  for (const Case& c : cases) {
    CloseStore store(GetParam());
    store.add_loans(c.loans, 1000);
    const std::string entries = store.file("entries.csv");
    const std::int64_t run = store.run("2021-02-1", entries);
    const auto before = store.content();
    const Measured closed = measured_close(store, run, entries);
    ASSERT_EQ(closed.result.status, 0) << c.loans << ": " << closed.result.err;
    EXPECT_TRUE(contains(closed.result.out, std::to_string(c.loans) + " loans, " + std::to_string(c.loans) +
                                                " balances reduced, " + std::to_string(2 * c.loans) +
                                                " dates moved"))
        << c.loans << ": " << closed.result.out;
    for (const int i : {1, c.loans / 2, c.loans}) {
      EXPECT_DOUBLE_EQ(store.balance(CloseStore::loan_name(i)), 600) << c.loans << " loans, loan " << i;
      EXPECT_EQ(store.msp_text(CloseStore::loan_name(i), "F_ULT_INT"), "2021-02-15") << c.loans << ", " << i;
    }
    EXPECT_EQ(store.close_changes(store.closes().back().id).size(), static_cast<std::size_t>(3 * c.loans));
    peaks.push_back(closed.peak_kb);

    const ProcessResult undone = store.undo(store.closes().back().id);
    ASSERT_EQ(undone.status, 0) << c.loans << ": " << undone.err;
    const std::vector<std::string> tables_but_closes = store.content_but_closes();
    EXPECT_EQ(tables_but_closes, before) << c.loans << " loans: the undo puts every value back";
  }
  ASSERT_GT(peaks[0], 0) << "no peak memory measured";
  if (!kGrowthMeasured) GTEST_SKIP() << "a sanitizer's own memory grows with the allocations; not measured";
  EXPECT_LT(peaks[1], peaks[0] + kGrowthKb) << "peak kB at " << cases[0].loans << " loans: " << peaks[0]
                                            << ", at " << cases[1].loans << ": " << peaks[1];
}

// An entries file whose field runs past the longest value a run writes is
// refused as soon as the field passes that bound, without reading it
// whole: /dev/zero never ends.
TEST_P(CloseScaleTest, AFieldLongerThanAnyARunWritesIsRefusedAsItIsRead) {
  struct Case {
    const char* name;
    std::string content;  // "" for /dev/zero
    const char* says;
  };
  const std::string huge(4 << 20, '7');
  const Case cases[] = {
      {"a CSV loan number", "empleado,n_prestamo,concepto,valor\nEL1,L" + huge + ",CUO,400\n",
       "line 2: a field longer"},
      {"a quoted CSV cell over lines",
       "empleado,n_prestamo,concepto,valor\nEL1,\"L\n" + huge + "\",CUO,400\n", "line 3: a field longer"},
      {"a JSON text", "[{\"empleado\":\"EL1\",\"entries\":[],\"n_prestamo\":\"" + huge + "\"}]",
       "a field longer"},
      {"a JSON number",
       "[{\"empleado\":\"EL1\",\"entries\":[{\"concepto\":\"CUO\",\"valor\":" + huge + "}]}]",
       "a field longer"},
      {"endless zeros", "", "a field longer"},
  };
  CloseStore store(GetParam());
  store.add_loan("L1", 1000);
  const std::int64_t run = store.run("2021-02-1", store.file("entries.csv"));
  const auto before = store.content();
  for (const Case& c : cases) {
    std::string path = "/dev/zero";
    if (!c.content.empty()) {
      path = store.file("hostile");
      std::ofstream(path, std::ios::binary) << c.content;
    }
    const Measured m = measured_close(store, run, path);
    EXPECT_EQ(m.result.status, 3) << c.name << ": " << m.result.err;
    EXPECT_TRUE(contains(m.result.err, c.says) && contains(m.result.err, "nothing was changed"))
        << c.name << ": " << m.result.err;
    EXPECT_LT(m.peak_kb, kFieldPeakKb) << c.name << ": the field was gathered, peak " << m.peak_kb << " kB";
    EXPECT_EQ(store.content(), before) << c.name;
  }
}

// What the data holds wrong is said as such, with exit 3 and nothing
// changed, never as a failure of the store: a balance row twinned by one
// whose N_PRESTAMO differs only in trailing blanks, met by the close or
// by the undo.
TEST_P(CloseScaleTest, ADataFaultIsNamedNotTakenForAStoreFailure) {
  struct Case {
    const char* name;
    bool twin_before_close;
  };
  const Case cases[] = {{"the close", true}, {"the undo", false}};
  for (const Case& c : cases) {
    CloseStore store(GetParam());
    store.add_loan("L1", 1000);
    store.add_loan("L2", 1000);
    const std::string entries = store.file("entries.csv");
    const std::int64_t run = store.run("2021-02-1", entries);
    const std::string twin = "INSERT INTO SALDO (N_PRESTAMO, CONCEPTO, SALDO) VALUES ('L2 ', 'CUO', ";
    ProcessResult r;
    if (c.twin_before_close) {
      store.must(twin + "1000)");
      const auto before = store.content();
      r = store.close(run, entries);
      EXPECT_EQ(store.content(), before) << c.name;
    } else {
      ASSERT_EQ(store.close(run, entries).status, 0) << c.name;
      store.must(twin + "600)");
      const auto before = store.content();
      r = store.undo(store.closes().back().id);
      EXPECT_EQ(store.content(), before) << c.name;
    }
    EXPECT_EQ(r.status, 3) << c.name << ": " << r.err;
    EXPECT_TRUE(contains(r.err, "loan L2:") && contains(r.err, "equal but for trailing blanks") &&
                contains(r.err, "nothing was changed"))
        << c.name << ": " << r.err;
    EXPECT_FALSE(contains(r.err, "the store failed")) << c.name << ": " << r.err;
  }
}

// Once committed, a close or an undo exits 0 even when its confirmation
// cannot be written: the change was made, and stderr says so.
TEST_P(CloseScaleTest, ACommittedCloseExitsZeroWhateverBecomesOfItsConfirmation) {
  CloseStore store(GetParam());
  store.add_loan("L1", 1000);
  const std::string entries = store.file("entries.csv");
  const std::int64_t run = store.run("2021-02-1", entries);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* status_after;
  };
  const Case cases[] = {
      {"close", {"close", "--db", store.db(), "--run", std::to_string(run), "--entries", entries}, "closed"},
      {"undo", {"close", "--db", store.db(), "--undo", "1"}, "undone"},
  };
  for (const Case& c : cases) {
    const ProcessResult r = shell("exec \"$ZARVO\" \"$@\" >/dev/full", c.args);
    EXPECT_EQ(r.status, 0) << c.name << ": " << r.err;
    EXPECT_TRUE(contains(r.err, "committed") && contains(r.err, "standard output"))
        << c.name << ": " << r.err;
    ASSERT_FALSE(store.closes().empty()) << c.name;
    EXPECT_EQ(store.closes().back().status, c.status_after) << c.name;
  }
  EXPECT_DOUBLE_EQ(store.balance("L1"), 1000) << "closed, then undone";
}

// The entries come through a pipe that stops halfway, after a first batch
// of loans was changed; the signal then ends the close as documented, and
// nothing of it is kept.
TEST_P(CloseScaleTest, ASignalBeforeTheCommitRollsTheCloseBack) {
  struct Case {
    const char* signal;
    int status;
  };
  const Case cases[] = {{"INT", 130}, {"TERM", 143}};
  CloseStore store(GetParam());
  store.add_loans(2'600, 1000);
  const std::string entries = store.file("entries.csv");
  const std::int64_t run = store.run("2021-02-1", entries);
  const std::string text = read_file(entries);
  const std::size_t part = offset_of(text, CloseStore::loan_name(2'300));
  ASSERT_NE(part, std::string::npos);
  const auto before = store.content();
  for (const Case& c : cases) {
    const std::string fifo = store.file(std::string("fifo-") + c.signal);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string status = store.file(std::string("status-") + c.signal);
    const ProcessResult r = shell(
        "\"$ZARVO\" close --db \"$1\" --run \"$2\" --entries \"$3\" 2>\"$3.err\" & pid=$!\n"
        "exec 3>\"$3\"\n"
        "head -c \"$4\" \"$5\" >&3\n"
        "sleep 2\n"
        "kill -\"$6\" $pid\n"
        "wait $pid; echo $? >\"$7\"\n"
        "exec 3>&-\n",
        {store.db(), std::to_string(run), fifo, std::to_string(part), entries, c.signal, status});
    EXPECT_EQ(number_in(status), c.status) << c.signal << ": " << read_file(fifo + ".err") << r.err;
    EXPECT_TRUE(contains(read_file(fifo + ".err"), "interrupted") &&
                contains(read_file(fifo + ".err"), "nothing was changed"))
        << c.signal << ": " << read_file(fifo + ".err");
    EXPECT_EQ(store.content(), before) << c.signal;
    EXPECT_TRUE(store.closes().empty()) << c.signal;
  }
}

// A close that is open (held inside its transaction by a trigger that
// sleeps on its first balance) holds no lock that a run of another period
// waits on: the run starts, journals and ends before the close does, and
// the close then goes on to its end. On SQLite the file has one writer at
// a time, so a run waits for the close there (up to the 30 s busy wait).
TEST_P(CloseScaleTest, ARunOfAnotherPeriodStartsWhileACloseIsOpen) {
  CloseStore store(GetParam());
  if (store.connection().backend() != "postgres") GTEST_SKIP() << "one writer at a time on a SQLite file";
  store.add_loans(50, 1000);
  const std::string entries = store.file("entries.csv");
  const std::int64_t run = store.run("2021-02-1", entries);
  store.must(
      "CREATE FUNCTION slow_close() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN PERFORM pg_sleep(8); "
      "RETURN NEW; END $$");
  store.must(
      "CREATE TRIGGER slow BEFORE UPDATE ON SALDO FOR EACH ROW WHEN (NEW.N_PRESTAMO = 'L000001') "
      "EXECUTE FUNCTION slow_close()");
  const std::string at = store.file("close");
  const ProcessResult r = shell(
      "\"$ZARVO\" close --db \"$1\" --run \"$2\" --entries \"$3\" >\"$4.out\" 2>\"$4.err\" & pid=$!\n"
      "sleep 2\n"
      "start=$(date +%s)\n"
      "\"$ZARVO\" run --db \"$1\" --period 2021-02-2 --payroll-type QUIN --output \"$4.next\" "
      "--on-sql-error stop 2>\"$4.run\"; echo $? >\"$4.run-status\"\n"
      "echo $(( $(date +%s) - start )) >\"$4.run-seconds\"\n"
      "wait $pid; echo $? >\"$4.status\"\n",
      {store.db(), std::to_string(run), entries, at});
  EXPECT_EQ(number_in(at + ".run-status"), 0) << read_file(at + ".run") << r.err;
  EXPECT_LT(number_in(at + ".run-seconds"), 4) << "the run waited for the close: " << read_file(at + ".run");
  EXPECT_EQ(number_in(at + ".status"), 0) << read_file(at + ".err");
  EXPECT_TRUE(contains(read_file(at + ".out"), "50 loans, 50 balances reduced")) << read_file(at + ".out");
  EXPECT_EQ(payroll::read_runs(store.connection()).back().status, "completed");
}

INSTANTIATE_TEST_SUITE_P(Backends, CloseScaleTest,
                         ::testing::ValuesIn(store::test_support::store_factories()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace zarvo::testing
