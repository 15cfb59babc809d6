// Splits arbitrary text into CSV records and checks that every record moves
// the position forward, that a quoted field written for any value reads back
// as that value, and that one cut before its closing quote is told open.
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
  if (fields.size() != 2 || fields[0].text != text || fields[1].text != text || fields[0].open || fields[1].open ||
      at != line.size()) {
    __builtin_trap();
  }
  // A field opened by a quote that never closes is told open.
  std::size_t start = 0;
  const std::string cut = line.substr(0, line.size() - 2);  // the closing quote and the line end gone
  const std::vector<CsvField> unclosed = ReadCsvRecord(cut, start);
  if (unclosed.empty() || !unclosed.back().open) __builtin_trap();
  return 0;
}
