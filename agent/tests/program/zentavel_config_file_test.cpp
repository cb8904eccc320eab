// The real zentavel writes a game server's configuration file before each start only
// inside the game folder, whatever someone who may write into the configuration folder
// plants there: hard links to files elsewhere at the file or its new copy, a template that
// is a link, links that lead out of the game folder, and names swapped for links while
// starts and stops go on. Links that stay inside the game folder are followed.

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "agent/tests/program/test_game_agent.h"
#include "agent/tests/running_game_support.h"
#include "platform/tests/beneath_open.h"

namespace {

using namespace running_test;

constexpr char kTemplate[] = "[Server]\r\nhostname=\r\n";

bool IsLink(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

// An intruder's thread that exchanges two names (RENAME_EXCHANGE) as fast as it can until
// it is stopped, so that a name that was a folder or a file is a link the next moment.
// With replant, whenever neither name is a link any more (a rename over one took it), a
// link to linkTarget is made again at the second name.
class NameSwapper {
 public:
  NameSwapper(std::string first, std::string second, std::string linkTarget = "")
      : first_(std::move(first)), second_(std::move(second)), linkTarget_(std::move(linkTarget)) {
    thread_ = std::thread([this] { Run(); });
  }
  ~NameSwapper() { Stop(); }
  NameSwapper(const NameSwapper&) = delete;
  NameSwapper& operator=(const NameSwapper&) = delete;

  // Stops the thread; the link is at the second name again.
  void Stop() {
    if (!thread_.joinable()) return;
    stop_ = true;
    thread_.join();
    if (IsLink(first_)) renameat2(AT_FDCWD, first_.c_str(), AT_FDCWD, second_.c_str(), RENAME_EXCHANGE);
  }
  size_t Swaps() const { return swaps_; }

 private:
  void Run() {
    while (!stop_) {
      if (renameat2(AT_FDCWD, first_.c_str(), AT_FDCWD, second_.c_str(), RENAME_EXCHANGE) == 0) ++swaps_;
      if (!linkTarget_.empty() && !IsLink(first_) && !IsLink(second_)) {
        unlink(second_.c_str());
        symlink(linkTarget_.c_str(), second_.c_str());
      }
      std::this_thread::yield();
    }
  }

  const std::string first_;
  const std::string second_;
  const std::string linkTarget_;
  std::atomic<bool> stop_{false};
  std::atomic<size_t> swaps_{0};
  std::thread thread_;
};

std::vector<std::string> NamesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

class ZentavelConfigFile : public TwoGameServersAgent {
 protected:
  static constexpr ServerId kIni{0, 27962};  // "(Default):27962", configured from the template

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(TwoGameServersAgent::SetUp());
    WriteRecord(kGame, kGameId, "hostname=Inside\n");
    WriteRecord(kIni, "Ini Test Game", "hostname=Inside\n");
    cfg_ = game_.gameFolder() + "/cfg";
    outside_ = folder_ + "/outside";
    std::filesystem::create_directories(outside_);
    WriteFile(cfg_ + "/template.ini", kTemplate);
  }

  MessageHeader ServerRequest(uint32_t code, const ServerId& id) {
    CMessageBuffer request;
    EXPECT_EQ(BuildServerRequest(code, id, request), 1);
    return ExchangeOrFail(admin_, request);
  }
  // Starts the server and stops it again when it started; whether it started.
  bool StartAndStop(const ServerId& id) {
    const MessageHeader started = ServerRequest(ReqStartServer, id);
    if (started.result != 1) return false;
    EXPECT_EQ(ServerRequest(ReqStopServer, id).result, 1u);
    return true;
  }
  size_t Logged(const std::string& message) { return CountLogged(ReadAgentLog(admin_), message); }

  std::string cfg_;      // the configuration folder of both games
  std::string outside_;  // a folder outside the game folder
};

// A hard link to a file outside the game folder, left at the file's name or at its new
// copy's: the start goes on and writes its own file in its place; the outside file keeps
// its bytes and its one other name.
TEST_F(ZentavelConfigFile, AHardLinkAtTheFileOrItsNewCopyLeavesItsOtherFileUntouched) {
  ASSERT_NO_FATAL_FAILURE(Start());
  const std::string outside = outside_ + "/precious.txt";
  const struct {
    ServerId id;
    const char* name;
    const char* written;  // what the start leaves under the file's name
  } rows[] = {
      {kGame, "27960.cfg.new", "set port 27960\r\n\r\nset hostname \"Inside\"\r\n"},
      {kGame, "27960.cfg", "set port 27960\r\n\r\nset hostname \"Inside\"\r\n"},
      {kIni, "27962.ini", "[Server]\r\nhostname=Inside\r\n"},
      {kIni, "27962.ini.new", "[Server]\r\nhostname=Inside\r\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    WriteFile(outside, "precious\n");
    const std::string name = cfg_ + "/" + row.name;
    unlink(name.c_str());  // what an earlier row's start left there
    ASSERT_EQ(link(outside.c_str(), name.c_str()), 0);
    EXPECT_TRUE(StartAndStop(row.id));
    EXPECT_EQ(ReadFile(outside), "precious\n");
    struct stat info {};
    ASSERT_EQ(stat(outside.c_str(), &info), 0);
    EXPECT_EQ(info.st_nlink, 1u);
    const std::string file = cfg_ + "/" + std::to_string(row.id.port) + (row.id.port == kIni.port ? ".ini" : ".cfg");
    EXPECT_EQ(ReadFile(file), row.written);
  }
}

// A template that is no plain file of the configuration folder (a link, a folder) is never
// read: the start fails and says why, and nothing of what it leads to reaches the game
// folder.
TEST_F(ZentavelConfigFile, ATemplateThatIsALinkIsNotCopied) {
  ASSERT_NO_FATAL_FAILURE(Start());
  const std::string secret = outside_ + "/secret.ini";
  WriteFile(secret, "[Server]\r\npassword=hunter2\r\n");
  const std::string templatePath = cfg_ + "/template.ini";
  const std::string reason = "Cannot start (Default):27962: the configuration file is not written: the template " +
                             templatePath;
  const struct {
    const char* what;
    std::function<int()> plant;
    std::string logged;
  } rows[] = {
      {"a link", [&] { return symlink(secret.c_str(), templatePath.c_str()); }, reason + " is a link."},
      {"a folder", [&] { return mkdir(templatePath.c_str(), 0700); }, reason + " is not a regular file."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    std::filesystem::remove_all(templatePath);
    std::filesystem::remove(cfg_ + "/27962.ini");
    ASSERT_EQ(row.plant(), 0);
    const MessageHeader header = ServerRequest(ReqStartServer, kIni);
    EXPECT_EQ(header.result, 0u);
    EXPECT_EQ(header.status, StatusStartFailed);
    EXPECT_EQ(Logged(row.logged), 1u);
    EXPECT_EQ(ReadFile(cfg_ + "/27962.ini").find("hunter2"), std::string::npos);
    EXPECT_EQ(ReadFile(secret), "[Server]\r\npassword=hunter2\r\n");
    if (header.result == 1) ServerRequest(ReqStopServer, kIni);
  }
  // A template of its own: the start goes on.
  std::filesystem::remove_all(templatePath);
  WriteFile(templatePath, kTemplate);
  EXPECT_TRUE(StartAndStop(kIni));
  EXPECT_EQ(ReadFile(cfg_ + "/27962.ini"), "[Server]\r\nhostname=Inside\r\n");
}

// A template with a second name, as an install shared by hard links (cp -al, rsync
// --link-dest) leaves it, whether that name lies outside the game folder or in another
// folder inside it: the start copies it and goes on, and the other name keeps its bytes.
TEST_F(ZentavelConfigFile, ATemplateWithASecondNameIsCopied) {
  ASSERT_NO_FATAL_FAILURE(Start());
  const std::string templatePath = cfg_ + "/template.ini";
  const std::string inside = game_.gameFolder() + "/shared";
  std::filesystem::create_directories(inside);
  for (const std::string& other : {outside_ + "/template.ini", inside + "/template.ini"}) {
    SCOPED_TRACE(other);
    std::filesystem::remove(templatePath);
    std::filesystem::remove(cfg_ + "/27962.ini");
    WriteFile(other, kTemplate);
    ASSERT_EQ(link(other.c_str(), templatePath.c_str()), 0);
    EXPECT_TRUE(StartAndStop(kIni));
    EXPECT_EQ(ReadFile(cfg_ + "/27962.ini"), "[Server]\r\nhostname=Inside\r\n");
    EXPECT_EQ(ReadFile(other), kTemplate);
    struct stat info {};
    ASSERT_EQ(stat(other.c_str(), &info), 0);
    EXPECT_EQ(info.st_nlink, 2u);
  }
}

// A configuration folder that is a link, or goes through links, that stay inside the game
// folder (as hosts that share one game install between instances set them up) takes the
// file wherever it leads inside; the start goes on.
TEST_F(ZentavelConfigFile, AFolderLinkThatStaysInsideTheGameFolderIsFollowed) {
  if (!KernelOpensBeneath()) GTEST_SKIP() << "no openat2: every link on the way is refused";
  ASSERT_NO_FATAL_FAILURE(Start());
  const std::string game = game_.gameFolder();
  const std::string real = game + "/instances/one/cfg";
  std::filesystem::create_directories(game + "/instances/one");
  std::filesystem::rename(cfg_, real);
  ASSERT_EQ(symlink("instances", (game + "/inst").c_str()), 0);
  for (const char* target : {"instances/one/cfg", "inst/one/cfg", "instances/one/../one/cfg"}) {
    SCOPED_TRACE(target);
    std::filesystem::remove(cfg_);
    ASSERT_EQ(symlink(target, cfg_.c_str()), 0);
    std::filesystem::remove(real + "/27960.cfg");
    std::filesystem::remove(real + "/27962.ini");
    EXPECT_TRUE(StartAndStop(kGame));
    EXPECT_TRUE(StartAndStop(kIni));
    EXPECT_EQ(ReadFile(real + "/27960.cfg"), "set port 27960\r\n\r\nset hostname \"Inside\"\r\n");
    EXPECT_EQ(ReadFile(real + "/27962.ini"), "[Server]\r\nhostname=Inside\r\n");
    EXPECT_EQ(ReadFile(real + "/template.ini"), kTemplate);
  }
}

// A configuration folder link that leads out of the game folder, relative or absolute, or
// that is absolute at all (even one that names a folder inside), fails the start and says
// why; nothing is written where it leads.
TEST_F(ZentavelConfigFile, AFolderLinkThatLeavesTheGameFolderFailsTheStart) {
  ASSERT_NO_FATAL_FAILURE(Start());
  const std::string game = game_.gameFolder();
  const std::string real = game + "/real-cfg";
  std::filesystem::rename(cfg_, real);
  WriteFile(outside_ + "/template.ini", kTemplate);  // so that the INI game finds one there too
  const std::string logged = "Cannot start (Default):27960: the configuration file is not written: its folder " +
                             cfg_ + "/ goes through the link " + cfg_ +
                             ", which could lead outside the game folder.";
  const std::string backOut = std::filesystem::relative(outside_, game).string();
  size_t refused = 0;
  for (const std::string& target : {backOut, "real-cfg/../" + backOut, outside_, real}) {
    SCOPED_TRACE(target);
    std::filesystem::remove(cfg_);
    ASSERT_EQ(symlink(target.c_str(), cfg_.c_str()), 0);
    EXPECT_FALSE(StartAndStop(kGame));
    EXPECT_FALSE(StartAndStop(kIni));
    EXPECT_EQ(Logged(logged), ++refused);
    EXPECT_EQ(NamesIn(outside_), std::vector<std::string>{"template.ini"});
    EXPECT_EQ(NamesIn(real), std::vector<std::string>{"template.ini"});
  }
}

// The configuration folder exchanged with a link to a folder outside, absolute or relative,
// over and over, while both games are started and stopped: no start writes anything there.
TEST_F(ZentavelConfigFile, AFolderSwappedForALinkDuringStartsIsNeverWrittenThrough) {
  ASSERT_NO_FATAL_FAILURE(Start());
  WriteFile(outside_ + "/template.ini", kTemplate);  // so that the INI game finds one there too
  const std::string swap = game_.gameFolder() + "/cfg-swap";
  const std::string backOut = std::filesystem::relative(outside_, game_.gameFolder()).string();
  for (const std::string& link : {outside_, backOut}) {
    SCOPED_TRACE(link);
    std::filesystem::remove(swap);
    ASSERT_EQ(symlink(link.c_str(), swap.c_str()), 0);
    constexpr int kCycles = 100;
    int started = 0;
    {
      NameSwapper swapper(cfg_, swap);
      for (int cycle = 0; cycle < kCycles; ++cycle) {
        if (StartAndStop(cycle % 2 == 0 ? kGame : kIni)) ++started;
        ASSERT_EQ(NamesIn(outside_), std::vector<std::string>{"template.ini"})
            << "written outside after " << cycle + 1 << " starts";
      }
      swapper.Stop();
      std::printf("%zu swaps, %d of %d starts went on\n", swapper.Swaps(), started, kCycles);
    }
    ASSERT_FALSE(IsLink(cfg_));
    EXPECT_EQ(ReadFile(outside_ + "/template.ini"), kTemplate);
    // With the folder left alone, the games start.
    EXPECT_TRUE(StartAndStop(kGame));
    EXPECT_TRUE(StartAndStop(kIni));
  }
}

// The INI file exchanged with a link to a file outside, over and over, while the INI game is
// started and stopped: the outside file keeps its bytes.
TEST_F(ZentavelConfigFile, AFileSwappedForALinkDuringStartsIsNeverWrittenThrough) {
  ASSERT_NO_FATAL_FAILURE(Start());
  const std::string outside = outside_ + "/precious.ini";
  WriteFile(outside, "precious\n");
  const std::string file = cfg_ + "/27962.ini";
  const std::string swap = cfg_ + "/swap.ini";
  WriteFile(file, kTemplate);
  ASSERT_EQ(symlink(outside.c_str(), swap.c_str()), 0);
  constexpr int kCycles = 100;
  int started = 0;
  {
    NameSwapper swapper(file, swap, outside);
    for (int cycle = 0; cycle < kCycles; ++cycle) {
      if (StartAndStop(kIni)) ++started;
      ASSERT_EQ(ReadFile(outside), "precious\n") << "written outside after " << cycle + 1 << " starts";
    }
    swapper.Stop();
    std::printf("%zu swaps, %d of %d starts went on\n", swapper.Swaps(), started, kCycles);
  }
  unlink(swap.c_str());
  if (IsLink(file)) unlink(file.c_str());
  EXPECT_TRUE(StartAndStop(kIni));
  EXPECT_EQ(ReadFile(file), "[Server]\r\nhostname=Inside\r\n");
}

}  // namespace
