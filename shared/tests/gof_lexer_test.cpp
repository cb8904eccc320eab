#include "shared/gof_lexer.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

using K = GofTokenKind;

// One token as read, with the lexer's position right after it.
struct Read {
  K kind;
  std::string text;
  uint32_t line;
  uint32_t column;
};

bool operator==(const Read& a, const Read& b) {
  return a.kind == b.kind && a.text == b.text && a.line == b.line && a.column == b.column;
}

std::ostream& operator<<(std::ostream& os, const Read& r) {
  return os << "{kind " << static_cast<uint32_t>(r.kind) << ", \"" << r.text << "\", " << r.line
            << ":" << r.column << "}";
}

// Texts are given to the lexer in a heap block of exactly their length, without a NUL,
// so AddressSanitizer reports any read past the range.
class ExactText {
 public:
  explicit ExactText(const std::string& text) : size_(text.size()), data_(new char[size_ + 1]) {
    std::memcpy(data_.get() + 1, text.data(), size_);
  }
  // The block starts one byte in, so an empty text is still a valid, unreadable range.
  const char* data() const { return data_.get() + 1; }
  size_t size() const { return size_; }

 private:
  size_t size_;
  std::unique_ptr<char[]> data_;
};

// Reads tokens up to and including the first TokEnd (or max tokens).
std::vector<Read> ReadAll(CGofLexer* lexer, size_t max = 16) {
  std::vector<Read> tokens;
  GofToken token;
  while (tokens.size() < max) {
    const bool result = lexer->NextToken(&token);
    EXPECT_EQ(result, token.kind != K::TokEnd && token.kind != K::TokError);
    // Punctuation and errors leave the text as it was; only these kinds carry one.
    const bool hasText = token.kind == K::TokIdentifier || token.kind == K::TokNumber ||
                         token.kind == K::TokString || token.kind == K::TokEnd;
    tokens.push_back({token.kind, hasText ? token.text : "", lexer->Line(), lexer->Column()});
    if (token.kind == K::TokEnd) break;
  }
  return tokens;
}

struct LexCase {
  const char* what;
  std::string text;
  std::vector<Read> tokens;
};

