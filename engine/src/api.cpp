// The C API: stack manipulation and object access on top of the VM. Every
// function catches script errors and reports them as SQ_ERROR with the last
// error set; nothing thrown inside the engine leaves through here.
#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "vm.h"

using namespace sqe;

// Wraps an API body so script errors and allocation failures come back as SQ_ERROR; it uses the
// enclosing function's parameter `v`, so it only fits functions that take one. Only the bad_alloc
// branch writes lasterror here, using the shared out-of-memory string rather than building a new
// one while memory is short.
#define GUARDED_BEGIN try {
#define GUARDED_END                                        \
  }                                                        \
  catch (ScriptError &) {                                  \
    return SQ_ERROR;                                       \
  }                                                        \
  catch (std::bad_alloc &) {                               \
    v->lasterror = v->ss->str_out_of_memory;         \
    return SQ_ERROR;                                       \
  }

// Common failure path for the API: stores the message as the last error and marks it as not yet
// reported, so the next report through the error handlers treats it as a fresh error.
static SQRESULT api_error(HSQUIRRELVM v, const char *msg) {
  v->lasterror = new_string(v, msg);
  v->error_reported = false;
  return SQ_ERROR;
}

// Builds a message such as "wrong argument type, expected 'class' got 'table'"; the received type
// name is cut to 50 characters, so the text always fits in the 200-byte buffer.
static SQRESULT wrong_type(HSQUIRRELVM v, const char *expected, const Value &got) {
  char buf[200];
  std::snprintf(buf, sizeof buf, "wrong argument type, expected '%s' got '%.50s'", expected, type_name(got.type));
  return api_error(v, buf);
}

// ---------------------------------------------------------------- lifetime
HSQUIRRELVM sq_open(SQInteger initialstacksize) {
  // The shared state belongs to the whole VM family; threads made later with sq_newthread point at
  // the same one, and sq_close frees it through the root VM.
  SharedState *ss = new SharedState();
  SQVM *v = new SQVM(ss);
  // The new VM starts with one reference, owned by the host handle this function returns.
  addref_obj(v);  // the host's reference
  ss->rootvm = v;
  // Zero or a negative size keeps whatever stack the VM constructor sets up.
  if (initialstacksize > 0) v->ensure(static_cast<uint32_t>(initialstacksize));
  // Order matters: the registry, the const table and the root table must all exist before the
  // default delegates and the base library register into them.
  ss->registry = new_table(v);
  ss->consttable = new_table(v);
  v->roottable = new_table(v);
  init_default_delegates(v);
  register_baselib(v, v->roottable.as<Table>());
  return v;
}

HSQUIRRELVM sq_newthread(HSQUIRRELVM friendvm, SQInteger initialstacksize) {
  // The new thread is pushed onto friendvm's stack; that stack slot keeps the thread alive, so the
  // host must keep it or hold a reference through a handle.
  SQVM *t = new_thread(friendvm);
  Value tv = make_value(t);
  if (initialstacksize > 0) t->ensure(static_cast<uint32_t>(initialstacksize));
  friendvm->push(tv);
  // When friendvm's root table is not a table, register_baselib receives nullptr instead of a
  // table.
  register_baselib(friendvm, friendvm->roottable.type == OT_TABLE ? friendvm->roottable.as<Table>() : nullptr);
  return t;
}

// Closing any VM of the family closes the whole family through its root VM; the VM itself is used
// only when the shared state records no root.
void sq_close(HSQUIRRELVM v) { close_family(v->ss->rootvm ? v->ss->rootvm : v); }

void sq_setforeignptr(HSQUIRRELVM v, SQUserPointer p) { v->foreignptr = p; }
SQUserPointer sq_getforeignptr(HSQUIRRELVM v) { return v->foreignptr; }
void sq_setprintfunc(HSQUIRRELVM v, SQPRINTFUNCTION printfunc, SQPRINTFUNCTION errfunc) {
  v->ss->printfn = printfunc;
  v->ss->errorfn = errfunc;
}
SQPRINTFUNCTION sq_getprintfunc(HSQUIRRELVM v) { return v->ss->printfn; }
SQPRINTFUNCTION sq_geterrorfunc(HSQUIRRELVM v) { return v->ss->errorfn; }

// Takes the handler from the top of the stack. Only closures, native closures and null are
// accepted; any other type is left on the stack and nothing changes. An empty frame is a no-op.
void sq_seterrorhandler(HSQUIRRELVM v) {
  if (v->top <= v->stackbase) return;
  Value &h = v->at(-1);
  if (h.type == OT_CLOSURE || h.type == OT_NATIVECLOSURE || h.type == OT_NULL) {
    v->errorhandler = h;
    v->pop();
  }
}
void sq_setcompilererrorhandler(HSQUIRRELVM v, SQCOMPILERERROR f) { v->ss->compilererror = f; }
void sq_enabledebuginfo(HSQUIRRELVM v, SQBool enable) { v->ss->debuginfo = enable != 0; }
void sq_notifyallexceptions(HSQUIRRELVM v, SQBool enable) { v->ss->notifyall = enable != 0; }
// Same acceptance rule as sq_seterrorhandler; passing null clears the script hook, and the native
// hook slot is set to nullptr in every case.
void sq_setdebughook(HSQUIRRELVM v) {
  if (v->top <= v->stackbase) return;
  Value &h = v->at(-1);
  if (h.type == OT_CLOSURE || h.type == OT_NATIVECLOSURE || h.type == OT_NULL) {
    v->set_debughook(h, nullptr);
    v->pop();
  }
}
// Installs a native hook and clears any script-level hook, because the script slot is passed an
// empty Value.
void sq_setnativedebughook(HSQUIRRELVM v, SQDEBUGHOOK hook) {
  v->set_debughook(Value(), hook);
}
SQInteger sq_getvmstate(HSQUIRRELVM v) { return v->state; }
// Does no work itself: a native function returns this flag to ask the VM to suspend the running
// call.
SQRESULT sq_suspendvm(HSQUIRRELVM) { return SQ_SUSPEND_FLAG; }

// The final flag is ignored. With resumedret, the value on top is popped and handed to the
// suspended code as the result of its suspend; with an empty frame, null is handed instead.
SQRESULT sq_wakeupvm(HSQUIRRELVM v, SQBool resumedret, SQBool retval, SQBool raiseerror, SQBool) {
  // Only a VM left suspended, for example by sq_call returning while suspended, can be woken.
  if (v->state != SQ_VMSTATE_SUSPENDED) return api_error(v, "cannot resume a vm that is not running any code");
  Value val;
  if (resumedret && v->top > v->stackbase) {
    val = v->at(-1);
    v->pop();
  }
  Value result;
  bool ok = wakeup_thread(v, v, val, result, raiseerror != 0);
  if (!ok) return SQ_ERROR;
  if (retval) v->push(result);
  return SQ_OK;
}

