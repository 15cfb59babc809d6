// Compiles and runs programs generated from the input bytes, so that faults
// of the running engine are found the way the compile targets find those of
// the compiler. Each program works on shared containers through a class with
// metamethods, weak references that die while loops hold them, generators and
// a thread driven in turns, library callbacks (sort, map, apply, filter,
// reduce, foreach) that change the container they walk, and collectgarbage()
// at any of those points. Every script function and loop body calls tick(),
// a native that raises once the step budget is spent, so every program ends;
// a small memory cap makes the growing steps meet "out of memory" as well.
// Errors are fine; a crash, a sanitizer report or a hang is a fault.
#include <cstddef>
#include <cstdint>
#include <string>

#include "sqapi.h"

namespace {

constexpr int kStepBudget = 5000;
constexpr size_t kMaxStatements = 48;
constexpr size_t kMemoryHeadroom = size_t{4} << 20;  // bytes past what the prelude left
int g_steps = 0;

// Runs before everything the input chooses. hook() is what every callback
// and metamethod calls: it performs the mutation ::H selects, so the input
// decides what happens to the containers while the library walks them.
const char *const kPrelude = R"(
A <- [1, 2, 3]; T <- { a = 1, b = 2 }; W <- []; G <- null; TH <- null; H <- 0;
class M {
  v = 0;
  constructor(x) { tick(); v = x; }
  function _add(o) { tick(); return M(v + (o instanceof M ? o.v : 1)); }
  function _sub(o) { tick(); return M(v - 1); }
  function _cmp(o) { tick(); hook(o); return v <=> (o instanceof M ? o.v : 0); }
  function _get(k) { tick(); return hook(k); }
  function _set(k, x) { tick(); hook(x); }
  function _call(t, a) { tick(); return hook(a); }
  function _tostring() { tick(); hook(v); return "M" + v; }
  function _nexti(i) { tick(); hook(i); if (i == null) return 0; return i < 3 ? i + 1 : null; }
  function _cloned(o) { tick(); hook(o); }
}
function hook(x) {
  tick();
  switch (::H) {
    case 1: ::A.clear(); break;
    case 2: ::A.append(M(::A.len())); break;
    case 3: if (::A.len() > 0) ::A.pop(); break;
    case 4: ::A.resize(::A.len() > 2 ? 1 : 5, M(7)); break;
    case 5: ::T.clear(); break;
    case 6: ::T[::T.len()] <- x; break;
    case 7: collectgarbage(); break;
    case 8: ::A = [M(1), ::T]; break;
    case 9: if (::G != null && ::G.getstatus() == "suspended") resume ::G; break;
    case 10: if (::TH != null && ::TH.getstatus() == "suspended") ::TH.wakeup(x); break;
    case 11: ::W.append(::A.weakref()); ::W.append(::T.weakref()); ::A = []; ::T = {}; break;
    case 12: ::A.sort(@(p, q) typeof p <=> typeof q); break;
    case 13: ::A.insert(0, x); break;
    case 14: if (::A.len() > 0) ::A.remove(0); break;
    case 15: suspend(x); break;
  }
  return x;
}
)";

