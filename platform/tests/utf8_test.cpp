#include "platform/utf8.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// What DecodeUtf8 makes of a text, step by step: the character, or -1 and the bytes it
// passed over.
std::vector<long> Steps(const std::string& text) {
  std::vector<long> steps;
  size_t position = 0;
  while (position < text.size()) {
    const size_t start = position;
    char32_t c = 0;
    if (DecodeUtf8(text, &position, &c)) {
      steps.push_back(static_cast<long>(c));
    } else {
      steps.push_back(-static_cast<long>(position - start));
    }
  }
  return steps;
}

struct DecodeCase {
  const char* name;
  std::string text;
  std::vector<long> steps;
};

void PrintTo(const DecodeCase& c, std::ostream* out) { *out << c.name; }

class DecodeUtf8Test : public testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeUtf8Test, DecodesOrSkipsTheBrokenSequence) {
  EXPECT_EQ(Steps(GetParam().text), GetParam().steps);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeUtf8Test,
    testing::Values(
        DecodeCase{"Ascii", "a\t", {'a', '\t'}},
        DecodeCase{"EveryLength", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", {0xE9, 0x20AC, 0x1F600}},
        DecodeCase{"LoneContinuation", "\x80" "a", {-1, 'a'}},
        DecodeCase{"NoLeadByte", "\xc0\xaf\xff", {-1, -1, -1}},
        DecodeCase{"BrokenOffByAnotherCharacter", "\xe2\x82" "a", {-2, 'a'}},
        DecodeCase{"CutShortAtTheEnd", "a\xf0\x9f", {'a', -2}},
        DecodeCase{"Overlong", "\xe0\x80\xaf", {-3}},
        DecodeCase{"Surrogate", "\xed\xa0\x80", {-3}},
        DecodeCase{"BeyondUnicode", "\xf4\x90\x80\x80", {-4}}),
    [](const testing::TestParamInfo<DecodeCase>& param) { return std::string(param.param.name); });

TEST(AppendUtf8, EncodesWhatDecodeReadsBack) {
  for (const char32_t c : {U'\0', U'a', char32_t{0x7F}, char32_t{0x80}, char32_t{0x7FF},
                           char32_t{0x800}, char32_t{0xFFFD}, char32_t{0x10000},
                           char32_t{0x10FFFF}}) {
    std::string text;
    AppendUtf8(c, &text);
    size_t position = 0;
    char32_t back = 0;
    EXPECT_TRUE(DecodeUtf8(text, &position, &back)) << static_cast<long>(c);
    EXPECT_EQ(back, c);
    EXPECT_EQ(position, text.size());
  }
}

}  // namespace
