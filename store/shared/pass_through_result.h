// What every backend's pass-through result holds alike: its columns'
// names, taken when the statement ran, and the two texts of a failure. A
// backend adds how it steps through the rows and reads a value.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store/result.h"

namespace zarvo::store {

class PassThroughColumns : public Result {
 public:
  const std::string& error_text() const override { return error_text_; }
  const std::string& driver_error() const override { return driver_error_; }
  std::size_t column_count() const override { return names_.size(); }
  // Empty for a column past the end.
  std::string_view column_name(std::size_t column) const override {
    return column < names_.size() ? std::string_view(names_[column]) : std::string_view();
  }

 protected:
  PassThroughColumns() = default;
  PassThroughColumns(std::string error_text, std::string driver_text)
      : error_text_(std::move(error_text)), driver_error_(std::move(driver_text)) {}

  std::vector<std::string> names_;  // copied: a driver's name pointers do not last
  std::string error_text_;
  std::string driver_error_;
};

}  // namespace zarvo::store
