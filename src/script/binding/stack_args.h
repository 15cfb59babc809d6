// StackArgs: a range-checked view of a native call's stack.
//
// Made as a local value when a native or variable handler starts; count is the
// stack size then (this-object, arguments and any free variables). Readers
// never raise: outside 1..count or for a value of another type they give 0,
// 0.0, false, null (or -1 for TypeAt). Owns nothing.
#pragma once

#include <sqapi.h>

class StackArgs {
 public:
  explicit StackArgs(HSQUIRRELVM v);

  SQInteger Count() const { return count_; }
  HSQUIRRELVM VM() const { return v_; }
  bool InRange(SQInteger i) const { return i >= 1 && i <= count_; }

  // -1 outside the range, else the value's type code.
  SQInteger TypeAt(SQInteger i) const;
  // A float is truncated toward zero.
  SQInteger IntAt(SQInteger i) const;
  // An integer is converted.
  SQFloat FloatAt(SQInteger i) const;
  // Only a real bool counts; an integer reads false.
  bool BoolAt(SQInteger i) const;
  const SQChar* StringAt(SQInteger i) const;
  // The raw handle (no reference taken); null outside the range.
  HSQOBJECT ObjectAt(SQInteger i) const;
  // The native pointer when the instance's class chain carries tag (0: any
  // class); null otherwise, with no error left behind.
  SQUserPointer InstanceAt(SQInteger i, SQUserPointer tag) const;
  // The payload of a userdata whose type tag equals tag; null otherwise.
  SQUserPointer UserDataAt(SQInteger i, SQUserPointer tag) const;

  // Push one result and give the count a native returns for it (1).
  SQInteger ReturnValue(const SQChar* value) const;
  SQInteger ReturnValue(SQFloat value) const;
  SQInteger ReturnValue(SQInteger value) const;
  SQInteger ReturnValue(bool value) const;
  SQInteger ReturnValue(SQUserPointer value) const;
  // The result of sq_throwerror, for a native to return.
  SQInteger RaiseError(const SQChar* text) const;

 private:
  HSQUIRRELVM v_;
  SQInteger count_;
};
