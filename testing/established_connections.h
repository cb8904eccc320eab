// How many TCP connections of this machine are established towards one address and port,
// read from the kernel's table (/proc/net/tcp): the sessions that consoles hold at an
// agent, seen from outside the console. 0 when the table cannot be read.
#pragma once

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

// address in the byte order of a socket address (first octet in the lowest byte), which
// is how the table prints it on this machine; port a plain number.
inline size_t EstablishedConnectionsTo(uint32_t address, uint16_t port) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the heading
  char remote[32];
  std::snprintf(remote, sizeof remote, "%08X:%04X", static_cast<unsigned>(address), static_cast<unsigned>(port));
  size_t count = 0;
  while (std::getline(table, line)) {
    // "  sl  local_address rem_address   st ..."
    char local[64] = {};
    char rem[64] = {};
    char state[8] = {};
    if (std::sscanf(line.c_str(), " %*s %63s %63s %7s", local, rem, state) != 3) continue;
    if (std::string(rem) == remote && std::string(state) == "01") ++count;
  }
  return count;
}
