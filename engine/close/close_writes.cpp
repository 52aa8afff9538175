/*
 * Applies a batch of loan changes to the store, forward for a close and backward for an undo, and
 * keeps a record from which a close can be undone. Both directions go through set(), which sends
 * the value each change expects to find along with the new one and throws when a statement answers
 * with no row. close() then records before and after as text under the close id and a running
 * number. for_each_recorded_batch() reads those records back page by page as changes ready for
 * undo(). A refusal can come after some statements have run, so the caller must roll the
 * transaction back.
 */
#include "close/close_writes.h"

#include <charconv>
#include <map>
#include <cmath>

#include "csv/csv_values.h"
#include "text/message_text.h"
#include "records/number_rules.h"
#include "records/text_rules.h"

namespace zarvo::payroll {
namespace {

using store::CloseStep;
using store::Row;
using store::Value;

// Any name other than the first two falls through to the interest date, so a new kind of field
// needs its own test here.
CloseStep step_of(const std::string& field) {
  if (field == "SALDO.SALDO") return CloseStep::set_balance;
  if (field == "MSP.F_ULT_DSCTO") return CloseStep::set_last_deduction;
  return CloseStep::set_last_interest;
}

// A date as a statement takes it: NULL and '' are both "no date", and a
// DATE column holds only NULL for it.
Value date_parameter(const Value& value) {
  const std::string text = text_of(value);
  return text.empty() ? Value() : Value(text);
}

}  // namespace

// Numbers become text so that balances and dates fit the same recorded columns; NULL and text pass
// through as they are.
Value recorded_text(const Value& value) {
  if (const auto* real = std::get_if<double>(&value)) return render_real(*real);
  if (const auto* number = std::get_if<std::int64_t>(&value)) return std::to_string(*number);
  return value;
}

Value recorded_value(const std::string& field, const Value& text) {
  const auto* recorded = std::get_if<std::string>(&text);
  if (recorded == nullptr || field != "SALDO.SALDO") return text;
  double real = 0;
  const auto [end, error] = std::from_chars(recorded->data(), recorded->data() + recorded->size(), real);
  // The whole text must be a number: "12.5x" stops the parse early and comes back as text.
  // from_chars also accepts "inf" and "nan", hence the isfinite test.
  if (error != std::errc() || end != recorded->data() + recorded->size() || !std::isfinite(real)) return text;
  return real;
}

// The changes are made first, so a refusal thrown by set() leaves nothing of this batch recorded.
void CloseWrites::close(const std::vector<KeyedChange>& changes,
                        const std::function<std::string(const KeyedChange&)>& changed) {
  set(changes, true, changed);
  // Many rows a statement, the rest one by one.
  std::vector<Row> many, single;
  for (std::size_t i = 0; i < changes.size(); ++i) {
    const KeyedChange& k = changes[i];
    const Row row{close_id_,
                  ++seq_,
                  k.loan,
                  k.change.field,
                  k.change.concept_code,
                  recorded_text(k.change.before),
                  recorded_text(k.change.after)};
    // With 10 changes and groups of 4, 10 - 10 % 4 = 8: changes 0 to 7 fill two statements, and 8
    // and 9 go singly. A batch smaller than one group goes entirely singly.
    const bool in_full_group = i < changes.size() - changes.size() % store::kRecordedAtOnce;
    if (!in_full_group) {
      single.push_back(row);
      continue;
    }
    if (i % store::kRecordedAtOnce == 0) many.emplace_back().reserve(row.size() * store::kRecordedAtOnce);
    many.back().insert(many.back().end(), row.begin(), row.end());
  }
  c_.run_each(CloseStep::record_changes, many);
  c_.run_each(CloseStep::record_change, single);
}

// Writes the before values and records nothing. Each change's `expected` has to be what the close
// left in the field.
void CloseWrites::undo(const std::vector<KeyedChange>& changes,
                       const std::function<std::string(const KeyedChange&)>& changed) {
  set(changes, false, changed);
}

// Of changes made together that found no row, the first that finds none
// alone. What it writes meanwhile goes with the transaction, which the
// caller rolls back.
const KeyedChange* CloseWrites::not_held(const std::vector<const KeyedChange*>& together, bool forward) {
  // A change made alone is the culprit without asking again. Only a pair of dates gets past this
  // line, which is why the row below has the shape of a date statement.
  if (together.size() == 1) return together.front();
  for (const KeyedChange* k : together) {
    const Value& to = forward ? k->change.after : k->change.before;
    const auto answer = c_.run_each(step_of(k->change.field),
                                    {Row{date_parameter(to), k->loan, date_parameter(k->expected)}});
    if (answer.at(0).empty()) return k;
  }
  // Each held when tried alone, so the first is named to give the caller something to report.
  return together.front();
}

// One statement a kind of change, for every change of the batch of that
// kind; a loan's two dates, one after the other, are set together.
void CloseWrites::set(const std::vector<KeyedChange>& changes, bool forward,
                      const std::function<std::string(const KeyedChange&)>& changed) {
  const auto to = [forward](const KeyedChange& k) -> const Value& {
    return forward ? k.change.after : k.change.before;
  };
  std::map<CloseStep, std::pair<std::vector<Row>, std::vector<std::vector<const KeyedChange*>>>> by_step;
  for (std::size_t i = 0; i < changes.size(); ++i) {
    const KeyedChange& k = changes[i];
    // The whole batch passes this loop before any statement runs, so a non-finite balance is
    // refused with nothing written.
    if (const auto* real = std::get_if<double>(&to(k)); real != nullptr && !std::isfinite(*real))
      throw close_refused("loan " + shown_value(k.loan) + ": " + k.change.field +
                          " would not be a finite number");
    const CloseStep step = step_of(k.change.field);
    // Only the very next change is looked at, so the deduction date must come directly before the
    // interest date of the same loan. A pair in another order, or split between two batches, is
    // still written, as two statements.
    const bool both_dates = step == CloseStep::set_last_deduction && i + 1 < changes.size() &&
                            changes[i + 1].loan == k.loan &&
                            step_of(changes[i + 1].change.field) == CloseStep::set_last_interest;
    if (both_dates) {
      const KeyedChange& interest = changes[++i];
      auto& [rows, made] = by_step[CloseStep::set_dates];
      rows.push_back(Row{date_parameter(to(k)), date_parameter(to(interest)), k.loan,
                         date_parameter(k.expected), date_parameter(interest.expected)});
      // `rows` and `made` grow together, so the answer at an index belongs to the changes at that
      // index. The pointers lead into `changes`, which must not be altered meanwhile.
      made.push_back({&k, &interest});
      continue;
    }
    auto& [rows, made] = by_step[step];
    if (step == CloseStep::set_balance)
      rows.push_back(
          Row{to(k), std::string(clip(k.loan)), std::string(clip(k.change.concept_code)), k.expected});
    else
      rows.push_back(Row{date_parameter(to(k)), k.loan, date_parameter(k.expected)});
    made.push_back({&k});
  }
  // The map runs the steps in the order of CloseStep's values, not in the order of the changes.
  for (const auto& [step, work] : by_step) {
    const auto& [rows, made] = work;
    const std::vector<std::vector<Row>> answers = c_.run_each(step, rows);
    for (std::size_t i = 0; i < answers.size(); ++i) {
      const KeyedChange& k = *made[i].front();
      if (answers[i].size() > 1)
        throw close_refused(
            "loan " + shown_value(k.loan) + ": " + std::to_string(answers[i].size()) +
            " SALDO rows of concept " + shown_value(k.change.concept_code) +
            " have its N_PRESTAMO (equal but for trailing blanks): which balance is the loan's "
            "cannot be told");
      if (answers[i].empty()) throw close_refused(changed(*not_held(made[i], forward)));
    }
  }
}

// Pages by record number instead of holding a whole close in memory. With a batch of 100, 250
// records take three reads, the last one short; 200 records also take three, the last one empty.
void for_each_recorded_batch(store::Connection& connection, std::int64_t close_id, std::size_t batch,
                             const std::function<void(std::vector<KeyedChange>&&)>& each) {
  constexpr std::size_t kSeq = 1, kLoan = 2, kField = 3, kConcept = 4, kBefore = 5, kAfter = 6;
  std::int64_t after = 0;
  for (;;) {
    const auto answers = connection.run_each(CloseStep::changes_of_close,
                                             {Row{close_id, after, static_cast<std::int64_t>(batch)}});
    const std::vector<Row>& rows = answers.at(0);
    if (rows.empty()) return;
    std::vector<KeyedChange> changes;
    changes.reserve(rows.size());
    for (const Row& row : rows) {
      const std::string field = text_of(row.at(kField));
      KeyedChange k;
      k.loan = text_of(row.at(kLoan));
      k.change = {field, text_of(row.at(kConcept)), recorded_value(field, row.at(kBefore)),
                  recorded_value(field, row.at(kAfter))};
      // An undo must find what the close wrote, so a field altered since then is refused instead
      // of overwritten.
      k.expected = k.change.after;
      changes.push_back(std::move(k));
      // Ends as the number of the page's last row, from which the next read goes on.
      if (const auto* seq = std::get_if<std::int64_t>(&row.at(kSeq))) after = *seq;
    }
    each(std::move(changes));
    if (rows.size() < batch) return;
  }
}

}  // namespace zarvo::payroll
