#include "console/tolvi_doc.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <utility>

#include "console/master_list_file.h"
#include "platform/file_write.h"
#include "platform/registry/registry.h"
#include "shared/registry_key.h"
#include "shared/text_utils.h"

namespace {

using Lock = MutexLock;

}  // namespace

CTolviDoc::CTolviDoc(CMasterConnection& connection, IDocumentUi& ui, size_t maxUnitThreads)
    : ui_(ui), units_(connection, maxUnitThreads) {
  nodes_[kRootNodeId] = ServerTreeNode{kRootNodeId, NodeKind::Root, 0, ""};
  SetStatusText("");
  units_.SetNoAnswerHandler([this](const CSockAddr& address) { NoteAgentSilent(address); });
  clock_ = std::thread([this] { ClockThread(); });
}

CTolviDoc::~CTolviDoc() { Stop(); }

void CTolviDoc::Stop() {
  {
    MutexLock lock(queueLock_);
    running_.store(false);
  }
  {
    MutexLock lock(probeLock_);
    clockWake_.NotifyAll();
  }
  if (clock_.joinable()) clock_.join();
  // Queued units end unheld, and a unit waiting on a silent agent is woken by the abort.
  units_.Stop();
  units_.SetNoAnswerHandler(nullptr);
}

void CTolviDoc::SetReachabilityRetryMs(uint32_t ms) {
  MutexLock lock(probeLock_);
  retryMs_ = std::max<uint32_t>(ms, 10);
  // A new pause starts with a look, as a timer started again would.
  probeNow_ = true;
  clockWake_.NotifyAll();
}

void CTolviDoc::SetSilentRecheckMs(uint32_t ms) {
  MutexLock lock(probeLock_);
  silentRecheckMs_ = std::max<uint32_t>(ms, 10);
  checkNow_ = true;
  clockWake_.NotifyAll();
}

// Documents ---------------------------------------------------------------------------------

void CTolviDoc::NewDocument() { ClearAll(); }

void CTolviDoc::ClearAll() {
  EmptyQuietly();
  ui_.HostsReplaced();
}

void CTolviDoc::EmptyQuietly() {
  {
    MutexLock lock(queueLock_);
    queue_.clear();
    queuedTotal_ = 0;
  }
  Lock lock(lock_);
  hosts_.clear();
  hostOrder_.clear();
  serverNodes_.clear();
  std::erase_if(nodes_, [](const auto& entry) { return entry.first != kRootNodeId; });
}

int CTolviDoc::OpenMasterList(const std::string& path, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (error != nullptr) *error = "Cannot open " + path + ".";
    return 0;
  }
  std::vector<uint8_t> bytes;
  char block[65536];
  while (in.read(block, sizeof block) || in.gcount() > 0) {
    bytes.insert(bytes.end(), block, block + in.gcount());
    if (bytes.size() > kMaxMasterListFileSize) {
      if (error != nullptr) *error = "Not a master list: the file is too large.";
      return 0;
    }
  }
  MasterListFile file;
  if (!ReadMasterList(bytes.data(), bytes.size(), &file, error)) return 0;
  // Announced once the new hosts are in, not between the two lists.
  EmptyQuietly();
  {
    Lock lock(lock_);
    serverSortKey_ = file.serverSortKey;
    playerSortKey_ = file.playerSortKey;
  }
  for (const HostRecord& record : file.hosts) AddMasterQuietly(*CZentavelServer::FromRecord(record));
  ui_.HostsReplaced();
  return 1;
}

int CTolviDoc::SaveMasterList(const std::string& path, std::string* error) {
  MasterListFile file;
  std::vector<std::shared_ptr<CZentavelServer>> hosts;
  {
    Lock lock(lock_);
    file.serverSortKey = serverSortKey_;
    file.playerSortKey = playerSortKey_;
    for (const uint64_t id : hostOrder_) hosts.push_back(hosts_.at(id));
  }
  for (const auto& host : hosts) {
    ApplyServerSort(*host);
    host->SortGameServers();
    file.hosts.push_back(host->ToRecord());
  }
  const std::vector<uint8_t> bytes = WriteMasterList(file);
  if (!WriteFileAtomically(path.c_str(), bytes.data(), bytes.size())) {
    if (error != nullptr) *error = "Cannot write " + path + ".";
    return 0;
  }
  return 1;
}

// Hosts and nodes ---------------------------------------------------------------------------

uint32_t CTolviDoc::AddNodeLocked(NodeKind kind, uint64_t hostId, const std::string& key) {
  const uint32_t id = nextNodeId_++;
  nodes_[id] = ServerTreeNode{id, kind, hostId, key};
  return id;
}

