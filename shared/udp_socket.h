// CUdpSocket: the client side of one game query exchange. A UDP socket bound to an
// ephemeral local port, a queue of received datagrams, and operations to send a request
// and to wait for its reply with a time-out and a number of attempts. A query creates
// one, opens it, runs its exchanges and destroys it.
//
// Addresses are u32 in the byte order of a socket address (first octet in the lowest
// byte, so 127.0.0.1 is 0x0100007F); ports are plain numbers. Descriptors are
// close-on-exec.
//
// Receiving: the thread that waits is the receiver. Datagrams stay in the socket's own
// buffer until a wait (or GetQueuedCount, or the flush of SendAndWait) takes them, in the
// order they came; a wait with nothing queued sleeps in poll on the socket itself and
// takes the datagram that wakes it straight into the caller's record, so a reply costs
// the caller one wake-up and no thread, descriptor or allocation of the object's own.
// Datagrams that a flush or a count takes from the socket are queued (at most kMaxQueued;
// further ones are dropped) and handed out first.
//
// A receive failure that concerns one datagram or an earlier send (an ICMP answer to a
// request) is passed over; any other ends receiving, after which every wait times out.
// The socket asks for the ICMP answers to its requests (IP_RECVERR): a port unreachable
// from the last destination ends the exchange at once instead of its time-outs (see
// IsRefused); other hosts' answers, and those to earlier destinations, are read and
// passed over.
//
// Threads: every operation belongs to one caller thread at a time, except Close, which
// another thread may call to make a waiting caller return -1 (it sets the stop event and
// shuts the socket down, which wakes the poll); the destructor must not overlap any other
// call.
//
// Locks: queueLock_ guards queue_, and the count of available_ moves with it (a record is
// appended and the count raised under the lock, a flush takes both under it), so the
// count equals the number of queued records but for a wait that has taken its count and
// is about to take its record. socketLock_ is held shared by every use of the socket and
// exclusively by Open and Close while they set or close it; closeLock_ makes Open and
// Close one at a time. The order is closeLock_, socketLock_, queueLock_.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <shared_mutex>

#include "platform/thread_annotations.h"
#include "shared/pointer_list.h"
#include "shared/sync_objects.h"

// Room for one datagram's bytes. A longer datagram is cut to this length (the rest of
// its bytes are dropped); the query protocols' replies fit.
inline constexpr size_t kUdpDatagramSize = 2048;

// One received datagram. Records of the queue are the receiver's; callers pass one of
// their own to receive a copy.
struct UdpDatagram {
  uint8_t data[kUdpDatagramSize];
  uint32_t sender;       // the sender's IPv4 address (socket byte order)
  uint32_t sendTime;     // tick count just before the request went out (SendAndWait only)
  uint32_t receiveTime;  // tick count when the datagram was queued
  uint32_t length;       // bytes in data, at most kUdpDatagramSize
};

class CUdpSocket {
 public:
  static constexpr uint32_t kDefaultTimeout = 1500;  // ms per wait
  static constexpr int kDefaultAttempts = 2;         // sends per SendAndWait
  // Datagrams queued at most: a host that floods the socket while the caller waits
  // cannot make the queue grow without bound. Further datagrams are dropped until the
  // caller takes some.
  static constexpr uint32_t kMaxQueued = 1024;

  CUdpSocket();
  ~CUdpSocket();  // Close

  // A copy would share the socket.
  CUdpSocket(const CUdpSocket&) = delete;
  CUdpSocket& operator=(const CUdpSocket&) = delete;

  // Creates a datagram socket bound to localAddress (0: every local address) and an
  // ephemeral port. 1, or 0 when the socket cannot be created or bound (nothing is then
  // left open), or when the object was opened before: an object is opened once and never
  // reopened after Close.
  int Open(uint32_t localAddress = 0);

  // The local port the socket is bound to; 0 when it is not open.
  uint16_t GetLocalPort() const;

  // One datagram of length bytes to the address and port; nothing is waited for. 1, or 0
  // when the socket is not open or the send fails.
  int Send(uint32_t address, uint16_t port, const void* data, size_t length);

