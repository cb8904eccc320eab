// The local host's name and IPv4 addresses.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// IPv4 addresses of the host's interfaces that are up, in the byte order of a socket
// address (first octet in the lowest byte): every non-loopback address first, then the
// loopback ones, each address once.
std::vector<uint32_t> GetLocalIPv4Addresses();

// The host name (gethostname), "" when it cannot be had.
std::string GetLocalHostName();
