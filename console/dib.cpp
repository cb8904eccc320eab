#include "console/dib.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>

#include "platform/thread_annotations.h"

namespace {

uint16_t GetU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t GetU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
void PutU16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void PutU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The standard 16-colour table of created DIBs: red, green, blue.
constexpr uint8_t kStandardColors[16][3] = {
    {0, 0, 0},       {128, 0, 0},   {0, 128, 0},   {128, 128, 0}, {0, 0, 128},     {128, 0, 128},
    {0, 128, 128},   {192, 192, 192}, {128, 128, 128}, {255, 0, 0}, {0, 255, 0}, {255, 255, 0},
    {0, 0, 255},     {255, 0, 255}, {0, 255, 255}, {255, 255, 255}};

bool IsKnownBitCount(uint32_t bits) {
  return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

bool Fail(std::string* error, const char* text) {
  if (error != nullptr) *error = text;
  return false;
}

// Colour table entries (4 bytes each, or the 3 masks as 3 "entries") that a checked header
// has in front of its pixels.
uint32_t TableEntries(const BitmapInfoHeader& h) {
  if (h.compression == kBiBitfields) return 3;
  if (h.clrUsed != 0) return h.clrUsed;
  return h.bitCount <= 8 ? (1u << h.bitCount) : 0;
}

}  // namespace

BitmapInfoHeader ReadInfoHeader(const uint8_t* b) {
  BitmapInfoHeader h;
  h.size = GetU32(b);
  h.width = static_cast<int32_t>(GetU32(b + 4));
  h.height = static_cast<int32_t>(GetU32(b + 8));
  h.planes = GetU16(b + 12);
  h.bitCount = GetU16(b + 14);
  h.compression = GetU32(b + 16);
  h.sizeImage = GetU32(b + 20);
  h.xPelsPerMeter = static_cast<int32_t>(GetU32(b + 24));
  h.yPelsPerMeter = static_cast<int32_t>(GetU32(b + 28));
  h.clrUsed = GetU32(b + 32);
  h.clrImportant = GetU32(b + 36);
  return h;
}

void WriteInfoHeader(const BitmapInfoHeader& h, uint8_t* b) {
  PutU32(b, h.size);
  PutU32(b + 4, static_cast<uint32_t>(h.width));
  PutU32(b + 8, static_cast<uint32_t>(h.height));
  PutU16(b + 12, h.planes);
  PutU16(b + 14, h.bitCount);
  PutU32(b + 16, h.compression);
  PutU32(b + 20, h.sizeImage);
  PutU32(b + 24, static_cast<uint32_t>(h.xPelsPerMeter));
  PutU32(b + 28, static_cast<uint32_t>(h.yPelsPerMeter));
  PutU32(b + 32, h.clrUsed);
  PutU32(b + 36, h.clrImportant);
}

uint32_t DibRowSize(uint32_t bitCount, uint32_t width) {
  const uint64_t bits = static_cast<uint64_t>(bitCount) * width + 31;
  const uint64_t row = bits / 32 * 4;
  return row > 0xFFFFFFFFu ? 0 : static_cast<uint32_t>(row);
}

uint16_t DibColorCount(const uint8_t* bytes, size_t size) {
  if (bytes == nullptr || size < 4) return 0;
  const uint32_t headerSize = GetU32(bytes);
  uint32_t bits = 0;
  if (headerSize == kDibHeaderSize) {
    if (size < kDibHeaderSize) return 0;
    const uint32_t used = GetU32(bytes + 32);
    if (used != 0) return static_cast<uint16_t>(used);
    bits = GetU16(bytes + 14);
  } else {
    if (size < kDibCoreHeaderSize) return 0;
    bits = GetU16(bytes + 10);
  }
  switch (bits) {
    case 1: return 2;
    case 4: return 16;
    case 8: return 256;
    default: return 0;
  }
}

int CheckDib(const uint8_t* bytes, size_t size, std::string* error) {
  if (bytes == nullptr || size < kDibHeaderSize) return Fail(error, "the header is cut short");
  const BitmapInfoHeader h = ReadInfoHeader(bytes);
  if (h.size != kDibHeaderSize) return Fail(error, "the header size is not 40");
  if (h.width < 1 || h.width > kMaxDibSide) return Fail(error, "the width is out of range");
  if (h.height < 1 || h.height > kMaxDibSide) return Fail(error, "the height is out of range");
  if (h.planes != 1) return Fail(error, "the plane count is not 1");
  if (!IsKnownBitCount(h.bitCount)) return Fail(error, "the bit count is not 1, 4, 8, 16, 24 or 32");
  if (h.compression == kBiBitfields) {
    if (h.bitCount != 16 && h.bitCount != 32) return Fail(error, "bit fields need 16 or 32 bits");
  } else if (h.compression != kBiRgb) {
    return Fail(error, "the compression is not supported");
  }
  if (h.bitCount <= 8) {
    if (h.clrUsed > (1u << h.bitCount)) return Fail(error, "more colours than the bit count holds");
  } else if (h.clrUsed > 256) {
    return Fail(error, "more than 256 colours");
  }
  const uint64_t table = static_cast<uint64_t>(TableEntries(h)) * 4;
  const uint64_t pixels = static_cast<uint64_t>(DibRowSize(h.bitCount, static_cast<uint32_t>(h.width))) *
                          static_cast<uint32_t>(h.height);
  if (kDibHeaderSize + table > size) return Fail(error, "the colour table is cut short");
  if (kDibHeaderSize + table + pixels > size) return Fail(error, "the pixel rows are cut short");
  return 1;
}

std::optional<PackedDib> PackedDib::FromBytes(std::vector<uint8_t> bytes, std::string* error) {
  if (!CheckDib(bytes.data(), bytes.size(), error)) return std::nullopt;
  PackedDib dib;
  const BitmapInfoHeader h = ReadInfoHeader(bytes.data());
  dib.width_ = h.width;
  dib.height_ = h.height;
  dib.bitCount_ = h.bitCount;
  dib.rowSize_ = DibRowSize(h.bitCount, static_cast<uint32_t>(h.width));
  dib.pixelOffset_ = kDibHeaderSize + TableEntries(h) * 4;
  dib.bytes_ = std::move(bytes);
  return dib;
}

std::optional<PackedDib> CreateDib(uint16_t bitCount, int32_t width, int32_t height) {
  if (!IsKnownBitCount(bitCount) || width < 1 || width > kMaxDibSide || height < 1 || height > kMaxDibSide) {
    return std::nullopt;
  }
  const uint32_t rowSize = DibRowSize(bitCount, static_cast<uint32_t>(width));
  const size_t image = static_cast<size_t>(rowSize) * static_cast<size_t>(height);
  std::vector<uint8_t> bytes(kCreatedDibTableRoom + image, 0);
  BitmapInfoHeader h;
  h.width = width;
  h.height = height;
  h.bitCount = bitCount;
  h.sizeImage = static_cast<uint32_t>(image);
  h.clrUsed = bitCount == 4 ? 16 : (bitCount == 8 ? 256 : 0);
  WriteInfoHeader(h, bytes.data());
  for (uint32_t i = 0; i < h.clrUsed; ++i) {
    uint8_t* entry = bytes.data() + kDibHeaderSize + 4 * i;
    entry[0] = kStandardColors[i % 16][2];
    entry[1] = kStandardColors[i % 16][1];
    entry[2] = kStandardColors[i % 16][0];
  }
  // The table room stays 1064 bytes whatever the colour count says, so the pixels of a
  // DIB with fewer colours sit behind unused entries: packing the pixels in right behind
  // the table keeps every created DIB a sound packed DIB of its own.
  const uint32_t used = kDibHeaderSize + 4 * ((bitCount <= 8 && h.clrUsed == 0) ? (1u << bitCount) : h.clrUsed);
  if (used < kCreatedDibTableRoom) {
    bytes.erase(bytes.begin() + used, bytes.begin() + kCreatedDibTableRoom);
  }
  return PackedDib::FromBytes(std::move(bytes), nullptr);
}

std::optional<PackedDib> ReadDibFile(const uint8_t* bytes, size_t size, std::string* error) {
  if (bytes == nullptr) {
    Fail(error, "no data");
    return std::nullopt;
  }
  size_t pos = 0;
  uint32_t pixelOffset = 0;
  if (size >= kDibFileHeaderSize && GetU16(bytes) == 0x4D42) {
    pixelOffset = GetU32(bytes + 10);
    pos = kDibFileHeaderSize;
  }
  if (size - pos < 4) {
    Fail(error, "the header is cut short");
    return std::nullopt;
  }
  BitmapInfoHeader h;
  size_t tablePos = 0;
  bool core = false;
  if (GetU32(bytes + pos) == kDibCoreHeaderSize) {
    if (size - pos < kDibCoreHeaderSize) {
      Fail(error, "the header is cut short");
      return std::nullopt;
    }
    core = true;
    h.width = GetU16(bytes + pos + 4);
    h.height = GetU16(bytes + pos + 6);
    h.planes = GetU16(bytes + pos + 8);
    h.bitCount = GetU16(bytes + pos + 10);
    tablePos = pos + kDibCoreHeaderSize;
  } else {
    if (size - pos < kDibHeaderSize) {
      Fail(error, "the header is cut short");
      return std::nullopt;
    }
    h = ReadInfoHeader(bytes + pos);
    if (h.size < kDibHeaderSize || h.size > size - pos) {
      Fail(error, "the header size is out of range");
      return std::nullopt;
    }
    tablePos = pos + h.size;
    h.size = kDibHeaderSize;
  }
  // Sizes and counts are checked before any table or pixel byte is read; the packed
  // result is checked once more as a whole below.
  if (h.width < 1 || h.width > kMaxDibSide || h.height < 1 || h.height > kMaxDibSide ||
      !IsKnownBitCount(h.bitCount) || (h.bitCount <= 8 && h.clrUsed > (1u << h.bitCount)) || h.clrUsed > 256) {
    Fail(error, "the header's sizes or colour count are out of range");
    return std::nullopt;
  }
  const uint32_t rowSize = DibRowSize(h.bitCount, static_cast<uint32_t>(h.width));
  const size_t image = static_cast<size_t>(rowSize) * static_cast<size_t>(h.height);
  if (h.sizeImage == 0) h.sizeImage = static_cast<uint32_t>(image);
  if (h.clrUsed == 0 && h.bitCount <= 8) h.clrUsed = 1u << h.bitCount;
  const uint32_t entries = h.compression == kBiBitfields ? 3 : h.clrUsed;
  const size_t entrySize = core ? 3 : 4;
  if (static_cast<uint64_t>(entries) * entrySize > size - tablePos) {
    Fail(error, "the colour table is cut short");
    return std::nullopt;
  }
  size_t pixelPos = tablePos + entries * entrySize;
  if (pixelOffset != 0) {
    if (pixelOffset > size) {
      Fail(error, "the pixel offset lies past the end");
      return std::nullopt;
    }
    pixelPos = pixelOffset;
  }
  if (image > size - pixelPos) {
    Fail(error, "the pixel rows are cut short");
    return std::nullopt;
  }
  std::vector<uint8_t> out(kDibHeaderSize + 4 * static_cast<size_t>(entries) + image, 0);
  WriteInfoHeader(h, out.data());
  for (uint32_t i = 0; i < entries; ++i) {
    std::memcpy(out.data() + kDibHeaderSize + 4 * i, bytes + tablePos + entrySize * i, entrySize);
  }
  std::memcpy(out.data() + kDibHeaderSize + 4 * static_cast<size_t>(entries), bytes + pixelPos, image);
  return PackedDib::FromBytes(std::move(out), error);
}

namespace {

// Any thread may register or find a resource; the lock guards the map only, and what a
// pointer from it shows is never changed or released.
struct ResourceTable {
  Mutex lock;
  std::map<uint16_t, std::unique_ptr<const PackedDib>> dibs GUARDED_BY(lock);  // never erased: pointers stay valid
};

ResourceTable& Resources() {
  static ResourceTable* const table = new ResourceTable;  // never destroyed: lives as the program's image
  return *table;
}

}  // namespace

void AddBitmapResource(uint16_t id, std::vector<uint8_t> bytes) {
  std::optional<PackedDib> dib = PackedDib::FromBytes(std::move(bytes), nullptr);
  if (!dib) return;
  ResourceTable& table = Resources();
  MutexLock hold(table.lock);
  table.dibs.emplace(id, std::make_unique<const PackedDib>(std::move(*dib)));
}

const PackedDib* FindBitmapResource(uint16_t id) {
  ResourceTable& table = Resources();
  MutexLock hold(table.lock);
  auto it = table.dibs.find(id);
  return it == table.dibs.end() ? nullptr : it->second.get();
}

std::optional<PackedDib> LoadDib(uint16_t resourceId) {
  const PackedDib* dib = FindBitmapResource(resourceId);
  if (dib == nullptr) return std::nullopt;
  return *dib;
}

std::optional<PackedDib> LoadDib(const std::string& path, int fromResourcesOnly) {
  if (fromResourcesOnly == 0) {
    std::ifstream file(path, std::ios::binary);
    if (file) {
      // A file of a sound DIB is never larger than the largest sides allow; reading is
      // bounded so a huge file is refused without filling memory.
      constexpr size_t kMaxFile = 64u * 1024 * 1024;
      std::vector<uint8_t> bytes;
      char chunk[65536];
      while (file && bytes.size() <= kMaxFile) {
        file.read(chunk, sizeof chunk);
        bytes.insert(bytes.end(), chunk, chunk + file.gcount());
      }
      if (bytes.size() > kMaxFile) return std::nullopt;
      return ReadDibFile(bytes.data(), bytes.size(), nullptr);
    }
  }
  if (path.empty() || path.size() > 5 || !std::all_of(path.begin(), path.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  const unsigned long id = std::stoul(path);
  if (id > 0xFFFF) return std::nullopt;
  return LoadDib(static_cast<uint16_t>(id));
}

int CreateDibPalette(const PackedDib& dib, std::vector<PaletteEntry>* palette) {
  const uint16_t count = DibColorCount(dib.Bytes().data(), dib.Bytes().size());
  if (count == 0 || dib.Header().compression == kBiBitfields) return 0;
  // A checked DIB holds at least the entries of its colour count.
  const uint32_t entries = std::min<uint32_t>(count, dib.ColorTableEntries());
  if (entries == 0) return 0;
  std::vector<PaletteEntry> out(entries);
  for (uint32_t i = 0; i < entries; ++i) {
    const uint8_t* e = dib.ColorTable() + 4 * i;
    out[i] = PaletteEntry{e[2], e[1], e[0], 0};
  }
  if (entries == 256) out[255] = PaletteEntry{255, 255, 255, 0};
  *palette = std::move(out);
  return 1;
}

namespace {

struct BlitRect {
  int32_t dx, dy, sx, sy, w, h;
};

// Clips the block to both bitmaps. False when either clipped rectangle is empty.
bool ClipBlit(const PackedDib& dst, int32_t dx, int32_t dy, int32_t w, int32_t h, const PackedDib& src,
              int32_t sx, int32_t sy, BlitRect* out) {
  if (w <= 0 || h <= 0) return false;
  // 64-bit arithmetic: coordinates come from callers that may pass anything.
  auto empty = [](int64_t x, int64_t y, int64_t ww, int64_t hh, int64_t bw, int64_t bh) {
    return std::max<int64_t>(x, 0) >= std::min<int64_t>(x + ww, bw) || std::max<int64_t>(y, 0) >= std::min<int64_t>(y + hh, bh);
  };
  if (empty(sx, sy, w, h, src.Width(), src.Height()) || empty(dx, dy, w, h, dst.Width(), dst.Height())) {
    return false;
  }
  // The offsets i, j that both rectangles admit.
  int64_t i0 = std::max<int64_t>({0, -static_cast<int64_t>(sx), -static_cast<int64_t>(dx)});
  int64_t j0 = std::max<int64_t>({0, -static_cast<int64_t>(sy), -static_cast<int64_t>(dy)});
  int64_t i1 = std::min<int64_t>({w, static_cast<int64_t>(src.Width()) - sx, static_cast<int64_t>(dst.Width()) - dx});
  int64_t j1 = std::min<int64_t>({h, static_cast<int64_t>(src.Height()) - sy, static_cast<int64_t>(dst.Height()) - dy});
  if (i0 >= i1 || j0 >= j1) {
    *out = BlitRect{0, 0, 0, 0, 0, 0};
    return true;  // both rectangles meet their bitmaps, but no pixel lies in both
  }
  *out = BlitRect{static_cast<int32_t>(dx + i0), static_cast<int32_t>(dy + j0), static_cast<int32_t>(sx + i0),
                  static_cast<int32_t>(sy + j0), static_cast<int32_t>(i1 - i0), static_cast<int32_t>(j1 - j0)};
  return true;
}

template <typename Pixel>
void TransparentRow(uint8_t* dst, const uint8_t* src, int32_t count, Pixel key) {
  int32_t i = 0;
  Pixel p[4];
  // Four pixels per pass, then the rest one by one.
  for (; i + 4 <= count; i += 4) {
    std::memcpy(p, src + i * sizeof(Pixel), sizeof p);
    for (int k = 0; k < 4; ++k) {
      if (p[k] != key) std::memcpy(dst + (i + k) * sizeof(Pixel), &p[k], sizeof(Pixel));
    }
  }
  for (; i < count; ++i) {
    Pixel v;
    std::memcpy(&v, src + i * sizeof(Pixel), sizeof(Pixel));
    if (v != key) std::memcpy(dst + i * sizeof(Pixel), &v, sizeof(Pixel));
  }
}

int Blit(PackedDib& dst, int32_t dx, int32_t dy, int32_t w, int32_t h, const PackedDib& src, int32_t sx,
         int32_t sy, bool transparent, uint8_t key) {
  if (dst.BitCount() != src.BitCount()) return 0;
  BlitRect r{};
  if (!ClipBlit(dst, dx, dy, w, h, src, sx, sy, &r)) return 0;
  const uint16_t bits = dst.BitCount();
  if (bits != 8 && bits != 16 && bits != 32) return 1;
  const size_t bytesPerPixel = bits / 8;
  for (int32_t j = 0; j < r.h; ++j) {
    uint8_t* d = dst.PixelAt(r.dx, r.dy + j);
    const uint8_t* s = src.PixelAt(r.sx, r.sy + j);
    if (!transparent) {
      std::memmove(d, s, static_cast<size_t>(r.w) * bytesPerPixel);  // memmove: src may be dst
    } else if (bits == 8) {
      TransparentRow<uint8_t>(d, s, r.w, key);
    } else if (bits == 16) {
      TransparentRow<uint16_t>(d, s, r.w, key);
    } else {
      TransparentRow<uint32_t>(d, s, r.w, key);
    }
  }
  return 1;
}

}  // namespace

int OpaqueBlit(PackedDib& dst, int32_t dx, int32_t dy, int32_t w, int32_t h, const PackedDib& src, int32_t sx,
               int32_t sy) {
  return Blit(dst, dx, dy, w, h, src, sx, sy, false, 0);
}

int TransparentBlit(PackedDib& dst, int32_t dx, int32_t dy, int32_t w, int32_t h, const PackedDib& src,
                    int32_t sx, int32_t sy, uint8_t key) {
  return Blit(dst, dx, dy, w, h, src, sx, sy, true, key);
}
