// Store::explain_loan: explain's value over the Store's own connection.
#include "explain/loan_explanation.h"
#include "run/payroll_run.h"
#include "api/store_handle.h"

namespace zarvo {

Explanation Store::explain_loan(const std::string& period, const std::string& payroll_type,
                                const std::string& loan) {
  Impl& impl = payroll::held(impl_);
  const payroll::EngineTurn turn;
  try {
    return payroll::explain_loan(*impl.connection, period, payroll_type, loan);
  } catch (const payroll::RunError& e) {
    throw Error(ErrorKind::CannotStart, e.what());
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    throw Error(ErrorKind::StoreFailed, e.what());
  }
}

}  // namespace zarvo
