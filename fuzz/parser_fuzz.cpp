// Lexes, parses and resolves arbitrary bytes as a script. Any input must end
// in a tree or a compile error: never a crash, a hang or unbounded memory.
#include "const_table.h"
#include "resolve.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vok::engine::front;
  std::string_view source(reinterpret_cast<const char*>(data), size);
  MapConstTable consts;
  Ast ast;
  CompileError error;
  if (ParseAndResolve(source, consts, ast, error)) {
    (void)Dump(*ast.main, true);
  } else if (error.message.empty()) {
    __builtin_trap();  // every failure must explain itself
  }
  return 0;
}
