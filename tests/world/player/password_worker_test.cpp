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

PasswordJob Hash(std::uint64_t tag, const std::string& password) {
  PasswordJob job;
  job.kind = PasswordJob::HASH;
  job.tag = tag;
  job.password = password;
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
