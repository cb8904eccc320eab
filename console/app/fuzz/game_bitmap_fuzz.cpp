// Game bitmaps from agents' game lists: any bytes give an image or none, never a crash.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "console/app/panes/game_bitmap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> bytes(data, data + size);
  const QImage image = CreateImageFromPackedDib(bytes);
  if (!image.isNull()) {
    const QImage stopped = MakeGreySilhouette(image, 0xFFFF00FF);
    if (stopped.size() != image.size()) __builtin_trap();
  }
  return 0;
}
