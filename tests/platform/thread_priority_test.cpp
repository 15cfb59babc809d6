// Lowering a thread's priority changes that thread's nice value only, never
// the rest of the process's.
#include "platform/thread_priority.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

namespace {

int NiceOf(pid_t thread) { return getpriority(PRIO_PROCESS, static_cast<id_t>(thread)); }

TEST(ThreadPriority, OnlyTheCallingThreadIsLowered) {
  const pid_t self = static_cast<pid_t>(syscall(SYS_gettid));
  const int before = NiceOf(self);
  if (before + 3 > 19) GTEST_SKIP() << "already at the lowest priority";
  int lowered = 0;
  bool done = false;
  std::thread other([&] {
    done = platform::LowerCurrentThreadPriority(3);
    lowered = NiceOf(static_cast<pid_t>(syscall(SYS_gettid)));
  });
  other.join();
  EXPECT_TRUE(done);
  EXPECT_EQ(lowered, before + 3);
  EXPECT_EQ(NiceOf(self), before);
}

}  // namespace
