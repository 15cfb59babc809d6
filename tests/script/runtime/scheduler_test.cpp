// vokSchedule on a stepped clock: due order, calls scheduled from a call,
// arguments, refused forms, targets that went away and failing calls.
#include "script/runtime/runtime_fixture.h"
#include "script/scheduler.h"

#include <string>

namespace {

// The clock SetUp installs in the scheduler; Frame advances it, so due times are exact and never
// depend on the wall clock.
double fakeNow = 0.0;
double FakeClock() { return fakeNow; }

class SchedulerTest : public RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    fakeNow = 100.0;
    // Installed before Start, so every delay in a test is measured from the stepped time, which
    // starts at 100.
    GetScheduler().SetClock(&FakeClock);
    Script("init.nut",
           "calls <- [];\n"
           "class Target {\n"
           "  name = null;\n"
           "  constructor(n) { name = n; }\n"
           "  function note(...) { calls.append(name + (vargv.len() ? \"(\" + (vargv[0] == null ? \"null\" : vargv[0]) + \")\" : \"\")); }\n"
           "  function again() { calls.append(name); vokSchedule(again, 0); }\n"
           "  function fail() { throw \"failed on purpose\"; }\n"
           "}\n"
           "a <- Target(\"a\");\nb <- Target(\"b\");\n");
    ASSERT_EQ(Start(), 0) << Log();
  }
  void TearDown() override {
    // The clock is reset before the base TearDown clears the scheduler.
    GetScheduler().SetClock(nullptr);
    RuntimeTest::TearDown();
  }
  // Steps the clock, runs one update and returns the calls made, by blanks.
  std::string Frame(double seconds) {
    fakeNow += seconds;
    UpdateScheduler();
    return TakeStrings("calls");
  }
  bool Schedules(const std::string& call) {
    // True only when the call returned a real bool true; a raised error or any non-bool result
    // counts as refused.
    return Run("scheduled <- " + call + ";") && Global("scheduled").GetType() == OT_BOOL && Global("scheduled").ToBool();
  }
};

TEST_F(SchedulerTest, DueCallsRunInDueOrderOncePerCall) {
  ASSERT_TRUE(Schedules("vokSchedule(a, a.note, 1.0)"));
  ASSERT_TRUE(Schedules("vokSchedule(b, b.note, 0.5)"));
  ASSERT_TRUE(Schedules("vokSchedule(a, a.note, 5, \"five\")"));
  ASSERT_TRUE(Schedules("vokSchedule(b, b.note, -1.0, null)"));
  // From 100.0: the -1.0 delay is already due, 0.5 comes due at 100.5, 1.0 at 101.0 and 5 at
  // 105.0. At 100.4 nothing runs, and at 101.0 b runs before a, the earlier due first. At 104.9
  // nothing runs, and at 105.0 the five-second call runs.
  EXPECT_EQ(Frame(0.0), "b(null)");
  EXPECT_EQ(Frame(0.4), "");
  EXPECT_EQ(Frame(0.6), "b a");
  EXPECT_EQ(Frame(3.9), "");
  EXPECT_EQ(Frame(0.1), "a(five)");
  // A call that ran is not repeated, and none remain pending.
  EXPECT_EQ(Frame(10.0), "");
  EXPECT_EQ(GetScheduler().PendingCount(), 0u);
}

TEST_F(SchedulerTest, ACallScheduledDuringAnUpdateWaitsForTheNextOne) {
  ASSERT_TRUE(Schedules("vokSchedule(a, a.again, 0)"));
  // again reschedules itself with zero delay while the update runs, yet each Frame runs it only
  // once, so the new call waits for the next update.
  EXPECT_EQ(Frame(0.0), "a");
  EXPECT_EQ(Frame(0.0), "a");
  // The method's own this is the target when no instance is given.
  EXPECT_EQ(Frame(0.0), "a");
}

// A call refused for its arguments gives false and no message.
TEST_F(SchedulerTest, RefusedForms) {
  // Each of these leaves vokSchedule returning something other than true, with nothing queued.
  const char* refused[] = {
      "vokSchedule(a.note, 1.0)",            // a plain call: this is the root table
      "vokSchedule(a, a.note, \"soon\")",    // the delay is not a number
      "vokSchedule(a, a.note)",              // no delay
      "vokSchedule(a, print, 1.0)",          // a native function
      "vokSchedule(a, 7, 1.0)",              // not a function
      "vokSchedule()",
      "vokSchedule(a, function() {}, \"soon\")",  // a literal only the call holds, refused
      "vokSchedule(a, function() {})",
  };
  // Only log text added after this point is checked, so the refusals must write nothing.
  const std::size_t before = Log().size();
  for (const char* call : refused) EXPECT_FALSE(Schedules(call)) << call;
  EXPECT_EQ(GetScheduler().PendingCount(), 0u);
  EXPECT_EQ(Log().substr(before), "");
}

