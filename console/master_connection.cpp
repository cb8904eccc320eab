#include "console/master_connection.h"

#include <cerrno>

#include <algorithm>
#include <chrono>
#include <utility>

#include "shared/credential_block.h"

std::string LocalPortBusyText(uint16_t port) {
  return "The local port " + std::to_string(port) +
         " is in use by another program or console. Choose another \"UDP Port\" under "
         "Tools > General Settings (0 = any port).";
}

int ProbeAgent(const CSockAddr& host, uint32_t timeoutMs) {
  CTcpSocket socket;
  if (!socket.Create(0, 0) || !socket.Connect(host.GetAddress(), host.GetPort(), timeoutMs) ||
      !socket.SetTimeouts(timeoutMs, timeoutMs)) {
    return 0;
  }
  CMessageBuffer request;
  if (!BuildPeerAddressRequest(request) || !SendProtocolMessage(socket, request.GetBase(), request.GetUsed())) {
    return 0;
  }
  CMessageBuffer reply(kGeneralReplyRoom);
  MessageHeader header;
  return ReceiveReply(socket, reply) == FrameResult::Complete &&
                 ReadMessageHeader(reply.GetBase(), reply.GetUsed(), &header) && header.code == ReqPeerAddress
             ? 1
             : 0;
}

// Units of work --------------------------------------------------------------------------

void CUnitCancel::Cancel() {
  cancelled_.store(true);
  if (CMasterConnection* connection = connection_.load()) connection->CancelUnit(this);
  if (IUnitGate* gate = gate_.load()) gate->CancelWake();
}

CHostSession::CHostSession(CMasterConnection& connection, const CSockAddr& host,
                           std::shared_ptr<CUnitCancel> cancel, Kind kind)
    : CHostSession(connection, host, std::move(cancel), kind, true) {}

CHostSession::CHostSession(CMasterConnection& connection, const CSockAddr& host,
                           std::shared_ptr<CUnitCancel> cancel, Kind kind, bool acquire)
    : connection_(&connection), host_(host), cancel_(std::move(cancel)), kind_(kind) {
  if (cancel_ != nullptr) cancel_->connection_.store(connection_);
  if (acquire) Acquire();
}

CHostSession::~CHostSession() { Release(); }

bool CHostSession::Acquire() {
  if (held_) return true;
  if (gate_ != nullptr) {
    held_ = gate_->Return(*this);
  } else {
    held_ = connection_->AcquireSession(this);
  }
  return held_;
}

void CHostSession::Release() {
  if (!held_) return;
  if (gate_ != nullptr) {
    gate_->Leave(*this);
  } else {
    connection_->ReleaseSession(this);
  }
  held_ = false;
}

void CHostSession::SetStatus(uint32_t status, const char* text) {
  status_.store(status);
  MutexLock lock(textLock_);
  text_ = text != nullptr ? text : "";
}

std::string CHostSession::GetLastErrorText() const {
  MutexLock lock(textLock_);
  return text_.empty() ? std::string(GetStatusText(status_.load())) : text_;
}

bool CMasterConnection::AcquireSession(CHostSession* session) {
  const CUnitCancel* cancel = session->cancel_.get();
  {
    MutexLock lock(sessionLock_);
    // Another unit holds it: the scheduler never hands out a connection in use, so this
    // is a session made beside it, which waits for nobody.
    if (holder_ != nullptr || (cancel != nullptr && cancel->IsCancelled())) {
      if (session->kind_ == CHostSession::Kind::Work) {
        session->SetStatus(StatusConnectionFailed,
                           cancel != nullptr && cancel->IsCancelled() ? kCancelledText : nullptr);
      }
      return false;
    }
    holder_ = session;
    holderThread_ = std::this_thread::get_id();
  }
  MutexLock lock(lock_);
  SetMasterLocked(*session, session->host_);
  return true;
}

