// CMasterConnection: the console's client of the console protocol. One TCP connection to
// the agent of one host at a time, through which the requests of the units of work that
// hold it go, a command's or a refresh's; the document's scheduler keeps several
// (CUnitScheduler) and hands each to one unit at a time.
//
// Each exchange sends one request whole and reads exactly one reply (console_protocol.h
// frames them). A reply that is not a reply to the request (a length below the header, a
// wrong signature, another request code) fails the exchange with
// StatusProtocolMismatch and closes the connection, since the stream can no longer be
// trusted. A failed connect, send or receive, or an agent that has not answered whole
// within the reply bound (which counts for the whole exchange, not for each receive),
// fails with StatusConnectionFailed and closes the connection too.
//
// Operations return 1 for success and 0 for failure. A request operation reports 1 only
// when the exchange went through and the reply's result is 1 (ReadConsole always reports
// 1); the last status stays with the unit of work that made it, for the caller's error
// box (CHostSession::GetLastErrorText gives its text).
//
// Units of work: a refresh of one node, one command or one dialog's exchanges holds the
// connection for one host from its session check to its last reply (CHostSession), so
// that no other unit can move the connection to another host or put its requests in
// between; the scheduler's gate keeps two units of one host apart, whichever connection
// each holds. The connection itself waits for no unit: it only knows which unit holds it.
// Every operation that talks to the agent takes
// the unit it works for, and fails with StatusConnectionFailed, touching nothing, when
// that unit does not hold this connection; its status goes to that unit.
//
// Threads: every operation may be called from any thread but the window thread, which
// must never wait for the connection. A unit's operations are called by one thread at a
// time. Locks: see console/lock_order.h. Abort may be called while another thread waits
// in an exchange, and wakes it; CUnitCancel::Cancel likewise for one unit.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/thread_annotations.h"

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
// How long a connection that moves to another host waits for the previous host's answer
// to its logoff: an agent that stopped answering must not hold the unit of another host.
inline constexpr uint32_t kMoveLogoffTimeoutMs = 2000;

// The console's own text for a request that it does not send because the agent could not
// take it whole.
inline constexpr char kRequestTooLargeText[] = "The request is larger than the agent can receive.";
inline constexpr char kCredentialsTooLongText[] = "The user name or password is too long.";
// The "UDP Port" setting's default. Taken on this machine (a second console connected to
// the same agent), the connection comes from any free port instead.
inline constexpr uint16_t kDefaultLocalPort = 27778;
// A connection that cannot have its local port (the "UDP Port" setting) because another
// program, or another console to the same agent, holds it: the port and the setting to
// change, instead of a bare failed connection.
std::string LocalPortBusyText(uint16_t port);
// The console's own texts for a unit that ended without a reply.
inline constexpr char kNoAnswerText[] = "The Zentavel master did not answer in time.";
inline constexpr char kCancelledText[] = "The request was cancelled.";

// 1 when an agent at host takes a connection and answers ReqPeerAddress within timeoutMs
// (whatever its answer: no logon is made). A connection of its own from any local port,
// beside the console's one connection, so that no unit of work waits for it.
int ProbeAgent(const CSockAddr& host, uint32_t timeoutMs);

class CMasterConnection;
class CHostSession;

// What a unit's session asks of the scheduler that runs it (CUnitScheduler): its host's
// gate and a connection, let go and taken again around a logon prompt, and a wake when its
// cancel comes.
class IUnitGate {
 public:
  virtual ~IUnitGate() = default;
  // The held session lets its connection and its host's gate go.
  virtual void Leave(CHostSession& session) = 0;
  // Waits for the host's gate, then holds a connection for the session (possibly another
  // than before). False when the unit was cancelled or the scheduler stopped first.
  virtual bool Return(CHostSession& session) = 0;
  // A cancel came: queued and returning units look at it.
  virtual void CancelWake() = 0;
};

// Lets another thread (the window's Cancel) end one unit of work: a queued unit leaves its
// queue (its body runs unheld), a unit waiting for its host's gate stops waiting, an
// exchange in progress fails at once, and every later exchange of the unit fails with
// kCancelledText. Shared by the unit and its canceller.
class CUnitCancel {
 public:
  void Cancel();
  bool IsCancelled() const { return cancelled_.load(); }

 private:
  friend class CMasterConnection;
  friend class CHostSession;
  friend class CUnitScheduler;
  std::atomic<bool> cancelled_{false};
  std::atomic<CMasterConnection*> connection_{nullptr};  // the connection it holds
  std::atomic<IUnitGate*> gate_{nullptr};                // the scheduler it is queued in
};

