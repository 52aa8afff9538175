// The one exception type of the zarvo engine and its API. Every function
// of the API that can fail throws zarvo::Error (or std::bad_alloc when
// memory runs out); kind() says what went wrong and what is left behind,
// what() says it in words a user can act on, and loan(), field() and
// step() say where, when a loan is at fault. A problem of one loan alone
// (a value that does not fit, a step that failed) is no error: it is a
// value on that loan's result, and the call goes on. An exception thrown
// by one of the caller's own callbacks is never wrapped: it ends the call
// and reaches the caller as it was thrown.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "zarvo/api.h"

namespace zarvo {

enum class ErrorKind {
  // The request itself is refused before the store is touched: a run on a
  // store opened read only, no period or payroll type, threads above 1024,
  // an output file that is the store or no text file, a demo store at a
  // URL, a refused chart file.
  InvalidRequest,
  // Nothing ran: no store at that path or URL, not a zarvo store, an
  // incomplete schema (what is missing is named), an unknown or unusable
  // period, payroll type, loan, table, run or close, a period whose run was
  // closed, a journal row that cannot be written.
  CannotStart,
  // What was handed in is refused, and nothing changed: a file to import,
  // a shard output to merge, a run's entries or a close, a row export
  // would not give back, a loan that cannot be run. What and why are said
  // (the loan, field and step where one is at fault).
  Refused,
  // The store failed on the way (locked too long, corrupt, server gone).
  // For a run, the loans delivered before stand; unfinished_loans() lists
  // those that did not finish, and when loans_unread() no later loan was
  // read. A check's problems before it stand; a close is rolled back.
  StoreFailed,
  // The store failed while a table was loaded; the load was rolled back
  // and nothing was loaded.
  LoadFailed,
  // An output (a file, standard output, a report, an output's digest in
  // the journal) could not be written whole.
  OutputFailed,
  // A signal (signal()) ended the call; nothing of it was kept that would
  // not have been kept had it ended at that point by itself.
  Interrupted,
};

// Where an error is, when a loan is at fault; empty texts when not.
struct ErrorPlace {
  std::string loan;   // N_PRESTAMO, as stored
  std::string field;  // the stored field whose value does not fit ("MSP.EMPLEADO")
  std::string step;   // the step that failed ("O_SLDMSP", "posting", ...)
};

class ZARVO_ENGINE_API Error : public std::runtime_error {
 public:
  Error(ErrorKind kind, const std::string& message, std::vector<std::string> unfinished_loans = {},
        bool loans_unread = false);
  Error(ErrorKind kind, const std::string& message, ErrorPlace place);
  // ErrorKind::Interrupted by `signal`.
  static Error interrupted(int signal, const std::string& message);
  ~Error() override;

  ErrorKind kind() const noexcept { return kind_; }
  const std::string& loan() const noexcept { return place_.loan; }
  const std::string& field() const noexcept { return place_.field; }
  const std::string& step() const noexcept { return place_.step; }
  // For Interrupted: the signal's number; 0 otherwise.
  int signal() const noexcept { return signal_; }
  // For StoreFailed: the N_PRESTAMO of the loans that did not finish, in
  // loan order; empty otherwise.
  const std::vector<std::string>& unfinished_loans() const noexcept { return unfinished_; }
  // For StoreFailed: no loan after the last of unfinished_loans() (or after
  // the last delivered) was read either.
  bool loans_unread() const noexcept { return unread_; }
  // What follows from the error, each a sentence of its own after what():
  // what was left behind ("the output is incomplete").
  const std::vector<std::string>& notes() const noexcept { return notes_; }
  Error& with_note(std::string note);

 private:
  ErrorKind kind_;
  ErrorPlace place_;
  int signal_ = 0;
  std::vector<std::string> unfinished_;
  bool unread_ = false;
  std::vector<std::string> notes_;
};

// The kind's name as a word ("invalid request", "store failed", ...), for
// messages and logs.
ZARVO_ENGINE_API const char* kind_name(ErrorKind kind) noexcept;

}  // namespace zarvo
