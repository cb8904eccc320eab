#include "shared/udp_socket.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <linux/errqueue.h>
#include <mutex>
#include <netinet/in.h>
#include <netinet/ip_icmp.h>
#include <new>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/socket_address.h"
#include "platform/tick_count.h"

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds left until deadline, 0 when it has passed.
uint32_t MillisecondsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<uint32_t>(left) : 0;
}

// Receive failures that concern one datagram or an earlier send (an ICMP answer to a
// request, for instance), after which the socket goes on working.
bool IsPassingReceiveError(int error) {
  switch (error) {
    case EINTR:
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case ECONNREFUSED:
    case EHOSTUNREACH:
    case ENETUNREACH:
    case EHOSTDOWN:
    case ENETDOWN:
      return true;
    default:
      return false;
  }
}

}  // namespace

CUdpSocket::CUdpSocket()
    : available_(0, kMaxSemaphoreCount),
      stop_(false, true),
      waitHandles_{available_.GetHandle(), stop_.GetHandle()} {}

CUdpSocket::~CUdpSocket() { Close(); }

int CUdpSocket::Open(uint32_t localAddress) {
  MutexLock guard(closeLock_);
  if (opened_ || waitHandles_[0] == nullptr || waitHandles_[1] == nullptr) return 0;
  // Close has run (the stop event stays set): a closed object is not reopened.
  if (WaitForSingleObject(waitHandles_[1], 0) == WAIT_OBJECT_0) return 0;

  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  const sockaddr_in sa = MakeSocketAddress(localAddress, 0);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
    close(fd);
    return 0;
  }
  // The ICMP answers to its requests: a closed port ends an exchange at once. Without
  // them the exchange waits its time-outs, as it would for a silent server.
  const int on = 1;
  setsockopt(fd, IPPROTO_IP, IP_RECVERR, &on, sizeof on);
  std::unique_lock<std::shared_mutex> socketGuard(socketLock_);
  socket_ = fd;
  opened_ = true;
  return 1;
}

uint16_t CUdpSocket::GetLocalPort() const {
  std::shared_lock<std::shared_mutex> guard(socketLock_);
  if (socket_ < 0) return 0;
  sockaddr_in sa;
  socklen_t length = sizeof sa;
  if (getsockname(socket_, reinterpret_cast<sockaddr*>(&sa), &length) != 0) return 0;
  return ntohs(sa.sin_port);
}

int CUdpSocket::Send(uint32_t address, uint16_t port, const void* data, size_t length) {
  if (data == nullptr && length > 0) return 0;
  std::shared_lock<std::shared_mutex> guard(socketLock_);
  if (socket_ < 0) return 0;
  if (address != destinationAddress_ || port != destinationPort_) {
    destinationAddress_ = address;
    destinationPort_ = port;
    refused_ = false;
  }
  if (refused_) return 0;
  const sockaddr_in sa = MakeSocketAddress(address, port);
  ssize_t sent;
  for (int refusals = 0;;) {
    sent = sendto(socket_, data, length, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&sa),
                  sizeof sa);
    if (sent >= 0) break;
    if (errno == EINTR) continue;
    // The ICMP answer to an earlier request is reported by the socket's next call, this
    // send included, which then sent nothing: note it and send again.
    if (errno == EAGAIN || errno == EWOULDBLOCK || !IsPassingReceiveError(errno) || ++refusals > 4) {
      break;
    }
    ReadErrorQueue();
    if (refused_) return 0;
  }
  return sent >= 0 && static_cast<size_t>(sent) == length ? 1 : 0;
}

