#include "platform/file_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/tests/beneath_open.h"
#include "platform/tests/scoped_temp_dir.h"

namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(WriteFileAtomically, CreatesAndReplacesWholeFiles) {
  ScopedTempDir dir;
  const std::string path = dir.File("schedule.bin");
  ASSERT_EQ(WriteFileAtomically(path.c_str(), "first", 5), 1);
  EXPECT_EQ(ReadAll(path), "first");
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  ASSERT_EQ(WriteFileAtomically(path.c_str(), "2nd", 3), 1);
  EXPECT_EQ(ReadAll(path), "2nd");
  ASSERT_EQ(WriteFileAtomically(path.c_str(), "", 0), 1);
  EXPECT_EQ(ReadAll(path), "");
  EXPECT_FALSE(std::filesystem::exists(path + ".new"));
}

TEST(WriteFileAtomically, FailureLeavesTheOldFileAndNoLeftovers) {
  ScopedTempDir dir;
  // A folder in the way of the rename: the write fails and the folder stays.
  const std::string blocked = dir.File("blocked");
  std::filesystem::create_directory(blocked);
  std::filesystem::create_directory(blocked + "/inside");
  EXPECT_EQ(WriteFileAtomically(blocked.c_str(), "x", 1), 0);
  EXPECT_TRUE(std::filesystem::is_directory(blocked));
  EXPECT_FALSE(std::filesystem::exists(blocked + ".new"));

  // A missing folder: nothing is created anywhere.
  const std::string missing = dir.File("no/such/file");
  EXPECT_EQ(WriteFileAtomically(missing.c_str(), "x", 1), 0);
  EXPECT_FALSE(std::filesystem::exists(dir.File("no")));
}

// Whatever was left at the new file's name (a crashed writer's file, or a hard link of a
// file elsewhere) is removed, never written into; a hard link at the name itself loses only
// the name. The other file keeps its bytes either way.
TEST(WriteFileAtomically, NeverWritesIntoALeftoverOrAHardLink) {
  ScopedTempDir dir;
  const std::string path = dir.File("game.cfg");
  const std::string elsewhere = dir.File("elsewhere.txt");
  for (const std::string& name : {path + ".new", path}) {
    SCOPED_TRACE(name);
    std::filesystem::remove(path);
    std::filesystem::remove(path + ".new");
    dir.Write("elsewhere.txt", "precious");
    ASSERT_EQ(link(elsewhere.c_str(), name.c_str()), 0);
    ASSERT_EQ(WriteFileAtomically(path.c_str(), "mine", 4), 1);
    EXPECT_EQ(ReadAll(path), "mine");
    EXPECT_EQ(ReadAll(elsewhere), "precious");
    EXPECT_FALSE(std::filesystem::exists(path + ".new"));
    struct stat st {};
    ASSERT_EQ(stat(elsewhere.c_str(), &st), 0);
    EXPECT_EQ(st.st_nlink, 1u);
  }
  // A crashed writer's leftover, bigger than the new contents: none of it stays.
  dir.Write("game.cfg.new", std::string(100, 'x'));
  ASSERT_EQ(WriteFileAtomically(path.c_str(), "short", 5), 1);
  EXPECT_EQ(ReadAll(path), "short");
}

// Two processes replacing one file at once: each replacement is whole, never a mix of
// the two writers' bytes, and every reader sees one of the two contents.
TEST(WriteFileAtomically, TwoProcessesWritingOneFileNeverMixTheirBytes) {
  ScopedTempDir dir;
  const std::string path = dir.File("shared.bin");
  constexpr size_t kSize = 256 * 1024;
  constexpr int kRounds = 40;
  auto wholeFromOneWriter = [&](const std::string& text) {
    return text == std::string(kSize, 'a') || text == std::string(kSize, 'b');
  };
  pid_t writers[2];
  for (int w = 0; w < 2; ++w) {
    writers[w] = fork();
    ASSERT_GE(writers[w], 0);
    if (writers[w] == 0) {
      const std::string payload(kSize, w == 0 ? 'a' : 'b');
      int bad = 0;
      for (int round = 0; round < kRounds; ++round) {
        if (WriteFileAtomically(path.c_str(), payload.data(), payload.size()) != 1) bad = 1;
        if (!wholeFromOneWriter(ReadAll(path))) bad = 1;
      }
      _exit(bad);
    }
  }
  for (const pid_t writer : writers) {
    int status = 0;
    ASSERT_EQ(waitpid(writer, &status, 0), writer);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a write failed or mixed";
  }
  EXPECT_TRUE(wholeFromOneWriter(ReadAll(path)));
}

// CFolder ----------------------------------------------------------------------------------

