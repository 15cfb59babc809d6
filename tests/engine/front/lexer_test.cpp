/*
 * Checks the lexer by turning the token stream of each source snippet into one string with Tokens,
 * then comparing that string with an expected one. The parameterized cases are grouped into
 * integers, floats, strings, comments and line breaks, operators, and words. A few plain tests
 * look at single tokens: embedded zero bytes, line and column positions, a repeated error, and
 * NarrowToFloat. Tokens calls Next until it gets End. On the first Error token it stops at once,
 * so an error case shows only the tokens before the error, followed by its message.
 */
#include "lexer.h"

#include "front_test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

namespace vok::engine::front {
namespace {

// Renders the token stream compactly: i:N f:X s:"..." id:NAME, keywords and
// punctuation by their text, "/" before a token that starts a new line.
std::string Tokens(std::string_view source) {
  Lexer lex(source);
  std::string out;
  // Next must reach End or Error, or this loop never ends.
  for (;;) {
    Token t = lex.Next();
    if (t.kind == Tok::End) break;
    if (!out.empty()) out += ' ';
    // The slash comes after the separating space, so a token on a new line reads "/id:b" in the
    // expected strings.
    if (t.newlineBefore) out += '/';
    switch (t.kind) {
      case Tok::Error: return out + "error:" + t.text;
      case Tok::Integer: out += "i:" + std::to_string(t.integer); break;
      case Tok::Float: {
        char buf[32];
        // Nine significant digits are enough to show float rounding. For example, 1e-2 held as a
        // float prints as 0.00999999978.
        std::snprintf(buf, sizeof buf, "f:%.9g", static_cast<double>(t.real));
        out += buf;
        break;
      }
      case Tok::String: out += "s:\"" + t.text + "\""; break;
      case Tok::Identifier: out += "id:" + t.text; break;
      case Tok::Other: out += "other:" + t.text; break;
      // Keywords and punctuation print through TokenName, so the expected strings list them as
      // their own text, like "<=" or "instanceof".
      default: out += TokenName(t.kind); break;
    }
  }
  return out;
}

// One table row: the source text and the exact string Tokens must return for it.
struct LexCase {
  const char* source;
  const char* tokens;
};

// gtest finds this overload by argument-dependent lookup when it prints a case, so a failing row
// shows a short, one-line form of its source.
void PrintTo(const LexCase& c, std::ostream* os) { testing::PrintSource(c.source, os); }

class LexerTokens : public ::testing::TestWithParam<LexCase> {};

TEST_P(LexerTokens, Produces) {
  // The full source is added to the failure message because the printed parameter is cut to 48
  // characters.
  EXPECT_EQ(Tokens(GetParam().source), GetParam().tokens) << "source: " << GetParam().source;
}

// Integer literals wrap to 32 bits: 2147483648 reads as -2147483648, 4294967295 as -1 and
// 4294967296 as 0. Character constants are signed bytes, so '\xE9' gives -23. Digits followed by
// letters split into an integer and an identifier.
INSTANTIATE_TEST_SUITE_P(
    Integers, LexerTokens,
    ::testing::Values(
        LexCase{"34 0", "i:34 i:0"},
        LexCase{"2147483647 2147483648 4294967295 4294967296", "i:2147483647 i:-2147483648 i:-1 i:0"},
        LexCase{"0xFF00A1 0XfF 0x 0x7FFFFFFF 0xFFFFFFFF 0x80000000",
                "i:16711841 i:255 i:0 i:2147483647 i:-1 i:-2147483648"},
        LexCase{"0x123456789", "error:too many digits for an Hex number"},
        LexCase{"0753 00 09 0", "i:491 i:0 i:9 i:0"},
        LexCase{"078", "error:invalid octal number"},
        LexCase{"'a' '\\n' '\\'' '\\\\' '\\xE9' '\\xFF' '\\x41'", "i:97 i:10 i:39 i:92 i:-23 i:-1 i:65"},
        LexCase{"''", "error:empty constant"},
        LexCase{"'ab'", "error:constant too long"},
        LexCase{"12abc", "i:12 id:abc"}));

// Float literals keep only float precision: 16777217.0 comes back as 16777216. 1e999 overflows to
// inf rather than being an error, while an "e" with no digits after it is an error.
INSTANTIATE_TEST_SUITE_P(
    Floats, LexerTokens,
    ::testing::Values(
        LexCase{"1.5 1. 1.e2 1.e-2 2.5E+1 1e3 0.25", "f:1.5 f:1 f:100 f:0.00999999978 f:25 f:1000 f:0.25"},
        // once started, digits and dots are one token, read as far as strtod goes
        LexCase{"1..2 1.2.3", "f:1 f:1.20000005"},
        LexCase{"16777217.0", "f:16777216"},
        LexCase{"1e999", "f:inf"},
        LexCase{"1e", "error:exponent expected"},
        LexCase{"1e+x", "error:exponent expected"}));

// Plain strings take escapes. A verbatim string starts with @" and keeps backslashes as written. A
// doubled quote inside it stands for one quote, and it may span lines. An @ not followed by a
// quote is a token of its own.
INSTANTIATE_TEST_SUITE_P(
    Strings, LexerTokens,
    ::testing::Values(
        LexCase{"\"tab[\\t] q[\\\"] bs[\\\\]\"", "s:\"tab[\t] q[\"] bs[\\]\""},
        LexCase{"\"\\x41\\x62\"", "s:\"Ab\""},
        // \x takes up to four hex digits and keeps the low byte
        LexCase{"\"\\x4142\" \"\\x00414\"", "s:\"B\" s:\"A4\""},
        LexCase{"\"\\x\"", "error:hexadecimal number expected"},
        LexCase{"\"\\q\"", "error:unrecognised escaper char"},
        LexCase{"\"\\u0041\"", "error:unrecognised escaper char"},
        LexCase{"\"a\nb\"", "error:newline in a constant"},
        LexCase{"\"abc", "error:unfinished string"},
        LexCase{"\"abc\\", "error:unrecognised escaper char"},
        LexCase{"@\"a\\nb\"", "s:\"a\\nb\""},
        LexCase{"@\"say \"\"hi\"\"\"", "s:\"say \"hi\"\""},
        LexCase{"@\"x\ny\" z", "s:\"x\ny\" id:z"},
        LexCase{"@\"open", "error:unfinished string"},
        LexCase{"@(x)", "@ ( id:x )"}));

// Comments and line breaks produce no tokens, but a line break sets newlineBefore on the next
// token, shown as "/". A block comment counts as a break only when it contains one. "#" starts a
// line comment just like "//".
INSTANTIATE_TEST_SUITE_P(
    CommentsAndLines, LexerTokens,
    ::testing::Values(
        LexCase{"a /* one\ntwo */ b", "id:a /id:b"},
        LexCase{"a /* same line */ b", "id:a id:b"},
        LexCase{"a // rest\nb # rest\nc", "id:a /id:b /id:c"},
        LexCase{"#!/usr/bin/env sq\nx", "/id:x"},
        LexCase{"a /* never closed", "id:a error:missing \"*/\" in comment"},
        LexCase{"a\r\nb", "id:a /id:b"}));

// Longer operators win over shorter ones, so "a</b/>c" splits into "</" and "/>". ".." alone is an
// error even though "..." is a token. An unknown printable character becomes an Other token, but a
// control character is an error.
INSTANTIATE_TEST_SUITE_P(
    Operators, LexerTokens,
    ::testing::Values(
        LexCase{"<=> >>> <- </ /> :: ... <= >= != == || && ++ -- += -= *= /= %= << >>",
                "<=> >>> <- </ /> :: ... <= >= != == || && ++ -- += -= *= /= %= << >>"},
        LexCase{"a<-b a</b/>c", "id:a <- id:b id:a </ id:b /> id:c"},
        LexCase{"{}[]().,;:?@~^|&%*", "{ } [ ] ( ) . , ; : ? @ ~ ^ | & % *"},
        LexCase{"a..b", "id:a error:invalid token '..'"},
        LexCase{"a \x01", "id:a error:unexpected character(control)"},
        LexCase{"a $", "id:a other:$"}));

// __LINE__, __FILE__, rawcall and constructor come out as plain identifiers. base, static, do and
// the operator words come out as keywords.
INSTANTIATE_TEST_SUITE_P(
    Words, LexerTokens,
    ::testing::Values(
        LexCase{"__LINE__ __FILE__ rawcall base constructor static do _x9 Camel",
                "id:__LINE__ id:__FILE__ id:rawcall base id:constructor static do id:_x9 id:Camel"},
        LexCase{"instanceof typeof resume clone delete yield", "instanceof typeof resume clone delete yield"}));

// The string holds three characters, but lexing stops at the zero byte, so "b" is never read.
TEST(Lexer, ZeroByteEndsTheSource) {
  std::string source("a\0b", 3);
  EXPECT_EQ(Tokens(source), "id:a");
}

// The \0 escape produces a real zero byte, and the token text keeps all three characters around
// it.
TEST(Lexer, EmbeddedZeroEscapeKeepsLength) {
  Lexer lex("\"a\\0b\"");
  Token t = lex.Next();
  ASSERT_EQ(t.kind, Tok::String);
  EXPECT_EQ(t.text, std::string("a\0b", 3));
}

// The column is the characters of the line before the position after the
// token, counted from 1 once a line break has been read; a line break inside
// a verbatim string (or a block comment) restarts nothing.
TEST(Lexer, TokensCarryTheirLineAndTheColumnAfterThem) {
  Lexer lex("a\n  bc @\"x\ny\" d");
  Token a = lex.Next();
  Token bc = lex.Next();
  Token verbatim = lex.Next();
  Token d = lex.Next();
  EXPECT_EQ(a.line, 1);
  EXPECT_EQ(a.column, 1);
  EXPECT_EQ(bc.line, 2);
  EXPECT_EQ(bc.column, 5);
  EXPECT_EQ(verbatim.line, 3);
  EXPECT_EQ(verbatim.column, 12);
  EXPECT_EQ(d.line, 3);
  EXPECT_EQ(d.column, 14);
  EXPECT_FALSE(d.newlineBefore);
}

// After an unfinished string, a further Next still returns Error instead of scanning on from the
// bad position.
TEST(Lexer, ErrorIsSticky) {
  Lexer lex("\"open");
  EXPECT_EQ(lex.Next().kind, Tok::Error);
  EXPECT_EQ(lex.Next().kind, Tok::Error);
}

// 0.1 narrows to the same float as the literal 0.1f. Values beyond float range become infinity
// with their sign, and the largest float stays finite.
TEST(Lexer, NarrowToFloatRoundsLikeTheHardware) {
  EXPECT_EQ(NarrowToFloat(0.1), 0.1f);
  EXPECT_TRUE(std::isinf(NarrowToFloat(1e300)));
  EXPECT_TRUE(std::isinf(NarrowToFloat(-1e39)));
  EXPECT_EQ(NarrowToFloat(3.4028235e38), 3.4028235e38f);
}

}  // namespace
}  // namespace vok::engine::front
