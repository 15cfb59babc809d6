// The password worker through its real thread: jobs go in from the test's
// thread (the frame thread's place), come back done and in order, and a stop
// in the middle of the work drops what is left without a trace.
#include "world/player/password_worker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "world/player/password_hash.h"

namespace {

PasswordJob Verify(std::uint64_t tag, const std::string& stored, const std::string& password) {
  PasswordJob job;
  job.kind = PasswordJob::VERIFY;
  job.tag = tag;
  job.stored = stored;
  job.password = password;
  return job;
}

PasswordJob Hash(std::uint64_t tag, const std::string& password, const std::string& source = "") {
  PasswordJob job;
  job.kind = PasswordJob::HASH;
  job.tag = tag;
  job.password = password;
  job.source = source;
  return job;
}

// Takes finished jobs, without waiting in between, until count have come.
std::vector<PasswordJob> Collect(PasswordWorker& worker, std::size_t count) {
  std::vector<PasswordJob> done;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (done.size() < count && std::chrono::steady_clock::now() < deadline) {
    for (PasswordJob& job : worker.TakeFinished()) done.push_back(std::move(job));
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done;
}

TEST(PasswordWorkerTest, JobsComeBackDoneInTheOrderTheyWereHandedOver) {
  const std::string stored = HashPassword("right");
  PasswordWorker worker;
  EXPECT_TRUE(worker.TakeFinished().empty()) << "nothing to take before any work";
  struct Case {
    PasswordJob job;
    bool accepted;
    bool hashed;  // a new stored form comes back
  } cases[] = {
      {Verify(1, stored, "right"), true, false},
      {Verify(2, stored, "wrong"), false, false},
      {Verify(3, "legacy", "legacy"), true, true},  // a clear row is renewed
      {Verify(4, "legacy", "other"), false, false},
      {Hash(5, "fresh"), false, true},
      {Verify(6, "$argon2id$broken", "x"), false, false},
  };
  for (const Case& c : cases) ASSERT_TRUE(worker.Submit(c.job));
  const std::vector<PasswordJob> done = Collect(worker, std::size(cases));
  ASSERT_EQ(done.size(), std::size(cases));
  for (std::size_t i = 0; i < done.size(); ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(done[i].tag, c.job.tag);
    EXPECT_EQ(done[i].accepted, c.accepted) << c.job.tag;
    EXPECT_EQ(!done[i].hash.empty(), c.hashed) << c.job.tag;
    EXPECT_TRUE(done[i].password.empty()) << "the password is not kept once used";
  }
  EXPECT_TRUE(VerifyPassword(done[2].hash, "legacy"));
  EXPECT_TRUE(VerifyPassword(done[4].hash, "fresh"));
  EXPECT_EQ(worker.Outstanding(), 0u);
}

// One source has many jobs waiting when two others hand theirs over: each of
// these is taken within a turn of every source, while the busy source's jobs
// still come back in their own order.
TEST(PasswordWorkerTest, SourcesTakeTurnsSoOneWithManyJobsDelaysNoOtherForLong) {
  constexpr std::uint64_t BUSY_JOBS = 60;
  PasswordWorker worker;
  for (std::uint64_t tag = 1; tag <= BUSY_JOBS; ++tag) ASSERT_TRUE(worker.Submit(Hash(tag, "pw", "10.0.0.1")));
  ASSERT_TRUE(worker.Submit(Hash(101, "pw", "10.0.0.2")));
  ASSERT_TRUE(worker.Submit(Hash(102, "pw", "10.0.0.3")));
  // At most this many had been taken before the two others came (one more
  // may have been in hand).
  std::vector<PasswordJob> done = worker.TakeFinished();
  const std::size_t doneBefore = done.size();
  for (PasswordJob& job : Collect(worker, BUSY_JOBS + 2 - doneBefore)) done.push_back(std::move(job));
  ASSERT_EQ(done.size(), BUSY_JOBS + 2);
  std::vector<std::uint64_t> busyOrder;
  for (std::size_t i = 0; i < done.size(); ++i) {
    if (done[i].tag == 101) {
      EXPECT_LE(i, doneBefore + 2) << "one busy job in hand, one more, then this";
    } else if (done[i].tag == 102) {
      EXPECT_LE(i, doneBefore + 3);
    } else {
      busyOrder.push_back(done[i].tag);
    }
  }
  for (std::size_t i = 0; i < busyOrder.size(); ++i) EXPECT_EQ(busyOrder[i], i + 1);
}

TEST(PasswordWorkerTest, AStopDropsTheRestAndALaterJobStartsAfresh) {
  PasswordWorker worker;
  for (std::uint64_t tag = 1; tag <= 40; ++tag) ASSERT_TRUE(worker.Submit(Hash(tag, "pw")));
  EXPECT_GT(worker.Outstanding(), 0u);
  worker.Stop();
  EXPECT_EQ(worker.Outstanding(), 0u);
  EXPECT_TRUE(worker.TakeFinished().empty());

  ASSERT_TRUE(worker.Submit(Hash(41, "pw")));
  worker.WaitUntilIdle();
  const std::vector<PasswordJob> done = worker.TakeFinished();
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].tag, 41u);
  // The destructor stops a thread that still has work queued.
  for (std::uint64_t tag = 42; tag <= 50; ++tag) ASSERT_TRUE(worker.Submit(Hash(tag, "pw")));
}

}  // namespace