// The kernel keeps the way beneath the base folder; where it cannot (no openat2), the walk
// part by part refuses every link and "..". Each way, by the kernel and by the walk: 0
// when the folder opens, else the error and the part at which it stopped.
TEST(CFolder, OpensBelowOnlyWhatStaysBeneathTheBase) {
  ScopedTempDir dir;
  std::filesystem::create_directories(dir.File("game/cfg/sub"));
  std::filesystem::create_directories(dir.File("outside/sub"));
  ASSERT_EQ(symlink(dir.File("outside").c_str(), dir.File("game/linked").c_str()), 0);
  ASSERT_EQ(symlink(dir.File("game/cfg").c_str(), dir.File("game/absolute").c_str()), 0);
  ASSERT_EQ(symlink("../outside", dir.File("game/up").c_str()), 0);
  ASSERT_EQ(symlink("cfg", dir.File("game/inside").c_str()), 0);
  ASSERT_EQ(symlink("../cfg", dir.File("game/cfg/back").c_str()), 0);
  ASSERT_EQ(symlink("loop", dir.File("game/loop").c_str()), 0);
  dir.Write("game/plain", "");
  struct Outcome {
    int error;  // 0: opened
    const char* stoppedAt;
  };
  const struct {
    const char* relative;
    Outcome kernel;
    Outcome walk;
  } rows[] = {
      {"linked/sub", {EXDEV, "linked"}, {ELOOP, "linked"}},              // absolute, out
      {"absolute/sub", {EXDEV, "absolute"}, {ELOOP, "absolute"}},        // absolute, in
      {"up/sub", {EXDEV, "up"}, {ELOOP, "up"}},                          // relative, out
      {"cfg/../linked", {EXDEV, "cfg/../linked"}, {EINVAL, "cfg/.."}},
      {"../game/cfg", {EXDEV, ".."}, {EINVAL, ".."}},
      {"loop/sub", {ELOOP, "loop"}, {ELOOP, "loop"}},
      {"cfg/missing/sub", {ENOENT, "cfg/missing"}, {ENOENT, "cfg/missing"}},
      {"plain/sub", {ENOTDIR, "plain"}, {ENOTDIR, "plain"}},
      {"inside/sub", {0, ""}, {ELOOP, "inside"}},                        // relative, in
      {"cfg/back/sub", {0, ""}, {ELOOP, "cfg/back"}},
      {"cfg/../cfg/sub", {0, ""}, {EINVAL, "cfg/.."}},
      {"/cfg/./sub/", {0, ""}, {0, ""}},
  };
  for (const bool kernel : {true, false}) {
    if (kernel && !KernelOpensBeneath()) continue;  // its walk is the one below
    UseKernelBeneathOpen(kernel);
    for (const auto& row : rows) {
      SCOPED_TRACE(std::string(row.relative) + (kernel ? " by the kernel" : " by the walk"));
      const Outcome& expected = kernel ? row.kernel : row.walk;
      CFolder folder;
      std::string stoppedAt = "stale";
      errno = 0;
      const int opened = folder.OpenBelow(dir.File("game").c_str(), row.relative, &stoppedAt);
      EXPECT_EQ(opened, expected.error == 0 ? 1 : 0);
      EXPECT_EQ(folder.IsOpen(), opened == 1);
      if (opened == 0) {
        EXPECT_EQ(errno, expected.error);
        EXPECT_EQ(stoppedAt, expected.stoppedAt);
        continue;
      }
      ASSERT_EQ(folder.ReplaceFile("27960.cfg", "inside", 6), 1);
      EXPECT_EQ(ReadAll(dir.File("game/cfg/sub/27960.cfg")), "inside");
      ASSERT_EQ(unlink(dir.File("game/cfg/sub/27960.cfg").c_str()), 0);
    }
  }
  UseKernelBeneathOpen(true);
  EXPECT_TRUE(std::filesystem::is_empty(dir.File("outside/sub")));
}

// The folder is opened once: a swap of any name on the way after the opening leads
// nowhere, the files go where it was opened.
TEST(CFolder, StaysWithWhatItOpened) {
  ScopedTempDir dir;
  std::filesystem::create_directories(dir.File("game/cfg/sub"));
  std::filesystem::create_directories(dir.File("outside/sub"));
  CFolder folder;
  ASSERT_EQ(folder.OpenBelow(dir.File("game").c_str(), "./cfg//sub/"), 1);
  // Every name on the way swapped for a link to the outside folder, after the opening.
  ASSERT_EQ(rename(dir.File("game/cfg").c_str(), dir.File("game/cfg-real").c_str()), 0);
  ASSERT_EQ(symlink(dir.File("outside").c_str(), dir.File("game/cfg").c_str()), 0);
  ASSERT_EQ(folder.ReplaceFile("27960.cfg", "inside", 6), 1);
  std::string text;
  EXPECT_EQ(folder.ReadFile("27960.cfg", 100, &text), CFolder::ReadStatus::kRead);
  EXPECT_EQ(text, "inside");
  EXPECT_EQ(ReadAll(dir.File("game/cfg-real/sub/27960.cfg")), "inside");
  EXPECT_TRUE(std::filesystem::is_empty(dir.File("outside/sub")));
}

