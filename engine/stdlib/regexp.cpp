// Pattern compiler and non-backtracking matcher.
//
// A pattern compiles into a tree of nodes held in one vector: an alternation
// holds sequences, a sequence holds items, an item is a byte set, an anchor, a
// word-boundary test or a group (whose single child is an alternation). Every
// item carries its repeat counts and, computed once after parsing, the item that
// follows it: the next item of its sequence, or else whatever follows the
// enclosing group. A quantified item uses that follower to decide when to stop.
#include "regexp.h"

#include <algorithm>
#include <bitset>
#include <limits>

namespace sqe::stdlib {

const char* const kRegexpTooComplex = "regular expression too complex";

namespace {

constexpr std::uint32_t kUnbounded = std::numeric_limits<std::uint32_t>::max();
constexpr int kMaxNesting = 100;                  // group nesting accepted by the compiler
constexpr std::size_t kFail = std::numeric_limits<std::size_t>::max();
constexpr std::size_t kUnboundedSteps = std::numeric_limits<std::size_t>::max();

// C-locale character classes, independent of the process locale.
bool is_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool is_lower(unsigned char c) { return c >= 'a' && c <= 'z'; }
bool is_upper(unsigned char c) { return c >= 'A' && c <= 'Z'; }
bool is_alpha(unsigned char c) { return is_lower(c) || is_upper(c); }
bool is_alnum(unsigned char c) { return is_alpha(c) || is_digit(c); }
bool is_xdigit(unsigned char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool is_cntrl(unsigned char c) { return c < 32 || c == 127; }
bool is_punct(unsigned char c) { return c > 32 && c < 127 && !is_alnum(c); }
bool is_word(unsigned char c) { return is_alnum(c) || c == '_'; }

using ByteSet = std::bitset<256>;

template <typename Pred>
ByteSet set_of(Pred pred, bool negate) {
  ByteSet set;
  for (int c = 0; c < 256; ++c) set[c] = pred(static_cast<unsigned char>(c)) != negate;
  return set;
}

// The class named by an escape letter (`\d`, `\W`, ...); false when the letter
// names no class.
bool class_escape(char letter, ByteSet* out) {
  const bool negate = is_upper(static_cast<unsigned char>(letter));
  switch (letter) {
    case 'a':
    case 'A': *out = set_of(is_alpha, negate); return true;
    case 'w':
    case 'W': *out = set_of(is_word, negate); return true;
    case 's':
    case 'S': *out = set_of(is_space, negate); return true;
    case 'd':
    case 'D': *out = set_of(is_digit, negate); return true;
    case 'x':
    case 'X': *out = set_of(is_xdigit, negate); return true;
    case 'c':
    case 'C': *out = set_of(is_cntrl, negate); return true;
    case 'p':
    case 'P': *out = set_of(is_punct, negate); return true;
    case 'l': *out = set_of(is_lower, false); return true;
    case 'u': *out = set_of(is_upper, false); return true;
    default: return false;
  }
}

// The byte an escape stands for when it is not a class: control letters, or the
// character itself (`\.`, `\m`).
unsigned char escaped_byte(char letter) {
  switch (letter) {
    case 'n': return '\n';
    case 't': return '\t';
    case 'r': return '\r';
    case 'f': return '\f';
    case 'v': return '\v';
    default: return static_cast<unsigned char>(letter);
  }
}

}  // namespace

enum class NodeKind : std::uint8_t {
  byte_set,
  line_begin,
  line_end,
  word_boundary,
  not_word_boundary,
  group,
  alternation,
  sequence
};

struct Node {
  NodeKind kind = NodeKind::sequence;
  std::uint32_t min = 1;
  std::uint32_t max = 1;
  int set = -1;      // byte_set: index into Program::sets
  int capture = -1;  // group: capture slot (1-based), -1 for (?:...)
  std::vector<int> children;
  int follow = -1;                 // the item tested by a quantifier to stop, -1 none
  bool follow_is_sibling = false;  // follower is the next item of the same sequence
};

struct Regexp::Program {
  std::vector<Node> nodes;
  std::vector<ByteSet> sets;
  int root = -1;     // an alternation
  int captures = 1;  // slot 0 is the whole match
};

namespace {

class Parser {
 public:
  Parser(std::string_view pattern, Regexp::Program* program, std::string* error)
      : text_(pattern), prog_(*program), error_(*error) {}

  bool parse() {
    if (text_.empty()) return fail("empty pattern");
    prog_.root = parse_alternation();
    if (prog_.root < 0) return false;
    if (pos_ < text_.size()) return fail("unexpected character");
    assign_follow(prog_.root, -1);
    return true;
  }

