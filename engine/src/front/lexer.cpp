/*
 * Turns script bytes into Tokens one at a time, on demand. Next skips blanks and comments, then
 * dispatches on the first byte to an identifier, number, quoted, verbatim or operator reader. Each
 * reader consumes its bytes through Advance or AdvanceInBlock, which keep line and column in step.
 * Make stamps the current position onto a token, and Fail builds an Error token at that position.
 * The first End or Error token is cached in last_ and returned again on every later call. The
 * keyword and punctuation tables also serve TokenName for parser messages.
 */
#include "lexer.h"

#include <cfloat>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <locale.h>

namespace vok::engine::front {
namespace {

struct Keyword {
  const char* text;
  Tok kind;
};

// Searched linearly by ReadIdentifier, which compares the first letter before the whole word, and
// by TokenName when turning a kind back into its spelling.
constexpr Keyword kKeywords[] = {
    {"base", Tok::KwBase},         {"break", Tok::KwBreak},
    {"case", Tok::KwCase},         {"catch", Tok::KwCatch},
    {"class", Tok::KwClass},       {"clone", Tok::KwClone},
    {"continue", Tok::KwContinue}, {"const", Tok::KwConst},
    {"default", Tok::KwDefault},   {"delete", Tok::KwDelete},
    {"do", Tok::KwDo},
    {"else", Tok::KwElse},         {"enum", Tok::KwEnum},
    {"extends", Tok::KwExtends},   {"for", Tok::KwFor},
    {"foreach", Tok::KwForeach},   {"function", Tok::KwFunction},
    {"if", Tok::KwIf},             {"in", Tok::KwIn},
    {"local", Tok::KwLocal},       {"null", Tok::KwNull},
    {"resume", Tok::KwResume},     {"return", Tok::KwReturn},
    {"switch", Tok::KwSwitch},     {"this", Tok::KwThis},
    {"throw", Tok::KwThrow},       {"try", Tok::KwTry},
    {"typeof", Tok::KwTypeof},     {"while", Tok::KwWhile},
    {"yield", Tok::KwYield},
    {"instanceof", Tok::KwInstanceof}, {"true", Tok::KwTrue},
    {"false", Tok::KwFalse},       {"static", Tok::KwStatic},
};

struct Punct {
  const char* text;
  Tok kind;
};

// Longest spellings first so that a prefix never wins over a longer match.
constexpr Punct kPunctuation[] = {
    {"<=>", Tok::Compare3}, {">>>", Tok::UShr}, {"...", Tok::Ellipsis},
    {"!=", Tok::NotEq},   {"||", Tok::OrOr},    {"==", Tok::EqEq},
    {"&&", Tok::AndAnd},  {"<=", Tok::LessEq},  {">=", Tok::GreaterEq},
    {"+=", Tok::PlusEq},  {"-=", Tok::MinusEq}, {"/=", Tok::SlashEq},
    {"*=", Tok::StarEq},  {"%=", Tok::PercentEq}, {"++", Tok::PlusPlus},
    {"--", Tok::MinusMinus}, {"<-", Tok::NewSlot}, {">>", Tok::Shr},
    {"<<", Tok::Shl},     {"::", Tok::DoubleColon}, {"</", Tok::AttrOpen},
    {"/>", Tok::AttrClose},
    {"!", Tok::Not},      {">", Tok::Greater},  {"<", Tok::Less},
    {"+", Tok::Plus},     {"-", Tok::Minus},    {"/", Tok::Slash},
    {"*", Tok::Star},     {"%", Tok::Percent},  {"=", Tok::Assign},
    {"&", Tok::BitAnd},   {"^", Tok::BitXor},   {"|", Tok::BitOr},
    {"~", Tok::BitNot},   {"{", Tok::LBrace},   {"}", Tok::RBrace},
    {"[", Tok::LBracket}, {"]", Tok::RBracket}, {"(", Tok::LParen},
    {")", Tok::RParen},   {".", Tok::Dot},      {",", Tok::Comma},
    {";", Tok::Semicolon}, {":", Tok::Colon},   {"?", Tok::Question},
    {"@", Tok::At},
};

// ASCII-only tests that do not depend on the C locale; the -1 that Peek returns at end of input
// fails every one of them.
bool IsDigit(int c) { return c >= '0' && c <= '9'; }
bool IsOctal(int c) { return c >= '0' && c <= '7'; }
bool IsAlpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsIdentStart(int c) { return IsAlpha(c) || c == '_'; }
bool IsIdentChar(int c) { return IsIdentStart(c) || IsDigit(c); }

// Returns the digit's value from 0 to 15, or -1 for any other byte or for end of input, which is
// what stops the hex loops.
int HexValue(int c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Float literals follow C strtod in the "C" locale, whatever locale the host
// process has set.
double ParseDouble(const std::string& text) {
  // Created once and reused by every later call. If newlocale fails, plain strtod is used under
  // whatever locale is current.
  static locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  if (c_locale == static_cast<locale_t>(nullptr)) return std::strtod(text.c_str(), nullptr);
  return strtod_l(text.c_str(), nullptr, c_locale);
}

}  // namespace

float NarrowToFloat(double value) {
  if (std::isnan(value)) return static_cast<float>(value);
  // Above FLT_MAX plus half an ulp the nearest float is infinity.
  const double overflow = static_cast<double>(FLT_MAX) + std::ldexp(1.0, 103);
  double magnitude = std::fabs(value);
  // Infinite inputs also land here and keep their sign.
  if (magnitude >= overflow) return value < 0 ? -HUGE_VALF : HUGE_VALF;
  // Between FLT_MAX and the bound, round-to-nearest gives FLT_MAX, so such values are clamped here
  // rather than cast out of range. For example, FLT_MAX + 2^102 returns FLT_MAX, while FLT_MAX +
  // 2^103 returns infinity.
  if (magnitude > static_cast<double>(FLT_MAX)) return value < 0 ? -FLT_MAX : FLT_MAX;
  return static_cast<float>(value);
}

// Literal kinds have fixed names. Other kinds are looked up in the keyword table and then the
// punctuation table, and "?" covers any kind in neither, such as Error and Other.
std::string TokenName(Tok kind) {
  switch (kind) {
    case Tok::Identifier: return "IDENTIFIER";
    case Tok::String: return "STRING_LITERAL";
    case Tok::Integer: return "INTEGER";
    case Tok::Float: return "FLOAT";
    case Tok::End: return "end of script";
    default: break;
  }
  for (const Keyword& k : kKeywords) {
    if (k.kind == kind) return k.text;
  }
  for (const Punct& p : kPunctuation) {
    if (p.kind == kind) return p.text;
  }
  return "?";
}

// Cuts the view at the first zero byte, so nothing after it is ever lexed, not even inside a
// string literal.
Lexer::Lexer(std::string_view source) : src_(source) {
  std::size_t nul = src_.find('\0');
  if (nul != std::string_view::npos) src_ = src_.substr(0, nul);
}

// Returns the byte as 0..255, so bytes of 128 and above never look negative; -1 means past the
// end.
int Lexer::Peek(std::size_t ahead) const {
  std::size_t at = pos_ + ahead;
  if (at >= src_.size()) return -1;
  return static_cast<unsigned char>(src_[at]);
}

// A line break counts a line, resets column_ to 0 and sets restarted_, so that Make adds one to
// every later column. Example: after "\n", reading "ab" leaves column_ at 2, and the token reports
// column 3.
void Lexer::Advance() {
  if (pos_ >= src_.size()) return;
  if (src_[pos_] == '\n') {
    ++line_;
    column_ = 0;
    restarted_ = true;
  } else {
    ++column_;
  }
  ++pos_;
}

// Keeps the column running across a line break, so a multi-line block comment or verbatim string
// pushes the columns of later tokens on its last line up by its whole length.
void Lexer::AdvanceInBlock() {
  if (pos_ >= src_.size()) return;
  if (src_[pos_] == '\n') ++line_;
  ++column_;
  ++pos_;
}

// Called once a token's bytes are consumed, so the position it records is the one just after the
// token.
Token Lexer::Make(Tok kind) {
  Token t;
  t.kind = kind;
  t.line = line_;
  t.column = column_ + (restarted_ ? 1 : 0);
  t.newlineBefore = newline_;
  return t;
}

Token Lexer::Fail(std::string message) {
  Token t = Make(Tok::Error);
  t.text = std::move(message);
  return t;
}

// newline_ is reset here and set only while skipping, so newlineBefore reports only breaks between
// the previous token and this one.
Token Lexer::Next() {
  // Returns the cached End or Error without touching the input again.
  if (finished_) return last_;
  newline_ = false;
  Token result;
  if (!SkipSpaceAndComments(result)) {
    // result holds the comment error
  } else {
    int c = Peek();
    if (c < 0) {
      result = Make(Tok::End);
    } else if (IsIdentStart(c)) {
      result = ReadIdentifier();
    } else if (IsDigit(c)) {
      result = ReadNumber();
    } else if (c == '"') {
      result = ReadQuoted('"');
    } else if (c == '\'') {
      result = ReadQuoted('\'');
    } else if (c == '@' && Peek(1) == '"') {
      result = ReadVerbatim();
    } else {
      result = ReadOperator();
    }
  }
  if (result.kind == Tok::End || result.kind == Tok::Error) {
    finished_ = true;
    last_ = result;
  }
  return result;
}

// Returns false, with out holding the error, only for a block comment that never closes. Otherwise
// it stops at the first byte that can start a token, or at end of input.
bool Lexer::SkipSpaceAndComments(Token& out) {
  for (;;) {
    int c = Peek();
    if (c == ' ' || c == '\t' || c == '\r') {
      Advance();
    } else if (c == '\n') {
      newline_ = true;
      Advance();
    } else if (c == '#' || (c == '/' && Peek(1) == '/')) {
      while (Peek() >= 0 && Peek() != '\n') Advance();
    } else if (c == '/' && Peek(1) == '*') {
      // The opening and closing pairs go through Advance; only the comment body uses
      // AdvanceInBlock.
      Advance();
      Advance();
      for (;;) {
        int d = Peek();
        if (d < 0) {
          out = Fail("missing \"*/\" in comment");
          return false;
        }
        if (d == '*' && Peek(1) == '/') {
          Advance();
          Advance();
          break;
        }
        // A break inside a block comment still separates tokens for the parser, although it does
        // not restart the column.
        if (d == '\n') newline_ = true;
        AdvanceInBlock();
      }
    } else {
      return true;
    }
  }
}

// Takes ASCII letters, digits and underscores. The length test and the first-letter test skip the
// keyword table for words that cannot be keywords.
Token Lexer::ReadIdentifier() {
  std::size_t start = pos_;
  while (IsIdentChar(Peek())) Advance();
  std::string_view word = src_.substr(start, pos_ - start);
  // Keywords are 2 to 11 lower-case letters.
  if (word.size() >= 2 && word.size() <= 11 && word[0] >= 'a' && word[0] <= 'z') {
    for (const Keyword& k : kKeywords) {
      if (k.text[0] == word[0] && word == k.text) return Make(k.kind);
    }
  }
  Token t = Make(Tok::Identifier);
  t.text = std::string(word);
  return t;
}

Token Lexer::ReadNumber() {
  // Hex digits accumulate modulo 2^32. All of them are consumed before the count is checked, so
  // 0xFFFFFFFF gives -1 while a ninth digit is an error. A bare 0x yields 0.
  if (Peek() == '0' && (Peek(1) == 'x' || Peek(1) == 'X')) {
    Advance();
    Advance();
    std::uint32_t value = 0;
    int digits = 0;
    while (HexValue(Peek()) >= 0) {
      value = value * 16u + static_cast<std::uint32_t>(HexValue(Peek()));
      ++digits;
      Advance();
    }
    if (digits > 8) return Fail("too many digits for an Hex number");
    Token t = Make(Tok::Integer);
    t.integer = static_cast<std::int32_t>(value);
    return t;
  }
  // A 0 followed by an octal digit is read as octal, so 017 gives 15. An 8 or 9 right after the
  // octal digits is refused. A lone 0, and 08, fall through to decimal.
  if (Peek() == '0' && IsOctal(Peek(1))) {
    Advance();
    std::uint32_t value = 0;
    while (IsOctal(Peek())) {
      value = value * 8u + static_cast<std::uint32_t>(Peek() - '0');
      Advance();
    }
    if (Peek() == '8' || Peek() == '9') return Fail("invalid octal number");
    Token t = Make(Tok::Integer);
    t.integer = static_cast<std::int32_t>(value);
    return t;
  }
  // Decimal: once started, the scanner takes every digit and dot, so "1..2"
  // is one (float) token whose value is what strtod makes of it.
  std::string text;
  bool isFloat = false;
  while (IsDigit(Peek()) || Peek() == '.') {
    if (Peek() == '.') isFloat = true;
    text.push_back(static_cast<char>(Peek()));
    Advance();
  }
  // An exponent marker makes the literal a float even without a dot. It must be followed by digits
  // after an optional sign, so 1e and 1e+ are errors.
  if (Peek() == 'e' || Peek() == 'E') {
    isFloat = true;
    text.push_back(static_cast<char>(Peek()));
    Advance();
    if (Peek() == '+' || Peek() == '-') {
      text.push_back(static_cast<char>(Peek()));
      Advance();
    }
    if (!IsDigit(Peek())) return Fail("exponent expected");
    while (IsDigit(Peek())) {
      text.push_back(static_cast<char>(Peek()));
      Advance();
    }
  }
  if (isFloat) {
    Token t = Make(Tok::Float);
    t.real = NarrowToFloat(ParseDouble(text));
    return t;
  }
  // Decimal integers wrap modulo 2^32 and are then read as signed: 4294967295 gives -1, and
  // 2147483648 gives INT32_MIN.
  std::uint32_t value = 0;
  for (char d : text) value = value * 10u + static_cast<std::uint32_t>(d - '0');
  Token t = Make(Tok::Integer);
  t.integer = static_cast<std::int32_t>(value);
  return t;
}

// Entered at the backslash. On success it leaves the lexer just after the escape and appends
// exactly one byte to into; on failure it fills error and returns false.
bool Lexer::ReadEscape(std::string& into, Token& error) {
  Advance();  // the backslash
  int c = Peek();
  char plain = 0;
  switch (c) {
    case 't': plain = '\t'; break;
    case 'a': plain = '\a'; break;
    case 'b': plain = '\b'; break;
    case 'n': plain = '\n'; break;
    case 'r': plain = '\r'; break;
    case 'v': plain = '\v'; break;
    case 'f': plain = '\f'; break;
    case '0': plain = '\0'; break;
    case '\\': plain = '\\'; break;
    case '"': plain = '"'; break;
    case '\'': plain = '\''; break;
    case 'x': {
      Advance();
      unsigned value = 0;
      int digits = 0;
      // Takes one to four hex digits and keeps only the low byte: \x41 and \x0141 both append the
      // byte 0x41. A fifth hex digit is left as an ordinary character.
      while (digits < 4 && HexValue(Peek()) >= 0) {
        value = value * 16u + static_cast<unsigned>(HexValue(Peek()));
        Advance();
        ++digits;
      }
      if (digits == 0) {
        error = Fail("hexadecimal number expected");
        return false;
      }
      into.push_back(static_cast<char>(value & 0xFFu));
      return true;
    }
    default:
      // A backslash at the very end of the input is an unknown escape too.
      error = Fail("unrecognised escaper char");
      return false;
  }
  into.push_back(plain);
  Advance();
  return true;
}

// A double-quoted literal gives a String token. A single-quoted one must hold exactly one byte,
// after escapes, and gives an Integer.
Token Lexer::ReadQuoted(int delimiter) {
  Advance();  // opening quote
  std::string text;
  for (;;) {
    int c = Peek();
    if (c < 0) return Fail("unfinished string");
    // A raw line break inside quotes is an error; an escape is the only way to put one in.
    if (c == '\n') return Fail("newline in a constant");
    if (c == delimiter) {
      Advance();
      break;
    }
    if (c == '\\') {
      Token error;
      if (!ReadEscape(text, error)) return error;
      continue;
    }
    text.push_back(static_cast<char>(c));
    Advance();
  }
  if (delimiter == '"') {
    Token t = Make(Tok::String);
    t.text = std::move(text);
    return t;
  }
  if (text.empty()) return Fail("empty constant");
  if (text.size() > 1) return Fail("constant too long");
  Token t = Make(Tok::Integer);
  // The byte is read as a signed char: 'a' gives 97, and '\xFF' gives -1.
  t.integer = static_cast<std::int8_t>(static_cast<unsigned char>(text[0]));
  return t;
}

// No escapes are processed. A doubled quote stands for one quote, and every other byte, line
// breaks included, is kept as it is. Kept bytes go through AdvanceInBlock, so a break inside the
// literal does not restart the column.
Token Lexer::ReadVerbatim() {
  Advance();  // @
  Advance();  // "
  std::string text;
  for (;;) {
    int c = Peek();
    if (c < 0) return Fail("unfinished string");
    if (c == '"') {
      if (Peek(1) == '"') {
        text.push_back('"');
        Advance();
        Advance();
        continue;
      }
      Advance();
      break;
    }
    text.push_back(static_cast<char>(c));
    AdvanceInBlock();
  }
  Token t = Make(Tok::String);
  t.text = std::move(text);
  return t;
}

Token Lexer::ReadOperator() {
  int c = Peek();
  // Two dots not followed by a third are an error, while three dots match Ellipsis in the table.
  // Both dots are consumed first, so the error's column lies past them.
  if (c == '.' && Peek(1) == '.' && Peek(2) != '.') {
    Advance();
    Advance();
    return Fail("invalid token '..'");
  }
  std::string_view rest = src_.substr(pos_);
  // Only entries whose first byte matches are compared. rest is never empty here, because Next
  // already turned end of input into End.
  for (const Punct& p : kPunctuation) {
    if (p.text[0] != rest[0]) continue;
    std::size_t n = std::strlen(p.text);
    if (rest.substr(0, n) == p.text) {
      for (std::size_t i = 0; i < n; ++i) Advance();
      return Make(p.kind);
    }
  }
  // Control bytes (below 32, or 127) that no table entry matched are an error. Any other byte,
  // including bytes of 128 and above, becomes an Other token carrying that byte.
  if (c < 32 || c == 127) {
    Advance();
    // Reported without the one that every later line adds to a column.
    Token t = Fail("unexpected character(control)");
    t.column = column_;
    return t;
  }
  Advance();
  Token t = Make(Tok::Other);
  t.text = std::string(1, static_cast<char>(c));
  return t;
}

}  // namespace vok::engine::front
