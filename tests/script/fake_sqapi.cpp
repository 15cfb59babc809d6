#include "fake_sqapi.h"

namespace {

FakeValue* At(SQInteger idx) {
  auto& stack = Fake().stack;
  const SQInteger size = static_cast<SQInteger>(stack.size());
  const SQInteger position = idx < 0 ? size + idx + 1 : idx;
  if (position < 1 || position > size) return nullptr;
  return &stack[static_cast<std::size_t>(position - 1)];
}

SQRESULT Fail(const char* message) {
  Fake().lastError = message;
  return SQ_ERROR;
}

}  // namespace

FakeVM& Fake() {
  static FakeVM vm;
  return vm;
}

HSQUIRRELVM FakeHandle() { return reinterpret_cast<HSQUIRRELVM>(&Fake()); }

FakeValue FakeInt(SQInteger value) {
  FakeValue v;
  v.type = OT_INTEGER;
  v.integer = value;
  return v;
}
FakeValue FakeFloat(SQFloat value) {
  FakeValue v;
  v.type = OT_FLOAT;
  v.number = value;
  return v;
}
FakeValue FakeBool(bool value) {
  FakeValue v;
  v.type = OT_BOOL;
  v.boolean = value;
  return v;
}
FakeValue FakeString(const char* text) {
  FakeValue v;
  v.type = OT_STRING;
  v.text = text;
  return v;
}
FakeValue FakeInstance(SQUserPointer pointer, SQUserPointer tag) {
  FakeValue v;
  v.type = OT_INSTANCE;
  v.pointer = pointer;
  v.tag = tag;
  return v;
}
FakeValue FakeUserData(SQUserPointer payload, SQUserPointer tag) {
  FakeValue v;
  v.type = OT_USERDATA;
  v.pointer = payload;
  v.tag = tag;
  return v;
}

extern "C" {

SQInteger sq_gettop(HSQUIRRELVM) { return static_cast<SQInteger>(Fake().stack.size()); }

SQObjectType sq_gettype(HSQUIRRELVM, SQInteger idx) {
  FakeValue* value = At(idx);
  return value ? value->type : OT_NULL;
}

SQRESULT sq_getinteger(HSQUIRRELVM, SQInteger idx, SQInteger* i) {
  FakeValue* value = At(idx);
  if (!value) return SQ_ERROR;
  if (value->type == OT_INTEGER) {
    *i = value->integer;
  } else if (value->type == OT_FLOAT) {
    *i = static_cast<SQInteger>(value->number);
  } else {
    return SQ_ERROR;
  }
  return SQ_OK;
}

SQRESULT sq_getfloat(HSQUIRRELVM, SQInteger idx, SQFloat* f) {
  FakeValue* value = At(idx);
  if (!value) return SQ_ERROR;
  if (value->type == OT_FLOAT) {
    *f = value->number;
  } else if (value->type == OT_INTEGER) {
    *f = static_cast<SQFloat>(value->integer);
  } else {
    return SQ_ERROR;
  }
  return SQ_OK;
}

SQRESULT sq_getbool(HSQUIRRELVM, SQInteger idx, SQBool* b) {
  FakeValue* value = At(idx);
  if (!value || value->type != OT_BOOL) return SQ_ERROR;
  *b = value->boolean ? SQTrue : SQFalse;
  return SQ_OK;
}

SQRESULT sq_getstring(HSQUIRRELVM, SQInteger idx, const SQChar** c) {
  FakeValue* value = At(idx);
  if (!value || value->type != OT_STRING) return Fail("wrong argument type");
  *c = value->text.c_str();
  return SQ_OK;
}

void sq_resetobject(HSQOBJECT* po) {
  po->type = OT_NULL;
  po->value.ref = nullptr;
}

SQRESULT sq_getstackobj(HSQUIRRELVM, SQInteger idx, HSQOBJECT* po) {
  FakeValue* value = At(idx);
  sq_resetobject(po);
  if (!value) return SQ_ERROR;
  po->type = value->type;
  if (value->type == OT_INTEGER) po->value.integer = value->integer;
  return SQ_OK;
}

// As documented: the pointer is written even when the tag check then fails.
SQRESULT sq_getinstanceup(HSQUIRRELVM, SQInteger idx, SQUserPointer* p, SQUserPointer typetag) {
  FakeValue* value = At(idx);
  if (!value || value->type != OT_INSTANCE) return Fail("the object is not a class instance");
  *p = value->pointer;
  if (typetag && value->tag != typetag) return Fail("invalid type tag");
  return SQ_OK;
}

void sq_reseterror(HSQUIRRELVM) { Fake().lastError.clear(); }

SQRESULT sq_getuserdata(HSQUIRRELVM, SQInteger idx, SQUserPointer* p, SQUserPointer* typetag) {
  FakeValue* value = At(idx);
  if (!value || value->type != OT_USERDATA) return Fail("wrong argument type");
  *p = value->pointer;
  if (typetag) *typetag = value->tag;
  return SQ_OK;
}

void sq_pushstring(HSQUIRRELVM, const SQChar* s, SQInteger) {
  Fake().pushed.push_back(s ? FakeString(s) : FakeValue());
}
void sq_pushfloat(HSQUIRRELVM, SQFloat f) { Fake().pushed.push_back(FakeFloat(f)); }
void sq_pushinteger(HSQUIRRELVM, SQInteger n) { Fake().pushed.push_back(FakeInt(n)); }
void sq_pushbool(HSQUIRRELVM, SQBool b) { Fake().pushed.push_back(FakeBool(b != 0)); }
void sq_pushuserpointer(HSQUIRRELVM, SQUserPointer p) {
  FakeValue v;
  v.type = OT_USERPOINTER;
  v.pointer = p;
  Fake().pushed.push_back(v);
}

SQRESULT sq_throwerror(HSQUIRRELVM, const SQChar* err) { return Fail(err); }

}  // extern "C"
