// Helpers shared by the front-end tests: run a stage on a snippet and render
// the outcome as one comparable string.
#pragma once

#include "ast.h"
#include "parser.h"
#include "resolve.h"

#include <ostream>
#include <string>
#include <string_view>

namespace vok::engine::front::testing {

// Top-level statements of the script, each dumped, separated by spaces.
inline std::string DumpStatements(const Ast& ast, bool resolved) {
  std::string out;
  for (const Stmt* s : ast.main->body->stmts) {
    if (!out.empty()) out += ' ';
    out += Dump(*s, resolved);
  }
  return out;
}

inline std::string ErrorText(const CompileError& e) {
  return "error: " + e.message + " @" + std::to_string(e.line);
}

// Parse only: the statements' dump, or "error: MESSAGE @LINE".
inline std::string ParseText(std::string_view source) {
  Ast ast;
  CompileError error;
  if (!Parse(source, ast, error)) return ErrorText(error);
  return DumpStatements(ast, false);
}

// Parse and resolve against `consts`: the resolved dump, or the error.
inline std::string ResolveText(std::string_view source, ConstTable& consts) {
  Ast ast;
  CompileError error;
  if (!ParseAndResolve(source, consts, ast, error)) return ErrorText(error);
  return DumpStatements(ast, true);
}

inline std::string ResolveText(std::string_view source) {
  MapConstTable consts;
  return ResolveText(source, consts);
}

// Short printable form of a case's source, used in test names.
inline void PrintSource(std::string_view source, std::ostream* os) {
  std::string shown;
  for (char c : source.substr(0, 48)) shown += (c == '\n' || c == '\r' || c == '\t') ? ' ' : c;
  *os << shown;
}

}  // namespace vok::engine::front::testing
