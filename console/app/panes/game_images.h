// CGameImages: the images of the hosts' games in the panes' image list, one pair
// (running, stopped) for each distinct game bitmap, and the image that a game server's
// item or row shows, worked out from its record and its host each time it is drawn: the
// record holds nothing of the panes.
//
// UI thread only.
#pragma once

#include <QIcon>
#include <QMap>
#include <QString>
#include <cstdint>
#include <functional>
#include <vector>

class CGameServerItem;
class CZentavelServer;

class CGameImages {
 public:
  // add appends an icon to the panes' image list and returns its index.
  explicit CGameImages(std::function<int(const QIcon&)> add);
  CGameImages(const CGameImages&) = delete;
  CGameImages& operator=(const CGameImages&) = delete;

  // Learns the bitmaps of the host's games (after a refresh of the host). A bitmap that
  // holds no image gets none, and is tried again at the next refresh.
  void Learn(const CZentavelServer& host);
  // The image of a game server of host: its game's running image, or the one after it
  // while it is stopped; the frame's own pair for a game not learnt.
  int ServerImage(const CZentavelServer& host, const CGameServerItem& server) const;

 private:
  // "%d%s": the host's address as a signed number, then the game id.
  static QString Key(const CZentavelServer& host, const std::string& gameId);
  // The running image of a bitmap, appended (with its stopped form) the first time.
  int AddBitmap(const std::vector<uint8_t>& bitmap);

  std::function<int(const QIcon&)> add_;
  QMap<QString, int> images_;                        // Key -> running image
  std::vector<std::vector<uint8_t>> bitmaps_;        // the bitmaps that have images
  std::vector<int> bitmapImages_;                    // the running image of each
};