// ---------------------------------------------------------------- compile / call
SQRESULT sq_compilebuffer(HSQUIRRELVM v, const SQChar *s, SQInteger size, const SQChar *sourcename,
                          SQBool raiseerror) {
  // A negative size means the buffer is NUL-terminated; for example, passing -1 with "x=1"
  // compiles 3 bytes.
  if (size < 0) size = static_cast<SQInteger>(std::strlen(s));
  Value c = compile_source(v, s, static_cast<size_t>(size), sourcename, raiseerror != 0);
  // compile_source gives back null on a compile error, and in that case nothing is pushed.
  if (c.is_null()) return SQ_ERROR;
  v->push(c);
  return SQ_OK;
}

SQRESULT sq_compile(HSQUIRRELVM v, SQLEXREADFUNC read, SQUserPointer p, const SQChar *sourcename,
                    SQBool raiseerror) {
  // The whole source is read into memory before compiling; a reader returning 0 ends the input, so
  // a zero byte can never be part of the script.
  std::string buf;
  for (;;) {
    SQInteger c = read(p);
    if (c == 0) break;
    buf.push_back(static_cast<char>(c));
    // Reading stops with an error once the source passes 1<<28 bytes (268435456), so a reader that
    // never returns 0 cannot grow the buffer without limit.
    if (buf.size() > (1u << 28)) return api_error(v, "script too large");
  }
  return sq_compilebuffer(v, buf.data(), static_cast<SQInteger>(buf.size()), sourcename, raiseerror);
}

SQRESULT sq_call(HSQUIRRELVM v, SQInteger params, SQBool retval, SQBool raiseerror) {
  // params counts `this` plus the arguments and must be at least 1; the callable must sit just
  // below them. Example: stack [f, this, a] with params=2 gives argbase = top-2, so func = f and
  // the arguments are this and a.
  if (params < 1 || static_cast<uint32_t>(params) + 1 > v->top - v->stackbase) return api_error(v, "invalid call");
  uint32_t argbase = v->top - static_cast<uint32_t>(params);
  Value func = v->stack[argbase - 1];
  Value result;
  // Saved so that a suspended call can restore the host's view of the stack, with the callable and
  // its arguments still in place.
  uint32_t savedtop = v->top;
  // A VM the host runs is busy like a started thread: scripts see it running,
  // and its own call/wakeup refuse to enter it a second time.
  bool entered = v->state == SQ_VMSTATE_IDLE;
  // Only an idle VM is marked running here; a VM that is already running keeps its state, and it
  // is not reset afterwards.
  if (entered) v->state = SQ_VMSTATE_RUNNING;
  bool ok = vm_call(v, func, argbase, static_cast<uint32_t>(params), result, raiseerror != 0);
  if (ok && v->state == SQ_VMSTATE_SUSPENDED) {
    // The call ends for the host as if it had returned the value given to
    // suspend; the VM stays suspended for sq_wakeupvm.
    v->top = savedtop;
    // The argument slots are kept until the VM is woken; the state stays SUSPENDED, so the idle
    // reset below is skipped.
    v->suspend_restore_top = argbase;  // sq_wakeupvm consumes the arguments once the call ends
    if (retval) v->push(result);
    return SQ_OK;
  }
  if (entered) v->state = SQ_VMSTATE_IDLE;
  // Arguments are consumed; the callable stays.
  for (uint32_t i = argbase; i < v->top; ++i) v->stack[i].set_null();
  v->top = argbase;
  // The stack is shrunk only when no call is nested, so that no running frame loses slots it still
  // uses.
  if (v->ss->nesting == 0) v->trim_stack();
  if (!ok) return SQ_ERROR;
  if (retval) v->push(result);
  return SQ_OK;
}

// ---------------------------------------------------------------- stack
void sq_push(HSQUIRRELVM v, SQInteger idx) {
  // Copied before pushing because the push may reallocate the stack and invalidate the reference
  // that at() returned.
  Value x = v->at(idx);
  v->push(x);
}
void sq_pop(HSQUIRRELVM v, SQInteger n) {
  // Zero and negative counts do nothing.
  if (n > 0) v->pop(static_cast<uint32_t>(n));
}
void sq_poptop(HSQUIRRELVM v) { v->pop(1); }
void sq_remove(HSQUIRRELVM v, SQInteger idx) {
  uint32_t a = v->abs_index(idx);
  // Shifts every slot above the removed one down by one, then drops the duplicate left at the old
  // top.
  for (uint32_t i = a; i + 1 < v->top; ++i) v->stack[i] = std::move(v->stack[i + 1]);
  v->pop(1);
}
SQInteger sq_gettop(HSQUIRRELVM v) { return static_cast<SQInteger>(v->top - v->stackbase); }
void sq_settop(HSQUIRRELVM v, SQInteger newtop) {
  SQInteger cur = sq_gettop(v);
  // Shrinking pops the extra values; growing pushes nulls. Example: with top 2, settop(5) pushes 3
  // nulls and settop(0) pops 2.
  if (newtop < cur) v->pop(static_cast<uint32_t>(cur - newtop));
  else
    while (cur++ < newtop) v->push(Value());
}
SQRESULT sq_reservestack(HSQUIRRELVM v, SQInteger size) {
  // The sum is done in 64 bits so that a huge size cannot wrap around and slip under kMaxStack; a
  // negative size is refused.
  if (size < 0 || static_cast<uint64_t>(v->top) + static_cast<uint64_t>(size) > kMaxStack)
    return api_error(v, "stack overflow");
  v->ensure(v->top + static_cast<uint32_t>(size));
  return SQ_OK;
}
SQInteger sq_cmp(HSQUIRRELVM v) {
  // Compares the top value (a) against the one below it (b). A script error during comparison
  // returns 0, the same result as equal values, and nothing is popped.
  try {
    Value a = v->at(-1), b = v->at(-2);
    return vm_compare(v, a, b);
  } catch (ScriptError &) {
    return 0;
  }
}

// ---------------------------------------------------------------- push
void sq_pushroottable(HSQUIRRELVM v) { v->push(v->roottable); }
void sq_pushregistrytable(HSQUIRRELVM v) { v->push(v->ss->registry); }
void sq_pushconsttable(HSQUIRRELVM v) { v->push(v->ss->consttable); }
SQRESULT sq_setroottable(HSQUIRRELVM v) {
  Value &t = v->at(-1);
  // A null root table is accepted; sq_setconsttable below accepts only a table.
  if (t.type != OT_TABLE && t.type != OT_NULL) return api_error(v, "invalid type");
  v->roottable = t;
  v->pop();
  return SQ_OK;
}
SQRESULT sq_setconsttable(HSQUIRRELVM v) {
  Value &t = v->at(-1);
  if (t.type != OT_TABLE) return api_error(v, "invalid type, expected table");
  v->ss->consttable = t;
  v->pop();
  return SQ_OK;
}
void sq_pushstring(HSQUIRRELVM v, const SQChar *s, SQInteger len) {
  // A null C string pushes a script null rather than an empty string.
  if (!s) {
    v->push(Value());
    return;
  }
  // A negative len means the string is NUL-terminated and strlen gives its length.
  v->push(new_string(v, s, len < 0 ? static_cast<SQInteger>(std::strlen(s)) : len));
}
void sq_pushfloat(HSQUIRRELVM v, SQFloat f) { v->push(Value::flt(f)); }
void sq_pushinteger(HSQUIRRELVM v, SQInteger n) { v->push(Value::integer(n)); }
void sq_pushbool(HSQUIRRELVM v, SQBool b) { v->push(Value::boolean(b != 0)); }
void sq_pushuserpointer(HSQUIRRELVM v, SQUserPointer p) { v->push(Value::userpointer(p)); }
void sq_pushnull(HSQUIRRELVM v) { v->push(Value()); }
void sq_pushobject(HSQUIRRELVM v, HSQOBJECT obj) { v->push(Value::from_handle(obj)); }

