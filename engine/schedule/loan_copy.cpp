/*
 * Fills an in-memory store with the rows one loan's run reads, then keeps that loan's balances
 * there from period to period. The constructor does all the reading of the source and inserts what
 * it finds in one transaction; balance() and set_balance() touch only the copy afterwards. A close
 * writes through set_balance(), and the next run on connection() starts from the result.
 */
#include "schedule/loan_copy.h"

#include <algorithm>
#include <cmath>

#include "csv/csv_values.h"
#include "zarvo/error.h"
#include "records/text_rules.h"

namespace zarvo::payroll {
namespace {

using store::Table;

constexpr auto kEmpleado = store::column_index(Table::MSP, "EMPLEADO");

}  // namespace

LoanCopy::LoanCopy(store::Connection& source, const store::Row& msp_row,
                   const std::optional<store::Row>& cmp_row, const store::Row& tnm_row,
                   const std::vector<store::Row>& cpr_rows)
    : copy_(store::open_in_memory()), loan_(msp_row.at(0)) {
  copy_->create_schema();
  copy_->begin();
  copy_row(Table::MSP, msp_row);
  copy_row(Table::TNM, tnm_row);
  for (const auto& row : cpr_rows) copy_row(Table::CPR, row);
  const std::string loan = text_of(loan_);
  if (auto setting = source.setting("MSP:TpCalcInt"))
    copy_->insert(Table::VSV, {std::string("MSP:TpCalcInt"), *setting, std::monostate{}, std::monostate{}});
  if (const auto& cmp = cmp_row) {
    copy_row(Table::CMP, *cmp);
    std::vector<std::string> copied;  // concepts may share a code
    for (const char* column : {"CPT_CUOTA", "CPT_INTERES", "CPT_PORCENTAJE"}) {
      const std::string code(clip(text_of((*cmp)[store::column_index(Table::CMP, column)])));
      // Two columns naming one code give one SALDO row: with CPT_CUOTA and CPT_INTERES both "12",
      // the second pass finds "12" in the list and moves on.
      if (std::find(copied.begin(), copied.end(), code) != copied.end()) continue;
      copied.push_back(code);
      if (auto value = source.balance(loan, code)) copy_row(Table::SALDO, {loan_, code, *value});
    }
    const std::string installment = text_of((*cmp)[store::column_index(Table::CMP, "CPT_CUOTA")]);
    for (const char* name : {"Msp:DEBUGzarvo", "Msp:VerificaPag"})
      if (auto value = source.concept_setting(installment, name))
        copy_->insert(Table::CPTVAR, {installment, std::string(name), *value});
  }
  // The loan's ledger rows: those whose employee and loan number are
  // exactly the loan's, as the module's statement selects them.
  for (const auto& row : source.ledger_rows(text_of(msp_row[kEmpleado]), text_of(msp_row[0])))
    copy_row(Table::LIB, row);
  // An exception before this point leaves the constructor and destroys copy_, so no caller gets a
  // half-filled copy.
  copy_->commit();
}

void LoanCopy::copy_row(Table table, const store::Row& row) {
  const auto& schema = store::schema_of(table);
  // The whole row is checked before the insert. A cell past the schema's columns is named "?" in
  // the message, which keeps the name lookup in range.
  for (std::size_t c = 0; c < row.size(); ++c)
    if (const auto* real = std::get_if<double>(&row[c]); real && std::isnan(*real))
      throw Error(ErrorKind::Refused,
                  "field " + std::string(schema.name) + "." +
                      std::string(c < schema.columns.size() ? schema.columns[c].name : "?") +
                      " value NaN: not a finite number");
  copy_->insert(table, row);
}

double LoanCopy::balance(const std::string& concept_code) {
  return copy_->balance(text_of(loan_), concept_code).value_or(0);
}

void LoanCopy::set_balance(const std::string& concept_code, double value) {
  // The copy holds this loan's balances alone: they are written back whole.
  std::vector<store::Row> balances;
  copy_->scan(Table::SALDO, [&](const store::Row& row) { balances.push_back(row); });
  bool found = false;
  for (auto& row : balances)
    if (!found && text_equals(text_of(row[1]), concept_code)) {
      row[2] = value;
      found = true;
    }
  if (!found) balances.push_back({loan_, concept_code, value});
  // The load replaces the table, so the other concepts' balances must go back in too: with A at
  // 500 and B at 20, setting A to 450 loads 450 and 20.
  const auto load = copy_->bulk_load(Table::SALDO, /*replace=*/true);
  for (const auto& row : balances) load->add(row);
  load->commit();
}

}  // namespace zarvo::payroll
