#include "agent/ping_cache.h"

#include <cstring>
#include <strings.h>
#include <utility>

#include "shared/game_ini.h"
#include "agent/game_server_record.h"
#include "platform/ini_file.h"
#include "shared/text_utils.h"

namespace {

// The process's cache and what StartPingCache joined. Never destroyed itself: a cache
// that no StopPingCache released stays with the process to its end, so that no object is
// released after the query server's library has been torn down.
struct ProcessCache {
  Mutex lock;  // guards the members below; taken before any cache's own locks
  std::shared_ptr<CPingCache> cache GUARDED_BY(lock);
  // StopPingCache ran: no cache is built on demand any more.
  bool stopped GUARDED_BY(lock) = false;
  bool comJoined GUARDED_BY(lock) = false;  // StartPingCache joined COM for its thread
};

ProcessCache& GetProcessCache() {
  static ProcessCache* const process = new ProcessCache;
  return *process;
}

}  // namespace

// Games ------------------------------------------------------------------------------------

std::vector<std::string> ListOfferedGames() {
  std::vector<std::string> games;
  const std::string path = GetGamesIniPath();
  if (path.empty()) return games;
  char names[kGamesIniNamesSize];
  GetPrivateProfileString(kGamesSection, nullptr, "", names, sizeof names, path.c_str());
  for (const char* name = names; *name != '\0'; name += std::strlen(name) + 1) {
    char gameId[kGamesIniIdMax + 1];
    GetPrivateProfileString(kGamesSection, name, "", gameId, sizeof gameId, path.c_str());
    if (gameId[0] == '\0') continue;
    CGameIni game;
    char folder[kMaxGameFolder + 1];
    if (!game.SelectGame(gameId) || !game.GetGameFolder(folder, sizeof folder)) continue;
    games.emplace_back(gameId);
  }
  return games;
}

int GetServerGame(uint32_t address, uint16_t port, char* output, size_t outSize) {
  if (outSize == 0) return 0;
  output[0] = '\0';
  ServerSettingsReply record;
  if (!LoadServerSettings(ServerId{address, port}, &record)) return 0;
  const std::string game = record.text.substr(0, record.text.find('\n'));
  if (game.empty() || game.size() >= outSize) return 0;
  std::memcpy(output, game.c_str(), game.size() + 1);
  return 1;
}

// CPingEntry -----------------------------------------------------------------------------------

CPingEntry::CPingEntry(const char* classText) : classText_{} {
  const size_t length = std::strlen(classText);
  HRESULT hr = CO_E_CLASSSTRING;
  if (length < sizeof classText_) {
    std::memcpy(classText_, classText, length + 1);
    CLSID clsid = CLSID_NULL;
    hr = CLSIDFromString(AnsiToWide(classText).c_str(), &clsid);
    if (SUCCEEDED(hr)) {
      hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IGamePing,
                            object_.Receive());
    }
  }
  if (FAILED(hr)) {
    object_.Reset();
    TraceDebug("Failed to CoCreateInstance: 0x%X", static_cast<unsigned>(hr));
  }
}

// CPingCache -----------------------------------------------------------------------------------

CPingCache::CPingCache(uint32_t refillIntervalMs)
    : refillInterval_(std::chrono::milliseconds(refillIntervalMs)) {
  Fill();
}

CPingCache::~CPingCache() { Clear(); }

void CPingCache::Fill() {
  MutexLock filling(fillLock_);
  FillLocked();
}

void CPingCache::FillLocked() {
  Entries fresh;
  const HRESULT joined = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  for (const std::string& gameId : ListOfferedGames()) {
    CGameIni game;
    char classText[kGamesIniIdMax + 1];
    if (!game.SelectGame(gameId.c_str())) continue;  // games.ini changed meanwhile
    game.GetString(kGamePingKey, "", classText, sizeof classText);
    if (classText[0] == '\0') continue;
    auto entry = std::make_unique<CPingEntry>(classText);
    if (entry->GetObject() != nullptr) fresh.push_back(std::move(entry));
  }
  if (SUCCEEDED(joined)) CoUninitialize();

  {
    MutexLock hold(lock_);
    entries_.swap(fresh);
    ++fills_;
  }
  // fresh now holds the old entries: their references go here, outside the lock.
}

void CPingCache::Clear() {
  Entries old;
  MutexLock hold(lock_);
  entries_.swap(old);
}

ComPtr<IGamePing> CPingCache::SearchLocked(const char* classText) const {
  for (auto entry = entries_.rbegin(); entry != entries_.rend(); ++entry) {
    if (strcasecmp((*entry)->GetClassText(), classText) == 0) {
      IGamePing* const object = (*entry)->GetObject();
      object->AddRef();  // the caller's own reference
      return ComPtr<IGamePing>::Adopt(object);
    }
  }
  return nullptr;
}

ComPtr<IGamePing> CPingCache::Find(const char* classText, int refillAllowed) {
  if (classText == nullptr || classText[0] == '\0') return nullptr;
  uint64_t fillsSeen = 0;
  {
    MutexLock hold(lock_);
    ComPtr<IGamePing> found = SearchLocked(classText);
    if (found || !refillAllowed) return found;
    fillsSeen = fills_;
  }
  MutexLock filling(fillLock_);
  {
    MutexLock hold(lock_);
    // Another thread filled while this one waited: its list is as fresh as one more fill.
    if (fills_ != fillsSeen) return SearchLocked(classText);
    const Clock::time_point now = Clock::now();
    if (refilled_ && now - lastRefill_ < refillInterval_) return nullptr;
    refilled_ = true;
    lastRefill_ = now;
  }
  FillLocked();
  MutexLock hold(lock_);
  return SearchLocked(classText);
}

ComPtr<IGamePing> CPingCache::GetForServer(uint32_t address, uint16_t port, int refillAllowed,
                                           int* portOffset) {
  char gameId[kMaxServerGameText + 1];
  if (!GetServerGame(address, port, gameId, sizeof gameId)) return nullptr;
  CGameIni game;
  if (!game.SelectGame(gameId)) return nullptr;
  char classText[kGamesIniIdMax + 1];
  game.GetString(kGamePingKey, "", classText, sizeof classText);
  if (portOffset != nullptr) *portOffset = game.GetQueryPortOffset();
  return Find(classText, refillAllowed);
}

size_t CPingCache::GetCount() {
  MutexLock hold(lock_);
  return entries_.size();
}

// The process's cache ----------------------------------------------------------------------

int StartPingCache() {
  ProcessCache& process = GetProcessCache();
  const HRESULT joined = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  MutexLock hold(process.lock);
  process.comJoined = SUCCEEDED(joined);
  process.stopped = false;
  if (!process.cache) process.cache = std::make_shared<CPingCache>();
  return process.comJoined ? 1 : 0;
}

void StopPingCache() {
  ProcessCache& process = GetProcessCache();
  std::shared_ptr<CPingCache> cache;
  bool joined = false;
  {
    MutexLock hold(process.lock);
    cache = std::move(process.cache);
    process.stopped = true;
    joined = std::exchange(process.comJoined, false);
  }
  cache.reset();  // the objects go here unless a request still holds the cache
  if (joined) CoUninitialize();
}

std::shared_ptr<CPingCache> GetPingCache() {
  ProcessCache& process = GetProcessCache();
  MutexLock hold(process.lock);
  if (!process.cache && !process.stopped) process.cache = std::make_shared<CPingCache>();
  return process.cache;
}