void CMasterConnection::ReleaseSession(CHostSession* session) {
  if (session->kind_ == CHostSession::Kind::Work) lastUnitStatus_.store(session->GetLastStatus());
  {
    MutexLock lock(sessionLock_);
    if (holder_ == session) {
      holder_ = nullptr;
      holderThread_ = std::thread::id();
    }
  }
  // Told once the connection is free: whoever marks the host need not wait for it.
  if (!session->noAnswer_.exchange(false)) return;
  const uint64_t silent = session->noAnswerHost_.load();
  MutexLock lock(handlerLock_);
  if (noAnswerHandler_) {
    noAnswerHandler_(CSockAddr(static_cast<uint32_t>(silent >> 16), static_cast<uint16_t>(silent & 0xFFFF)));
  }
}

void CMasterConnection::SetNoAnswerHandler(std::function<void(const CSockAddr&)> handler) {
  MutexLock lock(handlerLock_);
  noAnswerHandler_ = std::move(handler);
}

void CMasterConnection::CancelUnit(const CUnitCancel* cancel) {
  MutexLock lock(sessionLock_);
  if (holder_ != nullptr && holder_->cancel_.get() == cancel) socket_.Shutdown();
}

bool CMasterConnection::IsHeld() const {
  MutexLock lock(sessionLock_);
  return holder_ != nullptr;
}

bool CMasterConnection::HeldByThisThread() const {
  MutexLock lock(sessionLock_);
  return holder_ != nullptr && holderThread_ == std::this_thread::get_id();
}

bool CMasterConnection::Admit(CHostSession& unit) const {
  {
    // Only the unit's own Release ends its hold, so the answer stays true while it works.
    MutexLock lock(sessionLock_);
    if (holder_ == &unit) return true;
  }
  unit.SetStatus(StatusConnectionFailed);
  return false;
}

// The connection ---------------------------------------------------------------------------

CMasterConnection::CMasterConnection() = default;

CMasterConnection::~CMasterConnection() { socket_.Close(); }

void CMasterConnection::SetLocalPort(uint16_t port) { localPort_.store(port); }

uint16_t CMasterConnection::GetLocalPort() const { return localPort_.load(); }

void CMasterConnection::SetTimeouts(uint32_t connectMs, uint32_t replyMs) {
  connectTimeoutMs_.store(connectMs);
  replyTimeoutMs_.store(replyMs);
}

int CMasterConnection::FailConnection(CHostSession& unit, uint32_t status, const char* text) {
  socket_.Close();
  unit.SetStatus(status, text);
  return 0;
}

int CMasterConnection::Refuse(CHostSession& unit, uint32_t status, const char* text) {
  unit.SetStatus(status, text);
  return 0;
}

int CMasterConnection::Connect(CHostSession& unit) {
  if (!Admit(unit)) return 0;
  MutexLock lock(lock_);
  return ConnectLocked(unit);
}

int CMasterConnection::ConnectLocked(CHostSession& unit) {
  socket_.Close();
  unit.connectFailed_.store(false);
  unit.localPortBusy_.store(false);
  if (aborted_.load()) return FailConnection(unit, StatusConnectionFailed);
  if (unit.IsCancelled()) return FailConnection(unit, StatusConnectionFailed, kCancelledText);
  const uint16_t localPort = localPort_.load();
  int connected = ConnectFrom(localPort);
  // The default port taken, most likely by another console here: any port will do. A
  // port the administrator chose is kept, and its failure named.
  if (!connected && localPort == kDefaultLocalPort && (errno == EADDRINUSE || errno == EADDRNOTAVAIL)) {
    connected = ConnectFrom(0);
  }
  if (!connected) {
    // A fixed local port that is taken shows at the bind, or, when another console holds
    // it towards the same agent, at the connect: the same pair of ends cannot exist twice.
    const int error = errno;
    if (localPort != 0 && (error == EADDRINUSE || error == EADDRNOTAVAIL)) {
      unit.localPortBusy_.store(true);
      return FailConnection(unit, StatusConnectionFailed, LocalPortBusyText(localPort).c_str());
    }
    unit.connectFailed_.store(true);
    return FailConnection(unit, StatusConnectionFailed);
  }
  const uint32_t replyMs = replyTimeoutMs_.load();
  if (!socket_.SetTimeouts(replyMs, replyMs)) return FailConnection(unit, StatusConnectionFailed);
  // An Abort or Cancel that came while the socket was being made reaches it now.
  if (aborted_.load()) return FailConnection(unit, StatusConnectionFailed);
  if (unit.IsCancelled()) return FailConnection(unit, StatusConnectionFailed, kCancelledText);
  return 1;
}