// ---------------------------------------------------------------- read
SQObjectType sq_gettype(HSQUIRRELVM v, SQInteger idx) { return v->at(idx).type; }

SQRESULT sq_typeof(HSQUIRRELVM v, SQInteger idx) {
  GUARDED_BEGIN
  Value o = v->at(idx);
  // Wrapped in the error guard because vm_typeof may throw a script error.
  Value t = vm_typeof(v, o);
  v->push(t);
  return SQ_OK;
  GUARDED_END
}

SQInteger sq_getsize(HSQUIRRELVM v, SQInteger idx) {
  Value &o = v->at(idx);
  switch (o.type) {
    // Tables report their entry count and arrays their item count; a class or an instance reports
    // the user-data size set with sq_setclassudsize, not a member count.
    case OT_STRING: return str_of(o)->len;
    case OT_TABLE: return static_cast<SQInteger>(o.as<Table>()->count);
    case OT_ARRAY: return static_cast<SQInteger>(o.as<ArrayObj>()->items.size());
    case OT_USERDATA: return o.as<UserDataObj>()->size;
    case OT_CLASS: return o.as<ClassObj>()->udsize;
    case OT_INSTANCE: return o.as<InstanceObj>()->cls->udsize;
    default: {
      char buf[64];
      std::snprintf(buf, sizeof buf, "unexpected type %s", type_name(o.type));
      // Any other type gives -1 and sets the last error.
      api_error(v, buf);
      return -1;
    }
  }
}

SQHash sq_gethash(HSQUIRRELVM v, SQInteger idx) { return hash_value(v->at(idx)); }

SQRESULT sq_getbase(HSQUIRRELVM v, SQInteger idx) {
  Value &o = v->at(idx);
  if (o.type != OT_CLASS) return wrong_type(v, "class", o);
  Value b = o.as<ClassObj>()->base;
  v->push(b);
  return SQ_OK;
}

SQBool sq_instanceof(HSQUIRRELVM v) {
  // Expects the instance on top and the class just below it; nothing is popped. Wrong types return
  // false and also set the last error, so the host can tell false from failure through the last
  // error.
  Value &inst = v->at(-1), &cls = v->at(-2);
  if (inst.type != OT_INSTANCE || cls.type != OT_CLASS) {
    api_error(v, "invalid param type");
    return SQFalse;
  }
  return inst.as<InstanceObj>()->instance_of(cls.as<ClassObj>()) ? SQTrue : SQFalse;
}

SQRESULT sq_tostring(HSQUIRRELVM v, SQInteger idx) {
  GUARDED_BEGIN
  Value o = v->at(idx);
  // vm_tostring may call script code, hence the error guard; the result is pushed and the source
  // slot stays.
  Value s = vm_tostring(v, o);
  v->push(s);
  return SQ_OK;
  GUARDED_END
}

void sq_tobool(HSQUIRRELVM v, SQInteger idx, SQBool *b) { *b = is_false(v->at(idx)) ? SQFalse : SQTrue; }

