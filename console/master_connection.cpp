#include "console/master_connection.h"

#include <cerrno>

#include <algorithm>
#include <utility>

#include "shared/credential_block.h"

std::string LocalPortBusyText(uint16_t port) {
  return "The local port " + std::to_string(port) +
         " is in use by another program or console. Choose another \"UDP Port\" under "
         "Tools > General Settings (0 = any port).";
}

CMasterConnection::CMasterConnection() = default;

CMasterConnection::~CMasterConnection() { socket_.Close(); }

void CMasterConnection::SetLocalPort(uint16_t port) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  localPort_ = port;
}

uint16_t CMasterConnection::GetLocalPort() const {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return localPort_;
}

void CMasterConnection::SetTimeouts(uint32_t connectMs, uint32_t replyMs) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  connectTimeoutMs_ = connectMs;
  replyTimeoutMs_ = replyMs;
}

void CMasterConnection::SetStatus(uint32_t status, const char* text) {
  lastStatus_ = status;
  lastText_ = text != nullptr ? text : "";
}

int CMasterConnection::FailConnection(uint32_t status) {
  socket_.Close();
  SetStatus(status);
  return 0;
}

int CMasterConnection::FailLocalPort() {
  // A fixed local port that is taken shows at the bind, or, when another console holds
  // it towards the same agent, at the connect: the same pair of ends cannot exist twice.
  const int error = errno;
  FailConnection(StatusConnectionFailed);
  if (localPort_ != 0 && (error == EADDRINUSE || error == EADDRNOTAVAIL)) {
    lastText_ = LocalPortBusyText(localPort_);
  }
  return 0;
}

int CMasterConnection::Refuse(uint32_t status, const char* text) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  SetStatus(status, text);
  return 0;
}

int CMasterConnection::Connect() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  socket_.Close();
  if (aborted_.load()) return FailConnection(StatusConnectionFailed);
  int connected = ConnectFrom(localPort_);
  // The default port taken, most likely by another console here: any port will do. A
  // port the administrator chose is kept, and its failure named.
  if (!connected && localPort_ == kDefaultLocalPort && (errno == EADDRINUSE || errno == EADDRNOTAVAIL)) {
    connected = ConnectFrom(0);
  }
  if (!connected) return FailLocalPort();
  if (!socket_.SetTimeouts(replyTimeoutMs_, replyTimeoutMs_)) return FailConnection(StatusConnectionFailed);
  // An Abort that came while the socket was being made reaches it now.
  if (aborted_.load()) return FailConnection(StatusConnectionFailed);
  return 1;
}

int CMasterConnection::ConnectFrom(uint16_t port) {
  if (!socket_.Create(port, 0)) return 0;
  return connectTimeoutMs_ != 0 ? socket_.Connect(master_.GetAddress(), master_.GetPort(), connectTimeoutMs_)
                                : socket_.Connect(master_.GetAddress(), master_.GetPort());
}

int CMasterConnection::Disconnect() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  socket_.Close();
  return 1;
}

void CMasterConnection::Abort() {
  aborted_.store(true);
  socket_.Shutdown();
}

void CMasterConnection::ClearAbort() { aborted_.store(false); }

int CMasterConnection::Exchange(CMessageBuffer& request, CMessageBuffer& reply, bool growToFit) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  MessageHeader header;
  if (!ReadMessageHeader(request.GetBase(), request.GetUsed(), &header) ||
      header.length < kMessageHeaderSize || header.length > request.GetUsed()) {
    SetStatus(StatusUnsupported);
    return 0;
  }
  if (header.length > kAgentRequestRoom) {
    SetStatus(StatusUnsupported, kRequestTooLargeText);
    return 0;
  }
  if (aborted_.load() || !socket_.IsOpen()) return FailConnection(StatusConnectionFailed);
  if (!SendProtocolMessage(socket_, request.GetBase(), request.GetUsed())) {
    return FailConnection(StatusConnectionFailed);
  }
  const FrameResult frame = ReceiveReply(socket_, reply, growToFit);
  if (frame == FrameResult::Closed) return FailConnection(StatusConnectionFailed);
  if (frame == FrameResult::BadLength) return FailConnection(StatusProtocolMismatch);
  // Complete, or cut to the reply's room (the stream is still in step).
  MessageHeader answer;
  if (!ReadMessageHeader(reply.GetBase(), reply.GetUsed(), &answer) ||
      answer.signature != kProtocolSignature || answer.code != header.code) {
    return FailConnection(StatusProtocolMismatch);
  }
  SetStatus(answer.status);
  return 1;
}

