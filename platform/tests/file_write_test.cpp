#include "platform/file_write.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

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

}  // namespace
