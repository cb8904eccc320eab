// What the running game server tests share: the tests' own game "Test Game" installed in
// a folder of the test (its games.ini and GOF file in a data folder, the test game program
// tests/game/test_game_main.cpp as its dedicated server), the console-control component
// registered by zvregsvr into the test's store (once per test program, then copied), and
// looks at the game's processes from outside.
//
// REQUIRES the definitions ZV_TEST_GAME_PATH, ZV_GAMESRVCOM_PATH and ZVREGSVR_PATH.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "shared/game_ini.h"
#include "agent/game_server.h"
#include "agent/tests/registered_store.h"
#include "agent/tests/server_records.h"
#include "testing/test_console.h"
#include "platform/registry/registry.h"
#include "platform/registry/tests/temp_hives.h"
#include "shared/registry_key.h"
#include "testing/allowed_processors.h"
#include "testing/run_program.h"

extern char** environ;

namespace running_test {

inline constexpr char kGameId[] = "Test Game";
inline constexpr char kExitWord[] = "stop";
// A guard against hangs, never a speed goal.
inline constexpr int kGenerousMs = 30000;
// How long a stop waits for the test game to end on its exit command before terminating
// it. A game that obeys ends long before, even on a busy machine, and the stop returns
// then; only a game that ignores the command costs the whole wait.
inline constexpr uint32_t kTestStopWaitMs = 10000;
// A test that stops a game that ignores its exit command (which costs the whole wait)
// needs only as long as the game takes to read the command and write its note: it stops
// first with kFirstStopWaitMs and goes again with twice the wait while a game was
// terminated before it read the command (see StoppedBeforeItRead), up to kLastStopWaitMs,
// beyond what a busy machine needs; where a note is then still missing, the test fails.
inline constexpr uint32_t kFirstStopWaitMs = 500;
inline constexpr uint32_t kLastStopWaitMs = 16000;

// The tests' games.ini: "Test Game" passes its exit command and its start-up properties
// "hostname" (quoted: one argument) and "mode" (the test game's switches) on its command
// line; "No Folder Game" is not installed; "Ini Test Game" is configured from a template.
inline constexpr char kGamesIni[] =
    "[Games]\n"
    "Game1=Test Game\n"
    "Game2=No Folder Game\n"
    "Game3=Ini Test Game\n"
    "\n"
    "[Test Game]\n"
    "Exe=bin/testded\n"
    "GOF=testgame.gof\n"
    "CmdLine=+exit stop -port %port% -ip %addr% +name \"%hostname%\" %mode%\n"
    "CfgDir=cfg\n"
    "exit=stop\n"
    "\n"
    "[No Folder Game]\n"
    "Exe=bin/testded\n"
    "GOF=testgame.gof\n"
    "\n"
    "[Ini Test Game]\n"
    "Exe=bin/testded\n"
    "GOF=testgame.gof\n"
    "CmdLine=+exit stop\n"
    "CfgDir=cfg\n"
    "CfgExt=ini\n"
    "TemplateINI=template.ini\n"
    "exit=stop\n";

inline constexpr char kGof[] =
    "class TestGame\n"
    "{\n"
    "    [Display(\"Host Name\"), Default(\"Test Server\"), IniSection(\"Server\")]\n"
    "    string hostname;\n"
    "\n"
    "    [Display(\"Mode\")]\n"
    "    string mode;\n"
    "\n"
    "    [Display(\"Initial Level\"), Default(\"start\")]\n"
    "    string initlevel;\n"
    "\n"
    "    [Display(\"Set Port\"), ConsoleCommand(\"set port %1\")]\n"
    "    void SetPort(uint32 port);\n"
    "\n"
    "    [Display(\"Set Property\"), ConsoleCommand(\"set %1 \\\"%2\\\"\")]\n"
    "    void SetProperty(string name, string value);\n"
    "\n"
    "    [Display(\"Set Level\"), ConsoleCommand(\"map %1\")]\n"
    "    void SetLevel(string level);\n"
    "};\n";

// The file's bytes; "" when it cannot be read. A /proc file of a process that ends while
// it is read fails the read, which libstdc++'s file buffer reports by throwing.
inline std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  try {
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  } catch (const std::ios_base::failure&) {
    return std::string();
  }
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  ASSERT_TRUE(out.good()) << path;
}

