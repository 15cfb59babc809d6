// A small game folder for the script runtime's tests: the fixture game's
// databases, a scripts folder the test fills, types.db open as database 7 and
// the program log in the folder. Start() runs the server VM's start; the
// fixture clears the scheduler and shuts the VMs down after each test.
#pragma once

#include "core/settings.h"
#include "script/binding/squirrel_object.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

class RuntimeTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Writes a file below the scripts folder (folders made as needed).
  void Script(const std::string& relativePath, const std::string& text);
  // Runs a statement on types.db.
  void TypesSql(const std::string& sql);
  // StartVirtualMachine(0).
  int Start();
  // Runs source in the root table; false when it raised (the error is logged).
  bool Run(const std::string& source);
  // The value of a script expression as the VM's tostring gives it; "null"
  // for null, "<error>" when it raised.
  std::string Eval(const std::string& expression);
  // The strings of a global array joined by blanks; the array is emptied.
  std::string TakeStrings(const std::string& arrayName);
  // The root slot of that name.
  SquirrelObject Global(const std::string& name);

  std::string Log() const;
  bool LogHas(const std::string& line) const;
  // Whether the log holds these lines in this order.
  bool LogHasInOrder(const std::vector<std::string>& lines) const;
  std::string ScriptsPath() const { return game_.Path() + "/scripts"; }
  std::string GamePath() const { return game_.Path(); }

  testsupport::ScratchFolder game_;
  configStruct settings_;
};
