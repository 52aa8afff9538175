// A job on a thread of its own: it runs off the owner's thread, what it
// throws comes back from wait() once, what it captured is freed on its
// thread, a second job is refused until the first was waited for, and the
// end waits for a job still running.
#include "engine/concurrency/background_job.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>

namespace zarvo::payroll {
namespace {

// Notes the thread it is destroyed on.
struct Witness {
  std::thread::id* freed_on;
  ~Witness() { *freed_on = std::this_thread::get_id(); }
};

TEST(BackgroundJobTest, RunsOffTheOwnersThreadAndFreesWhatItCapturedThere) {
  std::thread::id ran_on;
  std::thread::id freed_on;
  {
    BackgroundJob job;
    auto witness = std::make_shared<Witness>(Witness{&freed_on});
    // The job holds off until the owner let go of its own share, so that
    // the job's is the last one whenever the job runs.
    std::atomic<bool> let_go{false};
    job.start([&ran_on, &let_go, witness] {
      while (!let_go.load()) std::this_thread::yield();
      ran_on = std::this_thread::get_id();
    });
    witness.reset();
    let_go = true;
    EXPECT_TRUE(job.pending());
    job.wait();
    EXPECT_FALSE(job.pending());
  }
  EXPECT_NE(ran_on, std::this_thread::get_id());
  EXPECT_EQ(freed_on, ran_on);
}

TEST(BackgroundJobTest, WhatAJobThrowsComesBackOnceAndTheNextJobRuns) {
  BackgroundJob job;
  job.start([] { throw std::runtime_error("refused"); });
  try {
    job.wait();
    ADD_FAILURE() << "the job's exception was lost";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "refused");
  }
  EXPECT_NO_THROW(job.wait());
  int runs = 0;
  job.start([&runs] { ++runs; });
  job.wait();
  EXPECT_EQ(runs, 1);
}

TEST(BackgroundJobTest, ASecondJobIsRefusedUntilTheFirstWasWaitedFor) {
  BackgroundJob job;
  int first = 0;
  job.start([&first] { first = 1; });
  // Even once the first job has run, it was not waited for: what it threw
  // would be lost.
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_THROW(job.start([] {}), std::logic_error);
  job.wait();
  EXPECT_EQ(first, 1);
  EXPECT_NO_THROW(job.start([] {}));
  job.wait();
}

TEST(BackgroundJobTest, TheEndWaitsForAJobStillRunning) {
  std::atomic<bool> release{false};
  std::atomic<bool> finished{false};
  std::thread releaser;
  {
    BackgroundJob job;
    job.start([&] {
      while (!release.load()) std::this_thread::yield();
      finished = true;
    });
    releaser = std::thread([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      release = true;
    });
  }
  EXPECT_TRUE(finished.load());
  releaser.join();
}

}  // namespace
}  // namespace zarvo::payroll
