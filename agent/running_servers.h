// CRunningServers: the game servers that the agent runs. It owns the running list (every
// game server the agent started, one per address and port, from its launch until a stop
// takes it out), the starts and stops under way, the console operations that borrow a
// listed game server, and one watch thread per listed game server, which waits for its
// process. The request handlers, the housekeeping thread's automatic start and event
// scripts call it; none of them reaches into its lists.
//
// What each operation promises:
//   - Start: one process per address and port, however many starts overlap (a start
//     reserves the game server before it launches, and a second start meanwhile finds it
//     being started); a start waits until a stop of the same game server under way has
//     ended, so a new process never meets the old one. Logs "Starting %s for '%s'...",
//     then "%s started." or "Failed to start %s for '%s'." with "Cannot start %s: %s." on
//     the line after. From RefuseStarts on no start launches anything.
//   - Stop: the game server leaves the list at once (so IsServerRunning says 0), then its
//     game is asked to end and, after the stop wait, ended; the call returns once it has
//     ended. A second stop of the same game server waits for the first. Logs "%s stopped by
//     '%s'.", or, for AutoRestartUser (its watch thread saw the process end), "%s
//     terminated unexpectedly." and starts it again when it had run for the restart bound
//     or longer (a monotonic clock counts).
//   - Restart: only the watch thread's stop restarts, and only the object it watched (by
//     its serial): a game server stopped by a user and started anew meanwhile stays.
//   - Borrow for console I/O: a console operation borrows the listed object, types into or
//     reads its console under the object's own lock (game_server.h), and gives it back; a
//     stop that took the object out of the list waits until it is given back before it
//     ends the game, so no console operation meets a destroyed object. Borrowing never
//     waits for another game server's stop or console.
//   - Shut down: RefuseStarts first (starts under way then fail, and a start that ends
//     its launch stops what it launched as "Zentavel Shutdown"); ShutDown then stops every
//     listed game server as "Zentavel Shutdown", waits for the stops of other threads, and
//     waits until every watch thread has ended.
//
// Threads: every operation may be called from any thread (connection threads, watch
// threads, the housekeeping thread, the agent's main thread at shut-down), except that
// no start may be called after ShutDown (the agent refuses starts long before).
//
// Locks: lock_ guards the lists and the flag that refuses starts. It is held only to look
// at or change them, never across a launch, a console operation or a stop's wait, so no
// request waits behind one game server's stop or console. Under it the watchers lock may
// be taken (to start a watch thread), and the log lock (agent_log.h) is innermost. A game
// server's own lock is taken without lock_ (a borrow holds the object alive instead). The
// agent's schedule lock may be held around any call (event scripts run under it); the
// agent's users and slots locks are never held around one.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "agent/agent_log.h"
#include "agent/console_user.h"
#include "platform/thread_annotations.h"
#include "shared/console_protocol.h"
#include "shared/pointer_list.h"

class CGameServer;

class CRunningServers {
 public:
  // log: where the start and stop lines go; it must outlive this object. stopWaitMs: how
  // long a stop waits for the game to end on its exit command before ending it.
  // restartMinimumRunMs: how long a game must have run for its watch thread to start it
  // again after its end.
  CRunningServers(CAgentLog& log, uint32_t stopWaitMs, uint32_t restartMinimumRunMs);
  // RefuseStarts and ShutDown, when the agent's shut-down has not run them.
  ~CRunningServers();
  CRunningServers(const CRunningServers&) = delete;  // owns processes and threads
  CRunningServers& operator=(const CRunningServers&) = delete;

  enum class StartOutcome {
    kStarted,         // launched and listed by this call
    kAlreadyRunning,  // listed, or being started by another thread; no log line
    kFailed,          // the launch failed, or starts are refused
  };

  // Starts the game server as user and lists it with a watch thread (see Start above).
  StartOutcome TryStartServer(uint32_t address, uint16_t port, CConsoleUser& user)
      EXCLUDES(lock_);
  // TryStartServer: 1 when the game server runs afterwards (kStarted, kAlreadyRunning), 0
  // when the start failed.
  int StartServer(uint32_t address, uint16_t port, CConsoleUser& user) EXCLUDES(lock_);
  // Stops the game server as user when it is listed (see Stop above). true when this call
  // stopped it; false when it was not listed.
  bool TryStopServer(uint32_t address, uint16_t port, CConsoleUser& user) EXCLUDES(lock_);
  // TryStopServer, always 1.
  int StopServer(uint32_t address, uint16_t port, CConsoleUser& user) EXCLUDES(lock_);
  // 1 when the game server is listed, else 0 (also while a user's stop of it is under
  // way). Waits for no other game server's stop; only when the watch thread of this one is
  // dealing with its end (its process has ended already) is the answer given after that,
  // so it includes the restart.
  int IsServerRunning(uint32_t address, uint16_t port) EXCLUDES(lock_);
  // Starts, as StartupUser, every stored game server whose "Start At Ornix Start" is not 0
  // and that is not running. 1.
  int AutoStartServers() EXCLUDES(lock_);

  // Ends the games that an earlier run of the agent left running (game_process_notes.h):
  // each gets SIGTERM, the stop wait to end, then SIGKILL. Logs "<server> was left running
  // by the agent's last run (process <pid>): ended." for each, or, for one that would not
  // end, "... and would not end; it is not started again while it runs." The number found
  // running. REQUIRES: nothing started yet.
  size_t EndLeftoverGames();

