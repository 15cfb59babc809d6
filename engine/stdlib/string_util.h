// The string library's plain helpers: strip, lstrip, rstrip and split.
// Whitespace is the C locale's (space, \t, \n, \v, \f, \r) whatever the process
// locale. Pure functions; results view into the argument.
#pragma once

#include <string_view>
#include <vector>

namespace sqe::stdlib {

std::string_view strip(std::string_view text);
std::string_view lstrip(std::string_view text);
std::string_view rstrip(std::string_view text);

// Script-visible message for split() with no separators.
extern const char* const kSplitEmptySeparators;  // "empty separators string"

// Splits at every byte that occurs in `separators`, dropping empty pieces
// (split("a,,b", ",") gives "a", "b"). False, with *pieces untouched, when
// `separators` is empty.
bool split(std::string_view text, std::string_view separators,
           std::vector<std::string_view>* pieces);

}  // namespace sqe::stdlib
