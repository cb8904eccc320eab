#include "platform/local_host.h"

#include <algorithm>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <set>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

bool IsLoopback(uint32_t address) { return (ntohl(address) >> 24) == 127; }

std::string Text(uint32_t address) {
  in_addr in{};
  in.s_addr = address;
  return inet_ntoa(in);
}

TEST(LocalHostTest, AddressesAreLocalUniqueAndLoopbackLast) {
  const std::vector<uint32_t> addresses = GetLocalIPv4Addresses();
  ASSERT_FALSE(addresses.empty());
  EXPECT_NE(std::find(addresses.begin(), addresses.end(), htonl(INADDR_LOOPBACK)),
            addresses.end())
      << "127.0.0.1 (socket byte order: first octet in the lowest byte)";
  EXPECT_EQ(std::set<uint32_t>(addresses.begin(), addresses.end()).size(), addresses.size())
      << "an address twice";
  const auto firstLoopback = std::find_if(addresses.begin(), addresses.end(), IsLoopback);
  EXPECT_TRUE(std::all_of(firstLoopback, addresses.end(), IsLoopback))
      << "a non-loopback address after a loopback one";
  // Each one is an address of this host: a socket can be bound to it.
  for (const uint32_t address : addresses) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = address;
    EXPECT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof(sa)), 0) << Text(address);
    close(fd);
  }
}

TEST(LocalHostTest, HostNameIsTheKernelsNodeName) {
  utsname names{};
  ASSERT_EQ(uname(&names), 0);
  const std::string name = GetLocalHostName();
  EXPECT_FALSE(name.empty());
  EXPECT_EQ(name, names.nodename);
}

}  // namespace
