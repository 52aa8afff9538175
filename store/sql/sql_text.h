// Pieces of SQL text that every store builds the same way from the schema.
// Column names come from store/schema.h, never from input; values always
// travel as numbered parameters, marked '?' (SQLite) or '$' (PostgreSQL).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "store/schema.h"

namespace zarvo::store::sql_text {

// "A, B, C" over the columns [first, last), each wrapped in `wrap_open` and
// `wrap_close`.
std::string column_list(const TableSchema& schema, std::size_t first, std::size_t last,
                        std::string_view wrap_open = "", std::string_view wrap_close = "");

inline std::string all_columns(const TableSchema& schema) {
  return column_list(schema, 0, schema.columns.size());
}

// "?1, ?2" (or "$1, $2"): `count` parameters numbered from `first`.
std::string parameters(char marker, std::size_t first, std::size_t count);

// True when every key column is a text (the trimmed lookups need it).
bool has_text_key(const TableSchema& schema);

// The index that serves the trimmed-key lookups of `schema`: the clipped
// key columns, then the key columns as stored, so that trimmed_lookup()
// is one index search that sorts nothing.
std::string create_trimmed_key_index(const TableSchema& schema);
// Its name, "<TABLE>_RTRIM_KEY".
std::string trimmed_key_index_name(const TableSchema& schema);

// "rtrim(A) = ?1 AND rtrim(B) = ?2" over the first `key_count` key columns.
std::string trimmed_key_match(const TableSchema& schema, std::size_t key_count, char marker);

// SELECT `selected` of the row whose first `key_count` key columns, trimmed,
// equal the parameters. Keys that differ only in trailing blanks can match
// several rows; the first in key order wins, so the answer is stable.
// `most_rows` above 1 answers that many in key order, so that a caller can
// tell such twins apart.
std::string trimmed_lookup(const TableSchema& schema, std::string_view selected, std::size_t key_count,
                           char marker, std::size_t most_rows = 1);

// The indexes of the schema: the ledger's by employee, loan and date, and
// those that serve the trimmed-key lookups (dropping the older form of
// those, so that init again brings an earlier store up to date).
std::vector<std::string> schema_indexes();

// How a backend cuts a column to its first `keep` bytes when it holds
// more: an SQL expression of the column.
using CutColumn = std::string (*)(const Column& column, std::size_t keep);

// The select list of every column of `schema`, each column with a limit cut
// by `cut` to one byte more than its limit (see Column::max_bytes). The
// expressions carry no alias, so that names elsewhere in the statement
// always mean the stored columns.
std::string read_columns(const TableSchema& schema, CutColumn cut);

// `selected` of every row of `schema`'s table.
std::string scan(const TableSchema& schema, std::string_view selected);
inline std::string scan(const TableSchema& schema) { return scan(schema, all_columns(schema)); }

// `selected` of up to parameter 2 rows whose key sorts after parameter 1,
// in key order, among those whose key is `pageable` (an SQL condition: a
// text within the key's limit). Parameter 3 = 1 starts at the first row
// instead (parameter 1 then ""), and so takes in a row whose key is "":
// with "> ''" a loan numbered "" would never be run nor reported.
std::string rows_after(const TableSchema& schema, char marker, std::string_view selected,
                       std::string_view pageable);
// `selected` of the rows whose key sorts from parameter 1 to parameter 2,
// both included, in key order, among those whose key is `pageable`.
std::string rows_between(const TableSchema& schema, char marker, std::string_view selected,
                         std::string_view pageable);

// INSERT of every column, one parameter each.
std::string insert(const TableSchema& schema, char marker);

// INSERT of every column but the single integer key, which the store
// numbers: marker 1..n-1 are the columns after it; answers the new key.
std::string insert_numbered(const TableSchema& schema, char marker);
// UPDATE of every column but the single integer key of the row whose key
// is marker 1 (and for which `also` holds, when given); marker 2..n are the
// columns after it; answers the key.
std::string rewrite_by_key(const TableSchema& schema, char marker, std::string_view also = {});

}  // namespace zarvo::store::sql_text
