// The agent's running game servers (CRunningServers), in this process: starts that
// overlap, watch threads and the restart rule, the automatic start, shut-down, and
// property commands, with the test game (tests/game) behind the real console-control
// component.

#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agent/agent_server.h"
#include "agent/tests/running_game_support.h"
#include "platform/tick_count.h"

namespace {

using namespace running_test;
using testing::HasSubstr;

constexpr ServerId kGame{0, 27960};
constexpr ServerId kOther{0x0100007F, 27961};  // 127.0.0.1:27961

class RunningServers : public TestGameFixture {
 protected:
  void SetUp() override {
    TestGameFixture::SetUp();
    options_.stopWaitMs = kTestStopWaitMs;
  }
  void TearDown() override {
    agent_.reset();  // its shut-down stops what still runs
    TestGameFixture::TearDown();
  }

  CAgentServer& Agent() {
    if (!agent_) agent_ = std::make_unique<CAgentServer>(options_);
    return *agent_;
  }
  std::string Log() { return Agent().GetLog().GetText(); }
  size_t Logged(const std::string& message) { return CountLogged(Log(), message); }

  // The pid of the start not among known, once it has written its run file.
  pid_t NewRun(const std::vector<pid_t>& known) {
    pid_t found = 0;
    WaitUntil([&] {
      for (const GameRun& run : game_.Runs()) {
        if (std::find(known.begin(), known.end(), run.pid) == known.end()) found = run.pid;
      }
      return found != 0;
    });
    return found;
  }

  // Types "crash" into the game server's console and waits until its watch thread has
  // dealt with the end (the terminated line is logged, and IsServerRunning waits for the
  // end of that stop, restart included).
  int CrashAndCountRunning(const ServerId& id, const std::string& name, size_t terminatedBefore) {
    EXPECT_EQ(Agent().SendConsoleText(id.address, id.port, "crash\n"), 1);
    EXPECT_TRUE(WaitUntil([&] { return Logged(name + " terminated unexpectedly.") > terminatedBefore; }));
    return Agent().GetRunningServers().IsServerRunning(id.address, id.port);
  }

