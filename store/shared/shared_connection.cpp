/*
 * Turns typed operations on settings, loans, runs and keyed tables into statements with ordered
 * parameters, and gathers the answer rows into plain return values. A row operation lays out its
 * parameters, then hands them with a callback to run_kept() or run_once() of the derived backend,
 * which calls back while the rows are read; under run_kept() the callback answers false to stop
 * early. Parameters borrow their text, so the arguments and rows behind them must live until the
 * run ends. Schema work goes through execute() instead, inside a transaction opened here unless
 * the caller already has one.
 */
#include "shared/shared_connection.h"

#include <algorithm>
#include <limits>

namespace zarvo::store {
namespace {

// A row limit as the statements take it: a signed 64-bit integer.
std::int64_t limit_parameter(std::size_t limit) {
  // Casting a larger std::size_t straight to a signed integer would turn it negative: the greatest
  // 64-bit value would become -1. Clamped first, it arrives as the greatest std::int64_t, while a
  // limit of 100 stays 100.
  constexpr auto kMaxLimit = static_cast<std::size_t>(std::numeric_limits<std::int64_t>::max());
  return static_cast<std::int64_t>(std::min(limit, kMaxLimit));
}

// The parameters of rows_after() and keys_after().
std::vector<Parameter> page_parameters(const std::optional<std::string_view>& after, std::size_t limit) {
  // The third parameter tells a first page from one that starts after an empty key, which the text
  // alone cannot. With limit 100, no `after` gives {"", 100, 1}, an `after` of "" gives {"", 100,
  // 0}, and "A7" gives {"A7", 100, 0}.
  return {after.value_or(""), limit_parameter(limit), std::int64_t{after ? 0 : 1}};
}

// The parameters of shard_rows_after() and shard_keys_after().
std::vector<Parameter> shard_page_parameters(const std::optional<std::string_view>& after, std::size_t limit,
                                             KeyShard shard) {
  // The shard's two numbers follow the three of plain paging, count before index: after "A7" with
  // limit 100, shard 2 of count 8 sends {"A7", 100, 0, 8, 2}. The braces make a count or index
  // type that might not fit a std::int64_t fail to compile.
  std::vector<Parameter> parameters = page_parameters(after, limit);
  parameters.emplace_back(std::int64_t{shard.count});
  parameters.emplace_back(std::int64_t{shard.index});
  return parameters;
}

// Columns before `from` are left out, so that a row can be sent without its leading ID. The texts
// still belong to `row`, which must stay unchanged until the statement has run.
std::vector<Parameter> row_parameters(const Row& row, std::size_t from = 0) {
  std::vector<Parameter> parameters;
  parameters.reserve(row.size());
  for (std::size_t i = from; i < row.size(); ++i) parameters.push_back(parameter_of(row[i]));
  return parameters;
}

}  // namespace

// The lambda takes the held alternative by reference, so a text becomes a view into `value`
// itself. A parameter made from a temporary Value would therefore dangle once that Value is gone.
Parameter parameter_of(const Value& value) {
  return std::visit([](const auto& v) -> Parameter { return v; }, value);
}

// Having no default label lets a compiler that checks enum switches point out an enumerator added
// without a name here. The return after the switch answers for a number that is no enumerator.
std::string_view kept_name(KeptStatement statement) {
  switch (statement) {
    case KeptStatement::setting:
      return "setting";
    case KeptStatement::register_setting:
      return "register_setting";
    case KeptStatement::change_setting:
      return "change_setting";
    case KeptStatement::concept_setting:
      return "concept_setting";
    case KeptStatement::balance:
      return "balance";
    case KeptStatement::rewrite_loan:
      return "rewrite_loan";
    case KeptStatement::append_trace:
      return "append_trace";
    case KeptStatement::insert_run:
      return "insert_run";
    case KeptStatement::rewrite_run:
      return "rewrite_run";
    case KeptStatement::ledger_rows:
      return "ledger_rows";
    case KeptStatement::find:
      return "find";
    case KeptStatement::rows_after:
      return "rows_after";
    case KeptStatement::keys_after:
      return "keys_after";
    case KeptStatement::shard_rows_after:
      return "shard_rows_after";
    case KeptStatement::shard_keys_after:
      return "shard_keys_after";
    case KeptStatement::keys_near:
      return "keys_near";
    case KeptStatement::rows_between:
      return "rows_between";
    case KeptStatement::count:
      return "count";
    case KeptStatement::insert:
      return "insert";
  }
  return "statement";
}

// The loan goes out exactly as given, trailing blanks included, unlike the lookup in balance(). A
// backend that sends this write in a batch shares this order, so a change here reaches both ways
// of sending.
std::vector<Parameter> SharedConnection::rewrite_parameters(std::string_view loan, double cuota) {
  return {loan, cuota};
}

// Without a run set by set_trace_run(), the second parameter is a default Parameter, which holds
// std::monostate, not a zero that could pass for a run's number.
std::vector<Parameter> SharedConnection::trace_parameters(std::string_view texto) const {
  return {texto, trace_run_ ? Parameter(*trace_run_) : Parameter()};
}

// The name goes twice, first as given and last without its trailing blanks: "TASA  " sends "TASA
// " in first place and "TASA" in fifth. Both places belong to the statement's parameter order, so
// neither can be dropped alone.
std::vector<Parameter> SharedConnection::setting_parameters(std::string_view name, std::string_view value,
                                                            std::string_view description,
                                                            std::string_view type) {
  return {name, value, description, type, trim_trailing_blanks(name)};
}

// No row gives no value, whereas a row whose first column is NULL gives "", because
// AnswerRow::text() reads NULL that way. Callers can thus tell a missing entry from an empty one,
// but not a NULL from an empty text.
std::optional<std::string> SharedConnection::single_text(KeptStatement statement,
                                                         sql::Statement (*build)(const sql::Dialect&),
                                                         std::span<const Parameter> parameters, Doing doing) {
  std::optional<std::string> text;
  // The table is a filler here and in the other runs of statements listed before
  // KeptStatement::find: kept_slot() ignores it for them, so whichever table is named, the same
  // slot results.
  run_kept(
      statement, Table::TNM, [&] { return build(dialect_); }, parameters, doing,
      [&](const AnswerRow& row) {
        text = row.text(0);
        return false;
      });
  return text;
}

// Trailing blanks are dropped before the lookup, so "TASA " and "TASA" ask for the same setting.
std::optional<std::string> SharedConnection::setting(std::string_view name) {
  const Parameter parameters[] = {trim_trailing_blanks(name)};
  return single_text(KeptStatement::setting, sql::setting, parameters, "reading VSV");
}

// The number of changed rows is dropped, so a caller learns of a failure through StoreError but
// not whether a row was written.
void SharedConnection::register_setting(std::string_view name, std::string_view value,
                                        std::string_view description, std::string_view type) {
  const std::vector<Parameter> parameters = setting_parameters(name, value, description, type);
  run_kept(
      KeptStatement::register_setting, Table::TNM, [&] { return sql::register_setting(dialect_); },
      parameters, "registering in VSV", [](const AnswerRow&) { return true; });
}

bool SharedConnection::change_setting(std::string_view name, std::string_view value) {
  // The new value comes first and the name second, the reverse of this method's own arguments.
  // Both are texts, so swapping them would still compile.
  const Parameter parameters[] = {value, trim_trailing_blanks(name)};
  return run_kept(
             KeptStatement::change_setting, Table::TNM, [&] { return sql::change_setting(dialect_); },
             parameters, "changing VSV", [](const AnswerRow&) { return true; }) > 0;
}

std::optional<std::string> SharedConnection::concept_setting(std::string_view concept_code,
                                                             std::string_view name) {
  // The concept code precedes the name, and each loses its trailing blanks separately. The two are
  // texts, so their order here is all that tells them apart.
  const Parameter parameters[] = {trim_trailing_blanks(concept_code), trim_trailing_blanks(name)};
  return single_text(KeptStatement::concept_setting, sql::concept_setting, parameters, "reading CPTVAR");
}

// A BLOB is no number, whatever its bytes.
std::optional<double> SharedConnection::balance(std::string_view loan, std::string_view concept_code) {
  const Parameter parameters[] = {trim_trailing_blanks(loan), trim_trailing_blanks(concept_code)};
  std::optional<double> value;
  run_kept(
      KeptStatement::balance, Table::TNM, [&] { return sql::balance(dialect_); }, parameters, "reading SALDO",
      [&](const AnswerRow& row) {
        // row() hands over a BLOB as a text of its bytes, so the Value alone could look like a
        // number written as text. The flag from blob(0) carries the difference into
        // balance_value(). With no row at all, `value` stays empty.
        value = balance_value(row.row().at(0), row.blob(0));
        return false;
      });
  return value;
}

// True means that exactly one row was changed; a count of 0 or of 2 answers false, which is
// stricter than the "more than none" of change_setting().
bool SharedConnection::rewrite_loan(std::string_view loan, double cuota) {
  const std::vector<Parameter> parameters = rewrite_parameters(loan, cuota);
  return run_kept(
             KeptStatement::rewrite_loan, Table::TNM, [&] { return sql::rewrite_loan(dialect_); }, parameters,
             "rewriting MSP", [](const AnswerRow&) { return true; }) == 1;
}

bool SharedConnection::append_trace(std::string_view texto) {
  // These parameters view both `texto` and nothing else that can go away: the run id is copied in
  // as a number, so it is fixed at this point for this line.
  const std::vector<Parameter> parameters = trace_parameters(texto);
  return run_kept(
             KeptStatement::append_trace, Table::TNM, [&] { return sql::append_trace(dialect_); }, parameters,
             "appending to RRU", [](const AnswerRow&) { return true; }) == 1;
}

// A NULL first column asks for a new run, and any other value names the run to rewrite. The answer
// is the ID the store reports, or 0 when a rewrite matched no run.
std::int64_t SharedConnection::write_run(const Row& row) {
  // The width is checked before row[0] is read, since operator[] does no bounds check of its own.
  require_width(Table::RUNS, row);
  const bool fresh = std::holds_alternative<std::monostate>(row[0]);
  const Doing doing{fresh ? "appending to" : "rewriting", "RUNS"};
  // A new run leaves its ID to the store: {NULL, a, b} sends {a, b}, while {7, a, b} sends all
  // three, the ID first.
  const std::vector<Parameter> parameters = row_parameters(row, fresh ? 1 : 0);
  std::size_t answers = 0;
  Value id;
  // Answering true even after the first row lets `answers` count them all, so that a second one is
  // noticed below; the ID is still taken from the first.
  const auto each = [&](const AnswerRow& answer) {
    if (answers++ == 0) id = answer.row().at(0);
    return true;
  };
  if (fresh)
    run_kept(
        KeptStatement::insert_run, Table::TNM, [&] { return sql::insert_run(dialect_); }, parameters, doing,
        each);
  else
    run_kept(
        KeptStatement::rewrite_run, Table::TNM, [&] { return sql::rewrite_run(dialect_); }, parameters, doing,
        each);
  // This must stand before the next check, which would otherwise turn a rewrite that found no run
  // into a StoreError. For a new run, no answer remains a failure.
  if (answers == 0 && !fresh) return 0;  // no longer the run that started it
  if (answers != 1) fail_with("no such run", doing);
  // The ID must come back as an integer; a text such as "7" is refused, not converted.
  const auto* number = std::get_if<std::int64_t>(&id);
  if (number == nullptr) fail_with("the server answered no ID", doing);
  return *number;
}

void SharedConnection::create_schema() {
  // Remembered before anything runs, because in_transaction() answers true once the transaction is
  // begun here. A caller's own transaction is neither committed nor rolled back by this method.
  const bool own_transaction = !in_transaction();
  if (own_transaction) execute(std::string(dialect_.begin_writing), "creating the schema");
  try {
    for (const std::string& statement : sql::create_schema(dialect_))
      execute(statement, "creating the schema");
    // Without a guard in the statement, a column is added only where missing.
    const bool guarded = !dialect_.add_column_guard.empty();
    // The tables are created first, so the columns can be added to tables of an older shape. With
    // a guard in the dialect, the `||` skips the lookup and the statement itself copes with a
    // column already there.
    if (guarded || !has_columns(Table::RRU, {"RUN_ID"}))
      execute(sql::add_trace_run_column(dialect_), "upgrading RRU");
    // Each column is looked up on its own, so a RUNS table that has some of them gains just the
    // rest.
    for (const std::string_view column : sql::kAddedRunColumns)
      if (guarded || !has_columns(Table::RUNS, {column}))
        execute(sql::add_run_column(dialect_, column), "upgrading RUNS");
    // Runs after the RUN_ID step above, so that RRU has that column before its index is made.
    execute(sql::trace_run_index(), "creating the schema");
    // A LIB made by hand may lack a column the index names: then
    // schema_problems() says so, rather than this failing.
    if (has_columns(Table::LIB, {"REFERENCIA", "VALOR", "ABONADO"}))
      execute(sql::create_ledger_suspect_index(dialect_), "creating the schema");
    if (own_transaction) execute("COMMIT", "creating the schema");
  } catch (...) {
    // The transaction is asked for again because a failed statement may have ended it already, as
    // SQLite does for some errors. The rethrow keeps the first failure as the one the caller sees.
    if (own_transaction && in_transaction()) roll_back_quietly();
    throw;
  }
}

// Problems of all the tables in kTables are gathered in one list instead of stopping at the first.
// A missing table comes through as a table with no stored columns.
std::vector<std::string> SharedConnection::schema_problems() {
  std::vector<std::string> problems;
  for (const TableSchema& schema : kTables) add_table_problems(schema, stored_columns(schema), problems);
  return problems;
}

std::optional<Row> SharedConnection::find(Table table, std::string_view key) {
  require_keyed(table, "find()");
  const Parameter parameters[] = {trim_trailing_blanks(key)};
  std::optional<Row> found;
  run_kept(
      KeptStatement::find, table, [&] { return sql::find(dialect_, table); }, parameters,
      Doing{"finding in", schema_of(table).name},
      [&](const AnswerRow& row) {
        // The whole row is copied out, since the AnswerRow is valid only during this call;
        // answering false then ends the reading.
        found = row.row();
        return false;
      });
  return found;
}

std::vector<Row> SharedConnection::rows(KeptStatement statement, Table table,
                                        sql::Statement (*build)(const sql::Dialect&, Table),
                                        std::span<const Parameter> parameters, Doing doing,
                                        std::size_t expected) {
  std::vector<Row> out;
  // `expected` is a hint for the reservation and does not bound the result. The cap keeps a huge
  // limit from claiming memory up front: 50 reserves 50 places, a million reserves 1024, and 0
  // reserves none.
  out.reserve(std::min<std::size_t>(expected, 1024));
  run_kept(
      statement, table, [&] { return build(dialect_, table); }, parameters, doing,
      [&](const AnswerRow& row) {
        out.push_back(row.row());
        return true;
      });
  return out;
}

// Reads column 0 directly as text without building a Row, so the other columns cost no conversion.
// A NULL there would come out as "".
std::vector<std::string> SharedConnection::first_texts(KeptStatement statement, Table table,
                                                       sql::Statement (*build)(const sql::Dialect&, Table),
                                                       std::span<const Parameter> parameters, Doing doing,
                                                       std::size_t expected) {
  std::vector<std::string> out;
  out.reserve(std::min<std::size_t>(expected, 1024));
  run_kept(
      statement, table, [&] { return build(dialect_, table); }, parameters, doing,
      [&](const AnswerRow& row) {
        out.push_back(row.text(0));
        return true;
      });
  return out;
}

// `after` is passed with its trailing blanks, unlike the key of find(): a page continues from the
// exact key given.
std::vector<Row> SharedConnection::rows_after(Table table, std::optional<std::string_view> after,
                                              std::size_t limit) {
  require_keyed(table, "rows_after()");
  const std::vector<Parameter> parameters = page_parameters(after, limit);
  return rows(KeptStatement::rows_after, table, sql::rows_after, parameters,
              Doing{"paging through", schema_of(table).name}, limit);
}

// The paging's condition lets only texts through.
std::vector<std::string> SharedConnection::keys_after(Table table, std::optional<std::string_view> after,
                                                      std::size_t limit) {
  require_keyed(table, "keys_after()");
  const std::vector<Parameter> parameters = page_parameters(after, limit);
  return first_texts(KeptStatement::keys_after, table, sql::keys_after, parameters,
                     Doing{"paging through", schema_of(table).name}, limit);
}

std::vector<Row> SharedConnection::shard_rows_after(Table table, std::optional<std::string_view> after,
                                                    std::size_t limit, KeyShard shard) {
  require_keyed(table, "shard_rows_after()");
  // A shard that covers everything takes the plain paging, which needs no in_shard function, and
  // so is settled before the backend is asked whether it has one.
  if (shard.whole()) return rows_after(table, after, limit);
  // The qualified call bypasses virtual dispatch; without `RunData::` it would come straight back
  // to this override and recurse.
  if (!shard_paging_ready()) return RunData::shard_rows_after(table, after, limit, shard);
  const std::vector<Parameter> parameters = shard_page_parameters(after, limit, shard);
  return rows(KeptStatement::shard_rows_after, table, sql::shard_rows_after, parameters,
              Doing{"paging through", schema_of(table).name}, limit);
}

std::vector<std::string> SharedConnection::shard_keys_after(Table table,
                                                            std::optional<std::string_view> after,
                                                            std::size_t limit, KeyShard shard) {
  require_keyed(table, "shard_keys_after()");
  if (shard.whole()) return keys_after(table, after, limit);
  // Same order of choices as shard_rows_after(), so keys and rows of a shard take the same route
  // on a given connection state.
  if (!shard_paging_ready()) return RunData::shard_keys_after(table, after, limit, shard);
  const std::vector<Parameter> parameters = shard_page_parameters(after, limit, shard);
  return first_texts(KeptStatement::shard_keys_after, table, sql::shard_keys_after, parameters,
                     Doing{"paging through", schema_of(table).name}, limit);
}

std::vector<std::string> SharedConnection::keys_near(Table table, std::string_view key, std::size_t limit) {
  require_keyed(table, "keys_near()");
  // The last argument below is 0 though a limit exists: the result simply grows as keys arrive,
  // and the limit is left to the statement.
  const Parameter parameters[] = {trim_trailing_blanks(key), limit_parameter(limit)};
  return first_texts(KeptStatement::keys_near, table, sql::keys_near, parameters,
                     Doing{"looking for keys near one in", schema_of(table).name}, 0);
}

// No limit applies, so the whole range is held in memory at once. Both bounds go out as given,
// with no blanks trimmed.
std::vector<Row> SharedConnection::rows_between(Table table, std::string_view first, std::string_view last) {
  require_keyed(table, "rows_between()");
  const Parameter parameters[] = {first, last};
  return rows(KeptStatement::rows_between, table, sql::rows_between, parameters,
              Doing{"reading", schema_of(table).name}, 0);
}

// Gathers the rows itself because rows() expects a builder that takes a table, and this
// statement's builder takes the dialect alone.
std::vector<Row> SharedConnection::ledger_rows(std::string_view employee, std::string_view loan) {
  const Parameter parameters[] = {employee, loan};
  std::vector<Row> out;
  run_kept(
      KeptStatement::ledger_rows, Table::LIB, [&] { return sql::ledger_rows(dialect_); }, parameters,
      "reading the loan's ledger rows",
      [&](const AnswerRow& row) {
        out.push_back(row.row());
        return true;
      });
  return out;
}

// The callback has no way to stop the reading by its answer, and the Row it gets is a temporary:
// keep a copy, not a reference, for use after the call.
void SharedConnection::scan(Table table, const std::function<void(const Row&)>& each) {
  run_once({sql::scan(dialect_, table), {}}, {}, Doing{"reading", schema_of(table).name},
           [&](const AnswerRow& row) { each(row.row()); });
}

void SharedConnection::scan_marking_blobs(Table table,
                                          const std::function<void(const Row&, std::uint64_t blobs)>& each) {
  run_once({sql::scan(dialect_, table), {}}, {}, Doing{"reading", schema_of(table).name},
           [&](const AnswerRow& answer) {
             const Row row = answer.row();
             std::uint64_t blobs = 0;
             // Bit i stands for column i, so BLOBs in columns 0 and 3 give 1 + 8 = 9. The bound of
             // 64 is needed because shifting a 64-bit number by 64 or more is undefined; later
             // columns go unmarked.
             for (std::size_t i = 0; i < row.size() && i < 64; ++i)
               if (answer.blob(static_cast<int>(i))) blobs |= std::uint64_t{1} << i;
             each(row, blobs);
           });
}

void SharedConnection::scan_unpageable_keys(
    Table table, const std::function<void(const std::string&, const std::string&, std::size_t)>& each) {
  require_keyed(table, "scan_unpageable_keys()");
  run_once(sql::unpageable_keys(dialect_, table), {}, Doing{"reading", schema_of(table).name},
           [&](const AnswerRow& answer) {
             // Kept in a local because the pointers taken below reach into it and must last until
             // unpageable_key() returns.
             const Row row = answer.row();
             const auto* storage_class = std::get_if<std::string>(&row.at(0));
             const auto* bytes = std::get_if<std::string>(&row.at(1));
             const auto* length = std::get_if<std::int64_t>(&row.at(2));
             // A column that is not of the looked-for type falls back to "null", "" or 0, so that
             // every answer is still reported. The greatest length is that of the table's first
             // column.
             const UnpageableKey shown =
                 unpageable_key(storage_class ? *storage_class : "null", bytes ? *bytes : "",
                                length ? *length : 0, schema_of(table).columns[0].max_bytes);
             each(shown.key, shown.why, shown.cut_from_bytes);
           });
}

void SharedConnection::scan_text_pairs(
    const sql::Statement& statement, Doing doing,
    const std::function<void(const std::string&, const std::string&)>& each) {
  run_once(statement, {}, doing, [&](const AnswerRow& answer) {
    const Row row = answer.row();
    const auto* first = std::get_if<std::string>(&row.at(0));
    const auto* second = std::get_if<std::string>(&row.at(1));
    // A pair with a NULL or a number on either side is passed over without a word, so `each` may
    // be called fewer times than there are answers.
    if (first != nullptr && second != nullptr) each(*first, *second);
  });
}

// The check runs inside the store, so sound rows never become Values.
void SharedConnection::scan_twin_keys(
    Table table, const std::function<void(const std::string&, const std::string&)>& each) {
  // The table is checked before its statement is built; scan_twin_balances() takes no table and so
  // has nothing to check.
  require_keyed(table, "scan_twin_keys()");
  scan_text_pairs(sql::twin_keys(dialect_, table), Doing{"reading", schema_of(table).name}, each);
}

void SharedConnection::scan_twin_balances(
    const std::function<void(const std::string&, const std::string&)>& each) {
  scan_text_pairs(sql::twin_balances(dialect_), Doing{"reading", "SALDO"}, each);
}

std::size_t SharedConnection::count(Table table) {
  std::size_t rows = 0;
  run_kept(
      KeptStatement::count, table, [&] { return sql::count(dialect_, table); }, {},
      Doing{"counting", schema_of(table).name},
      [&](const AnswerRow& answer) {
        const Row row = answer.row();
        // An answer that is no integer leaves the count at 0, as does an answer without rows.
        if (const auto* n = std::get_if<std::int64_t>(&row.at(0))) rows = static_cast<std::size_t>(*n);
        return false;
      });
  return rows;
}

// Unlike a new run in write_run(), the row goes out whole, with its first column included even
// when that is NULL. Its width is checked first, so that a row of the wrong shape never reaches
// the store.
void SharedConnection::insert(Table table, const Row& row) {
  require_width(table, row);
  const std::vector<Parameter> parameters = row_parameters(row);
  run_kept(
      KeptStatement::insert, table, [&] { return sql::insert(dialect_, table); }, parameters,
      Doing{"inserting into", schema_of(table).name}, [](const AnswerRow&) { return true; });
}

}  // namespace zarvo::store
