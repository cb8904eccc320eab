// CGofLexer: cuts a text into the tokens of the game object file (GOF) format. The GOF
// parser reads every GOF file with it, and the agent's event-script parser reads a
// scheduled event's script text with it.
//
// Tokens:
//   identifier  a letter or "_", then letters, digits and "_"
//   number      one or more digits (digits directly followed by letters give a number,
//               then an identifier)
//   string      "..." with the escapes \" \\ \n \r; any other escaped character is dropped
//               and makes the string TokError (it is still read on to its closing quote);
//               a string without its closing quote is TokError. Strings separated only by
//               white space and comments join into one token; a malformed string that
//               follows is not joined and comes as the next token.
//   ( ) [ ] + - = ; { } * / , .   one token each
// White space, "// ..." up to and including the line feed and "/* ... */" (an
// unterminated one runs to the end) are skipped. The text ends at its first NUL byte or at
// the end of the range.
//
// Character classes are those of the C locale on 7-bit text: bytes above 127 are neither
// letters, digits nor white space, so outside strings and comments they give TokError.
//
// A token's text holds at most kGofTokenTextMax characters. A longer identifier, number,
// string or joined string is consumed whole and comes as one TokError token, its text cut.
//
// Positions: line and column of the next character, both from 1; a TAB counts three
// columns.
//
// A lexer belongs to one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "shared/mapped_file.h"

// The C locale's character classes on 7-bit text, which GOF files and event scripts are
// written in. Bytes above 127 belong to no class.
inline bool IsGofWhiteSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
inline bool IsGofDigit(unsigned char c) { return c >= '0' && c <= '9'; }
inline bool IsGofLetter(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Compares two texts with the letter case of A-Z ignored (never the locale's rules, which
// may map an ASCII letter elsewhere). GOF attribute names and the boolean words are
// compared so.
bool GofEqualsIgnoringCase(std::string_view a, std::string_view b);

enum class GofTokenKind : uint32_t {
  TokIdentifier = 0,
  TokNumber = 1,
  TokString = 2,
  TokLParen = 3,
  TokRParen = 4,
  TokLBracket = 5,
  TokRBracket = 6,
  TokPlus = 7,
  TokMinus = 8,
  TokEquals = 9,
  TokSemicolon = 10,
  TokLBrace = 11,
  TokRBrace = 12,
  TokStar = 13,
  TokSlash = 14,
  TokComma = 15,
  TokDot = 16,
  TokEnd = 17,    // the end of the text
  TokError = 18,  // a character that begins no token, a malformed or an over-long token
};

inline constexpr size_t kGofTokenTextSize = 4096;
inline constexpr size_t kGofTokenTextMax = kGofTokenTextSize - 1;

struct GofToken {
  GofToken() { text[0] = '\0'; }

  GofTokenKind kind = GofTokenKind::TokEnd;
  // Identifiers, numbers and strings (without quotes, escapes resolved): their text;
  // TokEnd: "". Punctuation leaves it unchanged; a TokError token's text means nothing.
  // Always NUL-terminated.
  char text[kGofTokenTextSize];
};

class CGofLexer {
 public:
  // Over the file at path, mapped for the lexer's lifetime. A file that cannot be mapped
  // gives an empty text: the first token is TokEnd.
  explicit CGofLexer(const char* path);

  // Over length bytes at text, which must stay alive and unchanged while the lexer is used.
  CGofLexer(const char* text, size_t length);

  // A copy would share the mapped file.
  CGofLexer(const CGofLexer&) = delete;
  CGofLexer& operator=(const CGofLexer&) = delete;

  // Restarts over length bytes at start, at line 1, column 1.
  void Reset(const char* start, size_t length);

  // Reads the next token into *token. Returns true for every kind but TokEnd and TokError.
  bool NextToken(GofToken* token);

  // Reads the next token; true only when NextToken was true and the kind is the wanted one.
  // Only then, and only when token is not null, is the token copied into *token. The token
  // is consumed either way.
  bool Expect(GofTokenKind kind, GofToken* token);

  // Expect(kind), then true only when the token's text equals text exactly (letter case
  // included).
  bool ExpectKeyword(GofTokenKind kind, const char* text);

  // Remembers / returns to one position (next character, line and column).
  void SavePosition();
  void RestorePosition();

  uint32_t Line() const { return line_; }
  uint32_t Column() const { return column_; }

 private:
  struct Position {
    const char* current;
    uint32_t line;
    uint32_t column;
  };
  enum class StringRead { kOk, kMalformed, kTooLong };

  bool AtEnd() const { return current_ >= end_ || *current_ == '\0'; }
  // The character ahead characters after the current one, or NUL past the end.
  char Peek(size_t ahead) const;
  void Advance();
  void SkipBlanksAndComments();
  // Reads a string whose opening quote is the current character into out (capacity bytes
  // with the NUL), *length characters. Consumes it whole whatever it holds.
  StringRead ReadString(char* out, size_t capacity, size_t* length);
  // A string and the well-formed strings that follow it.
  GofTokenKind ReadJoinedString(GofToken* token);
  // Letters, digits and "_" (word) or digits only, into the token.
  GofTokenKind ReadRun(GofToken* token, bool word, GofTokenKind kind);

  Position Here() const { return {current_, line_, column_}; }
  void GoTo(const Position& p);

  CMappedFile file_;  // closed when the lexer works on a text in memory
  const char* current_ = nullptr;
  const char* end_ = nullptr;
  uint32_t line_ = 1;
  uint32_t column_ = 1;
  Position saved_{nullptr, 1, 1};
};
