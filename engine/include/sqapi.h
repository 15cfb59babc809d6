/*
 * sqapi.h - the public C API of the script engine.
 *
 * A VM (HSQUIRRELVM) is a thread of execution with its own value stack and call
 * stack. VMs created from one sq_open() form a family that shares one state: the
 * string table, registry, const table, print/error functions, compiler error
 * handler and the default delegates. A family is single-threaded: all calls into
 * VMs of one family must come from one OS thread at a time. Separate families are
 * independent and may run on different OS threads.
 *
 * Stack indexes: positive values count from the base of the current frame (1 is
 * the first slot; inside a native function slot 1 is `this`), negative values
 * count from the top (-1 is the top). 0 is never a valid index. Indexes are not
 * bounds-checked; passing an index outside the frame is a host bug.
 *
 * Results: functions returning SQRESULT give SQ_OK (0) or SQ_ERROR (-1). On
 * SQ_ERROR the VM's last error (sq_getlasterror) holds a value describing the
 * failure unless the function's comment says otherwise. Each function states what
 * it pushes or pops on success and on failure.
 *
 * Ownership: HSQOBJECT handles do not own a reference; sq_addref/sq_release keep
 * a host reference count per object. Strings returned by sq_getstring stay valid
 * while the string value is alive.
 */
#ifndef SQAPI_H
#define SQAPI_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- scalar types (32-bit script integers and floats) ---- */
typedef int SQInteger;
typedef unsigned int SQUnsignedInteger;
typedef unsigned int SQHash;
typedef int SQInt32;
typedef unsigned int SQUnsignedInteger32;
typedef float SQFloat;
typedef unsigned int SQBool;
typedef char SQChar;
typedef void *SQUserPointer;
typedef SQInteger SQRESULT;

#define SQTrue 1u
#define SQFalse 0u

#define SQ_OK 0
#define SQ_ERROR (-1)
#define SQ_SUCCEEDED(res) ((res) >= 0)
#define SQ_FAILED(res) ((res) < 0)

#define SQ_VMSTATE_IDLE 0
#define SQ_VMSTATE_RUNNING 1
#define SQ_VMSTATE_SUSPENDED 2

/* Returned by a native function (through sq_suspendvm) to suspend the thread. */
#define SQ_SUSPEND_FLAG (-666)
/* nparamscheck value meaning "as many parameters as the type mask has entries". */
#define SQ_MATCHTYPEMASKSTRING (-99999)
/* First two bytes of every compiled-closure stream. */
#define SQ_BYTECODE_STREAM_TAG 0xFAFA

#define SQUIRREL_VERSION "Squirrel 3.0.3 stable"
#define SQUIRREL_VERSION_NUMBER 303

/* ---- type codes: low 24 bits one raw-type bit, high bits flags ---- */
#define SQOBJECT_REF_COUNTED 0x08000000
#define SQOBJECT_NUMERIC 0x04000000
#define SQOBJECT_DELEGABLE 0x02000000
#define SQOBJECT_CANBEFALSE 0x01000000

#define _RT_MASK 0x00FFFFFF
#define _RAW_TYPE(type) ((type) & _RT_MASK)

#define _RT_NULL 0x00000001
#define _RT_INTEGER 0x00000002
#define _RT_FLOAT 0x00000004
#define _RT_BOOL 0x00000008
#define _RT_STRING 0x00000010
#define _RT_TABLE 0x00000020
#define _RT_ARRAY 0x00000040
#define _RT_USERDATA 0x00000080
#define _RT_CLOSURE 0x00000100
#define _RT_NATIVECLOSURE 0x00000200
#define _RT_GENERATOR 0x00000400
#define _RT_USERPOINTER 0x00000800
#define _RT_THREAD 0x00001000
#define _RT_FUNCPROTO 0x00002000
#define _RT_CLASS 0x00004000
#define _RT_INSTANCE 0x00008000
#define _RT_WEAKREF 0x00010000
#define _RT_OUTER 0x00020000