 private:
  bool fail(const char* message) {
    if (!failed_) error_ = message;
    failed_ = true;
    return false;
  }
  int fail_node(const char* message) {
    fail(message);
    return -1;
  }
  bool at_end() const { return pos_ >= text_.size(); }
  char peek() const { return text_[pos_]; }

  int add(NodeKind kind) {
    Node node;
    node.kind = kind;
    prog_.nodes.push_back(std::move(node));
    return static_cast<int>(prog_.nodes.size() - 1);
  }
  int add_set(const ByteSet& set) {
    const int idx = add(NodeKind::byte_set);
    prog_.sets.push_back(set);
    prog_.nodes[idx].set = static_cast<int>(prog_.sets.size() - 1);
    return idx;
  }

  int parse_alternation() {
    const int alt = add(NodeKind::alternation);
    for (;;) {
      const int seq = parse_sequence();
      if (seq < 0) return -1;
      prog_.nodes[alt].children.push_back(seq);
      if (at_end() || peek() != '|') break;
      ++pos_;
    }
    return alt;
  }

  // A sequence is never empty: its first item may be any byte (`)`, `|`, `*`
  // and `{` there are literals), so `()`, `a|` and `^` alone are refused. The
  // items after it stop at `|`, `)`, and at a `*` or `+` that no item can
  // take (`a**` leaves the second `*` unparsed).
  int parse_sequence() {
    const int seq = add(NodeKind::sequence);
    if (!at_end() && peek() == '^') {
      ++pos_;
      const int anchor = add(NodeKind::line_begin);
      prog_.nodes[seq].children.push_back(anchor);
    }
    do {
      const int item = parse_item();
      if (item < 0) return -1;
      prog_.nodes[seq].children.push_back(item);
    } while (!at_end() && std::string_view("|)*+").find(peek()) == std::string_view::npos);
    return seq;
  }

  int parse_item() {
    if (at_end()) return fail_node("letter expected");
    const int item = parse_atom();
    if (item < 0 || at_end()) return item;
    return parse_quantifier(item) ? item : -1;
  }

  bool parse_quantifier(int item) {
    std::uint32_t min = 1;
    std::uint32_t max = 1;
    switch (peek()) {
      case '*':
        min = 0;
        max = kUnbounded;
        ++pos_;
        break;
      case '+':
        min = 1;
        max = kUnbounded;
        ++pos_;
        break;
      case '?':
        min = 0;
        max = 1;
        ++pos_;
        break;
      case '{':
        ++pos_;
        if (!parse_counts(&min, &max)) return false;
        break;
      default: return true;
    }
    prog_.nodes[item].min = min;
    prog_.nodes[item].max = max;
    return true;
  }

  // After `{`: n}, n,} or n,m}. Counts are not compared: `a{3,1}` is a
  // valid pattern that never matches.
  bool parse_counts(std::uint32_t* min, std::uint32_t* max) {
    if (!parse_number(min)) return fail("number expected");
    *max = *min;
    if (at_end() || (peek() != ',' && peek() != '}')) return fail(", or } expected");
    if (peek() == ',') {
      ++pos_;
      *max = kUnbounded;
      if (!at_end() && is_digit(static_cast<unsigned char>(peek()))) parse_number(max);
      return expect('}');
    }
    ++pos_;
    return true;
  }

  // Every missing closing character, whichever it is, gives this message.
  bool expect(char c) {
    if (at_end() || peek() != c) return fail("expected paren");
    ++pos_;
    return true;
  }

  // Saturates instead of overflowing: a huge count simply never completes.
  bool parse_number(std::uint32_t* out) {
    if (at_end() || !is_digit(static_cast<unsigned char>(peek()))) return false;
    std::uint64_t value = 0;
    while (!at_end() && is_digit(static_cast<unsigned char>(peek()))) {
      value = value * 10 + static_cast<unsigned>(peek() - '0');
      if (value >= kUnbounded) value = kUnbounded - 1;
      ++pos_;
    }
    *out = static_cast<std::uint32_t>(value);
    return true;
  }

  int parse_atom() {
    const char c = peek();
    ++pos_;
    switch (c) {
      case '(': return parse_group();
      case '[': return parse_class();
      case '.': return add_set(ByteSet().set());
      case '^': return add(NodeKind::line_begin);
      case '$': return add(NodeKind::line_end);
      case '\\': return parse_escape();
      default: return add_set(ByteSet().set(static_cast<unsigned char>(c)));
    }
  }

