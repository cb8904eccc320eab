#include "console/zentavel_server.h"

#include <strings.h>

#include <algorithm>
#include <utility>

#include "shared/text_utils.h"

namespace {

using Lock = MutexLock;

Mutex gofFolderLock;
std::string gofFolder GUARDED_BY(gofFolderLock);  // "" = the program folder

int CompareText(const std::string& a, const std::string& b) {
  const int result = strcasecmp(a.c_str(), b.c_str());
  return result < 0 ? -1 : (result > 0 ? 1 : 0);
}

int CompareNumbers(int a, int b) { return a < b ? -1 : (a > b ? 1 : 0); }

// A fresh entry with the agent's texts and bitmap and the console's GOF document loaded.
std::shared_ptr<const GameTypeEntry> MakeEntry(const std::string& gameId, const std::string& engine,
                                               const std::string& gofPath, const std::string& subfolders,
                                               const std::vector<uint8_t>& bitmap) {
  auto entry = std::make_shared<GameTypeEntry>();
  entry->gameId = gameId;
  entry->engine = engine;
  entry->gofPath = gofPath;
  entry->subfolders = subfolders;
  entry->bitmap = bitmap;
  // A missing or bad file leaves the game without properties; its servers' settings and
  // rules then show under their own names.
  if (!gofPath.empty() && !entry->gof.Load(gofPath.c_str())) entry->gof.Load("");
  // The game folder is one of the host's own sub-folders: they are its choices.
  std::vector<std::string> folders;
  for (size_t start = 0; start < subfolders.size();) {
    size_t end = subfolders.find(',', start);
    if (end == std::string::npos) end = subfolders.size();
    folders.push_back(subfolders.substr(start, end - start));
    start = end + 1;
  }
  entry->gof.SetValuesByDisplay("Game Directory", folders);
  return entry;
}

}  // namespace

void SetConsoleGofFolder(const std::string& folder) {
  Lock lock(gofFolderLock);
  gofFolder = folder;
}

std::string GetConsoleGofFolder() {
  {
    Lock lock(gofFolderLock);
    if (!gofFolder.empty()) return gofFolder;
  }
  char folder[4096];
  return GetProgramFolder(nullptr, folder, sizeof folder) != nullptr ? std::string(folder) : std::string();
}

std::string ConsoleGofPath(const std::string& gofFile) {
  if (gofFile.empty() || gofFile == "." || gofFile == ".." ||
      gofFile.find_first_of("/\\") != std::string::npos) {
    return std::string();
  }
  char path[4096];
  JoinPath(GetConsoleGofFolder().c_str(), gofFile.c_str(), path, sizeof path);
  return path;
}

std::string GameServerInUseText(const CGameServerItem& existing) {
  const std::string name = existing.GetStartupHostName();
  const std::string who = name.empty() ? std::string("A game server") : "The game server \"" + name + "\"";
  return who + " already uses " + existing.FormatAddress(true, true, false) +
         " on this host. Choose another address or port.";
}

CZentavelServer::CZentavelServer() = default;

CZentavelServer::CZentavelServer(const CZentavelServer& other) {
  Lock lock(other.dataLock_);
  address_ = other.address_;
  resolvedName_ = other.resolvedName_;
  name_ = other.name_;
  userName_ = other.userName_;
  password_ = other.password_;
  sortKey_ = other.sortKey_;
  sortDirection_ = other.sortDirection_;
  loggedOn_ = other.loggedOn_;
  ownUser_ = other.ownUser_;
  addresses_ = other.addresses_;
}

CZentavelServer::~CZentavelServer() = default;

void CZentavelServer::SetAddress(uint32_t address, uint16_t port) {
  Lock lock(dataLock_);
  address_ = CSockAddr(address, port);
}

CSockAddr CZentavelServer::GetAddress() const {
  Lock lock(dataLock_);
  return address_;
}

int CZentavelServer::SameAddress(const CZentavelServer& a, const CZentavelServer& b) {
  return a.GetAddress().IsEqual(b.GetAddress()) ? 1 : 0;
}

