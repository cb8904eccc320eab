// Packed device-independent bitmaps (DIBs) in memory and the block copies between them:
// the pixel layer under the sprite engine and the About box's credits animation.
//
// A packed DIB, all integers little-endian:
//
//   40 bytes  BITMAPINFOHEADER: u32 size, i32 width, i32 height, u16 planes, u16 bit count,
//             u32 compression, u32 image size, i32 x and y resolution, u32 colours used,
//             u32 colours important
//   table     12 bytes of three colour masks with BI_BITFIELDS (3); otherwise 4 bytes
//             (blue, green, red, 0) per colour: colours used, or 2 to the power of the bit
//             count when that is 0 and the bit count is 8 or less; else none
//   pixels    rows bottom-up (the first row in memory is the bottom row of the picture),
//             each ((bit count x width + 31) / 32) x 4 bytes
//
// A file may put a 14-byte BITMAPFILEHEADER ("BM", size, two reserved words, pixel offset)
// in front, and may hold a 12-byte core header (u32 size, u16 width, u16 height, u16 planes,
// u16 bit count) with 3-byte colour entries in place of the 40-byte one; readers convert
// both into the packed form above.
//
// Every DIB that comes from a file or a resource is checked by `CheckDib` before a pixel of
// it is touched; a `PackedDib` holds only checked bytes, so the blits can trust its layout.
// Nothing here keeps state except the table of the program's bitmap resources, which
// has a lock of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

inline constexpr uint32_t kDibHeaderSize = 40;
inline constexpr uint32_t kDibCoreHeaderSize = 12;
inline constexpr uint32_t kDibFileHeaderSize = 14;
inline constexpr uint32_t kBiRgb = 0;
inline constexpr uint32_t kBiBitfields = 3;
// What `CreateDib` reserves in front of the pixels: the header and 256 colour entries.
inline constexpr uint32_t kCreatedDibTableRoom = kDibHeaderSize + 256 * 4;
// The largest width and height taken from outside input: far above any picture the
// console shows, far below what could overflow the row arithmetic.
inline constexpr int32_t kMaxDibSide = 16384;

struct BitmapInfoHeader {
  uint32_t size = kDibHeaderSize;
  int32_t width = 0;
  int32_t height = 0;
  uint16_t planes = 1;
  uint16_t bitCount = 0;
  uint32_t compression = kBiRgb;
  uint32_t sizeImage = 0;
  int32_t xPelsPerMeter = 0;
  int32_t yPelsPerMeter = 0;
  uint32_t clrUsed = 0;
  uint32_t clrImportant = 0;
};

// Reads and writes the 40-byte header at bytes (REQUIRES: 40 bytes there).
BitmapInfoHeader ReadInfoHeader(const uint8_t* bytes);
void WriteInfoHeader(const BitmapInfoHeader& header, uint8_t* bytes);

// ((bitCount x width + 31) / 32) x 4, or 0 when that does not fit 32 bits.
uint32_t DibRowSize(uint32_t bitCount, uint32_t width);

// The colour count of a header at bytes (size bytes there; fewer than the header needs
// gives 0): a 40-byte header's colours used when not 0; otherwise its bit count (of the
// 40-byte header, or of a 12-byte core header for any other size field) decides: 1 gives
// 2, 4 gives 16, 8 gives 256, any other 0. Cut to 16 bits.
uint16_t DibColorCount(const uint8_t* bytes, size_t size);

// 1 when bytes[0, size) hold a whole packed DIB (40-byte header, no file header) that the
// blits may touch: header size 40, width 1 to kMaxDibSide, height 1 to kMaxDibSide (rows
// bottom-up only), 1 plane, bit count 1, 4, 8, 16, 24 or 32, compression BI_RGB (or
// BI_BITFIELDS with 16 or 32 bits), at most 2 to the power of the bit count colours (256
// at most), and the table and row size x height within the bytes. Otherwise 0 and *error
// (when given) says which check failed.
int CheckDib(const uint8_t* bytes, size_t size, std::string* error);

// A checked packed DIB that owns its bytes.
class PackedDib {
 public:
  PackedDib() = default;
  // The DIB in bytes when `CheckDib` accepts them; none otherwise (*error says why).
  static std::optional<PackedDib> FromBytes(std::vector<uint8_t> bytes, std::string* error);