typedef enum SQObjectType {
  OT_NULL = (_RT_NULL | SQOBJECT_CANBEFALSE),
  OT_INTEGER = (_RT_INTEGER | SQOBJECT_NUMERIC | SQOBJECT_CANBEFALSE),
  OT_FLOAT = (_RT_FLOAT | SQOBJECT_NUMERIC | SQOBJECT_CANBEFALSE),
  OT_BOOL = (_RT_BOOL | SQOBJECT_CANBEFALSE),
  OT_STRING = (_RT_STRING | SQOBJECT_REF_COUNTED),
  OT_TABLE = (_RT_TABLE | SQOBJECT_REF_COUNTED | SQOBJECT_DELEGABLE),
  OT_ARRAY = (_RT_ARRAY | SQOBJECT_REF_COUNTED),
  OT_USERDATA = (_RT_USERDATA | SQOBJECT_REF_COUNTED | SQOBJECT_DELEGABLE),
  OT_CLOSURE = (_RT_CLOSURE | SQOBJECT_REF_COUNTED),
  OT_NATIVECLOSURE = (_RT_NATIVECLOSURE | SQOBJECT_REF_COUNTED),
  OT_GENERATOR = (_RT_GENERATOR | SQOBJECT_REF_COUNTED),
  OT_USERPOINTER = _RT_USERPOINTER,
  OT_THREAD = (_RT_THREAD | SQOBJECT_REF_COUNTED),
  OT_FUNCPROTO = (_RT_FUNCPROTO | SQOBJECT_REF_COUNTED),
  OT_CLASS = (_RT_CLASS | SQOBJECT_REF_COUNTED),
  OT_INSTANCE = (_RT_INSTANCE | SQOBJECT_REF_COUNTED | SQOBJECT_DELEGABLE),
  OT_WEAKREF = (_RT_WEAKREF | SQOBJECT_REF_COUNTED),
  OT_OUTER = (_RT_OUTER | SQOBJECT_REF_COUNTED)
} SQObjectType;

#define ISREFCOUNTED(t) ((t) & SQOBJECT_REF_COUNTED)

/* ---- values and handles ---- */
struct SQVM;
struct SQGCObject; /* any heap object of the engine (opaque to hosts) */

/* A thread value (OT_THREAD) and its VM are one object: the value's `value.ref`
   and the thread's HSQUIRRELVM are the same address, for the root VM of a family
   too. A host may convert one to the other with a plain pointer cast, and a
   handle { OT_THREAD, (struct SQGCObject *)vm } is a thread value like one read
   with sq_getstackobj (sq_pushobject, sq_addref and sq_release accept it) while
   the VM is alive. */
typedef struct SQVM *HSQUIRRELVM;

typedef union SQObjectValue {
  struct SQGCObject *ref; /* reference-counted types */
  SQInteger integer;
  SQFloat flt;
  SQBool boolean;
  SQUserPointer userpointer;
} SQObjectValue;

/* A value as the host can hold it. Plain data: copying it adds no reference. */
typedef struct SQObject {
  SQObjectType type;
  SQObjectValue value;
} SQObject;

typedef SQObject HSQOBJECT;

/* Call-level information filled by sq_stackinfos. Strings belong to the VM. */
typedef struct SQStackInfos {
  const SQChar *funcname; /* NULL for an anonymous script function */
  const SQChar *source;   /* "NATIVE" for native frames */
  SQInteger line;         /* -1 for native frames */
} SQStackInfos;

/* ---- callback types ---- */
typedef SQInteger (*SQFUNCTION)(HSQUIRRELVM v);
typedef SQInteger (*SQRELEASEHOOK)(SQUserPointer p, SQInteger size);
typedef void (*SQCOMPILERERROR)(HSQUIRRELVM v, const SQChar *desc, const SQChar *source,
                                SQInteger line, SQInteger column);
typedef void (*SQPRINTFUNCTION)(HSQUIRRELVM v, const SQChar *fmt, ...);
typedef void (*SQDEBUGHOOK)(HSQUIRRELVM v, SQInteger type, const SQChar *sourcename,
                            SQInteger line, const SQChar *funcname);
