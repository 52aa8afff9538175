#include "datalib/tab_n_queue.h"

#include <string>

#include "records/number_rules.h"
#include "records/text_rules.h"

namespace zarvo {
namespace datalib {

void TabNQueue::post(std::string_view concepto, double valor) {
  const MSP& loan = thread_files().msp;
  if (!fits_stored_real(valor)) {
    const std::string what = "amount for concept " + std::string(clip(first_chars(concepto, 4))) + " is " +
                             render_real(valor) +
                             ", which does not fit a stored real (finite, magnitude below 1e15); "
                             "nothing posted";
    report_run_failure("posting", what, what);
    return;
  }
  std::lock_guard lock(mutex_);
  buffer_.Concepto.assign(first_chars(concepto, 4));
  buffer_.Valor = valor;
  buffer_.Empleado = loan.Empleado.view();
  buffer_.N_Prestamo = loan.N_Prestamo.view();
  buffer_.Secuencia = next_sequence_++;
  entries_.push_back(buffer_);
}

// In place, so that the lock is held for no allocation but the taken
// entries' own: every worker takes its loan's entries after every loan.
std::vector<TabNEntry> TabNQueue::take_loan(std::string_view loan) {
  std::vector<TabNEntry> taken;
  taken.reserve(4);
  std::lock_guard lock(mutex_);
  std::size_t kept = 0;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].N_Prestamo.view() == loan) {
      taken.push_back(entries_[i]);
    } else {
      if (kept != i) entries_[kept] = entries_[i];
      ++kept;
    }
  }
  entries_.resize(kept);
  return taken;
}

TabNQueue& tab_n_queue() {
  static TabNQueue queue;
  return queue;
}

}  // namespace datalib

TabN& glo_tab_n() { return datalib::tab_n_queue(); }

}  // namespace zarvo