  int parse_group() {
    if (++depth_ > kMaxNesting) return fail_node("too many nested groups");
    const int group = add(NodeKind::group);
    if (!at_end() && peek() == '?') {
      ++pos_;
      if (!expect(':')) return -1;
    } else {
      prog_.nodes[group].capture = prog_.captures++;
    }
    const int body = parse_alternation();
    if (body < 0 || !expect(')')) return -1;
    --depth_;
    prog_.nodes[group].children.push_back(body);
    return group;
  }

  int parse_escape() {
    if (at_end()) return add_set(ByteSet().set('\\'));  // a lone trailing backslash
    const char letter = peek();
    ++pos_;
    if (letter == 'b') return add(NodeKind::word_boundary);
    if (letter == 'B') return add(NodeKind::not_word_boundary);
    ByteSet set;
    if (class_escape(letter, &set)) return add_set(set);
    return add_set(ByteSet().set(escaped_byte(letter)));
  }

  // One member of a [...] class: a byte (*single) or a class escape (*set).
  bool parse_class_member(bool* is_byte, unsigned char* single, ByteSet* set) {
    if (at_end()) return fail("letter expected");
    char c = peek();
    ++pos_;
    *is_byte = true;
    if (c == '\\') {
      if (at_end()) return fail("letter expected");
      c = peek();
      ++pos_;
      if (class_escape(c, set)) {
        *is_byte = false;
        return true;
      }
      *single = escaped_byte(c);
      return true;
    }
    *single = static_cast<unsigned char>(c);
    return true;
  }

  int parse_class() {
    ByteSet members;
    bool negate = false;
    if (!at_end() && peek() == '^') {
      negate = true;
      ++pos_;
    }
    if (!at_end() && peek() == ']') return fail_node("empty class");
    for (;;) {
      if (at_end()) return fail_node("letter expected");
      if (peek() == ']') break;
      if (!parse_class_range(&members)) return -1;
    }
    ++pos_;
    if (negate) members.flip();
    return add_set(members);
  }

  bool parse_class_range(ByteSet* members) {
    bool is_byte = false;
    unsigned char first = 0;
    ByteSet set;
    if (!parse_class_member(&is_byte, &first, &set)) return false;
    if (!is_byte) {
      *members |= set;
      return true;
    }
    if (at_end() || peek() != '-') {
      members->set(first);
      return true;
    }
    ++pos_;
    if (at_end()) return fail("letter expected");
    if (peek() == ']') return fail("invalid range");
    unsigned char last = 0;
    if (!parse_class_member(&is_byte, &last, &set)) return false;
    if (!is_byte || last < first) return fail("invalid range");
    for (int c = first; c <= last; ++c) members->set(static_cast<std::size_t>(c));
    return true;
  }

  // Each item's follower: the next item of its sequence, else the follower of
  // the enclosing group. Nesting is bounded by kMaxNesting.
  void assign_follow(int idx, int outer) {
    Node& node = prog_.nodes[idx];
    if (node.kind == NodeKind::alternation) {
      for (int seq : node.children) assign_follow(seq, outer);
      return;
    }
    const std::vector<int>& items = node.children;
    for (std::size_t j = 0; j < items.size(); ++j) {
      Node& item = prog_.nodes[items[j]];
      const bool last = j + 1 == items.size();
      item.follow = last ? outer : items[j + 1];
      item.follow_is_sibling = !last;
      if (item.kind == NodeKind::group) assign_follow(item.children[0], item.follow);
    }
  }

  std::string_view text_;
  Regexp::Program& prog_;
  std::string& error_;
  std::size_t pos_ = 0;
  int depth_ = 0;
  bool failed_ = false;
};

// One matching run over one subject. Captures are only tracked when the caller
// wants them, by the recording rule of group(): nothing a failed attempt did is
// undone, so the groups a match reports depend on the order of the attempts.
std::size_t step_budget(const RegexpLimits& limits, std::size_t size) {
  const std::size_t squared_size = size < (1u << 16) ? size * size : kUnboundedSteps;
  return limits.max_steps + limits.steps_per_byte * size +
         std::min(squared_size, limits.max_search_steps);
}

class Matcher {
 public:
  // `begin` is where the search starts: `^`, `\b` and `\B` see the subject
  // begin there.
  Matcher(const Regexp::Program& prog, const RegexpLimits& limits, std::string_view subject,
          std::size_t begin, bool track)
      : prog_(prog),
        limits_(limits),
        s_(subject),
        begin_(begin),
        track_(track),
        max_steps_(step_budget(limits, subject.size())) {
    if (track_) caps_.resize(static_cast<std::size_t>(prog_.captures));
  }

