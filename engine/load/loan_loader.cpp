/*
 * Turns a stored MSP row into a loan ready to run, or gives the first reason it cannot run. What
 * concerns the whole store is found beforehand: check_ledger() collects ledger rows that do not
 * fit, and find_twin_keys() collects keys that differ only in trailing blanks. LoanLoader receives
 * both results by pointer and load() merely looks loans up in them, so they must be complete
 * before loading starts. Loan types are read from CMP on first use and kept, the unusable ones
 * with their problem.
 */
#include "load/loan_loader.h"

#include <algorithm>

#include "concurrency/ordered_window.h"
#include "records/text_rules.h"

namespace zarvo::payroll {
namespace {

// An integer becomes its decimal text, 42 giving "42"; anything but text or an integer, NULL
// included, gives "".
std::string text_of(const store::Value& value) {
  if (const auto* s = std::get_if<std::string>(&value)) return *s;
  if (const auto* n = std::get_if<std::int64_t>(&value)) return std::to_string(*n);
  return {};
}

}  // namespace

// The value goes in as it comes, so quotes are up to the caller: "field MSP.TIPO value 'X9': no
// such loan type in CMP".
std::string describe_problem(const datalib::FieldProblem& problem) {
  return "field " + problem.field + " value " + problem.value + ": " + problem.reason;
}

LedgerProblems check_ledger(const std::vector<store::RunData*>& stores) {
  constexpr auto kEmpleado = store::column_index(store::Table::LIB, "EMPLEADO");
  constexpr auto kPrestamo = store::column_index(store::Table::LIB, "N_PRESTAMO");
  // The store keeps its index of suspects for the limits the LIB record holds.
  static_assert(store::kLedgerLimits == store::LedgerLimits{kReferenciaBytes - 1, datalib::kRealLimit});
  LedgerProblems problems;
  // Needed before stores[0] and the clamp below, whose upper bound must not be under 1.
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
            // The scan yields suspects only; check_lib() decides. try_emplace keeps the first
            // problem of a loan within the piece.
            if (auto problem = datalib::check_lib(row))
              piece.found.try_emplace({text_of(row[kEmpleado]), text_of(row[kPrestamo])}, *problem);
          });
    }
  };
  OrderedWindow<Piece> window({parts, parts, 1});
  // `worker` indexes `stores`, so workers may not outnumber connections. The clamp holds the parts
  // to that: an answer of 5 for 3 connections becomes 3, and 0 becomes 1.
  window.start([&](std::size_t worker) { return PieceChecker{*stores[worker], parts}; });
  std::size_t next = 0;
  // Pieces come in the whole scan's order: the first problem of a loan wins,
  // whatever the number of pieces.
  window.run(
      [&]() -> std::optional<Piece> {
        // Hands out parts 0 to parts - 1, then nothing, which ends the run.
        return next < parts ? std::optional<Piece>(Piece{next++, {}}) : std::nullopt;
      },
      [&](Piece& piece) {
        // If pieces 0 and 2 both hold a problem for one loan, that of piece 0 stays.
        for (auto& [key, problem] : piece.found) problems.try_emplace(key, std::move(problem));
      });
  return problems;
}

LedgerProblems check_ledger(store::RunData& store) {
  return check_ledger(std::vector<store::RunData*>{&store});
}

// Relies on the scan giving at least two keys for each clipped form, since keys[1] is read below.
std::map<std::string, std::string> find_twin_loans(store::RunData& store) {
  std::map<std::string, std::vector<std::string>> by_clipped;
  store.scan_twin_keys(store::Table::MSP, [&](const std::string& key, const std::string& clipped) {
    by_clipped[clipped].push_back(key);
  });
  std::map<std::string, std::string> twins;
  for (auto& [clipped, keys] : by_clipped) {
    std::sort(keys.begin(), keys.end());
    // The first key names the second and the others name the first: 'L1' gets 'L1 ', while 'L1 '
    // and 'L1  ' both get 'L1'.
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

// An empty entry in types_ means the code was tried and cannot be used, with the reason in
// type_problems_. The pointer given out stays valid while the loader lives, because map nodes do
// not move and no entry is erased.
const CMP* LoanLoader::loan_type(const std::string& tipo, std::optional<LoadProblem>& problem) {
  auto found = types_.find(tipo);
  if (found == types_.end()) {
    std::optional<CMP> cmp;
    // If this lookup throws, nothing has been cached yet, so the next loan of the type asks again.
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
    // at() finds a reason, as both branches that leave `cmp` empty store one first.
    problem = type_problems_.at(tipo);
    return nullptr;
  }
  return &*found->second;
}

std::optional<LoadProblem> LoanLoader::load(const store::Row& msp_row, LoadedLoan& out) {
  // Set before the checks, so that a refused loan can still be named.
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
  // Has to precede the balance check, which takes its concept from this record's Cpt_Cuota.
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
    // The key is built as in check_ledger(): employee first, then loan number.
    auto bad = ledger_->find({std::string(out.msp.Empleado.view()), out.n_prestamo});
    if (bad != ledger_->end())
      return LoadProblem{bad->second, "ledger row: " + describe_problem(bad->second)};
  }
  return std::nullopt;
}

}  // namespace zarvo::payroll
