// GLO:TAB_N: the process-wide queue of concept entries. Every posting fills
// an entry buffer and appends it as one step, numbered from one sequence for
// the whole process, so postings from different threads never interleave and
// the queue's order is the order they were posted in.
//
// Held as one list per posting thread, each with its own lock, so that
// threads posting at once do not wait for each other; what takes entries
// out merges the lists back into posting order.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "module/platform_interface.h"

namespace zarvo::datalib {

class TabNQueue final : public TabN {
 public:
  TabNQueue();

  // Sets Concepto (first 4 characters) and Valor in the calling thread's
  // buffer, takes Empleado and N_Prestamo from the calling thread's MSP
  // buffer, numbers it and appends it. An amount that does not fit a stored
  // real (fits_stored_real()) is never appended: the calling thread's run
  // is reported as failed instead.
  void post(std::string_view concepto, double valor) override;

  // Removes and returns the entries posted for `loan` (exact loan number),
  // in posting order. Safe from any thread.
  std::vector<TabNEntry> take_loan(std::string_view loan);
  // The same for the entries the calling thread posted: what a thread that
  // has just run a loan takes, without looking at any other thread's.
  std::vector<TabNEntry> take_loan_posted_here(std::string_view loan);

  struct Lists;  // every posting thread's list; kept alive by the threads too

 private:
  std::shared_ptr<Lists> lists_;
};

// The process's queue (the same object as zarvo::glo_tab_n()).
TabNQueue& tab_n_queue();

}  // namespace zarvo::datalib
