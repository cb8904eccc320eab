/*
 * Picks a game server's stored image index, plus one when stopped.
 */
#include "console/app/panes/pane_host.h"

#include "console/game_server_item.h"

int ServerImage(const CGameServerItem& server) {
  const int index = static_cast<int>(server.GetImageIndex());
  return server.GetState() != 0 ? index : index + 1;
}