int CMasterConnection::ConnectFrom(uint16_t port) {
  if (!socket_.Create(port, 0)) return 0;
  const uint32_t connectMs = connectTimeoutMs_.load();
  return connectMs != 0 ? socket_.Connect(master_.GetAddress(), master_.GetPort(), connectMs)
                        : socket_.Connect(master_.GetAddress(), master_.GetPort());
}

int CMasterConnection::Disconnect(CHostSession& unit) {
  if (!Admit(unit)) return 0;
  MutexLock lock(lock_);
  socket_.Close();
  return 1;
}

void CMasterConnection::Abort() {
  aborted_.store(true);
  socket_.Shutdown();
}

void CMasterConnection::ClearAbort() { aborted_.store(false); }

int CMasterConnection::Exchange(CHostSession& unit, CMessageBuffer& request, CMessageBuffer& reply, bool growToFit) {
  if (!Admit(unit)) return 0;
  MutexLock lock(lock_);
  return ExchangeLocked(unit, request, reply, growToFit);
}

int CMasterConnection::ExchangeLocked(CHostSession& unit, CMessageBuffer& request, CMessageBuffer& reply,
                                      bool growToFit, uint32_t replyBoundMs, bool noteSilence) {
  MessageHeader header;
  if (!ReadMessageHeader(request.GetBase(), request.GetUsed(), &header) ||
      header.length < kMessageHeaderSize || header.length > request.GetUsed()) {
    return Refuse(unit, StatusUnsupported, nullptr);
  }
  if (header.length > kAgentRequestRoom) return Refuse(unit, StatusUnsupported, kRequestTooLargeText);
  if (unit.IsCancelled()) return FailConnection(unit, StatusConnectionFailed, kCancelledText);
  if (aborted_.load() || !socket_.IsOpen()) return FailConnection(unit, StatusConnectionFailed);
  // The bound counts for the whole exchange: each receive waits only for what is left of
  // it, so an agent that trickles its reply cannot hold the unit beyond it.
  using Clock = std::chrono::steady_clock;
  const uint32_t connectionBoundMs = replyTimeoutMs_.load();
  const uint32_t boundMs = replyBoundMs == kReplyBoundOfConnection ? connectionBoundMs
                           : connectionBoundMs == 0                ? replyBoundMs
                                                                   : std::min(replyBoundMs, connectionBoundMs);
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(boundMs);
  bool late = false;
  const auto beforeReceive = [&]() {
    if (boundMs == 0) return true;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      late = true;
      return false;
    }
    return socket_.SetTimeouts(static_cast<uint32_t>(left), boundMs) != 0;
  };
  if (boundMs != 0) socket_.SetTimeouts(boundMs, boundMs);
  if (!SendProtocolMessage(socket_, request.GetBase(), request.GetUsed())) {
    return FailConnection(unit, StatusConnectionFailed, unit.IsCancelled() ? kCancelledText : nullptr);
  }
  const FrameResult frame = ReceiveReply(socket_, reply, growToFit, beforeReceive);
  if (frame == FrameResult::Closed) {
    if (unit.IsCancelled()) return FailConnection(unit, StatusConnectionFailed, kCancelledText);
    if (late || (boundMs != 0 && Clock::now() >= deadline)) {
      if (noteSilence) {
        unit.noAnswerHost_.store(static_cast<uint64_t>(master_.GetAddress()) << 16 | master_.GetPort());
        unit.noAnswer_.store(true);
      }
      return FailConnection(unit, StatusConnectionFailed, kNoAnswerText);
    }
    return FailConnection(unit, StatusConnectionFailed);
  }
  if (frame == FrameResult::BadLength) return FailConnection(unit, StatusProtocolMismatch);
  // Complete, or cut to the reply's room (the stream is still in step).
  MessageHeader answer;
  if (!ReadMessageHeader(reply.GetBase(), reply.GetUsed(), &answer) ||
      answer.signature != kProtocolSignature || answer.code != header.code) {
    return FailConnection(unit, StatusProtocolMismatch);
  }
  unit.SetStatus(answer.status);
  return 1;
}