uint64_t CTolviDoc::AddMasterQuietly(const CZentavelServer& host) {
  uint64_t id = 0;
  {
    Lock lock(lock_);
    for (const auto& [listed, record] : hosts_) {
      if (CZentavelServer::SameAddress(*record, host)) return 0;
    }
    id = nextHostId_++;
    auto copy = std::make_shared<CZentavelServer>(host);
    // A copy of a host leaves its game servers behind: each comes with copies of them.
    for (const auto& item : host.GetGameServers()) copy->AddGameServer(std::make_shared<CGameServerItem>(*item));
    hosts_[id] = std::move(copy);
    hostOrder_.push_back(id);
    AddNodeLocked(NodeKind::Host, id, "");
  }
  SyncGameServerNodes(id);
  return id;
}

uint64_t CTolviDoc::AddMaster(const CZentavelServer& host) {
  const uint64_t id = AddMasterQuietly(host);
  if (id != 0) ui_.HostAdded(id, FindHostNode(id));
  return id;
}

void CTolviDoc::RemoveMaster(uint64_t hostId) {
  const uint32_t hostNode = FindHostNode(hostId);
  if (hostNode != 0) ui_.HostRemoving(hostId, hostNode);
  std::vector<uint32_t> removed;
  {
    Lock lock(lock_);
    hosts_.erase(hostId);
    std::erase(hostOrder_, hostId);
    serverNodes_.erase(hostId);
    for (const auto& [id, node] : nodes_) {
      if (node.kind != NodeKind::Root && node.hostId == hostId) removed.push_back(id);
    }
    for (const uint32_t id : removed) nodes_.erase(id);
  }
  MutexLock lock(queueLock_);
  std::erase_if(queue_, [&](const QueuedNode& queued) {
    return std::find(removed.begin(), removed.end(), queued.node) != removed.end();
  });
}

std::shared_ptr<CZentavelServer> CTolviDoc::GetHost(uint64_t hostId) const {
  Lock lock(lock_);
  const auto found = hosts_.find(hostId);
  return found != hosts_.end() ? found->second : nullptr;
}

std::vector<uint64_t> CTolviDoc::GetHostIds() const {
  Lock lock(lock_);
  return hostOrder_;
}

uint32_t CTolviDoc::FindGameServerNode(uint64_t hostId, const std::string& key) const {
  Lock lock(lock_);
  for (const auto& [id, node] : nodes_) {
    if (node.kind == NodeKind::GameServer && node.hostId == hostId && node.serverKey == key) return id;
  }
  return 0;
}

uint32_t CTolviDoc::FindHostNode(uint64_t hostId) const {
  Lock lock(lock_);
  for (const auto& [id, node] : nodes_) {
    if (node.kind == NodeKind::Host && node.hostId == hostId) return id;
  }
  return 0;
}

int CTolviDoc::RenameHost(uint64_t hostId, const std::string& name) {
  const std::shared_ptr<CZentavelServer> host = GetHost(hostId);
  if (host == nullptr || name.empty() || host->GetName() == name) return 0;
  host->SetName(name);
  return 1;
}

std::vector<uint32_t> CTolviDoc::GetGameServerNodes(uint64_t hostId) const {
  Lock lock(lock_);
  const auto found = serverNodes_.find(hostId);
  return found != serverNodes_.end() ? found->second : std::vector<uint32_t>{};
}

void CTolviDoc::SyncGameServerNodes(uint64_t hostId) {
  const std::shared_ptr<CZentavelServer> host = GetHost(hostId);
  std::vector<std::string> keys;
  if (host != nullptr) {
    for (const auto& item : host->GetGameServers()) {
      char key[kServerAddressTextSize];
      keys.push_back(item->GetServerId().FormatKey(key, sizeof key));
    }
  }
  Lock lock(lock_);
  // A host removed meanwhile gets no nodes again.
  if (hosts_.find(hostId) == hosts_.end()) return;
  std::vector<uint32_t> ids;
  std::map<std::string, uint32_t> existing;
  for (const auto& [id, node] : nodes_) {
    if (node.kind == NodeKind::GameServer && node.hostId == hostId) existing[node.serverKey] = id;
  }
  for (const std::string& key : keys) {
    const auto found = existing.find(key);
    if (found != existing.end()) {
      ids.push_back(found->second);
      existing.erase(found);
    } else {
      ids.push_back(AddNodeLocked(NodeKind::GameServer, hostId, key));
    }
  }
  for (const auto& [key, id] : existing) nodes_.erase(id);
  serverNodes_[hostId] = std::move(ids);
}

int CTolviDoc::FindNode(uint32_t nodeId, ServerTreeNode* node) const {
  Lock lock(lock_);
  const auto found = nodes_.find(nodeId);
  if (found == nodes_.end()) return 0;
  *node = found->second;
  return 1;
}

std::shared_ptr<CGameServerItem> CTolviDoc::GetNodeGameServer(uint32_t nodeId) const {
  ServerTreeNode node;
  if (!FindNode(nodeId, &node) || node.kind != NodeKind::GameServer) return nullptr;
  const std::shared_ptr<CZentavelServer> host = GetHost(node.hostId);
  return host != nullptr ? host->FindGameServer(node.serverKey) : nullptr;
}

// Refresh queue -----------------------------------------------------------------------------