  AgentOptions options_;
  std::unique_ptr<CAgentServer> agent_;
};

TEST_F(RunningServers, StartsThatOverlapLaunchOneProcess) {
  WriteRecord(kGame, kGameId, "");
  constexpr int kStarters = 8;
  std::vector<std::thread> starters;
  std::vector<int> results(kStarters, -1);
  CConsoleUser user("starter");
  CAgentServer& agent = Agent();
  for (int i = 0; i < kStarters; ++i) {
    starters.emplace_back([&, i] { results[i] = agent.GetRunningServers().StartServer(kGame.address, kGame.port, user); });
  }
  for (std::thread& starter : starters) starter.join();
  EXPECT_THAT(results, testing::Each(1));
  EXPECT_EQ(Agent().GetRunningServers().IsServerRunning(kGame.address, kGame.port), 1);
  EXPECT_EQ(Logged("Starting (Default):27960 for 'starter'..."), 1u);
  EXPECT_EQ(Logged("(Default):27960 started."), 1u);
  ASSERT_TRUE(game_.WaitForRuns(1));
  EXPECT_EQ(game_.CountRuns(), 1u);
  EXPECT_EQ(Agent().GetRunningServers().CountWatchThreads(), 1u);
}

TEST_F(RunningServers, TheRestartRuleCountsTheMonotonicClock) {
  ScopedFakeTickCount clock(1000);
  WriteRecord(kGame, kGameId, "");
  ASSERT_EQ(Agent().GetRunningServers().StartServer(kGame.address, kGame.port, StartupUser), 1);
  const pid_t first = NewRun({});

  // 20 s after its start: restarted as the auto-restart daemon, with a new process.
  clock.Advance(20000);
  EXPECT_EQ(CrashAndCountRunning(kGame, "(Default):27960", 0), 1);
  EXPECT_EQ(Logged("Starting (Default):27960 for 'Auto-Restart Daemon'..."), 1u);
  const pid_t second = NewRun({first});
  EXPECT_NE(second, 0);
  EXPECT_TRUE(ProcessAlive(second));

  // 10 s after that start: terminated, and not started again.
  clock.Advance(10000);
  EXPECT_EQ(CrashAndCountRunning(kGame, "(Default):27960", 1), 0);
  EXPECT_EQ(Logged("Starting (Default):27960 for 'Auto-Restart Daemon'..."), 1u);
  EXPECT_EQ(game_.CountRuns(), 2u);
  EXPECT_EQ(Logged("(Default):27960 stopped by 'Auto-Restart Daemon'."), 0u);
  EXPECT_TRUE(WaitUntil([&] { return Agent().GetRunningServers().CountWatchThreads() == 0; }));
}

TEST_F(RunningServers, AWatchThreadLeavesAServerStartedAnewAlone) {
  options_.restartMinimumRunMs = 0;
  WriteRecord(kGame, kGameId, "");
  ASSERT_EQ(Agent().GetRunningServers().StartServer(kGame.address, kGame.port, StartupUser), 1);
  const pid_t first = NewRun({});
  // The stop and the new start happen while the first watch thread wakes for the end of
  // the first process: when its stop gets its turn, the game server is listed again, with
  // another object.
  EXPECT_EQ(Agent().GetRunningServers().StopServer(kGame.address, kGame.port, AutoRestartUser), 1);
  EXPECT_EQ(game_.StopNote(first), "bye");
  const pid_t second = NewRun({first});
  ASSERT_TRUE(WaitUntil([&] { return Agent().GetRunningServers().CountWatchThreads() == 1; }));
  EXPECT_EQ(Logged("(Default):27960 terminated unexpectedly."), 1u);
  EXPECT_EQ(Logged("Starting (Default):27960 for 'Auto-Restart Daemon'..."), 1u);
  EXPECT_EQ(game_.CountRuns(), 2u);
  EXPECT_TRUE(ProcessAlive(second));
  EXPECT_EQ(game_.StopNote(second), "");
}

TEST_F(RunningServers, AUsersStopIsNotFollowedByTheWatchThread) {
  WriteRecord(kGame, kGameId, "");
  CConsoleUser user("operator");
  ASSERT_EQ(Agent().GetRunningServers().StartServer(kGame.address, kGame.port, user), 1);
  const pid_t first = NewRun({});
  EXPECT_EQ(Agent().GetRunningServers().StopServer(kGame.address, kGame.port, user), 1);
  EXPECT_EQ(Logged("(Default):27960 stopped by 'operator'."), 1u);
  EXPECT_FALSE(ProcessAlive(first));
  EXPECT_TRUE(WaitUntil([&] { return Agent().GetRunningServers().CountWatchThreads() == 0; }));
  EXPECT_EQ(Logged("(Default):27960 terminated unexpectedly."), 0u);
  EXPECT_EQ(Agent().GetRunningServers().IsServerRunning(kGame.address, kGame.port), 0);
  // A second stop finds nothing and says nothing.
  EXPECT_EQ(Agent().GetRunningServers().StopServer(kGame.address, kGame.port, user), 1);
  EXPECT_EQ(Logged("(Default):27960 stopped by 'operator'."), 1u);
}

TEST_F(RunningServers, ShutDownStopsEveryServerJoinsEveryThreadAndStartsNoMore) {
  WriteRecord(kGame, kGameId, "");
  WriteRecord(kOther, kGameId, "mode=+ignore_exit\n");
  for (uint32_t wait = kFirstStopWaitMs;; wait *= 2) {
    SCOPED_TRACE("stop wait " + std::to_string(wait) + " ms");
    agent_.reset();
    game_.ForgetRuns();
    options_.stopWaitMs = wait;
    ASSERT_EQ(Agent().GetRunningServers().StartServer(kGame.address, kGame.port, StartupUser), 1);
    ASSERT_EQ(Agent().GetRunningServers().StartServer(kOther.address, kOther.port, StartupUser), 1);
    ASSERT_TRUE(game_.WaitForRuns(2));
    Agent().Shutdown();
    std::vector<pid_t> pids;
    for (const GameRun& run : game_.Runs()) pids.push_back(run.pid);
    if (StoppedBeforeItRead(game_, pids, wait)) continue;
    EXPECT_EQ(Agent().GetRunningServers().CountWatchThreads(), 0u);
    EXPECT_EQ(Logged("(Default):27960 stopped by 'Zentavel Shutdown'."), 1u);
    EXPECT_EQ(Logged("127.0.0.1:27961 stopped by 'Zentavel Shutdown'."), 1u);
    for (const GameRun& run : game_.Runs()) {
      EXPECT_FALSE(ProcessAlive(run.pid)) << run.pid;
      EXPECT_THAT(game_.StopNote(run.pid), testing::AnyOf("bye", "ignored"));
    }
    EXPECT_EQ(Agent().GetRunningServers().StartServer(kGame.address, kGame.port, StartupUser), 0);
    EXPECT_EQ(Agent().GetRunningServers().IsServerRunning(kGame.address, kGame.port), 0);
    EXPECT_EQ(game_.CountRuns(), 2u);
    break;
  }
}

TEST_F(RunningServers, TheAutomaticStartTakesFlaggedRecordsThatDoNotRun) {
  const ServerId flagged{0, 27001};
  const ServerId running{0, 27002};
  const ServerId unflagged{0, 27003};
  const ServerId unset{0, 27004};
  WriteRecord(flagged, kGameId, "", 0, 0, 1);
  WriteRecord(running, kGameId, "", 0, 0, 1);
  WriteRecord(unflagged, kGameId, "", 0, 0, 0);
  WriteRecord(unset, kGameId, "");
  const uint32_t one = 1;
  WriteStoredValue(std::string(kServersKeyPath) + "\\not a server", kAutoStartValue, REG_DWORD, &one, 4);
  // Its flag value is no DWORD.
  WriteStoredValue(RecordPath(unset), kAutoStartValue, REG_BINARY, "\1", 1);
  CConsoleUser user("operator");
  ASSERT_EQ(Agent().GetRunningServers().StartServer(running.address, running.port, user), 1);

  EXPECT_EQ(Agent().GetRunningServers().AutoStartServers(), 1);
  EXPECT_EQ(Agent().GetRunningServers().IsServerRunning(flagged.address, flagged.port), 1);
  EXPECT_EQ(Logged("Starting (Default):27001 for 'Zentavel Startup'..."), 1u);
  EXPECT_EQ(Logged("Starting (Default):27002 for 'Zentavel Startup'..."), 0u);
  EXPECT_EQ(Agent().GetRunningServers().IsServerRunning(unflagged.address, unflagged.port), 0);
  EXPECT_EQ(Agent().GetRunningServers().IsServerRunning(unset.address, unset.port), 0);
  ASSERT_TRUE(game_.WaitForRuns(2));
  EXPECT_EQ(game_.CountRuns(), 2u);
}

TEST_F(RunningServers, TheHousekeepingThreadStartsFlaggedServersOnItsFirstWake) {
  options_.housekeepingWakeMs = 20;
  WriteRecord(kGame, kGameId, "", 0, 0, 1);
  ASSERT_EQ(Agent().StartHousekeeping(), 1);
  EXPECT_TRUE(WaitUntil([&] { return Agent().GetRunningServers().IsServerRunning(kGame.address, kGame.port) == 1; }));
  // Later wakes start nothing: the stopped server stays stopped.
  CConsoleUser user("operator");
  Agent().GetRunningServers().StopServer(kGame.address, kGame.port, user);
  const std::string wakes = "(Default):27960 stopped by 'operator'.";
  EXPECT_TRUE(WaitUntil([&] { return Logged(wakes) == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // several more wakes
  Agent().StopHousekeeping();
  EXPECT_EQ(Agent().GetRunningServers().IsServerRunning(kGame.address, kGame.port), 0);
  EXPECT_EQ(Logged("Starting (Default):27960 for 'Zentavel Startup'..."), 1u);
}

TEST_F(RunningServers, AFailedStartIsLoggedAndStampsNothing) {
  WriteRecord(kGame, "No Folder Game", "");
  CConsoleUser user("operator");
  EXPECT_EQ(Agent().GetRunningServers().StartServer(kGame.address, kGame.port, user), 0);
  EXPECT_EQ(Logged("Starting (Default):27960 for 'operator'..."), 1u);
  EXPECT_EQ(Logged("Failed to start (Default):27960 for 'operator'."), 1u);
  EXPECT_TRUE(StoredBytes(RecordPath(kGame), kLastStoppedValue).empty());
  EXPECT_EQ(Agent().GetRunningServers().StartServer(kOther.address, kOther.port, user), 0);
  EXPECT_FALSE(KeyExists(RecordPath(kOther)));  // no record is made for a stamp
  EXPECT_EQ(Agent().GetRunningServers().CountWatchThreads(), 0u);
}

// A start that fails says why in the log, beside the line that it failed, in words an
// administrator can act on; the game is not started and nothing is left running.
TEST_F(RunningServers, AFailedStartLogsItsReason) {
  const std::string folder = game_.gameFolder();
  const std::string program = game_.ExePath();
  struct Case {
    const char* what;
    std::function<void()> spoil;    // makes the start fail
    std::function<void()> mend;     // puts the install back
    std::string reason;             // after "Cannot start (Default):27960: "
  };
  auto setFolder = [](const std::string& path) {
    CRegistryKey key(HKEY_LOCAL_MACHINE);
    ASSERT_EQ(key.CreateAndSetString(HKEY_LOCAL_MACHINE, kGameFoldersKeyPath, kGameId, path.c_str()), 1);
  };
  auto replaceProgram = [&](const std::string& bytes, std::filesystem::perms perms) {
    std::filesystem::remove(program);
    WriteFile(program, bytes);
    std::filesystem::permissions(program, perms);
  };
  auto restoreProgram = [&] {
    std::filesystem::remove(program);
    std::filesystem::create_symlink(ZV_TEST_GAME_PATH, program);
  };
  const Case cases[] = {
      {"no game folder", [&] { setFolder(folder + "-gone"); }, [&] { setFolder(folder); },
       "the game folder " + folder + "-gone does not exist"},
      {"no program", [&] { std::filesystem::remove(program); }, restoreProgram,
       "the program " + program + " does not exist"},
      {"a program that may not run",
       [&] { replaceProgram("#!/bin/sh\n", std::filesystem::perms::owner_read | std::filesystem::perms::owner_write); },
       restoreProgram, "the program " + program + " is not executable"},
      {"a configuration folder that is a file",
       [&] {
         std::filesystem::remove_all(folder + "/cfg");
         WriteFile(folder + "/cfg", "");
       },
       [&] {
         std::filesystem::remove(folder + "/cfg");
         std::filesystem::create_directories(folder + "/cfg");
       },
       "the configuration file is not written: its folder " + folder + "/cfg/ cannot be reached (Not a directory)"},
      {"a program the system cannot run",
       [&] { replaceProgram(std::string("\x7f" "ELF\x01\x01", 6), std::filesystem::perms::owner_all); },
       restoreProgram, "the process of " + program + " could not start (it is no program this system can run)"},
  };
  WriteRecord(kGame, kGameId, "hostname=x\n");
  CConsoleUser user("operator");
  size_t failures = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.spoil();
    EXPECT_EQ(Agent().GetRunningServers().StartServer(kGame.address, kGame.port, user), 0);
    ++failures;
    EXPECT_EQ(Logged("Failed to start (Default):27960 for 'operator'."), failures);
    const std::string reason = "Cannot start (Default):27960: " + c.reason + ".";
    EXPECT_EQ(Logged(reason), 1u) << Log();
    // The reason is the line right after the failure.
    const std::string log = Log();
    const size_t failed = log.rfind("Failed to start (Default):27960 for 'operator'.\n");
    ASSERT_NE(failed, std::string::npos);
    EXPECT_NE(log.find(reason, failed), std::string::npos);
    EXPECT_EQ(Agent().GetRunningServers().IsServerRunning(kGame.address, kGame.port), 0);
    c.mend();
  }
  EXPECT_EQ(game_.CountRuns(), 0u);
  // Mended, the game starts.
  EXPECT_EQ(Agent().GetRunningServers().StartServer(kGame.address, kGame.port, user), 1);
  EXPECT_TRUE(game_.WaitForRuns(1));
}

TEST_F(RunningServers, ConsoleTextAndPropertiesReachOnlyARunningGame) {
  WriteRecord(kGame, kGameId, "");
  EXPECT_EQ(Agent().SendConsoleText(kGame.address, kGame.port, "hello\n"), 0);
  EXPECT_EQ(Agent().SetServerProperty(kGame.address, kGame.port, "hostname", "x", 0), 0);
  ASSERT_EQ(Agent().GetRunningServers().StartServer(kGame.address, kGame.port, StartupUser), 1);
  const pid_t pid = NewRun({});
  EXPECT_EQ(Agent().SetServerProperty(kGame.address, kGame.port, "hostname", "Late Night", 1), 1);
  EXPECT_EQ(Agent().SendConsoleText(kGame.address, kGame.port, "touch typed\n"), 1);
  EXPECT_TRUE(WaitUntil([&] { return std::filesystem::exists(game_.gameFolder() + "/typed"); }));
  // The property command as the GOF file writes it, then the text.
  EXPECT_EQ(game_.Input(pid), "set hostname \"Late Night\"\ntouch typed\n");
  // The agent's own address is its own console, whatever the port.
  EXPECT_EQ(Agent().SendConsoleText(kAgentServerAddress, 1234, "time\n"), 1);
  EXPECT_THAT(Log(), HasSubstr("time\n"));

  // A game whose GOF file is gone takes no property.
  std::filesystem::remove(game_.dataFolder() + "/testgame.gof");
  EXPECT_EQ(Agent().SetServerProperty(kGame.address, kGame.port, "hostname", "x", 0), 0);
}

}  // namespace
