// Test fixture: a listener that holds a TCP port of every local address, so that an agent
// started meanwhile cannot create its own listener there.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

class TakenPort {
 public:
  TakenPort() = default;
  ~TakenPort() {
    if (fd_ >= 0) close(fd_);
  }
  TakenPort(const TakenPort&) = delete;  // owns the socket
  TakenPort& operator=(const TakenPort&) = delete;

  // Binds and listens on port of INADDR_ANY. true when the port is now held here.
  bool Take(uint16_t port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return false;
    // Bindable over connections of earlier tests that linger on the port; a listener
    // still keeps every other socket off it.
    const int on = 1;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_ANY);
    return setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 &&
           bind(fd_, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0 && listen(fd_, 1) == 0;
  }

 private:
  int fd_ = -1;
};