void CTolviDoc::QueueRefresh(uint32_t nodeId) {
  ServerTreeNode node;
  const uint64_t hostId = FindNode(nodeId, &node) ? node.hostId : 0;
  const std::shared_ptr<CZentavelServer> host = hostId != 0 ? GetHost(hostId) : nullptr;
  bool added = false;
  {
    MutexLock lock(queueLock_);
    const auto same = [nodeId](const QueuedNode& queued) { return queued.node == nodeId; };
    if (std::none_of(inWork_.begin(), inWork_.end(), same) && std::none_of(queue_.begin(), queue_.end(), same)) {
      queue_.push_back(QueuedNode{nodeId, hostId});
      ++queuedTotal_;
      added = true;
    }
  }
  // One unit per queued node, behind the other units of its host.
  if (added) {
    units_.Submit(host != nullptr ? host->GetAddress() : CSockAddr(), nullptr,
                  [this, nodeId](CHostSession& session) { RefreshUnit(nodeId, session); });
  }
  UpdateProgress();
}

void CTolviDoc::QueueAllHosts() {
  for (const uint64_t id : GetHostIds()) {
    const uint32_t node = FindHostNode(id);
    if (node != 0) QueueRefresh(node);
  }
}

void CTolviDoc::UpdateProgress() {
  int percent = 0;
  {
    MutexLock lock(queueLock_);
    const size_t waiting = queue_.size();
    if (waiting == 0) queuedTotal_ = 0;
    if (queuedTotal_ != 0) percent = static_cast<int>((queuedTotal_ - waiting) * 100 / queuedTotal_);
  }
  ui_.ProgressChanged(percent);
}

size_t CTolviDoc::GetQueueLength() const {
  MutexLock lock(queueLock_);
  return queue_.size();
}

uint32_t CTolviDoc::GetQueuedTotal() const {
  MutexLock lock(queueLock_);
  return queuedTotal_;
}

bool CTolviDoc::IsIdle() const {
  MutexLock lock(queueLock_);
  return queue_.empty() && inWork_.empty();
}

// Selection and its refresh schedule -------------------------------------------------------

void CTolviDoc::SelectNode(uint32_t nodeId) {
  ServerTreeNode node;
  const bool known = nodeId != 0 && FindNode(nodeId, &node);
  chosenNode_.store(known ? nodeId : 0);
  chosenHost_.store(known ? node.hostId : 0);
  // The list refills for the new selection: none of its rows is selected yet.
  listNode_.store(0);
  SetSelectedNode(known && node.kind == NodeKind::GameServer ? nodeId : 0);
  SelectHostOnConnection(known && node.kind != NodeKind::Root ? node.hostId : 0);
  RefreshSelection();
}

void CTolviDoc::SetListServerNode(uint32_t nodeId) {
  const uint32_t before = listNode_.exchange(nodeId);
  ServerTreeNode chosen;
  const uint32_t chosenId = chosenNode_.load();
  if (chosenId == 0 || !FindNode(chosenId, &chosen) || chosen.kind != NodeKind::GameServer) {
    SetSelectedNode(nodeId);
  }
  if (nodeId != 0 && nodeId != before) RefreshSelection();
}

uint32_t CTolviDoc::GetRefreshTarget() const {
  ServerTreeNode chosen;
  const uint32_t chosenId = chosenNode_.load();
  const bool known = chosenId != 0 && FindNode(chosenId, &chosen);
  if (known && chosen.kind == NodeKind::GameServer) return chosenId;
  ServerTreeNode row;
  const uint32_t rowId = listNode_.load();
  if (rowId != 0 && FindNode(rowId, &row) && row.kind == NodeKind::GameServer) return rowId;
  if (known) return chosen.kind == NodeKind::Host ? chosenId : 0;
  // The chosen game server went from its host's list (a deletion, or the agent no longer
  // lists it): its host is what the window shows now.
  const uint64_t host = chosenHost_.load();
  return host != 0 ? FindHostNode(host) : 0;
}

void CTolviDoc::RefreshSelection() {
  const uint32_t target = GetRefreshTarget();
  if (target != 0) QueueRefresh(target);
}

void CTolviDoc::SetRefreshPeriodMs(uint32_t ms) {
  MutexLock lock(probeLock_);
  refreshPeriodMs_ = ms;
  ++periodChanges_;
  clockWake_.NotifyAll();
}

void CTolviDoc::FollowStart(uint64_t hostId, const ServerId& id) {
  const std::shared_ptr<CZentavelServer> host = GetHost(hostId);
  if (host == nullptr) return;
  uint32_t grace = 0;
  {
    MutexLock lock(probeLock_);
    grace = startGraceMs_;
  }
  // The host's lock is not taken under the pause lock, which is taken alone.
  host->BeginStartGrace(id, grace);
  MutexLock lock(probeLock_);
  followingStarts_ = true;
  ++startsFollowed_;
  clockWake_.NotifyAll();
}

void CTolviDoc::SetStartGraceMs(uint32_t ms) {
  MutexLock lock(probeLock_);
  startGraceMs_ = ms;
}

