// A small writer of console text: each call writes its text (numbers in the
// stream's default format) to standard output as one locked unit and returns
// the writer, so calls chain: ConsoleWriter() << "Stopping service " << name;
// Stateless; safe from any thread.
#pragma once

#include <cstdint>
#include <string>

class ConsoleWriter {
 public:
  const ConsoleWriter& PutText(const char* text) const;
  const ConsoleWriter& PutString(const std::string& text) const;
  const ConsoleWriter& PutNumber(std::int64_t value) const;
  const ConsoleWriter& PutNumber(std::int32_t value) const;
  const ConsoleWriter& PutNumber(std::uint32_t value) const;
  const ConsoleWriter& PutNumber(double value) const;

  const ConsoleWriter& operator<<(const char* text) const { return PutText(text); }
  const ConsoleWriter& operator<<(const std::string& text) const { return PutString(text); }
  const ConsoleWriter& operator<<(std::int64_t value) const { return PutNumber(value); }
  const ConsoleWriter& operator<<(std::int32_t value) const { return PutNumber(value); }
  const ConsoleWriter& operator<<(std::uint32_t value) const { return PutNumber(value); }
  const ConsoleWriter& operator<<(double value) const { return PutNumber(value); }
};