/* Stream callbacks: must return `size` on success; anything else is an error. */
typedef SQInteger (*SQWRITEFUNC)(SQUserPointer up, const void *data, SQInteger size);
typedef SQInteger (*SQREADFUNC)(SQUserPointer up, void *data, SQInteger size);
/* Character reader for sq_compile: returns the next byte, 0 at the end. */
typedef SQInteger (*SQLEXREADFUNC)(SQUserPointer up);

/* A name/function pair, handy for registering tables of natives. */
typedef struct SQRegFunction {
  const SQChar *name;
  SQFUNCTION f;
  SQInteger nparamscheck;
  const SQChar *typemask;
} SQRegFunction;

/* ---- VM lifetime and host hooks ---- */
HSQUIRRELVM sq_open(SQInteger initialstacksize);
/* Creates a thread of v's family; pushes it on v's stack and returns it. */
HSQUIRRELVM sq_newthread(HSQUIRRELVM friendvm, SQInteger initialstacksize);
void sq_close(HSQUIRRELVM v);
void sq_setforeignptr(HSQUIRRELVM v, SQUserPointer p);
SQUserPointer sq_getforeignptr(HSQUIRRELVM v);
void sq_setprintfunc(HSQUIRRELVM v, SQPRINTFUNCTION printfunc, SQPRINTFUNCTION errfunc);
SQPRINTFUNCTION sq_getprintfunc(HSQUIRRELVM v);
SQPRINTFUNCTION sq_geterrorfunc(HSQUIRRELVM v);
void sq_seterrorhandler(HSQUIRRELVM v);
void sq_setcompilererrorhandler(HSQUIRRELVM v, SQCOMPILERERROR f);
void sq_enabledebuginfo(HSQUIRRELVM v, SQBool enable);
void sq_notifyallexceptions(HSQUIRRELVM v, SQBool enable);
/* Pops a closure, native closure or null and makes it the debug hook. */
void sq_setdebughook(HSQUIRRELVM v);
void sq_setnativedebughook(HSQUIRRELVM v, SQDEBUGHOOK hook);
SQInteger sq_getvmstate(HSQUIRRELVM v);
/* Suspends the thread; return its value from a native function. */
SQRESULT sq_suspendvm(HSQUIRRELVM v);
/* Resumes a suspended VM. resumedret: push a value (top) as result of suspend();
   retval: push the VM's eventual result; raiseerror/throwerror as in sq_call. */
SQRESULT sq_wakeupvm(HSQUIRRELVM v, SQBool resumedret, SQBool retval, SQBool raiseerror,
                     SQBool throwerror);

/* ---- compiling and calling ---- */
SQRESULT sq_compile(HSQUIRRELVM v, SQLEXREADFUNC read, SQUserPointer p,
                    const SQChar *sourcename, SQBool raiseerror);
SQRESULT sq_compilebuffer(HSQUIRRELVM v, const SQChar *s, SQInteger size,
                          const SQChar *sourcename, SQBool raiseerror);
SQRESULT sq_call(HSQUIRRELVM v, SQInteger params, SQBool retval, SQBool raiseerror);

/* ---- stack ---- */
void sq_push(HSQUIRRELVM v, SQInteger idx);
void sq_pop(HSQUIRRELVM v, SQInteger nelemstopop);
void sq_poptop(HSQUIRRELVM v);
void sq_remove(HSQUIRRELVM v, SQInteger idx);
SQInteger sq_gettop(HSQUIRRELVM v);
void sq_settop(HSQUIRRELVM v, SQInteger newtop);
/* Ensures `size` more free slots; fails only when memory is exhausted. */
SQRESULT sq_reservestack(HSQUIRRELVM v, SQInteger size);
/* Compares the values at -1 and -2 (positive: -1 is greater). */
SQInteger sq_cmp(HSQUIRRELVM v);

/* ---- pushing values ---- */
void sq_pushroottable(HSQUIRRELVM v);
void sq_pushregistrytable(HSQUIRRELVM v);
void sq_pushconsttable(HSQUIRRELVM v);
/* Pops a table and makes it the root table / const table. */
SQRESULT sq_setroottable(HSQUIRRELVM v);
SQRESULT sq_setconsttable(HSQUIRRELVM v);
void sq_pushstring(HSQUIRRELVM v, const SQChar *s, SQInteger len);
void sq_pushfloat(HSQUIRRELVM v, SQFloat f);
void sq_pushinteger(HSQUIRRELVM v, SQInteger n);
void sq_pushbool(HSQUIRRELVM v, SQBool b);
void sq_pushuserpointer(HSQUIRRELVM v, SQUserPointer p);
void sq_pushnull(HSQUIRRELVM v);
void sq_pushobject(HSQUIRRELVM v, HSQOBJECT obj);

