// Feeds arbitrary bytes to the scripts' settings reader (vokReadConfig on
// server.ini), writes the table it gives back (vokWriteConfig) and reads
// that file again: none of it may crash or read out of bounds.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/log.h"
#include "script/binding/script_vm.h"
#include "script/script_api.h"

namespace {

struct Files {
  std::string folder;
  std::string ini;
  std::string copy;
  Files() {
    char pattern[] = "/tmp/vok-fuzz-settings-XXXXXX";
    if (!mkdtemp(pattern)) std::abort();
    folder = pattern;
    ini = folder + "/server.ini";
    copy = folder + "/copy.ini";
    InitLogs(folder + "/vok.log", folder + "/chat.log", folder + "/player.log");
    if (!ScriptVM::Init()) std::abort();
    // The reader shows every key on the console; the fuzzer needs none of it.
    if (!std::freopen("/dev/null", "w", stdout)) std::abort();
  }
};

void WriteBytes(const std::string& path, const uint8_t* data, size_t size) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) std::abort();
  if (size) std::fwrite(data, 1, size, file);
  std::fclose(file);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Files files;
  WriteBytes(files.ini, data, size);
  SquirrelObject table = ReadConfigTable(files.ini);
  std::remove(files.copy.c_str());
  WriteConfigTable(files.copy, table);
  ReadConfigTable(files.copy);
  return 0;
}
