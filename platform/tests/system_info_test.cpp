// Host facts in the form of GetSystemInfo, GlobalMemoryStatus and GetComputerName: byte
// counts clamped to the 32-bit fields, the available memory from a meminfo fixture.

#include "platform/system_info.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

#include "platform/local_host.h"
#include "platform/tests/scoped_temp_dir.h"

namespace {

TEST(SystemInfo, ByteCountsAreClampedToTheirField) {
  EXPECT_EQ(ClampToU32(0), 0u);
  EXPECT_EQ(ClampToU32(0xFFFFFFFFull), 0xFFFFFFFFu);
  EXPECT_EQ(ClampToU32(0x100000000ull), 0xFFFFFFFFu);
  EXPECT_EQ(ClampToU32(64ull << 30), 0xFFFFFFFFu);  // 64 GB
}

TEST(SystemInfo, AvailableMemoryFromMemInfo) {
  ScopedTempDir dir;
  const std::string path = dir.path() + "/meminfo";
  const struct {
    const char* text;
    uint32_t available;  // 0: take sysinfo's figure, whatever it is
  } rows[] = {
      {"MemTotal:       16000000 kB\nMemFree:  100 kB\nMemAvailable:    1024 kB\n", 1024u * 1024},
      {"MemAvailable: 8388608 kB\n", 0xFFFFFFFFu},                   // 8 GB: clamped
      {"MemAvailable: 99999999999999999999 kB\n", 0xFFFFFFFFu},      // beyond 64 bits
      {"MemFree: 100 kB\n", 0},                                     // none: sysinfo
  };
  for (const auto& row : rows) {
    std::ofstream(path, std::ios::trunc) << row.text;
    MEMORYSTATUS status{};
    ASSERT_EQ(GlobalMemoryStatus(&status, path.c_str()), 1);
    EXPECT_GT(status.dwTotalPhys, 0u);
    if (row.available != 0) {
      EXPECT_EQ(status.dwAvailPhys, row.available) << row.text;
    }
  }
  MEMORYSTATUS missing{};
  ASSERT_EQ(GlobalMemoryStatus(&missing, (dir.path() + "/none").c_str()), 1);
  EXPECT_GT(missing.dwAvailPhys, 0u);
}

TEST(SystemInfo, WholeMemoryFiguresAreNotCutTo32Bits) {
  ScopedTempDir dir;
  const std::string path = dir.path() + "/meminfo";
  std::ofstream(path, std::ios::trunc) << "MemTotal: 25165824 kB\nMemAvailable: 20971520 kB\n";
  MEMORYSTATUSEX whole{};
  ASSERT_EQ(GlobalMemoryStatusEx(&whole, path.c_str()), 1);
  EXPECT_EQ(whole.ullAvailPhys, 20ull << 30);  // 20 GB, as the file says
  EXPECT_GT(whole.ullTotalPhys, 0u);
  MEMORYSTATUS cut{};
  ASSERT_EQ(GlobalMemoryStatus(&cut, path.c_str()), 1);
  EXPECT_EQ(cut.dwAvailPhys, 0xFFFFFFFFu);
  EXPECT_EQ(cut.dwTotalPhys, ClampToU32(whole.ullTotalPhys));
}

TEST(SystemInfo, ProcessorsAndComputerName) {
  SYSTEM_INFO info{};
  GetSystemInfo(&info);
  EXPECT_GE(info.dwNumberOfProcessors, 1u);

  char name[256];
  const std::string host = GetLocalHostName();
  EXPECT_EQ(GetComputerName(name, sizeof name), host.empty() ? 0 : 1);
  EXPECT_EQ(std::string(name), host.substr(0, 100));
  char small[4] = {'x', 'x', 'x', 'x'};
  GetComputerName(small, sizeof small);
  EXPECT_LT(std::strlen(small), sizeof small);
}

}  // namespace
