// The math library: the math functions as globals, PI and RAND_MAX, and a
// rand()/srand() generator of the VM's own.
#include <new>

#include "glue_support.h"
#include "sqstdlib.h"
#include "stdlib/math_functions.h"

namespace sqe::stdlib {

namespace {

SQFloat float_arg(HSQUIRRELVM v, SQInteger idx) {
  SQFloat value = 0;
  sq_getfloat(v, idx, &value);
  return value;
}

// One native for all the one-argument functions: the free variable (slot 3,
// after this and the argument) is the function's index in the table.
SQInteger unary_math(HSQUIRRELVM v) {
  SQInteger index = 0;
  sq_getinteger(v, 3, &index);
  if (index < 0 || static_cast<std::size_t>(index) >= kUnaryMathFunctionCount) return SQ_ERROR;
  sq_pushfloat(v, kUnaryMathFunctions[index].apply(float_arg(v, 2)));
  return 1;
}

SQInteger math_atan2_native(HSQUIRRELVM v) {
  sq_pushfloat(v, math_atan2(float_arg(v, 2), float_arg(v, 3)));
  return 1;
}

SQInteger math_pow_native(HSQUIRRELVM v) {
  sq_pushfloat(v, math_pow(float_arg(v, 2), float_arg(v, 3)));
  return 1;
}

SQInteger math_abs_native(HSQUIRRELVM v) {
  SQInteger value = 0;
  sq_getinteger(v, 2, &value);
  sq_pushinteger(v, math_abs(value));
  return 1;
}

// The generator lives in a userdata shared by rand and srand as their free
// variable, so every registration has its own sequence.
RandomGenerator* generator_at(HSQUIRRELVM v, SQInteger idx) {
  SQUserPointer p = nullptr;
  if (SQ_FAILED(sq_getuserdata(v, idx, &p, nullptr))) return nullptr;
  return static_cast<RandomGenerator*>(p);
}

SQInteger release_generator(SQUserPointer p, SQInteger /*size*/) {
  static_cast<RandomGenerator*>(p)->~RandomGenerator();
  return 1;
}

SQInteger math_srand(HSQUIRRELVM v) {
  RandomGenerator* generator = generator_at(v, 3);
  if (!generator) return SQ_ERROR;
  SQInteger seed = 0;
  sq_getinteger(v, 2, &seed);
  generator->seed(static_cast<std::uint32_t>(seed));
  return 0;
}

SQInteger math_rand(HSQUIRRELVM v) {
  RandomGenerator* generator = generator_at(v, 2);
  if (!generator) return SQ_ERROR;
  sq_pushinteger(v, generator->next());
  return 1;
}

bool add_unary_functions(HSQUIRRELVM v) {
  for (std::size_t i = 0; i < kUnaryMathFunctionCount; ++i) {
    sq_pushinteger(v, static_cast<SQInteger>(i));
    push_native(v, {kUnaryMathFunctions[i].name, unary_math, 2, ".n"}, 1);
    if (!add_slot(v, kUnaryMathFunctions[i].name)) return false;
  }
  return true;
}

bool add_random_functions(HSQUIRRELVM v) {
  void* memory = sq_newuserdata(v, sizeof(RandomGenerator));
  if (!memory) return false;
  new (memory) RandomGenerator();
  sq_setreleasehook(v, -1, release_generator);
  // Held by a host reference while the two closures take it as free variable.
  HSQOBJECT generator;
  sq_getstackobj(v, -1, &generator);
  sq_addref(v, &generator);
  sq_poptop(v);
  sq_pushobject(v, generator);
  push_native(v, {"srand", math_srand, 2, ".n"}, 1);
  bool ok = add_slot(v, "srand");
  sq_pushobject(v, generator);
  push_native(v, {"rand", math_rand, 1, nullptr}, 1);
  ok = add_slot(v, "rand") && ok;
  sq_release(v, &generator);
  return ok;
}

const NativeEntry kMathFunctions[] = {
    {"atan2", math_atan2_native, 3, ".nn"},
    {"pow", math_pow_native, 3, ".nn"},
    {"abs", math_abs_native, 2, ".n"},
};

bool register_math(HSQUIRRELVM v) {
  if (!add_unary_functions(v) || !add_natives(v, kMathFunctions, std::size(kMathFunctions))) {
    return false;
  }
  sq_pushfloat(v, kMathPi);
  if (!add_slot(v, "PI")) return false;
  sq_pushinteger(v, kMathRandMax);
  return add_slot(v, "RAND_MAX") && add_random_functions(v);
}

}  // namespace

}  // namespace sqe::stdlib

extern "C" SQRESULT sqstd_register_mathlib(HSQUIRRELVM v) {
  using namespace sqe::stdlib;
  if (!top_is_table(v)) return sq_throwerror(v, "table expected");
  const SQInteger top = sq_gettop(v);
  const bool ok = register_math(v);
  sq_settop(v, top);
  return ok ? SQ_OK : SQ_ERROR;
}