bool CTolviDoc::QueueStartingServers() {
  bool any = false;
  for (const uint64_t hostId : GetHostIds()) {
    const std::shared_ptr<CZentavelServer> host = GetHost(hostId);
    if (host == nullptr) continue;
    std::vector<ServerId> ended;
    std::vector<ServerId> ids = host->GetStarting(&ended);
    any = any || !ids.empty();
    // One whose grace has just ended is refreshed once more, which takes it for silent.
    ids.insert(ids.end(), ended.begin(), ended.end());
    for (const ServerId& id : ids) {
      char key[kServerAddressTextSize];
      const uint32_t node = FindGameServerNode(hostId, id.FormatKey(key, sizeof key));
      // Queued unless its last refresh is still queued or in work.
      if (node != 0) QueueRefresh(node);
    }
  }
  return any;
}

void CTolviDoc::ClockThread() {
  using Clock = std::chrono::steady_clock;
  uint64_t period = 0;
  Clock::time_point periodStart = Clock::now();
  Clock::time_point nextFollowUp = Clock::now();
  Clock::time_point nextProbe = Clock::now();
  Clock::time_point nextCheck = Clock::now();
  {
    MutexLock lock(probeLock_);
    nextProbe += std::chrono::milliseconds(retryMs_);
    nextCheck += std::chrono::milliseconds(silentRecheckMs_);
  }
  for (;;) {
    bool refreshSelection = false;
    bool followUp = false;
    bool probe = false;
    bool check = false;
    bool unaskedOnly = false;
    uint64_t followed = 0;
    {
      MutexLock lock(probeLock_);
      for (;;) {
        if (!running_.load()) return;
        const Clock::time_point now = Clock::now();
        // A new period starts its wait afresh, as a timer started again would.
        if (periodChanges_ != period) {
          period = periodChanges_;
          periodStart = now;
        }
        if (std::exchange(probeNow_, false)) nextProbe = now;
        if (std::exchange(checkNow_, false)) nextCheck = now;
        if (std::exchange(checkEnded_, false)) nextCheck = now + std::chrono::milliseconds(silentRecheckMs_);
        const Clock::time_point periodEnd = periodStart + std::chrono::milliseconds(refreshPeriodMs_);
        refreshSelection = refreshPeriodMs_ != 0 && now >= periodEnd;
        followUp = followingStarts_ && now >= nextFollowUp;
        probe = now >= nextProbe;
        // A regular look waits for the one before it to end; the game servers left unasked
        // by a refresh are asked at once, beside it.
        // One look of the game servers left unasked at a time: the requests that come
        // meanwhile are taken together by the next one.
        unaskedOnly = checkUnasked_ && unaskedLooks_ == 0;
        if (unaskedOnly) checkUnasked_ = false;
        check = !unaskedOnly && now >= nextCheck && silentLooks_ == 0 && unaskedLooks_ == 0;
        if (refreshSelection || followUp || probe || check || unaskedOnly) break;
        // Whole waits, not less: a wake without a notify waits on for the rest.
        Clock::time_point wake = nextProbe;
        if (silentLooks_ == 0 && unaskedLooks_ == 0) wake = std::min(wake, nextCheck);
        if (refreshPeriodMs_ != 0) wake = std::min(wake, periodEnd);
        if (followingStarts_) wake = std::min(wake, nextFollowUp);
        clockWake_.WaitUntil(probeLock_, wake);
      }
      const Clock::time_point now = Clock::now();
      if (refreshSelection) periodStart = now;
      if (followUp) nextFollowUp = now + std::chrono::milliseconds(kStartFollowUpMs);
      if (check) nextCheck = now + std::chrono::milliseconds(silentRecheckMs_);
      followed = startsFollowed_;
    }
    if (refreshSelection) RefreshSelection();
    if (followUp && !QueueStartingServers()) {
      MutexLock lock(probeLock_);
      // A start followed meanwhile is looked at on the next pass.
      if (startsFollowed_ == followed) followingStarts_ = false;
    }
    if (check || unaskedOnly) RecheckSilentServers(unaskedOnly);
    if (probe) {
      // The probe waits for each agent a moment: the pause counts from its end.
      ProbeUnreachableHosts();
      MutexLock lock(probeLock_);
      nextProbe = Clock::now() + std::chrono::milliseconds(retryMs_);
    }
  }
}

void CTolviDoc::NoticeHandled() {
  uint32_t pending = pendingNotices_.load();
  while (pending != 0 && !pendingNotices_.compare_exchange_weak(pending, pending - 1)) {
  }
}

// Refresh units -----------------------------------------------------------------------------

