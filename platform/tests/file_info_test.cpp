#include "platform/file_info.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/system_time.h"
#include "platform/tests/scoped_temp_dir.h"

namespace {

class FileInfoTest : public ::testing::Test {
 protected:
  ScopedTempDir dir_;
};

TEST_F(FileInfoTest, LastWriteKeepsTheNanosecondsAsTicks) {
  const std::string path = dir_.Write("five.txt", "12345");
  // 2001-02-03 04:05:06.123456789 UTC
  const timespec times[2] = {{981173106, 0}, {981173106, 123456789}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  FILETIME lastWrite{};
  uint32_t size = 0;
  ASSERT_EQ(GetFileLastWriteAndSize(path.c_str(), &lastWrite, &size), 1);
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(FileTimeToU64(lastWrite), (981173106ULL + 11644473600ULL) * 10000000ULL + 1234567ULL);
  SYSTEMTIME st{};
  ASSERT_EQ(FileTimeToSystemTime(&lastWrite, &st), 1);
  EXPECT_EQ(st.wYear, 2001);
  EXPECT_EQ(st.wMonth, 2);
  EXPECT_EQ(st.wDay, 3);
  EXPECT_EQ(st.wHour, 4);
  EXPECT_EQ(st.wMinute, 5);
  EXPECT_EQ(st.wSecond, 6);
  EXPECT_EQ(st.wMilliseconds, 123);
}

TEST_F(FileInfoTest, SizeIsTheLow32Bits) {
  const std::string path = dir_.Write("sparse.bin", "");
  // A sparse file of 4 GiB + 7 bytes takes no room on the disk.
  const int fd = open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  const bool grown = ftruncate(fd, (1LL << 32) + 7) == 0;
  close(fd);
  if (!grown) GTEST_SKIP() << "the temporary file system refuses a 4 GiB file";
  uint32_t size = 0;
  ASSERT_EQ(GetFileLastWriteAndSize(path.c_str(), nullptr, &size), 1);
  EXPECT_EQ(size, 7u);
}

TEST_F(FileInfoTest, OutsMayBeNullAndFoldersCount) {
  const std::string path = dir_.Write("empty.txt", "");
  EXPECT_EQ(GetFileLastWriteAndSize(path.c_str(), nullptr, nullptr), 1);
  FILETIME lastWrite{};
  EXPECT_EQ(GetFileLastWriteAndSize(dir_.path().c_str(), &lastWrite, nullptr), 1);
  EXPECT_NE(FileTimeToU64(lastWrite), 0u);
}

TEST_F(FileInfoTest, NothingFoundGivesZeroAndLeavesTheOuts) {
  FILETIME lastWrite = U64ToFileTime(42);
  uint32_t size = 42;
  EXPECT_EQ(GetFileLastWriteAndSize(dir_.File("missing").c_str(), &lastWrite, &size), 0);
  EXPECT_EQ(GetFileLastWriteAndSize(dir_.File("missing/below").c_str(), &lastWrite, &size), 0);
  EXPECT_EQ(GetFileLastWriteAndSize("", &lastWrite, &size), 0);
  EXPECT_EQ(GetFileLastWriteAndSize(nullptr, &lastWrite, &size), 0);
  EXPECT_EQ(FileTimeToU64(lastWrite), 42u);
  EXPECT_EQ(size, 42u);
}

}  // namespace
