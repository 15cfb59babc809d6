// A scripted stand-in for the engine's C API, following the calling
// convention and the failure rules sqapi.h documents for the calls the
// binding's dispatch and StackArgs make: one value stack, native closures
// with free variables after the arguments, instances with a chain of class
// tags, userdata with payloads, a last error. Everything the binding links
// but these tests never reach is a stub that fails. It lets the dispatch and
// argument rules run without the engine; it is no script engine.
#pragma once

#include <sqapi.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

struct FakeValue {
  SQObjectType type = OT_NULL;
  SQInteger integer = 0;  // also the closure index of a native closure
  SQFloat number = 0.0f;
  bool boolean = false;
  std::string text;
  SQUserPointer pointer = nullptr;         // instance user pointer or user pointer value
  std::vector<SQUserPointer> chain;        // instance: the tags of its class chain
  SQUserPointer tag = nullptr;             // userdata tag
  std::shared_ptr<std::vector<unsigned char>> payload;  // userdata bytes
};

struct FakeClosure {
  SQFUNCTION function = nullptr;
  std::vector<FakeValue> freeVariables;  // in the order they appear on the stack
};

struct FakeVM {
  std::vector<FakeValue> stack;
  bool hasError = false;
  std::string lastError;
  std::vector<FakeClosure> closures;
  std::map<std::string, FakeValue> slots;  // every newslot, by key
};

// The result of calling a bound native.
struct FakeCallResult {
  SQInteger returned = 0;
  FakeValue value;       // the stack top when returned > 0
  std::string error;     // the last error when returned < 0
  SQInteger topAtCall = 0;
};

FakeVM& Fake();
HSQUIRRELVM FakeHandle();
// Calls the native bound under name with this and the arguments.
FakeCallResult FakeCall(const std::string& name, const FakeValue& self, const std::vector<FakeValue>& arguments);

FakeValue FakeNull();
FakeValue FakeInt(SQInteger value);
FakeValue FakeFloat(SQFloat value);
FakeValue FakeBool(bool value);
FakeValue FakeString(const char* text);
FakeValue FakeTable();
FakeValue FakeInstance(SQUserPointer pointer, std::vector<SQUserPointer> chain);
FakeValue FakeUserData(SQUserPointer payload, SQUserPointer tag);
