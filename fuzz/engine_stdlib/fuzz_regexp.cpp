// Compiles a pattern and runs match, search and capture on a subject, with
// small limits so that slow inputs end quickly as "too complex", and checks
// that the three agree with each other.
// Input: one length byte n, then n pattern bytes, then the subject.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "stdlib/regexp.h"

using sqe::stdlib::Regexp;
using sqe::stdlib::RegexpResult;
using sqe::stdlib::RegexpSpan;

namespace {

void check_span(const RegexpSpan& span, std::size_t size) {
  if (span.begin > span.end || span.end > size) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t pattern_length = data[0] < size - 1 ? data[0] : size - 1;
  const std::string_view pattern(reinterpret_cast<const char*>(data + 1), pattern_length);
  const std::string_view subject(reinterpret_cast<const char*>(data + 1 + pattern_length),
                                 size - 1 - pattern_length);
  std::string error;
  auto re = Regexp::compile(pattern, &error);
  if (!re) {
    if (error.empty()) std::abort();
    return 0;
  }
  re->set_limits(sqe::stdlib::RegexpLimits{200000, 16, 250});
  // Tracking captures must never change where matches are found.
  for (const std::int64_t start :
       {std::int64_t{0}, static_cast<std::int64_t>(subject.size() / 2)}) {
    RegexpSpan found;
    const RegexpResult searched = re->search(subject, start, &found);
    std::vector<RegexpSpan> spans;
    const RegexpResult captured = re->capture(subject, start, &spans);
    if (searched == RegexpResult::too_complex || captured == RegexpResult::too_complex) continue;
    if (searched != captured) std::abort();
    if (captured != RegexpResult::matched) continue;
    if (spans.size() != re->subexp_count()) std::abort();
    for (const RegexpSpan& span : spans) check_span(span, subject.size());
    // An empty whole match reads as {0, 0} in a capture, wherever it was found.
    const RegexpSpan expected = found.begin == found.end ? RegexpSpan{} : found;
    if (spans[0].begin != expected.begin || spans[0].end != expected.end) std::abort();
    if (start == 0) {
      const bool whole = found.begin == 0 && found.end == subject.size();
      const RegexpResult matched = re->match(subject);
      if (matched != RegexpResult::too_complex && whole != (matched == RegexpResult::matched)) {
        std::abort();
      }
    }
  }
  return 0;
}
