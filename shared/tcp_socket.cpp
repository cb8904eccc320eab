#include "shared/tcp_socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "platform/socket_address.h"

namespace {

// The socket's own (getsockname) or its peer's (getpeername) IPv4 name. 1, or 0.
int NameOf(int fd, int (*query)(int, sockaddr*, socklen_t*), sockaddr_in* sa) {
  if (fd < 0) return 0;
  socklen_t length = sizeof *sa;
  return query(fd, reinterpret_cast<sockaddr*>(sa), &length) == 0 && sa->sin_family == AF_INET ? 1 : 0;
}

// A connect interrupted by a signal goes on in the background: wait for it to finish and
// take its outcome.
int FinishInterruptedConnect(int fd) {
  pollfd pfd{fd, POLLOUT, 0};
  int rc;
  do {
    rc = poll(&pfd, 1, -1);
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) return 0;
  int error = 0;
  socklen_t length = sizeof error;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return 0;
  if (error != 0) {
    errno = error;
    return 0;
  }
  return 1;
}

}  // namespace

CTcpSocket::~CTcpSocket() { Close(); }

int CTcpSocket::Create(uint16_t port, uint32_t localAddress) {
  Close();
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  handle_.store(fd);
  if (port != 0) {
    // A fixed port must be bindable again at once after the previous connection on it.
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  }
  const sockaddr_in sa = MakeSocketAddress(localAddress, port);
  return bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0 ? 1 : 0;
}

int CTcpSocket::Listen(int backlog) {
  const int fd = handle_.load();
  if (fd < 0) return 0;
  return listen(fd, backlog) == 0 ? 1 : 0;
}

int CTcpSocket::Accept(CTcpSocket& connection) {
  const int fd = handle_.load();
  if (fd < 0) return 0;
  int accepted;
  do {
    accepted = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    // ECONNABORTED: a console that gave up before it was taken; wait for the next one.
  } while (accepted < 0 && (errno == EINTR || errno == ECONNABORTED));
  if (accepted < 0) return 0;
  connection.Close();
  std::lock_guard<std::mutex> lock(connection.closeLock_);
  connection.handle_.store(accepted);
  return 1;
}

void CTcpSocket::TakeFrom(CTcpSocket& other) {
  if (&other == this) return;
  int fd;
  {
    std::lock_guard<std::mutex> lock(other.closeLock_);
    fd = other.handle_.exchange(-1);
  }
  Close();
  std::lock_guard<std::mutex> lock(closeLock_);
  handle_.store(fd);
}

int CTcpSocket::SetNonBlocking(bool nonBlocking) {
  const int fd = handle_.load();
  if (fd < 0) return 0;
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0) return 0;
  const int wanted = nonBlocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  return wanted == flags || fcntl(fd, F_SETFL, wanted) == 0 ? 1 : 0;
}

bool CTcpSocket::WaitForHangUp(uint32_t timeoutMs) const {
  const int fd = handle_.load();
  if (fd < 0) return true;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    // Only the end of the stream counts: POLLHUP and POLLERR are reported whatever is asked.
    pollfd pfd{fd, POLLRDHUP, 0};
    const int rc = poll(&pfd, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (rc < 0 && errno != EINTR) return true;
    if (rc > 0) return true;
  }
}

int CTcpSocket::Connect(uint32_t address, uint16_t port) {
  const int fd = handle_.load();
  if (fd < 0) return 0;
  const sockaddr_in sa = MakeSocketAddress(address, port);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0) return 1;
  return errno == EINTR ? FinishInterruptedConnect(fd) : 0;
}

int CTcpSocket::Connect(uint32_t address, uint16_t port, uint32_t timeoutMs) {
  const int fd = handle_.load();
  if (fd < 0) return 0;
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return 0;
  const sockaddr_in sa = MakeSocketAddress(address, port);
  int connected = connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0 ? 1 : 0;
  if (!connected && (errno == EINPROGRESS || errno == EINTR)) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    pollfd pfd{fd, POLLOUT, 0};
    int rc;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      rc = poll(&pfd, 1, static_cast<int>(std::max<int64_t>(0, left.count())));
      if (rc >= 0 || errno != EINTR) break;
    }
    if (rc == 0) {
      errno = ETIMEDOUT;
    } else if (rc > 0) {
      int error = 0;
      socklen_t length = sizeof error;
      if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0) {
        if (error == 0) connected = 1;
        else errno = error;
      }
    }
  }
  const int saved = errno;
  fcntl(fd, F_SETFL, flags);
  errno = saved;
  return connected;
}

int CTcpSocket::SetTimeouts(uint32_t receiveMs, uint32_t sendMs) {
  const int fd = handle_.load();
  if (fd < 0) return 0;
  const timeval receive{static_cast<time_t>(receiveMs / 1000),
                        static_cast<suseconds_t>(receiveMs % 1000 * 1000)};
  const timeval send{static_cast<time_t>(sendMs / 1000),
                     static_cast<suseconds_t>(sendMs % 1000 * 1000)};
  return setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &receive, sizeof receive) == 0 &&
                 setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send, sizeof send) == 0
             ? 1
             : 0;
}

int CTcpSocket::Send(const void* data, size_t length) {
  const int fd = handle_.load();
  if (fd < 0) return 0;
  const char* next = static_cast<const char*>(data);
  while (length > 0) {
    const ssize_t sent = send(fd, next, length, MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return 0;
    }
    next += sent;
    length -= static_cast<size_t>(sent);
  }
  return 1;
}

long CTcpSocket::Receive(void* buffer, size_t room) {
  const int fd = handle_.load();
  if (fd < 0) {
    errno = EBADF;
    return -1;
  }
  ssize_t received;
  do {
    received = recv(fd, buffer, room, 0);
  } while (received < 0 && errno == EINTR);
  return static_cast<long>(received);
}

int CTcpSocket::GetPeerName(uint32_t* address, uint16_t* port) const {
  sockaddr_in sa;
  if (!NameOf(handle_.load(), getpeername, &sa)) return 0;
  if (address != nullptr) *address = SocketAddressValue(sa);
  if (port != nullptr) *port = ntohs(sa.sin_port);
  return 1;
}

uint32_t CTcpSocket::GetPeerAddress() const {
  uint32_t address = 0;
  return GetPeerName(&address) ? address : 0;
}

uint16_t CTcpSocket::GetLocalPort() const {
  sockaddr_in sa;
  return NameOf(handle_.load(), getsockname, &sa) ? ntohs(sa.sin_port) : 0;
}

void CTcpSocket::Close() {
  std::lock_guard<std::mutex> lock(closeLock_);
  const int fd = handle_.exchange(-1);
  if (fd < 0) return;
  if (closeMode_ == CloseMode::Abortive) {
    const linger off{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &off, sizeof off);
  }
  // Not retried on EINTR: on Linux the descriptor is gone whatever close reports.
  close(fd);
}

void CTcpSocket::Shutdown() {
  std::lock_guard<std::mutex> lock(closeLock_);
  const int fd = handle_.load();
  if (fd >= 0) shutdown(fd, SHUT_RDWR);
}
