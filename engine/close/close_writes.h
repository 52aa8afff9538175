// What a close and its undo write, a batch of changes at a time, through
// the store's close statements (store/close_steps.h): each change is made
// only where its row still holds the value it is to replace, and recorded
// as a CLOSE_CHANGES row. All of it inside the transaction of
// Admin::begin_close(); nothing here commits.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "close/close_rules.h"
#include "store/store.h"
#include "zarvo/error.h"

namespace zarvo::payroll {

// A change that may not be made: nothing may be kept of the close. The
// text names the loan and why; the data is at fault, not the store.
inline Error close_refused(const std::string& why) { return Error(ErrorKind::Refused, why); }

// One field change of a loan, with the value its row must hold for the
// change to be made: for a close the value as read (a date as stored, ''
// included), for an undo the value the close left.
struct KeyedChange {
  std::string loan;  // MSP.N_PRESTAMO as stored
  FieldChange change;
  store::Value expected;
};

// Writes `changes` as one batch and records each as the CLOSE_CHANGES row
// of `close_id` numbered after the ones before. `undo`: puts each `before`
// back where the row holds `expected`, recording nothing. Throws
// close_refused() when a row no longer holds its expected value (told as
// `changed` words it for that change) or when a loan's key finds more than
// one row; store::StoreError when the store fails.
class CloseWrites {
 public:
  CloseWrites(store::Connection& connection, std::int64_t close_id) : c_(connection), close_id_(close_id) {}

  void close(const std::vector<KeyedChange>& changes,
             const std::function<std::string(const KeyedChange&)>& changed);
  void undo(const std::vector<KeyedChange>& changes,
            const std::function<std::string(const KeyedChange&)>& changed);

 private:
  void set(const std::vector<KeyedChange>& changes, bool forward,
           const std::function<std::string(const KeyedChange&)>& changed);
  const KeyedChange* not_held(const std::vector<const KeyedChange*>& together, bool forward);

  store::Connection& c_;
  std::int64_t close_id_;
  std::int64_t seq_ = 0;  // the CLOSE_CHANGES.SEQ written last
};

// The recorded changes of close `close_id`, handed over a batch at a time
// in the order they were made, each with the value the close left as its
// expected value. Throws close_refused() for a row no close writes (a balance
// that is not a number), store::StoreError when the store fails.
void for_each_recorded_batch(store::Connection& connection, std::int64_t close_id, std::size_t batch,
                             const std::function<void(std::vector<KeyedChange>&&)>& each);

// A value as CLOSE_CHANGES keeps it: a real as its shortest exact decimal,
// a text as it is, NULL as NULL.
store::Value recorded_text(const store::Value& value);
// Back from CLOSE_CHANGES: a balance's text as a real (a text that is no
// number stays a text), a date's as it is.
store::Value recorded_value(const std::string& field, const store::Value& text);

}  // namespace zarvo::payroll