void CUdpSocket::ReadErrorQueue() {
  for (;;) {
    sockaddr_in destination{};
    uint8_t payload[64];
    iovec part{payload, sizeof payload};
    alignas(cmsghdr) uint8_t control[256];
    msghdr message{};
    message.msg_name = &destination;
    message.msg_namelen = sizeof destination;
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    if (recvmsg(socket_, &message, MSG_ERRQUEUE | MSG_DONTWAIT) < 0) {
      if (errno == EINTR) continue;
      return;  // the queue is empty
    }
    // The answer's address is the destination of the request that it answers.
    const bool toDestination = message.msg_namelen >= sizeof destination &&
                               destination.sin_family == AF_INET &&
                               SocketAddressValue(destination) == destinationAddress_ &&
                               ntohs(destination.sin_port) == destinationPort_;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
      if (c->cmsg_level != IPPROTO_IP || c->cmsg_type != IP_RECVERR ||
          c->cmsg_len < CMSG_LEN(sizeof(sock_extended_err))) {
        continue;
      }
      sock_extended_err error;
      std::memcpy(&error, CMSG_DATA(c), sizeof error);
      if (toDestination && error.ee_origin == SO_EE_ORIGIN_ICMP &&
          error.ee_type == ICMP_DEST_UNREACH && error.ee_code == ICMP_PORT_UNREACH) {
        refused_ = true;
      }
    }
  }
}

int CUdpSocket::ReceiveNow(UdpDatagram* record) {
  for (;;) {
    if (receiveEnded_.load()) return -1;
    sockaddr_in from;
    socklen_t fromLength = sizeof from;
    // MSG_TRUNC: the datagram's real length, of which at most kUdpDatagramSize bytes are
    // stored; the rest is dropped with the datagram.
    const ssize_t received = recvfrom(socket_, record->data, sizeof record->data,
                                      MSG_DONTWAIT | MSG_TRUNC, reinterpret_cast<sockaddr*>(&from),
                                      &fromLength);
    if (received < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
      if (IsPassingReceiveError(errno)) {
        // An ICMP answer: see whether it refuses the destination.
        if (errno != EINTR) ReadErrorQueue();
        continue;
      }
      receiveEnded_.store(true);
      return -1;
    }
    if (fromLength < sizeof from || from.sin_family != AF_INET) continue;
    record->sender = SocketAddressValue(from);
    record->sendTime = 0;
    record->receiveTime = GetTickCount();
    record->length =
        static_cast<uint32_t>(std::min<size_t>(static_cast<size_t>(received), kUdpDatagramSize));
    return 1;
  }
}

void CUdpSocket::QueuePending() {
  std::shared_lock<std::shared_mutex> guard(socketLock_);
  if (socket_ < 0) return;
  UdpDatagram* spare = nullptr;
  for (;;) {
    if (spare == nullptr) spare = new (std::nothrow) UdpDatagram;
    if (spare == nullptr || ReceiveNow(spare) != 1) break;
    std::lock_guard<std::mutex> queueGuard(queueLock_);
    if (queue_.GetCount() < kMaxQueued && queue_.AddTail(spare) != nullptr) {
      // Under the lock, so that the count always matches the queue for FlushQueue.
      available_.Unlock();
      spare = nullptr;
    }
    // Otherwise the datagram is dropped and its record is the next spare.
  }
  delete spare;
}

CUdpSocket::Take CUdpSocket::TakeQueued(UdpDatagram* record) {
  for (;;) {
    const uint32_t result = WaitForMultipleObjects(2, waitHandles_, 0);
    if (result == WAIT_OBJECT_0 + 1) return Take::kStopped;
    if (result != WAIT_OBJECT_0) return Take::kNone;
    UdpDatagram* taken = nullptr;
    {
      std::lock_guard<std::mutex> guard(queueLock_);
      if (!queue_.IsEmpty()) taken = static_cast<UdpDatagram*>(queue_.RemoveHead());
    }
    if (taken != nullptr) {
      std::memcpy(record, taken, sizeof *record);
      delete taken;
      return Take::kTaken;
    }
    // The count belonged to a record that a Close on another thread has just flushed;
    // the stop event is set by now, so the next look reports it.
  }
}

int CUdpSocket::WaitDatagram(UdpDatagram* record) { return WaitDatagramFor(record, timeout_); }