SQRESULT sq_getstring(HSQUIRRELVM v, SQInteger idx, const SQChar **c) {
  Value &o = v->at(idx);
  if (o.type != OT_STRING) return wrong_type(v, "string", o);
  *c = str_of(o)->data;
  return SQ_OK;
}
SQRESULT sq_getinteger(HSQUIRRELVM v, SQInteger idx, SQInteger *i) {
  Value &o = v->at(idx);
  // A float is converted through float_to_int. Any type other than integer or float fails without
  // changing the last error.
  if (o.type == OT_INTEGER) *i = o.i();
  else if (o.type == OT_FLOAT) *i = float_to_int(o.f());
  else return SQ_ERROR;
  return SQ_OK;
}
SQRESULT sq_getfloat(HSQUIRRELVM v, SQInteger idx, SQFloat *f) {
  Value &o = v->at(idx);
  // Integers are accepted and converted to float; every other type fails without setting an error
  // message.
  if (!o.is_number()) return SQ_ERROR;
  *f = o.to_float();
  return SQ_OK;
}
SQRESULT sq_getbool(HSQUIRRELVM v, SQInteger idx, SQBool *b) {
  Value &o = v->at(idx);
  // Only a real bool is accepted; truthy values of other types fail, unlike sq_tobool.
  if (o.type != OT_BOOL) return SQ_ERROR;
  *b = o.v.boolean;
  return SQ_OK;
}
SQRESULT sq_getthread(HSQUIRRELVM v, SQInteger idx, HSQUIRRELVM *thread) {
  Value &o = v->at(idx);
  if (o.type != OT_THREAD) return wrong_type(v, "thread", o);
  *thread = o.as<SQVM>();
  return SQ_OK;
}
SQRESULT sq_getuserpointer(HSQUIRRELVM v, SQInteger idx, SQUserPointer *p) {
  Value &o = v->at(idx);
  if (o.type != OT_USERPOINTER) return wrong_type(v, "userpointer", o);
  *p = o.v.userpointer;
  return SQ_OK;
}
SQRESULT sq_getuserdata(HSQUIRRELVM v, SQInteger idx, SQUserPointer *p, SQUserPointer *typetag) {
  Value &o = v->at(idx);
  if (o.type != OT_USERDATA) return wrong_type(v, "userdata", o);
  *p = o.as<UserDataObj>()->payload;
  // The type tag is optional: passing a null typetag pointer reads only the payload.
  if (typetag) *typetag = o.as<UserDataObj>()->typetag;
  return SQ_OK;
}
SQRESULT sq_settypetag(HSQUIRRELVM v, SQInteger idx, SQUserPointer typetag) {
  Value &o = v->at(idx);
  // Only user data and classes can carry a tag; instances take theirs from their class, as
  // sq_getobjtypetag shows.
  if (o.type == OT_USERDATA) o.as<UserDataObj>()->typetag = typetag;
  else if (o.type == OT_CLASS) o.as<ClassObj>()->typetag = typetag;
  else return api_error(v, "invalid object type");
  return SQ_OK;
}
SQRESULT sq_getobjtypetag(const HSQOBJECT *o, SQUserPointer *typetag) {
  switch (o->type) {
    case OT_USERDATA: *typetag = static_cast<UserDataObj *>(o->value.ref)->typetag; return SQ_OK;
    case OT_CLASS: *typetag = static_cast<ClassObj *>(o->value.ref)->typetag; return SQ_OK;
    // An instance reports the tag of its own class only; base classes are not searched here.
    case OT_INSTANCE: *typetag = static_cast<InstanceObj *>(o->value.ref)->cls->typetag; return SQ_OK;
    default: return SQ_ERROR;
  }
}
SQRESULT sq_gettypetag(HSQUIRRELVM v, SQInteger idx, SQUserPointer *typetag) {
  // Converts the stack slot to a handle so the tag lookup in sq_getobjtypetag is shared, then adds
  // an error message on failure.
  SQObject h = v->at(idx).handle();
  if (SQ_FAILED(sq_getobjtypetag(&h, typetag))) return api_error(v, "invalid object type");
  return SQ_OK;
}
void sq_setreleasehook(HSQUIRRELVM v, SQInteger idx, SQRELEASEHOOK hook) {
  Value &o = v->at(idx);
  // Types other than user data, instance and class are ignored silently, with no error.
  if (o.type == OT_USERDATA) o.as<UserDataObj>()->hook = hook;
  else if (o.type == OT_INSTANCE) o.as<InstanceObj>()->hook = hook;
  else if (o.type == OT_CLASS) o.as<ClassObj>()->hook = hook;
}
SQChar *sq_getscratchpad(HSQUIRRELVM v, SQInteger minsize) {
  if (minsize < 0) minsize = 0;
  // Allocates one byte more than asked, which leaves room for a terminator, and never shrinks. The
  // buffer belongs to the shared state, so every VM of the family uses the same one, and a larger
  // request may move it.
  if (v->ss->scratch.size() < static_cast<size_t>(minsize) + 1) v->ss->scratch.resize(static_cast<size_t>(minsize) + 1);
  return v->ss->scratch.data();
}
SQRESULT sq_getclosureinfo(HSQUIRRELVM v, SQInteger idx, SQUnsignedInteger *nparams, SQUnsignedInteger *nfreevars) {
  Value &o = v->at(idx);
  if (o.type == OT_CLOSURE) {
    ClosureObj *c = o.as<ClosureObj>();
    *nparams = c->proto->nparams;
    *nfreevars = static_cast<SQUnsignedInteger>(c->outers.size());
    return SQ_OK;
  }
  if (o.type == OT_NATIVECLOSURE) {
    NativeClosureObj *c = o.as<NativeClosureObj>();
    *nparams = static_cast<SQUnsignedInteger>(c->nparamscheck);
    *nfreevars = static_cast<SQUnsignedInteger>(c->freevars.size());
    return SQ_OK;
  }
  return api_error(v, "the object is not a closure");
}
SQRESULT sq_setnativeclosurename(HSQUIRRELVM v, SQInteger idx, const SQChar *name) {
  Value &o = v->at(idx);
  if (o.type != OT_NATIVECLOSURE) return api_error(v, "the object is not a nativeclosure");
  // Replaces the name that sq_stackinfos reports for this native; without one it reports
  // "unknown".
  o.as<NativeClosureObj>()->name = new_string(v, name);
  return SQ_OK;
}
SQRESULT sq_setinstanceup(HSQUIRRELVM v, SQInteger idx, SQUserPointer p) {
  Value &o = v->at(idx);
  if (o.type != OT_INSTANCE) return api_error(v, "the object is not a class instance");
  o.as<InstanceObj>()->up = p;
  return SQ_OK;
}
SQRESULT sq_getinstanceup(HSQUIRRELVM v, SQInteger idx, SQUserPointer *p, SQUserPointer typetag) {
  Value &o = v->at(idx);
  if (o.type != OT_INSTANCE) return api_error(v, "the object is not a class instance");
  InstanceObj *in = o.as<InstanceObj>();
  *p = in->up;
  if (typetag) {
    // Walks from the instance's class through each base class; the call succeeds if any class in
    // the chain carries the requested tag.
    for (ClassObj *c = in->cls; c; c = c->base.is_null() ? nullptr : c->base.as<ClassObj>())
      if (c->typetag == typetag) return SQ_OK;
    return api_error(v, "invalid type tag");
  }
  return SQ_OK;
}
SQRESULT sq_setinstancehostvalue(HSQUIRRELVM v, SQInteger idx) {
  Value &o = v->at(idx);
  if (o.type != OT_INSTANCE) return api_error(v, "the object is not a class instance");
  // The value on top is stored and then popped; the instance is found by idx before the pop.
  o.as<InstanceObj>()->hostvalue = v->at(-1);
  v->pop();
  return SQ_OK;
}
SQRESULT sq_setclassudsize(HSQUIRRELVM v, SQInteger idx, SQInteger udsize) {
  Value &o = v->at(idx);
  if (o.type != OT_CLASS) return api_error(v, "the object is not a class");
  ClassObj *c = o.as<ClassObj>();
  // A locked class keeps its size, because instances may already depend on it.
  if (c->locked) return api_error(v, "the class is locked");
  // Sizes above 1<<24 (16777216 bytes) are refused, as are negative sizes.
  if (udsize < 0 || udsize > (1 << 24)) return api_error(v, "invalid size");
  c->udsize = udsize;
  return SQ_OK;
}
SQRESULT sq_getstackobj(HSQUIRRELVM v, SQInteger idx, HSQOBJECT *po) {
  *po = v->at(idx).handle();
  return SQ_OK;
}