TEST_F(SchedulerTest, ADelayThatIsNoTimeIsRefusedAndTheOthersKeepTheirOrder) {
  ASSERT_TRUE(Schedules("vokSchedule(a, a.note, 1.0)"));
  const std::size_t before = Log().size();
  // Not-a-number, and products past the script float range in either sign.
  const char* delays[] = {"0.0 / 0.0", "1e38 * 10.0", "-1e38 * 10.0"};
  for (const char* delay : delays) {
    EXPECT_FALSE(Schedules(std::string("vokSchedule(b, b.note, ") + delay + ")")) << delay;
  }
  EXPECT_EQ(Log().substr(before), "");
  // The refused delays left a's call as the only one pending, with its due time unchanged.
  EXPECT_EQ(GetScheduler().PendingCount(), 1u);
  ASSERT_TRUE(Schedules("vokSchedule(b, b.note, 2.0)"));
  // a (due 101) runs first, then b, which was scheduled at 100 with 2.0 and is due at 102.
  EXPECT_EQ(Frame(1.0), "a");
  EXPECT_EQ(Frame(1.0), "b");
}

TEST_F(SchedulerTest, AFunctionNothingElseHoldsIsScheduledWithAWarningThatItWillNeverRun) {
  const std::string warning = "Warning: vokSchedule was given a function that nothing else holds";
  struct Case {
    const char* call;
    bool warned;
    const char* ran;
  };
  // A function literal passed straight in is accepted but warned about, and here it never runs; a
  // bound method or a function held in a root slot runs without a warning.
  const Case cases[] = {
      {"vokSchedule(a, function() { calls.append(\"literal\"); }, 0)", true, ""},
      {"vokSchedule(a, a.note, 0)", false, "a"},
      {"vokSchedule(a, held, 0)", false, "held"},
  };
  Run("held <- function() { calls.append(\"held\"); };");
  for (const Case& c : cases) {
    const std::size_t before = Log().size();
    EXPECT_TRUE(Schedules(c.call)) << c.call;
    // The warning is looked for only in log text written for this case.
    EXPECT_EQ(Log().find(warning, before) != std::string::npos, c.warned) << c.call;
    EXPECT_EQ(Frame(0.0), c.ran) << c.call;
  }
}

TEST_F(SchedulerTest, GoneTargetsAreDroppedAndFailuresDoNotStopTheFrame) {
  ASSERT_TRUE(Schedules("vokSchedule(b, b.fail, 1.0)"));
  // Nothing else holds Target("gone"), and c is nulled in the next statement, so both of these
  // calls find their target gone.
  ASSERT_TRUE(Schedules("vokSchedule(Target(\"gone\"), a.note, 1.0)"));
  ASSERT_TRUE(Schedules("vokSchedule(a, a.note, 1.5)"));
  Run("c <- Target(\"c\"); vokSchedule(c, c.note, 1.0); c = null;");
  // At 102, fail (due 101) throws first, yet a.note (due 101.5) still runs; the two gone targets
  // record nothing.
  EXPECT_EQ(Frame(2.0), "a");
  EXPECT_TRUE(LogHasInOrder({"failed on purpose", "*FUNCTION [fail()] " + ScriptsPath() + "/init.nut line [7]"}))
      << Log();
  EXPECT_NE(Log().find("] Error: Call to script function Target::fail() failed: "), std::string::npos) << Log();
  EXPECT_EQ(GetScheduler().PendingCount(), 0u);
}

TEST_F(SchedulerTest, ClearDropsEveryCall) {
  ASSERT_TRUE(Schedules("vokSchedule(a, a.note, 1.0)"));
  ASSERT_TRUE(Schedules("vokSchedule(a, a.again, 0)"));
  // Clearing drops both the timed call and the self-rescheduling one, so a later frame runs
  // neither.
  ClearScheduler();
  EXPECT_EQ(GetScheduler().PendingCount(), 0u);
  EXPECT_EQ(Frame(5.0), "");
}

}  // namespace
