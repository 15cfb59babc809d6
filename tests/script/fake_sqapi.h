// A scripted stand-in for the few C API calls StackArgs makes, following the
// header's documented contract, so the range and type checks can be tested
// without the engine. One fake stack, values set up by the test.
#pragma once

#include <sqapi.h>

#include <string>
#include <vector>

struct FakeValue {
  SQObjectType type = OT_NULL;
  SQInteger integer = 0;
  SQFloat number = 0.0f;
  bool boolean = false;
  std::string text;
  SQUserPointer pointer = nullptr;  // instance user pointer or userdata payload
  SQUserPointer tag = nullptr;      // class tag or userdata tag
};

// The stack (position 1 first) and what the last calls left behind.
struct FakeVM {
  std::vector<FakeValue> stack;
  std::string lastError;
  std::vector<FakeValue> pushed;
};

FakeVM& Fake();
HSQUIRRELVM FakeHandle();
FakeValue FakeInt(SQInteger value);
FakeValue FakeFloat(SQFloat value);
FakeValue FakeBool(bool value);
FakeValue FakeString(const char* text);
FakeValue FakeInstance(SQUserPointer pointer, SQUserPointer tag);
FakeValue FakeUserData(SQUserPointer payload, SQUserPointer tag);