int CMasterConnection::Request(CMessageBuffer& request, CMessageBuffer& reply, MessageHeader* header) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  if (!Exchange(request, reply)) return 0;
  MessageHeader answer;
  ReadMessageHeader(reply.GetBase(), reply.GetUsed(), &answer);
  if (header != nullptr) *header = answer;
  return answer.result == 1 ? 1 : 0;
}

uint32_t CMasterConnection::GetLastStatus() const {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return lastStatus_;
}

std::string CMasterConnection::GetLastErrorText() const {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return lastText_.empty() ? std::string(GetStatusText(lastStatus_)) : lastText_;
}

int CMasterConnection::SetMaster(uint32_t address, uint16_t port) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  const CSockAddr host(address, port);
  if (master_.IsEqual(host)) return 1;
  if (socket_.IsOpen()) LogoffLocked();
  socket_.Close();
  master_ = host;
  return 1;
}

CSockAddr CMasterConnection::GetMaster() const {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return master_;
}

int CMasterConnection::CheckSession() {
  CMessageBuffer request;
  if (!BuildPeerAddressRequest(request)) return Refuse(StatusUnsupported, nullptr);
  CMessageBuffer reply(kGeneralReplyRoom);
  return Request(request, reply);
}

int CMasterConnection::CheckSessionWith(uint32_t address, uint16_t port) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  if (!master_.IsEqual(CSockAddr(address, port))) return 0;
  return CheckSession();
}

int CMasterConnection::LogoffLocked() {
  CMessageBuffer request;
  if (!BuildPlainRequest(ReqLogoff, request)) return 0;
  CMessageBuffer reply(kGeneralReplyRoom);
  const int done = Request(request, reply);
  socket_.Close();
  return done;
}

int CMasterConnection::Logoff() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return LogoffLocked();
}

int CMasterConnection::Logon(const char* userName, const char* password) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  if (socket_.IsOpen()) LogoffLocked();
  if (!Connect()) return 0;
  CredentialBlock block;
  CMessageBuffer request;
  if (!BuildCredentialBlock(userName, password, "", &block)) {
    socket_.Close();
    SetStatus(StatusAccessDenied, kCredentialsTooLongText);
    return 0;
  }
  if (!BuildLogonRequest(block, request)) return Refuse(StatusUnsupported, nullptr);
  CMessageBuffer reply(kGeneralReplyRoom);
  return Request(request, reply);
}

int CMasterConnection::ReadConsole(const ServerId& target, std::string* text) {
  CMessageBuffer request;
  if (!BuildServerRequest(ReqReadConsole, target, request)) return 1;
  CMessageBuffer reply(kReadConsoleReplyRoom);
  if (!Exchange(request, reply, true)) return 1;
  MessageHeader header;
  if (ReadMessageHeader(reply.GetBase(), reply.GetUsed(), &header) && header.result != 0) {
    std::string read;
    if (ReadReadConsoleReply(reply.GetBase(), reply.GetUsed(), &read)) *text = std::move(read);
  }
  return 1;
}

int CMasterConnection::StartServer(const ServerId& target) {
  CMessageBuffer request;
  if (!BuildServerRequest(ReqStartServer, target, request)) return Refuse(StatusUnsupported, nullptr);
  CMessageBuffer reply(kGeneralReplyRoom);
  return Request(request, reply);
}

int CMasterConnection::StopServer(const ServerId& target) {
  CMessageBuffer request;
  if (!BuildServerRequest(ReqStopServer, target, request)) return Refuse(StatusUnsupported, nullptr);
  CMessageBuffer reply(kGeneralReplyRoom);
  return Request(request, reply);
}

int CMasterConnection::ConsoleCommand(const ServerId& target, const char* text) {
  CMessageBuffer request;
  if (!BuildConsoleCommandRequest(target, text, request)) {
    return Refuse(StatusUnsupported, kRequestTooLargeText);
  }
  CMessageBuffer reply(kGeneralReplyRoom);
  return Request(request, reply);
}