/* ---- reading values (none pop) ---- */
SQObjectType sq_gettype(HSQUIRRELVM v, SQInteger idx);
/* Pushes typeof (calling _typeof). */
SQRESULT sq_typeof(HSQUIRRELVM v, SQInteger idx);
SQInteger sq_getsize(HSQUIRRELVM v, SQInteger idx);
SQHash sq_gethash(HSQUIRRELVM v, SQInteger idx);
SQRESULT sq_getbase(HSQUIRRELVM v, SQInteger idx);
SQBool sq_instanceof(HSQUIRRELVM v);
/* Pushes the string form of the value (runs _tostring). */
SQRESULT sq_tostring(HSQUIRRELVM v, SQInteger idx);
void sq_tobool(HSQUIRRELVM v, SQInteger idx, SQBool *b);
SQRESULT sq_getstring(HSQUIRRELVM v, SQInteger idx, const SQChar **c);
SQRESULT sq_getinteger(HSQUIRRELVM v, SQInteger idx, SQInteger *i);
SQRESULT sq_getfloat(HSQUIRRELVM v, SQInteger idx, SQFloat *f);
SQRESULT sq_getbool(HSQUIRRELVM v, SQInteger idx, SQBool *b);
SQRESULT sq_getthread(HSQUIRRELVM v, SQInteger idx, HSQUIRRELVM *thread);
SQRESULT sq_getuserpointer(HSQUIRRELVM v, SQInteger idx, SQUserPointer *p);
SQRESULT sq_getuserdata(HSQUIRRELVM v, SQInteger idx, SQUserPointer *p, SQUserPointer *typetag);
SQRESULT sq_settypetag(HSQUIRRELVM v, SQInteger idx, SQUserPointer typetag);
SQRESULT sq_gettypetag(HSQUIRRELVM v, SQInteger idx, SQUserPointer *typetag);
SQRESULT sq_getobjtypetag(const HSQOBJECT *o, SQUserPointer *typetag);
void sq_setreleasehook(HSQUIRRELVM v, SQInteger idx, SQRELEASEHOOK hook);
SQChar *sq_getscratchpad(HSQUIRRELVM v, SQInteger minsize);
SQRESULT sq_getclosureinfo(HSQUIRRELVM v, SQInteger idx, SQUnsignedInteger *nparams,
                           SQUnsignedInteger *nfreevars);
SQRESULT sq_setnativeclosurename(HSQUIRRELVM v, SQInteger idx, const SQChar *name);
SQRESULT sq_setinstanceup(HSQUIRRELVM v, SQInteger idx, SQUserPointer p);
SQRESULT sq_getinstanceup(HSQUIRRELVM v, SQInteger idx, SQUserPointer *p, SQUserPointer typetag);
/* Pops a value and keeps it in the instance at idx for as long as the
   instance lives (null lets it go). Scripts never see it; the cycle collector
   follows it, so a cycle through it is collected. On failure nothing is
   popped. */
SQRESULT sq_setinstancehostvalue(HSQUIRRELVM v, SQInteger idx);
SQRESULT sq_setclassudsize(HSQUIRRELVM v, SQInteger idx, SQInteger udsize);
SQRESULT sq_getstackobj(HSQUIRRELVM v, SQInteger idx, HSQOBJECT *po);

