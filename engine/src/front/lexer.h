// Tokenizer for script source text.
//
// The source is a byte string; a zero byte ends it early. The lexer does not
// own the text: it must outlive the Lexer. Errors are reported once, as a
// Token of kind Error whose `text` is the message; after an error the lexer
// keeps returning the same error token.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vok::engine::front {

enum class Tok : std::uint8_t {
  End,      // end of input
  Error,    // a lexical error; the message is in Token::text
  Identifier, String, Integer, Float,
  // keywords
  KwBase, KwBreak, KwCase, KwCatch, KwClass, KwClone, KwContinue, KwConst,
  KwDefault, KwDelete, KwDo, KwElse, KwEnum, KwExtends, KwFor, KwForeach,
  KwFunction, KwIf, KwIn, KwLocal, KwNull, KwResume, KwReturn, KwSwitch,
  KwThis, KwThrow, KwTry, KwTypeof, KwWhile, KwYield,
  KwInstanceof, KwTrue, KwFalse, KwStatic,
  // operators and punctuation
  Not, NotEq, OrOr, EqEq, AndAnd, LessEq, GreaterEq, Greater, Less,
  Compare3,  // <=>
  Plus, PlusEq, Minus, MinusEq, Slash, SlashEq, Star, StarEq, Percent,
  PercentEq, PlusPlus, MinusMinus, NewSlot, Assign, BitAnd, BitXor, BitOr,
  BitNot, Shr, Shl, UShr, LBrace, RBrace, LBracket, RBracket, LParen, RParen,
  Dot, Comma, Semicolon, Colon, DoubleColon, Question, At, Ellipsis,
  AttrOpen,   // </
  AttrClose,  // />
  Other,      // any other printable byte, kept in Token::text
};

struct Token {
  Tok kind = Tok::End;
  std::int32_t line = 1;     // line where the token ends
  // The column compile errors report: the characters of the line before the
  // position just after the token, one more once a line break has been read
  // (the count then starts at 1). Line breaks inside block comments and
  // verbatim strings count as ordinary characters and restart nothing.
  std::int32_t column = 0;
  bool newlineBefore = false;  // a line break separates it from the previous token
  std::int32_t integer = 0;  // Tok::Integer (already wrapped to 32 bits)
  float real = 0.0f;         // Tok::Float
  std::string text;          // identifier name, string contents, error message, Other byte
};

class Lexer {
 public:
  explicit Lexer(std::string_view source);

  // Reads the next token. After End or Error, returns the same token again.
  Token Next();

 private:
  int Peek(std::size_t ahead = 0) const;
  void Advance();
  void AdvanceInBlock();  // inside a block comment or verbatim string
  bool SkipSpaceAndComments(Token& out);
  Token Make(Tok kind);
  Token Fail(std::string message);
  Token ReadIdentifier();
  Token ReadNumber();
  Token ReadQuoted(int delimiter);
  Token ReadVerbatim();
  Token ReadOperator();
  bool ReadEscape(std::string& into, Token& error);

  std::string_view src_;
  std::size_t pos_ = 0;
  std::int32_t line_ = 1;
  std::int32_t column_ = 0;  // characters consumed since the last line break outside a block
  bool restarted_ = false;   // such a line break has been read
  bool newline_ = false;
  bool finished_ = false;
  Token last_;
};

// How a token is named in "expected '...'" messages: IDENTIFIER,
// STRING_LITERAL, INTEGER, FLOAT, or the keyword/punctuation text.
std::string TokenName(Tok kind);

// Narrows a double to the script's float type the way a C cast does on
// IEEE hardware, without relying on out-of-range casts.
float NarrowToFloat(double value);

}  // namespace vok::engine::front
