#include "shared/mapped_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "platform/file_mapping.h"
#include "platform/tests/scoped_temp_dir.h"

namespace {

int OpenDescriptorCount() {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++count;
  }
  return count;
}

TEST(MappedFile, MapsTheWholeFile) {
  const ScopedTempDir temp;
  const std::string bytes("GOF\0data\xFF", 9);
  CMappedFile file;
  ASSERT_EQ(file.Open(temp.Write("a.bin", bytes).c_str()), 1);
  ASSERT_NE(file.View(), nullptr);
  ASSERT_EQ(file.Size(), bytes.size());
  EXPECT_EQ(std::memcmp(file.View(), bytes.data(), bytes.size()), 0);
}

TEST(MappedFile, ConstructorOpensAndCloseEmpties) {
  const ScopedTempDir temp;
  CMappedFile file(temp.Write("b.bin", "xyz").c_str());
  ASSERT_NE(file.View(), nullptr);
  EXPECT_EQ(file.Size(), 3u);
  file.Close();
  EXPECT_EQ(file.View(), nullptr);
  EXPECT_EQ(file.Size(), 0u);
  file.Close();  // harmless twice
}

TEST(MappedFile, FilesThatCannotBeMappedLeaveItClosed) {
  const ScopedTempDir temp;
  const std::string missing = temp.File("missing.bin");
  const std::string empty = temp.Write("empty.bin", "");
  const std::string folder = temp.path();
  for (const std::string& path : {missing, empty, folder}) {
    CMappedFile file;
    EXPECT_EQ(file.Open(path.c_str()), 0) << path;
    EXPECT_EQ(file.View(), nullptr) << path;
    EXPECT_EQ(file.Size(), 0u) << path;
    CMappedFile constructed(path.c_str());
    EXPECT_EQ(constructed.View(), nullptr) << path;
  }
}

TEST(MappedFile, NoDescriptorIsLeftBehind) {
  const ScopedTempDir temp;
  const std::string good = temp.Write("c.bin", "abc");
  const std::string empty = temp.Write("d.bin", "");
  const int before = OpenDescriptorCount();
  {
    CMappedFile file;
    EXPECT_EQ(file.Open(empty.c_str()), 0);  // opened, then closed on the failure
    EXPECT_EQ(file.Open(good.c_str()), 1);
    EXPECT_EQ(file.Open(good.c_str()), 1);  // an open object is closed first
  }
  EXPECT_EQ(OpenDescriptorCount(), before);
}

TEST(MappedFile, ViewOutlivesNothingButTheObject) {
  const ScopedTempDir temp;
  // Reopening another file replaces the view; the old one is unmapped.
  CMappedFile file(temp.Write("e.bin", "first").c_str());
  ASSERT_EQ(file.Open(temp.Write("f.bin", "second!").c_str()), 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.View()), file.Size()), "second!");
}

TEST(MappedFile, DescriptorIsNotInheritedAndReadOnly) {
  const ScopedTempDir temp;
  const MappableFile fd = OpenMappableFile(temp.Write("g.bin", "abc").c_str());
  ASSERT_NE(fd, kInvalidMappableFile);
  EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_EQ(fcntl(fd, F_GETFL) & O_ACCMODE, O_RDONLY);
  uint64_t size = 0;
  EXPECT_EQ(GetMappableFileSize(fd, &size), 1);
  EXPECT_EQ(size, 3u);
  EXPECT_EQ(MapFileView(fd, 0), nullptr);  // nothing to map
  CloseMappableFile(fd);
  EXPECT_EQ(OpenMappableFile(temp.File("none").c_str()), kInvalidMappableFile);
}

}  // namespace
