/*
 * Computes the truth value of a Squirrel stack value, used when a native takes a bool.
 */
#include "script/binding/arg_convert.h"

// Non-zero numbers are true, and -0.0 is false because it compares equal to 0.0f; any type not
// listed, such as a table or an instance, is true, and a failed read throws SquirrelError.
bool TruthValueAt(HSQUIRRELVM v, SQInteger idx) {
  switch (sq_gettype(v, idx)) {
    case OT_NULL:
      return false;
    case OT_BOOL: {
      SQBool value = SQFalse;
      if (SQ_FAILED(sq_getbool(v, idx, &value))) throw SquirrelError("sq_get*() failed (type error)");
      return value != SQFalse;
    }
    case OT_INTEGER: {
      SQInteger value = 0;
      if (SQ_FAILED(sq_getinteger(v, idx, &value))) throw SquirrelError("sq_get*() failed (type error)");
      return value != 0;
    }
    case OT_FLOAT: {
      SQFloat value = 0.0f;
      if (SQ_FAILED(sq_getfloat(v, idx, &value))) throw SquirrelError("sq_get*() failed (type error)");
      return value != 0.0f || std::isnan(value);
    }
    default:
      return true;
  }
}
