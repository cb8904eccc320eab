// CConnectionPool: the connections of one document, so that units of work for different
// hosts run side by side while units for one host still come one after another.
//
// The first connection is the one the document was given (the console's own, with the
// "UDP Port" setting and the bounds); every other connection of the pool takes its local
// port and bounds from it when a unit begins on it. All of them share one set of host
// locks (CHostUnitLocks), so no two units hold the same host at once, whichever
// connection each runs on.
//
// A unit begins on the free connection that already serves its host (its logon is still
// good there, and no second connection to that agent is made from the same local port),
// else on the free connection that comes first, else on a new one: units never wait for a
// connection, only for their host (and for another unit of their host that has taken a
// connection, so the units of one host take turns on one connection). A connection that
// moves to another host logs off the previous one, as the console's one connection always
// did, so the pool adds no logons.
//
// Sessions only while working: a connection that no unit has used for kIdleLogoffMs logs
// off its host (on the pool's idle thread, in a housekeeping unit that waits for no unit
// and that no unit waits for beyond its short logoff), so an agent sees the console's
// session only while a unit works there. The connection that serves the kept host (the
// selected one, KeepHost) stays. A unit that comes for a host whose session ended finds
// the connection closed, and the logon flow logs on again silently.
//
// Threads: Open from any thread but the window thread; KeepHost from any. The idle
// thread logs off. Lock: the pool lock, taken before a connection's own locks and never
// while a unit waits.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "console/master_connection.h"
#include "platform/thread_annotations.h"

// How long a pooled connection stays logged on with no unit on it.
inline constexpr uint32_t kIdleLogoffMs = 3000;

class CConnectionPool {
 public:
  // first must outlive the pool. Shares the pool's host locks with it until the pool ends.
  explicit CConnectionPool(CMasterConnection& first);
  ~CConnectionPool();
  CConnectionPool(const CConnectionPool&) = delete;
  CConnectionPool& operator=(const CConnectionPool&) = delete;

  // One unit of work on a connection of the pool: the connection is the unit's until the
  // unit ends (its destruction), and so is the host while the session is held.
  class Unit {
   public:
    ~Unit();
    Unit(const Unit&) = delete;
    Unit& operator=(const Unit&) = delete;
    CHostSession& Session() const { return *session_; }
    CMasterConnection& Connection() const { return session_->Connection(); }

   private:
    friend class CConnectionPool;
    Unit(CConnectionPool& pool, size_t slot) : pool_(pool), slot_(slot) {}
    CConnectionPool& pool_;
    const size_t slot_;
    std::unique_ptr<CHostSession> session_;
  };

  // Begins a unit for host (see the top); its session is not held when the unit was
  // cancelled or the pool aborted while it waited for the host.
  std::unique_ptr<Unit> Open(const CSockAddr& host, std::shared_ptr<CUnitCancel> cancel = nullptr);

  // The connections made so far, the first included.
  size_t GetConnectionCount() const;

  // The host whose connection keeps its session while idle (address 0, port 0: none).
  void KeepHost(const CSockAddr& host);

  // Set on every connection of the pool, now and later.
  void SetNoAnswerHandler(std::function<void(const CSockAddr&)> handler);
  // CMasterConnection::Abort and ClearAbort on every connection, now and later.
  void Abort();
  void ClearAbort();

 private:
  using Clock = std::chrono::steady_clock;
  struct Slot {
    CMasterConnection* connection;
    bool inUse = false;
    CSockAddr target;  // the host of the unit that has it (while in use)
    Clock::time_point freedAt{};
    bool idleLoggedOff = true;  // nothing to log off since its last unit
  };
  void Free(size_t slot, bool loggedOff = false);
  // The idle thread: logs off each connection idle for kIdleLogoffMs, but the kept host's.
  void LogOffIdle();
  // Whether a unit of host has a connection.
  bool HostInUseLocked(const CSockAddr& host) const REQUIRES(lock_);

  CMasterConnection& first_;
  const std::shared_ptr<CHostUnitLocks> hostLocks_ = std::make_shared<CHostUnitLocks>();
  mutable Mutex lock_;
  std::vector<Slot> slots_ GUARDED_BY(lock_);
  std::vector<std::unique_ptr<CMasterConnection>> own_ GUARDED_BY(lock_);  // all but the first
  std::function<void(const CSockAddr&)> handler_ GUARDED_BY(lock_);
  bool aborted_ GUARDED_BY(lock_) = false;
  CondVar freed_;  // a connection was freed, or the pool aborted
  CSockAddr kept_ GUARDED_BY(lock_);
  bool ending_ GUARDED_BY(lock_) = false;
  CondVar idleWake_;  // a connection was freed, the kept host changed, or the pool ends
  std::thread idle_;
};
