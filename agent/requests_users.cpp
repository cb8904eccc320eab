// CAgentServer: the user requests: ReqLogon and ReqLogoff with the logged-on list, and
// the user administration requests ReqSetUser, ReqGetUser and ReqListUsers.

#include <algorithm>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "agent/agent_server.h"
#include "shared/user_store.h"
#include "platform/password_hash.h"
#include "shared/credential_block.h"
#include "shared/protocol_records.h"
#include "shared/registry_key.h"

namespace {

// The texts of a credential block, wiped when they go out of scope.
struct Credentials {
  char name[kCredentialTextSize] = {};
  char password[kCredentialTextSize] = {};
  char extra[kCredentialTextSize] = {};
  uint32_t tickCount = 0;  // the block's own, in the clear

  explicit Credentials(CredentialBlock& block) {
    tickCount = GetCredentialTickCount(block);
    ReadCredentialBlock(block, name, password, extra);
    explicit_bzero(block.bytes, sizeof block.bytes);
  }
  ~Credentials() {
    explicit_bzero(password, sizeof password);
    explicit_bzero(extra, sizeof extra);
  }
  Credentials(const Credentials&) = delete;
  Credentials& operator=(const Credentials&) = delete;
};

}  // namespace

// Logon --------------------------------------------------------------------------------------

int CAgentServer::Logon(CTcpSocket& connection, const AgentRequest& request, CConsoleUser& user) {
  // A first logon is checked by the reception; this is a logon again on a session, whose
  // record stays logged on while the new credentials are checked.
  char name[kCredentialTextSize] = {};
  uint32_t rights = 0;
  uint32_t peer = 0;
  bool checked = connection.GetPeerName(&peer) != 0;
  if (checked) {
    // After failed logons the address waits its turn before anything is checked, so that
    // no reply tells a guess sooner; the wait is this session's own. A connection that
    // ends meanwhile was not checked: its turn goes back to the address's next logon.
    CLogonGuard::Turn turn;
    const uint32_t wait = logonGuard_.TakeTurn(peer, CLogonGuard::NowMs(), &turn);
    if (wait != 0 && connection.WaitForHangUp(wait)) {
      logonGuard_.GiveBackTurn(turn);
      checked = false;
    }
  }
  if (!checked || !CheckLogon(peer, request, name, &rights)) {
    // A failed second logon leaves no stale entry behind; the connection is closed next.
    ForgetUser(user);
    return 0;
  }
  {
    MutexLock guard(usersLock_);
    user.SetName(name);
    user.SetRights(rights);
  }
  user.SetLoggedOn(true);
  if (!AddLoggedOnUser(user)) {  // no memory for the list entry
    user.SetLoggedOn(false);
    return 0;
  }
  Log("'%s' logged on.", EscapeLogText(name).c_str());
  return 1;
}

int CAgentServer::CheckLogon(uint32_t peer, const AgentRequest& request, char* name,
                             uint32_t* rights) {
  const auto fail = [this, peer, name] {
    logonGuard_.RecordFailure(peer, CLogonGuard::NowMs(), name);
    return 0;
  };
  // A request too short for its block is refused, never read from what lies beyond it.
  CredentialBlock block;
  if (!ReadLogonRequest(request.bytes, request.length, &block)) return fail();
  const Credentials credentials(block);
  std::memcpy(name, credentials.name, kCredentialTextSize);

  // The name comes from the network: escaped, it can neither end the line nor forge one.
  const std::string shown = EscapeLogText(name);
  if (!logonGuard_.FirstUse(credentials.tickCount, credentials.name, credentials.password,
                            credentials.extra)) {
    Log("'%s' failed to logon: credentials replayed.", shown.c_str());
    return fail();
  }

  // An empty, unknown or unusable name fails without a log line.
  std::string stored;
  if (name[0] == '\0' || !IsValidUserName(name) || !ReadUserPassword(name, &stored)) return fail();
  const int matches = VerifyPassword(stored, credentials.password);
  explicit_bzero(stored.data(), stored.size());
  if (!matches) {
    Log("'%s' failed to logon: bad password.", shown.c_str());
    return fail();
  }
  if (!ReadUserRights(name, rights)) {
    Log("'%s' failed to logon: rights not found.", shown.c_str());
    return fail();
  }
  // Mistyped passwords of this user from here slow its logons no more.
  logonGuard_.RecordSuccess(peer, CLogonGuard::NowMs(), name);
  return 1;
}

