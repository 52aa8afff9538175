#include "zarvo/close_command.h"
#include "zarvo/error.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "csv/csv_values.h"
#include "close/close_rules.h"
#include "close/close_writes.h"
#include "close/posted_entries.h"
#include "datalib/record_codec.h"
#include "text/message_text.h"
#include "module/platform_interface.h"
#include "records/number_rules.h"
#include "records/text_rules.h"
#include "journal/close_journal.h"
#include "run/loan_runner.h"
#include "run/payroll_run.h"
#include "journal/run_journal.h"
#include "zarvo/commands.h"
#include "zarvo/interruption.h"

namespace zarvo::payroll {
namespace {

using store::CloseStep;
using store::Row;
using store::Table;
using store::Value;

// Loans read, checked and written together: a few round trips a batch,
// and memory that does not grow with the period.
constexpr std::size_t kBatchLoans = 2000;
constexpr std::size_t kBatchChanges = 6000;

// A signal came before the commit: the close is rolled back.
struct Interrupted {
  int signal;
};

Value value_of(const nlohmann::json& json) {
  if (json.is_string()) return json.get<std::string>();
  if (json.is_number()) return json.get<double>();
  return Value();
}

void check_interruption(const CloseOptions& options) {
  if (options.interrupted != nullptr)
    if (const int signal = options.interrupted->load(); signal != 0) throw Interrupted{signal};
}

// The transaction of a close or an undo (Admin::begin_close()): rolled
// back unless committed.
class CloseTransaction {
 public:
  explicit CloseTransaction(store::Connection& connection) : connection_(connection) {
    connection_.begin_close();
    open_ = true;
  }
  ~CloseTransaction() {
    if (open_) connection_.rollback();
  }
  CloseTransaction(const CloseTransaction&) = delete;
  CloseTransaction& operator=(const CloseTransaction&) = delete;

  void commit() {
    open_ = false;
    try {
      connection_.commit();
    } catch (...) {
      connection_.rollback();
      throw;
    }
  }

 private:
  store::Connection& connection_;
  bool open_ = false;
};

// Tells the caller a sentence of what the close lets through or applies.
template <typename... Args>
void notify(const CloseOptions& options, fmt::format_string<Args...> format, Args&&... args) {
  if (options.notice) options.notice(fmt::format(format, std::forward<Args>(args)...));
}

// The period and payroll type a close applies.
struct RunPeriod {
  CPR cpr;
  TNM tnm;
};

// A period's dates and a payroll type's days for a message.
std::string period_text(const CPR& cpr, double dias_periodo) {
  return fmt::format("{} to {}, {} days", text_of(datalib::date_value(cpr.F_Ini)),
                     text_of(datalib::date_value(cpr.F_Fin)), render_real(dias_periodo));
}

// The period and payroll type as `run` used them: the dates and days it
// journaled, with the payroll type's other values as stored (the close
// uses only its days). Said when the stored ones differ since, and when
// the run was journaled before they were kept (the stored ones apply).
RunPeriod period_of_run(store::Connection& connection, const RunRecord& run, const CloseOptions& options) {
  const CPR stored_cpr = load_period(connection, run.period);
  const TNM stored_tnm = load_payroll_type(connection, run.payroll_type);
  if (!run.cpr || !run.dias_periodo) {
    notify(options,
           "run {} was journaled before runs kept their period's dates and days: the close applies "
           "those stored now for period {} on payroll type {} ({})",
           run.id, shown_value(run.period), shown_value(run.payroll_type),
           period_text(stored_cpr, stored_tnm.Dias_Periodo));
    return {stored_cpr, stored_tnm};
  }
  TNM tnm = stored_tnm;
  tnm.Dias_Periodo = *run.dias_periodo;
  if (!(stored_cpr.F_Ini == run.cpr->F_Ini) || !(stored_cpr.F_Fin == run.cpr->F_Fin) ||
      stored_tnm.Dias_Periodo != *run.dias_periodo)
    notify(options,
           "period {} on payroll type {} is stored as {} now; run {} ran on {}, and the close applies "
           "those",
           shown_value(run.period), shown_value(run.payroll_type),
           period_text(stored_cpr, stored_tnm.Dias_Periodo), run.id,
           period_text(*run.cpr, *run.dias_periodo));
  return {*run.cpr, tnm};
}

// The loan's records as the close finds them, with its MSP key as stored.
struct FoundLoan {
  std::string key;
  LoanAtClose at;
  Row msp_row;
  std::string concept_code;  // the installment concept, trimmed; "" for none
};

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

// A stored value for a message: a real as the entries print it, NULL as null.
std::string shown(const Value& value) {
  if (const auto* real = std::get_if<double>(&value)) return render_real(*real);
  if (std::holds_alternative<std::monostate>(value)) return "null";
  return printable(text_of(value));
}

struct Closed {
  std::int64_t close_id = 0;
  std::size_t loans = 0, balances = 0, dates = 0;
};

// One close in progress: the loans of the entries file, a batch at a time,
// each checked and then written, inside the close's transaction.
class Closing {
 public:
  Closing(store::Connection& connection, const CloseOptions& options, const RunRecord& run,
          const RunPeriod& period, std::int64_t close_id)
      : c_(connection), options_(options), run_(run), period_(period), writes_(connection, close_id) {
    closed_.close_id = close_id;
  }

