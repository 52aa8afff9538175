// The ordered worker window on its own: items come out in the order they
// went in, each once, whatever the threads, the window and the order in
// which workers complete them; a worker's failure, the owner's and a stop
// all end with every thread joined and every item accounted for.
#include "engine/concurrency/ordered_window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <numeric>
#include <optional>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace zarvo::payroll {
namespace {

struct Item {
  std::size_t index = 0;
  std::size_t result = 0;  // what the worker made of it
  std::size_t runs = 0;    // times a worker ran it
};

// What a test's workers are to do, and what they saw.
struct Plan {
  std::size_t claim = 1;                     // items a worker claims at a time
  std::optional<std::size_t> throws_at;      // the item whose run throws
  std::optional<std::size_t> last_of_first;  // item 0 waits until this many others completed
  std::atomic<std::size_t> completed{0};
  std::atomic<std::size_t> live_workers{0};
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::size_t> completion_order;
};

class Worker {
 public:
  explicit Worker(Plan& plan) : plan_(plan) { ++plan_.live_workers; }
  ~Worker() { --plan_.live_workers; }
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  std::size_t claim_size() const { return plan_.claim; }

  void run(Item& item) {
    if (item.index == 0 && plan_.last_of_first) {
      std::unique_lock lock(plan_.mutex);
      plan_.changed.wait(lock, [&] { return plan_.completed.load() >= *plan_.last_of_first; });
    }
    ++item.runs;
    if (plan_.throws_at == item.index)
      throw std::runtime_error("item " + std::to_string(item.index) + " failed");
    item.result = item.index * 7 + 1;
    std::lock_guard lock(plan_.mutex);
    plan_.completion_order.push_back(item.index);
    ++plan_.completed;
    plan_.changed.notify_all();
  }

 private:
  Plan& plan_;
};

// Items 0..count-1, one at a time, counting what was pushed.
struct Source {
  std::size_t count;
  std::size_t given = 0;
  std::optional<Item> operator()() {
    if (given == count) return std::nullopt;
    return Item{given++, 0, 0};
  }
};

struct Case {
  const char* name;
  std::size_t threads, capacity, batch, claim, items;
};

std::string describe(const Case& c) {
  return std::string(c.name) + " (threads " + std::to_string(c.threads) + ", window " +
         std::to_string(c.capacity) + ", batch " + std::to_string(c.batch) + ", claim " +
         std::to_string(c.claim) + ", items " + std::to_string(c.items) + ")";
}

const std::vector<Case> kCases{
    // One thread, and a window of one: the plain loop.
    {"one thread", 1, 1, 1, 1, 20},
    {"one thread, wide window", 1, 16, 4, 3, 50},
    // More threads than items, or than the window holds.
    {"threads over items", 8, 64, 1, 1, 3},
    {"threads over window", 8, 2, 1, 1, 40},
    // Claims and batches that do not divide the items.
    {"claims of five", 4, 32, 7, 5, 203},
    {"batch over window", 3, 8, 64, 2, 100},
    {"nothing to do", 4, 8, 2, 1, 0},
    {"many items", 6, 64, 16, 4, 2000},
};

// Every item delivered once, in order, each run once; never more held
// than the window's capacity.
TEST(OrderedWindowTest, DeliversEveryItemOnceInOrder) {
  for (const Case& c : kCases) {
    Plan plan;
    plan.claim = c.claim;
    std::vector<std::size_t> delivered;
    std::size_t most_held = 0;
    Source source{c.items};
    {
      OrderedWindow<Item> window({c.threads, c.capacity, c.batch});
      window.start([&](std::size_t) { return Worker(plan); });
      window.run(std::ref(source), [&](Item& item) {
        EXPECT_EQ(item.runs, 1u) << describe(c) << " item " << item.index;
        EXPECT_EQ(item.result, item.index * 7 + 1) << describe(c) << " item " << item.index;
        delivered.push_back(item.index);
        most_held = std::max(most_held, source.given - delivered.size() + 1);
      });
      EXPECT_TRUE(window.close().empty()) << describe(c);
    }
    std::vector<std::size_t> expected(c.items);
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(delivered, expected) << describe(c);
    EXPECT_LE(most_held, c.capacity) << describe(c);
    EXPECT_EQ(plan.live_workers.load(), 0u) << describe(c);
  }
}

// Item 0 completes after every other item of the window that another
// worker can claim (those of its own claim wait for it), and still comes
// out first.
TEST(OrderedWindowTest, OutOfOrderCompletionComesOutInOrder) {
  const std::vector<Case> cases{
      {"first completes last of four", 2, 4, 1, 1, 4},
      {"first completes last of a window of 16", 4, 16, 3, 2, 40},
      {"first waits on the whole window, batch 1", 8, 9, 1, 1, 30},
  };
  for (const Case& c : cases) {
    Plan plan;
    plan.claim = c.claim;
    plan.last_of_first = c.capacity - c.claim;
    std::vector<std::size_t> delivered;
    Source source{c.items};
    {
      OrderedWindow<Item> window({c.threads, c.capacity, c.batch});
      window.start([&](std::size_t) { return Worker(plan); });
      window.run(std::ref(source), [&](Item& item) { delivered.push_back(item.index); });
    }
    std::vector<std::size_t> expected(c.items);
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(delivered, expected) << describe(c);
    ASSERT_EQ(plan.completion_order.size(), c.items) << describe(c);
    EXPECT_EQ(plan.completion_order[c.capacity - c.claim], 0u) << describe(c);
    EXPECT_EQ(plan.live_workers.load(), 0u) << describe(c);
  }
}

// Delivered, or given back by close(): each item pushed exactly once, the
// delivered ones the first, in order.
void expect_accounted(const std::vector<std::size_t>& delivered, const std::vector<Item>& left,
                      std::size_t pushed, std::optional<std::size_t> thrown, const std::string& what) {
  for (std::size_t i = 0; i < delivered.size(); ++i) EXPECT_EQ(delivered[i], i) << what;
  std::vector<std::size_t> all = delivered;
  if (thrown) all.push_back(*thrown);
  for (const Item& item : left) all.push_back(item.index);
  std::sort(all.begin(), all.end());
  std::vector<std::size_t> expected(pushed);
  std::iota(expected.begin(), expected.end(), 0);
  EXPECT_EQ(all, expected) << what;
}

// A worker's exception reaches the owner once every item before it is
// delivered or left unrun by the stop it causes; nothing after it is
// delivered, and every thread is joined.
TEST(OrderedWindowTest, WorkerExceptionReachesTheOwnerInOrder) {
  const std::vector<std::pair<Case, std::size_t>> cases{
      {{"first item throws, one thread", 1, 4, 1, 1, 10}, 0},
      {{"middle item throws", 4, 16, 4, 2, 100}, 37},
      {{"last item throws", 3, 8, 1, 1, 12}, 11},
      {{"throws past the first window", 8, 4, 2, 1, 60}, 21},
  };
  for (const auto& [c, at] : cases) {
    Plan plan;
    plan.claim = c.claim;
    plan.throws_at = at;
    std::vector<std::size_t> delivered;
    Source source{c.items};
    std::vector<Item> left;
    {
      OrderedWindow<Item> window({c.threads, c.capacity, c.batch});
      window.start([&](std::size_t) { return Worker(plan); });
      try {
        window.run(std::ref(source), [&](Item& item) { delivered.push_back(item.index); });
        ADD_FAILURE() << describe(c) << ": no exception";
      } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "item " + std::to_string(at) + " failed") << describe(c);
      }
      left = window.close();
    }
    EXPECT_LE(delivered.size(), at) << describe(c);
    expect_accounted(delivered, left, source.given, at, describe(c));
    EXPECT_EQ(plan.live_workers.load(), 0u) << describe(c);
  }
}

