#include "platform/socket_address.h"

#include <arpa/inet.h>

#include <cstring>

#include <gtest/gtest.h>

namespace {

TEST(SocketAddress, FirstOctetIsTheLowestByte) {
  const sockaddr_in sa = MakeSocketAddress(0x0401A8C0, 27777);  // 192.168.1.4
  EXPECT_EQ(sa.sin_family, AF_INET);
  EXPECT_EQ(ntohs(sa.sin_port), 27777);
  char text[INET_ADDRSTRLEN] = {};
  ASSERT_NE(inet_ntop(AF_INET, &sa.sin_addr, text, sizeof text), nullptr);
  EXPECT_STREQ(text, "192.168.1.4");
  const sockaddr_in zero{};
  EXPECT_EQ(std::memcmp(sa.sin_zero, zero.sin_zero, sizeof zero.sin_zero), 0);
}

TEST(SocketAddress, ValueComesBackFromTheAddress) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  ASSERT_EQ(inet_pton(AF_INET, "127.0.0.2", &sa.sin_addr), 1);
  EXPECT_EQ(SocketAddressValue(sa), 0x0200007Fu);
  for (const uint32_t value : {0u, 0x0100007Fu, 0xFFFFFFFFu, 0x01020304u}) {
    EXPECT_EQ(SocketAddressValue(MakeSocketAddress(value, 0)), value);
  }
}

}  // namespace
