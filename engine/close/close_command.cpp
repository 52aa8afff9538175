#include "zarvo/close_command.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "datalib/record_codec.h"
#include "run/close_journal.h"
#include "close/close_rules.h"
#include "zarvo/commands.h"
#include "run/loan_runner.h"
#include "message_text.h"
#include "run/payroll_run.h"
#include "close/posted_entries.h"
#include "run/run_journal.h"
#include "records/number_rules.h"
#include "module/platform_interface.h"
#include "records/text_rules.h"

namespace zarvo::payroll {
namespace {

using store::Table;
using store::Value;

// A close or undo that may not be made; nothing was changed.
class Refused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::string text_of(const Value& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return *text;
  if (const auto* number = std::get_if<std::int64_t>(&value)) return std::to_string(*number);
  return {};
}

// A value as one SQL literal, the same on every backend.
std::string literal(const Value& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return FNSQLFMT(*text);
  if (const auto* number = std::get_if<std::int64_t>(&value)) return std::to_string(*number);
  if (const auto* real = std::get_if<double>(&value)) {
    if (!std::isfinite(*real)) throw Refused("a value to store is not a finite number");
    return render_real(*real);
  }
  return "NULL";
}

// A date as stored: NULL and '' are both "no date".
Value date_or_null(const Value& value) {
  const std::string text = text_of(value);
  return text.empty() ? Value() : Value(text);
}

nlohmann::json json_of(const Value& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return *text;
  if (const auto* number = std::get_if<std::int64_t>(&value)) return *number;
  if (const auto* real = std::get_if<double>(&value)) return *real;
  return nullptr;
}

Value value_of(const nlohmann::json& json) {
  if (json.is_string()) return json.get<std::string>();
  if (json.is_number()) return json.get<double>();
  return Value();
}

// One transaction on `connection` that nothing else writes into while it
// is open: SQLite's BEGIN IMMEDIATE holds the file's write lock; on
// PostgreSQL the tables a close reads and writes are locked against every
// other writer, so that no close or run slips between a check and the
// update. Rolled back unless committed.
class LockedTransaction {
 public:
  explicit LockedTransaction(store::Connection& connection) : connection_(connection) {
    connection_.begin();
    open_ = true;
    if (connection_.backend() == "postgres")
      run("LOCK TABLE CLOSES, RUNS, MSP, SALDO IN SHARE ROW EXCLUSIVE MODE", "locking the tables");
  }
  ~LockedTransaction() {
    if (open_) connection_.pass_through("ROLLBACK");
  }
  LockedTransaction(const LockedTransaction&) = delete;
  LockedTransaction& operator=(const LockedTransaction&) = delete;

  // Runs `sql` and answers how many rows it handed back. Throws
  // store::StoreError when it fails.
  std::size_t run(const std::string& sql, const std::string& doing) {
    auto result = connection_.pass_through(sql);
    if (!result->error_text().empty())
      throw store::StoreError(connection_.display_name() + ": " + doing + ": " + result->error_text() + ": " +
                              result->driver_error());
    std::size_t rows = 0;
    while (result->next()) ++rows;
    return rows;
  }
  // Runs `sql`, which must change exactly one row and answer it
  // (RETURNING): another count means the row is not the one read.
  void update_one(const std::string& sql, const std::string& doing) {
    const std::size_t rows = run(sql, doing);
    // Rows whose keys differ only in trailing blanks: the data is at fault.
    if (rows > 1)
      throw Refused(doing + ": " + std::to_string(rows) +
                    " rows have keys equal but for trailing blanks; keep one of them");
    if (rows != 1)
      throw store::StoreError(connection_.display_name() + ": " + doing + ": " + std::to_string(rows) +
                              " rows matched, not one; nothing was changed");
  }
  void commit() {
    connection_.commit();
    open_ = false;
  }

