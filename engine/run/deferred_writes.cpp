/*
 * Answers a worker's reads from its store or from an earlier read kept here, and queues registered
 * settings to be written later. A setting is looked up in the store first, then among those
 * registered. Keys lose their trailing blanks, so "A" and "A " share one entry. With caching off,
 * each read goes to the store.
 */
#include "run/deferred_writes.h"

#include "store/backend_rules.h"

namespace zarvo::payroll {

std::optional<std::string> DeferredWrites::setting(std::string_view name) {
  const std::string_view key = store::trim_trailing_blanks(name);
  std::optional<std::string> stored;
  if (cache_settings_) {
    auto found = settings_.find(key);
    // An absent setting is kept too, as nullopt, so asking again does not reach the store.
    if (found == settings_.end()) found = settings_.emplace(std::string(key), store_.setting(name)).first;
    stored = found->second;
  } else {
    stored = store_.setting(name);
  }
  // A cached nullopt falls through, so a setting registered after that read is still found.
  if (stored) return stored;
  if (auto registered = registered_.find(key); registered != registered_.end()) return registered->second;
  return std::nullopt;
}

// A setting is registered once per worker: later loans here read it back
// from what was registered, as they would from the store.
void DeferredWrites::register_setting(std::string_view name, std::string_view value,
                                      std::string_view description, std::string_view type) {
  const std::string_view key = store::trim_trailing_blanks(name);
  // The first value stands: A=1 and then A=2 queues one write, of 1.
  if (registered_.contains(key)) return;
  registered_.emplace(std::string(key), std::string(value));
  writes_.push_back(
      RegisterSetting{std::string(name), std::string(value), std::string(description), std::string(type)});
}

std::optional<std::string> DeferredWrites::concept_setting(std::string_view concept_code,
                                                           std::string_view name) {
  if (!cache_settings_) return store_.concept_setting(concept_code, name);
  std::pair<std::string, std::string> key{std::string(store::trim_trailing_blanks(concept_code)),
                                          std::string(store::trim_trailing_blanks(name))};
  auto found = concept_settings_.find(key);
  if (found == concept_settings_.end())
    found = concept_settings_.emplace(std::move(key), store_.concept_setting(concept_code, name)).first;
  return found->second;
}

std::optional<double> DeferredWrites::balance(std::string_view loan, std::string_view concept_code) {
  if (!cache_settings_) return store_.balance(loan, concept_code);
  loan = store::trim_trailing_blanks(loan);
  concept_code = store::trim_trailing_blanks(concept_code);
  // Loans L1, L1, L2, L1 with one concept cost three reads, as L2 displaces L1; a missing balance
  // is kept too.
  if (!last_balance_ || last_balance_->loan != loan || last_balance_->concept_code != concept_code) {
    // Read before it is kept: a failed read leaves nothing behind.
    std::optional<double> value = store_.balance(loan, concept_code);
    last_balance_ = LastBalance{std::string(loan), std::string(concept_code), value};
  }
  return last_balance_->value;
}

}  // namespace zarvo::payroll
