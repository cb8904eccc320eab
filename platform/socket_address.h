// IPv4 socket addresses from and to the u32 address values that the sockets, the wire
// records and the local host's address list pass around.
//
// An address value keeps the first octet in its lowest byte (127.0.0.1 is 0x0100007F):
// the byte order of a socket address, whose s_addr holds the first octet first in memory.
// Both functions go byte by byte, so the value means the same on a host of either byte
// order.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <cstring>

// An AF_INET socket address for address and port (host order; 0: any).
inline sockaddr_in MakeSocketAddress(uint32_t address, uint16_t port) {
  sockaddr_in sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  const uint8_t octets[4] = {static_cast<uint8_t>(address), static_cast<uint8_t>(address >> 8),
                             static_cast<uint8_t>(address >> 16),
                             static_cast<uint8_t>(address >> 24)};
  std::memcpy(&sa.sin_addr.s_addr, octets, sizeof octets);
  return sa;
}

// The address value of an AF_INET socket address (the family is not checked).
inline uint32_t SocketAddressValue(const sockaddr_in& sa) {
  uint8_t octets[4];
  std::memcpy(octets, &sa.sin_addr.s_addr, sizeof octets);
  return static_cast<uint32_t>(octets[0]) | static_cast<uint32_t>(octets[1]) << 8 |
         static_cast<uint32_t>(octets[2]) << 16 | static_cast<uint32_t>(octets[3]) << 24;
}