// ---------------------------------------------------------------- create
void sq_newtable(HSQUIRRELVM v) { v->push(new_table(v)); }
// The capacity hint is clamped to 0..1<<24; for example, 100000000 becomes 16777216 and -5 becomes
// 0.
void sq_newtableex(HSQUIRRELVM v, SQInteger cap) { v->push(new_table(v, cap > 0 ? static_cast<uint32_t>(cap > (1 << 24) ? (1 << 24) : cap) : 0)); }
// A negative size creates an empty array.
void sq_newarray(HSQUIRRELVM v, SQInteger size) { v->push(new_array(v, size > 0 ? static_cast<size_t>(size) : 0)); }
SQUserPointer sq_newuserdata(HSQUIRRELVM v, SQUnsignedInteger size) {
  UserDataObj *u = new UserDataObj(v->ss, static_cast<SQInteger>(size));
  v->push(make_value(u));
  // The returned payload belongs to the pushed user data and stays valid only while that object is
  // alive.
  return u->payload;
}
void sq_newclosure(HSQUIRRELVM v, SQFUNCTION func, SQUnsignedInteger nfreevars) {
  NativeClosureObj *nc = new NativeClosureObj(v->ss, func);
  Value ncv = make_value(nc);
  // The last value pushed becomes the first free variable.
  for (SQUnsignedInteger i = 0; i < nfreevars && v->top > v->stackbase; ++i) {
    nc->freevars.push_back(v->at(-1));
    v->pop();
  }
  v->push(ncv);
}
SQRESULT sq_setparamscheck(HSQUIRRELVM v, SQInteger nparamscheck, const SQChar *typemask) {
  Value &o = v->at(-1);
  if (o.type != OT_NATIVECLOSURE) return api_error(v, "native closure expected");
  NativeClosureObj *nc = o.as<NativeClosureObj>();
  std::vector<uint32_t> mask;
  if (typemask && !compile_typemask(typemask, mask)) return api_error(v, "invalid typemask");
  nc->typecheck = mask;
  // SQ_MATCHTYPEMASKSTRING sets the check count to the number of entries in the compiled mask; for
  // example, a mask of three types gives 3.
  nc->nparamscheck = nparamscheck == SQ_MATCHTYPEMASKSTRING ? static_cast<SQInteger>(mask.size()) : nparamscheck;
  return SQ_OK;
}
SQRESULT sq_bindenv(HSQUIRRELVM v, SQInteger idx) {
  Value &o = v->at(idx);
  Value &env = v->at(-1);
  // Only tables, classes and instances can serve as an environment, and the closure gets a weak
  // reference to it, so binding does not keep the environment alive.
  if (env.type != OT_TABLE && env.type != OT_CLASS && env.type != OT_INSTANCE)
    return api_error(v, "invalid environment");
  Value w = get_weakref(v->ss, env);
  if (o.type == OT_CLOSURE) {
    ClosureObj *src = o.as<ClosureObj>();
    // Binding never changes the original closure: a copy that shares the prototype, outers,
    // defaults and base is made, and it then replaces the environment on top of the stack.
    ClosureObj *c = new ClosureObj(v->ss, src->proto);
    Value cv = make_value(c);
    c->outers = src->outers;
    c->defaults = src->defaults;
    c->base = src->base;
    c->bind_env(w);
    // Pops the environment and pushes the bound copy in its place; the original closure stays at
    // idx.
    v->pop();
    v->push(cv);
    return SQ_OK;
  }
  if (o.type == OT_NATIVECLOSURE) {
    NativeClosureObj *src = o.as<NativeClosureObj>();
    // The native copy keeps the function, free variables, type checks and name, so it behaves
    // exactly like the source apart from its environment.
    NativeClosureObj *c = new NativeClosureObj(v->ss, src->fn);
    Value cv = make_value(c);
    c->freevars = src->freevars;
    c->typecheck = src->typecheck;
    c->nparamscheck = src->nparamscheck;
    c->name = src->name;
    c->env = w;
    v->pop();
    v->push(cv);
    return SQ_OK;
  }
  return api_error(v, "the target is not a closure");
}
SQRESULT sq_newclass(HSQUIRRELVM v, SQBool hasbase) {
  GUARDED_BEGIN
  ClassObj *base = nullptr;
  Value bv;
  if (hasbase) {
    bv = v->at(-1);
    // A non-class base is refused before anything is popped, so the stack is unchanged on this
    // error.
    if (bv.type != OT_CLASS) return api_error(v, "invalid base type");
    base = bv.as<ClassObj>();
    v->pop();
  }
  ClassObj *c = vm_new_class(v, base, Value());
  Value cv = make_value(c);
  release_obj(c);
  v->push(cv);
  return SQ_OK;
  GUARDED_END
}
SQRESULT sq_createinstance(HSQUIRRELVM v, SQInteger idx) {
  Value &o = v->at(idx);
  if (o.type != OT_CLASS) return wrong_type(v, "class", o);
  Value inst = vm_create_instance(v, o.as<ClassObj>());
  v->push(inst);
  return SQ_OK;
}
SQRESULT sq_setattributes(HSQUIRRELVM v, SQInteger idx) {
  Value &o = v->at(idx);
  if (o.type != OT_CLASS) return wrong_type(v, "class", o);
  ClassObj *c = o.as<ClassObj>();
  // Expects the key below and the new attributes on top. A null key targets the class's own
  // attributes; on success both are popped and the previous value is pushed.
  Value key = v->at(-2), val = v->at(-1);
  Value old;
  if (key.is_null()) {
    old = c->attributes;
    c->attributes = val;
  } else {
    Value enc;
    if (!c->member_table()->get(key, enc)) return api_error(v, "wrong index");
    // The member table stores an encoded integer whose low two bits give the member kind and whose
    // higher bits give an index. Example: enc 9 gives index 9>>2 = 2 and kind 9&3 = 1.
    size_t i = static_cast<size_t>(enc.i() >> 2);
    auto &vec = (enc.i() & 3) == MK_FIELD ? c->field_attrs : c->method_attrs;
    old = vec[i];
    vec[i] = val;
  }
  v->pop(2);
  v->push(old);
  return SQ_OK;
}
SQRESULT sq_getattributes(HSQUIRRELVM v, SQInteger idx) {
  Value &o = v->at(idx);
  if (o.type != OT_CLASS) return wrong_type(v, "class", o);
  ClassObj *c = o.as<ClassObj>();
  Value key = v->at(-1);
  Value r;
  if (key.is_null()) {
    r = c->attributes;
  } else {
    Value enc;
    // On an unknown member the key is popped before failing, which unlike sq_setattributes leaves
    // the stack one value shorter.
    if (!c->member_table()->get(key, enc)) {
      v->pop();
      return api_error(v, "wrong index");
    }
    size_t i = static_cast<size_t>(enc.i() >> 2);
    r = (enc.i() & 3) == MK_FIELD ? c->field_attrs[i] : c->method_attrs[i];
  }
  v->pop();
  v->push(r);
  return SQ_OK;
}
SQRESULT sq_getclass(HSQUIRRELVM v, SQInteger idx) {
  Value &o = v->at(idx);
  if (o.type != OT_INSTANCE) return wrong_type(v, "instance", o);
  // Pushes the instance's class; the instance stays at idx.
  Value c = make_value(o.as<InstanceObj>()->cls);
  v->push(c);
  return SQ_OK;
}
void sq_weakref(HSQUIRRELVM v, SQInteger idx) {
  // Copied first because the push may move the stack.
  Value o = v->at(idx);
  v->push(get_weakref(v->ss, o));
}
SQRESULT sq_getweakrefval(HSQUIRRELVM v, SQInteger idx) {
  Value &o = v->at(idx);
  if (o.type != OT_WEAKREF) return api_error(v, "the object must be a weakref");
  // Pushes the referenced object, which may be null if the target is gone.
  Value t = o.as<WeakRefObj>()->get();
  v->push(t);
  return SQ_OK;
}
SQRESULT sq_getdefaultdelegate(HSQUIRRELVM v, SQObjectType t) {
  Value probe;
  // A Value with only its type set serves as a probe, because default_delegate chooses the
  // delegate by type alone.
  probe.type = t;
  Value d = default_delegate(v, probe);
  if (d.is_null()) return api_error(v, "the type doesn't have a default delegate");
  v->push(d);
  return SQ_OK;
}

