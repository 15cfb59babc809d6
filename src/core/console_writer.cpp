/*
 * Funnels each text and number writer through PutString, which holds the console mutex while
 * writing and flushing standard output, so a call's text stays whole.
 */
#include "core/console_writer.h"

#include <iostream>
#include <mutex>
#include <sstream>

#include "platform/console.h"

namespace {

// Formats as stream insertion does, so a double prints with six significant digits by default.
template <typename Number>
std::string DefaultFormat(Number value) {
  std::ostringstream text;
  text << value;
  return text.str();
}

}  // namespace

// A null pointer writes the empty string instead of being streamed.
const ConsoleWriter& ConsoleWriter::PutText(const char* text) const {
  return PutString(text != nullptr ? text : "");
}

const ConsoleWriter& ConsoleWriter::PutString(const std::string& text) const {
  std::lock_guard<std::recursive_mutex> lock(platform::ConsoleMutex());
  std::cout << text << std::flush;
  return *this;
}

const ConsoleWriter& ConsoleWriter::PutNumber(std::int64_t value) const { return PutString(DefaultFormat(value)); }
const ConsoleWriter& ConsoleWriter::PutNumber(std::int32_t value) const { return PutString(DefaultFormat(value)); }
const ConsoleWriter& ConsoleWriter::PutNumber(std::uint32_t value) const { return PutString(DefaultFormat(value)); }
const ConsoleWriter& ConsoleWriter::PutNumber(double value) const { return PutString(DefaultFormat(value)); }
