// A blocking TCP connection that speaks the console protocol's framing: every message
// starts with 6 bytes, of which bytes 4 and 5 hold its whole length (little-endian). Every
// wait is bounded, so a caller that waits for a reply that never comes fails instead of
// hanging. No test framework: the tests' consoles and the benchmarks' connections build
// on it.
#pragma once

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/socket_address.h"
#include "shared/console_protocol.h"
#include "shared/credential_block.h"

// A credential block for a logon, built in a millisecond of its own: the agent refuses a
// block it has seen, and two logons of the same user within one millisecond would carry
// the same block. False when it cannot be built.
inline bool BuildFreshCredentialBlock(const char* name, const char* password, CredentialBlock* block) {
  static std::atomic<uint32_t> lastTick{0};
  for (;;) {
    if (!BuildCredentialBlock(name, password, "", block)) return false;
    if (lastTick.exchange(GetCredentialTickCount(*block)) != GetCredentialTickCount(*block)) return true;
    usleep(500);
  }
}

class FramedConnection {
 public:
  FramedConnection() = default;
  ~FramedConnection() { Close(); }
  FramedConnection(const FramedConnection&) = delete;
  FramedConnection& operator=(const FramedConnection&) = delete;

  // Connects to address:port (socket byte order) from localAddress (0: the system's
  // choice), so that a caller can be a console of another address of this machine.
  // noDelay sends each request at once (TCP_NODELAY), as a client measured for latency
  // would.
  bool ConnectTo(uint32_t address, uint16_t port, uint32_t localAddress = 0, bool noDelay = false) {
    Close();
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return false;
    if (noDelay) {
      const int one = 1;
      setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    if (localAddress != 0) {
      const sockaddr_in local = MakeSocketAddress(localAddress, 0);
      if (bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) return false;
    }
    const sockaddr_in sa = MakeSocketAddress(address, port);
    return connect(fd_, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0;
  }

  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

  bool SendBytes(const void* data, size_t size) {
    const char* next = static_cast<const char*>(data);
    while (size > 0) {
      const ssize_t sent = send(fd_, next, size, MSG_NOSIGNAL);
      if (sent <= 0) return false;
      next += sent;
      size -= static_cast<size_t>(sent);
    }
    return true;
  }

  // One whole message: its 6 first bytes, then the rest of its length.
  bool ReceiveMessage(std::vector<uint8_t>* message, int timeoutMs) {
    message->assign(6, 0);
    if (!ReceiveExactly(message->data(), 6, timeoutMs)) return false;
    const size_t length = message->at(4) | static_cast<size_t>(message->at(5)) << 8;
    if (length < kMessageHeaderSize) return false;
    message->resize(length);
    return ReceiveExactly(message->data() + 6, length - 6, timeoutMs);
  }

  // size bytes, each read within timeoutMs of the one before.
  bool ReceiveExactly(uint8_t* data, size_t size, int timeoutMs) {
    while (size > 0) {
      pollfd pfd{fd_, POLLIN, 0};
      if (poll(&pfd, 1, timeoutMs) != 1) return false;
      const ssize_t n = recv(fd_, data, size, 0);
      if (n <= 0) return false;
      data += n;
      size -= static_cast<size_t>(n);
    }
    return true;
  }

 protected:
  int fd_ = -1;
};