int CMasterConnection::Request(CHostSession& unit, CMessageBuffer& request, CMessageBuffer& reply,
                               MessageHeader* header) {
  if (!Exchange(unit, request, reply)) return 0;
  MessageHeader answer;
  ReadMessageHeader(reply.GetBase(), reply.GetUsed(), &answer);
  if (header != nullptr) *header = answer;
  return answer.result == 1 ? 1 : 0;
}

void CMasterConnection::SetMasterLocked(CHostSession& unit, const CSockAddr& host) {
  if (master_.IsEqual(host)) return;
  // The host it leaves is not the unit's: its answer does not matter, and a host that
  // stopped answering holds this unit for a moment only, without being taken for its own.
  if (socket_.IsOpen()) LogoffLocked(unit, kMoveLogoffTimeoutMs, false);
  socket_.Close();
  master_ = host;
  masterSeen_.store(static_cast<uint64_t>(host.GetAddress()) << 16 | host.GetPort());
}

CSockAddr CMasterConnection::GetMaster() const {
  const uint64_t seen = masterSeen_.load();
  return CSockAddr(static_cast<uint32_t>(seen >> 16), static_cast<uint16_t>(seen & 0xFFFF));
}

int CMasterConnection::CheckSession(CHostSession& unit) {
  CMessageBuffer request;
  if (!BuildPeerAddressRequest(request)) return Refuse(unit, StatusUnsupported, nullptr);
  CMessageBuffer reply(kGeneralReplyRoom);
  return Request(unit, request, reply);
}

int CMasterConnection::CheckSessionWith(CHostSession& unit, uint32_t address, uint16_t port) {
  if (!unit.GetHost().IsEqual(CSockAddr(address, port))) return 0;
  return CheckSession(unit);
}

int CMasterConnection::LogoffLocked(CHostSession& unit, uint32_t replyBoundMs, bool noteSilence) {
  CMessageBuffer request;
  if (!BuildPlainRequest(ReqLogoff, request)) return 0;
  CMessageBuffer reply(kGeneralReplyRoom);
  int done = ExchangeLocked(unit, request, reply, false, replyBoundMs, noteSilence);
  if (done) {
    MessageHeader answer;
    ReadMessageHeader(reply.GetBase(), reply.GetUsed(), &answer);
    done = answer.result == 1 ? 1 : 0;
  }
  socket_.Close();
  return done;
}

int CMasterConnection::Logoff(CHostSession& unit) {
  if (!Admit(unit)) return 0;
  MutexLock lock(lock_);
  return LogoffLocked(unit);
}

int CMasterConnection::LogoffIdle(CHostSession& unit) {
  if (!Admit(unit)) return 0;
  MutexLock lock(lock_);
  if (!socket_.IsOpen()) return 0;
  LogoffLocked(unit, kMoveLogoffTimeoutMs, false);
  return 1;
}