void CTolviDoc::RefreshUnit(uint32_t nodeId, CHostSession& session) {
  QueuedNode job;
  {
    MutexLock lock(queueLock_);
    // Gone from the queue (the document was emptied, the host removed): nothing to do.
    const auto found =
        std::find_if(queue_.begin(), queue_.end(), [nodeId](const QueuedNode& queued) { return queued.node == nodeId; });
    if (found == queue_.end()) return;
    job = *found;
    queue_.erase(found);
    inWork_.push_back(job);
  }
  ServerTreeNode node;
  bool leftUnasked = false;
  bool failed = false;
  if (FindNode(job.node, &node) && session.IsHeld()) {
    if (node.kind == NodeKind::Host) leftUnasked = RefreshHost(node, session, &failed);
    if (node.kind == NodeKind::GameServer) RefreshGameServerNode(node, session);
  }
  if (failed && running_.load()) {
    // The unit ends first: other units of the host go on while the box is open.
    session.Release();
    ui_.ShowErrorString(kMasterInfoFailedString, kMasterInfoFailedText);
  }
  // Before the notice: the window shows the host's game servers by these nodes.
  if (node.kind == NodeKind::Host && node.id == job.node) SyncGameServerNodes(node.hostId);
  // The node is no longer in work before its notice goes out: a refresh asked for on
  // the notice, or by a caller that saw it, is queued instead of dropped as in work.
  const bool notify = running_.load();
  if (notify) pendingNotices_.fetch_add(1);
  {
    MutexLock lock(queueLock_);
    std::erase_if(inWork_, [&](const QueuedNode& busy) { return busy.node == job.node; });
  }
  if (notify) ui_.NodeRefreshed(job.node);
  // After the notice: the window shows what the refresh found before the check asks more.
  if (leftUnasked) CheckUnaskedSoon();
}

void CTolviDoc::CheckUnaskedSoon() {
  MutexLock lock(probeLock_);
  checkUnasked_ = true;
  clockWake_.NotifyAll();
}

void CTolviDoc::ProbeUnreachableHosts() {
  std::vector<std::pair<uint64_t, std::shared_ptr<CZentavelServer>>> unreachable;
  {
    Lock lock(lock_);
    for (const uint64_t id : hostOrder_) {
      const std::shared_ptr<CZentavelServer>& host = hosts_.at(id);
      if (!host->IsReachable()) unreachable.emplace_back(id, host);
    }
  }
  for (const auto& [id, host] : unreachable) {
    if (!running_.load()) return;
    if (!ProbeAgent(host->GetAddress(), kReachabilityProbeMs)) continue;
    NoteReachable(*host, true);
    // The host in view is brought up to date now; the others when they are next refreshed.
    if (selectedHost_.load() == id) QueueRefresh(FindHostNode(id));
  }
}

void CTolviDoc::RecheckSilentServers(bool unaskedOnly) {
  std::vector<std::shared_ptr<SilentLook>> looks;
  {
    Lock lock(lock_);
    for (const uint64_t id : hostOrder_) {
      const std::shared_ptr<CZentavelServer>& host = hosts_.at(id);
      // Asked now, whatever comes of it: a look that skips the host leaves them to the
      // next regular look, which asks every silent game server.
      std::vector<ServerId> unasked = host->TakeUnasked();
      // Only with the password entered in this run: the check never asks for one.
      if (!host->IsReachable() || host->IsAgentSilent() || host->GetPassword() == kNotEnteredMarker) continue;
      std::vector<ServerId> servers = unaskedOnly ? std::move(unasked) : host->GetKnownSilent();
      if (servers.empty()) continue;
      auto look = std::make_shared<SilentLook>();
      look->hostId = id;
      look->host = host;
      look->servers = std::move(servers);
      look->regular = !unaskedOnly;
      looks.push_back(std::move(look));
    }
  }
  {
    MutexLock lock(probeLock_);
    (unaskedOnly ? unaskedLooks_ : silentLooks_) += looks.size();
  }
  // The hosts side by side: one silent game server costs its query's bounds, whatever
  // the others.
  for (const std::shared_ptr<SilentLook>& look : looks) SubmitSilentQuery(look);
}

void CTolviDoc::SubmitSilentQuery(const std::shared_ptr<SilentLook>& look) {
  // A unit for each query, as a refresh's: a command on the host waits for one query at
  // most, and the game servers that a refresh left unasked meanwhile come before the
  // rest of this look.
  units_.Submit(look->host->GetAddress(), nullptr, [this, look](CHostSession& session) {
    const bool goOn = AskSilentServer(*look, session) && ++look->next < look->servers.size() && running_.load();
    if (goOn) {
      SubmitSilentQuery(look);
    } else if (look->regular) {
      MutexLock lock(probeLock_);
      // The pause until the next regular look counts from the end of this one.
      if (--silentLooks_ == 0) checkEnded_ = true;
      clockWake_.NotifyAll();
    } else {
      MutexLock lock(probeLock_);
      --unaskedLooks_;
      clockWake_.NotifyAll();
    }
  });
}

