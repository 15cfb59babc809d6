// Name resolution: binds every name of a parsed tree, numbers the frame slots
// of every function, records captured variables, and applies `const`/`enum`
// declarations through a ConstTable (inlining constants as literals).
//
// The tree is walked in source order, so a constant is visible from its
// declaration on, in every scope and in every later compilation that uses
// the same ConstTable. Declarations made before an error stay in the table.
//
// Thread-safety: none needed beyond the ConstTable's own rule.
#pragma once

#include "ast.h"
#include "const_table.h"

#include <string_view>

namespace vok::engine::front {

// Resolves a tree produced by a successful Parse(). Returns false with `error`
// set at the first error; the tree must then not be compiled. Throws only
// std::bad_alloc.
bool Resolve(Ast& ast, ConstTable& consts, CompileError& error);

// Parse() then Resolve(): the whole front end.
bool ParseAndResolve(std::string_view source, ConstTable& consts, Ast& ast, CompileError& error);

}  // namespace vok::engine::front
