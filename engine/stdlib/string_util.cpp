/*
 * Strips C-locale whitespace from either end of a view and splits a view at any byte found in a
 * separator set; every result is a subview of the input, so nothing is copied.
 */
#include "string_util.h"

#include <bitset>

namespace sqe::stdlib {

const char* const kSplitEmptySeparators = "empty separators string";

namespace {

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

std::string_view lstrip(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size() && is_space(text[begin])) ++begin;
  return text.substr(begin);
}

std::string_view rstrip(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0 && is_space(text[end - 1])) --end;
  return text.substr(0, end);
}

std::string_view strip(std::string_view text) { return rstrip(lstrip(text)); }

bool split(std::string_view text, std::string_view separators,
           std::vector<std::string_view>* pieces) {
  if (separators.empty()) return false;
  std::bitset<256> is_separator;
  for (char c : separators) is_separator.set(static_cast<unsigned char>(c));
  pieces->clear();
  std::size_t begin = 0;
  // Running i up to size inclusive treats the end of text as one more separator, which flushes the
  // last piece. The test i > begin drops empty pieces: "a,,b" pushes "a" at i=1, nothing at i=2
  // and "b" at i=4.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && !is_separator.test(static_cast<unsigned char>(text[i]))) continue;
    if (i > begin) pieces->push_back(text.substr(begin, i - begin));
    begin = i + 1;
  }
  return true;
}

}  // namespace sqe::stdlib
