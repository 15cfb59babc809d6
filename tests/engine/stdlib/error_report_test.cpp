/*
 * Checks the text builders that turn plain data into error reports. compile_error_report formats
 * one file, line, column and message. runtime_error_report takes an optional message and a list of
 * frames, each with a function name, source, line and typed locals. Frames are printed under
 * CALLSTACK in the order given, with `()` appended to the name, and the locals of every frame then
 * follow under LOCALS in that same frame order. Each local carries a kind and a separate value
 * field per kind, and only the field matching the kind is shown.
 */
#include "stdlib/error_report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sqe::stdlib {
namespace {

// Sets only the name and kind; callers fill in the one value field that their kind prints.
ReportLocal local(const std::string& name, ReportValueKind kind) {
  ReportLocal l;
  l.name = name;
  l.kind = kind;
  return l;
}

TEST(ErrorReport, CompileErrorLine) {
  EXPECT_EQ(compile_error_report("test.nut", 3, 14, "expression expected"),
            "test.nut line = (3) column = (14) : error expression expected\n");
}

TEST(ErrorReport, RuntimeReportListsCallStackThenLocals) {
  ReportLocal msg = local("msg", ReportValueKind::string);
  msg.text = "inside level2";
  ReportLocal num = local("num", ReportValueKind::integer);
  num.integer = 42;
  ReportLocal flt = local("flt", ReportValueKind::floating);
  flt.floating = 2.5f;
  ReportLocal flag = local("flag", ReportValueKind::boolean);
  flag.boolean = true;
  const std::vector<ReportFrame> frames = {
      {"level2",
       "21_uncaught_error.nut",
       12,
       {local("nothing", ReportValueKind::null), flag, flt, num, msg,
        local("p", ReportValueKind::table), local("this", ReportValueKind::table)}},
      {"level1",
       "21_uncaught_error.nut",
       16,
       {local("arr", ReportValueKind::array), local("this", ReportValueKind::table)}},
      {"main",
       "21_uncaught_error.nut",
       19,
       {local("vargv", ReportValueKind::array), local("this", ReportValueKind::table)}},
  };
  const std::string message = "the index 'subfield' does not exist";
  EXPECT_EQ(runtime_error_report(&message, frames),
            "\nAN ERROR HAS OCCURED [the index 'subfield' does not exist]\n"
            "\nCALLSTACK\n"
            "*FUNCTION [level2()] 21_uncaught_error.nut line [12]\n"
            "*FUNCTION [level1()] 21_uncaught_error.nut line [16]\n"
            "*FUNCTION [main()] 21_uncaught_error.nut line [19]\n"
            "\nLOCALS\n"
            "[nothing] NULL\n[flag] true\n[flt] 2.5\n[num] 42\n[msg] \"inside level2\"\n"
            "[p] TABLE\n[this] TABLE\n[arr] ARRAY\n[this] TABLE\n[vargv] ARRAY\n[this] TABLE\n");
}

TEST(ErrorReport, ValueFormsAndTheTenFrameLimit) {
  struct Case {
    ReportValueKind kind;
    const char* shown;
  };
  const Case cases[] = {
      {ReportValueKind::closure, "CLOSURE"},
      {ReportValueKind::native_closure, "NATIVECLOSURE"},
      {ReportValueKind::generator, "GENERATOR"},
      {ReportValueKind::userdata, "USERDATA"},
      {ReportValueKind::userpointer, "USERPOINTER"},
      {ReportValueKind::thread, "THREAD"},
      {ReportValueKind::class_object, "CLASS"},
      {ReportValueKind::instance, "INSTANCE"},
      {ReportValueKind::weakref, "WEAKREF"},
  };
  for (const Case& c : cases) {
    const std::vector<ReportFrame> frames = {{"f", "s.nut", 1, {local("x", c.kind)}}};
    // Kinds without a printable value show as their upper-case name. A null message is passed
    // because only the local's line matters here.
    EXPECT_NE(runtime_error_report(nullptr, frames).find(std::string("[x] ") + c.shown + "\n"),
              std::string::npos)
        << c.shown;
  }
  ReportLocal third = local("third", ReportValueKind::floating);
  third.floating = 0.1f;
  ReportLocal falsy = local("no", ReportValueKind::boolean);
  std::vector<ReportFrame> frames(12, ReportFrame{"f", "NATIVE", -1, {third, falsy}});
  const std::string report = runtime_error_report(nullptr, frames);
  // A null message prints as unknown in the header.
  EXPECT_EQ(report.rfind("\nAN ERROR HAS OCCURED [unknown]\n", 0), 0u);
  EXPECT_NE(report.find("*FUNCTION [f()] NATIVE line [-1]\n"), std::string::npos);
  // The float is widened and shown with 14 significant digits, so 0.1f appears as 0.10000000149012
  // while 2.5 in the test above stayed 2.5.
  EXPECT_NE(report.find("[third] 0.10000000149012\n[no] false\n"), std::string::npos);
  std::size_t listed = 0;
  for (std::size_t at = report.find("[third]"); at != std::string::npos;
       at = report.find("[third]", at + 1)) {
    ++listed;
  }
  // The locals of all twelve frames appear, so runtime_error_report itself applies no ten-frame
  // cap.
  EXPECT_EQ(listed, frames.size());  // which frames carry locals is the glue's choice
}

}  // namespace
}  // namespace sqe::stdlib
