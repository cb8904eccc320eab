// Game bitmaps as agents send them (ReqListGames): a device-independent bitmap without its
// 14-byte file header: a BITMAPINFOHEADER (40 bytes or more), its colour table (biClrUsed
// entries, or 2 to the power of biBitCount for 1, 4 and 8 bits per pixel when biClrUsed is
// 0; three 32-bit masks with BI_BITFIELDS; none otherwise), then the pixels. The bytes come
// from the network: a bitmap whose parts do not fit into them gives no image.
#pragma once

#include <cstdint>
#include <vector>

#include <QImage>

// The largest width or height taken: these are 16 x 16 tree images.
inline constexpr int32_t kMaxGameBitmapSide = 1024;

// The bitmap's image, or a null image when the bytes do not hold a whole bitmap.
QImage CreateImageFromPackedDib(const std::vector<uint8_t>& bytes);
// The stopped form: light grey wherever the image is not the background colour, the
// background colour elsewhere.
QImage MakeGreySilhouette(const QImage& image, QRgb background);
