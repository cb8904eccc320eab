/*
 * Turns a packed bitmap into a QImage and reduces an image to a two-colour grey form. The sizes
 * claimed by the header are checked against the byte count before Qt's BMP reader gets the data,
 * and each refusal is a null QImage.
 */
#include "console/app/panes/game_bitmap.h"

#include <QByteArray>

namespace {

constexpr QRgb kLightGrey = 0xFFC0C0C0;
constexpr size_t kFileHeaderSize = 14;
constexpr size_t kInfoHeaderSize = 40;

// No bounds check here: the caller makes sure that at + 3 lies inside the vector. Each byte is
// widened before its shift, since a promoted int shifted by 24 could reach the sign bit.
uint32_t ReadU32(const std::vector<uint8_t>& bytes, size_t at) {
  return static_cast<uint32_t>(bytes[at]) | static_cast<uint32_t>(bytes[at + 1]) << 8 |
         static_cast<uint32_t>(bytes[at + 2]) << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
}

uint16_t ReadU16(const std::vector<uint8_t>& bytes, size_t at) {
  return static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

void PutU32(QByteArray& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.append(static_cast<char>((value >> (8 * i)) & 0xFF));
}

}  // namespace

QImage CreateImageFromPackedDib(const std::vector<uint8_t>& bytes) {
  // The fields read below end at byte 35, so this test covers all of them.
  if (bytes.size() < kInfoHeaderSize) return QImage();
  const uint32_t headerSize = ReadU32(bytes, 0);
  const int32_t width = static_cast<int32_t>(ReadU32(bytes, 4));
  const int32_t height = static_cast<int32_t>(ReadU32(bytes, 8));
  const uint16_t bitCount = ReadU16(bytes, 14);
  const uint32_t compression = ReadU32(bytes, 16);
  const uint32_t coloursUsed = ReadU32(bytes, 32);
  if (headerSize < kInfoHeaderSize || headerSize > bytes.size()) return QImage();
  if (width <= 0 || width > kMaxGameBitmapSide || height == 0 || height < -kMaxGameBitmapSide ||
      height > kMaxGameBitmapSide) {
    return QImage();
  }
  uint64_t tableBytes = 0;
  if (compression == 3) {  // BI_BITFIELDS: three masks
    tableBytes = 12;
  } else if (coloursUsed != 0) {
    // The product is 64-bit: 0x40000000 colours times 4 would wrap to 0 in 32 bits and pass the
    // size tests.
    tableBytes = static_cast<uint64_t>(coloursUsed) * 4;
  } else if (bitCount == 1 || bitCount == 4 || bitCount == 8) {
    tableBytes = (uint64_t{1} << bitCount) * 4;
  }
  const uint64_t pixelsAt = headerSize + tableBytes;
  // Rows are padded to whole 32-bit words: 3 pixels of 24 bits are 72 bits, so 3 words or 12
  // bytes.
  const uint64_t stride = ((static_cast<uint64_t>(width) * bitCount + 31) / 32) * 4;
  // A negative height marks a top-down bitmap; its magnitude is the row count.
  const uint64_t rows = static_cast<uint64_t>(height < 0 ? -static_cast<int64_t>(height) : height);
  // Uncompressed pixels, with a colour table or bit fields, must all be there.
  if ((compression == 0 || compression == 3) && pixelsAt + stride * rows > bytes.size()) return QImage();
  if (pixelsAt > bytes.size()) return QImage();
  // Qt reads bitmap files: put the file header in front.
  QByteArray file;
  file.reserve(static_cast<qsizetype>(kFileHeaderSize + bytes.size()));
  file.append("BM", 2);
  PutU32(file, static_cast<uint32_t>(kFileHeaderSize + bytes.size()));
  PutU32(file, 0);
  // Offset of the pixels from the start of the file: with a 40-byte header and 16 colours, 14 + 40
  // + 64 = 118.
  PutU32(file, static_cast<uint32_t>(kFileHeaderSize + pixelsAt));
  file.append(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
  QImage image;
  if (!image.loadFromData(file, "BMP")) return QImage();
  return image;
}

QImage MakeGreySilhouette(const QImage& image, QRgb background) {
  QImage result = image.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < result.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(result.scanLine(y));
    for (int x = 0; x < result.width(); ++x) {
      // Alpha is ignored in the comparison, so background must itself be opaque to match.
      line[x] = (line[x] | 0xFF000000u) == background ? background : kLightGrey;
    }
  }
  return result;
}

