/*
 * sqstdlib.h - the standard libraries of the script engine (io, blob, math,
 * string, system), the standard error handlers and file helpers.
 *
 * Each sqstd_register_* registers its functions and classes into the table on
 * top of the stack (the caller pushes the root table first and pops it
 * afterwards) and leaves the stack as it found it. Same threading rule as
 * sqapi.h: one OS thread at a time per VM family.
 */
#ifndef SQSTDLIB_H
#define SQSTDLIB_H

#include "sqapi.h"

#ifdef __cplusplus
extern "C" {
#endif

SQRESULT sqstd_register_iolib(HSQUIRRELVM v);
SQRESULT sqstd_register_bloblib(HSQUIRRELVM v);
SQRESULT sqstd_register_mathlib(HSQUIRRELVM v);
SQRESULT sqstd_register_stringlib(HSQUIRRELVM v);
SQRESULT sqstd_register_systemlib(HSQUIRRELVM v);

/* Installs the compiler error handler and the runtime error handler that print
   the error, the call stack and the locals through the VM's error function. */
void sqstd_seterrorhandlers(HSQUIRRELVM v);
/* Prints the call stack and locals of v through the error function, from the
   frame below the innermost call (a native calling it reports its caller). */
void sqstd_printcallstack(HSQUIRRELVM v);

/* Loads a source or compiled file (detected by the 0xFAFA tag) and pushes the
   closure. Failure: SQ_ERROR, nothing pushed, last error set. */
SQRESULT sqstd_loadfile(HSQUIRRELVM v, const SQChar *filename, SQBool printerror);
/* The caller pushes `this` first; on success with retval the result is pushed. */
SQRESULT sqstd_dofile(HSQUIRRELVM v, const SQChar *filename, SQBool retval, SQBool printerror);
/* Writes the closure on top of the stack to a file; the closure stays. A
   closure that cannot be serialized leaves the file untouched. */
SQRESULT sqstd_writeclosuretofile(HSQUIRRELVM v, const SQChar *filename);

/* Blob helpers for natives that exchange byte buffers with scripts.
   createblob pushes a blob of `size` zero bytes and returns its bytes (valid
   until the blob's length changes); NULL with nothing pushed for a negative or
   too large size. getblob/getblobsize: SQ_ERROR / -1 if idx is not a blob. */
SQUserPointer sqstd_createblob(HSQUIRRELVM v, SQInteger size);
SQRESULT sqstd_getblob(HSQUIRRELVM v, SQInteger idx, SQUserPointer *ptr);
SQInteger sqstd_getblobsize(HSQUIRRELVM v, SQInteger idx);

/* printf-like formatting of the value at nformatstringidx and the arguments
   after it; on success *output points at VM scratch memory valid until the
   next call into the VM. */
SQRESULT sqstd_format(HSQUIRRELVM v, SQInteger nformatstringidx, SQInteger *outlen,
                      SQChar **output);

#ifdef __cplusplus
}
#endif

#endif /* SQSTDLIB_H */
