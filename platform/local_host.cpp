#include "platform/local_host.h"

#include <algorithm>
#include <climits>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <unistd.h>

std::vector<uint32_t> GetLocalIPv4Addresses() {
  std::vector<uint32_t> addresses;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return addresses;
  std::vector<uint32_t> loopback;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    if ((entry->ifa_flags & IFF_UP) == 0) continue;
    const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
    const uint32_t address = in->sin_addr.s_addr;
    // 127.0.0.0/8 on any interface is loopback too.
    const bool isLoopback = (entry->ifa_flags & IFF_LOOPBACK) != 0 ||
                            (ntohl(address) >> 24) == IN_LOOPBACKNET;
    std::vector<uint32_t>& target = isLoopback ? loopback : addresses;
    if (std::find(target.begin(), target.end(), address) == target.end()) {
      target.push_back(address);
    }
  }
  freeifaddrs(list);
  for (const uint32_t address : loopback) {
    if (std::find(addresses.begin(), addresses.end(), address) == addresses.end()) {
      addresses.push_back(address);
    }
  }
  return addresses;
}

std::string GetLocalHostName() {
  char name[HOST_NAME_MAX + 1] = {};
  if (gethostname(name, sizeof(name) - 1) != 0) return std::string();
  return std::string(name);
}