int CUdpSocket::WaitDatagramFor(UdpDatagram* record, uint32_t milliseconds) {
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
  for (;;) {
    // Queued datagrams are older than any the socket holds: they go first.
    const Take queued = TakeQueued(record);
    if (queued == Take::kStopped) return -1;
    if (queued == Take::kTaken) return 1;
    // Nothing listens where the request went: no reply can come.
    if (refused_) return 0;
    const uint32_t left = MillisecondsLeft(deadline);
    {
      std::shared_lock<std::shared_mutex> guard(socketLock_);
      if (socket_ >= 0 && !receiveEnded_.load()) {
        // poll first: it returns at once when a datagram is there, and otherwise is the
        // one sleep until one comes (or Close shuts the socket down).
        pollfd watched{socket_, POLLIN, 0};
        const int ready = poll(&watched, 1, static_cast<int>(left));
        if (ready < 0 && errno != EINTR) return 0;
        if (ready > 0) {
          // Close may have woken the poll: its stop comes before any datagram.
          if (WaitForSingleObject(waitHandles_[1], 0) == WAIT_OBJECT_0) return -1;
          // An ICMP answer came (the error queue would keep poll awake): read it.
          if ((watched.revents & POLLERR) != 0) ReadErrorQueue();
          if (ReceiveNow(record) == 1) return 1;
        }
        if (ready != 0 || left > 0) continue;
        return 0;
      }
    }
    // Never opened, closed, or no longer receiving: only the stop can come.
    if (left == 0) return 0;
    const uint32_t result = WaitForMultipleObjects(2, waitHandles_, left);
    if (result == WAIT_OBJECT_0 + 1) return -1;
    if (result != WAIT_OBJECT_0) return 0;
    // A queued count: give it back so that the queue's look above takes it with its
    // record.
    available_.Unlock();
  }
}

int CUdpSocket::SendAndWait(uint32_t address, uint16_t port, const void* data, size_t length,
                            UdpDatagram* record, int* attemptIndex) {
  FlushQueue(true);
  UdpDatagram received;
  for (int attempt = 0; attempt < attempts_; ++attempt) {
    const uint32_t sendTime = GetTickCount();
    if (!Send(address, port, data, length)) return 0;
    // One deadline per attempt: datagrams from other hosts do not move it.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_);
    for (;;) {
      const int got = WaitDatagramFor(&received, MillisecondsLeft(deadline));
      if (got < 0) {
        if (attemptIndex != nullptr) *attemptIndex = -1;
        return 0;
      }
      if (got == 0) break;
      if (received.sender == address) {
        std::memcpy(record, &received, sizeof *record);
        record->sendTime = sendTime;
        if (attemptIndex != nullptr) *attemptIndex = attempt;
        return 1;
      }
      // A foreign datagram that was already there at the deadline ends the attempt too,
      // so a flood cannot keep it going.
      if (Clock::now() >= deadline) break;
    }
  }
  return 0;
}

int CUdpSocket::SetAttempts(int count) {
  attempts_ = std::clamp(count, 1, 10);
  return attempts_;
}

uint32_t CUdpSocket::SetTimeout(uint32_t milliseconds) {
  timeout_ = std::clamp<uint32_t>(milliseconds, 100, 5000);
  return timeout_;
}

int CUdpSocket::Close() {
  SetEvent(waitHandles_[1]);
  {
    MutexLock guard(closeLock_);
    // Only Close closes the socket, and Closes take turns: it stays open until below.
    const int fd = socket_;
    if (fd >= 0) {
      // Wakes a caller's poll at once (an unconnected socket answers ENOTCONN, and is
      // shut down all the same); the caller then sees the stop event.
      shutdown(fd, SHUT_RDWR);
      std::unique_lock<std::shared_mutex> socketGuard(socketLock_);
      close(fd);
      socket_ = -1;
    }
  }
  FlushQueue(false);
  return 1;
}

uint32_t CUdpSocket::GetQueuedCount() {
  QueuePending();
  std::lock_guard<std::mutex> guard(queueLock_);
  return queue_.GetCount();
}

void CUdpSocket::FlushQueue(bool dropPending) {
  if (dropPending) {
    std::shared_lock<std::shared_mutex> guard(socketLock_);
    UdpDatagram dropped;
    if (socket_ >= 0) {
      while (ReceiveNow(&dropped) == 1) {
      }
    }
  }
  std::lock_guard<std::mutex> guard(queueLock_);
  while (!queue_.IsEmpty()) {
    delete static_cast<UdpDatagram*>(queue_.RemoveHead());
    // The count was raised with the record under this lock; it is there unless a wait on
    // another thread took it just now and will find the queue empty.
    available_.Lock(0);
  }
}
