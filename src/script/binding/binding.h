// The script binding layer: everything native code needs to own a script VM,
// hold and build script values, call script functions and expose native
// functions, classes, constants and variables to scripts.
//
//   script_vm.h        ScriptVM: the current VM, compile/run, value creation,
//                      CreateFunction (the only place type masks are used)
//   squirrel_object.h  SquirrelObject: a reference-counted script value
//   squirrel_error.h   SquirrelError: the exception of the layer
//   script_function.h  SquirrelFunction<T>: calling script functions
//   class_type.h       ClassType<T>: per-type records whose address is the tag
//   class_def.h        ClassDef<T>, DefineClass<T>: script classes of native types
//   native_instance.h  instances of native objects, GetInstance<T>, pushes
//   native_dispatch.h  registration of natives and their dispatchers
//   arg_convert.h      ArgMatches/ArgValue: argument tests and reads
//   stack_args.h       StackArgs: range-checked reads of a native call's stack
//   value_push.h       pushes of native scalars as script values
//   type_mask.h        the masks of CreateFunction
//   var_binding.h      constants, variables and members (VarInfo records)
//   var_info.h         the VarInfo record and its key and text helpers
//
// Thread-safety: everything runs on the one thread that owns the VM.
// Ownership and failure results are stated in each header.
#pragma once

#include "script/binding/arg_convert.h"
#include "script/binding/class_def.h"
#include "script/binding/class_type.h"
#include "script/binding/native_dispatch.h"
#include "script/binding/native_instance.h"
#include "script/binding/script_function.h"
#include "script/binding/script_vm.h"
#include "script/binding/squirrel_error.h"
#include "script/binding/squirrel_object.h"
#include "script/binding/stack_args.h"
#include "script/binding/type_mask.h"
#include "script/binding/var_binding.h"
#include "script/binding/var_info.h"