std::string LexCaseName(const testing::TestParamInfo<LexCase>& param) {
  std::string name = param.param.what;
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

class GofLexerCases : public testing::TestWithParam<LexCase> {};

TEST_P(GofLexerCases, ReadsTokensAndPositions) {
  const LexCase& c = GetParam();
  ExactText text(c.text);
  CGofLexer lexer(text.data(), text.size());
  EXPECT_EQ(ReadAll(&lexer, c.tokens.size()), c.tokens) << c.what;
}

const std::string kLong4095(4095, 'a');
const std::string kLong4096(4096, 'a');

INSTANTIATE_TEST_SUITE_P(
    Table, GofLexerCases,
    testing::Values(
        LexCase{"identifiers split by a block comment", "ab/*c*/cd",
                {{K::TokIdentifier, "ab", 1, 3}, {K::TokIdentifier, "cd", 1, 10},
                 {K::TokEnd, "", 1, 10}}},
        // The second identifier begins at line 2, column 1.
        LexCase{"line comment and line break", "ab // c\ncd",
                {{K::TokIdentifier, "ab", 1, 3}, {K::TokIdentifier, "cd", 2, 3},
                 {K::TokEnd, "", 2, 3}}},
        // A TAB counts three columns: the identifier begins at column 4.
        LexCase{"tab before an identifier", "\tab",
                {{K::TokIdentifier, "ab", 1, 6}, {K::TokEnd, "", 1, 6}}},
        LexCase{"carriage return and line feed", "a\r\nb",
                {{K::TokIdentifier, "a", 1, 2}, {K::TokIdentifier, "b", 2, 2}}},
        LexCase{"strings joined across white space and a comment", "\"x\" /* c */\n \"y\"",
                {{K::TokString, "xy", 2, 5}, {K::TokEnd, "", 2, 5}}},
        // The look-ahead for a second string leaves the position behind the string.
        LexCase{"string then identifier", "\"x\"  id",
                {{K::TokString, "x", 1, 4}, {K::TokIdentifier, "id", 1, 8}}},
        LexCase{"escapes", "\"q\\\"b\\\\s\\nn\\rr\"",
                {{K::TokString, "q\"b\\s\nn\rr", 1, 16}}},
        LexCase{"an empty string", "\"\"", {{K::TokString, "", 1, 3}, {K::TokEnd, "", 1, 3}}},
        // The bad escape makes the string an error that still takes the joined "c".
        LexCase{"bad escape", "\"a\\tb\" \"c\" d",
                {{K::TokError, "", 1, 11}, {K::TokIdentifier, "d", 1, 13}}},
        // A malformed string after a good one is not joined: it is the next token.
        LexCase{"malformed string not joined", "\"a\" \"b\\q\" \"c\"",
                {{K::TokString, "a", 1, 4}, {K::TokError, "", 1, 14}, {K::TokEnd, "", 1, 14}}},
        LexCase{"unterminated string", "\"abc",
                {{K::TokError, "", 1, 5}, {K::TokEnd, "", 1, 5}}},
        LexCase{"backslash at the end of the text", "\"abc\\",
                {{K::TokError, "", 1, 6}, {K::TokEnd, "", 1, 6}}},
        LexCase{"unterminated block comment", "a /* no end",
                {{K::TokIdentifier, "a", 1, 2}, {K::TokEnd, "", 1, 12}}},
        LexCase{"line comment without line feed", "a // x",
                {{K::TokIdentifier, "a", 1, 2}, {K::TokEnd, "", 1, 7}}},
        LexCase{"comment opener shares no star", "/*/ x */y",
                {{K::TokIdentifier, "y", 1, 10}}},
        LexCase{"slash alone", "a/b",
                {{K::TokIdentifier, "a", 1, 2}, {K::TokSlash, "", 1, 3},
                 {K::TokIdentifier, "b", 1, 4}}},
        LexCase{"digits then letters", "12ab",
                {{K::TokNumber, "12", 1, 3}, {K::TokIdentifier, "ab", 1, 5}}},
        LexCase{"underscore, letter, digit", "_a1", {{K::TokIdentifier, "_a1", 1, 4}}},
        LexCase{"every punctuation", "()[]+-=;{}*/,.",
                {{K::TokLParen, "", 1, 2}, {K::TokRParen, "", 1, 3}, {K::TokLBracket, "", 1, 4},
                 {K::TokRBracket, "", 1, 5}, {K::TokPlus, "", 1, 6}, {K::TokMinus, "", 1, 7},
                 {K::TokEquals, "", 1, 8}, {K::TokSemicolon, "", 1, 9},
                 {K::TokLBrace, "", 1, 10}, {K::TokRBrace, "", 1, 11}, {K::TokStar, "", 1, 12},
                 {K::TokSlash, "", 1, 13}, {K::TokComma, "", 1, 14}, {K::TokDot, "", 1, 15},
                 {K::TokEnd, "", 1, 15}}},
        // Not consumed: the same error at the same place on every call.
        LexCase{"a character that begins no token", "$x",
                {{K::TokError, "", 1, 1}, {K::TokError, "", 1, 1}, {K::TokError, "", 1, 1}}},
        LexCase{"an empty text", "", {{K::TokEnd, "", 1, 1}}},
        LexCase{"a text that begins with NUL", std::string("\0ab", 3), {{K::TokEnd, "", 1, 1}}},
        LexCase{"NUL ends the text", std::string("ab\0cd", 5),
                {{K::TokIdentifier, "ab", 1, 3}, {K::TokEnd, "", 1, 3}}},
        LexCase{"string cut by NUL", std::string("\"ab\0cd\"", 7),
                {{K::TokError, "", 1, 4}, {K::TokEnd, "", 1, 4}}},
        // Bytes above 127 belong to no class outside strings and comments...
        LexCase{"byte above 127", "\xE9t\xC3\xA9",
                {{K::TokError, "", 1, 1}, {K::TokError, "", 1, 1}}},
        LexCase{"identifier then byte above 127", "ab\xFF",
                {{K::TokIdentifier, "ab", 1, 3}, {K::TokError, "", 1, 3}}},
        LexCase{"NBSP is not white space", "\xA0x", {{K::TokError, "", 1, 1}}},
        // ...and are text like any other inside them.
        LexCase{"bytes above 127 in a string and a comment", "\"\xC3\xA9\" // \xFF\xFE\nx",
                {{K::TokString, "\xC3\xA9", 1, 5}, {K::TokIdentifier, "x", 2, 2}}},
        // Token limit: 4095 characters fit; a longer token is consumed whole as one error.
        LexCase{"identifier of 4095 characters", kLong4095 + ";",
                {{K::TokIdentifier, kLong4095, 1, 4096}, {K::TokSemicolon, "", 1, 4097}}},
        LexCase{"identifier of 4096 characters", kLong4096 + ";",
                {{K::TokError, "", 1, 4097}, {K::TokSemicolon, "", 1, 4098}}},
        LexCase{"number of 5000 digits", std::string(5000, '7') + " x",
                {{K::TokError, "", 1, 5001}, {K::TokIdentifier, "x", 1, 5003}}},
        LexCase{"string of 4095 characters", "\"" + kLong4095 + "\"",
                {{K::TokString, kLong4095, 1, 4098}, {K::TokEnd, "", 1, 4098}}},
        LexCase{"string of 4096 characters", "\"" + kLong4096 + "\";",
                {{K::TokError, "", 1, 4099}, {K::TokSemicolon, "", 1, 4100}}},
        LexCase{"joined strings over the limit", "\"" + std::string(3000, 'b') + "\" \"" +
                                                     std::string(2000, 'c') + "\" x",
                {{K::TokError, "", 1, 5006}, {K::TokIdentifier, "x", 1, 5008}}}),
    LexCaseName);

TEST(GofLexer, ManyAdjacentStringsJoinWithoutDeepRecursion) {
  std::string text;
  for (int i = 0; i < 4000; ++i) text += "\"x\" ";
  ExactText exact(text);
  CGofLexer lexer(exact.data(), exact.size());
  GofToken token;
  ASSERT_TRUE(lexer.NextToken(&token));
  EXPECT_EQ(token.kind, K::TokString);
  EXPECT_EQ(std::string(token.text), std::string(4000, 'x'));
}

TEST(GofLexer, ExpectCopiesOnlyAMatchAndConsumesEither) {
  ExactText text("class Class ; 12");
  CGofLexer lexer(text.data(), text.size());
  EXPECT_TRUE(lexer.ExpectKeyword(K::TokIdentifier, "class"));
  EXPECT_FALSE(lexer.ExpectKeyword(K::TokIdentifier, "class"));  // "Class": case matters

  GofToken token;
  std::strcpy(token.text, "untouched");
  EXPECT_FALSE(lexer.Expect(K::TokIdentifier, &token));  // the ";" is read all the same
  EXPECT_STREQ(token.text, "untouched");
  EXPECT_TRUE(lexer.Expect(K::TokNumber, &token));
  EXPECT_STREQ(token.text, "12");
  EXPECT_FALSE(lexer.Expect(K::TokEnd, nullptr));  // TokEnd is never a success
}

TEST(GofLexer, SavedPositionSurvivesStringLookAhead) {
  ExactText text("a\n  \"s\" \"t\" b");
  CGofLexer lexer(text.data(), text.size());
  GofToken token;
  ASSERT_TRUE(lexer.NextToken(&token));
  lexer.SavePosition();
  ASSERT_TRUE(lexer.NextToken(&token));
  EXPECT_STREQ(token.text, "st");
  lexer.RestorePosition();
  EXPECT_EQ(lexer.Line(), 1u);
  EXPECT_EQ(lexer.Column(), 2u);
  ASSERT_TRUE(lexer.NextToken(&token));
  EXPECT_STREQ(token.text, "st");
  ASSERT_TRUE(lexer.NextToken(&token));
  EXPECT_STREQ(token.text, "b");
}

TEST(GofLexer, ResetStartsOverAtLineOne) {
  ExactText first("a\nb");
  CGofLexer lexer(first.data(), first.size());
  GofToken token;
  lexer.NextToken(&token);
  lexer.NextToken(&token);
  ASSERT_EQ(lexer.Line(), 2u);
  ExactText second("zz");
  lexer.Reset(second.data(), second.size());
  EXPECT_EQ(lexer.Line(), 1u);
  EXPECT_EQ(lexer.Column(), 1u);
  ASSERT_TRUE(lexer.NextToken(&token));
  EXPECT_STREQ(token.text, "zz");
}

TEST(GofLexer, FileThatCannotBeMappedGivesEndAtLineOne) {
  CGofLexer lexer("/nonexistent/zentavel/none.gof");
  GofToken token;
  EXPECT_FALSE(lexer.NextToken(&token));
  EXPECT_EQ(token.kind, K::TokEnd);
  EXPECT_EQ(lexer.Line(), 1u);
  EXPECT_EQ(lexer.Column(), 1u);
}

TEST(GofLexer, ReadsAMappedFile) {
  CGofLexer lexer(ZV_GOF_TEST_DATA "/empty_class.gof");
  std::vector<Read> tokens = ReadAll(&lexer);
  const std::vector<Read> expected = {
      {K::TokIdentifier, "class", 1, 6}, {K::TokIdentifier, "Empty", 1, 12},
      {K::TokLBrace, "", 2, 2},          {K::TokRBrace, "", 3, 2},
      {K::TokSemicolon, "", 3, 3},       {K::TokEnd, "", 4, 1}};
  EXPECT_EQ(tokens, expected);
}

TEST(GofLexer, CharacterClassesAreSevenBit) {
  for (int c = 0; c < 256; ++c) {
    const auto u = static_cast<unsigned char>(c);
    const bool space = c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
    EXPECT_EQ(IsGofWhiteSpace(u), space) << c;
    EXPECT_EQ(IsGofDigit(u), c >= '0' && c <= '9') << c;
    EXPECT_EQ(IsGofLetter(u), (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) << c;
  }
  EXPECT_TRUE(GofEqualsIgnoringCase("DiSpLaY", "display"));
  EXPECT_FALSE(GofEqualsIgnoringCase("display", "displa"));
  EXPECT_FALSE(GofEqualsIgnoringCase("\xC9", "\xE9"));  // Latin-1 letters are not folded
}

}  // namespace
