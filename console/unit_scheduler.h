// CUnitScheduler: the one road from the console to its agents. Every unit of work (a
// refresh of a node, a command, a dialog's exchanges, a look at a silent game server or at
// an unreachable agent) is submitted here with its host and runs here, on a thread and a
// connection of the scheduler's.
//
// One gate per host: the units of one host run one after another in the order they were
// submitted (a queue per host); units of different hosts run side by side. The gate is
// the only thing that keeps two units of one host apart: a connection is handed to
// exactly one unit, and the connection only checks, without waiting, that the unit
// naming it holds it.
//
// Threads: at most maxThreads run units at once (kMaxUnitThreads: enough that a round of
// 100 hosts, half of them with a silent game server, waits for about two silent queries).
// A thread starts only when a unit is ready and no thread is free, and ends once it has
// had nothing to do for kUnitThreadIdleMs and no connection of the scheduler still has
// an idle logoff due: an idle document runs no thread of the scheduler. A unit whose
// thread waits for the administrator (a logon prompt: CHostSession::Release, then
// Acquire) leaves its host's gate meanwhile, so the host's other units go on, and does
// not count against the bound, though no more than maxThreads threads are out of it at
// once (the prompts come one after another anyway); on Acquire it waits for the gate
// again, before the host's queued units.
//
// Connections: a unit takes the free connection that already serves its host (its logon
// is still good there, and no second connection to that agent is made from the same local
// port), else the first free one, else a new one that takes the first's settings. A
// connection that no unit has used for kIdleLogoffMs logs off its host, in a housekeeping
// unit run by the scheduler's threads that holds the host's gate for the short logoff;
// the connection of the kept host (KeepHost, the selection) keeps its session.
//
// Cancel and Stop: a unit whose cancel is cancelled while it is queued leaves its queue
// at once; so do all queued units at Stop. Their bodies still run, on a thread of the
// scheduler, with a session that is not held (IsHeld false, status StatusConnectionFailed
// with kCancelledText), so that whatever waits for their end hears it. Stop also aborts
// the exchanges in progress and joins every thread.
//
// Locks: see console/lock_order.h.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "console/master_connection.h"
#include "platform/thread_annotations.h"

// How long a connection stays logged on with no unit on it.
inline constexpr uint32_t kIdleLogoffMs = 3000;
// How many units run at once.
inline constexpr size_t kMaxUnitThreads = 32;
// How long a thread of the scheduler waits for work before it ends.
inline constexpr uint32_t kUnitThreadIdleMs = 5000;

class CUnitScheduler : private IUnitGate {
 public:
  // The body of a unit: its requests go in session, on the connection it holds. A body
  // may submit units, never run one and wait for it (RunUnit refuses that).
  using Body = std::function<void(CHostSession& session)>;

  // first must outlive the scheduler; it is the first connection, whose settings ("UDP
  // Port", the bounds) every other connection takes when a unit begins on it.
  explicit CUnitScheduler(CMasterConnection& first, size_t maxThreads = kMaxUnitThreads);
  // Stop.
  ~CUnitScheduler() override;
  CUnitScheduler(const CUnitScheduler&) = delete;
  CUnitScheduler& operator=(const CUnitScheduler&) = delete;

  // Queues body for host and returns at once (see the top). cancel may be null. After
  // Stop the body runs at once with a session that is not held.
  void Submit(const CSockAddr& host, std::shared_ptr<CUnitCancel> cancel, Body body);
  // Submit, then waits for the body's end. False, and body not run, when called on a
  // thread of the scheduler: it could wait for itself.
  bool RunUnit(const CSockAddr& host, std::shared_ptr<CUnitCancel> cancel, const Body& body);
  // True on a thread of this scheduler.
  bool OnSchedulerThread() const;

  // Cancels every queued unit (their bodies run unheld), aborts the exchanges in progress,
  // and joins every thread; the connections serve again afterwards. Units submitted
  // afterwards run unheld at once, on the caller's thread.
  void Stop();