int CMasterConnection::ListServers(std::vector<ServerId>* servers) {
  CMessageBuffer request;
  if (!BuildPlainRequest(ReqListServers, request)) return Refuse(StatusUnsupported, nullptr);
  CMessageBuffer reply(kGeneralReplyRoom);
  if (!Request(request, reply)) return 0;
  if (!ReadListServersReply(reply.GetBase(), reply.GetUsed(), servers)) {
    return Refuse(StatusProtocolMismatch, nullptr);
  }
  return 1;
}

int CMasterConnection::ListGames(const FILETIME& iniTime, GameListReply* reply) {
  CMessageBuffer request;
  if (!BuildListGamesRequest(iniTime, request)) return Refuse(StatusUnsupported, nullptr);
  CMessageBuffer answer(kListGamesReplyRoom);
  if (!Request(request, answer)) return 0;
  GameListReply read;
  // A list that the agent had to cut still gives its whole entries.
  ReadListGamesReply(answer.GetBase(), answer.GetUsed(), &read);
  if (answer.GetUsed() < kGameListUnchangedSize) return Refuse(StatusProtocolMismatch, nullptr);
  *reply = std::move(read);
  return 1;
}

int CMasterConnection::GetSystemInfo(SystemInfoReply* reply) {
  CMessageBuffer request;
  if (!BuildPlainRequest(ReqSystemInfo, request)) return Refuse(StatusUnsupported, nullptr);
  CMessageBuffer answer(kGeneralReplyRoom);
  if (!Request(request, answer)) return 0;
  if (!ReadSystemInfoReply(answer.GetBase(), answer.GetUsed(), reply)) {
    return Refuse(StatusProtocolMismatch, nullptr);
  }
  return 1;
}

int CMasterConnection::GetDiagnostics(DiagnosticsReply* reply) {
  CMessageBuffer request;
  if (!BuildPlainRequest(ReqDiagnostics, request)) return Refuse(StatusUnsupported, nullptr);
  CMessageBuffer answer(kGeneralReplyRoom);
  if (!Request(request, answer)) return 0;
  if (!ReadDiagnosticsReply(answer.GetBase(), answer.GetUsed(), reply)) {
    return Refuse(StatusProtocolMismatch, nullptr);
  }
  return 1;
}

int CMasterConnection::ServerSettings(const ServerId& target, const ServerSettingsRequest* body,
                                      ServerSettingsReply* reply) {
  ServerSettingsRequest settings;
  if (body != nullptr) settings = *body;
  settings.server = target;
  CMessageBuffer request;
  if (!BuildServerSettingsRequest(settings, request)) return Refuse(StatusUnsupported, kRequestTooLargeText);
  CMessageBuffer answer(kGeneralReplyRoom);
  if (!Request(request, answer)) return 0;
  if (reply != nullptr && !ReadServerSettingsReply(answer.GetBase(), answer.GetUsed(), reply)) {
    return Refuse(StatusProtocolMismatch, nullptr);
  }
  return 1;
}

int CMasterConnection::PingServer(const ServerId& target, uint8_t* out, size_t* size) {
  CMessageBuffer request;
  if (!BuildServerRequest(ReqPingServer, target, request)) return Refuse(StatusUnsupported, nullptr);
  CMessageBuffer answer(kGeneralReplyRoom);
  if (!Request(request, answer)) return 0;
  if (!ReadPingReply(answer.GetBase(), answer.GetUsed(), out, size)) {
    return Refuse(StatusProtocolMismatch, nullptr);
  }
  return 1;
}

int CMasterConnection::ListUsers(UserList* list) {
  CMessageBuffer request;
  if (!BuildPlainRequest(ReqListUsers, request)) return Refuse(StatusUnsupported, nullptr);
  CMessageBuffer answer(kListUsersReplyRoom);
  if (!Request(request, answer)) return 0;
  std::vector<std::string> names;
  if (!ReadListUsersReply(answer.GetBase(), answer.GetUsed(), &names)) {
    return Refuse(StatusProtocolMismatch, nullptr);
  }
  list->DeleteAll();
  for (std::string& name : names) {
    ZentavelUser user;
    user.name = std::move(name);
    list->Append(user);
  }
  return 1;
}