// One unit of work's hold on the connection for one host (see the top), and the value that
// the connection's operations take to know whose they are. The scheduler makes it for each
// unit it runs (CUnitScheduler), holding the host's gate and a connection; Release lets
// both go (a logon prompt, a box shown after the unit's work), Acquire waits for the gate
// again and takes a connection, which may be another one (Connection() says which).
//
// A session made directly on a connection (tests, one-connection tools) waits for nothing:
// it is held when no other unit holds the connection, and makes host the current host (the
// previous host is logged off when it differs). A housekeeping unit (the idle logoff)
// likewise, and its status is not the connection's last unit status.
class CHostSession {
 public:
  enum class Kind { Work, Housekeeping };
  CHostSession(CMasterConnection& connection, const CSockAddr& host,
               std::shared_ptr<CUnitCancel> cancel = nullptr, Kind kind = Kind::Work);
  ~CHostSession();
  CHostSession(const CHostSession&) = delete;
  CHostSession& operator=(const CHostSession&) = delete;

  bool IsHeld() const { return held_; }
  bool Acquire();
  void Release();
  const CSockAddr& GetHost() const { return host_; }
  CMasterConnection& Connection() const { return *connection_; }
  // The cancel of this unit, or null.
  const std::shared_ptr<CUnitCancel>& GetCancel() const { return cancel_; }
  bool IsCancelled() const { return cancel_ != nullptr && cancel_->IsCancelled(); }
  // The status and text of this unit's last exchange.
  uint32_t GetLastStatus() const { return status_.load(); }
  std::string GetLastErrorText() const;
  // True when the unit's last connect failed: the agent could not be reached at all.
  bool ConnectFailed() const { return connectFailed_.load(); }
  // True when the unit's last connect failed because the local port ("UDP Port") is
  // taken here: the host was never tried.
  bool LocalPortBusy() const { return localPortBusy_.load(); }
  // True when an exchange of this unit went unanswered within the reply bound.
  bool NoAnswer() const { return noAnswer_.load(); }
  // Whether the unit's failure was shown to the administrator already (by the logon flow).
  void SetFailureShown() { failureShown_.store(true); }
  bool FailureShown() const { return failureShown_.load(); }

 private:
  friend class CMasterConnection;
  friend class CUnitScheduler;
  // For the scheduler: a session that is not held yet (acquire false).
  CHostSession(CMasterConnection& connection, const CSockAddr& host, std::shared_ptr<CUnitCancel> cancel,
               Kind kind, bool acquire);
  void SetStatus(uint32_t status, const char* text = nullptr);