std::string CZentavelServer::GetName() const {
  Lock lock(dataLock_);
  return name_;
}
void CZentavelServer::SetName(const std::string& name) {
  Lock lock(dataLock_);
  name_ = name;
}
std::string CZentavelServer::GetResolvedName() const {
  Lock lock(dataLock_);
  return resolvedName_;
}
void CZentavelServer::SetResolvedName(const std::string& name) {
  Lock lock(dataLock_);
  resolvedName_ = name;
}
std::string CZentavelServer::GetUserName() const {
  Lock lock(dataLock_);
  return userName_;
}
void CZentavelServer::SetUserName(const std::string& name) {
  Lock lock(dataLock_);
  userName_ = name;
}
std::string CZentavelServer::GetPassword() const {
  Lock lock(dataLock_);
  return password_;
}
void CZentavelServer::SetPassword(const std::string& password) {
  Lock lock(dataLock_);
  password_ = password;
}
std::string CZentavelServer::GetAgentLog() const {
  Lock lock(dataLock_);
  return agentLog_;
}
void CZentavelServer::SetAgentLog(const std::string& text) {
  Lock lock(dataLock_);
  agentLog_ = text;
}
bool CZentavelServer::IsLoggedOn() const {
  Lock lock(dataLock_);
  return loggedOn_;
}
void CZentavelServer::SetLoggedOn(bool on) {
  Lock lock(dataLock_);
  loggedOn_ = on;
}
bool CZentavelServer::IsReachable() const {
  Lock lock(dataLock_);
  return reachable_;
}
bool CZentavelServer::SetReachable(bool reachable) {
  Lock lock(dataLock_);
  const bool changed = reachable_ != reachable;
  reachable_ = reachable;
  if (reachable) agentSilent_ = false;
  return changed;
}
bool CZentavelServer::IsAgentSilent() const {
  Lock lock(dataLock_);
  return agentSilent_;
}
void CZentavelServer::SetAgentSilent() {
  Lock lock(dataLock_);
  agentSilent_ = true;
}
bool CZentavelServer::IsKnownSilent(const ServerId& id) const {
  Lock lock(dataLock_);
  return std::find(knownSilent_.begin(), knownSilent_.end(), id) != knownSilent_.end();
}
void CZentavelServer::SetKnownSilent(const ServerId& id, bool silent) {
  Lock lock(dataLock_);
  const auto found = std::find(knownSilent_.begin(), knownSilent_.end(), id);
  if (silent && found == knownSilent_.end()) knownSilent_.push_back(id);
  if (!silent && found != knownSilent_.end()) knownSilent_.erase(found);
  if (!silent) std::erase(unasked_, id);
}
std::vector<ServerId> CZentavelServer::GetKnownSilent() const {
  Lock lock(dataLock_);
  return knownSilent_;
}
void CZentavelServer::BeginStartGrace(const ServerId& id, uint32_t ms) {
  SetKnownSilent(id, false);
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  Lock lock(dataLock_);
  for (StartGrace& grace : starting_) {
    if (grace.id == id) {
      grace.end = end;
      return;
    }
  }
  starting_.push_back(StartGrace{id, end});
}
void CZentavelServer::EndStartGrace(const ServerId& id) {
  Lock lock(dataLock_);
  std::erase_if(starting_, [&](const StartGrace& grace) { return grace.id == id; });
}
bool CZentavelServer::InStartGrace(const ServerId& id) const {
  const auto now = std::chrono::steady_clock::now();
  Lock lock(dataLock_);
  return std::any_of(starting_.begin(), starting_.end(),
                     [&](const StartGrace& grace) { return grace.id == id && now < grace.end; });
}
std::vector<ServerId> CZentavelServer::GetStarting(std::vector<ServerId>* ended) {
  const auto now = std::chrono::steady_clock::now();
  Lock lock(dataLock_);
  std::vector<ServerId> ids;
  for (const StartGrace& grace : starting_) (now < grace.end ? ids : *ended).push_back(grace.id);
  std::erase_if(starting_, [&](const StartGrace& grace) { return now >= grace.end; });
  return ids;
}
std::vector<ServerId> CZentavelServer::TakeUnasked() {
  Lock lock(dataLock_);
  return std::exchange(unasked_, {});
}
ZentavelUser CZentavelServer::GetOwnUser() const {
  Lock lock(dataLock_);
  return ownUser_;
}
void CZentavelServer::SetOwnUser(const ZentavelUser& user) {
  Lock lock(dataLock_);
  ownUser_ = user;
  if (ownUser_.name.size() > kMaxUserNameText) ownUser_.name.resize(kMaxUserNameText);
}
void CZentavelServer::SetSort(uint32_t key, int32_t direction) {
  Lock lock(dataLock_);
  sortKey_ = key;
  sortDirection_ = direction < 0 ? -1 : 1;
}
std::vector<uint32_t> CZentavelServer::GetHostAddresses() const {
  Lock lock(dataLock_);
  return addresses_;
}
uint32_t CZentavelServer::GetProcessorCount() const {
  Lock lock(dataLock_);
  return processorCount_;
}
FILETIME CZentavelServer::GetGamesIniTime() const {
  Lock lock(dataLock_);
  return gamesIniTime_;
}