// ---------------------------------------------------------------- manipulate
SQRESULT sq_newslot(HSQUIRRELVM v, SQInteger idx, SQBool bstatic) {
  // Copied before the pops so that a negative idx still refers to the slot the host meant.
  Value o = v->at(idx);
  if (v->at(-2).is_null()) return api_error(v, "null is not a valid key");
  Value key = v->at(-2), val = v->at(-1);
  // Key and value are popped before the guarded part, so on any later error they are already gone.
  v->pop(2);
  GUARDED_BEGIN
  if (o.type == OT_INSTANCE) throw_error(v, "class instances do not support the new slot operator");
  if (o.type != OT_TABLE && o.type != OT_CLASS) throw_error(v, "indexing %s with %s", type_name(o.type), type_name(key.type));
  vm_newslot(v, o, key, val, bstatic != 0);
  return SQ_OK;
  GUARDED_END
}
SQRESULT sq_deleteslot(HSQUIRRELVM v, SQInteger idx, SQBool pushval) {
  GUARDED_BEGIN
  Value o = v->at(idx), key = v->at(-1);
  // vm_delete may run script code, so it is guarded; on success the key is popped and, if asked,
  // the removed value is pushed.
  Value old = vm_delete(v, o, key);
  v->pop();
  if (pushval) v->push(old);
  return SQ_OK;
  GUARDED_END
}
SQRESULT sq_rawdeleteslot(HSQUIRRELVM v, SQInteger idx, SQBool pushval) {
  Value o = v->at(idx), key = v->at(-1);
  if (o.type != OT_TABLE) return api_error(v, "rawdeleteslot works only on tables");
  Value old;
  // No delegates or metamethods are involved; if the key is missing, the pushed value is null and
  // the call still succeeds.
  o.as<Table>()->get(key, old);
  o.as<Table>()->remove(key);
  v->pop();
  if (pushval) v->push(old);
  return SQ_OK;
}
SQRESULT sq_set(HSQUIRRELVM v, SQInteger idx) {
  GUARDED_BEGIN
  Value o = v->at(idx), key = v->at(-2), val = v->at(-1);
  // A non-raw set, so delegates and metamethods take part; on error nothing is popped.
  vm_set(v, o, key, val, false);
  v->pop(2);
  return SQ_OK;
  GUARDED_END
}
SQRESULT sq_get(HSQUIRRELVM v, SQInteger idx) {
  Value o = v->at(idx), key = v->at(-1);
  // The key is popped up front; on failure the stack is one value shorter and nothing is pushed.
  v->pop();
  GUARDED_BEGIN
  Value out;
  if (!vm_get(v, o, key, out, false, false))
    throw_error(v, "the index '%s' does not exist", printable(key).c_str());
  v->push(out);
  return SQ_OK;
  GUARDED_END
}
SQRESULT sq_rawget(HSQUIRRELVM v, SQInteger idx) {
  Value o = v->at(idx), key = v->at(-1);
  v->pop();
  Value out;
  switch (o.type) {
    case OT_TABLE:
    case OT_CLASS:
    case OT_INSTANCE:
      // The raw flag skips delegates and metamethods.
      if (vm_get(v, o, key, out, true, false)) break;
      return api_error(v, "the index doesn't exist");
    case OT_ARRAY:
      // Arrays accept only numeric keys; a float key is passed to vm_get as it is.
      if (!key.is_number()) return api_error(v, "invalid index type for an array");
      if (vm_get(v, o, key, out, true, false)) break;
      return api_error(v, "the index doesn't exist");
    default: return api_error(v, "rawget works only on array/table/instance and class");
  }
  v->push(out);
  return SQ_OK;
}
SQRESULT sq_rawset(HSQUIRRELVM v, SQInteger idx) {
  Value o = v->at(idx), key = v->at(-2), val = v->at(-1);
  // A null key is refused with both key and value popped.
  if (key.is_null()) {
    v->pop(2);
    return api_error(v, "null key");
  }
  switch (o.type) {
    case OT_TABLE: o.as<Table>()->set(key, val); break;
    case OT_CLASS:
      try {
        // On a class, a raw set goes through vm_newmember, so it can create a member, not only
        // overwrite one.
        vm_newmember(v, o.as<ClassObj>(), key, val, Value(), false, true);
      } catch (ScriptError &) {
        v->pop(2);
        return SQ_ERROR;
      }
      break;
    case OT_INSTANCE: {
      Value enc;
      InstanceObj *in = o.as<InstanceObj>();
      // Instances accept only existing fields, because methods are shared through the class and
      // cannot be set per instance.
      if (!in->cls->member_table()->get(key, enc) || (enc.i() & 3) != MK_FIELD)
        return api_error(v, "the index doesn't exist");
      in->fields[static_cast<size_t>(enc.i() >> 2)] = val;
      break;
    }
    case OT_ARRAY: {
      if (!key.is_number()) return api_error(v, "invalid index type for an array");
      // A float key is converted with to_int, and the index must already exist; raw set never
      // grows an array.
      SQInteger i = key.to_int();
      auto &items = o.as<ArrayObj>()->items;
      if (i < 0 || static_cast<size_t>(i) >= items.size()) return api_error(v, "the index doesn't exist");
      items[static_cast<size_t>(i)] = val;
      break;
    }
    default: v->pop(2); return api_error(v, "rawset works only on array/table/class and instance");
  }
  v->pop(2);
  return SQ_OK;
}
static ArrayObj *array_at(HSQUIRRELVM v, SQInteger idx) {
  Value &o = v->at(idx);
  return o.type == OT_ARRAY ? o.as<ArrayObj>() : nullptr;
}
SQRESULT sq_arrayappend(HSQUIRRELVM v, SQInteger idx) {
  ArrayObj *a = array_at(v, idx);
  if (!a) return api_error(v, "the object is not an array");
  // The value on top is appended, then popped.
  a->items.push_back(v->at(-1));
  v->pop();
  return SQ_OK;
}
SQRESULT sq_arraypop(HSQUIRRELVM v, SQInteger idx, SQBool pushval) {
  ArrayObj *a = array_at(v, idx);
  if (!a) return api_error(v, "the object is not an array");
  // Popping an empty array is an error rather than a null result.
  if (a->items.empty()) return api_error(v, "empty array");
  Value x = a->items.back();
  a->items.pop_back();
  if (pushval) v->push(x);
  return SQ_OK;
}
SQRESULT sq_arrayresize(HSQUIRRELVM v, SQInteger idx, SQInteger newsize) {
  ArrayObj *a = array_at(v, idx);
  if (!a) return api_error(v, "the object is not an array");
  if (newsize < 0) return api_error(v, "negative size");
  // Sizes above 1<<24 (16777216 items) are refused before resizing; new slots take Value's
  // default.
  if (newsize > (1 << 24)) return api_error(v, "out of memory");
  a->items.resize(static_cast<size_t>(newsize));
  return SQ_OK;
}
SQRESULT sq_arrayreverse(HSQUIRRELVM v, SQInteger idx) {
  ArrayObj *a = array_at(v, idx);
  if (!a) return api_error(v, "the object is not an array");
  std::reverse(a->items.begin(), a->items.end());
  return SQ_OK;
}
SQRESULT sq_arrayremove(HSQUIRRELVM v, SQInteger idx, SQInteger itemidx) {
  ArrayObj *a = array_at(v, idx);
  if (!a) return api_error(v, "the object is not an array");
  if (itemidx < 0 || static_cast<size_t>(itemidx) >= a->items.size()) return api_error(v, "idx out of range");
  // Items after itemidx move down by one; valid indexes are 0..size-1.
  a->items.erase(a->items.begin() + itemidx);
  return SQ_OK;
}
SQRESULT sq_arrayinsert(HSQUIRRELVM v, SQInteger idx, SQInteger destpos) {
  ArrayObj *a = array_at(v, idx);
  if (!a) return api_error(v, "the object is not an array");
  // destpos may equal the size, which appends; for example, inserting at 3 into a 3-item array
  // puts the value last.
  if (destpos < 0 || static_cast<size_t>(destpos) > a->items.size()) return api_error(v, "index out of range");
  a->items.insert(a->items.begin() + destpos, v->at(-1));
  v->pop();
  return SQ_OK;
}
SQRESULT sq_setdelegate(HSQUIRRELVM v, SQInteger idx) {
  Value o = v->at(idx), d = v->at(-1);
  if (d.type != OT_TABLE && d.type != OT_NULL) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "unexpected type %s", type_name(d.type));
    return api_error(v, buf);
  }
  Table *dt = d.type == OT_TABLE ? d.as<Table>() : nullptr;
  if (o.type == OT_TABLE) {
    // Walks the chain that would form from the new delegate; if it reaches the target table
    // itself, the link would close a loop and is refused.
    for (Table *x = dt; x; x = x->delegate)
      if (x == o.as<Table>()) return api_error(v, "delagate cycle");
    o.as<Table>()->set_delegate(dt);
  } else if (o.type == OT_USERDATA) {
    UserDataObj *u = o.as<UserDataObj>();
    // The new delegate is referenced before the old one is released, so reassigning the same table
    // cannot free it in between.
    if (dt) addref_obj(dt);
    Table *old = u->delegate;
    u->delegate = dt;
    if (old) release_obj(old);
  } else {
    char buf[64];
    std::snprintf(buf, sizeof buf, "unexpected type %s", type_name(o.type));
    return api_error(v, buf);
  }
  v->pop();
  return SQ_OK;
}
SQRESULT sq_getdelegate(HSQUIRRELVM v, SQInteger idx) {
  Value &o = v->at(idx);
  Table *d;
  if (o.type == OT_TABLE) d = o.as<Table>()->delegate;
  else if (o.type == OT_USERDATA) d = o.as<UserDataObj>()->delegate;
  else return api_error(v, "wrong type");
  // An object without a delegate pushes null, which is not an error.
  v->push(d ? make_value(d) : Value());
  return SQ_OK;
}
SQRESULT sq_clone(HSQUIRRELVM v, SQInteger idx) {
  GUARDED_BEGIN
  Value o = v->at(idx);
  // vm_clone may run script code, so it is guarded; the clone is pushed and the source stays at
  // idx.
  Value c = vm_clone(v, o);
  v->push(c);
  return SQ_OK;
  GUARDED_END
}
SQRESULT sq_setfreevariable(HSQUIRRELVM v, SQInteger idx, SQUnsignedInteger nval) {
  Value &o = v->at(idx);
  Value val = v->at(-1);
  if (o.type == OT_NATIVECLOSURE) {
    auto &fv = o.as<NativeClosureObj>()->freevars;
    // The index must name an existing free variable; this call never adds one.
    if (nval >= fv.size()) return api_error(v, "invalid free var index");
    fv[nval] = val;
  } else if (o.type == OT_CLOSURE) {
    auto &ov = o.as<ClosureObj>()->outers;
    if (nval >= ov.size()) return api_error(v, "invalid free var index");
    // A script closure's outer is written through its shared cell, so every closure capturing that
    // variable sees the new value.
    ov[nval].as<OuterObj>()->ref() = val;
  } else {
    return api_error(v, "the object is not a closure");
  }
  v->pop();
  return SQ_OK;
}
SQRESULT sq_next(HSQUIRRELVM v, SQInteger idx) {
  GUARDED_BEGIN
  Value o = v->at(idx);
  // Generators cannot be walked with this iterator protocol.
  if (o.type == OT_GENERATOR) return api_error(v, "cannot iterate a generator");
  // The iterator sits on top, starting from null; each step replaces it in place and pushes key
  // then value. When vm_next reports the end, the call returns SQ_ERROR and pushes nothing.
  Value it = v->at(-1), k, val;
  if (!vm_next(v, o, it, k, val)) return SQ_ERROR;
  v->at(-1) = it;
  v->push(k);
  v->push(val);
  return SQ_OK;
  GUARDED_END
}
SQRESULT sq_clear(HSQUIRRELVM v, SQInteger idx) {
  Value &o = v->at(idx);
  if (o.type == OT_TABLE) o.as<Table>()->clear();
  else if (o.type == OT_ARRAY) o.as<ArrayObj>()->items.clear();
  else return api_error(v, "clear only works on table and array");
  return SQ_OK;
}