int CMasterConnection::Logon(CHostSession& unit, const char* userName, const char* password) {
  if (!Admit(unit)) return 0;
  MutexLock lock(lock_);
  if (socket_.IsOpen()) LogoffLocked(unit);
  if (!ConnectLocked(unit)) return 0;
  CredentialBlock block;
  CMessageBuffer request;
  if (!BuildCredentialBlock(userName, password, "", &block)) return FailConnection(unit, StatusAccessDenied, kCredentialsTooLongText);
  if (!BuildLogonRequest(block, request)) return Refuse(unit, StatusUnsupported, nullptr);
  CMessageBuffer reply(kGeneralReplyRoom);
  MessageHeader answer;
  if (!ExchangeLocked(unit, request, reply, false)) return 0;
  ReadMessageHeader(reply.GetBase(), reply.GetUsed(), &answer);
  return answer.result == 1 ? 1 : 0;
}

int CMasterConnection::ReadConsole(CHostSession& unit, const ServerId& target, std::string* text) {
  CMessageBuffer request;
  if (!BuildServerRequest(ReqReadConsole, target, request)) return 1;
  CMessageBuffer reply(kReadConsoleReplyRoom);
  if (!Exchange(unit, request, reply, true)) return 1;
  MessageHeader header;
  if (ReadMessageHeader(reply.GetBase(), reply.GetUsed(), &header) && header.result != 0) {
    std::string read;
    if (ReadReadConsoleReply(reply.GetBase(), reply.GetUsed(), &read)) *text = std::move(read);
  }
  return 1;
}

int CMasterConnection::StartServer(CHostSession& unit, const ServerId& target) {
  CMessageBuffer request;
  if (!BuildServerRequest(ReqStartServer, target, request)) return Refuse(unit, StatusUnsupported, nullptr);
  CMessageBuffer reply(kGeneralReplyRoom);
  return Request(unit, request, reply);
}

int CMasterConnection::StopServer(CHostSession& unit, const ServerId& target) {
  CMessageBuffer request;
  if (!BuildServerRequest(ReqStopServer, target, request)) return Refuse(unit, StatusUnsupported, nullptr);
  CMessageBuffer reply(kGeneralReplyRoom);
  return Request(unit, request, reply);
}

int CMasterConnection::ConsoleCommand(CHostSession& unit, const ServerId& target, const char* text) {
  CMessageBuffer request;
  if (!BuildConsoleCommandRequest(target, text, request)) {
    return Refuse(unit, StatusUnsupported, kRequestTooLargeText);
  }
  CMessageBuffer reply(kGeneralReplyRoom);
  return Request(unit, request, reply);
}

int CMasterConnection::ListServers(CHostSession& unit, std::vector<ServerId>* servers) {
  CMessageBuffer request;
  if (!BuildPlainRequest(ReqListServers, request)) return Refuse(unit, StatusUnsupported, nullptr);
  CMessageBuffer reply(kGeneralReplyRoom);
  if (!Request(unit, request, reply)) return 0;
  if (!ReadListServersReply(reply.GetBase(), reply.GetUsed(), servers)) {
    return Refuse(unit, StatusProtocolMismatch, nullptr);
  }
  return 1;
}

int CMasterConnection::ListGames(CHostSession& unit, const FILETIME& iniTime, GameListReply* reply) {
  CMessageBuffer request;
  if (!BuildListGamesRequest(iniTime, request)) return Refuse(unit, StatusUnsupported, nullptr);
  CMessageBuffer answer(kListGamesReplyRoom);
  if (!Request(unit, request, answer)) return 0;
  GameListReply read;
  // A list that the agent had to cut still gives its whole entries.
  ReadListGamesReply(answer.GetBase(), answer.GetUsed(), &read);
  if (answer.GetUsed() < kGameListUnchangedSize) return Refuse(unit, StatusProtocolMismatch, nullptr);
  *reply = std::move(read);
  return 1;
}