  void add(PostedLoan&& loan) {
    check_interruption(options_);
    batch_.push_back(std::move(loan));
    if (batch_.size() >= kBatchLoans) flush();
  }

  void flush() {
    if (batch_.empty()) return;
    close_batch();
    done_ += batch_.size();
    batch_.clear();
    if (options_.progress) options_.progress(done_, 0);
    check_interruption(options_);
  }

  bool forced() const { return forced_; }
  const Closed& closed() const { return closed_; }

 private:
  void close_batch() {
    std::vector<Row> keys;
    keys.reserve(batch_.size());
    for (const PostedLoan& loan : batch_) keys.push_back(Row{std::string(clip(loan.n_prestamo))});
    const auto msp_rows = c_.run_each(CloseStep::loan, keys);

    std::vector<FoundLoan> found(batch_.size());
    std::vector<Row> balance_keys;
    std::vector<std::size_t> with_balance;
    for (std::size_t i = 0; i < batch_.size(); ++i) {
      const PostedLoan& loan = batch_[i];
      if (msp_rows[i].empty())
        throw close_refused("loan " + shown_value(loan.n_prestamo) + " of the entries is not in MSP");
      // The lookup ignores trailing blanks: another loan's row must not be closed for this one.
      if (msp_rows[i].size() > 1)
        throw close_refused("loan " + shown_value(loan.n_prestamo) +
                            " of the entries: " + std::to_string(msp_rows[i].size()) +
                            " MSP rows have keys equal to it but for trailing blanks; keep one of them");
      found[i] = read_loan(loan, msp_rows[i].front());
      if (found[i].key != loan.n_prestamo)
        throw close_refused("loan " + shown_value(loan.n_prestamo) + " of the entries: MSP holds " +
                            shown_value(found[i].key) + ", equal to it but for trailing blanks");
      if (!found[i].concept_code.empty()) {
        balance_keys.push_back(Row{std::string(clip(found[i].key)), found[i].concept_code});
        with_balance.push_back(i);
      }
    }
    const auto balances = c_.run_each(CloseStep::balance, balance_keys);
    for (std::size_t j = 0; j < with_balance.size(); ++j) set_balance(found[with_balance[j]], balances[j]);

    std::vector<KeyedChange> changes;
    for (std::size_t i = 0; i < batch_.size(); ++i) plan(batch_[i], found[i], changes);
    writes_.close(changes, [](const KeyedChange& k) {
      return "loan " + shown_value(k.loan) + ": " + k.change.field + " is no longer " + shown(k.expected) +
             " as the close read it: another program changed it meanwhile";
    });
  }

