/*
 * Projects a loan forward by running and closing it repeatedly on a private copy. The period,
 * payroll type and loan are looked up in the source first, then a LoanCopy is filled and one
 * LoanRunner serves the whole loop. State passes from one period to the next in two places: the
 * balance in the copy, and the installment and last-deduction dates in a working MSP row. A failed
 * run or close throws, so a partly failed schedule is not returned.
 */
#include "schedule/schedule.h"

#include <optional>

#include "csv/csv_values.h"
#include "datalib/record_codec.h"
#include "zarvo/error.h"
#include "close/close_rules.h"
#include "schedule/loan_copy.h"
#include "run/loan_runner.h"
#include "text/message_text.h"
#include "load/nearest_codes.h"
#include "run/payroll_run.h"
#include "records/number_rules.h"
#include "records/text_rules.h"
#include "runtime/runtime.h"

namespace zarvo::payroll {
namespace {

using store::Table;

constexpr auto kEmpleado = store::column_index(Table::MSP, "EMPLEADO");
constexpr auto kTipo = store::column_index(Table::MSP, "TIPO");
constexpr auto kCuota = store::column_index(Table::MSP, "CUOTA");
constexpr auto kFUltDscto = store::column_index(Table::MSP, "F_ULT_DSCTO");
constexpr auto kFUltInt = store::column_index(Table::MSP, "F_ULT_INT");

// A failed ledger statement on the copy is recorded, not shown: the loan
// then cannot be scheduled. Restores the default handlers however it ends.
struct ScheduleHandlers {
  // The handler keeps a reference to `failure`, so that string must outlive this object.
  explicit ScheduleHandlers(std::string& failure) {
    runtime::set_stop_handler([&failure](std::string_view text) {
      failure = std::string(text);
      return true;
    });
    runtime::set_clipboard_handler([](std::string_view) {});
  }
  // This puts back the defaults, not the handlers that were set before, so two of these objects
  // must not overlap.
  ~ScheduleHandlers() {
    runtime::set_stop_handler({});
    runtime::set_clipboard_handler({});
  }
  ScheduleHandlers(const ScheduleHandlers&) = delete;
  ScheduleHandlers& operator=(const ScheduleHandlers&) = delete;
};

// The last day a generated period may reach: dates are held up to 9999.
const DayNumber kLastDay = day_number_of(12, 31, 9999);

std::string dates_of(const CPR& cpr) {
  return text_of(datalib::date_value(cpr.F_Ini)) + " to " + text_of(datalib::date_value(cpr.F_Fin));
}

}  // namespace

Schedule compute_schedule(const std::string& db, const std::string& loan, const std::string& payroll_type,
                          const std::string& from, std::size_t periods) {
  auto source = open_store(db, store::Access::read_only);  // a schedule writes nothing
  const CPR first = load_period(*source, from);
  const TNM tnm = load_payroll_type(*source, payroll_type);
  const auto msp_row = find_loan_row(*source, loan);
  if (!msp_row)
    throw Error(ErrorKind::CannotStart, "unknown loan " + shown_value(loan) + ": no such N_PRESTAMO in MSP" +
                                            nearest_codes_note(*source, Table::MSP, loan));
  // A key equal to another but for trailing blanks would be scheduled on
  // the other's values: refused as a run refuses it.
  {
    // The loan is loaded here only to catch twin keys, in MSP or SALDO. Other load problems are
    // passed over at this point; the run in the loop judges the loan again, and its message names
    // the period.
    const TwinKeys twins = find_twin_keys(*source);
    LoanLoader loader(*source, nullptr, &twins);
    LoadedLoan loaded;
    if (const auto problem = loader.load(*msp_row, loaded);
        problem &&
        (problem->problem.field == "MSP.N_PRESTAMO" || problem->problem.field == "SALDO.N_PRESTAMO"))
      throw Error(ErrorKind::Refused, "not run: " + problem->message);
  }
  // The records above are decoded, but the copy needs the rows as stored, hence a second read. A
  // row deleted between the two reads comes back empty.
  const auto tnm_row = source->find(Table::TNM, payroll_type);
  const auto first_row = source->find(Table::CPR, from);
  if (!tnm_row || !first_row)
    throw Error(ErrorKind::CannotStart, "the period or payroll type went while it was read");

  Schedule schedule;
  schedule.loan = text_of((*msp_row)[0]);
  schedule.employee = text_of((*msp_row)[kEmpleado]);
  schedule.payroll_type = text_of((*tnm_row)[0]);
  std::vector<StorePeriod> stored;
  std::vector<store::Row> cpr_rows;
  source->scan(Table::CPR, [&](const store::Row& row) {
    CPR cpr;
    if (auto problem = datalib::load_cpr(row, cpr)) {
      schedule.notes.push_back("period " + shown_value(text_of(row[0])) +
                               " passed over: " + describe_problem(*problem));
      return;
    }
    // Both lists take only periods that decode, so the copy and the calendar hold the same ones.
    stored.push_back({text_of(row[0]), cpr});
    cpr_rows.push_back(row);
  });
  const std::vector<StorePeriod> ahead = periods_after(first, stored, tnm.Dias_Periodo);

  // Optional because it is built inside the try block but must live until the schedule is
  // returned.
  std::optional<LoanCopy> copy;
  try {
    copy.emplace(*source, *msp_row, source->find(Table::CMP, text_of((*msp_row)[kTipo])), *tnm_row, cpr_rows);
  } catch (const Error& e) {
    if (e.kind() == ErrorKind::CannotStart) throw;  // not the loan's: the schedule cannot start
    throw Error(ErrorKind::Refused, std::string("not run: ") + e.what());
  } catch (const store::BadValue& e) {
    // As a run fails the loan when it reads that value.
    throw Error(ErrorKind::Refused, std::string("failed: ") + e.what());
  }
  RunContext context;
  context.cpr = first;
  context.tnm = tnm;
  // One check serves all the periods, since closing leaves LIB as it is. The context holds a
  // pointer to the result, which must therefore outlive the runs.
  const LedgerProblems ledger = check_ledger(copy->connection());
  context.ledger = &ledger;
  std::string ledger_failure;
  const ScheduleHandlers handlers(ledger_failure);
  LoanRunner runner(copy->connection(), copy->connection(), context);

  // The MSP row as the next run should see it. The closes' dates are written here and not to the
  // copy, so after a run only CUOTA is taken back from the copy; taking the whole row would lose
  // those dates.
  store::Row row = *msp_row;
  SchedulePeriod period{text_of((*first_row)[0]), false, first};
  // Period 0 is the one asked for, and period i is ahead[i - 1] while stored ones last. With 4
  // periods and 2 stored ahead, i = 1 and 2 use ahead[0] and ahead[1], and i = 3 is generated from
  // the end of ahead[1].
  for (std::size_t i = 0; i < periods; ++i) {
    if (i > 0) {
      // Taken before `period` is overwritten, as a generated period follows on from this day.
      const DayNumber last_end = day_number(period.cpr.F_Fin);
      if (i - 1 < ahead.size()) {
        period = {ahead[i - 1].code, false, ahead[i - 1].cpr};
      } else if (!can_generate(tnm.Dias_Periodo)) {
        schedule.ended = "no period after " + text_of(datalib::date_value(period.cpr.F_Fin)) +
                         " in the store, and periods of " + render_real(tnm.Dias_Periodo) +
                         " days cannot be generated (only 7, 14, 15 or 30)";
        break;
      } else {
        const CPR next = generated_period(last_end, tnm.Dias_Periodo);
        if (day_number(next.F_Fin) <= 0 || day_number(next.F_Fin) > kLastDay) {
          schedule.ended = "no period can be generated past 9999-12-31";
          break;
        }
        period = {"", true, next};
      }
    }
    // The runner is built once; the period changes through the context it was given, so this must
    // come before run().
    context.cpr = period.cpr;
    const std::string where =
        "period " + (period.generated ? dates_of(period.cpr) : shown_value(period.code));
    const LoanOutcome outcome = runner.run(row);
    if (outcome.status != LoanOutcome::Status::Ran)
      throw Error(ErrorKind::Refused,
                  where + ": " +
                      (outcome.status == LoanOutcome::Status::Rejected ? "not run: " : "failed: ") +
                      outcome.message);
    if (!ledger_failure.empty())
      throw Error(ErrorKind::Refused, where + ": the ledger statement failed: " + ledger_failure);
    // A derived installment was stored in the copy: the next period reads it.
    if (auto stored_row = copy->connection().find(Table::MSP, loan)) row[kCuota] = (*stored_row)[kCuota];

    LoanAtClose at;
    std::string tipo;
    const auto msp_problem = datalib::load_msp(row, at.msp, tipo);
    const auto cmp_row = copy->connection().find(Table::CMP, tipo);
    if (msp_problem || !cmp_row || datalib::load_cmp(*cmp_row, at.cmp))
      throw Error(ErrorKind::Refused, where + ": the loan's records cannot be read back for its close");
    const std::string concept_code(clip(at.cmp.Cpt_Cuota.view()));
    at.balance = copy->balance(concept_code);
    // Read before the close's changes are applied, so it is the balance ahead of the first
    // deduction.
    if (i == 0) schedule.opening_balance = at.balance;
    const LoanClose close = close_loan(at, period.cpr, tnm, outcome.entries);
    if (!close.problem.empty())
      throw Error(ErrorKind::Refused, where + ": cannot be closed: " + close.problem);
    // close_loan() returns its changes as a list, and they take effect only here, once its problem
    // is known to be empty.
    for (const FieldChange& change : close.changes) {
      if (change.field == "SALDO.SALDO") copy->set_balance(concept_code, std::get<double>(change.after));
      if (change.field == "MSP.F_ULT_DSCTO") row[kFUltDscto] = change.after;
      if (change.field == "MSP.F_ULT_INT") row[kFUltInt] = change.after;
    }
    // The balance is read again after the changes: if the close takes it from 1000 to 750, the
    // line shows 750 and the next run starts there.
    ScheduleLine line{period, close.installment, close.interest, close.percentage,
                      copy->balance(concept_code)};
    schedule.lines.push_back(line);
    // A balance below zero ends the schedule as zero does. Of 12 periods, a payoff in the 6th also
    // fills `ended`; one in the 12th sets only paid_off, since nothing was cut short.
    if (!(line.balance > 0)) {
      schedule.paid_off = true;
      if (i + 1 < periods) schedule.ended = "the balance is paid off";
      break;
    }
  }
  return schedule;
}

}  // namespace zarvo::payroll
