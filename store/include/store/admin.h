// The store as its owner sets it up and keeps it: the schema, rows loaded
// or inserted in transactions, settings registered and changed, the run
// journal, and what backend it is. Used by one thread at a time; not safe
// to share.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/close_steps.h"
#include "store/run_writes.h"
#include "store/schema.h"
#include "store/value.h"

namespace zarvo::store {

// Rows going into one table as one transaction of their own (see
// Admin::bulk_load()). Destroyed before commit(), it rolls the
// transaction back, so nothing of the load is kept. Used by one thread.
class BulkLoad {
 public:
  virtual ~BulkLoad() = default;
  // Appends a row (all columns, schema order). Throws StoreError.
  virtual void add(const Row& row) = 0;
  // Makes every row added visible at once and answers how many rows the
  // store says it took (every row added: a store that took fewer fails).
  // Throws StoreError, and then nothing of the load is kept.
  virtual std::size_t commit() = 0;
};

class Admin {
 public:
  virtual ~Admin() = default;

  // Every call throws StoreError when the store fails.

  // "sqlite" or "postgres".
  virtual std::string_view backend() const = 0;
  // The --db text with any password masked, for messages.
  virtual std::string display_name() const = 0;

  // Creates every table and index of the schema (those missing).
  virtual void create_schema() = 0;
  // True when every table of the schema exists.
  virtual bool has_schema() = 0;
  // What the store lacks of the schema the run reads and writes, one text
  // each ("no table LIB", "table MSP has no column TIPO", "MSP.N_PRESTAMO
  // is not declared as a text"); empty when nothing is missing. Column
  // names compare without regard to letter case.
  virtual std::vector<std::string> schema_problems() = 0;

  // The tables of a SQLite file that are not of the zarvo schema, by name,
  // sorted: a file holding any is another application's database (or was
  // added to by one). Empty on a server: a server schema is shared with
  // other applications by design, so no table of theirs is counted there.
  virtual std::vector<std::string> unrelated_tables() = 0;
  // Appends a row (all columns, schema order; for RRU an ID of NULL numbers it).
  virtual void insert(Table table, const Row& row) = 0;
  // Groups writes: many inserts between begin() and commit() are one transaction.
  virtual void begin() = 0;
  virtual void commit() = 0;
  // Ends the open transaction (of begin() or begin_close()), keeping none
  // of its writes. Never throws: it serves after a failure, and a failed
  // COMMIT may or may not have left the transaction open.
  virtual void rollback() = 0;
  // Starts loading rows into `table` in a transaction of its own, which
  // first empties the table when `replace`. No transaction of the caller's
  // may be open. By default (Connection) row by row (InsertLoad); a
  // backend with a faster path replaces it.
  virtual std::unique_ptr<BulkLoad> bulk_load(Table table, bool replace) = 0;
  // Makes `writes`, in order, as one transaction of their own, as the loan
  // role's writes would (a rewrite that finds no row fails, and so does a
  // trace line that was not added). No transaction of the caller's may be
  // open. Nothing of them is kept when one fails: WriteBatchError then
  // tells which. Nothing is done for no writes. By default (Connection)
  // one after another; a backend with a faster path replaces it.
  virtual void write_batch(const std::vector<RunWrite>& writes) = 0;

  // ---- settings: names compare with trailing blanks removed.
  // Inserts the setting unless one of that name exists.
  virtual void register_setting(std::string_view name, std::string_view value, std::string_view description,
                                std::string_view type) = 0;
  // Sets VALOR of the setting whose name, trailing blanks removed, is
  // `name`; false when there is no such setting.
  virtual bool change_setting(std::string_view name, std::string_view value) = 0;

  // ---- run journal
  // Writes a RUNS row (all columns, schema order) and returns its ID. An ID
  // of NULL appends a new row numbered after every earlier one; any other
  // ID rewrites that row, but only while it is still the run that started
  // it ("started", with the row's period, payroll type, start time,
  // process id and host): else nothing is written and 0 is returned.
  // Throws StoreError.
  virtual std::int64_t write_run(const Row& row) = 0;
  // The RUNS.ID that LoanData::append_trace() writes from now on; none
  // writes NULL.
  virtual void set_trace_run(std::optional<std::int64_t> run_id) = 0;

  // ---- the close journal (store/close_steps.h)
  // Begins the transaction of a close or an undo. Closes and undos go one
  // at a time: a second waits for the first to end (as long as the store
  // waits for a lock). Nothing a run writes waits on it but the rows the
  // close has changed: a run of another period starts and journals as
  // usual. No transaction of the caller's may be open; end it with
  // commit() or rollback(), as for begin().
  virtual void begin_close() = 0;
  // Runs `step` once for each row of `parameters`, in order, in the open
  // transaction, in as few round trips as the backend allows, and answers
  // the rows each run handed back. Throws StoreError at the first that
  // fails; the transaction must then be rolled back.
  virtual std::vector<std::vector<Row>> run_each(CloseStep step, const std::vector<Row>& parameters) = 0;
};

}  // namespace zarvo::store