/* ---- creating objects ---- */
void sq_newtable(HSQUIRRELVM v);
void sq_newtableex(HSQUIRRELVM v, SQInteger initialcapacity);
void sq_newarray(HSQUIRRELVM v, SQInteger size);
SQUserPointer sq_newuserdata(HSQUIRRELVM v, SQUnsignedInteger size);
void sq_newclosure(HSQUIRRELVM v, SQFUNCTION func, SQUnsignedInteger nfreevars);
SQRESULT sq_setparamscheck(HSQUIRRELVM v, SQInteger nparamscheck, const SQChar *typemask);
SQRESULT sq_bindenv(HSQUIRRELVM v, SQInteger idx);
SQRESULT sq_newclass(HSQUIRRELVM v, SQBool hasbase);
SQRESULT sq_createinstance(HSQUIRRELVM v, SQInteger idx);
SQRESULT sq_setattributes(HSQUIRRELVM v, SQInteger idx);
SQRESULT sq_getattributes(HSQUIRRELVM v, SQInteger idx);
SQRESULT sq_getclass(HSQUIRRELVM v, SQInteger idx);
void sq_weakref(HSQUIRRELVM v, SQInteger idx);
SQRESULT sq_getweakrefval(HSQUIRRELVM v, SQInteger idx);
SQRESULT sq_getdefaultdelegate(HSQUIRRELVM v, SQObjectType t);

/* ---- object manipulation ---- */
SQRESULT sq_newslot(HSQUIRRELVM v, SQInteger idx, SQBool bstatic);
SQRESULT sq_deleteslot(HSQUIRRELVM v, SQInteger idx, SQBool pushval);
SQRESULT sq_set(HSQUIRRELVM v, SQInteger idx);
SQRESULT sq_get(HSQUIRRELVM v, SQInteger idx);
SQRESULT sq_rawget(HSQUIRRELVM v, SQInteger idx);
SQRESULT sq_rawset(HSQUIRRELVM v, SQInteger idx);
SQRESULT sq_rawdeleteslot(HSQUIRRELVM v, SQInteger idx, SQBool pushval);
SQRESULT sq_arrayappend(HSQUIRRELVM v, SQInteger idx);
SQRESULT sq_arraypop(HSQUIRRELVM v, SQInteger idx, SQBool pushval);
SQRESULT sq_arrayresize(HSQUIRRELVM v, SQInteger idx, SQInteger newsize);
SQRESULT sq_arrayreverse(HSQUIRRELVM v, SQInteger idx);
SQRESULT sq_arrayremove(HSQUIRRELVM v, SQInteger idx, SQInteger itemidx);
SQRESULT sq_arrayinsert(HSQUIRRELVM v, SQInteger idx, SQInteger destpos);
SQRESULT sq_setdelegate(HSQUIRRELVM v, SQInteger idx);
SQRESULT sq_getdelegate(HSQUIRRELVM v, SQInteger idx);
SQRESULT sq_clone(HSQUIRRELVM v, SQInteger idx);
SQRESULT sq_setfreevariable(HSQUIRRELVM v, SQInteger idx, SQUnsignedInteger nval);
SQRESULT sq_next(HSQUIRRELVM v, SQInteger idx);
SQRESULT sq_clear(HSQUIRRELVM v, SQInteger idx);

/* ---- errors ---- */
SQRESULT sq_throwerror(HSQUIRRELVM v, const SQChar *err);
SQRESULT sq_throwobject(HSQUIRRELVM v);
void sq_reseterror(HSQUIRRELVM v);
void sq_getlasterror(HSQUIRRELVM v);

/* ---- handles and host references ---- */
void sq_resetobject(HSQOBJECT *po);
void sq_addref(HSQUIRRELVM v, HSQOBJECT *po);
SQBool sq_release(HSQUIRRELVM v, HSQOBJECT *po);
SQUnsignedInteger sq_getrefcount(HSQUIRRELVM v, HSQOBJECT *po);
/* Every reference the engine counts on a reference-counted value (stack slots,
   containers, captured variables and host references alike); 0 for values
   without a count. Reading the value into an HSQOBJECT adds none. */
SQUnsignedInteger sq_getobjrefcount(const HSQOBJECT *po);
const SQChar *sq_objtostring(const HSQOBJECT *o);
SQBool sq_objtobool(const HSQOBJECT *o);
SQInteger sq_objtointeger(const HSQOBJECT *o);
SQFloat sq_objtofloat(const HSQOBJECT *o);
SQUserPointer sq_objtouserpointer(const HSQOBJECT *o);

