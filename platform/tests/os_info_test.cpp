#include "platform/os_info.h"

#include <cctype>
#include <cstring>
#include <string>
#include <sys/utsname.h>

#include <gtest/gtest.h>

#include "platform/local_host.h"
#include "platform/tests/scoped_temp_dir.h"

namespace {

TEST(OsInfoTest, KernelReleaseGivesThreeNumbers) {
  struct Case {
    const char* release;
    uint32_t major, minor, build;
  };
  const Case cases[] = {
      {"6.1.0-18-amd64", 6, 1, 0},
      {"5.15.153.1-microsoft-standard-WSL2", 5, 15, 153},
      {"4.19.0", 4, 19, 0},
      {"6.8", 6, 8, 0},
      {"3", 3, 0, 0},
      {"6.1-rc7", 6, 1, 0},
      {"6..1", 6, 0, 0},
      {"", 0, 0, 0},
      {"abc", 0, 0, 0},
      {"99999999999.2.3", 0, 2, 3},  // too large for 32 bits
      {"4294967295.4294967296.7", 4294967295u, 0, 7},
  };
  for (const Case& c : cases) {
    OSVERSIONINFO info{};
    std::memset(&info, 0x5A, sizeof(info));
    ParseKernelRelease(c.release, &info);
    EXPECT_EQ(info.dwMajorVersion, c.major) << c.release;
    EXPECT_EQ(info.dwMinorVersion, c.minor) << c.release;
    EXPECT_EQ(info.dwBuildNumber, c.build) << c.release;
    EXPECT_EQ(info.szCSDVersion[0], 0x5A) << "other fields stay";
  }
}

TEST(OsInfoTest, GetVersionExReportsTheRunningKernelAsNt) {
  utsname names{};
  ASSERT_EQ(uname(&names), 0);
  OSVERSIONINFO info{};
  std::memset(&info, 0x5A, sizeof(info));
  ASSERT_EQ(GetVersionEx(&info), 1);
  EXPECT_EQ(info.dwPlatformId, VER_PLATFORM_WIN32_NT);
  OSVERSIONINFO expected{};
  ParseKernelRelease(names.release, &expected);
  EXPECT_GT(info.dwMajorVersion, 0u) << names.release;
  EXPECT_EQ(info.dwMajorVersion, expected.dwMajorVersion);
  EXPECT_EQ(info.dwMinorVersion, expected.dwMinorVersion);
  EXPECT_EQ(info.dwBuildNumber, expected.dwBuildNumber);
  const size_t length = strnlen(info.szCSDVersion, sizeof(info.szCSDVersion));
  ASSERT_LT(length, sizeof(info.szCSDVersion)) << "terminated";
  EXPECT_EQ(std::string(info.szCSDVersion), std::string(names.version).substr(0, 127));
}

class ServerMachineTest : public ::testing::Test {
 protected:
  std::string Chassis(const char* text) { return dir_.Write("chassis_type", text); }
  ScopedTempDir dir_;
};

TEST_F(ServerMachineTest, ServerChassisTypesOnly) {
  struct Case {
    const char* text;
    int expected;
  };
  const Case cases[] = {
      {"17\n", 1},  // main server chassis
      {"23\n", 1},  // rack mount
      {"25\n", 1},  // multi-system
      {"28\n", 1},  // blade
      {"29", 1},    // blade enclosure, no line feed
      {"  23 \n", 1},
      {"3\n", 0},   // desktop
      {"10\n", 0},  // notebook
      {"1\n", 0},
      {"2\n", 0},
      {"24\n", 0},
      {"0\n", 0},
      {"\n", 0},
      {"", 0},
      {"17x\n", 0},
      {"-17\n", 0},
      {"Rack Mount Chassis\n", 0},
      {"1700000000000000000000017\n", 0},
  };
  for (const Case& c : cases) {
    const std::string path = Chassis(c.text);
    EXPECT_EQ(IsServerMachine(nullptr, path.c_str()), c.expected) << '"' << c.text << '"';
  }
  EXPECT_EQ(IsServerMachine(nullptr, dir_.File("missing").c_str()), 0);
  EXPECT_EQ(IsServerMachine(nullptr, dir_.path().c_str()), 0) << "a folder";
}

TEST_F(ServerMachineTest, OnlyTheLocalHostIsAsked) {
  const std::string path = Chassis("23\n");
  const std::string host = GetLocalHostName();
  ASSERT_FALSE(host.empty());
  std::string upper = host;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(IsServerMachine(nullptr, path.c_str()), 1);
  EXPECT_EQ(IsServerMachine("", path.c_str()), 1);
  EXPECT_EQ(IsServerMachine(host.c_str(), path.c_str()), 1);
  EXPECT_EQ(IsServerMachine(upper.c_str(), path.c_str()), 1) << "letter case ignored";
  EXPECT_EQ(IsServerMachine(("\\\\" + host).c_str(), path.c_str()), 1) << "UNC form";
  EXPECT_EQ(IsServerMachine(("x" + host).c_str(), path.c_str()), 0);
  EXPECT_EQ(IsServerMachine((host + "x").c_str(), path.c_str()), 0);
  EXPECT_EQ(IsServerMachine("no-such-host.invalid", path.c_str()), 0);
}

}  // namespace