 private:
  store::Connection& connection_;
  bool open_ = false;
};

// What a field change writes: the statement that sets `field` of `loan`
// (the MSP key as stored) to `value`.
std::string set_statement(const std::string& loan, const std::string& field, const std::string& concept_code,
                          const Value& value) {
  if (field == "SALDO.SALDO")
    return "UPDATE SALDO SET SALDO = " + literal(value) + " WHERE rtrim(N_PRESTAMO) = rtrim(" +
           FNSQLFMT(loan) + ") AND rtrim(CONCEPTO) = rtrim(" + FNSQLFMT(concept_code) +
           ") RETURNING N_PRESTAMO";
  const std::string column = field.substr(field.find('.') + 1);
  return "UPDATE MSP SET " + column + " = " + literal(value) + " WHERE N_PRESTAMO = " + FNSQLFMT(loan) +
         " RETURNING N_PRESTAMO";
}

// The loan's records as the close finds them, with its MSP key as stored.
struct FoundLoan {
  std::string key;
  LoanAtClose at;
  store::Row msp_row;
};

FoundLoan find_loan(store::Connection& connection, const std::string& loan) {
  const auto row = connection.find(Table::MSP, loan);
  if (!row) throw Refused("loan " + shown_value(loan) + " of the entries is not in MSP");
  FoundLoan found;
  found.key = text_of((*row)[0]);
  // The lookup ignores trailing blanks: another loan's row must not be closed for this one.
  if (found.key != loan)
    throw Refused("loan " + shown_value(loan) + " of the entries: MSP holds " + shown_value(found.key) +
                  ", equal to it but for trailing blanks");
  found.msp_row = *row;
  std::string tipo;
  if (const auto problem = datalib::load_msp(*row, found.at.msp, tipo))
    throw Refused("loan " + shown_value(loan) + ": " + describe_problem(*problem));
  const auto cmp_row = connection.find(Table::CMP, tipo);
  if (!cmp_row)
    throw Refused("loan " + shown_value(loan) + ": its loan type " + shown_value(tipo) + " is not in CMP");
  if (const auto problem = datalib::load_cmp(*cmp_row, found.at.cmp))
    throw Refused("loan " + shown_value(loan) + ": " + describe_problem(*problem));
  const std::string_view concept_code = clip(found.at.cmp.Cpt_Cuota.view());
  if (!is_blank(concept_code)) found.at.balance = connection.balance(found.key, concept_code).value_or(0);
  return found;
}

// A loan whose date a close moves is moved already when that date has
// reached the period's: another close, or another program, changed the
// loan since the run, which saw it before.
std::string moved_since_run(const FoundLoan& loan, const CPR& cpr, const TNM& tnm, const LoanClose& close) {
  for (const FieldChange& change : close.changes) {
    if (change.field == "MSP.F_ULT_DSCTO" && day_number(loan.at.msp.F_Ult_Dscto) >= day_number(cpr.F_Fin))
      return "MSP.F_ULT_DSCTO is " + text_of(change.before) + ", already at the period's end";
    if (change.field == "MSP.F_ULT_INT" && day_number(loan.at.msp.F_Ult_Int) >= interest_cut_off(cpr, tnm))
      return "MSP.F_ULT_INT is " + text_of(change.before) + ", already at the period's interest cut-off";
  }
  return {};
}

void insert_close(LockedTransaction& transaction, const RunRecord& run, bool forced,
                  const std::string& changes) {
  transaction.run(
      "INSERT INTO CLOSES (ID, RUN_ID, PERIOD, PAYROLL_TYPE, CLOSED_AT, CLOSED_BY, FORCED, STATUS, "
      "UNDONE_AT, UNDONE_BY, CHANGES) SELECT COALESCE(MAX(ID), 0) + 1, " +
          std::to_string(run.id) + ", " + FNSQLFMT(run.period) + ", " + FNSQLFMT(run.payroll_type) + ", " +
          FNSQLFMT(utc_now()) + ", " + FNSQLFMT(os_user()) + ", " + (forced ? "1" : "0") +
          ", 'closed', NULL, NULL, " + FNSQLFMT(changes) + " FROM CLOSES",
      "appending to CLOSES");
}

// A period's dates and a payroll type's days for a message.
std::string period_text(const CPR& cpr, double dias_periodo) {
  return fmt::format("{} to {}, {} days", text_of(datalib::date_value(cpr.F_Ini)),
                     text_of(datalib::date_value(cpr.F_Fin)), render_real(dias_periodo));
}

// The period and payroll type as `run` used them: the dates and days it
// journaled, with the payroll type's other values as stored (the close
// uses only its days). Said when the stored ones differ since, and when
// the run was journaled before they were kept (the stored ones apply).
std::pair<CPR, TNM> period_of_run(store::Connection& connection, const RunRecord& run) {
  const CPR stored_cpr = load_period(connection, run.period);
  const TNM stored_tnm = load_payroll_type(connection, run.payroll_type);
  if (!run.cpr || !run.dias_periodo) {
    tell(
        "zarvo: run {} was journaled before runs kept their period's dates and days: the close applies "
        "those stored now for period {} on payroll type {} ({})\n",
        run.id, shown_value(run.period), shown_value(run.payroll_type),
        period_text(stored_cpr, stored_tnm.Dias_Periodo));
    return {stored_cpr, stored_tnm};
  }
  TNM tnm = stored_tnm;
  tnm.Dias_Periodo = *run.dias_periodo;
  if (!(stored_cpr.F_Ini == run.cpr->F_Ini) || !(stored_cpr.F_Fin == run.cpr->F_Fin) ||
      stored_tnm.Dias_Periodo != *run.dias_periodo)
    tell(
        "zarvo: period {} on payroll type {} is stored as {} now; run {} ran on {}, and the close applies "
        "those\n",
        shown_value(run.period), shown_value(run.payroll_type),
        period_text(stored_cpr, stored_tnm.Dias_Periodo), run.id, period_text(*run.cpr, *run.dias_periodo));
  return {*run.cpr, tnm};
}

struct Closed {
  std::int64_t close_id = 0;
  std::size_t loans = 0, balances = 0, dates = 0;
};

Closed close_run(store::Connection& connection, const CloseOptions& options, const PostedEntries& posted) {
  LockedTransaction transaction(connection);
  std::optional<RunRecord> run;
  for (RunRecord& r : read_runs(connection))
    if (r.id == options.run) run = std::move(r);
  if (!run) throw RunError("no run " + std::to_string(options.run) + " in the journal (see zarvo runs)");
  if (run->status != "completed")
    throw Refused(fmt::format("run {} is {}, not completed: only a completed run's entries can be closed",
                              run->id, printable(run->status)));
  if (run->output_sha256.empty())
    throw Refused(fmt::format("run {} has no output digest: its output was not written whole", run->id));
  if (posted.sha256 != run->output_sha256)
    throw Refused(fmt::format("{} is not the output of run {}: its SHA-256 is {}, the run wrote {}",
                              shown_value(options.entries), run->id, posted.sha256, run->output_sha256));
  bool forced = false;
  for (const CloseRecord& close : closes_in_force(connection, run->period, run->payroll_type, run->shard)) {
    if (close.run_id == run->id)
      throw Refused(fmt::format(
          "run {} is closed already (close {}, {} by {}); undo that close first to close it again", run->id,
          close.id, printable(close.closed_at), printable(close.closed_by)));
    if (!options.force)
      throw Refused(fmt::format(
          "period {} on payroll type {} is closed already by run {} (close {}); "
          "--force closes it again and takes run {}'s installments off the balances too",
          shown_value(run->period), shown_value(run->payroll_type), close.run_id, close.id, run->id));
    tell(
        "zarvo: --force: period {} on payroll type {} was closed by run {} (close {}); closing run {} takes "
        "its "
        "installments off the balances again\n",
        shown_value(run->period), shown_value(run->payroll_type), close.run_id, close.id, run->id);
    forced = true;
  }
  const auto [cpr, tnm] = period_of_run(connection, *run);

  // Every loan is checked before the first is changed.
  struct Planned {
    FoundLoan loan;
    LoanClose close;
  };
  std::vector<Planned> planned;
  for (const PostedLoan& loan : posted.loans) {
    FoundLoan found = find_loan(connection, loan.n_prestamo);
    if (clip(found.at.msp.Empleado.view()) != clip(loan.empleado))
      throw Refused("loan " + shown_value(loan.n_prestamo) + " belongs to employee " +
                    shown_value(std::string(clip(found.at.msp.Empleado.view()))) + ", the entries say " +
                    shown_value(loan.empleado));
    LoanClose close = close_loan(found.at, cpr, tnm, loan.entries);
    if (!close.problem.empty()) throw Refused("loan " + shown_value(loan.n_prestamo) + ": " + close.problem);
    if (const std::string moved = moved_since_run(found, cpr, tnm, close); !moved.empty()) {
      if (!options.force)
        throw Refused("loan " + shown_value(loan.n_prestamo) + " changed since the run: " + moved +
                      "; --force closes it anyway");
      tell("zarvo: --force: loan {} changed since the run ({}); closing it anyway\n",
           shown_value(loan.n_prestamo), moved);
      forced = true;
    }
    planned.push_back({std::move(found), std::move(close)});
  }

  Closed closed;
  nlohmann::json changes = nlohmann::json::array();
  for (const Planned& p : planned) {
    if (!p.close.changes.empty()) ++closed.loans;
    for (const FieldChange& change : p.close.changes) {
      transaction.update_one(set_statement(p.loan.key, change.field, change.concept_code, change.after),
                             "closing loan " + shown_value(p.loan.key) + ": setting " + change.field);
      (change.field == "SALDO.SALDO" ? closed.balances : closed.dates) += 1;
      changes.push_back({{"loan", p.loan.key},
                         {"field", change.field},
                         {"concept", change.concept_code},
                         {"before", json_of(change.before)},
                         {"after", json_of(change.after)}});
    }
  }
  insert_close(transaction, *run, forced, changes.dump());
  for (const CloseRecord& close : read_closes(connection))
    closed.close_id = std::max(closed.close_id, close.id);  // the row just added
  transaction.commit();
  return closed;
}

// The loan's current value of a field a close changed.
Value current_value(store::Connection& connection, const std::string& loan, const std::string& field,
                    const std::string& concept_code) {
  if (field == "SALDO.SALDO") {
    const auto balance = connection.balance(loan, concept_code);
    return balance ? Value(*balance) : Value();
  }
  const auto row = connection.find(Table::MSP, loan);
  if (!row) return Value();
  return date_or_null((*row)[store::column_index(Table::MSP, field.substr(field.find('.') + 1))]);
}

// A stored value for a message: a real as the entries print it, NULL as null.
std::string shown(const Value& value) {
  if (const auto* real = std::get_if<double>(&value)) return render_real(*real);
  if (std::holds_alternative<std::monostate>(value)) return "null";
  return printable(text_of(value));
}

bool same_value(const Value& stored, const Value& recorded) {
  const auto* a = std::get_if<double>(&stored);
  const auto* b = std::get_if<double>(&recorded);
  if (a != nullptr || b != nullptr) return a != nullptr && b != nullptr && *a == *b;
  return text_of(stored) == text_of(recorded);
}

// Why a recorded change cannot be put back, or nothing when it can. A close
// records only a balance of a stored real's limits (or none) and the two
// dates it moves, each a date or no date; anything else in CLOSES.CHANGES
// was not written by a close, and putting it back could store an infinity
// or touch a field no close changes.
std::optional<std::string> change_not_undoable(const std::string& field, const Value& before) {
  if (field == "SALDO.SALDO") {
    if (std::holds_alternative<std::monostate>(before)) return std::nullopt;
    const auto* real = std::get_if<double>(&before);
    if (real == nullptr) return "the balance before it, " + shown(before) + ", is not a number";
    if (auto problem = datalib::check_real(field, *real)) return datalib::describe(*problem);
    return std::nullopt;
  }
  if (field != "MSP.F_ULT_DSCTO" && field != "MSP.F_ULT_INT")
    return "field " + shown_value(field) + " is not one a close changes";
  RecordDate date{};
  if (auto problem = datalib::date_problem(before, date))
    return "the date before it, " + shown(before) + ": " + *problem;
  return std::nullopt;
}

CloseRecord undo_close(store::Connection& connection, std::int64_t id) {
  LockedTransaction transaction(connection);
  const std::vector<CloseRecord> closes = read_closes(connection);
  const auto it =
      std::find_if(closes.begin(), closes.end(), [&](const CloseRecord& c) { return c.id == id; });
  if (it == closes.end()) throw RunError("no close " + std::to_string(id) + " in the journal");
  if (it->status != "closed")
    throw Refused(fmt::format("close {} was undone already ({})", id, printable(it->undone_at)));
  for (auto later = std::next(it); later != closes.end(); ++later)
    if (later->status == "closed")
      throw Refused(fmt::format("close {} (run {}) came after close {}: only the latest close can be undone",
                                later->id, later->run_id, id));
  nlohmann::json changes;
  try {
    changes = nlohmann::json::parse(it->changes);
    if (!changes.is_array()) throw Refused(fmt::format("close {}: CLOSES.CHANGES is not a list", id));
  } catch (const nlohmann::json::exception& e) {
    throw Refused(fmt::format("close {}: CLOSES.CHANGES cannot be read: {}", id, e.what()));
  }
  try {
    // Every value must still be what the close left, before anything is put back.
    for (const auto& change : changes) {
      const std::string loan = change.at("loan").get<std::string>();
      const std::string field = change.at("field").get<std::string>();
      if (auto why = change_not_undoable(field, value_of(change.at("before"))))
        throw Refused(fmt::format("close {}: CLOSES.CHANGES of loan {} cannot be put back: {}", id,
                                  shown_value(loan), *why));
      const Value now = current_value(connection, loan, field, change.at("concept").get<std::string>());
      if (!same_value(now, value_of(change.at("after"))))
        throw Refused(
            fmt::format("loan {}: {} is {} now, not {} as close {} left it: it changed since, so the "
                        "close is not undone",
                        shown_value(loan), field, shown(now), shown(value_of(change.at("after"))), id));
    }
    for (auto change = changes.rbegin(); change != changes.rend(); ++change) {
      const std::string loan = change->at("loan").get<std::string>();
      const std::string field = change->at("field").get<std::string>();
      transaction.update_one(set_statement(loan, field, change->at("concept").get<std::string>(),
                                           value_of(change->at("before"))),
                             "undoing loan " + shown_value(loan) + ": setting " + field);
    }
  } catch (const nlohmann::json::exception& e) {
    throw Refused(fmt::format("close {}: CLOSES.CHANGES cannot be read: {}", id, e.what()));
  }
  transaction.run("UPDATE CLOSES SET STATUS = 'undone', UNDONE_AT = " + FNSQLFMT(utc_now()) +
                      ", UNDONE_BY = " + FNSQLFMT(os_user()) + " WHERE ID = " + std::to_string(id),
                  "marking the close undone");
  transaction.commit();
  return *it;
}

// The store, with its schema: one that cannot be opened is a store that
// is not there (exit 2), as for a run.
std::unique_ptr<store::Connection> open_for_close(const std::string& db) {
  try {
    return open_store(db);
  } catch (const store::StoreError& e) {
    throw RunError(e.what());
  }
}

}  // namespace

int close_command(const CloseOptions& options) {
  try {
    if (options.undo != 0) {
      auto connection = open_for_close(options.db);
      const CloseRecord undone = undo_close(*connection, options.undo);
      tell("zarvo: close {} of run {} undone: the values before it are back\n", undone.id, undone.run_id);
      return kExitOk;
    }
    const PostedEntries posted = read_posted_entries(options.entries);
    auto connection = open_for_close(options.db);
    const Closed closed = close_run(*connection, options, posted);
    tell("zarvo: run {} closed (close {}): {}, {} reduced, {} moved\n", options.run, closed.close_id,
         counted(closed.loans, "loan", "loans"), counted(closed.balances, "balance", "balances"),
         counted(closed.dates, "date", "dates"));
    return kExitOk;
  } catch (const Refused& e) {
    tell("zarvo: {}; nothing was changed\n", printable(e.what()));
    return kExitLoansNotRun;
  } catch (const EntriesFileError& e) {
    tell("zarvo: {}; nothing was changed\n", printable(e.what()));
    return kExitLoansNotRun;
  } catch (const store::BadValue& e) {
    tell("zarvo: {}; nothing was changed\n", printable(e.what()));
    return kExitLoansNotRun;
  } catch (const RunError& e) {
    tell("zarvo: {}\n", printable(e.what()));
    return kExitCannotStart;
  } catch (const store::StoreError& e) {
    tell("zarvo: {}\n", printable(e.what()));
    tell("zarvo: the store failed; the close was rolled back, nothing was changed\n");
    return kExitEnded;
  } catch (const std::exception& e) {
    tell("zarvo: {}; nothing was changed\n", printable(e.what()));
    return kExitEnded;
  }
}

}  // namespace zarvo::payroll
