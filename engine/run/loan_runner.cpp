#include "run/loan_runner.h"

#include <algorithm>

#include "datalib/tab_n_queue.h"
#include "datalib/thread_binding.h"
#include "module/ledger_statement.h"
#include "module/zarvo.h"
#include "concurrency/ordered_window.h"
#include "run/sql_error_policy.h"
#include "module/platform_interface.h"
#include "records/text_rules.h"
#include "runtime/runtime.h"

namespace zarvo::payroll {
namespace {

std::string text_of(const store::Value& value) {
  if (const auto* s = std::get_if<std::string>(&value)) return *s;
  if (const auto* n = std::get_if<std::int64_t>(&value)) return std::to_string(*n);
  return {};
}

}  // namespace

std::string describe_problem(const datalib::FieldProblem& problem) {
  return "field " + problem.field + " value " + problem.value + ": " + problem.reason;
}

LedgerProblems check_ledger(const std::vector<store::RunData*>& stores) {
  constexpr auto kEmpleado = store::column_index(store::Table::LIB, "EMPLEADO");
  constexpr auto kPrestamo = store::column_index(store::Table::LIB, "N_PRESTAMO");
  // The store keeps its index of suspects for the limits the LIB record holds.
  static_assert(store::kLedgerLimits == store::LedgerLimits{kReferenciaBytes - 1, datalib::kRealLimit});
  LedgerProblems problems;
  if (stores.empty()) return problems;
  // One connection answers for all, so that every piece splits alike.
  const std::size_t parts = std::clamp<std::size_t>(
      stores[0]->ledger_suspect_parts(stores.size(), kReferenciaBytes - 1, datalib::kRealLimit), 1,
      stores.size());
  struct Piece {
    std::size_t part = 0;
    LedgerProblems found;
  };
  // Each worker scans the pieces it claims on its own connection.
  struct PieceChecker {
    store::RunData& store;
    std::size_t parts;
    void run(Piece& piece) {
      store.scan_ledger_suspects_part(
          piece.part, parts, kReferenciaBytes - 1, datalib::kRealLimit, [&](const store::Row& row) {
            // A NULL equals no text, so no loan's ledger statement reads such a
            // row; keyed as "" it would stop the loans of an empty employee or number.
            if (std::holds_alternative<std::monostate>(row[kEmpleado]) ||
                std::holds_alternative<std::monostate>(row[kPrestamo]))
              return;
            if (auto problem = datalib::check_lib(row))
              piece.found.try_emplace({text_of(row[kEmpleado]), text_of(row[kPrestamo])}, *problem);
          });
    }
  };
  OrderedWindow<Piece> window({parts, parts, 1});
  window.start([&](std::size_t worker) { return PieceChecker{*stores[worker], parts}; });
  std::size_t next = 0;
  // Pieces come in the whole scan's order: the first problem of a loan wins,
  // whatever the number of pieces.
  window.run(
      [&]() -> std::optional<Piece> {
        return next < parts ? std::optional<Piece>(Piece{next++, {}}) : std::nullopt;
      },
      [&](Piece& piece) {
        for (auto& [key, problem] : piece.found) problems.try_emplace(key, std::move(problem));
      });
  return problems;
}

LedgerProblems check_ledger(store::RunData& store) {
  return check_ledger(std::vector<store::RunData*>{&store});
}

std::map<std::string, std::string> find_twin_loans(store::RunData& store) {
  std::map<std::string, std::vector<std::string>> by_clipped;
  store.scan_twin_keys(store::Table::MSP, [&](const std::string& key, const std::string& clipped) {
    by_clipped[clipped].push_back(key);
  });
  std::map<std::string, std::string> twins;
  for (auto& [clipped, keys] : by_clipped) {
    std::sort(keys.begin(), keys.end());
    for (const std::string& key : keys) twins.emplace(key, key == keys.front() ? keys[1] : keys.front());
  }
  return twins;
}

std::set<std::pair<std::string, std::string>> find_twin_balances(store::RunData& store) {
  std::set<std::pair<std::string, std::string>> twins;
  store.scan_twin_balances(
      [&](const std::string& loan, const std::string& concept_code) { twins.emplace(loan, concept_code); });
  return twins;
}

TwinKeys find_twin_keys(store::RunData& store) { return {find_twin_loans(store), find_twin_balances(store)}; }

LoanLoader::LoanLoader(store::RunData& store, const LedgerProblems* ledger, const TwinKeys* twins)
    : store_(store), ledger_(ledger), twins_(twins) {}

const CMP* LoanLoader::loan_type(const std::string& tipo, std::optional<LoadProblem>& problem) {
  auto found = types_.find(tipo);
  if (found == types_.end()) {
    std::optional<CMP> cmp;
    if (auto row = store_.find(store::Table::CMP, tipo)) {
      CMP loaded;
      if (auto p = datalib::load_cmp(*row, loaded))
        type_problems_[tipo] = {*p, "loan type " + tipo + ": " + describe_problem(*p)};
      else
        cmp = loaded;
    } else {
      const datalib::FieldProblem missing{"MSP.TIPO", "'" + tipo + "'", "no such loan type in CMP"};
      type_problems_[tipo] = {missing, describe_problem(missing)};
    }
    found = types_.emplace(tipo, cmp).first;
  }
  if (!found->second) {
    problem = type_problems_.at(tipo);
    return nullptr;
  }
  return &*found->second;
}

std::optional<LoadProblem> LoanLoader::load(const store::Row& msp_row, LoadedLoan& out) {
  out.n_prestamo = text_of(msp_row.at(0));
  if (auto problem = datalib::load_msp(msp_row, out.msp, out.tipo))
    return LoadProblem{*problem, describe_problem(*problem)};
  // Its balance, ledger rows and record would be read as its twin's.
  if (twins_ != nullptr)
    if (const auto twin = twins_->loans.find(out.n_prestamo); twin != twins_->loans.end()) {
      const datalib::FieldProblem problem{"MSP.N_PRESTAMO", datalib::describe(msp_row.at(0)),
                                          "equal but for trailing blanks to loan '" + twin->second +
                                              "': the lookups cannot tell the two apart"};
      return LoadProblem{problem, describe_problem(problem)};
    }
  std::optional<LoadProblem> type_problem;
  out.cmp = loan_type(out.tipo, type_problem);
  if (out.cmp == nullptr) return type_problem;
  // Which of the rows is its balance, no lookup can tell.
  if (twins_ != nullptr && twins_->balances.count({std::string(clip(out.n_prestamo)),
                                                   std::string(clip(out.cmp->Cpt_Cuota.view()))})) {
    const datalib::FieldProblem problem{
        "SALDO.N_PRESTAMO", datalib::describe(msp_row.at(0)),
        "its balance of concept '" + std::string(clip(out.cmp->Cpt_Cuota.view())) +
            "' is stored more than once, under keys equal but for trailing blanks"};
    return LoadProblem{problem, describe_problem(problem)};
  }
  if (ledger_ != nullptr) {
    auto bad = ledger_->find({std::string(out.msp.Empleado.view()), out.n_prestamo});
    if (bad != ledger_->end())
      return LoadProblem{bad->second, "ledger row: " + describe_problem(bad->second)};
  }
  return std::nullopt;
}

std::string nothing_to_deduct_reason(const CMP& cmp, std::optional<double> balance,
                                     std::size_t ledger_statements) {
  const bool no_balance = balance && *balance <= 0;
  if (is_blank(cmp.Cpt_Cuota.view())) return no_balance ? "no balance" : "no installment concept";
  if (ledger_statements == 0) return "not due";
  return no_balance ? "no balance" : "capped to zero";
}

LoanRunner::LoanRunner(store::LoanData& loan_data, store::RunData& run_data, const RunContext& context)
    : loan_data_(loan_data),
      run_data_(run_data),
      context_(context),
      loader_(run_data, context.ledger, context.twins) {
  datalib::bind_thread(loan_data_);
}

LoanRunner::~LoanRunner() { datalib::unbind_thread(); }

LoanOutcome LoanRunner::run(const store::Row& msp_row) {
  LoanOutcome outcome;
  ThreadFiles& files = thread_files();
  LoadedLoan loan;
  const std::optional<LoadProblem> problem = loader_.load(msp_row, loan);
  outcome.n_prestamo = loan.n_prestamo;
  // Empty when the loan's record did not load: the buffer keeps its default.
  outcome.empleado = std::string(loan.msp.Empleado.view());
  if (problem) {
    outcome.status = LoanOutcome::Status::Rejected;
    outcome.message = problem->message;
    outcome.field = problem->problem.field;
    outcome.value = problem->problem.value;
    outcome.reason = problem->problem.reason;
    outcome.step = "reading " + outcome.field;
    return outcome;
  }
  const MSP& msp = loan.msp;
  const CMP* cmp = loan.cmp;

  files.msp = msp;
  files.cmp = *cmp;
  files.cpr = context_.cpr;
  files.tnm = context_.tnm;
  runtime::take_run_failure();
  take_continued_statements();
  loan_data_.take_reads();

  ZARVO();

  const WatchedLoanData::LoanReads reads = loan_data_.take_reads();
  outcome.balance = reads.balance;

  outcome.entries = datalib::tab_n_queue().take_loan_posted_here(msp.N_Prestamo.view());
  runtime::RunFailure failure = runtime::take_run_failures();
  outcome.ledger_statement_failed = take_continued_statements() > 0;
  if (auto unavailable = loan_data_.take_unavailable())
    throw store::StoreUnavailable("loan " + outcome.n_prestamo + ": " + *unavailable);
  if (!failure.text.empty()) {
    outcome.status = LoanOutcome::Status::Failed;
    outcome.message = std::move(failure.text);
    outcome.step = std::move(failure.step);
    outcome.reason = std::move(failure.reason);
    outcome.entries.clear();
  }
  if (outcome.status == LoanOutcome::Status::Ran && outcome.entries.empty() &&
      !outcome.ledger_statement_failed)
    outcome.nothing_to_deduct = nothing_to_deduct_reason(*cmp, reads.balance, reads.statements);
  if (context_.ended != nullptr && context_.ended->load()) {
    outcome.status = LoanOutcome::Status::Ended;
    outcome.entries.clear();
  }
  return outcome;
}

bool LoanRunner::read_ahead(const std::vector<const store::Row*>& msp_rows) {
  if (!reads_ahead_) return false;
  store::RunData::ReadAhead ahead;
  try {
    for (const store::Row* row : msp_rows) {
      LoadedLoan loan;
      if (loader_.load(*row, loan)) continue;  // rejected: the module never runs
      // As the installment step asks them (O_SLDMSP, SumarPendiente).
      ahead.balances.emplace_back(clip(loan.msp.N_Prestamo.view()), clip(loan.cmp->Cpt_Cuota.view()));
      ahead.statements.emplace_back(clip(deduction::ledger_statement(loan.msp)));
    }
  } catch (const store::StoreError&) {
    // Reading the loan type failed: the loan meets it again when it runs,
    // and is reported then, as it would be without the read-ahead.
    return true;
  }
  reads_ahead_ = run_data_.prefetch(ahead);
  return reads_ahead_;
}

}  // namespace zarvo::payroll