  CMasterConnection* connection_;  // changes only while the session is not held
  const CSockAddr host_;
  const std::shared_ptr<CUnitCancel> cancel_;
  const Kind kind_;
  bool held_ = false;
  // Written by the unit's operations, read by its owner (and by tests after the unit ended).
  std::atomic<uint32_t> status_{StatusOk};
  std::atomic<bool> connectFailed_{false};
  std::atomic<bool> localPortBusy_{false};
  std::atomic<bool> failureShown_{false};
  std::atomic<bool> noAnswer_{false};
  std::atomic<uint64_t> noAnswerHost_{0};  // the host that did not answer: address, port
  // The scheduler's: the gate the unit passed, the slot of its connection, and whether it
  // left the gate (Release) and has not come back. Used on the unit's thread only.
  IUnitGate* gate_ = nullptr;
  size_t slot_ = 0;
  bool leftGate_ = false;
  mutable Mutex textLock_;
  std::string text_ GUARDED_BY(textLock_);
};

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

  // Wakes an exchange that another thread is waiting in (it fails with
  // StatusConnectionFailed), and fails every exchange and connect from now on until
  // ClearAbort. For the end of the document's units (CUnitScheduler::Stop).
  void Abort();
  void ClearAbort();

  // Called on the unit's thread when a unit that had an exchange go unanswered within the
  // reply bound has let the connection go, with the host that did not answer; null: none.
  // Replacing it waits for a call in progress. It must not use this connection.
  void SetNoAnswerHandler(std::function<void(const CSockAddr&)> handler);

  // The bound of a connect and of the wait for each reply given to SetTimeouts.
  uint32_t GetConnectTimeoutMs() const { return connectTimeoutMs_.load(); }
  uint32_t GetReplyTimeoutMs() const { return replyTimeoutMs_.load(); }

  // The last status of the unit that let the connection go last: for a caller that looks
  // after the units ended (a unit's own status is CHostSession::GetLastStatus).
  uint32_t GetLastUnitStatus() const { return lastUnitStatus_.load(); }
  // True when the calling thread holds this connection in a unit: for checks that no
  // thread waits for the administrator while it keeps other units out. No operation finds
  // its unit this way.
  bool HeldByThisThread() const;

  // True when a unit holds the connection. Never waits.
  bool IsHeld() const EXCLUDES(sessionLock_);

  // The host whose agent the connection serves: the host of the unit that took it last.
  // Does not wait for an exchange in progress.
  CSockAddr GetMaster() const;

  // Every operation below works for unit, which must hold this connection (see the top).

  // One exchange of a whole request message (its length field set; the signature is
  // stamped here) and its reply into reply (cut to its capacity unless growToFit).
  // 1 when a reply to this request arrived: the unit's status = the reply's status. 0 on
  // failure (see the top). The request is not sent when its length exceeds what the
  // agent receives (kAgentRequestRoom): 0, StatusUnsupported and kRequestTooLargeText.
  int Exchange(CHostSession& unit, CMessageBuffer& request, CMessageBuffer& reply, bool growToFit = false);

  // Disconnect, then a new socket bound to the local port, connected to the unit's host.
  // 1, or 0 (StatusConnectionFailed).
  int Connect(CHostSession& unit);
  // Closes the socket abortively. 1, or 0 when unit does not hold the connection.
  int Disconnect(CHostSession& unit);

  // ReqPeerAddress on the present connection: 1 when the reply's result is 1.
  int CheckSession(CHostSession& unit);
  // 0 without sending anything when address or port is not the unit's host; else
  // CheckSession.
  int CheckSessionWith(CHostSession& unit, uint32_t address, uint16_t port);

  // Logoff on the present connection (its result does not matter), Connect to the unit's
  // host, then ReqLogon with a credential block. 1 when the agent accepted the logon.
  int Logon(CHostSession& unit, const char* userName, const char* password);
  // ReqLogoff on the present connection; 1 when the reply's result is 1. The connection is
  // closed afterwards (the agent closes its side).
  int Logoff(CHostSession& unit);
  // The session of a connection nobody uses ends: ReqLogoff when the socket is open,
  // waiting at most kMoveLogoffTimeoutMs for the answer (an agent that stopped answering
  // is not marked for it), then the socket closes. The current host stays, so the next
  // unit for it logs on again. 1 when a session was open.
  int LogoffIdle(CHostSession& unit);

  // Request operations. Targeted requests name their game server (or the agent itself,
  // kAgentServerAddress with port 0) by the target argument.

  // The text from the reply when the exchange succeeded and its result is not 0; text
  // keeps its old content otherwise. Always 1.
  int ReadConsole(CHostSession& unit, const ServerId& target, std::string* text);
  int StartServer(CHostSession& unit, const ServerId& target);
  int StopServer(CHostSession& unit, const ServerId& target);
  // 0 (nothing sent) when text has more than kMaxConsoleCommandText characters.
  int ConsoleCommand(CHostSession& unit, const ServerId& target, const char* text);
  int ListServers(CHostSession& unit, std::vector<ServerId>* servers);
  // iniTime: the games.ini time the caller holds. On 1, *reply holds the reply (the games
  // before a cut, when the agent's list was cut).
  int ListGames(CHostSession& unit, const FILETIME& iniTime, GameListReply* reply);
  int GetSystemInfo(CHostSession& unit, SystemInfoReply* reply);
  int GetDiagnostics(CHostSession& unit, DiagnosticsReply* reply);
  // body null: a read (SettingsRead, empty text). Else the caller's request whole; its
  // ServerId is replaced by target.
  int ServerSettings(CHostSession& unit, const ServerId& target, const ServerSettingsRequest* body,
                     ServerSettingsReply* reply);
  // The ping string's bytes (from offset 24 up to the reply's length) into out, cut to
  // *size; *size becomes the number copied.
  int PingServer(CHostSession& unit, const ServerId& target, uint8_t* out, size_t* size);
  // The list is emptied, then holds one user per listed name (rights 0, none allowed).
  int ListUsers(CHostSession& unit, UserList* list);
  // Rights and the first kMaxAllowedServers allowed game servers of user->name.
  int GetUser(CHostSession& unit, ZentavelUser* user);
  // ListUsers, then GetUser for each; stops at the first failure with 0.
  int GetAllUsers(CHostSession& unit, UserList* list);
  // ReqSetUser with the user's rights and allowed list and the flags;
  // SetUserPassword is added when password is not empty.
  int SetUser(CHostSession& unit, const ZentavelUser& user, uint32_t flags, const char* password);
  int AddUser(CHostSession& unit, const ZentavelUser& user, const char* password);
  int ModifyUser(CHostSession& unit, const ZentavelUser& user, const char* password, bool allowedChanged,
                 bool rightsChanged);
  int DeleteUser(CHostSession& unit, const ZentavelUser& user);
  int ListSchedule(CHostSession& unit, CScheduleList* list);
  // The event of event->id, with its script.
  int GetEvent(CHostSession& unit, CScheduledEvent* event);
  // A record that the agent could not receive whole is not sent: 0 and the console's text.
  int SaveEvent(CHostSession& unit, const CScheduledEvent& event);
  int DeleteEvent(CHostSession& unit, uint32_t id);
  int RunEvent(CHostSession& unit, uint32_t id);

 private:
  friend class CHostSession;
  friend class CUnitCancel;
  friend class CUnitScheduler;

  // Holds the connection for session when no unit holds it; never waits.
  bool AcquireSession(CHostSession* session) EXCLUDES(sessionLock_);
  void ReleaseSession(CHostSession* session) EXCLUDES(sessionLock_);
  // Ends the exchange of the unit that cancel belongs to.
  void CancelUnit(const CUnitCancel* cancel) EXCLUDES(sessionLock_);
  // False, with StatusConnectionFailed for unit, when unit does not hold this connection.
  bool Admit(CHostSession& unit) const EXCLUDES(sessionLock_);

  // One exchange of a built request into a reply buffer of room bytes; *header the reply's
  // header. 1 when the exchange succeeded and the reply's result is 1.
  int Request(CHostSession& unit, CMessageBuffer& request, CMessageBuffer& reply, MessageHeader* header = nullptr);
  // replyBoundMs: the bound of this exchange (kReplyBoundOfConnection: the connection's).
  // An exchange of a unit for its own host (noteSilence) that goes unanswered within the
  // bound marks the unit's host as not answering.
  static constexpr uint32_t kReplyBoundOfConnection = UINT32_MAX;
  int ExchangeLocked(CHostSession& unit, CMessageBuffer& request, CMessageBuffer& reply, bool growToFit,
                     uint32_t replyBoundMs = kReplyBoundOfConnection, bool noteSilence = true) REQUIRES(lock_);
  int ConnectLocked(CHostSession& unit) REQUIRES(lock_);
  // Makes host the current host for unit, logging the previous one off when it differs.
  void SetMasterLocked(CHostSession& unit, const CSockAddr& host) REQUIRES(lock_);
  // Refuses a request before sending: 0 with the status and the console's text.
  static int Refuse(CHostSession& unit, uint32_t status, const char* text);
  int FailConnection(CHostSession& unit, uint32_t status, const char* text = nullptr) REQUIRES(lock_);
  // The socket made on the local port and connected to the current host; errno on failure.
  int ConnectFrom(uint16_t port) REQUIRES(lock_);
  // replyBoundMs and noteSilence as for ExchangeLocked.
  int LogoffLocked(CHostSession& unit, uint32_t replyBoundMs = kReplyBoundOfConnection, bool noteSilence = true)
      REQUIRES(lock_);

  mutable Mutex sessionLock_;  // who holds the connection
  CHostSession* holder_ GUARDED_BY(sessionLock_) = nullptr;
  // The holder's thread, for HeldByThisThread alone.
  std::thread::id holderThread_ GUARDED_BY(sessionLock_);

  mutable RecursiveMutex lock_ ACQUIRED_BEFORE(CHostSession::textLock_);  // the connection lock
  CTcpSocket socket_{CTcpSocket::CloseMode::Abortive};
  CSockAddr master_ GUARDED_BY(lock_);  // the current host
  std::atomic<uint64_t> masterSeen_{0};  // its copy for readers that must not wait: address, port
  // Settings for the next connection and exchange: read without the connection lock, so
  // that the window thread never waits for them.
  std::atomic<uint16_t> localPort_{0};
  std::atomic<uint32_t> connectTimeoutMs_{kDefaultConnectTimeoutMs};
  std::atomic<uint32_t> replyTimeoutMs_{kDefaultReplyTimeoutMs};
  std::atomic<bool> aborted_{false};
  std::atomic<uint32_t> lastUnitStatus_{StatusOk};

  Mutex handlerLock_;  // held while the no-answer handler runs (console/lock_order.h)
  std::function<void(const CSockAddr&)> noAnswerHandler_ GUARDED_BY(handlerLock_);
};
