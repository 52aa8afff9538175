// GLO:TAB_N: the process-wide queue of concept entries and its one entry
// buffer. Every posting fills the buffer and appends it under the queue's
// own lock, so postings from different threads never interleave.
#pragma once

#include <cstdint>
#include <mutex>
#include <string_view>
#include <vector>

#include "module/platform_interface.h"

namespace zarvo::datalib {

class TabNQueue final : public TabN {
 public:
  // Sets Concepto (first 4 characters) and Valor in the buffer, takes
  // Empleado and N_Prestamo from the calling thread's MSP buffer, numbers it
  // and appends it. An amount that does not fit a stored real
  // (fits_stored_real()) is never appended: the calling thread's run is
  // reported as failed instead.
  void post(std::string_view concepto, double valor) override;

  // Removes and returns the entries posted for `loan` (exact loan number),
  // in posting order. Safe from any thread.
  std::vector<TabNEntry> take_loan(std::string_view loan);

 private:
  std::mutex mutex_;
  TabNEntry buffer_;  // the one entry buffer of the process
  std::vector<TabNEntry> entries_;
  std::uint64_t next_sequence_ = 1;
};

// The process's queue (the same object as zarvo::glo_tab_n()).
TabNQueue& tab_n_queue();

}  // namespace zarvo::datalib
