// The regular-expression engine behind the string library's `regexp` class.
//
// A compiled Regexp is immutable: match/search/capture are const and keep their
// working state on the caller's side, so one object may be used from several
// threads at once. Matching never backtracks (quantifiers stop as soon as the
// item after them matches, unless that item is itself a repeat that may match
// nothing, and the first alternative that matches is final);
// scripts depend on exactly that behaviour, so it is not an approximation of a
// backtracking engine.
//
// Every call is bounded: a step budget and a nesting limit turn a pattern or a
// subject that would take too long (or recurse too deeply) into
// RegexpResult::too_complex, which the glue reports as a script error with
// kRegexpTooComplex. Positions are byte offsets into the subject.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace sqe::stdlib {

// The byte range [begin, end) of the whole match or of one group. A group that
// took no part in the match, or matched only empty text, is {0, 0}, and so is
// an empty whole match in a capture. Which repetition a repeated group (and a
// group inside one) holds follows the recording rule in regexp.cpp.
struct RegexpSpan {
  std::size_t begin = 0;
  std::size_t end = 0;
};

enum class RegexpResult { matched, no_match, too_complex };

// Script-visible message for RegexpResult::too_complex.
extern const char* const kRegexpTooComplex;

struct RegexpLimits {
  // Item tests per call, over all start positions of a search, plus
  // steps_per_byte for each subject byte so that a linear scan of a long
  // subject always fits.
  std::size_t max_steps = 20000000;
  std::size_t steps_per_byte = 64;
  int max_depth = 250;  // nested groups plus look-ahead tests in progress
  // A search that finds nothing tries every start position, so a pattern such
  // as `.*x` costs about n*n steps on an n-byte subject. That much is allowed
  // on top, up to this cap (about a second of work: subjects of some 16 KB),
  // so that a plain failing search of a text file's contents returns null.
  std::size_t max_search_steps = std::size_t{1} << 28;
};

class Regexp {
 public:
  // Compiles `pattern` (the whole view, zero bytes included). On failure returns
  // null and stores the script-visible message ("expected paren", ...) in *error.
  static std::unique_ptr<Regexp> compile(std::string_view pattern, std::string* error);

  ~Regexp();
  Regexp(const Regexp&) = delete;
  Regexp& operator=(const Regexp&) = delete;

  // The whole match plus the capturing groups.
  std::size_t subexp_count() const;

  // True (matched) when the pattern, tried at 0, ends exactly at subject.size().
  RegexpResult match(std::string_view subject) const;

  // Tries start positions start, start+1, ... subject.size() - 1 (never the end
  // itself) and stores the first match in *found. A start outside 0..size-1
  // gives no_match.
  RegexpResult search(std::string_view subject, std::int64_t start, RegexpSpan* found) const;

  // Like search, and fills *spans with subexp_count() entries: the whole match
  // first, then each group in the order of its opening parenthesis.
  RegexpResult capture(std::string_view subject, std::int64_t start,
                       std::vector<RegexpSpan>* spans) const;

  // Replaces the default limits (tests and fuzzing use smaller ones).
  void set_limits(const RegexpLimits& limits);

  struct Program;  // the compiled node tree (regexp.cpp)

 private:
  explicit Regexp(std::unique_ptr<Program> program);
  RegexpResult run(std::string_view subject, std::int64_t start, bool whole, bool track,
                   std::vector<RegexpSpan>* spans) const;

  std::unique_ptr<Program> program_;
  RegexpLimits limits_;
};

}  // namespace sqe::stdlib