// Only a regular file is read, and only one with one name unless other names are allowed;
// nothing at the name is followed.
TEST(CFolder, ReadsOnlyARegularFileAndOneWithOtherNamesWhenAllowed) {
  ScopedTempDir dir;
  const std::string elsewhere = dir.Write("elsewhere.txt", "secret");
  chmod(elsewhere.c_str(), 0640);
  std::filesystem::create_directories(dir.File("cfg/folder"));
  dir.Write("cfg/plain", "plain text");
  chmod(dir.File("cfg/plain").c_str(), 0640);
  dir.Write("cfg/large", std::string(5000, 'x'));
  ASSERT_EQ(symlink(elsewhere.c_str(), dir.File("cfg/link").c_str()), 0);
  ASSERT_EQ(link(elsewhere.c_str(), dir.File("cfg/hard").c_str()), 0);
  ASSERT_EQ(mkfifo(dir.File("cfg/fifo").c_str(), 0600), 0);
  CFolder folder;
  ASSERT_EQ(folder.Open(dir.File("cfg").c_str()), 1);
  using Read = CFolder::ReadStatus;
  const struct {
    const char* name;
    Read status;       // other names refused
    Read statusWhenAllowed;
    const char* text;  // on kRead
    nlink_t names;
  } rows[] = {
      {"plain", Read::kRead, Read::kRead, "plain text", 1},
      {"missing", Read::kMissing, Read::kMissing, "", 0},
      {"link", Read::kLink, Read::kLink, "", 0},
      {"hard", Read::kManyNames, Read::kRead, "secret", 2},
      {"folder", Read::kNotRegular, Read::kNotRegular, "", 0},
      {"fifo", Read::kNotRegular, Read::kNotRegular, "", 0},
      {"large", Read::kFailed, Read::kFailed, "", 0},  // beyond the limit of 4096 bytes
  };
  for (const auto otherNames : {CFolder::OtherNames::kRefused, CFolder::OtherNames::kRead}) {
    const bool allowed = otherNames == CFolder::OtherNames::kRead;
    for (const auto& row : rows) {
      const Read expected = allowed ? row.statusWhenAllowed : row.status;
      SCOPED_TRACE(std::string(row.name) + (allowed ? ", other names read" : ""));
      std::string text = "stale";
      struct stat info {};
      EXPECT_EQ(folder.ReadFile(row.name, 4096, &text, &info, otherNames), expected);
      EXPECT_EQ(text, expected == Read::kRead ? row.text : "");
      if (expected == Read::kRead) {
        EXPECT_EQ(info.st_mode & 07777, 0640u);
        EXPECT_EQ(info.st_nlink, row.names);
      }
    }
  }
  std::string text;
  errno = 0;
  EXPECT_EQ(folder.ReadFile("large", 4096, &text), CFolder::ReadStatus::kFailed);
  EXPECT_EQ(errno, EFBIG);
  EXPECT_EQ(folder.ReadFile("large", 5000, &text), CFolder::ReadStatus::kRead);
  EXPECT_EQ(text.size(), 5000u);
  EXPECT_EQ(ReadAll(elsewhere), "secret");
}

// A link at the name is replaced, never followed; a link at the new file's name fails the
// write and stays; the file gets exactly the bits asked for, whatever the umask.
TEST(CFolder, ReplacesALinkAndRefusesOneAtTheNewName) {
  ScopedTempDir dir;
  const std::string elsewhere = dir.Write("elsewhere.txt", "precious");
  std::filesystem::create_directories(dir.File("cfg"));
  ASSERT_EQ(symlink(elsewhere.c_str(), dir.File("cfg/27960.cfg").c_str()), 0);
  CFolder folder;
  ASSERT_EQ(folder.Open(dir.File("cfg").c_str()), 1);
  const mode_t umaskBefore = umask(0077);
  EXPECT_EQ(folder.ReplaceFile("27960.cfg", "mine", 4, 0644), 1);
  umask(umaskBefore);
  EXPECT_EQ(ReadAll(elsewhere), "precious");
  struct stat st {};
  ASSERT_EQ(lstat(dir.File("cfg/27960.cfg").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0644u);

  ASSERT_EQ(symlink(elsewhere.c_str(), dir.File("cfg/27960.cfg.new").c_str()), 0);
  errno = 0;
  EXPECT_EQ(folder.ReplaceFile("27960.cfg", "again", 5), 0);
  EXPECT_EQ(errno, ELOOP);
  EXPECT_EQ(ReadAll(dir.File("cfg/27960.cfg")), "mine");
  EXPECT_EQ(ReadAll(elsewhere), "precious");
  ASSERT_EQ(lstat(dir.File("cfg/27960.cfg.new").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

}  // namespace
