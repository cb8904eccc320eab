// CAgentServer: the requests about the games rather than one stored game server record:
// ReqListGames (the games this host offers, with the host's processor count and
// addresses) and ReqPingServer (a game server's status through its game's query object,
// agent/ping_cache.h).

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "agent/agent_server.h"
#include "shared/game_ini.h"
#include "agent/ping_cache.h"
#include "shared/mapped_file.h"
#include "shared/protocol_records.h"
#include "shared/text_utils.h"

namespace {

constexpr int32_t kPingRetries = 3;
constexpr size_t kBitmapFileHeaderSize = 14;  // what a game's icon is sent without

// The host's logical processors as the u16 of the reply; at least 1.
uint16_t HostProcessorCount() {
  const unsigned count = std::thread::hardware_concurrency();
  return static_cast<uint16_t>(std::clamp(count, 1u, 0xFFFFu));
}

// The game's icon: its bitmap file ("BMP", "default.bmp" when missing, in the data
// folder) without the file header, when the file can be mapped, is at least 15 bytes long
// and begins with "BM"; otherwise no bytes. 1 with *icon set, or 0 when the icon has more
// than limit bytes (the game's entry would not fit).
int ReadGameIcon(const CGameIni& game, size_t limit, std::vector<uint8_t>* icon) {
  icon->clear();
  char path[4096];
  if (!game.GetBitmapPath(path, sizeof path)) return 1;
  const CMappedFile bitmap(path);
  const unsigned char* const bytes = bitmap.View();
  if (bytes == nullptr || bitmap.Size() <= kBitmapFileHeaderSize || bytes[0] != 'B' ||
      bytes[1] != 'M') {
    return 1;
  }
  const size_t size = bitmap.Size() - kBitmapFileHeaderSize;
  if (size > limit) return 0;
  icon->assign(bytes + kBitmapFileHeaderSize, bytes + bitmap.Size());
  return 1;
}

// The entries of the offered games, in games.ini order, as many as fit in the list's
// room with its end byte. A game whose entry would not fit is left out and the games after
// it are still tried, so one large icon does not hide every game behind it.
std::vector<GameListEntry> ListGameEntries() {
  std::vector<GameListEntry> entries;
  size_t room = kMaxGameListEntryBytes - 1;  // the end byte always goes in
  for (const std::string& gameId : ListOfferedGames()) {
    CGameIni game;
    if (!game.SelectGame(gameId.c_str())) continue;  // games.ini changed meanwhile
    GameListEntry entry;
    entry.gameId = gameId;
    char engine[kMaxEngineText + 1];
    game.GetString(kGameEngineKey, "", engine, sizeof engine);
    entry.engine = engine;
    // Consoles join the name to a folder of theirs: only a plain file name goes out, never
    // a path that would lead them out of it.
    if (IsPlainFileName(game.GetGofFileName())) entry.gofFile = game.GetGofFileName();
    char subfolders[kSubfolderListSize];
    game.ListGameSubfolders(subfolders, sizeof subfolders);
    entry.subfolders = subfolders;

    const size_t fixed = entry.gameId.size() + entry.engine.size() + entry.gofFile.size() +
                         entry.subfolders.size() + 4 + 4;  // four NULs, the icon size
    if (fixed > room || !ReadGameIcon(game, room - fixed, &entry.bitmap)) continue;
    room -= fixed + entry.bitmap.size();
    entries.push_back(std::move(entry));
  }
  return entries;
}

bool SameFileTime(const FILETIME& a, const FILETIME& b) {
  return a.dwLowDateTime == b.dwLowDateTime && a.dwHighDateTime == b.dwHighDateTime;
}

}  // namespace

// Needs nothing beyond the logon. Works on the request's own reply and takes no lock.
void CAgentServer::OnListGames(CTcpSocket& connection, const AgentRequest& request,
                               const ListGamesRecord& games, CConsoleUser&) {
  const FILETIME& known = games.knownIniTime;
  GameListReply reply;
  const std::string iniPath = GetGamesIniPath();
  if (iniPath.empty() || !GetFileTimeAndSize(iniPath.c_str(), &reply.iniTime, nullptr)) {
    reply.iniTime = FILETIME{};  // no games.ini: time 0, and an empty list
  }
  reply.changed = !SameFileTime(reply.iniTime, known);
  if (reply.changed) {
    reply.processorCount = HostProcessorCount();
    uint32_t addresses[kMaxHostAddresses] = {};
    uint32_t count = kMaxHostAddresses;
    GetLocalAddresses(addresses, &count);
    reply.addresses.assign(addresses, addresses + std::min<size_t>(count, kMaxHostAddresses));
    reply.games = ListGameEntries();
  }
  CMessageBuffer out(kGameListFixedSize + kMaxGameListEntryBytes);
  ReplyBuilt(BuildListGamesReply(request.header, reply, out), out, request, connection);
}

// The dispatcher has checked the user's access to the server. The server need not run:
// its stored record names the game, and whatever answers on its query port is asked.
// Blocks this connection thread while the query runs.
void CAgentServer::OnPingServer(CTcpSocket& connection, const AgentRequest& request,
                                const ServerId& server, CConsoleUser&) {
  uint8_t ping[kMaxPingString] = {};
  DWORD size = 0;
  uint32_t result = 0;
  int portOffset = 0;
  const std::shared_ptr<CPingCache> cache = GetPingCache();
  const ComPtr<IGamePing> query =
      cache ? cache->GetForServer(server.address, server.port, 1, &portOffset) : nullptr;
  if (query) {
    // The query port is the server's port plus the offset in 16 bits: a sum beyond 65535
    // wraps, as does a negative offset.
    const uint32_t sum = static_cast<uint32_t>(server.port) + static_cast<uint32_t>(portOffset);
    const uint16_t queryPort = static_cast<uint16_t>(sum);
    size = kMaxPingString;
    const HRESULT hr =
        query->GetPingString(server.address, queryPort, 0, kPingRetries, ping, &size, nullptr);
    result = SUCCEEDED(hr) ? 1 : 0;
    // A failure carries no answer, whatever size the object left behind; a success never
    // more than the buffer holds.
    size = result ? std::min<DWORD>(size, kMaxPingString) : 0;
  }
  CMessageBuffer out(kPingStringOffset + kMaxPingString);
  ReplyBuilt(BuildPingReply(request.header, server, result, ping, size, out), out, request, connection);
}
