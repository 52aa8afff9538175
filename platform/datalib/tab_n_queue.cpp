#include "datalib/tab_n_queue.h"

#include <algorithm>
#include <string>
#include <utility>

#include "records/number_rules.h"
#include "records/text_rules.h"

namespace zarvo {
namespace datalib {

// One posting thread's entries, in its posting order, and its buffer.
struct ThreadList {
  std::mutex mutex;
  TabNEntry buffer;
  std::vector<TabNEntry> entries;
};

struct TabNQueue::Lists {
  std::atomic<std::uint64_t> next_sequence{1};
  std::mutex mutex;  // guards `threads`, never held while posting
  std::vector<std::shared_ptr<ThreadList>> threads;
};

namespace {

// The lists the calling thread posts to, one per queue. When the thread
// ends, a list it left empty is dropped; one with entries stays for
// whoever takes them.
class ThreadLists {
 public:
  ~ThreadLists() {
    for (auto& [lists, list] : owned_) {
      std::lock_guard lock(lists->mutex);
      std::lock_guard own(list->mutex);
      if (!list->entries.empty()) continue;
      std::erase(lists->threads, list);
    }
  }
  ThreadList& of(const std::shared_ptr<TabNQueue::Lists>& lists) {
    for (auto& [owner, list] : owned_)
      if (owner == lists) return *list;
    auto list = std::make_shared<ThreadList>();
    {
      std::lock_guard lock(lists->mutex);
      lists->threads.push_back(list);
    }
    owned_.emplace_back(lists, list);
    return *list;
  }

 private:
  std::vector<std::pair<std::shared_ptr<TabNQueue::Lists>, std::shared_ptr<ThreadList>>> owned_;
};

ThreadList& own_list(const std::shared_ptr<TabNQueue::Lists>& lists) {
  thread_local ThreadLists mine;
  return mine.of(lists);
}

// Moves the entries of `list` that `wanted` picks to `out`, keeping the rest in order.
template <typename Wanted>
void take_from(ThreadList& list, Wanted wanted, std::vector<TabNEntry>& out) {
  std::lock_guard lock(list.mutex);
  std::size_t kept = 0;
  for (std::size_t i = 0; i < list.entries.size(); ++i) {
    if (wanted(list.entries[i])) {
      out.push_back(list.entries[i]);
    } else {
      if (kept != i) list.entries[kept] = list.entries[i];
      ++kept;
    }
  }
  list.entries.resize(kept);
}

// What was taken from several threads' lists, back in posting order.
void in_posting_order(std::vector<TabNEntry>& entries) {
  std::stable_sort(entries.begin(), entries.end(),
                   [](const TabNEntry& a, const TabNEntry& b) { return a.Secuencia < b.Secuencia; });
}

// Every thread's list, as it is now.
std::vector<std::shared_ptr<ThreadList>> every_list(TabNQueue::Lists& lists) {
  std::lock_guard lock(lists.mutex);
  return lists.threads;
}

}  // namespace

TabNQueue::TabNQueue() : lists_(std::make_shared<Lists>()) {}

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
  ThreadList& list = own_list(lists_);
  std::lock_guard lock(list.mutex);
  TabNEntry& buffer = list.buffer;
  buffer.Concepto.assign(first_chars(concepto, 4));
  buffer.Valor = valor;
  buffer.Empleado = loan.Empleado.view();
  buffer.N_Prestamo = loan.N_Prestamo.view();
  buffer.Secuencia = lists_->next_sequence.fetch_add(1);
  list.entries.push_back(buffer);
}

std::vector<TabNEntry> TabNQueue::take_loan(std::string_view loan) {
  std::vector<TabNEntry> taken;
  for (const auto& list : every_list(*lists_))
    take_from(
        *list, [&](const TabNEntry& e) { return e.N_Prestamo.view() == loan; }, taken);
  in_posting_order(taken);
  return taken;
}

// In place, so that the lock is held for no allocation but the taken
// entries' own: every worker takes its loan's entries after every loan.
std::vector<TabNEntry> TabNQueue::take_loan_posted_here(std::string_view loan) {
  std::vector<TabNEntry> taken;
  taken.reserve(4);
  take_from(
      own_list(lists_), [&](const TabNEntry& e) { return e.N_Prestamo.view() == loan; }, taken);
  return taken;
}

TabNQueue& tab_n_queue() {
  static TabNQueue queue;
  return queue;
}

}  // namespace datalib

TabN& glo_tab_n() { return datalib::tab_n_queue(); }

}  // namespace zarvo