  FoundLoan read_loan(const PostedLoan& loan, const Row& row) {
    FoundLoan found;
    found.key = text_of(row[0]);
    found.msp_row = row;
    std::string tipo;
    if (const auto problem = datalib::load_msp(row, found.at.msp, tipo))
      throw close_refused("loan " + shown_value(loan.n_prestamo) + ": " + describe_problem(*problem));
    found.at.cmp = loan_type(loan, tipo);
    if (clip(found.at.msp.Empleado.view()) != clip(loan.empleado))
      throw close_refused("loan " + shown_value(loan.n_prestamo) + " belongs to employee " +
                          shown_value(std::string(clip(found.at.msp.Empleado.view()))) +
                          ", the entries say " + shown_value(loan.empleado));
    const std::string_view concept_code = clip(found.at.cmp.Cpt_Cuota.view());
    if (!is_blank(concept_code)) found.concept_code = std::string(concept_code);
    return found;
  }

  // The loan types are few: each is read once.
  CMP loan_type(const PostedLoan& loan, const std::string& tipo) {
    auto it = types_.find(tipo);
    if (it == types_.end()) {
      LoanType type;
      if (const auto cmp_row = c_.find(Table::CMP, tipo); !cmp_row)
        type.problem = "its loan type " + shown_value(tipo) + " is not in CMP";
      else if (const auto problem = datalib::load_cmp(*cmp_row, type.cmp))
        type.problem = describe_problem(*problem);
      it = types_.emplace(tipo, std::move(type)).first;
    }
    if (!it->second.problem.empty())
      throw close_refused("loan " + shown_value(loan.n_prestamo) + ": " + it->second.problem);
    return it->second.cmp;
  }

  // The balance as the run read it: none is 0; a stored value that is not
  // a number, or two rows for the loan, cannot be closed.
  static void set_balance(FoundLoan& loan, const std::vector<Row>& rows) {
    if (rows.size() > 1)
      throw close_refused(
          "loan " + shown_value(loan.key) + ": " + std::to_string(rows.size()) + " SALDO rows of concept " +
          shown_value(loan.concept_code) +
          " have its N_PRESTAMO (equal but for trailing blanks): which balance is the loan's cannot "
          "be told");
    if (rows.empty()) return;
    const Value& value = rows.front().at(0);
    if (const auto* real = std::get_if<double>(&value))
      loan.at.balance = *real;
    else if (const auto* integer = std::get_if<std::int64_t>(&value))
      loan.at.balance = static_cast<double>(*integer);
    else if (!std::holds_alternative<std::monostate>(value))
      throw close_refused("loan " + shown_value(loan.key) + ": SALDO.SALDO of concept " +
                          shown_value(loan.concept_code) + " holds " + shown_value(text_of(value)) +
                          ", which is not a number");
  }

  void plan(const PostedLoan& loan, const FoundLoan& found, std::vector<KeyedChange>& changes) {
    const LoanClose close = close_loan(found.at, period_.cpr, period_.tnm, loan.entries);
    if (!close.problem.empty())
      throw close_refused("loan " + shown_value(loan.n_prestamo) + ": " + close.problem);
    if (const std::string moved = moved_since_run(found, period_.cpr, period_.tnm, close); !moved.empty()) {
      if (!options_.force)
        throw close_refused("loan " + shown_value(loan.n_prestamo) + " changed since the run: " + moved +
                            "; --force closes it anyway");
      notify(options_, "--force: loan {} changed since the run ({}); closing it anyway",
             shown_value(loan.n_prestamo), moved);
      forced_ = true;
    }
    if (!close.changes.empty()) ++closed_.loans;
    for (const FieldChange& change : close.changes) {
      KeyedChange k{found.key, change, change.before};
      if (change.field != "SALDO.SALDO")
        k.expected = found.msp_row.at(
            store::column_index(Table::MSP, change.field.substr(change.field.find('.') + 1)));
      (change.field == "SALDO.SALDO" ? closed_.balances : closed_.dates) += 1;
      changes.push_back(std::move(k));
    }
  }

