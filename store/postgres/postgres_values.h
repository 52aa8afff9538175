// Values between store::Value and libpq's text format. Parameters and
// results both travel as text, so nothing depends on the server's binary
// layouts.
//
// Parameters: NULL is a null pointer; an integer is its decimal digits; a
// real is the shortest text that reads back as the same double ('NaN',
// 'Infinity', '-Infinity' for the values without digits); a text is itself.
// An empty text for a DATE parameter is NULL, the other way of saying "no
// date", since a DATE cannot hold ''. PostgreSQL texts cannot hold a zero
// byte, and libpq would silently cut one short there, so such a text is
// flagged for the caller to refuse.
//
// Results, by the column's type: int2/int4/int8 -> int64, float4/float8/
// numeric -> double, anything else (text, date as 'YYYY-MM-DD' under
// DateStyle ISO, ...) -> the text as the server wrote it; NULL -> monostate.
#pragma once

#include <libpq-fe.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "postgres/postgres_sql.h"
#include "store/store.h"

namespace zarvo::store::postgres {

// Frees a PGresult.
struct ClearResult {
  void operator()(PGresult* result) const { PQclear(result); }
};
using ResultHandle = std::unique_ptr<PGresult, ClearResult>;

// A real as the server reads it back as the same double: the shortest
// digits, or 'NaN', 'Infinity', '-Infinity'.
std::string real_text(double value);

// The text forms of one statement's parameters, alive as long as this is.
class Parameters {
 public:
  void add(const Value& value, postgres_sql::TypeOid type);
  void add_text(std::string_view text);
  void add_integer(std::int64_t value);
  // One array parameter of `elements` (each as add() would send it),
  // written as the server reads an array's text: every element quoted,
  // NULL bare.
  void add_array(const std::vector<const Value*>& elements, postgres_sql::TypeOid element_type);

  int size() const { return static_cast<int>(texts_.size()); }
  // One pointer per parameter (null for NULL), valid until the next add().
  const char* const* values();
  // True when some text held a zero byte.
  bool has_zero_byte() const { return zero_byte_; }

 private:
  std::vector<std::string> texts_;
  std::vector<bool> null_;
  std::vector<const char*> pointers_;
  bool zero_byte_ = false;
};

// The value of `column` in `row` of `result`.
Value read_value(const PGresult* result, int row, int column);
// Every column of `row` of `result`.
Row read_row(const PGresult* result, int row);

}  // namespace zarvo::store::postgres
