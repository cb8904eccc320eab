#include "shared/credential_block.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/tick_count.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kTick = 0x00C0FFEE;

struct RandomFill {
  uint16_t words[kCredentialRandomWords];
  RandomFill() {
    for (size_t i = 0; i < kCredentialRandomWords; ++i) words[i] = static_cast<uint16_t>(i * 0x9E37 + 0x1234);
  }
  uint8_t Byte(size_t offset) const {
    const uint16_t word = words[offset / 2];
    return static_cast<uint8_t>(offset % 2 == 0 ? word : word >> 8);
  }
};

Bytes Range(const CredentialBlock& block, size_t from, size_t to) {
  return Bytes(block.bytes + from, block.bytes + to);
}

struct Texts {
  char user[kCredentialTextSize];
  char password[kCredentialTextSize];
  char extra[kCredentialTextSize];
};

Texts ReadBack(const CredentialBlock& block) {
  Texts texts;
  std::memset(&texts, 'X', sizeof texts);
  ReadCredentialBlock(block, texts.user, texts.password, texts.extra);
  return texts;
}

// The scrambled bytes below were worked out apart from this code, from the layout and
// the key constants, for tick 0x00C0FFEE (key 0xA9924CE1) and the fill of RandomFill.
TEST(CredentialBlock, FixtureBytes) {
  static_assert(CredentialKey(kTick) == 0xA9924CE1u);
  const RandomFill fill;
  CredentialBlock block;
  ASSERT_EQ(BuildCredentialBlockWith(kTick, fill.words, "admin", "secret", "", &block), 1);

  struct Field {
    size_t offset;
    Bytes bytes;
  };
  const Field fields[] = {
      {88, {0x92, 0x29, 0xF1, 0xDB, 0x84, 0x38, 0x92, 0xB7}},   // "secret": two words
      {105, {0x80, 0x28, 0xFF, 0xC0, 0x8F, 0x4C, 0x82, 0x95}},  // "admin": two words
      {140, {0xEE, 0xFF, 0xC0, 0x00}},                          // the tick count in the clear
      {170, {0xE1, 0xD6, 0x3C, 0x91}},                          // "": one word
  };
  std::vector<bool> written(kCredentialBlockSize, false);
  for (const Field& field : fields) {
    SCOPED_TRACE(field.offset);
    EXPECT_EQ(Range(block, field.offset, field.offset + field.bytes.size()), field.bytes);
    for (size_t i = 0; i < field.bytes.size(); ++i) written[field.offset + i] = true;
  }
  for (size_t i = 0; i < kCredentialBlockSize; ++i) {
    if (!written[i]) {
      EXPECT_EQ(block.bytes[i], fill.Byte(i)) << "offset " << i;
    }
  }

  EXPECT_EQ(GetCredentialTickCount(block), kTick);
  const Texts texts = ReadBack(block);
  EXPECT_STREQ(texts.user, "admin");
  EXPECT_STREQ(texts.password, "secret");
  EXPECT_STREQ(texts.extra, "");
}

TEST(CredentialBlock, LongestTextsStayInTheirFields) {
  const RandomFill fill;
  const std::string user = "abcdefghijklmnopqrstuvwxyz0";  // 27
  const std::string password(kMaxCredentialPassword, 'p');  // 14
  CredentialBlock block;
  ASSERT_EQ(BuildCredentialBlockWith(kTick, fill.words, user.c_str(), password.c_str(), "", &block), 1);

  // The password's four words end at byte 103; 104 keeps its fill.
  EXPECT_EQ(Range(block, 88, 104), (Bytes{0x91, 0x3C, 0xE2, 0xD9, 0x91, 0x3C, 0xE2, 0xD9, 0x91, 0x3C, 0xE2,
                                          0xD9, 0x91, 0x3C, 0x92, 0x3E}));
  EXPECT_EQ(block.bytes[104], fill.Byte(104));
  // The user name's eight words end at byte 136, clear of the tick count.
  EXPECT_EQ(Range(block, 105, 137),
            (Bytes{0x80, 0x2E, 0xF1, 0xCD, 0x84, 0x2A, 0xF5, 0xC1, 0x88, 0x26, 0xF9, 0xC5, 0x8C, 0x22, 0xFD, 0xD9,
                   0x90, 0x3E, 0xE1, 0xDD, 0x94, 0x3A, 0xE5, 0xD1, 0x98, 0x36, 0xA2, 0xA9, 0x3D, 0xD5, 0xE8, 0x79}));
  EXPECT_EQ(GetCredentialTickCount(block), kTick);

  const Texts texts = ReadBack(block);
  EXPECT_EQ(texts.user, user);
  EXPECT_EQ(texts.password, password);
  EXPECT_STREQ(texts.extra, "");
}