bool CTolviDoc::AskSilentServer(const SilentLook& look, CHostSession& session) {
  const ServerId& id = look.servers[look.next];
  if (!running_.load() || !session.IsHeld() || look.host->IsAgentSilent() || !CheckOrLogon(session, *look.host, false)) {
    return false;
  }
  uint8_t ping[kPingAreaSize];
  size_t size = sizeof ping;
  if (!session.Connection().PingServer(session, id, ping, &size)) {
    return session.GetLastStatus() == StatusOk;  // else the connection, not the game server
  }
  if (!PingStringHasVariables(ping, size)) return true;
  look.host->SetKnownSilent(id, false);
  // Its refresh queries it and shows the answer.
  char key[kServerAddressTextSize];
  id.FormatKey(key, sizeof key);
  uint32_t node = FindGameServerNode(look.hostId, key);
  if (node == 0) node = FindHostNode(look.hostId);
  if (node != 0) QueueRefresh(node);
  return true;
}

bool CTolviDoc::RefreshHost(const ServerTreeNode& node, CHostSession& session, bool* failedOut) {
  const std::shared_ptr<CZentavelServer> host = GetHost(node.hostId);
  // An agent that fell silent is left to the probe: no unit waits for it again.
  if (host == nullptr || !running_.load() || host->IsAgentSilent()) return false;
  // The unit works for the host it was queued for.
  if (!session.GetHost().IsEqual(host->GetAddress())) return false;
  bool failed = false;
  size_t unasked = 0;
  {
    if (!ui_.EnsureNodeLogon(session, node)) {
      if (session.NoAnswer()) NoteAgentSilent(session.GetHost());
      return false;
    }
    const int info = host->RefreshInfo(session);
    // Reading the log reports success whatever came; a lost connection shows in the status.
    std::string log = host->GetAgentLog();
    if (!session.NoAnswer()) host->ReadConsole(session, nullptr, &log);
    const bool logRead = session.GetLastStatus() != StatusConnectionFailed;
    host->SetAgentLog(log);
    if (!session.NoAnswer()) host->RefreshGameServerList(session, true, &unasked);
    // An agent that did not answer is shown as one that cannot be reached, not with this
    // box; said before the unit lets the host go, so no unit that waits for it waits again.
    failed = (!info || !logRead) && !session.NoAnswer();
    if (session.NoAnswer()) NoteAgentSilent(session.GetHost());
  }
  // Shown by the caller when the unit has ended: other units go on while the box is open.
  *failedOut = failed;
  return unasked != 0;
}

void CTolviDoc::RefreshGameServerNode(const ServerTreeNode& node, CHostSession& session) {
  const std::shared_ptr<CZentavelServer> host = GetHost(node.hostId);
  if (host == nullptr || !running_.load() || host->IsAgentSilent()) return;
  if (!session.IsHeld() || !session.GetHost().IsEqual(host->GetAddress())) return;
  if (!ui_.EnsureNodeLogon(session, node)) {
    if (session.NoAnswer()) NoteAgentSilent(session.GetHost());
    return;
  }
  const std::shared_ptr<CGameServerItem> item = host->FindGameServer(node.serverKey);
  if (item == nullptr) return;
  host->RefreshGameServer(session, *item);
  if (selectedNode_.load() == node.id && !session.NoAnswer()) {
    std::string text;
    host->ReadConsole(session, item.get(), &text);
    item->SetConsoleText(text);
  }
  // Before the unit lets the host go (see RefreshHost).
  if (session.NoAnswer()) NoteAgentSilent(session.GetHost());
}

// Logon -------------------------------------------------------------------------------------

uint64_t CTolviDoc::HostIdOf(const CZentavelServer& host) const {
  Lock lock(lock_);
  for (const auto& [id, listed] : hosts_) {
    if (listed.get() == &host) return id;
  }
  return 0;
}

bool CTolviDoc::StartUnit(uint64_t hostId, std::shared_ptr<CUnitCancel> cancel, CUnitScheduler::Body body) {
  const std::shared_ptr<CZentavelServer> host = GetHost(hostId);
  if (host == nullptr) return false;
  units_.Submit(host->GetAddress(), std::move(cancel), std::move(body));
  return true;
}

bool CTolviDoc::RunUnit(uint64_t hostId, std::shared_ptr<CUnitCancel> cancel, const CUnitScheduler::Body& body) {
  const std::shared_ptr<CZentavelServer> host = GetHost(hostId);
  return host != nullptr && units_.RunUnit(host->GetAddress(), std::move(cancel), body);
}

int CTolviDoc::EnsureLogon(CHostSession& unit, uint64_t hostId) {
  const std::shared_ptr<CZentavelServer> host = GetHost(hostId);
  // A silent agent would hold the unit for the reply bound once more.
  if (host == nullptr || host->IsAgentSilent()) return 0;
  // A unit works for one host: its requests must not go to another.
  if (!unit.IsHeld() || !unit.GetHost().IsEqual(host->GetAddress())) return 0;
  return CheckOrLogon(unit, *host);
}

int CTolviDoc::CheckOrLogon(CHostSession& session, CZentavelServer& host, bool mayAsk) {
  if (session.Connection().CheckSession(session)) {
    NoteReachable(host, true);
    return 1;
  }
  // An agent that let the check go unanswered is silent, not logged off: a logon would
  // wait out the reply bound once more. The unit's end reports it.
  if (session.NoAnswer()) return 0;
  return LogonInUnit(session, host, false, mayAsk);
}

