// Parser: script source text to an unresolved syntax tree (ast.h).
//
// The parser checks the syntax and every rule that needs no knowledge of
// names: statement separation, assignable targets, break/continue
// placement, parameter lists, the nesting limit. Name binding, constants and
// slot numbering are the resolver's (resolve.h).
//
// Thread-safety: none needed; each call works on its own data.
#pragma once

#include "ast.h"

#include <string_view>

namespace vok::engine::front {

// Parses a whole script into `ast` (its main function). Stops at the first
// error: returns false with `error` set (message text as scripts see it, line
// and the column of the offending token's last character); `ast` then holds a partial
// tree that must not be resolved or compiled. A zero byte in `source` ends
// the script. Throws only std::bad_alloc.
bool Parse(std::string_view source, Ast& ast, CompileError& error);

}  // namespace vok::engine::front
