// A TCP port of 127.0.0.1 that one test process keeps to itself, so that tests which start
// the real agent run side by side instead of taking turns on its fixed port.
//
// Ports are taken from kTestPortFirst..kTestPortLast, below the system's range of
// ephemeral ports, so no client socket of another test is ever given one. Test processes
// agree through a lock file per port (flock, held open until the process ends, released
// by the kernel even when the process is killed); a port that something else has bound
// is passed over.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "platform/socket_address.h"

inline constexpr uint32_t kTestPortAddress = 0x0100007F;  // 127.0.0.1, as socket_address.h
inline constexpr uint16_t kTestPortFirst = 20000;
inline constexpr uint16_t kTestPortLast = 29999;

namespace test_port_detail {

// True when nothing listens on (or holds) 127.0.0.1:port right now.
inline bool CanBind(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const int yes = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  const sockaddr_in address = MakeSocketAddress(kTestPortAddress, port);
  const bool free = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return free;
}

inline uint16_t Reserve() {
  const std::string folder = "/tmp/zentavel-test-ports";
  mkdir(folder.c_str(), 01777);
  const unsigned span = kTestPortLast - kTestPortFirst + 1;
  // Processes started together begin their search in different places.
  const unsigned start = static_cast<unsigned>(getpid()) * 7919u % span;
  for (unsigned i = 0; i < span; ++i) {
    const uint16_t port = static_cast<uint16_t>(kTestPortFirst + (start + i) % span);
    const std::string path = folder + "/" + std::to_string(port);
    const int fd = open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) continue;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      close(fd);
      continue;
    }
    if (CanBind(port)) return port;  // fd stays open: the lock is held until the end
    close(fd);
  }
  return 0;
}

}  // namespace test_port_detail

// This process's port, reserved on the first call; 0 when every port of the range is
// taken.
inline uint16_t TestPort() {
  static const uint16_t port = test_port_detail::Reserve();
  return port;
}
