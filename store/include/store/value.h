// What travels between a store and its callers: stored values, rows of
// them, and the two failures every role of the store may throw.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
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

}  // namespace zarvo::store
