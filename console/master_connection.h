// CMasterConnection: the console's one client of the console protocol. One TCP connection
// to the agent of one host at a time, through which every request of the console goes,
// whether the UI thread sends it for a command or the refresh worker for a refresh.
//
// Each exchange sends one request whole and reads exactly one reply (console_protocol.h
// frames them). A reply that is not a reply to the request (a length below the header, a
// wrong signature, another request code) fails the exchange with
// StatusProtocolMismatch and closes the connection, since the stream can no longer be
// trusted. A failed connect, send or receive, or an agent that stays silent beyond the
// reply bound, fails with StatusConnectionFailed and closes the connection too.
//
// Operations return 1 for success and 0 for failure. A request operation reports 1 only
// when the exchange went through and the reply's result is 1 (ReadConsole always reports
// 1); the last status stays in the connection for the caller's error box
// (GetLastErrorText gives its text).
//
// Threads: every operation may be called from any thread; each exchange, and the whole of
// a logon, holds the connection lock, which is the innermost lock of the console. Abort
// may be called while another thread waits in an exchange, and wakes it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "shared/console_protocol.h"
#include "shared/message_buffer.h"
#include "shared/protocol_records.h"
#include "shared/scheduled_event.h"
#include "shared/tcp_socket.h"

// An IPv4 socket address: the address in the byte order of a socket address (first octet
// in the lowest byte) and a plain port number.
class CSockAddr {
 public:
  CSockAddr() = default;
  CSockAddr(uint32_t address, uint16_t port) : address_(address), port_(port) {}
  void SetAddress(uint32_t address) { address_ = address; }
  void SetPort(uint16_t port) { port_ = port; }
  uint32_t GetAddress() const { return address_; }
  uint16_t GetPort() const { return port_; }
  bool IsEqual(const CSockAddr& other) const {
    return address_ == other.address_ && port_ == other.port_;
  }

 private:
  uint32_t address_ = 0;
  uint16_t port_ = 0;
};

// The console's record of one agent user.
struct ZentavelUser {
  std::string name;                // at most kMaxUserNameText characters
  std::vector<ServerId> allowed;   // at most kMaxAllowedServers
  uint32_t rights = 0;             // UserRights
};

// The users of a host, owned by the list.
class UserList {
 public:
  void DeleteAll() { users_.clear(); }
  void Append(const ZentavelUser& user) { users_.push_back(user); }
  size_t GetCount() const { return users_.size(); }
  ZentavelUser& GetAt(size_t index) { return users_.at(index); }
  const ZentavelUser& GetAt(size_t index) const { return users_.at(index); }
  std::vector<ZentavelUser>::iterator begin() { return users_.begin(); }
  std::vector<ZentavelUser>::iterator end() { return users_.end(); }

 private:
  std::vector<ZentavelUser> users_;
};

// The reply rooms of the request operations: a longer reply is cut to its room.
inline constexpr size_t kListUsersReplyRoom = 1044;
inline constexpr size_t kGetUserReplyRoom = 1328;
inline constexpr size_t kReadConsoleReplyRoom = 4121;  // grows to hold the whole text
inline constexpr size_t kListGamesReplyRoom = 32081;
inline constexpr size_t kGeneralReplyRoom = 64018;
inline constexpr size_t kPingAreaSize = 2048;  // what the console keeps of a ping string

// How long a connection waits: a host that does not take the connection, and an agent
// that does not answer, fail the exchange instead of holding the console.
inline constexpr uint32_t kDefaultConnectTimeoutMs = 10000;
inline constexpr uint32_t kDefaultReplyTimeoutMs = 60000;

// The console's own text for a request that it does not send because the agent could not
// take it whole.
inline constexpr char kRequestTooLargeText[] = "The request is larger than the agent can receive.";
inline constexpr char kCredentialsTooLongText[] = "The user name or password is too long.";

class CMasterConnection {
 public:
  CMasterConnection();
  // Closes the socket abortively; no logoff is sent.
  virtual ~CMasterConnection();
  CMasterConnection(const CMasterConnection&) = delete;
  CMasterConnection& operator=(const CMasterConnection&) = delete;

  // The local port that each new connection binds ("UDP Port"; 0 = any free port).
  void SetLocalPort(uint16_t port);
  uint16_t GetLocalPort() const;
  // The bounds of a connect and of the wait for each reply (0: none), for new connections.
  void SetTimeouts(uint32_t connectMs, uint32_t replyMs);

  // Disconnect, then a new socket bound to the local port, connected to the current host.
  // 1, or 0 (StatusConnectionFailed).
  int Connect();
  // Closes the socket abortively. Always 1.
  int Disconnect();
  // Wakes an exchange that another thread is waiting in (it fails with
  // StatusConnectionFailed), and fails every exchange and connect from now on until
  // ClearAbort. For the end of the document's worker.
  void Abort();
  void ClearAbort();