  // End of the match of the whole pattern at `pos`, or kFail. Every start
  // position begins with the first group again.
  std::size_t run_at(std::size_t pos) {
    if (track_) caps_.assign(caps_.size(), RegexpSpan{});
    next_group_ = 1;
    const std::size_t end = alternation(prog_.root, pos);
    // A group that matched only empty text reads as unused.
    for (RegexpSpan& span : caps_) {
      if (span.begin == span.end) span = RegexpSpan{};
    }
    return end;
  }
  bool aborted() const { return aborted_; }
  const std::vector<RegexpSpan>& captures() const { return caps_; }

 private:
  const Node& node(int idx) const { return prog_.nodes[static_cast<std::size_t>(idx)]; }

  bool charge(std::size_t steps) {
    steps_ += steps;
    if (steps_ > max_steps_) aborted_ = true;
    return !aborted_;
  }

  bool enter() {
    if (++depth_ > limits_.max_depth) aborted_ = true;
    return !aborted_;
  }
  void leave() { --depth_; }

  std::size_t alternation(int idx, std::size_t pos) {
    for (int seq : node(idx).children) {
      const std::size_t end = sequence(seq, pos);
      if (end != kFail || aborted_) return end;
    }
    return kFail;
  }

  std::size_t sequence(int idx, std::size_t pos) {
    const std::vector<int>& items = node(idx).children;
    for (std::size_t j = 0; j < items.size();) {
      std::size_t absorbed = 0;
      pos = item(items[j], pos, &absorbed);
      if (pos == kFail) return kFail;
      j += 1 + absorbed;
    }
    return pos;
  }

  // Whether a repeat stops early for its follower: not when the follower is
  // itself a repeat that may match nothing, which then gets what is left.
  bool tests_follower(const Node& n) const { return n.follow >= 0 && node(n.follow).min > 0; }

  // Matches one item with its repeat counts. When the follower is the next item
  // of the same sequence and the look-ahead test succeeds, that test counts as
  // the follower's match: *absorbed tells the sequence how many items to skip.
  // A repeat also stops once it has reached the end of the subject.
  std::size_t item(int idx, std::size_t pos, std::size_t* absorbed) {
    *absorbed = 0;
    const Node& n = node(idx);
    if (n.min == 1 && n.max == 1) return once(idx, pos);
    std::uint32_t count = 0;
    while (count < n.max) {
      const std::size_t next = once(idx, pos);
      if (next == kFail) break;
      const bool empty = next == pos;
      pos = next;
      ++count;
      if (empty && count < n.min) count = n.min;  // repeating an empty match changes nothing
      if (count >= n.min && tests_follower(n)) {
        std::size_t follower_absorbed = 0;
        const std::size_t after = look_ahead(n.follow, pos, &follower_absorbed);
        if (aborted_) return kFail;
        if (after != kFail) {
          if (!n.follow_is_sibling) return pos;
          *absorbed = 1 + follower_absorbed;
          return after;
        }
      }
      if (empty || pos >= s_.size()) break;
    }
    if (aborted_ || count < n.min) return kFail;
    return pos;
  }

  // Runs the follower for real; what its groups record stays.
  std::size_t look_ahead(int idx, std::size_t pos, std::size_t* absorbed) {
    if (!enter()) return kFail;
    const std::size_t end = item(idx, pos, absorbed);
    leave();
    return end;
  }

  std::size_t once(int idx, std::size_t pos) {
    if (!charge(1)) return kFail;
    const Node& n = node(idx);
    switch (n.kind) {
      case NodeKind::byte_set:
        return pos < s_.size() && prog_.sets[static_cast<std::size_t>(n.set)].test(
                                      static_cast<unsigned char>(s_[pos]))
                   ? pos + 1
                   : kFail;
      case NodeKind::line_begin: return pos == begin_ ? pos : kFail;
      case NodeKind::line_end: return pos == s_.size() ? pos : kFail;
      case NodeKind::word_boundary: return at_boundary(pos) ? pos : kFail;
      case NodeKind::not_word_boundary: return at_boundary(pos) ? kFail : pos;
      case NodeKind::group: return group(n, pos);
      case NodeKind::alternation:
      case NodeKind::sequence: break;
    }
    return kFail;
  }