std::string CTolviDoc::ProfileUserName() const {
  std::string name;
  CRegistryKey key(HKEY_CURRENT_USER);
  if (!key.OpenAndQueryString(HKEY_CURRENT_USER, kConsoleProfileKey, kDefaultUsernameValue, name)) return "";
  return name;
}

namespace {

// A host's address and port as its messages name it ("127.0.0.1:27777").
std::string HostAddressText(const CSockAddr& host) {
  char text[16];
  FormatServerAddress(host.GetAddress(), 0, text, sizeof text);
  return std::string(text) + ":" + std::to_string(host.GetPort());
}

}  // namespace

std::string UnreachableText(const CSockAddr& host) {
  char message[128];
  std::snprintf(message, sizeof message, kUnreachableFormat, HostAddressText(host).c_str());
  return message;
}

std::string AlreadyListedText(const CSockAddr& host) {
  char message[128];
  std::snprintf(message, sizeof message, kAlreadyListedFormat, HostAddressText(host).c_str());
  return message;
}

std::string HungHostText(const CSockAddr& host) { return UnreachableText(host) + " " + kNoAnswerText; }

void CTolviDoc::NoteAgentSilent(const CSockAddr& address, bool announce) {
  std::vector<std::shared_ptr<CZentavelServer>> silent;
  {
    Lock lock(lock_);
    for (const auto& [id, host] : hosts_) {
      if (host->GetAddress().IsEqual(address)) silent.push_back(host);
    }
  }
  for (const std::shared_ptr<CZentavelServer>& host : silent) {
    // Silent first: the probe, once it hears the agent, makes it reachable and not silent.
    host->SetAgentSilent();
    NoteReachable(*host, false, HungHostText(address), announce);
  }
}

void CTolviDoc::NoteReachable(CZentavelServer& host, bool reachable, const std::string& message,
                              bool announce) {
  if (!host.SetReachable(reachable)) return;
  const uint64_t id = HostIdOf(host);
  if (reachable) {
    // The status bar no longer says that this host cannot be reached.
    if (GetStatusText().rfind(UnreachableText(host.GetAddress()), 0) == 0) SetStatusText("");
    ui_.HostReachabilityChanged(id, true, "", true);
    return;
  }
  // Without its agent nothing is known of the host's game servers: what they said last is
  // not shown as current until a refresh reaches them again.
  for (const std::shared_ptr<CGameServerItem>& item : host.GetGameServers()) item->SetNotAnswering();
  const std::string shown = message.empty() ? UnreachableText(host.GetAddress()) : message;
  SetStatusText(shown);
  ui_.HostReachabilityChanged(id, false, shown, announce);
}

int CTolviDoc::Logon(CHostSession& unit, CZentavelServer& host) {
  return unit.IsHeld() && unit.GetHost().IsEqual(host.GetAddress()) ? LogonInUnit(unit, host, true) : 0;
}

