// The machine root from ZENTAVEL_ROOT, and the runtime folder under it: made owner-only,
// refused when it is not a real folder of ours.

#include "platform/machine_root.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/tests/scoped_temp_dir.h"

namespace {

struct RootCase {
  std::optional<std::string> variable;  // nullopt: unset
  std::string root;
  std::string runtime;
};

class MachineRootFolderTest : public testing::TestWithParam<RootCase> {
 protected:
  ~MachineRootFolderTest() override { unsetenv("ZENTAVEL_ROOT"); }
};

TEST_P(MachineRootFolderTest, RootComesFromTheEnvironment) {
  const RootCase& c = GetParam();
  if (c.variable) {
    setenv("ZENTAVEL_ROOT", c.variable->c_str(), 1);
  } else {
    unsetenv("ZENTAVEL_ROOT");
  }
  EXPECT_EQ(GetMachineRootFolder(), c.root);
  EXPECT_EQ(GetRuntimeFolder(), c.runtime);
}

INSTANTIATE_TEST_SUITE_P(
    Values, MachineRootFolderTest,
    testing::Values(RootCase{std::nullopt, "/var/lib/zentavel", "/var/lib/zentavel/run"},
                    RootCase{"", "/var/lib/zentavel", "/var/lib/zentavel/run"},
                    RootCase{"/srv/zv", "/srv/zv", "/srv/zv/run"},
                    RootCase{"/srv/zv//", "/srv/zv", "/srv/zv/run"},
                    RootCase{"/", "/", "/run"}));

class RuntimeFolderTest : public testing::Test {
 protected:
  RuntimeFolderTest() : root_(temp_.File("a/b/root")) {
    setenv("ZENTAVEL_ROOT", root_.c_str(), 1);
  }
  ~RuntimeFolderTest() override { unsetenv("ZENTAVEL_ROOT"); }

  std::string run() const { return root_ + "/run"; }

  ScopedTempDir temp_;
  const std::string root_;
};

mode_t ModeOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

TEST_F(RuntimeFolderTest, CreatesMissingFoldersOwnerOnly) {
  int fd = -1;
  errno = 0;
  EXPECT_EQ(OpenRuntimeFolder(false, &fd), 0);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(fd, -1);

  ASSERT_EQ(OpenRuntimeFolder(true, &fd), 1);
  EXPECT_GE(fd, 0);
  close(fd);
  for (const std::string& folder : {temp_.File("a"), temp_.File("a/b"), root_, run()}) {
    EXPECT_EQ(ModeOf(folder), 0700u) << folder;
  }
  ASSERT_EQ(OpenRuntimeFolder(false, &fd), 1) << "found once made";
  close(fd);
}

TEST_F(RuntimeFolderTest, WideModeIsNarrowedWhenCreating) {
  ASSERT_TRUE(std::filesystem::create_directories(run()));
  ASSERT_EQ(chmod(run().c_str(), 0777), 0);
  int fd = -1;
  ASSERT_EQ(OpenRuntimeFolder(false, &fd), 1);
  close(fd);
  EXPECT_EQ(ModeOf(run()), 0777u) << "only looking changes nothing";
  ASSERT_EQ(OpenRuntimeFolder(true, &fd), 1);
  close(fd);
  EXPECT_EQ(ModeOf(run()), 0700u);
}

TEST_F(RuntimeFolderTest, WhatIsNotARealFolderIsRefused) {
  ASSERT_TRUE(std::filesystem::create_directories(root_ + "/elsewhere"));
  std::filesystem::create_directory_symlink(root_ + "/elsewhere", run());
  for (const bool create : {false, true}) {
    int fd = -1;
    errno = 0;
    EXPECT_EQ(OpenRuntimeFolder(create, &fd), 0) << "a symbolic link, create " << create;
    EXPECT_TRUE(errno == ELOOP || errno == ENOTDIR) << errno;
    EXPECT_EQ(fd, -1);
  }
  std::filesystem::remove(run());
  std::ofstream(run()) << "a file";
  for (const bool create : {false, true}) {
    int fd = -1;
    errno = 0;
    EXPECT_EQ(OpenRuntimeFolder(create, &fd), 0) << "a file, create " << create;
    EXPECT_EQ(errno, ENOTDIR);
  }
}

TEST_F(RuntimeFolderTest, FolderOfAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "making a folder of another user needs root";
  ASSERT_TRUE(std::filesystem::create_directories(run()));
  ASSERT_EQ(chown(run().c_str(), 65534, 65534), 0);
  for (const bool create : {false, true}) {
    int fd = -1;
    errno = 0;
    EXPECT_EQ(OpenRuntimeFolder(create, &fd), 0);
    EXPECT_EQ(errno, EACCES);
  }
}

}  // namespace