CZentavelServer::GameTypeList CZentavelServer::GetGameTypes() const {
  Lock lock(dataLock_);
  return gameTypes_;
}

std::shared_ptr<const GameTypeEntry> CZentavelServer::FindGameType(const std::string& gameId) const {
  Lock lock(dataLock_);
  for (const auto& entry : gameTypes_) {
    if (entry->gameId == gameId) return entry;
  }
  return nullptr;
}

CZentavelServer::GameServerList CZentavelServer::GetGameServers() const {
  Lock lock(listLock_);
  return gameServers_;
}

size_t CZentavelServer::GetGameServerCount() const {
  Lock lock(listLock_);
  return gameServers_.size();
}

std::shared_ptr<CGameServerItem> CZentavelServer::FindGameServer(const std::string& key) const {
  ServerId id;
  if (!id.FromText(key.c_str())) return nullptr;
  Lock lock(listLock_);
  for (const auto& item : gameServers_) {
    if (item->GetServerId() == id) return item;
  }
  return nullptr;
}

void CZentavelServer::AddGameServer(std::shared_ptr<CGameServerItem> item) {
  Lock lock(listLock_);
  gameServers_.push_back(std::move(item));
}

int CZentavelServer::RefreshInfo(CHostSession& unit) {
  // Always asked for the whole list (no time of our own): a game is offered once its
  // folder is set on the host, which leaves games.ini and its time as they were, so a
  // list kept while the time stays would never offer a game installed meanwhile. An
  // unchanged answer then means the host has no games.ini, and so no games. Every GOF
  // file is read again from the console's own folder.
  GameListReply reply;
  if (!unit.Connection().ListGames(unit, FILETIME{}, &reply)) return 0;
  GameTypeList rebuilt;
  for (const GameListEntry& game : reply.games) {
    rebuilt.push_back(MakeEntry(game.gameId, game.engine, ConsoleGofPath(game.gofFile), game.subfolders,
                                game.bitmap));
  }
  Lock lock(dataLock_);
  gamesIniTime_ = reply.iniTime;
  if (reply.changed) {
    processorCount_ = reply.processorCount;
    addresses_ = reply.addresses;
    if (addresses_.size() > kMaxHostAddresses) addresses_.resize(kMaxHostAddresses);
  }
  gameTypes_ = std::move(rebuilt);
  return 1;
}

int CZentavelServer::RefreshGameServerList(CHostSession& unit, bool withDetails, size_t* unasked) {
  std::vector<ServerId> ids;
  if (!unit.Connection().ListServers(unit, &ids)) return 0;
  const GameServerList previous = GetGameServers();
  GameServerList rebuilt;
  bool waited = false;  // a query of this refresh went unanswered
  size_t left = 0;
  for (const ServerId& id : ids) {
    auto item = std::make_shared<CGameServerItem>(id.address, id.port);
    if (withDetails) {
      // Heard: it ran and answered at the last refresh, so it is likely to answer at once.
      const bool heard = std::any_of(previous.begin(), previous.end(), [&id](const auto& before) {
        return before->GetServerId() == id && before->GetState() != 0 && before->IsAnswering();
      });
      QueryOutcome outcome = QueryOutcome::NotAsked;
      if (!RefreshOne(unit, *item, heard || !waited, &outcome)) continue;
      waited = waited || outcome == QueryOutcome::Unanswered;
      if (outcome == QueryOutcome::LeftUnasked) ++left;
    }
    rebuilt.push_back(std::move(item));
  }
  if (unasked != nullptr) *unasked = left;
  // A game server no longer listed is no longer waited for.
  for (const ServerId& id : GetKnownSilent()) {
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) SetKnownSilent(id, false);
  }
  Lock lock(listLock_);
  // A record built again keeps the console text last read: the console pane goes on
  // showing it until the game server's own refresh reads it anew.
  for (const auto& item : rebuilt) {
    for (const auto& old : gameServers_) {
      if (old->GetServerId() == item->GetServerId()) {
        item->SetConsoleText(old->GetConsoleText());
        break;
      }
    }
  }
  gameServers_ = std::move(rebuilt);
  return 1;
}