// Polls until done() holds; false when it still does not after timeoutMs.
inline bool WaitUntil(const std::function<bool()>& done, int timeoutMs = kGenerousMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// zvregsvr /s (with /u: unregisters) on the console-control component, in the test's
// store. Its exit code.
inline int RegisterGameSrvCom(bool unregister = false) {
  std::vector<std::string> args{"/s", ZV_GAMESRVCOM_PATH};
  if (unregister) args.insert(args.begin(), "/u");
  const int code = RunProgram(ZVREGSVR_PATH, args).code;
  RegCloseHives();  // read what the tool wrote anew
  return code;
}

// One start of the test game, as its run file tells it.
struct GameRun {
  pid_t pid = 0;
  std::string cwd;
  std::vector<std::string> args;
};

// The test game installed under root: root/data holds games.ini and the GOF file (the
// game data folder), root/game is the game folder with bin/testded and cfg/.
class TestGameInstall {
 public:
  // Writes the files and the "GameFolders" value of "Test Game" and "Ini Test Game".
  void Install(const std::string& root) {
    dataFolder_ = root + "/data";
    gameFolder_ = root + "/game";
    std::filesystem::create_directories(dataFolder_);
    std::filesystem::create_directories(gameFolder_ + "/bin");
    std::filesystem::create_directories(gameFolder_ + "/cfg");
    WriteFile(dataFolder_ + "/" + kGamesIniName, kGamesIni);
    WriteFile(dataFolder_ + "/testgame.gof", kGof);
    std::filesystem::create_symlink(ZV_TEST_GAME_PATH, gameFolder_ + "/bin/testded");
    CRegistryKey key(HKEY_LOCAL_MACHINE);
    for (const char* game : {"Test Game", "Ini Test Game"}) {
      ASSERT_EQ(key.CreateAndSetString(HKEY_LOCAL_MACHINE, kGameFoldersKeyPath, game,
                                       gameFolder_.c_str()),
                1);
    }
  }

  const std::string& dataFolder() const { return dataFolder_; }
  const std::string& gameFolder() const { return gameFolder_; }
  std::string ExePath() const { return gameFolder_ + "/bin/testded"; }

  // Every start of the game so far, in no particular order.
  std::vector<GameRun> Runs() const {
    std::vector<GameRun> runs;
    for (const auto& entry : std::filesystem::directory_iterator(gameFolder_)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("run-", 0) != 0 || name.size() < 4 || name.substr(name.size() - 4) != ".txt") continue;
      GameRun run;
      std::string text = ReadFile(entry.path().string());
      size_t start = 0;
      while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        if (line.rfind("pid=", 0) == 0) run.pid = std::stoi(line.substr(4));
        if (line.rfind("cwd=", 0) == 0) run.cwd = line.substr(4);
        if (line.rfind("arg=", 0) == 0) run.args.push_back(line.substr(4));
        start = end + 1;
      }
      runs.push_back(run);
    }
    return runs;
  }
  size_t CountRuns() const { return Runs().size(); }

  // Forgets every start so far, for a test that goes again (the notes of the games stay:
  // they are kept by pid).
  void ForgetRuns() const {
    for (const auto& entry : std::filesystem::directory_iterator(gameFolder_)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("run-", 0) == 0) std::filesystem::remove(entry.path());
    }
  }

  // Waits until count starts (or more) have been recorded.
  bool WaitForRuns(size_t count) const {
    return WaitUntil([&] { return CountRuns() >= count; });
  }

  // Every line the game read from its console, each with its line feed.
  std::string Input(pid_t pid) const {
    return ReadFile(gameFolder_ + "/input-" + std::to_string(pid) + ".txt");
  }

  // The child that the game started with +stubborn_child; 0 when there is none.
  pid_t ChildOf(pid_t pid) const {
    const std::string text = ReadFile(gameFolder_ + "/child-" + std::to_string(pid) + ".txt");
    return text.empty() ? 0 : static_cast<pid_t>(std::stol(text));
  }

  // The pids of the detached helpers the run started (+detached_helpers): in a group of
  // their own, in a session of their own, double-forked, in a session of their own with
  // an empty environment; empty until it wrote them.
  std::vector<pid_t> HelpersOf(pid_t pid) const {
    std::vector<pid_t> helpers;
    std::istringstream lines(ReadFile(gameFolder_ + "/helpers-" + std::to_string(pid) + ".txt"));
    for (long helper = 0; lines >> helper;) helpers.push_back(static_cast<pid_t>(helper));
    return helpers;
  }

  // What the game wrote when it got its exit command ("bye" or "ignored"); "" when it
  // did not get it.
  std::string StopNote(pid_t pid) const {
    return ReadFile(gameFolder_ + "/stop-" + std::to_string(pid) + ".txt");
  }

 private:
  std::string dataFolder_;
  std::string gameFolder_;
};