// The owner's own exception (the delivery failing) leaves through the
// window's destructor, which joins every worker.
TEST(OrderedWindowTest, DeliveryExceptionJoinsTheWorkers) {
  const std::vector<std::pair<Case, std::size_t>> cases{
      {{"first delivery throws", 4, 8, 1, 1, 50}, 0},
      {{"a later delivery throws", 6, 32, 5, 3, 500}, 123},
      {{"one thread", 1, 2, 1, 1, 9}, 4},
  };
  for (const auto& [c, at] : cases) {
    Plan plan;
    plan.claim = c.claim;
    std::vector<std::size_t> delivered;
    Source source{c.items};
    try {
      OrderedWindow<Item> window({c.threads, c.capacity, c.batch});
      window.start([&](std::size_t) { return Worker(plan); });
      window.run(std::ref(source), [&](Item& item) {
        if (item.index == at) throw std::runtime_error("cannot deliver");
        delivered.push_back(item.index);
      });
      ADD_FAILURE() << describe(c) << ": no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), "cannot deliver") << describe(c);
    }
    EXPECT_EQ(delivered.size(), at) << describe(c);
    for (std::size_t i = 0; i < delivered.size(); ++i) EXPECT_EQ(delivered[i], i) << describe(c);
    EXPECT_EQ(plan.live_workers.load(), 0u) << describe(c);
  }
}

