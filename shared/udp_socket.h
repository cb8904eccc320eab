// CUdpSocket: the client side of one game query exchange. A UDP socket bound to an
// ephemeral local port, a receiver thread that queues every datagram that arrives, and
// operations to send a request and to wait for its reply with a time-out and a number of
// attempts. A query creates one, opens it, runs its exchanges and destroys it.
//
// Addresses are u32 in the byte order of a socket address (first octet in the lowest
// byte, so 127.0.0.1 is 0x0100007F); ports are plain numbers. Descriptors are
// close-on-exec.
//
// A receive failure that concerns one datagram or an earlier send (an ICMP answer to a
// request) is passed over; any other ends the receiver, after which every wait times out.
//
// Threads: the receiver thread is the object's own; it is started by Open and woken and
// joined by Close, which also runs in the destructor. Every other operation belongs to one
// caller thread at a time, except Close, which another thread may call to make a waiting
// caller return -1 (the destructor itself must not overlap any other call).
//
// Locks: queueLock_ guards queue_, and the count of available_ moves with it (a record is
// appended and the count raised under the lock, a flush takes both under it), so the
// count equals the number of queued records but for a wait that has taken its count and
// is about to take its record. closeLock_ guards the descriptors and the receiver's start
// and join against Close. No thread holds both locks at once.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>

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

  // The receiver thread points into the object; a copy would share the socket.
  CUdpSocket(const CUdpSocket&) = delete;
  CUdpSocket& operator=(const CUdpSocket&) = delete;

  // Creates a datagram socket bound to localAddress (0: every local address) and an
  // ephemeral port, and starts the receiver thread. 1, or 0 when the socket cannot be
  // created or bound or the thread cannot be started (nothing is then left open), or when
  // the object was opened before: an object is opened once and never reopened after Close.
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

  // Sets the stop event (every wait, now and later, returns -1), wakes and joins the
  // receiver, closes the socket and frees every queued datagram. Returns 1. Calling it
  // again does nothing more.
  int Close();

  // Datagrams queued now (for diagnostics and tests).
  uint32_t GetQueuedCount();

 private:
  // Runs until Close: queues what arrives on fd, ends when wakeFd becomes readable.
  void ReceiveThread(int fd, int wakeFd);
  // Wait for a queued datagram for at most milliseconds; results as WaitDatagram.
  int WaitDatagramFor(UdpDatagram* record, uint32_t milliseconds);
  // Frees every queued record with its semaphore count.
  void FlushQueue();

  mutable std::mutex closeLock_;      // guards socket_, wakeFd_, opened_, receiver_
  int socket_ = -1;                   // the UDP socket, -1 while not open
  int wakeFd_ = -1;                   // eventfd that wakes the receiver's poll
  bool opened_ = false;               // Open succeeded once; no second Open
  std::atomic<bool> receiving_{false};  // the receiver is to go on
  std::thread receiver_;

  std::mutex queueLock_;              // guards queue_ (see top)
  CPointerList queue_;                // UdpDatagram*, oldest first, owned
  CSemaphoreObject available_;        // one count per queued record
  CEventObject stop_;                 // manual-reset; set once by Close
  HSYNC waitHandles_[2];              // available_'s and stop_'s handles, in that order

  uint32_t timeout_ = kDefaultTimeout;
  int attempts_ = kDefaultAttempts;
};