int CMasterConnection::GetSystemInfo(CHostSession& unit, SystemInfoReply* reply) {
  CMessageBuffer request;
  if (!BuildPlainRequest(ReqSystemInfo, request)) return Refuse(unit, StatusUnsupported, nullptr);
  CMessageBuffer answer(kGeneralReplyRoom);
  if (!Request(unit, request, answer)) return 0;
  if (!ReadSystemInfoReply(answer.GetBase(), answer.GetUsed(), reply)) {
    return Refuse(unit, StatusProtocolMismatch, nullptr);
  }
  return 1;
}

int CMasterConnection::GetDiagnostics(CHostSession& unit, DiagnosticsReply* reply) {
  CMessageBuffer request;
  if (!BuildPlainRequest(ReqDiagnostics, request)) return Refuse(unit, StatusUnsupported, nullptr);
  CMessageBuffer answer(kGeneralReplyRoom);
  if (!Request(unit, request, answer)) return 0;
  if (!ReadDiagnosticsReply(answer.GetBase(), answer.GetUsed(), reply)) {
    return Refuse(unit, StatusProtocolMismatch, nullptr);
  }
  return 1;
}

int CMasterConnection::ServerSettings(CHostSession& unit, const ServerId& target, const ServerSettingsRequest* body,
                                      ServerSettingsReply* reply) {
  ServerSettingsRequest settings;
  if (body != nullptr) settings = *body;
  settings.server = target;
  CMessageBuffer request;
  if (!BuildServerSettingsRequest(settings, request)) return Refuse(unit, StatusUnsupported, kRequestTooLargeText);
  CMessageBuffer answer(kGeneralReplyRoom);
  if (!Request(unit, request, answer)) return 0;
  if (reply != nullptr && !ReadServerSettingsReply(answer.GetBase(), answer.GetUsed(), reply)) {
    return Refuse(unit, StatusProtocolMismatch, nullptr);
  }
  return 1;
}

int CMasterConnection::PingServer(CHostSession& unit, const ServerId& target, uint8_t* out, size_t* size) {
  CMessageBuffer request;
  if (!BuildServerRequest(ReqPingServer, target, request)) return Refuse(unit, StatusUnsupported, nullptr);
  CMessageBuffer answer(kGeneralReplyRoom);
  if (!Request(unit, request, answer)) return 0;
  if (!ReadPingReply(answer.GetBase(), answer.GetUsed(), out, size)) {
    return Refuse(unit, StatusProtocolMismatch, nullptr);
  }
  return 1;
}

int CMasterConnection::ListUsers(CHostSession& unit, UserList* list) {
  CMessageBuffer request;
  if (!BuildPlainRequest(ReqListUsers, request)) return Refuse(unit, StatusUnsupported, nullptr);
  CMessageBuffer answer(kListUsersReplyRoom);
  if (!Request(unit, request, answer)) return 0;
  std::vector<std::string> names;
  if (!ReadListUsersReply(answer.GetBase(), answer.GetUsed(), &names)) {
    return Refuse(unit, StatusProtocolMismatch, nullptr);
  }
  list->DeleteAll();
  for (std::string& name : names) {
    ZentavelUser user;
    user.name = std::move(name);
    list->Append(user);
  }
  return 1;
}

int CMasterConnection::GetUser(CHostSession& unit, ZentavelUser* user) {
  CMessageBuffer request;
  if (!BuildGetUserRequest(user->name.c_str(), request)) return Refuse(unit, StatusUserNotFound, nullptr);
  CMessageBuffer answer(kGetUserReplyRoom);
  if (!Request(unit, request, answer)) return 0;
  GetUserReply read;
  if (!ReadGetUserReply(answer.GetBase(), answer.GetUsed(), &read)) {
    return Refuse(unit, StatusProtocolMismatch, nullptr);
  }
  user->rights = read.rights;
  if (read.allowed.size() > kMaxAllowedServers) read.allowed.resize(kMaxAllowedServers);
  user->allowed = std::move(read.allowed);
  return 1;
}

int CMasterConnection::GetAllUsers(CHostSession& unit, UserList* list) {
  if (!ListUsers(unit, list)) return 0;
  for (ZentavelUser& user : *list) {
    if (!GetUser(unit, &user)) return 0;
  }
  return 1;
}