  // One exchange of a whole request message (its length field set; the signature is
  // stamped here) and its reply into reply (cut to its capacity unless growToFit).
  // 1 when a reply to this request arrived: last status = the reply's status. 0 on
  // failure (see the top). The request is not sent when its length exceeds what the
  // agent receives (kAgentRequestRoom): 0, StatusUnsupported and kRequestTooLargeText.
  int Exchange(CMessageBuffer& request, CMessageBuffer& reply, bool growToFit = false);

  uint32_t GetLastStatus() const;
  // How many units of work wait for the connection while another holds it.
  int GetUnitsWaiting() const { return 0; }
  // The text to show after "Error: " for the last failure: the console's own text when it
  // refused a request itself, else the status's text.
  std::string GetLastErrorText() const;

  // The host whose agent the connection serves. When address or port differ from the
  // current host's, the present connection is logged off and closed first. Returns 1.
  int SetMaster(uint32_t address, uint16_t port);
  CSockAddr GetMaster() const;

  // ReqPeerAddress on the present connection: 1 when the reply's result is 1.
  int CheckSession();
  // 0 without sending anything when address or port is not the current host's; else
  // CheckSession.
  int CheckSessionWith(uint32_t address, uint16_t port);

  // Logoff on the present connection (its result does not matter), Connect to the current
  // host, then ReqLogon with a credential block. 1 when the agent accepted the logon.
  int Logon(const char* userName, const char* password);
  // ReqLogoff on the present connection; 1 when the reply's result is 1. The connection is
  // closed afterwards (the agent closes its side).
  int Logoff();

  // Request operations. Targeted requests name their game server (or the agent itself,
  // kAgentServerAddress with port 0) by the target argument.

  // The text from the reply when the exchange succeeded and its result is not 0; text
  // keeps its old content otherwise. Always 1.
  int ReadConsole(const ServerId& target, std::string* text);
  int StartServer(const ServerId& target);
  int StopServer(const ServerId& target);
  // 0 (nothing sent) when text has more than kMaxConsoleCommandText characters.
  int ConsoleCommand(const ServerId& target, const char* text);
  int ListServers(std::vector<ServerId>* servers);
  // iniTime: the games.ini time the caller holds. On 1, *reply holds the reply (the games
  // before a cut, when the agent's list was cut).
  int ListGames(const FILETIME& iniTime, GameListReply* reply);
  int GetSystemInfo(SystemInfoReply* reply);
  int GetDiagnostics(DiagnosticsReply* reply);
  // body null: a read (SettingsRead, empty text). Else the caller's request whole; its
  // ServerId is replaced by target.
  int ServerSettings(const ServerId& target, const ServerSettingsRequest* body,
                     ServerSettingsReply* reply);
  // The ping string's bytes (from offset 24 up to the reply's length) into out, cut to
  // *size; *size becomes the number copied.
  int PingServer(const ServerId& target, uint8_t* out, size_t* size);
  // The list is emptied, then holds one user per listed name (rights 0, none allowed).
  int ListUsers(UserList* list);
  // Rights and the first kMaxAllowedServers allowed game servers of user->name.
  int GetUser(ZentavelUser* user);
  // ListUsers, then GetUser for each; stops at the first failure with 0.
  int GetAllUsers(UserList* list);
  // ReqSetUser with the user's rights and allowed list and the flags;
  // SetUserPassword is added when password is not empty.
  int SetUser(const ZentavelUser& user, uint32_t flags, const char* password);
  int AddUser(const ZentavelUser& user, const char* password);
  int ModifyUser(const ZentavelUser& user, const char* password, bool allowedChanged,
                 bool rightsChanged);
  int DeleteUser(const ZentavelUser& user);
  int ListSchedule(CScheduleList* list);
  // The event of event->id, with its script.
  int GetEvent(CScheduledEvent* event);
  // A record that the agent could not receive whole is not sent: 0 and the console's text.
  int SaveEvent(const CScheduledEvent& event);
  int DeleteEvent(uint32_t id);
  int RunEvent(uint32_t id);

 private:
  // One exchange of a built request into a reply buffer of room bytes; *header the reply's
  // header. 1 when the exchange succeeded and the reply's result is 1.
  int Request(CMessageBuffer& request, CMessageBuffer& reply, MessageHeader* header = nullptr);
  // Refuses a request before sending: 0 with the status and the console's text.
  int Refuse(uint32_t status, const char* text);
  void SetStatus(uint32_t status, const char* text = nullptr);
  int FailConnection(uint32_t status);
  int LogoffLocked();

  mutable std::recursive_mutex lock_;  // the connection lock: socket, host, status, text
  CTcpSocket socket_{CTcpSocket::CloseMode::Abortive};
  uint32_t lastStatus_ = StatusOk;
  std::string lastText_;     // the console's own text for lastStatus_, or "" for the table's
  uint16_t localPort_ = 0;
  CSockAddr master_;         // the current host
  uint32_t connectTimeoutMs_ = kDefaultConnectTimeoutMs;
  uint32_t replyTimeoutMs_ = kDefaultReplyTimeoutMs;
  std::atomic<bool> aborted_{false};
};
