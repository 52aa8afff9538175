// The one exception type of the zarvo API. Every function of the API that
// can fail throws zarvo::Error (or std::bad_alloc when memory runs out);
// kind() says what went wrong and what is left behind, what() says it in
// words a user can act on. An exception thrown by one of the caller's own
// callbacks is never wrapped: it ends the call and reaches the caller as
// it was thrown.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "zarvo/api.h"

namespace zarvo {

enum class ErrorKind {
  // The request itself is refused before the store is touched: a run on a
  // store opened read only, no period or payroll type, threads above 1024.
  InvalidRequest,
  // Nothing ran: no store at that path or URL, not a zarvo store, an
  // incomplete schema (what is missing is named), an unknown or unusable
  // period, payroll type or loan, a period whose run was closed.
  CannotStart,
  // The store failed while loans ran (locked too long, corrupt, server
  // gone). The loans delivered before stand; unfinished_loans() lists those
  // that did not finish, and when loans_unread() no later loan was read.
  StoreFailed,
};

class ZARVO_ENGINE_API Error : public std::runtime_error {
 public:
  Error(ErrorKind kind, const std::string& message, std::vector<std::string> unfinished_loans = {},
        bool loans_unread = false);
  ~Error() override;

  ErrorKind kind() const noexcept { return kind_; }
  // For StoreFailed: the N_PRESTAMO of the loans that did not finish, in
  // loan order; empty otherwise.
  const std::vector<std::string>& unfinished_loans() const noexcept { return unfinished_; }
  // For StoreFailed: no loan after the last of unfinished_loans() (or after
  // the last delivered) was read either.
  bool loans_unread() const noexcept { return unread_; }

 private:
  ErrorKind kind_;
  std::vector<std::string> unfinished_;
  bool unread_ = false;
};

}  // namespace zarvo