  // The host whose connection keeps its session while idle (address 0, port 0: none).
  void KeepHost(const CSockAddr& host);
  // Set on every connection, now and later.
  void SetNoAnswerHandler(std::function<void(const CSockAddr&)> handler);
  // How long an idle thread waits before it ends (kUnitThreadIdleMs at start; for tests).
  void SetThreadIdleMs(uint32_t ms);

  // The connections made so far, the first included.
  size_t GetConnectionCount() const;
  // The threads that have started and not ended.
  size_t GetThreadCount() const;
  // Units queued and not yet begun.
  size_t GetQueuedCount() const;

 private:
  using Clock = std::chrono::steady_clock;
  struct Unit {
    CSockAddr host;
    std::shared_ptr<CUnitCancel> cancel;
    Body body;
  };
  struct HostState {
    std::deque<Unit> queue;
    bool busy = false;      // a unit (or the idle logoff) holds the gate
    int returning = 0;      // units back from a prompt, waiting for the gate
  };
  struct Slot {
    CMasterConnection* connection;
    bool inUse = false;
    Clock::time_point freedAt{};
    bool idleLoggedOff = true;  // nothing to log off since its last unit
  };
  struct Worker {
    std::thread thread;
    bool ended = false;
  };
  // What a thread takes next.
  struct Job {
    enum class Kind { None, Run, RunUnheld, Logoff } kind = Kind::None;
    Unit unit;
    size_t slot = 0;
    uint64_t key = 0;
  };

  // IUnitGate: a unit's prompt leaves the gate and comes back.
  void Leave(CHostSession& session) override;
  bool Return(CHostSession& session) override;
  void CancelWake() override;

  void ThreadMain(Worker* self);
  // The next job, or none; *wakeAt the next idle logoff's time, *logoffPending whether a
  // connection still has a logoff to come.
  Job TakeJobLocked(Clock::time_point* wakeAt, bool* logoffPending) REQUIRES(lock_);
  void RunJob(Job& job);
  // The host's gate opens; its state goes when nothing more is queued or waits for it.
  void EndGateLocked(uint64_t key) REQUIRES(lock_);
  void ForgetHostLocked(uint64_t key) REQUIRES(lock_);
  size_t ChooseSlotLocked(const CSockAddr& host) REQUIRES(lock_);
  void FreeSlotLocked(size_t slot, bool loggedOff) REQUIRES(lock_);
  // Starts a thread when a unit is ready and no thread is free, within the bound.
  void StartThreadIfNeededLocked() REQUIRES(lock_);
  size_t ReadyCountLocked() const REQUIRES(lock_);
  size_t GetThreadCountLocked() const REQUIRES(lock_);
  void JoinEndedLocked() REQUIRES(lock_);
  // The end of a unit whose session is held: its connection and its host's gate go.
  void EndHeld(CHostSession& session);
  // The body with a session that is not held (a cancelled unit, or any after Stop).
  void RunUnheld(Unit& unit);

  CMasterConnection& first_;
  const size_t maxThreads_;
  mutable Mutex lock_ ACQUIRED_BEFORE(CMasterConnection::sessionLock_, CMasterConnection::handlerLock_);
  CondVar wake_;  // work, a freed gate, a cancel, the kept host, the end
  std::map<uint64_t, HostState> hosts_ GUARDED_BY(lock_);
  std::deque<uint64_t> order_ GUARDED_BY(lock_);  // hosts with queued units, oldest first
  std::vector<Slot> slots_ GUARDED_BY(lock_);
  std::vector<std::unique_ptr<CMasterConnection>> own_ GUARDED_BY(lock_);  // all but the first
  std::list<Worker> workers_ GUARDED_BY(lock_);
  size_t idle_ GUARDED_BY(lock_) = 0;       // threads waiting for work
  size_t prompting_ GUARDED_BY(lock_) = 0;  // threads out of the gate for a prompt
  bool stopping_ GUARDED_BY(lock_) = false;
  uint32_t threadIdleMs_ GUARDED_BY(lock_) = kUnitThreadIdleMs;
  CSockAddr kept_ GUARDED_BY(lock_);
  std::function<void(const CSockAddr&)> handler_ GUARDED_BY(lock_);
};