  struct LoanType {
    CMP cmp;
    std::string problem;
  };

  store::Connection& c_;
  const CloseOptions& options_;
  const RunRecord& run_;
  const RunPeriod& period_;
  CloseWrites writes_;
  std::map<std::string, LoanType> types_;
  std::vector<PostedLoan> batch_;
  std::size_t done_ = 0;
  bool forced_ = false;
  Closed closed_;
};

// The digest refusal, which names the file's fault before any other: a
// file that is not the run's output may fail any later check.
std::optional<Error> not_the_output(EntriesFile& file, const CloseOptions& options, const RunRecord& run) {
  const std::string sha256 = file.sha256();
  if (sha256 == run.output_sha256) return std::nullopt;
  return close_refused(fmt::format("{} is not the output of run {}: its SHA-256 is {}, the run wrote {}",
                                   shown_value(options.entries), run.id, sha256, run.output_sha256));
}

// A run killed after it journaled its output's digest, and so perhaps after
// it put that output in place, stays "started": with --recover it is
// closed as a completed one from that output, once its process is known to
// be gone (the digest is checked as for any run). Refused otherwise.
void refuse_unless_recovered(const RunRecord& run, const CloseOptions& options) {
  const bool started = run.status == status_text(RunStatus::Started);
  const bool recoverable = started && !run.output_sha256.empty() && process_gone(run);
  if (recoverable && options.recover) {
    notify(options,
           "--recover: run {} was killed after it journaled its output's digest; closing it from its "
           "output",
           run.id);
    return;
  }
  std::string why = fmt::format("run {} is {}, not completed: only a completed run's entries can be closed",
                                run.id, printable(run.status));
  if (recoverable)
    why += fmt::format(
        "; its process is gone and it journaled its output's digest: zarvo close --run {} --entries FILE "
        "--recover closes it from that output",
        run.id);
  else if (started && options.recover)
    why += run.output_sha256.empty()
               ? "; it never journaled its output's digest, so its output was not written whole: run it again"
               : fmt::format("; its process {} on {} is not known to be gone", run.pid, printable(run.host));
  throw close_refused(why);
}

Closed close_run(store::Connection& connection, const CloseOptions& options, EntriesFile& file) {
  CloseTransaction transaction(connection);
  std::optional<RunRecord> run;
  for (RunRecord& r : read_runs(connection))
    if (r.id == options.run) run = std::move(r);
  if (!run)
    throw Error(ErrorKind::CannotStart,
                "no run " + std::to_string(options.run) + " in the journal (see zarvo runs)");
  if (run->status != "completed") refuse_unless_recovered(*run, options);
  if (run->output_sha256.empty())
    throw close_refused(
        fmt::format("run {} has no output digest: its output was not written whole", run->id));
  std::int64_t close_id = 1;
  for (const CloseRecord& close : read_closes(connection)) close_id = std::max(close_id, close.id + 1);
  try {
    bool forced = false;
    for (const CloseRecord& close : closes_in_force(connection, run->period, run->payroll_type, run->shard)) {
      if (close.run_id == run->id)
        throw close_refused(fmt::format(
            "run {} is closed already (close {}, {} by {}); undo that close first to close it again", run->id,
            close.id, printable(close.closed_at), printable(close.closed_by)));
      if (!options.force)
        throw close_refused(fmt::format(
            "period {} on payroll type {} is closed already by run {} (close {}); "
            "--force closes it again and takes run {}'s installments off the balances too",
            shown_value(run->period), shown_value(run->payroll_type), close.run_id, close.id, run->id));
      notify(options,
             "--force: period {} on payroll type {} was closed by run {} (close {}); closing run {} "
             "takes "
             "its "
             "installments off the balances again",
             shown_value(run->period), shown_value(run->payroll_type), close.run_id, close.id, run->id);
      forced = true;
    }
    const RunPeriod period = period_of_run(connection, *run, options);
    Closing closing(connection, options, *run, period, close_id);
    file.read_loans([&](PostedLoan&& loan) { closing.add(std::move(loan)); });
    closing.flush();
    if (auto refused = not_the_output(file, options, *run)) throw *refused;
    connection.insert(Table::CLOSES, Row{close_id, run->id, run->period, run->payroll_type, utc_now(),
                                         os_user(), std::int64_t{forced || closing.forced() ? 1 : 0},
                                         "closed", Value(), Value(), Value()});
    check_interruption(options);
    transaction.commit();
    return closing.closed();
  } catch (const Error& e) {
    // A file that is not the run's output is told as that, before what in
    // it the store refused.
    if (e.kind() != ErrorKind::Refused || e.step() == kReadingEntries) throw;
    if (auto not_output = not_the_output(file, options, *run)) throw *not_output;
    throw;
  }
}

// Why a recorded change cannot be put back, or nothing when it can. A close
// records only a balance of a stored real's limits (or none) and the two
// dates it moves, each a date or no date; anything else recorded was not
// written by a close, and putting it back could store an infinity or
// touch a field no close changes.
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

// The loan's current value of a field a close changed, for the message
// that says it changed since.
Value current_value(store::Connection& connection, const std::string& loan, const std::string& field,
                    const std::string& concept_code) {
  if (field == "SALDO.SALDO") {
    const auto balance = connection.balance(loan, concept_code);
    return balance ? Value(*balance) : Value();
  }
  const auto row = connection.find(Table::MSP, loan);
  if (!row) return Value();
  const std::string text =
      text_of((*row)[store::column_index(Table::MSP, field.substr(field.find('.') + 1))]);
  return text.empty() ? Value() : Value(text);
}

// A close made before its changes were kept as rows: the JSON list of CLOSES.CHANGES.
std::vector<KeyedChange> legacy_changes(const CloseRecord& close) {
  std::vector<KeyedChange> changes;
  try {
    const nlohmann::json list = nlohmann::json::parse(close.changes);
    if (!list.is_array())
      throw close_refused(fmt::format("close {}: CLOSES.CHANGES is not a list", close.id));
    for (const auto& change : list) {
      KeyedChange k;
      k.loan = change.at("loan").get<std::string>();
      k.change = {change.at("field").get<std::string>(), change.at("concept").get<std::string>(),
                  value_of(change.at("before")), value_of(change.at("after"))};
      k.expected = k.change.after;
      changes.push_back(std::move(k));
    }
  } catch (const nlohmann::json::exception& e) {
    throw close_refused(fmt::format("close {}: CLOSES.CHANGES cannot be read: {}", close.id, e.what()));
  }
  return changes;
}

CloseRecord undo_close(store::Connection& connection, const CloseOptions& options) {
  const std::int64_t id = options.undo;
  CloseTransaction transaction(connection);
  const std::vector<CloseRecord> closes = read_closes(connection);
  const auto it =
      std::find_if(closes.begin(), closes.end(), [&](const CloseRecord& c) { return c.id == id; });
  if (it == closes.end())
    throw Error(ErrorKind::CannotStart, "no close " + std::to_string(id) + " in the journal");
  if (it->status != "closed")
    throw close_refused(fmt::format("close {} was undone already ({})", id, printable(it->undone_at)));
  for (auto later = std::next(it); later != closes.end(); ++later)
    if (later->status == "closed")
      throw close_refused(
          fmt::format("close {} (run {}) came after close {}: only the latest close can be undone", later->id,
                      later->run_id, id));
  CloseWrites writes(connection, id);
  std::size_t done = 0;
  const auto undo_batch = [&](std::vector<KeyedChange>&& changes) {
    check_interruption(options);
    for (const KeyedChange& k : changes)
      if (auto why = change_not_undoable(k.change.field, k.change.before))
        throw close_refused(fmt::format("close {}: the recorded change of loan {} cannot be put back: {}", id,
                                        shown_value(k.loan), *why));
    writes.undo(changes, [&](const KeyedChange& k) {
      const Value now = current_value(connection, k.loan, k.change.field, k.change.concept_code);
      return fmt::format(
          "loan {}: {} is {} now, not {} as close {} left it: it changed since, so the close is not undone",
          shown_value(k.loan), k.change.field, shown(now), shown(k.change.after), id);
    });
    done += changes.size();
    if (options.progress) options.progress(done, 0);
  };
  if (!it->changes.empty()) {
    std::vector<KeyedChange> changes = legacy_changes(*it);
    for (std::size_t first = 0; first < changes.size(); first += kBatchChanges) {
      const std::size_t last = std::min(changes.size(), first + kBatchChanges);
      undo_batch(std::vector<KeyedChange>(changes.begin() + static_cast<std::ptrdiff_t>(first),
                                          changes.begin() + static_cast<std::ptrdiff_t>(last)));
    }
  } else {
    for_each_recorded_batch(connection, id, kBatchChanges, undo_batch);
  }
  const auto marked = connection.run_each(CloseStep::mark_undone, {Row{utc_now(), os_user(), id}});
  if (marked.at(0).size() != 1) throw close_refused(fmt::format("close {} is no longer in force", id));
  check_interruption(options);
  transaction.commit();
  return *it;
}

// The store, with its schema: one that cannot be opened is a store that
// is not there (exit 2), as for a run.
std::unique_ptr<store::Connection> open_for_close(const std::string& db) {
  try {
    return open_store(db);
  } catch (const store::StoreError& e) {
    throw Error(ErrorKind::CannotStart, e.what());
  }
}

Error interrupted_close(int signal) {
  return Error::interrupted(signal,
                            fmt::format("the close was interrupted ({}) and rolled back; nothing was changed",
                                        signal == SIGTERM ? "SIGTERM" : "SIGINT"));
}

}  // namespace

CloseOutcome close_or_undo(const CloseOptions& options) {
  // A signal seen with whatever failure it caused (a read it cut short) is
  // what ended the close.
  const auto interrupted_by = [&]() {
    return options.interrupted != nullptr ? options.interrupted->load() : 0;
  };
  CloseOutcome outcome;
  try {
    if (options.undo != 0) {
      auto connection = open_for_close(options.db);
      const CloseRecord undone = undo_close(*connection, options);
      outcome.undone = true;
      outcome.close_id = undone.id;
      outcome.run_id = undone.run_id;
      return outcome;
    }
    EntriesFile file(options.entries);
    auto connection = open_for_close(options.db);
    const Closed closed = close_run(*connection, options, file);
    outcome.close_id = closed.close_id;
    outcome.run_id = options.run;
    outcome.loans = closed.loans;
    outcome.balances = closed.balances;
    outcome.dates = closed.dates;
    return outcome;
  } catch (const Interrupted& e) {
    throw interrupted_close(e.signal);
  } catch (const Error& e) {
    if (const int signal = interrupted_by()) throw interrupted_close(signal);
    if (e.kind() == ErrorKind::CannotStart) throw Error(ErrorKind::CannotStart, printable(e.what()));
    // A refusal of the entries or of the store's rows; any other error is
    // a failure on the way, rolled back.
    if (e.kind() != ErrorKind::Refused)
      throw Error(ErrorKind::StoreFailed, printable(e.what()) + "; nothing was changed");
    throw Error(ErrorKind::Refused, printable(e.what()) + "; nothing was changed");
  } catch (const store::StoreError& e) {
    if (const int signal = interrupted_by()) throw interrupted_close(signal);
    throw Error(ErrorKind::StoreFailed, printable(e.what()))
        .with_note("the store failed; the close was rolled back, nothing was changed");
  } catch (const std::exception& e) {
    if (const int signal = interrupted_by()) throw interrupted_close(signal);
    throw Error(ErrorKind::StoreFailed, printable(e.what()) + "; nothing was changed");
  }
}

}  // namespace zarvo::payroll
