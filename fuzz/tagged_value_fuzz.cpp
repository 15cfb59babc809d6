// Reads arbitrary client bytes as one tagged script value, as the dispatch
// does with a received script-object packet, in a VM that knows one class
// (id 5, subtype 2) so that instances are created and filled too. Whatever
// the bytes, the reader stays inside them.
#include <cstddef>
#include <cstdint>

#include "object/class_directory.h"
#include "script/binding/binding.h"
#include "script/script_errors.h"
#include "stream/resource.h"

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

SquirrelObject& KnownClass() {
  static SquirrelObject known;
  return known;
}

SquirrelObject FindClass(int classId, int subtypeId) {
  return classId == 5 && subtypeId == 2 ? KnownClass() : SquirrelObject();
}

bool StartVM() {
  if (!ScriptVM::Init()) return false;
  SquirrelObject closure = ScriptVM::CompileBuffer(
      "class Orc { static __cid = 5; static __sid = 2; hp = 0; name = \"\"; items = null; function Hit() {} }\n"
      "return Orc;",
      "fuzz.nut");
  KnownClass() = ScriptVM::RunScript(closure);
  ClassDirectory directory = GetClassDirectory();
  directory.classById = &FindClass;
  SetClassDirectory(directory);
  return true;
}

struct Loader : ResourceLoader {
  Loader(const std::uint8_t* data, std::size_t size) { SetData(data, static_cast<std::uint32_t>(size)); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool started = StartVM();
  if (!started || size > 1u << 20) return 0;
  HSQUIRRELVM v = ScriptVM::GetVMPtr();
  const SQInteger top = sq_gettop(v);
  {
    Loader loader(data, size);
    while (!loader.Exhausted()) {
      const std::uint32_t before = loader.GetOffset();
      loader.ReadTaggedValue();
      Check(loader.GetOffset() <= size);
      if (loader.GetOffset() == before) break;
    }
  }
  Check(sq_gettop(v) == top);
  sq_collectgarbage(v);
  return 0;
}
