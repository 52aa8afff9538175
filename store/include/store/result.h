// The rows of one pass-through statement (LoanData::pass_through()).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "store/value.h"

namespace zarvo::store {

// The rows of one pass-through statement, read once, in order.
class Result {
 public:
  virtual ~Result() = default;
  // Blank when the statement ran; otherwise the runtime's text of the failure.
  virtual const std::string& error_text() const = 0;
  // The database driver's own text of the failure; blank when it ran.
  virtual const std::string& driver_error() const = 0;
  virtual std::size_t column_count() const = 0;
  virtual std::string_view column_name(std::size_t column) const = 0;
  // Advances to the next row; false at the end (and always after a failure).
  virtual bool next() = 0;
  // Values of the current row.
  virtual Value value(std::size_t column) const = 0;
};

}  // namespace zarvo::store