/* ---- debug information ---- */
SQRESULT sq_stackinfos(HSQUIRRELVM v, SQInteger level, SQStackInfos *si);
const SQChar *sq_getlocal(HSQUIRRELVM v, SQUnsignedInteger level, SQUnsignedInteger idx);
const SQChar *sq_getfreevariable(HSQUIRRELVM v, SQInteger idx, SQUnsignedInteger nval);

/* ---- compiled closures ---- */
SQRESULT sq_writeclosure(HSQUIRRELVM vm, SQWRITEFUNC writef, SQUserPointer up);
SQRESULT sq_readclosure(HSQUIRRELVM vm, SQREADFUNC readf, SQUserPointer up);

/* ---- memory ---- */
/* The bytes the family's objects hold (strings, tables, arrays, instances,
   closures, userdata, thread stacks, with what they own). */
size_t sq_getmemoryused(HSQUIRRELVM v);
/* Caps that figure (0: no cap, the default). While the family runs code (a
   call, a native), an allocation that would pass the cap fails with the
   script error "out of memory"; the host's own calls are never refused. */
void sq_setmemorylimit(HSQUIRRELVM v, size_t bytes);
/* Memory a library holds for one of the family's objects (a blob's bytes):
   bytes > 0 is charged to the account as the engine's own allocations are,
   and refused past the cap while the family runs code (SQ_ERROR, last error
   "out of memory"); bytes < 0 gives it back. */
SQRESULT sq_chargememory(HSQUIRRELVM v, SQInteger bytes);
/* The family's root VM (the one sq_open made), which lives as long as the
   family: a release hook that gives memory back uses it. */
HSQUIRRELVM sq_getrootvm(HSQUIRRELVM v);
SQInteger sq_collectgarbage(HSQUIRRELVM v);
/* Runs the collector and pushes an array of the unreachable objects (or null)
   instead of freeing them. */
SQRESULT sq_resurrectunreachable(HSQUIRRELVM v);

/* ---- interrupting a call (both may be called from any thread while the
   family lives; neither sets the last error) ---- */
/* The serial number of the call the host made into the family and that is
   running now (a call made while the family ran nothing), 0 when none runs.
   Every such call gets a new one. */
SQUnsignedInteger sq_getcallserial(HSQUIRRELVM v);
/* Asks the call with that serial, if it still runs, to end: from then on
   every call and every backward jump of its script code raises the error
   "interrupted" (a script that catches it cannot go on) until the call has
   returned; the error handler reports it as any error. SQ_ERROR when that
   call no longer runs. */
SQRESULT sq_interruptcall(HSQUIRRELVM v, SQUnsignedInteger serial);

/* ---- handle helpers ---- */
#define sq_isnumeric(o) ((o).type & SQOBJECT_NUMERIC)
#define sq_istable(o) ((o).type == OT_TABLE)
#define sq_isarray(o) ((o).type == OT_ARRAY)
#define sq_isfunction(o) ((o).type == OT_FUNCPROTO)
#define sq_isclosure(o) ((o).type == OT_CLOSURE)
#define sq_isgenerator(o) ((o).type == OT_GENERATOR)
#define sq_isnativeclosure(o) ((o).type == OT_NATIVECLOSURE)
#define sq_isstring(o) ((o).type == OT_STRING)
#define sq_isinteger(o) ((o).type == OT_INTEGER)
#define sq_isfloat(o) ((o).type == OT_FLOAT)
#define sq_isuserpointer(o) ((o).type == OT_USERPOINTER)
#define sq_isuserdata(o) ((o).type == OT_USERDATA)
#define sq_isthread(o) ((o).type == OT_THREAD)
#define sq_isnull(o) ((o).type == OT_NULL)
#define sq_isclass(o) ((o).type == OT_CLASS)
#define sq_isinstance(o) ((o).type == OT_INSTANCE)
#define sq_isbool(o) ((o).type == OT_BOOL)
#define sq_isweakref(o) ((o).type == OT_WEAKREF)
#define sq_type(o) ((o).type)

#ifdef __cplusplus
}
#endif

#endif /* SQAPI_H */
