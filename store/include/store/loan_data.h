// The store as the data and function libraries use it while a loan runs:
// the settings and balance the function library reads (and the setting it
// registers), the LIB pass-through statement, the installment rewrite and
// trace lines. datalib::bind_thread() binds one to each worker thread; the
// engine may wrap it to defer, watch or keep to itself what a loan writes.
// Used by one thread at a time; not safe to share.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "store/result.h"
#include "store/value.h"

namespace zarvo::store {

class LoanData {
 public:
  virtual ~LoanData() = default;

  // The --db text with any password masked, for messages.
  virtual std::string display_name() const = 0;

  // Runs `sql` as it stands and hands back its rows; never throws for a
  // failing statement (see Result::error_text()). Inside a read snapshot
  // the rows may be ones read ahead for exactly this text (see
  // RunData::prefetch()).
  virtual std::unique_ptr<Result> pass_through(std::string_view sql) = 0;

  // ---- lookups compare keys with trailing blanks removed; throw StoreError.
  virtual std::optional<std::string> setting(std::string_view name) = 0;  // VSV.VALOR
  // Inserts the setting unless one of that name exists.
  virtual void register_setting(std::string_view name, std::string_view value, std::string_view description,
                                std::string_view type) = 0;
  virtual std::optional<std::string> concept_setting(std::string_view concept_code,
                                                     std::string_view name) = 0;  // CPTVAR.VALOR
  // SALDO.SALDO; inside a read snapshot, possibly as read ahead. A stored
  // value that is no number (a text other than one, a BLOB) throws
  // BadValue (see balance_value() in store/backend_rules.h).
  virtual std::optional<double> balance(std::string_view loan, std::string_view concept_code) = 0;

  // ---- writes of the run
  // Writes `cuota` as the CUOTA of the MSP row whose N_PRESTAMO equals
  // `loan` exactly; its other columns are left as stored, since the run
  // changes only the installment and another program may have changed the
  // rest meanwhile. False when no row was written.
  virtual bool rewrite_loan(std::string_view loan, double cuota) = 0;
  // Appends one RRU row holding `texto`, after every earlier one, with
  // RUN_ID set to the connection's trace run (see Admin::set_trace_run()).
  virtual bool append_trace(std::string_view texto) = 0;
};

}  // namespace zarvo::store