int CTolviDoc::LogonInUnit(CHostSession& session, CZentavelServer& host, bool announce, bool mayAsk) {
  CMasterConnection& connection = session.Connection();
  if (!mayAsk && host.GetPassword() == kNotEnteredMarker) return 0;
  if (host.GetUserName() == kNotEnteredMarker) {
    const std::string profile = ProfileUserName();
    host.SetUserName(profile.empty() ? kDefaultLogonUser : profile);
  }
  std::string user = host.GetUserName();
  const std::string password = host.GetPassword();
  bool done = false;
  if (password != kNotEnteredMarker) {
    done = connection.Logon(session, user.c_str(), password.c_str()) != 0;
  } else {
    // No password is asked for before the agent takes a connection and answers. The check
    // is a request of its own, which the agent answers without a line in its log (a
    // connection closed without any request is logged as a console that went away).
    if (connection.Connect(session)) connection.CheckSession(session);
    connection.Disconnect(session);
  }
  if (session.ConnectFailed() || session.IsCancelled()) {
    if (session.ConnectFailed()) NoteReachable(host, false);
    return 0;
  }
  if (!done && session.LocalPortBusy()) {
    // The console's own port is taken: the host was never tried, and no password can
    // help. The message names the port and the setting; the unit ends first, so other
    // units go on while the box is open.
    session.Release();
    ui_.ShowProtocolError(session.GetLastErrorText());
    session.SetFailureShown();
    return 0;
  }
  const uint32_t status = session.GetLastStatus();
  if (!done && (status == StatusConnectionFailed || status == StatusProtocolMismatch)) {
    // The agent took the connection but did not answer (silent, closed, another
    // protocol): the password is not the problem, so none is asked for. A hung agent is
    // named by the unit's owner, with its own box or the host's.
    if (!session.NoAnswer()) {
      NoteReachable(host, false, UnreachableText(host.GetAddress()) + " " + session.GetLastErrorText());
    }
    return 0;
  }
  // A password that the agent refused is forgotten at once, however the prompt below
  // ends: it is never sent again silently, since every try counts towards the agent's
  // wait after failed logons.
  if (!done && password != kNotEnteredMarker) host.SetPassword(kNotEnteredMarker);
  NoteReachable(host, true);
  if (!done && !mayAsk) return 0;
  if (!done) {
    std::string entered;
    std::string enteredPassword;
    int answered = 0;
    bool typed = true;
    bool released = false;
    {
      // A unit that waits for another's prompt keeps its host and its place among the
      // scheduler's threads: only the prompt that is open leaves them, so a round of hosts
      // that all ask for a password does not start a thread for each.
      MutexLock prompt(promptLock_);
      // Another unit's prompt may have set the host's password while this one waited for
      // the prompt lock: that password is used silently, not asked for again.
      const std::string meanwhile = host.GetPassword();
      if (meanwhile != kNotEnteredMarker) {
        entered = host.GetUserName();
        enteredPassword = meanwhile;
        answered = 1;
        typed = false;
      } else {
        // Other units use the connection and the host while the administrator types; this
        // one starts again when it has them back.
        session.Release();
        released = true;
        answered = ui_.AskLogon(user, &entered, &enteredPassword);
        // Kept before the prompt lock goes, for the prompts that wait for this one.
        if (answered) {
          CRegistryKey key(HKEY_CURRENT_USER);
          key.CreateAndSetString(HKEY_CURRENT_USER, kConsoleProfileKey, kDefaultUsernameValue, entered.c_str());
          host.SetUserName(entered);
          host.SetPassword(enteredPassword);
        }
      }
    }
    if ((released && !session.Acquire()) || !answered) return 0;
    // The unit may hold another connection now.
    CMasterConnection& again = session.Connection();
    // What the administrator typed is confirmed; the console's own silent logons are not.
    if (typed) announce = true;
    user = entered;
    if (!again.Logon(session, entered.c_str(), enteredPassword.c_str())) {
      if (session.ConnectFailed()) {
        NoteReachable(host, false);
      } else if (!session.IsCancelled() && !session.NoAnswer()) {
        // A password the agent refused is not tried again silently: every try counts
        // towards the agent's wait after failed logons.
        if (session.GetLastStatus() == StatusAccessDenied) host.SetPassword(kNotEnteredMarker);
        // The unit ends here: other units go on while the box is open.
        session.Release();
        ui_.ShowProtocolError(session.GetLastErrorText());
        session.SetFailureShown();
      }
      return 0;
    }
  }
  if (session.GetLastStatus() == StatusOk) {
    if (announce) SetStatusText(kLogonSuccessfulText);
  } else {
    ui_.ShowInformation(kAlreadyLoggedOnText);
  }
  host.SetLoggedOn(true);
  ZentavelUser own = host.GetOwnUser();
  own.name = user.substr(0, kMaxUserNameText);
  ZentavelUser fetched = own;
  if (session.Connection().GetUser(session, &fetched)) own = fetched;
  host.SetOwnUser(own);
  return 1;
}

void CTolviDoc::SelectHostOnConnection(uint64_t hostId) {
  selectedHost_.store(hostId);
  // Its connection keeps its session while idle: the selection is refreshed every period.
  const std::shared_ptr<CZentavelServer> host = hostId != 0 ? GetHost(hostId) : nullptr;
  units_.KeepHost(host != nullptr ? host->GetAddress() : CSockAddr());
}

// Status and sorting ------------------------------------------------------------------------

void CTolviDoc::SetStatusText(const std::string& text) {
  std::string copy;
  {
    MutexLock lock(statusLock_);
    statusText_ = text.empty() ? kReadyText : text;
    copy = statusText_;
  }
  ui_.StatusTextChanged(copy);
}

std::string CTolviDoc::GetStatusText() const {
  MutexLock lock(statusLock_);
  return statusText_;
}

void CTolviDoc::SetSortKey(uint32_t key, bool keep) {
  Lock lock(lock_);
  if (key == playerSortKey_ && !keep) {
    sortDirection_ = -sortDirection_;
  } else {
    playerSortKey_ = key;
    sortDirection_ = key == 1 ? -1 : 1;
  }
}

uint32_t CTolviDoc::GetPlayerSortKey() const {
  Lock lock(lock_);
  return playerSortKey_;
}

uint32_t CTolviDoc::GetServerSortKey() const {
  Lock lock(lock_);
  return serverSortKey_;
}

int32_t CTolviDoc::GetSortDirection() const {
  Lock lock(lock_);
  return sortDirection_;
}

void CTolviDoc::ApplyServerSort(CZentavelServer& host) const {
  uint32_t key;
  int32_t direction;
  {
    Lock lock(lock_);
    key = serverSortKey_;
    direction = sortDirection_;
  }
  host.SetSort(key, direction);
}

void CTolviDoc::GetPlayerSort(uint32_t* key, int32_t* direction) const {
  Lock lock(lock_);
  *key = playerSortKey_;
  *direction = sortDirection_;
}
