// Test support: one loan in a real store (a FixtureStore), run
// through ZARVO on the calling thread, with everything it left behind.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "records/records.h"
#include "store/store.h"
#include "tests/support/fixture_store.h"

namespace zarvo::testing {

// A record date: date(2021, 2, 28).
inline RecordDate date(int year, int month, int day) { return RecordDate::of(day, month, year); }

struct LedgerRow {
  std::string fecha;  // 'YYYY-MM-DD'
  std::string referencia;
  double valor = 0;
  double abonado = 0;
};

// Everything one call of ZARVO sees. The loan and type codes default so
// that a test sets only what it is about.
struct LoanScenario {
  MSP msp = default_msp();
  CMP cmp = default_cmp();
  CPR cpr{date(2021, 3, 1), date(2021, 3, 31)};
  TNM tnm{30, 1000, 30};                   // Divisor, Factor, Dias_Periodo
  std::map<std::string, double> balances;  // concept -> balance of the loan
  std::vector<LedgerRow> ledger;           // LIB rows of the loan's employee and loan
  std::map<std::pair<std::string, std::string>, std::string> concept_settings;  // (concept, name)
  std::optional<std::string> interest_method;  // VSV "MSP:TpCalcInt"; missing when unset
  bool continue_at_stop = true;                // the answer to a stop message

  static MSP default_msp();  // loan "P1" of employee "E1", installment 100, interval 30
  // default_msp() numbered `key`, with the interval of a 15-day payroll
  // type, so that its installment goes through no due check.
  static MSP undue_msp(std::string_view key);
  static CMP default_cmp();  // concepts CUO / INT / PCT
};

// The days-method worked example: last interest 31 January 2021, interest
// period 30 days, period 1 to 28 February 2021 (Dias_Periodo 30), balance
// 10000, rate 12 %, mode A, installment 1000 (within the balance, so it is
// posted first and leaves Cuota at 1000). `method` is "MSP:TpCalcInt".
LoanScenario worked_example_loan(std::optional<std::string> method);

// What the call left behind.
struct LoanRunResult {
  std::vector<TabNEntry> entries;          // this loan's entries, in posting order
  std::vector<std::string> trace;          // RRU.TEXTO of every line, in order
  MSP msp;                                 // the thread's MSP buffer after the call
  std::optional<store::Row> stored_msp;    // the loan's MSP row after the call
  std::vector<std::string> stop_messages;  // texts shown at the stop message
  std::vector<std::string> clipboard;      // texts put on the clipboard
  std::string failure;                     // what the run reported as failed
};

// Stores the scenario in `store`, loads it into the calling thread's
// buffers, calls ZARVO once and collects the result.
LoanRunResult run_loan(FixtureStore& store, const LoanScenario& scenario);

// Calls ZARVO again on the buffers as the previous call left them.
LoanRunResult run_again(FixtureStore& store, const LoanScenario& scenario);

// The amount posted under `concepto`, if any; two postings of one concept
// fail the calling test.
std::optional<double> posted(const LoanRunResult& result, std::string_view concepto);
// "[ CUO=100 INT=5 ]", for failure messages.
std::string describe(const std::vector<TabNEntry>& entries);
// An amount as posted, or "nothing".
std::string show(std::optional<double> amount);

}  // namespace zarvo::testing