  // Console I/O of a listed game server. A BorrowedServer holds the listed object (null
  // when the game server is not listed) until it goes out of scope; a stop of it waits
  // for that. Its holder takes the object's own lock (CGameServerLock) around each use.
  // REQUIRES: the borrow ends on the thread that made it, and it ends soon (a console
  // text is typed or read), since a stop of that game server waits for it.
  class BorrowedServer {
   public:
    BorrowedServer(CRunningServers* servers, uint32_t address, uint16_t port)
        : servers_(servers), server_(servers->Borrow(address, port)) {}
    ~BorrowedServer() { servers_->GiveBack(server_); }
    BorrowedServer(const BorrowedServer&) = delete;
    BorrowedServer& operator=(const BorrowedServer&) = delete;
    CGameServer* get() const { return server_; }

   private:
    CRunningServers* const servers_;
    CGameServer* const server_;
  };
  // Types text into the console of the listed game server. 1 when delivered; 0 when it is
  // not listed or its console refused the text.
  int SendConsoleText(uint32_t address, uint16_t port, const char* text) EXCLUDES(lock_);
  enum class ConsoleRead { kRead, kNotRunning, kFailed };
  // The console text of the listed game server into *text (single-byte, as a console shows
  // it); *text is left alone unless kRead.
  ConsoleRead ReadConsoleText(uint32_t address, uint16_t port, std::string* text)
      EXCLUDES(lock_);

  // Shut-down: see Shut down above. Both may be called again; they then do nothing more.
  void RefuseStarts() EXCLUDES(lock_);
  void ShutDown() EXCLUDES(lock_, watchersLock_);
  // Watch threads that have not ended yet (for tests).
  size_t CountWatchThreads() EXCLUDES(watchersLock_);

 private:
  struct WatchSlot {
    std::thread thread;
    std::atomic<bool> done{false};  // set by the thread as its last step
  };
  // A game server being stopped: taken out of the list, its game not yet ended (and, after
  // its watch thread saw the process end, not yet started again).
  struct StoppingServer {
    ServerId id;
    bool watched = false;  // stopped as AutoRestartUser
  };

  // afterOwnStop: the restart inside a stop, which holds the stopping entry of the server
  // itself; any other start waits until no stop of the server is under way.
  StartOutcome Start(uint32_t address, uint16_t port, CConsoleUser& user, bool afterOwnStop)
      EXCLUDES(lock_);
  // serial 0: whatever object is listed; else only the object of that serial. true when
  // this call stopped the game server.
  bool Stop(uint32_t address, uint16_t port, CConsoleUser& user, uint64_t serial)
      EXCLUDES(lock_);
  // Stops every listed game server as ShutdownUser and waits for every stop under way.
  void StopAllServers() EXCLUDES(lock_);

  CGameServer* FindRunningServerLocked(uint32_t address, uint16_t port) REQUIRES(lock_);
  // Appends; 1, or 0 when no list entry could be made.
  int AddRunningServer(CGameServer* server) REQUIRES(lock_);
  std::unique_ptr<CGameServer> TakeRunningServer(uint32_t address, uint16_t port) REQUIRES(lock_);
  // The entry of a stop of the game server under way (with watchedOnly, of a stop after
  // its watch thread's wake only); end() when none.
  std::vector<StoppingServer>::iterator FindStoppingLocked(const ServerId& id, bool watchedOnly)
      REQUIRES(lock_);
  // The listed object, counted as borrowed until it is given back; null when not listed
  // (giving back null does nothing).
  CGameServer* Borrow(uint32_t address, uint16_t port) EXCLUDES(lock_);
  void GiveBack(const CGameServer* server) EXCLUDES(lock_);

  // Called by the start that has just listed the server, before it lets go of lock_.
  void StartWatchThread(const CGameServer& server) REQUIRES(lock_) EXCLUDES(watchersLock_);
  void WatchThread(WatchSlot* slot, uint32_t address, uint16_t port, uint64_t serial)
      EXCLUDES(lock_);
  // Waits until every watch thread has ended (at shut-down, after StopAllServers).
  void JoinWatchThreads() EXCLUDES(watchersLock_);

  CAgentLog& log_;
  const uint32_t stopWaitMs_;
  const uint32_t restartMinimumRunMs_;

  Mutex lock_;
  CondVar changed_;  // a stop has ended, a borrowed object was given back, or starts stopped
  CPointerList runningServers_ GUARDED_BY(lock_);  // CGameServer*, owned while listed
  // Being launched, not yet listed.
  std::vector<ServerId> startingServers_ GUARDED_BY(lock_);
  std::vector<StoppingServer> stoppingServers_ GUARDED_BY(lock_);
  // Listed objects borrowed by console operations, once per borrow.
  std::vector<const CGameServer*> serversInUse_ GUARDED_BY(lock_);
  bool startsRefused_ GUARDED_BY(lock_) = false;  // from RefuseStarts on

  Mutex watchersLock_ ACQUIRED_AFTER(lock_);  // taken inside lock_, never around it
  std::list<std::unique_ptr<WatchSlot>> watchers_ GUARDED_BY(watchersLock_);
  std::atomic<bool> watchersStop_{false};  // watch threads end without waiting further
};
