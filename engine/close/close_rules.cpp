#include "close/close_rules.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

#include "datalib/record_codec.h"
#include "records/number_rules.h"
#include "records/text_rules.h"
#include "rules/day_counts.h"

namespace zarvo::payroll {
namespace {

enum class Charge { Installment, Interest, Percentage };

struct PostedCharges {
  std::optional<double> installment;
  std::optional<double> interest;
  std::optional<double> percentage;
  std::string problem;
};

// The loan type's charges that have a concept, in the order the run posts them.
std::vector<std::pair<Charge, std::string>> concepts_of(const CMP& cmp) {
  std::vector<std::pair<Charge, std::string>> concepts;
  const std::array<std::pair<Charge, std::string_view>, 3> all{{
      {Charge::Installment, cmp.Cpt_Cuota.view()},
      {Charge::Interest, cmp.Cpt_Interes.view()},
      {Charge::Percentage, cmp.Cpt_Porcentaje.view()},
  }};
  for (const auto& [charge, code] : all)
    if (!is_blank(code)) concepts.emplace_back(charge, std::string(first_chars(clip(code), 4)));
  return concepts;
}

// Which charge each entry is. The run posts at most one of each, in the
// order of concepts_of(), so an entry is the first charge left whose code
// it bears - unless a later charge bears the same code and the entries
// left with that code are fewer than the charges: then it could be either.
PostedCharges read_entries(const CMP& cmp, const std::vector<TabNEntry>& entries) {
  const auto concepts = concepts_of(cmp);
  PostedCharges posted;
  std::size_t next = 0;
  for (std::size_t e = 0; e < entries.size(); ++e) {
    const std::string code(clip(entries[e].Concepto.view()));
    const double amount = entries[e].Valor;
    std::size_t i = next;
    while (i < concepts.size() && concepts[i].second != code) ++i;
    if (i == concepts.size()) {
      posted.problem = "entry " + code + " " + render_real(amount) +
                       " is none of the loan type's concepts left after the entries before it";
      return posted;
    }
    const auto charges_left = std::count_if(concepts.begin() + static_cast<std::ptrdiff_t>(i), concepts.end(),
                                            [&](const auto& c) { return c.second == code; });
    const auto entries_left =
        std::count_if(entries.begin() + static_cast<std::ptrdiff_t>(e), entries.end(),
                      [&](const TabNEntry& t) { return clip(t.Concepto.view()) == code; });
    if (entries_left < charges_left) {
      posted.problem = "entry " + code + " " + render_real(amount) +
                       ": the loan type's concepts share this code, so which charge it is cannot be told";
      return posted;
    }
    if (!fits_stored_real(amount) || !(amount > 0)) {
      posted.problem = "entry " + code + ": not a positive amount below 1e15";
      return posted;
    }
    if (concepts[i].first == Charge::Installment) posted.installment = amount;
    if (concepts[i].first == Charge::Interest) posted.interest = amount;
    if (concepts[i].first == Charge::Percentage) posted.percentage = amount;
    next = i + 1;
  }
  return posted;
}

}  // namespace

std::int32_t period_days(const CPR& cpr, const TNM& tnm) {
  return deduction::period_days(day_number(cpr.F_Ini), day_number(cpr.F_Fin), tnm.Dias_Periodo);
}

DayNumber interest_cut_off(const CPR& cpr, const TNM& tnm) {
  // The run's own cut-off; one before day 1 (a zero-day period starting on
  // day 1) is no date.
  const std::int64_t cut_off =
      deduction::interest_cut_off(day_number(cpr.F_Ini), day_number(cpr.F_Fin), period_days(cpr, tnm));
  return static_cast<DayNumber>(std::max<std::int64_t>(cut_off, 0));
}

double balance_after(double balance, double installment) {
  const double left = balance - installment;
  // Installments derived by division (250000 over 36) leave a remainder of
  // the order of 1e-10 after the last one: that is no debt, and would be
  // posted as a deduction of a fraction of a cent next period.
  return std::fabs(left) < kPaidOffBelow ? 0.0 : left;
}

LoanClose close_loan(const LoanAtClose& loan, const CPR& cpr, const TNM& tnm,
                     const std::vector<TabNEntry>& entries) {
  const auto refused = [](std::string problem) {
    LoanClose close;
    close.problem = std::move(problem);
    return close;
  };
  const PostedCharges posted = read_entries(loan.cmp, entries);
  if (!posted.problem.empty()) return refused(posted.problem);
  LoanClose close;
  close.installment = posted.installment.value_or(0);
  close.interest = posted.interest.value_or(0);
  close.percentage = posted.percentage.value_or(0);
  if (posted.installment) {
    // Held to the limits a run holds a balance to: beyond them the run did not use it.
    if (!fits_stored_real(loan.balance))
      return refused("the balance is not a finite number below 1e15 in magnitude");
    if (*posted.installment > loan.balance)
      return refused("installment " + render_real(*posted.installment) + " exceeds the balance " +
                     render_real(loan.balance) +
                     ": the run caps it at the balance, so the balance changed since the run");
    close.changes.push_back({"SALDO.SALDO", std::string(clip(loan.cmp.Cpt_Cuota.view())), loan.balance,
                             balance_after(loan.balance, *posted.installment)});
    close.changes.push_back(
        {"MSP.F_ULT_DSCTO", "", datalib::date_value(loan.msp.F_Ult_Dscto), datalib::date_value(cpr.F_Fin)});
  }
  if (posted.interest)
    close.changes.push_back({"MSP.F_ULT_INT", "", datalib::date_value(loan.msp.F_Ult_Int),
                             datalib::date_value(record_date(interest_cut_off(cpr, tnm)))});
  return close;
}

}  // namespace zarvo::payroll