// Statements of the program's main body; each byte of the input picks one.
const char *const kStatements[] = {
    "::H = (::H + 1) % 16;",
    "::H = 0;",
    "::A.sort(@(p, q) hook(p) == null ? 0 : typeof p <=> typeof q);",
    "::A.sort();",
    "::A.map(hook);",
    "::A.apply(hook);",
    "::A.filter(@(i, x) hook(x) != null);",
    "::A.reduce(@(p, q) hook(q));",
    "foreach (k, v in ::A) { tick(); hook(v); }",
    "foreach (k, v in ::T) { tick(); hook(k); }",
    "foreach (k, v in M(1)) { tick(); hook(v); }",
    "foreach (w in ::W) { tick(); local r = w.ref(); collectgarbage(); if (r != null) hook(r); }",
    "::W.append(::A.weakref()); ::A = [M(2), M(1)];",
    "::W.append(M(5).weakref()); collectgarbage();",
    "::A.append(M(::A.len())); ::A.append(::T); ::A.append(::A);",
    "::T.self <- ::T; ::T.arr <- ::A; ::A.append(::W);",
    "collectgarbage();",
    "::G = (function() { foreach (x in ::A) { tick(); hook(x); yield x; } })();",
    "if (::G != null && ::G.getstatus() == \"suspended\") resume ::G;",
    "::TH = newthread(function(x) { foreach (y in ::A) { tick(); hook(y); x = suspend(y); } return x; });",
    "if (::TH != null && ::TH.getstatus() == \"idle\") ::TH.call(1);",
    "if (::TH != null && ::TH.getstatus() == \"suspended\") ::TH.wakeup(2);",
    "local m = M(3) + M(4); m = m - 1; m++; m--; print(m);",
    "print(M(1) < M(2));",
    "local m = M(1); m.z = 3; hook(m.q); m(4);",
    "local c = clone M(2); c = clone ::A; c = clone ::T;",
    "::A.resize(8, M(1)); ::A.reverse();",
    "local f = function() { tick(); foreach (x in ::A) { tick(); hook(x); } }; f(); f.call(::T);",
    "::T.rawset(\"k\", M(9)); delete ::T.k;",
    "local s = \"\"; foreach (x in ::A) { tick(); s += x; }",
    "::A.extend(::A.slice(0));",
    "local g = (function() { yield M(1); collectgarbage(); yield M(2); })(); foreach (x in g) { tick(); hook(x); }",
    "::A.append(array(60000, M(1)));",
    "local a = ::A.len(); local r = (a == 2 || a = 9); r = (a > 1 || ::T.x = 5); r = (a || ::A[0] = M(1));",
    "::TH = newthread(function(x) { try { throw M(x); } catch (e) { x = suspend(e); } throw x; });",
    "::A.sort(function(p, q) { hook(p); throw M(1); });",
    "local d = {}.setdelegate({}.setdelegate({ _get = function(k) { tick(); return hook(k); } })); hook(d.q);",
    "local g = (function() { try { yield hook(1); throw M(2); } catch (e) { yield e; } })(); foreach (x in g) { tick(); hook(x); }",
    "try { ::A.top(); [].pop(); } catch (e) { hook(e); }",
    "::TH = newthread(function(x) { local d = {}.setdelegate({ _add = suspend, _get = suspend }); local C = class {};"
    " C.constructor <- suspend; try { x = d + 1; } catch (e) { hook(e); } try { C(x); } catch (e) {} return d.q; });",
    "::A.sort(@(p, q) p == q ? -1 : 1);",
};
constexpr size_t kStatementCount = sizeof(kStatements) / sizeof(kStatements[0]);

SQInteger tick(HSQUIRRELVM v) {
  if (++g_steps > kStepBudget) return sq_throwerror(v, "step budget spent");
  return 0;
}

void discard(HSQUIRRELVM, const SQChar *, ...) {}

std::string generate(const uint8_t *data, size_t size) {
  std::string program = kPrelude;
  for (size_t i = 0; i < size && i < kMaxStatements; ++i) {
    program += "try { ";
    program += kStatements[data[i] % kStatementCount];
    program += " } catch (e) {}\n";
  }
  return program;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string program = generate(data, size);
  g_steps = 0;
  HSQUIRRELVM v = sq_open(1024);
  sq_setprintfunc(v, discard, discard);
  sq_pushroottable(v);
  sq_pushstring(v, "tick", -1);
  sq_newclosure(v, tick, 0);
  sq_newslot(v, -3, SQFalse);
  sq_pop(v, 1);
  sq_setmemorylimit(v, sq_getmemoryused(v) + kMemoryHeadroom);
  if (SQ_SUCCEEDED(sq_compilebuffer(v, program.c_str(), static_cast<SQInteger>(program.size()), "run", SQFalse))) {
    sq_pushroottable(v);
    sq_call(v, 1, SQFalse, SQFalse);
    sq_pop(v, 1);
  }
  sq_collectgarbage(v);
  sq_close(v);
  return 0;
}