int CZentavelServer::RefreshGameServer(CHostSession& unit, CGameServerItem& item) {
  QueryOutcome outcome = QueryOutcome::NotAsked;
  return RefreshOne(unit, item, true, &outcome);
}

int CZentavelServer::RefreshOne(CHostSession& unit, CGameServerItem& item, bool ask, QueryOutcome* outcome) {
  const ServerId id = item.GetServerId();
  ServerSettingsReply reply;
  if (!unit.Connection().ServerSettings(unit, id, nullptr, &reply)) return 0;
  // Built aside and taken in whole at the end, as the list is: the window thread reads
  // the record meanwhile and must not see the new settings beside the last answer.
  CGameServerItem fresh(id.address, id.port);
  ParseSettings(fresh, reply);
  if (fresh.GetState() == 0) {
    SetKnownSilent(id, false);  // a fresh record holds no answer and counts as answering
    EndStartGrace(id);
  } else if (IsKnownSilent(id)) {
    fresh.SetNotAnswering();
  } else if (!ask && InStartGrace(id)) {
    // Loading its map: its start's own refreshes ask it, and it is no silent port.
    fresh.SetStarting();
  } else if (!ask) {
    fresh.SetNotAnswering();
    SetKnownSilent(id, true);
    Lock lock(dataLock_);
    unasked_.push_back(id);
    *outcome = QueryOutcome::LeftUnasked;
  } else {
    *outcome = QueryOutcome::Answered;
    uint8_t ping[kPingAreaSize];
    size_t size = sizeof ping;
    const int replied = unit.Connection().PingServer(unit, id, ping, &size);
    if (replied && fresh.ParseQueryReply(ping, size)) {
      EndStartGrace(id);
    } else if (InStartGrace(id)) {
      // Still loading its map: asked again while its start's grace lasts. Its query's
      // wait counts as a silent one's for the others of this refresh.
      fresh.SetStarting();
      if (unit.GetLastStatus() == StatusOk) *outcome = QueryOutcome::Unanswered;
    } else {
      fresh.SetNotAnswering();
      // The agent asked and heard nothing (its status stays as sent): a game server
      // silent now. Not one whose agent failed us or refused the query.
      if (unit.GetLastStatus() == StatusOk) {
        SetKnownSilent(id, true);
        *outcome = QueryOutcome::Unanswered;
      }
    }
  }
  item.TakeRefresh(std::move(fresh));
  return 1;
}

void CZentavelServer::ParseSettings(CGameServerItem& item, const ServerSettingsReply& reply) const {
  const size_t start = reply.text.find_first_not_of('\n');
  std::string gameId;
  if (start != std::string::npos) gameId = reply.text.substr(start, reply.text.find('\n', start) - start);
  item.ApplySettings(reply, FindGameType(gameId));
}

ServerId CZentavelServer::TargetOf(const CGameServerItem* item) const {
  return item != nullptr ? item->GetServerId() : ServerId{kAgentServerAddress, 0};
}

int CZentavelServer::WriteSettings(CHostSession& unit, const CGameServerItem& item) {
  ServerSettingsRequest request;
  item.BuildSettings(&request);
  request.operation = SettingsWrite;
  return unit.Connection().ServerSettings(unit, item.GetServerId(), &request, nullptr);
}

CZentavelServer::AddResult CZentavelServer::AddNewGameServer(CHostSession& unit, const CGameServerItem& item,
                                                             CGameServerItem* existing) {
  // The agent's own list, not the console's copy, which may be a refresh old: a write at
  // a listed address and port would replace that game server's record, running or not.
  std::vector<ServerId> ids;
  if (!unit.Connection().ListServers(unit, &ids)) return AddResult::Failed;
  const ServerId id = item.GetServerId();
  if (std::find(ids.begin(), ids.end(), id) == ids.end()) {
    return WriteSettings(unit, item) ? AddResult::Added : AddResult::Failed;
  }
  if (existing != nullptr) {
    *existing = CGameServerItem(id.address, id.port);
    // Its settings give its name; without them the address alone names it.
    ServerSettingsReply reply;
    if (unit.Connection().ServerSettings(unit, id, nullptr, &reply)) ParseSettings(*existing, reply);
  }
  return AddResult::AlreadyListed;
}

