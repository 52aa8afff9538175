/*
 * Builds the errors the API throws: a kind and message for every one, plus unfinished loans, a
 * place, a signal or notes where they apply.
 */
#include "zarvo/error.h"

#include <utility>

namespace zarvo {

Error::Error(ErrorKind kind, const std::string& message, std::vector<std::string> unfinished_loans,
             bool loans_unread)
    : std::runtime_error(message),
      kind_(kind),
      unfinished_(std::move(unfinished_loans)),
      unread_(loans_unread) {}

Error::Error(ErrorKind kind, const std::string& message, ErrorPlace place)
    : std::runtime_error(message), kind_(kind), place_(std::move(place)) {}

// The signal is set after construction, as neither constructor takes one.
Error Error::interrupted(int signal, const std::string& message) {
  Error error(ErrorKind::Interrupted, message);
  error.signal_ = signal;
  return error;
}

Error::~Error() = default;

// Returns an lvalue, so `throw Error(...).with_note(...)` throws a copy that already holds the
// note.
Error& Error::with_note(std::string note) {
  notes_.push_back(std::move(note));
  return *this;
}

const char* kind_name(ErrorKind kind) noexcept {
  switch (kind) {
    case ErrorKind::InvalidRequest:
      return "invalid request";
    case ErrorKind::CannotStart:
      return "cannot start";
    case ErrorKind::Refused:
      return "refused";
    case ErrorKind::StoreFailed:
      return "store failed";
    case ErrorKind::LoadFailed:
      return "load failed";
    case ErrorKind::OutputFailed:
      return "output failed";
    case ErrorKind::Interrupted:
      return "interrupted";
  }
  // Reached only by a value outside the cases above.
  return "unknown";
}

}  // namespace zarvo
