/*
 * Collects posted entries in one process-wide queue until they are taken, for one loan or all at
 * once. post() stamps each entry with the loan held in thread_files(), so that record must be in
 * place first. One mutex guards the entries, the shared buffer and the sequence counter.
 */
#include "datalib/tab_n_queue.h"

#include <string>
#include <utility>

#include "records/number_rules.h"
#include "records/text_rules.h"

namespace zarvo {
namespace datalib {

void TabNQueue::post(std::string_view concepto, double valor) {
  const MSP& loan = thread_files().msp;
  // Checked before the lock and the counter, so a refused amount uses up no sequence number.
  if (!fits_stored_real(valor)) {
    report_run_failure("amount for concept " + std::string(clip(first_chars(concepto, 4))) + " is " +
                       render_real(valor) +
                       ", which does not fit a stored real (finite, magnitude below 1e15); "
                       "nothing posted");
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

std::vector<TabNEntry> TabNQueue::take_loan(std::string_view loan) {
  std::vector<TabNEntry> taken;
  std::lock_guard lock(mutex_);
  std::vector<TabNEntry> kept;
  kept.reserve(entries_.size());
  // Splits in one pass, keeping posting order on both sides; an unknown loan yields an empty
  // result and leaves the queue's contents unchanged.
  for (const TabNEntry& e : entries_) (e.N_Prestamo.view() == loan ? taken : kept).push_back(e);
  entries_ = std::move(kept);
  return taken;
}

std::vector<TabNEntry> TabNQueue::take_all() {
  std::lock_guard lock(mutex_);
  // Leaves an empty vector behind; the sequence counter runs on.
  return std::exchange(entries_, {});
}

std::size_t TabNQueue::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

TabNQueue& tab_n_queue() {
  static TabNQueue queue;
  return queue;
}

}  // namespace datalib

TabN& glo_tab_n() { return datalib::tab_n_queue(); }

}  // namespace zarvo