  // Waits up to the time-out for a queued datagram: 1 with the oldest one copied into
  // record and removed from the queue; 0 when the time-out passed; -1 once Close has
  // begun (at once when it has already run). REQUIRES: record is not null.
  int WaitDatagram(UdpDatagram* record);

  // Flushes the queue (no earlier datagram can pass for the reply), then up to the
  // attempts count: sends the data and waits up to the time-out for a datagram from the
  // destination's address (any port). Datagrams from other addresses are dropped and the
  // wait goes on to the same deadline, so each attempt lasts at most one time-out.
  // 1 with the reply in record, its sendTime being the tick count of the attempt's own
  // send (a late reply to an earlier send is taken as the answer too), and the attempt's
  // number (from 0) in *attemptIndex; 0 when a send failed or no reply came
  // (*attemptIndex untouched), or when Close has begun (*attemptIndex = -1).
  // REQUIRES: record is not null. attemptIndex may be null.
  int SendAndWait(uint32_t address, uint16_t port, const void* data, size_t length,
                  UdpDatagram* record, int* attemptIndex);

  // Stores the count clamped to 1..10 and returns it.
  int SetAttempts(int count);
  // Stores the time-out clamped to 100..5000 ms and returns it.
  uint32_t SetTimeout(uint32_t milliseconds);

  // Sets the stop event (every wait, now and later, returns -1), wakes a waiting caller,
  // closes the socket and frees every queued datagram. Returns 1. Calling it again does
  // nothing more.
  int Close();

  // Whether the destination of the last Send answered that nothing listens on its port
  // (an ICMP port unreachable to one of the requests sent there). From then on a send to
  // that address and port fails at once, and every wait ends at once with 0 (queued
  // datagrams are still handed out first); a send to another destination clears it.
  // Refusals of earlier destinations are passed over. The caller's, as Send.
  bool IsRefused() const { return refused_; }

  // Datagrams received and not yet taken: those queued, after what the socket holds has
  // been queued too (for diagnostics and tests).
  uint32_t GetQueuedCount();

 private:
  enum class Take { kTaken, kNone, kStopped };
  // The oldest queued record into record; kNone when the queue is empty, kStopped when
  // the stop event is set (and nothing is queued: Close has flushed the queue).
  Take TakeQueued(UdpDatagram* record);
  // One datagram from the socket into record without waiting. 1, 0 when the socket holds
  // none, -1 when receiving has ended. REQUIRES: socketLock_ held (shared), socket open.
  int ReceiveNow(UdpDatagram* record);
  // Wait for a datagram for at most milliseconds; results as WaitDatagram.
  int WaitDatagramFor(UdpDatagram* record, uint32_t milliseconds);
  // Queues what the socket holds (up to kMaxQueued; the rest is dropped) and returns.
  void QueuePending();
  // Frees every queued record with its semaphore count; with dropPending, what the
  // socket holds is received and dropped first.
  void FlushQueue(bool dropPending);
  // Reads the socket's queue of ICMP answers; a port unreachable for the last destination
  // sets refused_. REQUIRES: socketLock_ held (shared), socket open.
  void ReadErrorQueue();

  Mutex closeLock_;                   // Open and Close one at a time
  mutable std::shared_mutex socketLock_;  // guards socket_ (see top)
  int socket_ = -1;                   // the UDP socket, -1 while not open
  bool opened_ GUARDED_BY(closeLock_) = false;  // Open succeeded once; no second Open
  std::atomic<bool> receiveEnded_{false};  // a receive failed for good

  std::mutex queueLock_;              // guards queue_ (see top)
  CPointerList queue_;                // UdpDatagram*, oldest first, owned
  CSemaphoreObject available_;        // one count per queued record
  CEventObject stop_;                 // manual-reset; set once by Close
  HSYNC waitHandles_[2];              // available_'s and stop_'s handles, in that order

  // The last Send's destination and whether it refused: the caller's (see Threads).
  uint32_t destinationAddress_ = 0;
  uint16_t destinationPort_ = 0;
  bool refused_ = false;

  uint32_t timeout_ = kDefaultTimeout;
  int attempts_ = kDefaultAttempts;
};