// ---------------------------------------------------------------- errors
SQRESULT sq_throwerror(HSQUIRRELVM v, const SQChar *err) { return api_error(v, err ? err : ""); }
SQRESULT sq_throwobject(HSQUIRRELVM v) {
  // The object on top becomes the last error as it is, rather than as a string, and is popped.
  v->lasterror = v->at(-1);
  v->error_reported = false;
  v->pop();
  return SQ_ERROR;
}
void sq_reseterror(HSQUIRRELVM v) { v->lasterror.set_null(); }
void sq_getlasterror(HSQUIRRELVM v) { v->push(v->lasterror); }

// ---------------------------------------------------------------- handles
void sq_resetobject(HSQOBJECT *po) {
  po->type = OT_NULL;
  po->value.ref = nullptr;
}
void sq_addref(HSQUIRRELVM v, HSQOBJECT *po) {
  // Value types carry no reference count and are ignored. For the others, the engine count is
  // raised and the host count of that object is kept in the shared hostrefs map.
  if (!ISREFCOUNTED(po->type)) return;
  addref_obj(po->value.ref);
  ++v->ss->hostrefs[po->value.ref];
}
SQBool sq_release(HSQUIRRELVM v, HSQOBJECT *po) {
  // Objects the host never addref'd return true without touching the engine count, so an extra
  // release cannot drop a reference the host does not own.
  if (!ISREFCOUNTED(po->type)) return SQTrue;
  auto it = v->ss->hostrefs.find(po->value.ref);
  if (it == v->ss->hostrefs.end()) return SQTrue;
  // Returns true only when this call removed the host's last reference.
  bool last = --it->second == 0;
  if (last) v->ss->hostrefs.erase(it);
  release_obj(po->value.ref);
  return last ? SQTrue : SQFalse;
}
SQUnsignedInteger sq_getrefcount(HSQUIRRELVM v, HSQOBJECT *po) {
  // Counts only references taken with sq_addref; sq_getobjrefcount below returns the engine's full
  // count instead.
  if (!ISREFCOUNTED(po->type)) return 0;
  auto it = v->ss->hostrefs.find(po->value.ref);
  return it == v->ss->hostrefs.end() ? 0 : it->second;
}
SQUnsignedInteger sq_getobjrefcount(const HSQOBJECT *po) {
  if (!ISREFCOUNTED(po->type) || !po->value.ref) return 0;
  return po->value.ref->refcount;
}
const SQChar *sq_objtostring(const HSQOBJECT *o) {
  // Points at the string object's data and is valid only while that object is alive; other types
  // give nullptr.
  return o->type == OT_STRING ? static_cast<StringObj *>(o->value.ref)->data : nullptr;
}
SQBool sq_objtobool(const HSQOBJECT *o) { return o->type == OT_BOOL ? o->value.boolean : SQFalse; }
SQInteger sq_objtointeger(const HSQOBJECT *o) {
  // Non-numeric handles give 0, the same as a real zero.
  if (o->type == OT_INTEGER) return o->value.integer;
  if (o->type == OT_FLOAT) return float_to_int(o->value.flt);
  return 0;
}
SQFloat sq_objtofloat(const HSQOBJECT *o) {
  if (o->type == OT_FLOAT) return o->value.flt;
  if (o->type == OT_INTEGER) return static_cast<SQFloat>(o->value.integer);
  return 0;
}
SQUserPointer sq_objtouserpointer(const HSQOBJECT *o) {
  return o->type == OT_USERPOINTER ? o->value.userpointer : nullptr;
}