TEST(CredentialBlock, NameWithEmptyPassword) {
  const RandomFill fill;
  CredentialBlock block;
  ASSERT_EQ(BuildCredentialBlockWith(kTick, fill.words, "brian", "", nullptr, &block), 1);
  const Texts texts = ReadBack(block);
  EXPECT_STREQ(texts.user, "brian");
  EXPECT_STREQ(texts.password, "");
  EXPECT_STREQ(texts.extra, "");
}

TEST(CredentialBlock, TextsTooLongAreRefused) {
  const RandomFill fill;
  const std::string ok27(27, 'u'), long28(28, 'u'), long15(15, 'p');
  struct Case {
    const char* what;
    const char* user;
    const char* password;
    const char* extra;
  };
  const Case cases[] = {
      {"password of 15", "admin", long15.c_str(), ""},
      {"user name of 28", long28.c_str(), "pw", ""},
      {"extra text of 28", "admin", "pw", long28.c_str()},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.what);
    CredentialBlock block;
    std::memset(block.bytes, 0x5A, sizeof block.bytes);
    EXPECT_EQ(BuildCredentialBlockWith(kTick, fill.words, tc.user, tc.password, tc.extra, &block), 0);
    EXPECT_EQ(Range(block, 0, kCredentialBlockSize), Bytes(kCredentialBlockSize, 0x5A));  // untouched
  }
  CredentialBlock block;
  EXPECT_EQ(BuildCredentialBlockWith(kTick, fill.words, ok27.c_str(), "pw", ok27.c_str(), &block), 1);
  const Texts texts = ReadBack(block);
  EXPECT_EQ(texts.user, ok27);
  EXPECT_EQ(texts.extra, ok27);
}

// A block from elsewhere whose name runs on past 27 characters reads back as empty.
TEST(CredentialBlock, ReaderGivesEmptyForTextsBeyondSevenWords) {
  const RandomFill fill;
  CredentialBlock block;
  ASSERT_EQ(BuildCredentialBlockWith(kTick, fill.words, "x", "", "", &block), 1);
  const std::string long28(28, 'n');
  ASSERT_EQ(ScrambleText(long28.c_str(), block.bytes + kCredentialUserOffset, 32, CredentialKey(kTick)), 1);
  EXPECT_STREQ(ReadBack(block).user, "");
}

TEST(CredentialBlock, ScrambleRefusesAFieldTooSmall) {
  uint8_t field[8];
  std::memset(field, 0x11, sizeof field);
  EXPECT_EQ(ScrambleText("abcdefg", field, sizeof field, 1), 0);  // 7 characters take 3 words
  EXPECT_EQ(Bytes(field, field + 8), Bytes(8, 0x11));
  EXPECT_EQ(ScrambleText("abcdef", field, sizeof field, 0), 1);   // 6 characters take 2 words
  EXPECT_STREQ(reinterpret_cast<char*>(field), "abcdef");      // key 0 leaves the text readable
}

TEST(CredentialBlock, PublicBuilderUsesTheTickCount) {
  ScopedFakeTickCount clock(1000);
  CredentialBlock first, second;
  ASSERT_EQ(BuildCredentialBlock("admin", "secret", "", &first), 1);
  clock.Advance(1);
  ASSERT_EQ(BuildCredentialBlock("admin", "secret", "", &second), 1);
  EXPECT_EQ(GetCredentialTickCount(first), 1000u);
  EXPECT_EQ(GetCredentialTickCount(second), 1001u);
  // Built in different milliseconds: the scrambled fields differ.
  EXPECT_NE(Range(first, 88, 96), Range(second, 88, 96));
  EXPECT_NE(Range(first, 105, 113), Range(second, 105, 113));
  for (const CredentialBlock* block : {&first, &second}) {
    const Texts texts = ReadBack(*block);
    EXPECT_STREQ(texts.user, "admin");
    EXPECT_STREQ(texts.password, "secret");
  }
  EXPECT_EQ(BuildCredentialBlock(std::string(28, 'u').c_str(), "", "", &first), 0);
}

}  // namespace
