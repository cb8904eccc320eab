/*
 * Gives games their icons in a shared image list and finds the icon for a game server. Learning a
 * host maps each host and game pair to a running image; lookup then relies on the stopped image
 * having the very next index.
 */
#include "console/app/panes/game_images.h"

#include <QImage>
#include <QPixmap>
#include <cstring>

#include "console/app/panes/game_bitmap.h"
#include "console/app/panes/pane_host.h"
#include "console/game_server_item.h"
#include "console/game_type_entry.h"
#include "console/zentavel_server.h"

namespace {

constexpr QRgb kMagenta = 0xFFFF00FF;

// A bitmap whose background colour shows through.
QIcon MaskedIcon(const QImage& image, QRgb background) {
  // The background is made transparent before the scaling, while its pixels still have the exact
  // key colour.
  QImage masked = image.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < masked.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(masked.scanLine(y));
    for (int x = 0; x < masked.width(); ++x) {
      if ((line[x] | 0xFF000000u) == background) line[x] = 0;
    }
  }
  return QIcon(QPixmap::fromImage(masked.scaled(16, 16, Qt::IgnoreAspectRatio)));
}

}  // namespace

CGameImages::CGameImages(std::function<int(const QIcon&)> add) : add_(std::move(add)) {}

QString CGameImages::Key(const CZentavelServer& host, const std::string& gameId) {
  const uint32_t address = host.GetAddress().GetAddress();
  int32_t asSigned = 0;
  // Copies the bits unchanged: 0xC0A80001 becomes -1062731775, which then starts the key.
  std::memcpy(&asSigned, &address, sizeof asSigned);
  return QString::fromStdString(std::to_string(asSigned) + gameId);
}

void CGameImages::Learn(const CZentavelServer& host) {
  for (const auto& entry : host.GetGameTypes()) {
    if (entry == nullptr) continue;
    // Inserting replaces an earlier entry, so a game whose bitmap has changed moves to the new
    // image.
    images_.insert(Key(host, entry->gameId), AddBitmap(entry->bitmap));
  }
}

int CGameImages::AddBitmap(const std::vector<uint8_t>& bitmap) {
  // Equal bytes share one pair, whichever host or game they came from.
  for (size_t k = 0; k < bitmaps_.size(); ++k) {
    if (bitmaps_[k] == bitmap) return bitmapImages_[k];
  }
  const QImage image = CreateImageFromPackedDib(bitmap);
  if (image.isNull()) return kImageServerRunning;  // not remembered: tried again next time
  const int index = add_(MaskedIcon(image, kMagenta));
  // Must directly follow the running icon's add_, because ServerImage reaches this one as index +
  // 1.
  add_(MaskedIcon(MakeGreySilhouette(image, kMagenta), kMagenta));
  // Both vectors grow together: position k in one belongs to position k in the other.
  bitmaps_.push_back(bitmap);
  bitmapImages_.push_back(index);
  return index;
}

int CGameImages::ServerImage(const CZentavelServer& host, const CGameServerItem& server) const {
  const int running = images_.value(Key(host, server.GetGameTypeId()), kImageServerRunning);
  return server.GetState() != 0 ? running : running + 1;
}