// ---------------------------------------------------------------- debug
SQRESULT sq_stackinfos(HSQUIRRELVM v, SQInteger level, SQStackInfos *si) {
  // Level 0 is the innermost frame; a level past the outermost fails.
  if (level < 0 || static_cast<size_t>(level) >= v->frames.size()) return SQ_ERROR;
  CallFrame &f = v->frames[v->frames.size() - 1 - static_cast<size_t>(level)];
  if (f.closure.type == OT_CLOSURE) {
    FuncProto *p = f.closure.as<ClosureObj>()->proto;
    si->funcname = p->name.type == OT_STRING ? str_of(p->name)->data : nullptr;
    si->source = p->source.type == OT_STRING ? str_of(p->source)->data : "";
    uint32_t pc = static_cast<uint32_t>(f.ip - p->code.data());
    // The saved instruction pointer is one past the instruction being run, so one is subtracted
    // before looking up the line. This is skipped when the frame is resuming after a yield, and at
    // pc 0.
    if (!(f.flags & FF_AFTER_YIELD) && pc > 0) --pc;
    si->line = p->line_at(pc);
  } else {
    NativeClosureObj *n = f.closure.as<NativeClosureObj>();
    si->funcname = n->name.type == OT_STRING ? str_of(n->name)->data : "unknown";
    si->source = "NATIVE";
    si->line = -1;
  }
  return SQ_OK;
}

const SQChar *sq_getlocal(HSQUIRRELVM v, SQUnsignedInteger level, SQUnsignedInteger idx) {
  // Walks frames counted from the innermost, like sq_stackinfos; native frames have no locals.
  if (level >= v->frames.size()) return nullptr;
  CallFrame &f = v->frames[v->frames.size() - 1 - level];
  if (f.closure.type != OT_CLOSURE) return nullptr;
  ClosureObj *c = f.closure.as<ClosureObj>();
  FuncProto *p = c->proto;
  // Indexes cover the outer variables first, then the live locals. Example: with 2 outers, idx 3
  // becomes local index 1, the second most recently declared local still in scope.
  if (idx < c->outers.size()) {
    v->push(c->outers[idx].as<OuterObj>()->ref());
    return p->outers[idx].name.type == OT_STRING ? str_of(p->outers[idx].name)->data : "";
  }
  idx -= static_cast<SQUnsignedInteger>(c->outers.size());
  uint32_t pc = static_cast<uint32_t>(f.ip - p->code.data());
  if (pc > 0) --pc;
  // Most recently declared first: walk the records backwards.
  for (size_t i = p->locals.size(); i-- > 0;) {
    const LocalVarInfo &li = p->locals[i];
    // A local counts only when the pc lies in its [start_pc, end_pc) range, so locals from closed
    // blocks are skipped.
    if (li.start_pc <= pc && pc < li.end_pc) {
      if (idx == 0) {
        v->push(v->stack[f.base + li.slot]);
        return str_of(li.name)->data;
      }
      --idx;
    }
  }
  return nullptr;
}

const SQChar *sq_getfreevariable(HSQUIRRELVM v, SQInteger idx, SQUnsignedInteger nval) {
  Value &o = v->at(idx);
  if (o.type == OT_CLOSURE) {
    ClosureObj *c = o.as<ClosureObj>();
    if (nval >= c->outers.size()) return nullptr;
    v->push(c->outers[nval].as<OuterObj>()->ref());
    // The value is pushed and the returned name comes from the prototype's outer record at the
    // same index.
    return str_of(c->proto->outers[nval].name)->data;
  }
  if (o.type == OT_NATIVECLOSURE) {
    NativeClosureObj *c = o.as<NativeClosureObj>();
    if (nval >= c->freevars.size()) return nullptr;
    v->push(c->freevars[nval]);
    // Native free variables have no names, so a fixed label is returned.
    return "@NATIVE";
  }
  return nullptr;
}

// ---------------------------------------------------------------- memory
size_t sq_getmemoryused(HSQUIRRELVM v) { return v->ss->mem_used; }
// A limit of 0 means no limit and is stored as SIZE_MAX.
void sq_setmemorylimit(HSQUIRRELVM v, size_t bytes) { v->ss->mem_limit = bytes ? bytes : SIZE_MAX; }
SQRESULT sq_chargememory(HSQUIRRELVM v, SQInteger bytes) {
  if (bytes < 0) {
    // Negative amounts refund memory. Example: -100 returns 100 bytes to the count and always
    // succeeds.
    refund_memory(v->ss, static_cast<size_t>(-static_cast<int64_t>(bytes)));
    return SQ_OK;
  }
  try {
    // charge_memory throws bad_alloc when the charge cannot be taken, which this turns into
    // SQ_ERROR with the out-of-memory message.
    charge_memory(v->ss, static_cast<size_t>(bytes));
  } catch (std::bad_alloc &) {
    v->lasterror = v->ss->str_out_of_memory;
    return SQ_ERROR;
  }
  return SQ_OK;
}
HSQUIRRELVM sq_getrootvm(HSQUIRRELVM v) { return v->ss->rootvm; }

SQInteger sq_collectgarbage(HSQUIRRELVM v) { return collect_garbage(v, nullptr); }
SQRESULT sq_resurrectunreachable(HSQUIRRELVM v) {
  std::vector<Value> objs;
  // Objects the collector found unreachable are handed back instead of freed; none pushes null,
  // otherwise one array holding all of them is pushed.
  collect_garbage(v, &objs);
  if (objs.empty()) {
    v->push(Value());
    return SQ_OK;
  }
  Value a = new_array(v);
  a.as<ArrayObj>()->items = std::move(objs);
  v->push(a);
  return SQ_OK;
}

// ---------------------------------------------------------------- interrupts
SQUnsignedInteger sq_getcallserial(HSQUIRRELVM v) { return v->ss->running_call.load(); }
SQRESULT sq_interruptcall(HSQUIRRELVM v, SQUnsignedInteger serial) {
  // The serial comes from sq_getcallserial and names the call to stop; SQ_ERROR means
  // request_interrupt did not accept the request.
  return request_interrupt(v->ss, serial) ? SQ_OK : SQ_ERROR;
}
