// Game bitmaps as agents send them: the shipped games' bitmaps, colour tables, bit
// fields and top-down rows give images; cut and oversized ones give none.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "console/app/panes/game_bitmap.h"

namespace {

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::vector<uint8_t> Seed(const char* name) {
  return ReadFile(std::string(ZV_CONSOLE_APP_DIR) + "/fuzz/corpus/game_bitmap/" + name);
}

// A shipped bitmap file without its 14-byte file header, as the agent sends it.
std::vector<uint8_t> Shipped(const char* name) {
  std::vector<uint8_t> file = ReadFile(std::string(ZV_SHIPPED_GAME_DATA) + "/" + name);
  EXPECT_GT(file.size(), 14u) << name;
  return std::vector<uint8_t>(file.begin() + 14, file.end());
}

TEST(GameBitmapTest, WholeBitmapsGiveImages) {
  for (const char* name : {"default.bmp", "quake3.bmp", "ut.bmp", "halflife.bmp"}) {
    const QImage image = CreateImageFromPackedDib(Shipped(name));
    EXPECT_EQ(image.size(), QSize(16, 16)) << name;
  }
  const QImage table = CreateImageFromPackedDib(Seed("four_bit"));
  ASSERT_EQ(table.size(), QSize(2, 2));
  // Each row is the byte 0x01: the first pixel (high nibble) is entry 0, magenta, the
  // second entry 1, grey.
  EXPECT_EQ(table.pixel(0, 0) | 0xFF000000u, 0xFFFF00FFu);
  EXPECT_EQ(table.pixel(1, 0) | 0xFF000000u, 0xFFC0C0C0u);
  EXPECT_EQ(CreateImageFromPackedDib(Seed("top_down")).size(), QSize(1, 1));
  EXPECT_EQ(CreateImageFromPackedDib(Seed("bitfields")).size(), QSize(1, 1));
}

TEST(GameBitmapTest, BitmapsThatDoNotFitTheirBytesGiveNone) {
  std::vector<uint8_t> whole = Shipped("default.bmp");
  std::vector<uint8_t> huge = whole;
  huge[4] = 0x00;
  huge[5] = 0x00;
  huge[6] = 0x01;  // 65536 wide
  std::vector<uint8_t> header = whole;
  header[0] = 200;  // a header larger than... everything but the pixels
  header[1] = 3;
  std::vector<uint8_t> manyColours = whole;
  manyColours[32] = 0xFF;
  manyColours[33] = 0xFF;
  manyColours[34] = 0xFF;  // 16 million colour table entries
  const std::vector<uint8_t> bitfields = Seed("bitfields");
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
  } rows[] = {
      {"bit fields, pixels cut", std::vector<uint8_t>(bitfields.begin(), bitfields.end() - 1)},
      {"bit fields, no pixels", std::vector<uint8_t>(bitfields.begin(), bitfields.end() - 4)},
      {"empty", {}},
      {"header cut", std::vector<uint8_t>(whole.begin(), whole.begin() + 30)},
      {"pixels cut", Seed("cut")},
      {"last byte missing", std::vector<uint8_t>(whole.begin(), whole.end() - 1)},
      {"too wide", huge},
      {"header beyond the bytes", header},
      {"colour table beyond the bytes", manyColours},
  };
  for (const auto& row : rows) {
    EXPECT_TRUE(CreateImageFromPackedDib(row.bytes).isNull()) << row.what;
  }
}

TEST(GameBitmapTest, TheStoppedFormIsAGreySilhouette) {
  const QImage image = CreateImageFromPackedDib(Seed("four_bit"));
  const QImage stopped = MakeGreySilhouette(image, 0xFFFF00FF);
  ASSERT_EQ(stopped.size(), image.size());
  EXPECT_EQ(stopped.pixel(0, 0), 0xFFFF00FFu);  // the background stays
  EXPECT_EQ(stopped.pixel(1, 0), 0xFFC0C0C0u);  // everything else turns light grey
}

}  // namespace