  const std::vector<uint8_t>& Bytes() const { return bytes_; }
  BitmapInfoHeader Header() const { return ReadInfoHeader(bytes_.data()); }
  int32_t Width() const { return width_; }
  int32_t Height() const { return height_; }
  uint16_t BitCount() const { return bitCount_; }
  uint32_t RowSize() const { return rowSize_; }
  // The colour table: 4 bytes (blue, green, red, 0) per entry.
  const uint8_t* ColorTable() const { return bytes_.data() + kDibHeaderSize; }
  uint32_t ColorTableEntries() const { return (pixelOffset_ - kDibHeaderSize) / 4; }
  uint8_t* Pixels() { return bytes_.data() + pixelOffset_; }
  const uint8_t* Pixels() const { return bytes_.data() + pixelOffset_; }
  // row size x height: the pixel bytes the blits address.
  size_t PixelBytes() const { return static_cast<size_t>(rowSize_) * static_cast<size_t>(height_); }
  // The byte of top-down pixel (x, y) (REQUIRES: inside the bitmap).
  uint8_t* PixelAt(int32_t x, int32_t y) {
    return Pixels() + static_cast<size_t>(height_ - 1 - y) * rowSize_ + static_cast<size_t>(x) * bitCount_ / 8;
  }
  const uint8_t* PixelAt(int32_t x, int32_t y) const {
    return Pixels() + static_cast<size_t>(height_ - 1 - y) * rowSize_ + static_cast<size_t>(x) * bitCount_ / 8;
  }

 private:
  std::vector<uint8_t> bytes_;
  int32_t width_ = 0;
  int32_t height_ = 0;
  uint16_t bitCount_ = 0;
  uint32_t rowSize_ = 0;
  uint32_t pixelOffset_ = 0;
};

// A new zero-filled DIB: 1064 bytes of header and table (room for 256 entries whatever the
// bit count) in front of the pixels; colours used 16 for 4 bits, 256 for 8 bits, else 0;
// the table is the standard 16-colour table repeated (colours used / 16) times. None for a
// bit count other than 1, 4, 8, 16, 24 or 32 or a side outside 1 to kMaxDibSide.
std::optional<PackedDib> CreateDib(uint16_t bitCount, int32_t width, int32_t height);

// A DIB as a file holds it (optional "BM" file header, 40- or 12-byte header, colour table,
// pixels at the file header's offset or behind the table), converted into the packed form
// and checked. None (with *error) for anything that is not a whole, sound DIB.
std::optional<PackedDib> ReadDibFile(const uint8_t* bytes, size_t size, std::string* error);

// The program's bitmap resources: packed DIBs without file header, registered once by the
// code that ships them, read-only afterwards and never released.
void AddBitmapResource(uint16_t id, std::vector<uint8_t> bytes);
// The resource with that id, checked, or null when there is none or it does not check.
const PackedDib* FindBitmapResource(uint16_t id);

// The DIB of the file at path (fromResourcesOnly 0); when that cannot be opened, or with
// fromResourcesOnly 1, the bitmap resource whose id is the decimal number path names
// ("220"). A file that opens but does not hold a sound DIB gives none.
std::optional<PackedDib> LoadDib(const std::string& path, int fromResourcesOnly);
// The bitmap resource id as a copy; none when missing.
std::optional<PackedDib> LoadDib(uint16_t resourceId);

struct PaletteEntry {
  uint8_t red = 0;
  uint8_t green = 0;
  uint8_t blue = 0;
  uint8_t flags = 0;
};

// The palette of the DIB's colour table: one entry per colour of `DibColorCount`; with 256
// entries, entry 255 is white whatever the table says. 0 (palette untouched) when the DIB
// has no colour table; 1 otherwise.
int CreateDibPalette(const PackedDib& dib, std::vector<PaletteEntry>* palette);

// Block copies. Coordinates count from each bitmap's top-left corner. The rectangle
// (sx, sy, w, h) of src is clipped to src, (dx, dy, w, h) of dst to dst; exactly the
// pixels (sx + i, sy + j) that lie in src and whose (dx + i, dy + j) lies in dst are copied
// there. 0 when either clipped rectangle is empty, or when the two bit counts differ (a
// copy between depths would scramble the pixels): nothing is written. 1 otherwise, also
// for a depth other than 8, 16 or 32 bits, which copies nothing.
int OpaqueBlit(PackedDib& dst, int32_t dx, int32_t dy, int32_t w, int32_t h, const PackedDib& src,
               int32_t sx, int32_t sy);
// As OpaqueBlit, but source pixels equal to key (widened with zeros to 16 or 32 bits) are
// skipped.
int TransparentBlit(PackedDib& dst, int32_t dx, int32_t dy, int32_t w, int32_t h, const PackedDib& src,
                    int32_t sx, int32_t sy, uint8_t key);
