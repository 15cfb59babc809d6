// Feeds arbitrary bytes to the scripts' settings reader (vokReadConfig on
// server.ini), writes the table it gives back (vokWriteConfig) and reads
// that file again: none of it may crash or read out of bounds. The same bytes,
// cut at zero bytes into keys and values, are then written as a script's
// table: whatever a script writes, the file stays readable.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/ini_file.h"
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

// Alternating keys and values, as the zero bytes divide the data.
SquirrelObject TableOfPieces(const uint8_t* data, size_t size) {
  SquirrelObject table = ScriptVM::CreateTable();
  std::string pieces[2];
  int which = 0;
  for (size_t i = 0; i <= size; ++i) {
    if (i < size && data[i] != 0) {
      pieces[which] += static_cast<char>(data[i]);
      continue;
    }
    if (which == 1) table.SetValue(pieces[0].c_str(), pieces[1].c_str());
    if (which == 1) pieces[0].clear(), pieces[1].clear();
    which = 1 - which;
  }
  return table;
}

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

  std::remove(files.copy.c_str());
  WriteConfigTable(files.copy, TableOfPieces(data, size));
  IniDictionary* written = LoadIniFile(files.copy);
  if (!written) __builtin_trap();
  FreeIniFile(written);
  return 0;
}
