// What travels between a store and its callers: stored values, rows of
// them, and the two failures every role of the store may throw.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace zarvo::store {

// A stored value: NULL, an integer, a real or a text (dates come as text
// 'YYYY-MM-DD' from every backend).
using Value = std::variant<std::monostate, std::int64_t, double, std::string>;
using Row = std::vector<Value>;  // one value per column, in schema order

// A store that cannot be opened, lacks its schema, or fails a statement
// that the caller cannot go on without. what() never holds a password.
class StoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A failure of the store itself rather than of one statement: held locked
// by another connection past the busy timeout, a corrupt or unreadable
// file, a server connection that is gone. Every later statement would fail
// the same way (or wait as long), so a run must end at the first one.
class StoreUnavailable : public StoreError {
 public:
  using StoreError::StoreError;
};

// A stored value that is not what its column must hold (a balance that is
// no number): the data is at fault, not the store, so this is no
// StoreError. Carries the field ("SALDO.SALDO"), the value as messages
// show it (a text quoted and cut, a BLOB as x'..') and why it is refused.
class BadValue : public std::runtime_error {
 public:
  BadValue(std::string field_name, std::string shown_value, std::string why)
      : std::runtime_error("field " + field_name + " value " + shown_value + ": " + why),
        field(std::move(field_name)),
        value(std::move(shown_value)),
        reason(std::move(why)) {}
  std::string field, value, reason;
};

}  // namespace zarvo::store