// The logged-on list --------------------------------------------------------------------------

bool CAgentServer::IsListedLocked(const CConsoleUser& user) const {
  for (const PointerListNode* node = loggedOn_.GetHead(); node != nullptr; node = node->next) {
    if (node->data == &user) return true;
  }
  return false;
}

int CAgentServer::AddLoggedOnUser(CConsoleUser& user) {
  MutexLock guard(usersLock_);
  if (IsListedLocked(user)) return 1;
  return loggedOn_.AddTail(&user) != nullptr ? 1 : 0;
}

int CAgentServer::IsLoggedOn(const CConsoleUser& user) {
  MutexLock guard(usersLock_);
  return IsListedLocked(user) ? 1 : 0;
}

size_t CAgentServer::CountLoggedOnUsers() {
  MutexLock guard(usersLock_);
  return loggedOn_.GetCount();
}

void CAgentServer::LogOffUser(CConsoleUser& user) {
  MutexLock guard(usersLock_);
  if (IsListedLocked(user)) LogOffUserLocked(user, false);
}

void CAgentServer::LogOffUserLocked(CConsoleUser& user, bool inactive) {
  user.SetLoggedOn(false);
  for (PointerListNode* node = loggedOn_.GetHead(); node != nullptr; node = node->next) {
    if (node->data == &user) {
      loggedOn_.RemoveNode(node);
      break;
    }
  }
  if (inactive) {
    Log("%s logged off due to inactivity.", user.GetName());
  } else {
    Log("'%s' logged off.", user.GetName());
  }
  // Logged before the socket goes down, so a console that sees its connection end finds
  // the line in the log. The owning thread closes the socket.
  CTcpSocket* const connection = user.GetConnection();
  if (connection != nullptr) connection->Shutdown();
}

void CAgentServer::ForgetUser(CConsoleUser& user) {
  MutexLock guard(usersLock_);
  user.SetLoggedOn(false);
  for (PointerListNode* node = loggedOn_.GetHead(); node != nullptr; node = node->next) {
    if (node->data == &user) {
      loggedOn_.RemoveNode(node);
      return;
    }
  }
}

void CAgentServer::DeleteUser(const char* name) {
  if (IsValidUserName(name)) {
    CRegistryKey key(HKEY_LOCAL_MACHINE);
    key.DeleteSubKey(HKEY_LOCAL_MACHINE, kUsersKeyPath, name);
  }
  // Found and logged off under one hold of the lock, so no record that meanwhile serves
  // another console is taken for the deleted user.
  MutexLock guard(usersLock_);
  for (PointerListNode* node = loggedOn_.GetHead(); node != nullptr;) {
    PointerListNode* const next = node->next;
    CConsoleUser* const user = static_cast<CConsoleUser*>(node->data);
    if (strcasecmp(user->GetName(), name) == 0) LogOffUserLocked(*user, false);
    node = next;
  }
}

void CAgentServer::LogOffIdleUsers(uint32_t now) {
  MutexLock guard(usersLock_);
  for (PointerListNode* node = loggedOn_.GetHead(); node != nullptr;) {
    PointerListNode* const next = node->next;
    CConsoleUser* const user = static_cast<CConsoleUser*>(node->data);
    const uint32_t last = user->GetLastActivity();
    if (now >= last && now - last >= options_.idleLogoffSeconds) LogOffUserLocked(*user, true);
    node = next;
  }
}

// User administration -----------------------------------------------------------------------

