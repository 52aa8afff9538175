// Store::explain_loan: explain's value over the Store's own connection.
#include <exception>

#include "explain/loan_explanation.h"
#include "text/message_text.h"
#include "run/payroll_run.h"
#include "api/store_handle.h"

namespace zarvo {
namespace {

// Carries an exception of the caller's callback through explain_loan(),
// so that it reaches the caller as it was thrown.
struct CallbackThrew {
  std::exception_ptr thrown;
};

}  // namespace

Explanation Store::explain_loan(const std::string& period, const std::string& payroll_type,
                                const std::string& loan,
                                const std::function<void(const Explanation&)>& on_found) {
  Impl& impl = payroll::held(impl_);
  const payroll::EngineTurn turn;
  try {
    return payroll::explain_loan(*impl.connection, period, payroll_type, loan, [&](const Explanation& found) {
      try {
        if (on_found) on_found(found);
      } catch (...) {
        throw CallbackThrew{std::current_exception()};
      }
    });
  } catch (const CallbackThrew& e) {
    std::rethrow_exception(e.thrown);
  } catch (const Error& e) {
    throw Error(ErrorKind::CannotStart, payroll::printable(e.what()));
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    // As for a run that delivered no loan: nothing was explained.
    throw Error(ErrorKind::CannotStart, payroll::printable(e.what()));
  }
}

}  // namespace zarvo