int CZentavelServer::DeleteSettings(CHostSession& unit, const CGameServerItem& item) {
  ServerSettingsRequest request;
  request.operation = SettingsDelete;
  return unit.Connection().ServerSettings(unit, item.GetServerId(), &request, nullptr);
}

int CZentavelServer::ConsoleCommand(CHostSession& unit, const CGameServerItem* item, const char* text) {
  return unit.Connection().ConsoleCommand(unit, TargetOf(item), text);
}

int CZentavelServer::ReadConsole(CHostSession& unit, const CGameServerItem* item, std::string* text) {
  return unit.Connection().ReadConsole(unit, TargetOf(item), text);
}

int CZentavelServer::StartGameServer(CHostSession& unit, const CGameServerItem& item) {
  return unit.Connection().StartServer(unit, item.GetServerId());
}

int CZentavelServer::StopGameServer(CHostSession& unit, const CGameServerItem& item) {
  return unit.Connection().StopServer(unit, item.GetServerId());
}

int CZentavelServer::GetSchedule(CHostSession& unit, CScheduleList* list) {
  return unit.Connection().ListSchedule(unit, list);
}

int CZentavelServer::GetScheduleEvent(CHostSession& unit, CScheduledEvent* event) {
  return unit.Connection().GetEvent(unit, event);
}

int CZentavelServer::SaveScheduleEvent(CHostSession& unit, const CScheduledEvent& event) {
  return unit.Connection().SaveEvent(unit, event);
}

int CZentavelServer::DeleteScheduleEvent(CHostSession& unit, uint32_t id) {
  return unit.Connection().DeleteEvent(unit, id);
}

int CZentavelServer::RunScheduleEvent(CHostSession& unit, uint32_t id) {
  return unit.Connection().RunEvent(unit, id);
}

int CZentavelServer::CompareGameServers(const CGameServerItem& a, const CGameServerItem& b) const {
  uint32_t key;
  int32_t direction;
  {
    Lock lock(dataLock_);
    key = sortKey_;
    direction = sortDirection_;
  }
  int result = 0;
  switch (key) {
    case 0: result = CompareText(a.GetRuleHostName(), b.GetRuleHostName()); break;
    case 1: result = CompareText(a.FormatAddress(true, true, true), b.FormatAddress(true, true, true)); break;
    case 2: result = CompareText(a.GetRuleCurrentLevel(), b.GetRuleCurrentLevel()); break;
    case 3: result = CompareNumbers(a.GetRuleCurrentPlayers(), b.GetRuleCurrentPlayers()); break;
    case 4: result = CompareNumbers(a.GetRuleMaxPlayers(), b.GetRuleMaxPlayers()); break;
    case 5:
      result = CompareText(a.FormatAddress(true, true, true), b.FormatAddress(true, true, true));
      if (result == 0) result = CompareText(a.GetRuleHostName(), b.GetRuleHostName());
      break;
    default: break;
  }
  return result * direction;
}

void CZentavelServer::SortGameServers() {
  Lock lock(listLock_);
  // Stable, as the pairwise exchanges it replaces: equal servers keep their order.
  std::stable_sort(gameServers_.begin(), gameServers_.end(),
                   [this](const auto& a, const auto& b) { return CompareGameServers(*a, *b) < 0; });
}

HostRecord CZentavelServer::ToRecord() const {
  Lock lock(dataLock_);
  HostRecord record;
  record.name = name_;
  record.resolvedName = resolvedName_;
  record.lastUserName = ownUser_.name;
  record.address = address_.GetAddress();
  record.port = address_.GetPort();
  return record;
}

std::unique_ptr<CZentavelServer> CZentavelServer::FromRecord(const HostRecord& record) {
  auto host = std::make_unique<CZentavelServer>();
  Lock lock(host->dataLock_);
  host->name_ = record.name;
  host->resolvedName_ = record.resolvedName;
  host->ownUser_.name = record.lastUserName.substr(0, kMaxUserNameText);
  host->address_ = CSockAddr(record.address, record.port);
  return host;
}