void CAgentServer::OnSetUser(CTcpSocket& connection, const AgentRequest& request,
                             SetUserRequest& set, CConsoleUser&) {
  const Credentials credentials(set.credentials);
  const char* const name = credentials.name;
  if (name[0] == '\0' || !IsValidUserName(name)) {
    Reply(request, connection, 0, StatusUserNotFound);
    return;
  }
  uint32_t flags = set.flags;
  if (flags & SetUserDelete) {
    // A user who deletes itself is logged off first; its reply goes down with its connection.
    DeleteUser(name);
    // A key that the store could not delete still lets the user log on again.
    CRegistryKey left(HKEY_LOCAL_MACHINE);
    const bool deleted = !left.Open(HKEY_LOCAL_MACHINE, UserKeyPath(name).c_str(), 0);
    Reply(request, connection, deleted ? 1 : 0, deleted ? StatusOk : StatusRegistryFailed);
    return;
  }
  const bool create = (flags & SetUserCreate) != 0;
  if (create) flags |= SetUserAllowed | SetUserPassword | SetUserRights;

  const std::string path = UserKeyPath(name);
  CRegistryKey key(HKEY_LOCAL_MACHINE);
  if (!key.Open(HKEY_LOCAL_MACHINE, path.c_str(), create ? 1 : 0)) {
    Reply(request, connection, 0, create ? StatusRegistryFailed : StatusUserNotFound);
    return;
  }
  // An existing key is opened again for writing (it exists, so nothing is created).
  if (!create && !key.Open(HKEY_LOCAL_MACHINE, path.c_str(), 1)) {
    Reply(request, connection, 0, StatusRegistryFailed);
    return;
  }

  int written = 1;
  if (flags & SetUserAllowed) {
    std::vector<ServerId> allowed(set.allowed.begin(),
                                  set.allowed.begin() + std::min(set.allowed.size(), kMaxAllowedServers));
    const std::vector<uint8_t> bytes = EncodeAllowedServers(allowed);
    if (!key.SetBinary(kPortsAllowedValue, bytes.data(), static_cast<uint32_t>(bytes.size()))) written = 0;
  }
  if (flags & SetUserPassword) {
    std::string stored;
    if (!HashPassword(credentials.password, &stored) || !key.SetString(kPasswordValue, stored.c_str())) {
      written = 0;
    }
  }
  if ((flags & SetUserRights) && !key.SetDword(kRightsValue, set.rights)) written = 0;
  Reply(request, connection, written ? 1 : 0, written ? StatusOk : StatusRegistryFailed);
}

void CAgentServer::OnGetUser(CTcpSocket& connection, const AgentRequest& request,
                             const GetUserRecord& get, CConsoleUser&) {
  const std::string& name = get.name;
  const bool tooLong = get.tooLong;

  GetUserReply reply;
  reply.name = name;
  uint32_t result = 0;
  uint32_t status = StatusUserNotFound;
  if (!tooLong && IsValidUserName(name.c_str())) {
    ReadAllowedServers(name.c_str(), kSetUserServerSlots, &reply.allowed);
    if (ReadUserRights(name.c_str(), &reply.rights)) {
      result = 1;
      status = StatusOk;
    }
  }
  CMessageBuffer out(kGetUserReplyFixedSize + reply.allowed.size() * kServerIdSize);
  const int built = BuildGetUserReply(request.header, reply, result, status, out);
  ReplyBuilt(built, out, request, connection);
}

void CAgentServer::OnListUsers(CTcpSocket& connection, const AgentRequest& request,
                               const NoRecord&, CConsoleUser&) {
  const std::vector<std::string> names = ListUserNames(kMaxUserListBytes);
  CMessageBuffer out(kMessageHeaderSize + kMaxUserListBytes);
  ReplyBuilt(BuildListUsersReply(request.header, names, out), out, request, connection);
}

void CAgentServer::OnLogoff(CTcpSocket& connection, const AgentRequest& request, const NoRecord&,
                            CConsoleUser& user) {
  ReplyResult(request, connection, 1);
  LogOffUser(user);
}
