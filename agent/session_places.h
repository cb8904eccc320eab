// CSessionPlaces: the agent's session places, one per session thread, and the rule that
// decides who gets one.
//
// A console reaches a place only with a whole first request that the reception has read
// (reception.h): a logon whose password was checked (it takes a place to log on), or any
// other first request, which is answered on a place and then closed. Such a request is a
// ticket; the reception keeps the connection until a session thread claims it.
//   - A ticket goes to a free place. Checked logons come first, in arrival order, then the
//     other first requests, in arrival order.
//   - A checked logon that finds every place held takes the place of the seated session of
//     fewest rights among those whose rights are a strict part of its own (the least lately
//     active, the oldest among equals). That session gives way: "'%s' logged off to make
//     room for another console." is logged, its socket is shut down, and its place is
//     reserved for that logon, which no other ticket can take. With no such session the
//     logon waits for a free place, without a thread.
//   - A place serves one connection at a time on its own thread, so at no instant are more
//     sessions logged on than there are places.
//
// Each place is in one state:
//   kIdle     its thread waits for a ticket (a reservation names the one it takes);
//   kClaimed  its thread took a ticket and is claiming the connection or answering it;
//   kSeated   a logged-on session is served there (its account and rights are known).
//
// Threads: every operation takes the places' one lock. Under it only the log's lock and a
// seated socket's close lock are taken; no caller holds another agent lock around a call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "platform/thread_annotations.h"

class CAgentLog;
class CConsoleUser;
class CTcpSocket;

// A whole first request that waits for a place.
struct PlaceTicket {
  uint64_t id = 0;     // the reception's connection id, with which the thread claims it
  uint64_t order = 0;  // arrival order: older consoles less
  bool logon = false;  // a checked logon; else another first request
  std::string name;    // a logon's user name
  uint32_t rights = 0; // a logon's rights
  // A logon's request header (18 bytes) for its reply; another request's whole bytes.
  std::vector<uint8_t> request;
};

class CSessionPlaces {
 public:
  // count places; log gets the give-way line.
  CSessionPlaces(size_t count, CAgentLog& log);
  CSessionPlaces(const CSessionPlaces&) = delete;
  CSessionPlaces& operator=(const CSessionPlaces&) = delete;

  size_t Count() const { return count_; }

  // Opens the places for tickets (after Close, for a new listener).
  void Open() EXCLUDES(lock_);
  // Ends every wait in Next (false from then on), drops the waiting tickets and shuts down
  // every seated session's socket.
  void Close() EXCLUDES(lock_);

  // The reception: a ticket looks for a place, as the header says.
  void Offer(PlaceTicket ticket) EXCLUDES(lock_);
  // The reception: the connection of ticket id ended before a thread claimed it; a ticket
  // still waiting leaves, and a reservation for it is dropped. Nothing when none.
  void Withdraw(uint64_t id) EXCLUDES(lock_);
  // Tickets waiting for a place, or reserved one (for tests and for the reception's room).
  size_t CountWaiting() EXCLUDES(lock_);

  // Session thread of place: waits until a ticket is its (the reserved one, else the first
  // waiting), marks the place claimed and gives the ticket. false once closed.
  bool Next(size_t place, PlaceTicket* ticket) EXCLUDES(lock_);
  // Session thread: its logon succeeded; the session of user on socket, which arrived as
  // order, is seated with name and rights (a later logon on the same connection seats it
  // again). user and socket stay the thread's and live as long as the places.
  void Seat(size_t place, const char* name, uint32_t rights, uint64_t order,
            const CConsoleUser* user, CTcpSocket* socket) EXCLUDES(lock_);
  // Session thread: its connection is over (closed, or never claimed); the place is idle.
  void Leave(size_t place) EXCLUDES(lock_);

  // Seated sessions (for tests).
  size_t CountSeated() EXCLUDES(lock_);

 private:
  enum class State { kIdle, kClaimed, kSeated };
  struct Place {
    State state = State::kIdle;
    bool givingWay = false;       // shut down to make room for the reserved logon
    bool reserved = false;        // reservation holds a ticket for this place
    PlaceTicket reservation;
    std::string account;          // seated: the logged-on user's name
    uint32_t rights = 0;          // seated: the rights it logged on with
    uint64_t order = 0;           // seated: the connection's arrival order
    const CConsoleUser* user = nullptr;  // seated: for its last activity
    CTcpSocket* socket = nullptr;        // seated: shut down when it gives way
  };

  // Idle places that no reservation holds.
  size_t FreeLocked() const REQUIRES(lock_);
  // The seated session that gives way to a logon with rights (see the header); npos when
  // none.
  size_t SessionToGiveWayLocked(uint32_t rights) const REQUIRES(lock_);
  void EnqueueLocked(PlaceTicket ticket) REQUIRES(lock_);

  const size_t count_;
  CAgentLog& log_;
  Mutex lock_;
  CondVar wake_;  // a ticket waits, a reservation was made, or the places closed
  bool open_ GUARDED_BY(lock_) = true;
  std::vector<Place> places_ GUARDED_BY(lock_);
  // Checked logons first, then other first requests; each in arrival order.
  std::deque<PlaceTicket> waiting_ GUARDED_BY(lock_);
};
