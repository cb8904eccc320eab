// CReception: the agent's front door. One thread accepts every console at once and reads
// its first request without blocking; a few checker threads check the passwords of
// logons. No console waits in the listen backlog behind another, and no penalty or silent
// client holds a thread that others need.
//
// A connection is held here from its accept until a session thread claims it (Claim), in
// one stage at a time:
//   kReading      its first request is not whole yet. It is closed when it is not whole
//                 logonBoundMs after its arrival (the accept, which follows the arrival at
//                 once), and one address holds at most perAddress connections in this
//                 stage: more are closed at their accept;
//   kWaitingTurn  a logon from an address whose logons failed lately waits its turn
//                 (CLogonGuard), without a thread;
//   kQueuedCheck  a logon waits for a checker. Logons that did not wait a turn come
//                 first, so a console from an address that never failed is never queued
//                 behind another address's penalised guesses; when a logon of an address
//                 fails, that address's other queued logons wait their turn first;
//   kChecking     a checker checks its credentials (never cut short); a failed logon is
//                 answered (result 0, StatusAccessDenied) and closed, a good one waits for
//                 its place;
//   kWaitingPlace a checked logon, or any other first request, is a ticket of the session
//                 places (session_places.h) until a session thread claims it.
// A client that closes its side while it waits (a turn, a check or a place) is dropped at
// once, and a turn it held goes back to its address. A connection closed after its accept
// by a failed receive, the bound, or to make room, is logged as "'' disconnected." (the
// desk's disconnected), as a failed receive is; those refused at their accept are not.
//
// The room: at most `room` connections are held at once. One that takes the last room
// makes another give way: the oldest that has not sent a whole request, else the oldest
// other first request waiting for a place, else the oldest logon waiting its turn after
// failed logons (its turn goes back to its address), else the oldest checked logon waiting
// for a place; a logon queued for its check or being checked never gives way. With none of
// them, the newcomer itself is closed.
//
// Threads: lock_ guards the connections and the check queue; it is held for no call to
// the session places nor to the desk's checkLogon (the log's lock and a socket's close
// lock are taken under it). The places' lock and lock_ never nest.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <memory>
#include <thread>
#include <vector>

#include "agent/agent_request.h"
#include "agent/logon_guard.h"
#include "agent/session_places.h"
#include "platform/thread_annotations.h"
#include "shared/tcp_socket.h"

struct ReceptionOptions {
  size_t room = 256;           // connections held at once
  size_t perAddress = 3;       // of one address before their first whole request
  uint32_t logonBoundMs = 5000;  // a first request is whole within this of the arrival
  size_t checkers = 4;         // threads that check the credentials of logons
};

class CReception {
 public:
  // What the reception asks of the agent.
  struct Desk {
    // Checks a logon's credentials, its turn already waited: 1 with the user's name
    // (kCredentialTextSize bytes) and rights, else 0. Runs on a checker thread.
    std::function<int(uint32_t peer, const AgentRequest& request, char* name, uint32_t* rights)>
        checkLogon;
    // A connection was closed after its accept as a failed receive would close it.
    std::function<void()> disconnected;
  };

  // guard and places outlive the reception.
  CReception(const ReceptionOptions& options, CLogonGuard& guard, CSessionPlaces& places,
             Desk desk);
  ~CReception();  // Stop
  CReception(const CReception&) = delete;
  CReception& operator=(const CReception&) = delete;

  // Starts the reception thread and the checkers on listener, which listens already and
  // is made non-blocking; it must outlive Stop. 1, or 0 when a thread or the wake cannot
  // be had (nothing then runs).
  int Start(CTcpSocket& listener);
  // Ends the threads and closes every connection held. Nothing when not started.
  void Stop();

  // A session thread takes the connection of ticket id into `into` (blocking again). false
  // when it is gone (its client left, it gave way) or is no ticket.
  bool Claim(uint64_t id, CTcpSocket* into) EXCLUDES(lock_);

  // Connections held (for tests).
  size_t CountConnections() EXCLUDES(lock_);

 private:
  using Clock = std::chrono::steady_clock;
  enum class Stage { kReading, kWaitingTurn, kQueuedCheck, kChecking, kWaitingPlace };
  struct Connection {
    uint64_t id = 0;
    uint32_t peer = 0;
    Stage stage = Stage::kReading;
    Clock::time_point arrival;
    Clock::time_point due;       // kWaitingTurn: when its turn comes
    CLogonGuard::Turn turn;      // kWaitingTurn: the turn it holds
    bool waitedTurn = false;     // its logon waited a turn (checked after fresh ones)
    bool checkedLogon = false;   // kWaitingPlace: a checked logon, else another request
    CTcpSocket socket;
    std::unique_ptr<uint8_t[]> area;  // the first request, kAgentRequestRoom bytes
    size_t received = 0;
    size_t length = 0;           // the whole request's length, once whole
  };
  // A checker's verdict, for the reception thread.
  struct Verdict {
    uint64_t id = 0;
    bool good = false;
    std::string name;
    uint32_t rights = 0;
  };
  void ReceptionThread() EXCLUDES(lock_);
  void CheckerThread() EXCLUDES(lock_);

  // Accepts what waits on the listener.
  void AcceptAllLocked() REQUIRES(lock_);
  // Reads what arrived for a connection in kReading; hangUp: the poll saw its client
  // close. Offers and withdrawals are collected for after the lock.
  void ReadLocked(Connection& connection, bool hangUp) REQUIRES(lock_);
  // The first request of connection is whole: a logon waits its turn or is queued for a
  // check; any other request becomes a ticket.
  void ClassifyLocked(Connection& connection) REQUIRES(lock_);
  // A logon from an address whose logons failed lately waits its turn (kWaitingTurn):
  // true. false when its address owes no wait.
  bool WaitTurnLocked(Connection& connection) REQUIRES(lock_);
  void QueueCheckLocked(Connection& connection) REQUIRES(lock_);
  // Takes in the checkers' verdicts.
  void TakeVerdictsLocked() REQUIRES(lock_);
  // Closes and forgets the connection; logged as disconnected when said. Its turn or its
  // ticket goes back.
  void DropLocked(uint64_t id, bool logged) REQUIRES(lock_);
  // When the connections fill the room: the one that gives way (see the header), never
  // keep; 0 when none.
  uint64_t ToGiveWayLocked(uint64_t keep) REQUIRES(lock_);
  void Wake();

  const ReceptionOptions options_;
  CLogonGuard& guard_;
  CSessionPlaces& places_;
  const Desk desk_;

  CTcpSocket* listener_ = nullptr;
  int wakeFd_ = -1;  // an eventfd: a verdict came, or Stop
  std::thread thread_;
  std::vector<std::thread> checkers_;

  Mutex lock_;
  CondVar checkWake_;  // a logon was queued for a check, or Stop
  bool stopping_ GUARDED_BY(lock_) = false;
  uint64_t nextId_ GUARDED_BY(lock_) = 0;
  std::map<uint64_t, std::unique_ptr<Connection>> connections_ GUARDED_BY(lock_);
  std::deque<uint64_t> freshChecks_ GUARDED_BY(lock_);     // logons that waited no turn
  std::deque<uint64_t> penalisedChecks_ GUARDED_BY(lock_); // logons that waited a turn
  std::vector<Verdict> verdicts_ GUARDED_BY(lock_);
  // Collected under lock_ by the reception thread, carried out after it.
  std::vector<PlaceTicket> offers_ GUARDED_BY(lock_);
  std::vector<uint64_t> withdrawals_ GUARDED_BY(lock_);
};
