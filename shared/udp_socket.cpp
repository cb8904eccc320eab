#include "shared/udp_socket.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <new>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <system_error>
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
  std::lock_guard<std::mutex> guard(closeLock_);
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
  const int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    close(fd);
    return 0;
  }
  receiving_.store(true);
  try {
    receiver_ = std::thread(&CUdpSocket::ReceiveThread, this, fd, wake);
  } catch (const std::system_error&) {
    receiving_.store(false);
    close(wake);
    close(fd);
    return 0;
  }
  socket_ = fd;
  wakeFd_ = wake;
  opened_ = true;
  return 1;
}

uint16_t CUdpSocket::GetLocalPort() const {
  std::lock_guard<std::mutex> guard(closeLock_);
  if (socket_ < 0) return 0;
  sockaddr_in sa;
  socklen_t length = sizeof sa;
  if (getsockname(socket_, reinterpret_cast<sockaddr*>(&sa), &length) != 0) return 0;
  return ntohs(sa.sin_port);
}

int CUdpSocket::Send(uint32_t address, uint16_t port, const void* data, size_t length) {
  if (data == nullptr && length > 0) return 0;
  std::lock_guard<std::mutex> guard(closeLock_);
  if (socket_ < 0) return 0;
  const sockaddr_in sa = MakeSocketAddress(address, port);
  ssize_t sent;
  do {
    sent = sendto(socket_, data, length, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&sa),
                  sizeof sa);
  } while (sent < 0 && errno == EINTR);
  return sent >= 0 && static_cast<size_t>(sent) == length ? 1 : 0;
}

void CUdpSocket::ReceiveThread(int fd, int wakeFd) {
  UdpDatagram* spare = new (std::nothrow) UdpDatagram;
  pollfd watched[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
  while (spare != nullptr && receiving_.load()) {
    // Not a blocking recvfrom: Close wakes this poll through wakeFd, which a close of the
    // socket from another thread would not do.
    if (poll(watched, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (watched[1].revents != 0 || !receiving_.load()) break;
    if (watched[0].revents == 0) continue;

    sockaddr_in from;
    socklen_t fromLength = sizeof from;
    // MSG_TRUNC: the datagram's real length, of which at most kUdpDatagramSize bytes are
    // stored; the rest is dropped with the datagram.
    const ssize_t received = recvfrom(fd, spare->data, sizeof spare->data, MSG_DONTWAIT | MSG_TRUNC,
                                      reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (received < 0) {
      if (IsPassingReceiveError(errno)) continue;
      break;
    }
    if (!receiving_.load()) break;
    if (fromLength < sizeof from || from.sin_family != AF_INET) continue;

    spare->sender = SocketAddressValue(from);
    spare->sendTime = 0;
    spare->length = static_cast<uint32_t>(std::min<size_t>(static_cast<size_t>(received), kUdpDatagramSize));
    bool queued = false;
    {
      std::lock_guard<std::mutex> guard(queueLock_);
      if (queue_.GetCount() < kMaxQueued) {
        spare->receiveTime = GetTickCount();
        if (queue_.AddTail(spare) != nullptr) {
          // Under the lock, so that the count always matches the queue for FlushQueue.
          available_.Unlock();
          queued = true;
        }
      }
    }
    // A dropped datagram leaves its record as the next spare.
    if (queued) spare = new (std::nothrow) UdpDatagram;
  }
  // Without a spare record nothing more can be queued: later waits time out.
  delete spare;
}

int CUdpSocket::WaitDatagram(UdpDatagram* record) { return WaitDatagramFor(record, timeout_); }

int CUdpSocket::WaitDatagramFor(UdpDatagram* record, uint32_t milliseconds) {
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
  for (;;) {
    const uint32_t result = WaitForMultipleObjects(2, waitHandles_, MillisecondsLeft(deadline));
    if (result == WAIT_OBJECT_0 + 1) return -1;
    if (result != WAIT_OBJECT_0) return 0;
    UdpDatagram* taken = nullptr;
    {
      std::lock_guard<std::mutex> guard(queueLock_);
      if (!queue_.IsEmpty()) taken = static_cast<UdpDatagram*>(queue_.RemoveHead());
    }
    if (taken != nullptr) {
      std::memcpy(record, taken, sizeof *record);
      delete taken;
      return 1;
    }
    // The count belonged to a record that a Close on another thread has just flushed;
    // the stop event is set by now, so the next wait reports it.
  }
}

int CUdpSocket::SendAndWait(uint32_t address, uint16_t port, const void* data, size_t length,
                            UdpDatagram* record, int* attemptIndex) {
  FlushQueue();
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
      // A foreign datagram that was already queued at the deadline ends the attempt too,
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
    // Held through the join: a second Close, or a Send, waits until the descriptors are
    // closed, and none is closed while the receiver may still poll it.
    std::lock_guard<std::mutex> guard(closeLock_);
    receiving_.store(false);
    if (receiver_.joinable()) {
      const uint64_t one = 1;
      // Cannot fail but on a counter overflow, which one write per Close never reaches.
      [[maybe_unused]] const ssize_t written = write(wakeFd_, &one, sizeof one);
      receiver_.join();
    }
    if (socket_ >= 0) close(socket_);
    if (wakeFd_ >= 0) close(wakeFd_);
    socket_ = -1;
    wakeFd_ = -1;
  }
  FlushQueue();
  return 1;
}

uint32_t CUdpSocket::GetQueuedCount() {
  std::lock_guard<std::mutex> guard(queueLock_);
  return queue_.GetCount();
}

void CUdpSocket::FlushQueue() {
  std::lock_guard<std::mutex> guard(queueLock_);
  while (!queue_.IsEmpty()) {
    delete static_cast<UdpDatagram*>(queue_.RemoveHead());
    // The count was raised with the record under this lock; it is there unless a wait on
    // another thread took it just now and will find the queue empty.
    available_.Lock(0);
  }
}
