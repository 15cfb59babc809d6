// Splits arbitrary text into CSV records and checks that every record moves
// the position forward, and that a quoted field written for any value reads
// back as that value.
#include <cstdint>
#include <string>

#include "db/csv.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::size_t position = 0;
  while (position < text.size()) {
    const std::size_t before = position;
    ReadCsvRecord(text, position);
    if (position <= before || position > text.size()) __builtin_trap();
  }
  const std::string line = QuoteCsvField(text) + "," + QuoteCsvField(text) + "\n";
  std::size_t at = 0;
  const std::vector<CsvField> fields = ReadCsvRecord(line, at);
  if (fields.size() != 2 || fields[0].text != text || fields[1].text != text || at != line.size()) __builtin_trap();
  return 0;
}