int CMasterConnection::SetUser(CHostSession& unit, const ZentavelUser& user, uint32_t flags, const char* password) {
  const char* const pass = password != nullptr ? password : "";
  SetUserRequest settings;
  settings.rights = user.rights;
  settings.flags = flags | (*pass != '\0' ? SetUserPassword : 0u);
  settings.allowed = user.allowed;
  if (settings.allowed.size() > kMaxAllowedServers) settings.allowed.resize(kMaxAllowedServers);
  if (!BuildCredentialBlock(user.name.c_str(), pass, "", &settings.credentials)) {
    return Refuse(unit, StatusAccessDenied, kCredentialsTooLongText);
  }
  CMessageBuffer request;
  if (!BuildSetUserRequest(settings, request)) return Refuse(unit, StatusUnsupported, nullptr);
  CMessageBuffer answer(kGeneralReplyRoom);
  return Request(unit, request, answer);
}

int CMasterConnection::AddUser(CHostSession& unit, const ZentavelUser& user, const char* password) {
  return SetUser(unit, user, SetUserCreate | SetUserAllowed | SetUserPassword | SetUserRights, password);
}

int CMasterConnection::ModifyUser(CHostSession& unit, const ZentavelUser& user, const char* password, bool allowedChanged,
                                  bool rightsChanged) {
  const uint32_t flags = (allowedChanged ? SetUserAllowed : 0u) | (rightsChanged ? SetUserRights : 0u);
  return SetUser(unit, user, flags, password);
}

int CMasterConnection::DeleteUser(CHostSession& unit, const ZentavelUser& user) { return SetUser(unit, user, SetUserDelete, ""); }

int CMasterConnection::ListSchedule(CHostSession& unit, CScheduleList* list) {
  CMessageBuffer request;
  if (!BuildPlainRequest(ReqListSchedule, request)) return Refuse(unit, StatusUnsupported, nullptr);
  CMessageBuffer answer(kGeneralReplyRoom);
  if (!Request(unit, request, answer)) return 0;
  if (!ReadListScheduleReply(answer.GetBase(), answer.GetUsed(), list)) {
    return Refuse(unit, StatusProtocolMismatch, nullptr);
  }
  return 1;
}

int CMasterConnection::GetEvent(CHostSession& unit, CScheduledEvent* event) {
  CMessageBuffer request;
  if (!BuildEventIdRequest(ReqGetEvent, event->id, request)) return Refuse(unit, StatusUnsupported, nullptr);
  CMessageBuffer answer(kGeneralReplyRoom);
  if (!Request(unit, request, answer)) return 0;
  if (!ReadGetEventReply(answer.GetBase(), answer.GetUsed(), event)) {
    return Refuse(unit, StatusProtocolMismatch, nullptr);
  }
  return 1;
}

int CMasterConnection::SaveEvent(CHostSession& unit, const CScheduledEvent& event) {
  CMessageBuffer request;
  if (!BuildSaveEventRequest(event, request)) return Refuse(unit, StatusUnsupported, kRequestTooLargeText);
  CMessageBuffer answer(kGeneralReplyRoom);
  return Request(unit, request, answer);
}

int CMasterConnection::DeleteEvent(CHostSession& unit, uint32_t id) {
  CMessageBuffer request;
  if (!BuildEventIdRequest(ReqDeleteEvent, id, request)) return Refuse(unit, StatusUnsupported, nullptr);
  CMessageBuffer answer(kGeneralReplyRoom);
  return Request(unit, request, answer);
}

int CMasterConnection::RunEvent(CHostSession& unit, uint32_t id) {
  CMessageBuffer request;
  if (!BuildEventIdRequest(ReqRunEvent, id, request)) return Refuse(unit, StatusUnsupported, nullptr);
  CMessageBuffer answer(kGeneralReplyRoom);
  return Request(unit, request, answer);
}
