// CConsoleUser: the user behind one console connection of the agent, and the four
// pseudo-users that act in log lines for work that no console asked for.
//
// Each connection thread owns one record and resets it for every console it accepts.
// The agent's logged-on list points to the record from a successful logon to the logoff
// (see CAgentServer); the record itself never moves or goes away while the agent runs.
//
// Threads: the owning connection thread is the only writer of the name and the rights,
// and writes them only under the agent's users lock, so that other threads may read
// them under that lock (the "logons" command, the idle logoff, a deleted user's logoff).
// The logged-on flag and the last activity are read and written by several threads and
// are atomic.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/registry/registry.h"
#include "shared/console_protocol.h"

class CTcpSocket;

inline constexpr size_t kUserNameSize = 256;  // the record's name buffer

class CConsoleUser {
 public:
  // An empty record: no name, not logged on, no connection.
  CConsoleUser() = default;
  // A pseudo-user of that name (cut to kUserNameSize - 1 characters); rights 0.
  explicit CConsoleUser(const char* name);

  // A record stands for one connection at a time; a copy would be a second, unlisted
  // user of the same connection.
  CConsoleUser(const CConsoleUser&) = delete;
  CConsoleUser& operator=(const CConsoleUser&) = delete;

  // For a new connection: empty name, rights 0, not logged on, last activity now.
  // REQUIRES: the record is not in the logged-on list.
  void Reset(CTcpSocket* connection, uint32_t now);

  // The name; "" until a logon. Read by the owner, or by others under the users lock.
  const char* GetName() const { return name_; }
  // Copies name (null: "") cut to kUserNameSize - 1 characters.
  void SetName(const char* name);

  uint32_t GetRights() const { return rights_; }
  void SetRights(uint32_t rights) { rights_ = rights; }
  bool HasRight(uint32_t right) const { return (rights_ & right) == right; }
  // The store's mark taken before the rights were last read from the store (not valid:
  // read them before the next request). Owner only; a new name or connection clears it.
  const RegStoreMark& GetRightsMark() const { return rightsMark_; }
  void SetRightsMark(const RegStoreMark& mark) { rightsMark_ = mark; }

  bool IsLoggedOn() const { return loggedOn_.load() != 0; }
  void SetLoggedOn(bool loggedOn) { loggedOn_.store(loggedOn ? 1 : 0); }

  // Seconds since 1970 of the last bytes received from the console.
  uint32_t GetLastActivity() const { return lastActivity_.load(); }
  void SetLastActivity(uint32_t now) { lastActivity_.store(now); }

  // The connection the user came in on (the owning thread's socket); null for
  // pseudo-users.
  CTcpSocket* GetConnection() const { return connection_; }

 private:
  char name_[kUserNameSize] = {};
  std::atomic<uint32_t> lastActivity_{0};
  uint32_t rights_ = 0;  // UserRights of the logged-on user
  RegStoreMark rightsMark_;
  std::atomic<uint32_t> loggedOn_{0};
  CTcpSocket* connection_ = nullptr;
};

// The pseudo-users: stopping the game servers at shut-down, the watch threads' restarts,
// the automatic start, and event scripts.
extern CConsoleUser ShutdownUser;     // "Zentavel Shutdown"
extern CConsoleUser AutoRestartUser;  // "Auto-Restart Daemon"
extern CConsoleUser StartupUser;      // "Zentavel Startup"
extern CConsoleUser SchedulerUser;    // "Scheduler"

// Seconds since 1970 by the system clock (a test's fake clock included), as a user's last
// activity counts them.
uint32_t CurrentTimeSeconds();

// 1 when the user holds RightAllServers, or the server (address and port both equal) is
// among the first kMaxAccessServers of its allowed game servers (agent/user_store.h);
// else 0.
// REQUIRES: the caller is the user's connection thread (it reads the user's name).
int CanAccessServer(const CConsoleUser& user, const ServerId& server);