  // The recording rule. next_group_ numbers the capturing group that records
  // next. Group k, when entered as that group, records (and the next one
  // becomes k + 1); any other group leaves its slot as it is. Once its
  // contents have matched, the count goes back to where it stood just after
  // the group was entered, forgetting the groups inside it, and a recording
  // group stores its span; when they fail, a recording group is cleared and
  // the count stays. So a repeated group keeps its first repetition, a group
  // inside it its last, and a group after a group that holds groups records
  // nothing.
  std::size_t group(const Node& n, std::size_t pos) {
    if (!enter()) return kFail;
    const bool recording = track_ && n.capture >= 0 && n.capture == next_group_;
    if (recording) next_group_ = n.capture + 1;
    const int after_entry = next_group_;
    const std::size_t end = alternation(n.children[0], pos);
    leave();
    if (!recording) {
      if (end != kFail && n.capture >= 0) next_group_ = after_entry;
      return end;
    }
    RegexpSpan& slot = caps_[static_cast<std::size_t>(n.capture)];
    if (end == kFail) {
      slot = RegexpSpan{};
      return kFail;
    }
    next_group_ = after_entry;
    slot = RegexpSpan{pos, end};
    return end;
  }

  // The whitespace rule: a boundary where exactly one of s[p] and s[p+1] is
  // whitespace, and also at the start when the first byte is not whitespace
  // and at the end when the last byte is not.
  bool at_boundary(std::size_t pos) const {
    if (s_.empty()) return false;
    auto space_at = [this](std::size_t p) {
      return p < s_.size() && is_space(static_cast<unsigned char>(s_[p]));
    };
    if (pos >= s_.size()) return !space_at(s_.size() - 1);
    if (pos == begin_ && !space_at(pos)) return true;
    return space_at(pos) != space_at(pos + 1);
  }

  const Regexp::Program& prog_;
  const RegexpLimits& limits_;
  std::string_view s_;
  std::size_t begin_;
  bool track_;
  std::vector<RegexpSpan> caps_;
  std::size_t max_steps_;
  std::size_t steps_ = 0;
  int depth_ = 0;
  int next_group_ = 1;
  bool aborted_ = false;
};

}  // namespace

std::unique_ptr<Regexp> Regexp::compile(std::string_view pattern, std::string* error) {
  auto program = std::make_unique<Program>();
  Parser parser(pattern, program.get(), error);
  if (!parser.parse()) return nullptr;
  return std::unique_ptr<Regexp>(new Regexp(std::move(program)));
}

Regexp::Regexp(std::unique_ptr<Program> program) : program_(std::move(program)) {}
Regexp::~Regexp() = default;

std::size_t Regexp::subexp_count() const { return static_cast<std::size_t>(program_->captures); }

void Regexp::set_limits(const RegexpLimits& limits) { limits_ = limits; }

RegexpResult Regexp::run(std::string_view subject, std::int64_t start, bool whole, bool track,
                         std::vector<RegexpSpan>* spans) const {
  if (start < 0 || static_cast<std::uint64_t>(start) > subject.size()) {
    return RegexpResult::no_match;
  }
  Matcher matcher(*program_, limits_, subject, static_cast<std::size_t>(start), track);
  // A search never tries the end of the subject itself: "" and `$` find
  // nothing there. `match` tries 0, the end of an empty subject.
  const std::size_t stop = whole ? 1 : subject.size();
  for (auto pos = static_cast<std::size_t>(start); pos < stop; ++pos) {
    const std::size_t end = matcher.run_at(pos);
    if (matcher.aborted()) return RegexpResult::too_complex;
    if (end == kFail || (whole && end != subject.size())) continue;
    spans->assign(subexp_count(), RegexpSpan{});
    if (track) *spans = matcher.captures();
    // An empty whole match reads as {0, 0} in a capture, as an empty group does.
    (*spans)[0] = track && end == pos ? RegexpSpan{} : RegexpSpan{pos, end};
    return RegexpResult::matched;
  }
  return RegexpResult::no_match;
}

RegexpResult Regexp::match(std::string_view subject) const {
  std::vector<RegexpSpan> spans;
  return run(subject, 0, true, false, &spans);
}

RegexpResult Regexp::search(std::string_view subject, std::int64_t start, RegexpSpan* found) const {
  std::vector<RegexpSpan> spans;
  const RegexpResult result = run(subject, start, false, false, &spans);
  if (result == RegexpResult::matched) *found = spans[0];
  return result;
}

RegexpResult Regexp::capture(std::string_view subject, std::int64_t start,
                             std::vector<RegexpSpan>* spans) const {
  return run(subject, start, false, true, spans);
}

}  // namespace sqe::stdlib