int CMasterConnection::GetUser(ZentavelUser* user) {
  CMessageBuffer request;
  if (!BuildGetUserRequest(user->name.c_str(), request)) return Refuse(StatusUserNotFound, nullptr);
  CMessageBuffer answer(kGetUserReplyRoom);
  if (!Request(request, answer)) return 0;
  GetUserReply read;
  if (!ReadGetUserReply(answer.GetBase(), answer.GetUsed(), &read)) {
    return Refuse(StatusProtocolMismatch, nullptr);
  }
  user->rights = read.rights;
  if (read.allowed.size() > kMaxAllowedServers) read.allowed.resize(kMaxAllowedServers);
  user->allowed = std::move(read.allowed);
  return 1;
}

int CMasterConnection::GetAllUsers(UserList* list) {
  if (!ListUsers(list)) return 0;
  for (ZentavelUser& user : *list) {
    if (!GetUser(&user)) return 0;
  }
  return 1;
}

int CMasterConnection::SetUser(const ZentavelUser& user, uint32_t flags, const char* password) {
  const char* const pass = password != nullptr ? password : "";
  SetUserRequest settings;
  settings.rights = user.rights;
  settings.flags = flags | (*pass != '\0' ? SetUserPassword : 0u);
  settings.allowed = user.allowed;
  if (settings.allowed.size() > kMaxAllowedServers) settings.allowed.resize(kMaxAllowedServers);
  if (!BuildCredentialBlock(user.name.c_str(), pass, "", &settings.credentials)) {
    return Refuse(StatusAccessDenied, kCredentialsTooLongText);
  }
  CMessageBuffer request;
  if (!BuildSetUserRequest(settings, request)) return Refuse(StatusUnsupported, nullptr);
  CMessageBuffer answer(kGeneralReplyRoom);
  return Request(request, answer);
}

int CMasterConnection::AddUser(const ZentavelUser& user, const char* password) {
  return SetUser(user, SetUserCreate | SetUserAllowed | SetUserPassword | SetUserRights, password);
}

int CMasterConnection::ModifyUser(const ZentavelUser& user, const char* password, bool allowedChanged,
                                  bool rightsChanged) {
  const uint32_t flags = (allowedChanged ? SetUserAllowed : 0u) | (rightsChanged ? SetUserRights : 0u);
  return SetUser(user, flags, password);
}

int CMasterConnection::DeleteUser(const ZentavelUser& user) { return SetUser(user, SetUserDelete, ""); }

int CMasterConnection::ListSchedule(CScheduleList* list) {
  CMessageBuffer request;
  if (!BuildPlainRequest(ReqListSchedule, request)) return Refuse(StatusUnsupported, nullptr);
  CMessageBuffer answer(kGeneralReplyRoom);
  if (!Request(request, answer)) return 0;
  return ReadListScheduleReply(answer.GetBase(), answer.GetUsed(), list);
}

int CMasterConnection::GetEvent(CScheduledEvent* event) {
  CMessageBuffer request;
  if (!BuildEventIdRequest(ReqGetEvent, event->id, request)) return Refuse(StatusUnsupported, nullptr);
  CMessageBuffer answer(kGeneralReplyRoom);
  if (!Request(request, answer)) return 0;
  if (!ReadGetEventReply(answer.GetBase(), answer.GetUsed(), event)) {
    return Refuse(StatusProtocolMismatch, nullptr);
  }
  return 1;
}

int CMasterConnection::SaveEvent(const CScheduledEvent& event) {
  CMessageBuffer request;
  if (!BuildSaveEventRequest(event, request)) return Refuse(StatusUnsupported, kRequestTooLargeText);
  CMessageBuffer answer(kGeneralReplyRoom);
  return Request(request, answer);
}

int CMasterConnection::DeleteEvent(uint32_t id) {
  CMessageBuffer request;
  if (!BuildEventIdRequest(ReqDeleteEvent, id, request)) return Refuse(StatusUnsupported, nullptr);
  CMessageBuffer answer(kGeneralReplyRoom);
  return Request(request, answer);
}

int CMasterConnection::RunEvent(uint32_t id) {
  CMessageBuffer request;
  if (!BuildEventIdRequest(ReqRunEvent, id, request)) return Refuse(StatusUnsupported, nullptr);
  CMessageBuffer answer(kGeneralReplyRoom);
  return Request(request, answer);
}
