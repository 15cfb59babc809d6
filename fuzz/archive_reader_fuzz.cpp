// Reads arbitrary bytes as an archive file: every header, the lookup of a
// name and the inflation of every entry into a buffer of exactly its stated
// size (ASan catches any write past it). Extraction is not run: it writes
// files.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core/archive.h"

namespace {

void ReadAll(const std::string& path) {
  ArchiveReader reader(path);
  ArchiveEntry found;
  reader.FindEntry("a.txt", found);
  ArchiveReader walker(path);
  while (walker.HasMoreEntries()) {
    const ArchiveEntry entry = walker.ReadEntryHeader();
    if (entry.name.empty()) break;
    // Large stated sizes are skipped rather than allocated.
    if (entry.uncompressedSize > (1u << 20)) continue;
    std::vector<std::uint8_t> buffer(entry.uncompressedSize);
    std::uint8_t spare = 0;
    const int count = walker.ReadEntryData(buffer.empty() ? &spare : buffer.data());
    if (count > static_cast<int>(entry.uncompressedSize)) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = "/tmp/vok_archive_fuzz_" + std::to_string(::getpid()) + ".vokz";
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return 0;
  std::fwrite(data, 1, size, file);
  std::fclose(file);
  ReadAll(path);
  std::remove(path.c_str());
  return 0;
}