// True when a test whose stops waited waitMs should go again with twice the wait: one of
// the games (pids) was stopped before it had read its exit command, which it notes at
// once, and the wait is still short of kLastStopWaitMs.
inline bool StoppedBeforeItRead(const TestGameInstall& game, const std::vector<pid_t>& pids,
                                uint32_t waitMs) {
  if (waitMs >= kLastStopWaitMs) return false;
  const bool tooSoon = std::any_of(pids.begin(), pids.end(),
                                   [&](pid_t pid) { return game.StopNote(pid).empty(); });
  if (tooSoon) {
    std::printf("A game was stopped before it read its exit command (stop wait %u ms); going again.\n",
                static_cast<unsigned>(waitMs));
  }
  return tooSoon;
}

// The console-control component, as RegisteredStoreTest takes it.
struct ConsoleControl {
  static std::vector<std::string> Libraries() { return {ZV_GAMESRVCOM_PATH}; }
};

// A test with its own store, the component registered in it and the test game installed
// in its folder as the game data folder of this process.
class TestGameFixture : public RegisteredStoreTest<ConsoleControl> {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(RegisteredStoreTest::SetUp());
    ASSERT_NO_FATAL_FAILURE(game_.Install(folder_));
    SetGameDataFolder(game_.dataFolder().c_str());
  }
  void TearDown() override {
    SetGameDataFolder(nullptr);
    RegisteredStoreTest::TearDown();
  }

  TestGameInstall game_;
};

// 1 while the process exists and has not ended (a zombie has ended).
inline bool ProcessAlive(pid_t pid) {
  const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return false;
  const char state = stat[close + 2];
  return state != 'Z' && state != 'X';
}

inline bool WaitForProcessEnd(pid_t pid) {
  return WaitUntil([pid] { return !ProcessAlive(pid); });
}

inline int NiceOf(pid_t pid) {
  errno = 0;
  return getpriority(PRIO_PROCESS, static_cast<id_t>(pid));
}

// The processors the process may run on ("Cpus_allowed_list" of /proc: "1", "0-3").
inline std::string ProcessorsOf(pid_t pid) {
  const std::string status = ReadFile("/proc/" + std::to_string(pid) + "/status");
  const std::string key = "Cpus_allowed_list:";
  const size_t at = status.find(key);
  if (at == std::string::npos) return "?";
  size_t start = status.find_first_not_of(" \t", at + key.size());
  const size_t end = status.find('\n', start);
  return status.substr(start, end - start);
}

// A record's processor mask that names one processor the run may use (see
// allowed_processors.h), and what Cpus_allowed_list of a game started with it shows.
struct ProcessorMask {
  uint16_t mask = 0;
  std::string processors;
};

// Processor 0 is what a mask of 0 stands for, so the run's second processor is taken when
// the mask reaches it, else its first. A run on processors beyond the mask's 16 gets a
// mask of processor 1, which names none of its own: the game keeps the processors of its
// starter, this process's.
inline ProcessorMask OneProcessorMask() {
  std::vector<int> reachable;
  for (const int cpu : AllowedProcessors()) {
    if (cpu < 16) reachable.push_back(cpu);
  }
  if (reachable.empty()) return {0x2, ProcessorsOf(getpid())};
  const int cpu = reachable.size() >= 2 ? reachable[1] : reachable[0];
  return {static_cast<uint16_t>(1u << cpu), std::to_string(cpu)};
}

// A game server record written as the console would write it, with the game and the
// start-up properties ("name=value\n" lines).
inline void WriteRecord(const ServerId& id, const char* gameId, const std::string& properties,
                        uint32_t priorityClass = 0, uint16_t mask = 0, uint32_t autoStart = 0) {
  CGameServer server(0);
  server.SetIdentity(id.address, id.port);
  ASSERT_EQ(server.SaveSettings(SettingsRequest(id, SettingsWrite, std::string(gameId) + "\n" + properties,
                                                autoStart, mask, priorityClass),
                                1),
            1);
}

// Drops the record's start and stop stamps, for a test that goes again and looks at the
// stamps of its new start and stop only.
inline void ForgetStamps(const ServerId& id) {
  RegCloseHives();  // as KeyExists: another process may have written the record
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, RecordPath(id).c_str(), 0, KEY_SET_VALUE, &key),
            ERROR_SUCCESS);
  for (const char* name : {kLastStartedValue, kLastStoppedValue}) {
    const LSTATUS status = RegDeleteValue(key, name);
    EXPECT_TRUE(status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND) << name;
  }
  RegCloseKey(key);
  RegCloseHives();
}

// How often message occurs among the messages of the log's event lines.
inline size_t CountLogged(const std::string& log, const std::string& message) {
  const std::vector<std::string> events = EventMessages(log);
  return static_cast<size_t>(std::count(events.begin(), events.end(), message));
}

}  // namespace running_test