// A stop while items are delivered: no item is claimed after it, what was
// taken out is delivered, and the rest is given back by close(), so every
// item is accounted for once.
TEST(OrderedWindowTest, StopMidwayLosesNothing) {
  const std::vector<std::pair<Case, std::size_t>> cases{
      {{"stop at the first", 4, 8, 1, 1, 100}, 0},
      {{"stop in the middle", 8, 64, 8, 4, 1000}, 300},
      {{"stop at the last", 2, 4, 1, 1, 10}, 9},
      {{"one thread", 1, 16, 4, 4, 100}, 50},
  };
  for (const auto& [c, at] : cases) {
    Plan plan;
    plan.claim = c.claim;
    std::vector<std::size_t> delivered;
    Source source{c.items};
    std::vector<Item> left;
    {
      OrderedWindow<Item> window({c.threads, c.capacity, c.batch});
      window.start([&](std::size_t) { return Worker(plan); });
      window.run(std::ref(source), [&](Item& item) {
        delivered.push_back(item.index);
        if (item.index == at) window.stop();
      });
      EXPECT_TRUE(window.stopped()) << describe(c);
      left = window.close();
    }
    EXPECT_GT(delivered.size(), at) << describe(c);
    expect_accounted(delivered, left, source.given, std::nullopt, describe(c));
    // Whatever ran was run once; what was left unrun, never.
    for (const Item& item : left) EXPECT_LE(item.runs, 1u) << describe(c) << " item " << item.index;
    EXPECT_LE(source.given - delivered.size(), c.capacity) << describe(c);
    EXPECT_EQ(plan.live_workers.load(), 0u) << describe(c);
  }
}

// A worker that cannot start stops the window and its failure reaches the
// owner; the other workers are joined.
TEST(OrderedWindowTest, WorkerThatCannotStartReachesTheOwner) {
  for (const std::size_t threads : {1u, 2u, 6u}) {
    Plan plan;
    Source source{100};
    OrderedWindow<Item> window({threads, 8, 2});
    window.start([&](std::size_t index) {
      if (index == 0) throw std::runtime_error("no connection");
      return Worker(plan);
    });
    std::vector<std::size_t> delivered;
    EXPECT_THROW(window.run(std::ref(source), [&](Item& item) { delivered.push_back(item.index); }),
                 std::runtime_error)
        << threads << " threads";
    const std::vector<Item> left = window.close();
    expect_accounted(delivered, left, source.given, std::nullopt, std::to_string(threads) + " threads");
    EXPECT_EQ(plan.live_workers.load(), 0u) << threads << " threads";
  }
}

// A claim is announced to the worker before its items run, with the items
// in order.
TEST(OrderedWindowTest, ClaimedItemsAreAnnouncedInOrder) {
  struct Announcing {
    std::vector<std::vector<std::size_t>>* claims;
    std::size_t claim_size() const { return 3; }
    void claimed(std::span<Item* const> items) {
      std::vector<std::size_t> indexes;
      for (const Item* item : items) {
        EXPECT_EQ(item->runs, 0u);
        indexes.push_back(item->index);
      }
      claims->push_back(indexes);
    }
    void run(Item& item) { ++item.runs; }
  };
  std::vector<std::vector<std::size_t>> claims;
  OrderedWindow<Item> window({1, 16, 1});
  window.start([&](std::size_t) { return Announcing{&claims}; });
  std::vector<std::size_t> delivered;
  window.run(Source{10}, [&](Item& item) { delivered.push_back(item.index); });
  window.close();
  ASSERT_FALSE(claims.empty());
  std::vector<std::size_t> claimed;
  for (const auto& claim : claims) {
    EXPECT_LE(claim.size(), 3u);
    claimed.insert(claimed.end(), claim.begin(), claim.end());
  }
  EXPECT_EQ(claimed, delivered);
  EXPECT_EQ(delivered.size(), 10u);
}

// take_ready() with a timeout gives nothing while the first item runs (so
// that its owner can look at a flag a signal set), and the item once done.
TEST(OrderedWindowTest, TakeReadyTimesOutWhileTheFirstItemRuns) {
  struct Gated {
    std::mutex* mutex;
    std::condition_variable* opened;
    bool* open;
    void run(Item& item) {
      std::unique_lock lock(*mutex);
      opened->wait(lock, [&] { return *open; });
      item.result = 1;
    }
  };
  std::mutex mutex;
  std::condition_variable opened;
  bool open = false;
  OrderedWindow<Item> window({2, 4, 1});
  window.start([&](std::size_t) { return Gated{&mutex, &opened, &open}; });
  window.push({Item{0, 0, 0}});
  EXPECT_TRUE(window.take_ready(std::chrono::milliseconds(1)).empty());
  {
    std::lock_guard lock(mutex);
    open = true;
  }
  opened.notify_all();
  const std::vector<Item> ready = window.take_ready();
  ASSERT_EQ(ready.size(), 1u);
  EXPECT_EQ(ready[0].result, 1u);
  EXPECT_EQ(window.size(), 0u);
  EXPECT_THROW(window.push(std::vector<Item>(5)), std::length_error);
  EXPECT_EQ(window.size(), 0u);
}

}  // namespace
}  // namespace zarvo::payroll
