// The real zentavel runs game servers: ReqStartServer, ReqStopServer, ReqIsServerRunning,
// ReqConsoleCommand and ReqReadConsole on the tests' own game (tests/game), the restart of
// a game that ends by itself, and the stop of every game at the agent's end.
//
// The agent reads games.ini from its program folder, so each test runs a copy of zentavel
// placed in the test's game data folder beside its own games.ini. The environment
// variables ZENTAVEL_TEST_STOP_WAIT_MS and ZENTAVEL_TEST_RESTART_MS shorten the stop's wait
// and the restart bound.

#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agent/agent_server.h"
#include "agent/tests/program/test_game_agent.h"
#include "agent/tests/running_game_support.h"
#include "agent/tests/server_records.h"
#include "platform/system_time.h"

namespace {

using namespace running_test;
using testing::HasSubstr;

constexpr ServerId kGame{0, 27960};            // "(Default):27960"
constexpr ServerId kOther{0x0100007F, 27961};  // "127.0.0.1:27961"

class ZentavelRunning : public TestGameAgent {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(TestGameAgent::SetUp());
    // Types and reads the console of one game server, but may not stop it.
    WriteHashedUser("typist", "pw", RightSendConsole | RightReadConsole, {kGame});
  }
  void TearDown() override {
    TestGameAgent::TearDown();
    unsetenv(kTestRestartMinimumEnv);
  }

  MessageHeader Request(TestConsole& console, uint32_t code, const ServerId& id) {
    CMessageBuffer request;
    EXPECT_EQ(BuildServerRequest(code, id, request), 1);
    return ExchangeOrFail(console, request);
  }
  MessageHeader Type(TestConsole& console, const ServerId& id, const char* text) {
    CMessageBuffer request;
    EXPECT_EQ(BuildConsoleCommandRequest(id, text, request), 1);
    return ExchangeOrFail(console, request);
  }
  // ReqReadConsole; the text in *text when the reply carries one.
  MessageHeader ReadConsole(TestConsole& console, const ServerId& id, std::string* text,
                            size_t* size = nullptr) {
    CMessageBuffer request;
    EXPECT_EQ(BuildServerRequest(ReqReadConsole, id, request), 1);
    std::vector<uint8_t> reply;
    const MessageHeader header = ExchangeOrFail(console, request, &reply);
    if (size != nullptr) *size = reply.size();
    text->clear();
    if (header.result == 1) {
      EXPECT_EQ(ReadReadConsoleReply(reply.data(), reply.size(), text), 1);
    }
    return header;
  }
  std::string WaitForConsole(const ServerId& id, const std::string& what) {
    std::string text;
    WaitUntil([&] {
      ReadConsole(admin_, id, &text);
      return text.find(what) != std::string::npos;
    });
    return text;
  }

  void StartOrFail(const ServerId& id) {
    const MessageHeader header = Request(admin_, ReqStartServer, id);
    ASSERT_EQ(header.result, 1u);
    ASSERT_EQ(header.status, StatusOk);
  }

  size_t Logged(const std::string& message) { return CountLogged(ReadAgentLog(admin_), message); }
  bool WaitForLogged(const std::string& message, size_t count = 1) {
    return WaitUntil([&] { return Logged(message) >= count; });
  }

  // The runs of the game server on port.
  std::vector<GameRun> RunsOn(uint16_t port) {
    std::vector<GameRun> runs;
    for (const GameRun& run : game_.Runs()) {
      const auto at = std::find(run.args.begin(), run.args.end(), "-port");
      if (at != run.args.end() && at + 1 != run.args.end() && *(at + 1) == std::to_string(port)) {
        runs.push_back(run);
      }
    }
    return runs;
  }
  // Waits for count runs on port; one of them (any: the folder has no order).
  GameRun WaitForRunOn(uint16_t port, size_t count = 1) {
    std::vector<GameRun> runs;
    EXPECT_TRUE(WaitUntil([&] { return (runs = RunsOn(port)).size() >= count; }));
    return runs.empty() ? GameRun() : runs.back();
  }

};

TEST_F(ZentavelRunning, AStartRunsTheGameAsItsRecordAndGamesIniSay) {
  const ProcessorMask mask = OneProcessorMask();
  WriteRecord(kGame, kGameId, "hostname=Friday night\nmode=\ninitlevel=q3dm1\n",
              IDLE_PRIORITY_CLASS, mask.mask);
  ASSERT_NO_FATAL_FAILURE(Start());
  FILETIME before{};
  GetSystemTimeAsFileTime(&before);
  StartOrFail(kGame);

  const GameRun run = WaitForRunOn(kGame.port);
  EXPECT_EQ(run.cwd, game_.gameFolder());
  EXPECT_THAT(run.args, testing::ElementsAre(game_.ExePath(), "+exit", "stop", "-port", "27960",
                                             "-ip", "0.0.0.0", "+name", "Friday night"));
  EXPECT_EQ(NiceOf(run.pid), 19);
  EXPECT_EQ(ProcessorsOf(run.pid), mask.processors);
  EXPECT_EQ(ReadFile(game_.gameFolder() + "/cfg/27960.cfg"),
            "set port 27960\r\n\r\nset hostname \"Friday night\"\r\nmap q3dm1\r\n");
  const std::vector<uint8_t> stamp = StoredBytes(RecordPath(kGame), kLastStartedValue);
  ASSERT_EQ(stamp.size(), 8u);
  uint64_t started = 0;
  std::memcpy(&started, stamp.data(), 8);
  const uint64_t earliest = before.dwLowDateTime | uint64_t{before.dwHighDateTime} << 32;
  EXPECT_GE(started, earliest);
  EXPECT_LT(started, earliest + 600ull * 10000000);  // within ten minutes, not another day
  EXPECT_TRUE(StoredBytes(RecordPath(kGame), kLastStoppedValue).empty());

  EXPECT_EQ(Logged("Starting (Default):27960 for 'admin'..."), 1u);
  EXPECT_EQ(Logged("(Default):27960 started."), 1u);
  MessageHeader header = Request(admin_, ReqIsServerRunning, kGame);
  EXPECT_EQ(header.result, 1u);
  EXPECT_EQ(header.status, StatusOk);
  header = Request(admin_, ReqIsServerRunning, kOther);
  EXPECT_EQ(header.result, 0u);
  EXPECT_EQ(header.status, StatusOk);

  // A second start leaves the running game alone.
  header = Request(admin_, ReqStartServer, kGame);
  EXPECT_EQ(header.result, 0u);
  EXPECT_EQ(header.status, StatusAlreadyRunning);
  EXPECT_EQ(Logged("'admin' attempted to start (Default):27960 but the server was alrady started."), 1u);
  EXPECT_EQ(Logged("Starting (Default):27960 for 'admin'..."), 1u);
  EXPECT_EQ(game_.CountRuns(), 1u);
  EXPECT_TRUE(ProcessAlive(run.pid));
}

TEST_F(ZentavelRunning, ConsoleTextReachesTheGameAndItsAnswerComesBack) {
  WriteRecord(kGame, kGameId, "");
  ASSERT_NO_FATAL_FAILURE(Start());
  StartOrFail(kGame);
  WaitForConsole(kGame, "game ready");  // typed text is echoed at once
  MessageHeader header = Type(admin_, kGame, "hello there\n");
  EXPECT_EQ(header.result, 1u);
  EXPECT_EQ(header.status, StatusOk);
  const std::string text = WaitForConsole(kGame, "answer: hello there");
  EXPECT_THAT(text, HasSubstr("game ready\nhello there\nanswer: hello there\n"));

  // A game server that does not run: nothing to type into, nothing to read.
  header = Type(admin_, kOther, "hello\n");
  EXPECT_EQ(header.result, 0u);
  EXPECT_EQ(header.status, StatusFailed);
  std::string none;
  header = ReadConsole(admin_, kOther, &none);
  EXPECT_EQ(header.result, 0u);
  EXPECT_EQ(header.status, StatusServerNotFound);
}

TEST_F(ZentavelRunning, AGameThatFloodsItsConsoleRunsOnAndTheAgentAnswers) {
  WriteRecord(kGame, kGameId, "mode=+flood\n");
  ASSERT_NO_FATAL_FAILURE(Start());
  StartOrFail(kGame);
  const GameRun run = WaitForRunOn(kGame.port);
  for (int round = 0; round < 20; ++round) {
    std::string text;
    size_t size = 0;
    const MessageHeader header = ReadConsole(admin_, kGame, &text, &size);
    EXPECT_EQ(header.result, 1u);
    EXPECT_LE(size, kMaxMessageLength);
    EXPECT_EQ(Request(admin_, ReqIsServerRunning, kGame).result, 1u);
  }
  EXPECT_THAT(WaitForConsole(kGame, "flooding"), HasSubstr("flooding"));
  EXPECT_EQ(Type(admin_, kGame, "touch marker\n").result, 1u);
  EXPECT_TRUE(WaitUntil([&] { return std::filesystem::exists(game_.gameFolder() + "/marker"); }));
  EXPECT_TRUE(ProcessAlive(run.pid));
  EXPECT_EQ(Request(admin_, ReqStopServer, kGame).result, 1u);
  EXPECT_EQ(game_.StopNote(run.pid), "bye");
  EXPECT_FALSE(ProcessAlive(run.pid));
}

TEST_F(ZentavelRunning, AStopTypesTheExitCommandAndTerminatesAGameThatIgnoresIt) {
  WriteRecord(kGame, kGameId, "");
  WriteRecord(kOther, kGameId, "mode=+ignore_exit\n");
  for (uint32_t wait = kFirstStopWaitMs;; wait *= 2) {
    SCOPED_TRACE("stop wait " + std::to_string(wait) + " ms");
    if (wait != kFirstStopWaitMs) {
      ASSERT_EQ(StopAgent(), 0);
      game_.ForgetRuns();
      ForgetStamps(kGame);
      ForgetStamps(kOther);
    }
    setenv(kTestStopWaitEnv, std::to_string(wait).c_str(), 1);
    ASSERT_NO_FATAL_FAILURE(Start());

    MessageHeader header = Request(admin_, ReqStopServer, kGame);
    EXPECT_EQ(header.result, 0u);
    EXPECT_EQ(header.status, StatusServerNotFound);
    EXPECT_EQ(Logged("Stopping (Default):27960 for 'admin'..."), 1u);
    EXPECT_EQ(Logged("(Default):27960 not started."), 1u);

    StartOrFail(kGame);
    StartOrFail(kOther);
    const GameRun game = WaitForRunOn(kGame.port);
    const GameRun other = WaitForRunOn(kOther.port);
    WaitForConsole(kOther, "game ready");  // it reads its console from here on
    for (const ServerId& id : {kGame, kOther}) {
      header = Request(admin_, ReqStopServer, id);
      EXPECT_EQ(header.result, 1u);
      EXPECT_EQ(header.status, StatusOk);
      EXPECT_EQ(Request(admin_, ReqIsServerRunning, id).result, 0u);
      EXPECT_EQ(StoredBytes(RecordPath(id), kLastStoppedValue).size(), 8u);
    }
    if (StoppedBeforeItRead(game_, {game.pid, other.pid}, wait)) continue;
    EXPECT_EQ(game_.StopNote(game.pid), "bye");
    EXPECT_EQ(game_.StopNote(other.pid), "ignored");
    EXPECT_FALSE(ProcessAlive(game.pid));
    EXPECT_FALSE(ProcessAlive(other.pid));
    EXPECT_EQ(Logged("Stopping (Default):27960 for 'admin'..."), 2u);
    EXPECT_EQ(Logged("(Default):27960 stopped by 'admin'."), 1u);
    EXPECT_EQ(Logged("127.0.0.1:27961 stopped by 'admin'."), 1u);
    // Their watch threads wake to find nothing of theirs.
    EXPECT_EQ(Logged("(Default):27960 terminated unexpectedly."), 0u);
    EXPECT_EQ(Logged("127.0.0.1:27961 terminated unexpectedly."), 0u);
    break;
  }
}

TEST_F(ZentavelRunning, AGameThatEndsByItselfIsRestartedOnlyAfterTheRestartBound) {
  // A game that dies at its start must die within the bound, counted from before its
  // launch: seconds, however busy the machine.
  constexpr int kBoundMs = 10000;
  setenv(kTestRestartMinimumEnv, std::to_string(kBoundMs).c_str(), 1);
  WriteRecord(kGame, kGameId, "");
  WriteRecord(kOther, kGameId, "mode=+crash_at_start\n");
  ASSERT_NO_FATAL_FAILURE(Start());

  // Dies at once: logged, and not started again.
  StartOrFail(kOther);
  ASSERT_TRUE(WaitForLogged("127.0.0.1:27961 terminated unexpectedly."));
  EXPECT_EQ(Request(admin_, ReqIsServerRunning, kOther).result, 0u);
  EXPECT_EQ(Logged("Starting 127.0.0.1:27961 for 'Auto-Restart Daemon'..."), 0u);
  EXPECT_EQ(RunsOn(kOther.port).size(), 1u);

  // Dies after running longer than the bound: started again, as the auto-restart daemon.
  StartOrFail(kGame);
  const GameRun first = WaitForRunOn(kGame.port);
  // The agent counts the run from before the launch, which came before this wait; the
  // margin only covers the clock's whole milliseconds.
  std::this_thread::sleep_for(std::chrono::milliseconds(kBoundMs + 50));
  EXPECT_EQ(Type(admin_, kGame, "crash\n").result, 1u);
  ASSERT_TRUE(WaitForLogged("(Default):27960 terminated unexpectedly."));
  EXPECT_EQ(Request(admin_, ReqIsServerRunning, kGame).result, 1u);
  EXPECT_EQ(Logged("Starting (Default):27960 for 'Auto-Restart Daemon'..."), 1u);
  EXPECT_EQ(Logged("(Default):27960 started."), 2u);
  WaitForRunOn(kGame.port, 2);
  GameRun second;
  for (const GameRun& run : RunsOn(kGame.port)) {
    if (run.pid != first.pid) second = run;
  }
  ASSERT_NE(second.pid, 0);
  EXPECT_TRUE(ProcessAlive(second.pid));
  EXPECT_FALSE(ProcessAlive(first.pid));
}

TEST_F(ZentavelRunning, EveryRunningGameStopsWhenTheAgentEnds) {
  WriteRecord(kGame, kGameId, "");
  WriteRecord(kOther, kGameId, "mode=+ignore_exit\n");
  for (uint32_t wait = kFirstStopWaitMs;; wait *= 2) {
    SCOPED_TRACE("stop wait " + std::to_string(wait) + " ms");
    game_.ForgetRuns();
    ForgetStamps(kGame);
    ForgetStamps(kOther);
    setenv(kTestStopWaitEnv, std::to_string(wait).c_str(), 1);
    ASSERT_NO_FATAL_FAILURE(Start());
    StartOrFail(kGame);
    StartOrFail(kOther);
    const GameRun game = WaitForRunOn(kGame.port);
    const GameRun other = WaitForRunOn(kOther.port);
    WaitForConsole(kOther, "game ready");
    EXPECT_EQ(StopAgent(), 0);
    if (StoppedBeforeItRead(game_, {game.pid, other.pid}, wait)) continue;
    EXPECT_FALSE(ProcessAlive(game.pid));
    EXPECT_FALSE(ProcessAlive(other.pid));
    EXPECT_EQ(game_.StopNote(game.pid), "bye");
    EXPECT_EQ(game_.StopNote(other.pid), "ignored");
    for (const ServerId& id : {kGame, kOther}) {
      EXPECT_EQ(StoredBytes(RecordPath(id), kLastStoppedValue).size(), 8u);
    }
    break;
  }
}

// A helper of the game in its process group that ignores SIGHUP and SIGTERM ends with the
// game however the game ends: stopped by a console, ending by itself, or stopped at the
// agent's end. Each stop waits for it.
TEST_F(ZentavelRunning, WhatAGameStartedEndsWithItHoweverItEnds) {
  WriteRecord(kGame, kGameId, "mode=+stubborn_child\n");
  WriteRecord(kOther, kGameId, "mode=+stubborn_child +ignore_exit\n");
  setenv(kTestStopWaitEnv, std::to_string(kFirstStopWaitMs).c_str(), 1);
  ASSERT_NO_FATAL_FAILURE(Start());
  const auto childOf = [this](const GameRun& run) {
    pid_t child = 0;
    EXPECT_TRUE(WaitUntil([&] { return (child = game_.ChildOf(run.pid)) != 0; }));
    EXPECT_TRUE(ProcessAlive(child));
    return child;
  };

  // Stopped by a console: gone when the reply comes.
  StartOrFail(kGame);
  const GameRun stopped = WaitForRunOn(kGame.port);
  const pid_t stoppedChild = childOf(stopped);
  EXPECT_EQ(Request(admin_, ReqStopServer, kGame).result, 1u);
  EXPECT_FALSE(ProcessAlive(stoppedChild));
  EXPECT_FALSE(ProcessAlive(stopped.pid));

  // Ends by itself: gone when the end is logged.
  StartOrFail(kGame);
  WaitForRunOn(kGame.port, 2);
  GameRun crashed;
  for (const GameRun& run : RunsOn(kGame.port)) {
    if (run.pid != stopped.pid) crashed = run;
  }
  ASSERT_NE(crashed.pid, 0);
  const pid_t crashedChild = childOf(crashed);
  WaitForConsole(kGame, "game ready");
  EXPECT_EQ(Type(admin_, kGame, "crash\n").result, 1u);
  ASSERT_TRUE(WaitForLogged("(Default):27960 terminated unexpectedly."));
  EXPECT_FALSE(ProcessAlive(crashedChild));

  // Stopped at the agent's end, terminated since it ignores its exit command.
  std::vector<pid_t> earlier;  // the runs of the stops that came too soon
  for (uint32_t wait = kFirstStopWaitMs;; wait *= 2) {
    SCOPED_TRACE("stop wait " + std::to_string(wait) + " ms");
    if (wait != kFirstStopWaitMs) {
      setenv(kTestStopWaitEnv, std::to_string(wait).c_str(), 1);
      ASSERT_NO_FATAL_FAILURE(Start());
    }
    StartOrFail(kOther);
    WaitForRunOn(kOther.port, earlier.size() + 1);
    GameRun other;
    for (const GameRun& run : RunsOn(kOther.port)) {
      if (std::find(earlier.begin(), earlier.end(), run.pid) == earlier.end()) other = run;
    }
    ASSERT_NE(other.pid, 0);
    const pid_t otherChild = childOf(other);
    WaitForConsole(kOther, "game ready");
    EXPECT_EQ(StopAgent(), 0);
    if (StoppedBeforeItRead(game_, {other.pid}, wait)) {
      earlier.push_back(other.pid);
      continue;
    }
    EXPECT_EQ(game_.StopNote(other.pid), "ignored");
    EXPECT_FALSE(ProcessAlive(other.pid));
    EXPECT_FALSE(ProcessAlive(otherChild));
    break;
  }
  // A restart of the game that ended by itself (it may have run past the restart bound on
  // a busy machine) leaves nothing either.
  for (const GameRun& run : RunsOn(kGame.port)) {
    EXPECT_FALSE(ProcessAlive(run.pid));
    const pid_t child = game_.ChildOf(run.pid);
    if (child != 0) {
      EXPECT_FALSE(ProcessAlive(child));
    }
  }
}

// An agent killed with SIGKILL leaves a game that outlives its console running. The next
// agent ends it (and what it started) before it starts anything, says so in its log, and
// a start then runs one game, never a second beside the first.
TEST_F(ZentavelRunning, AGameLeftByAKilledAgentIsEndedByTheNextAndNeverRunsTwice) {
  WriteRecord(kGame, kGameId, "mode=+outlive_console +stubborn_child\n");
  ASSERT_NO_FATAL_FAILURE(Start());
  StartOrFail(kGame);
  const GameRun left = WaitForRunOn(kGame.port);
  ASSERT_NE(left.pid, 0);
  pid_t child = 0;
  ASSERT_TRUE(WaitUntil([&] { return (child = game_.ChildOf(left.pid)) != 0; }));
  WaitForConsole(kGame, "game ready");

  kill(pid_, SIGKILL);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
  admin_.Close();
  ASSERT_TRUE(ProcessAlive(left.pid));

  ASSERT_NO_FATAL_FAILURE(Start());
  EXPECT_TRUE(WaitForProcessEnd(left.pid));
  EXPECT_TRUE(WaitForProcessEnd(child));
  EXPECT_EQ(Logged("(Default):27960 was left running by the agent's last run (process " +
                   std::to_string(left.pid) + "): ended."),
            1u)
      << ReadAgentLog(admin_);
  EXPECT_EQ(Request(admin_, ReqIsServerRunning, kGame).result, 0u);

  StartOrFail(kGame);
  WaitForRunOn(kGame.port, 2);
  size_t alive = 0;
  for (const GameRun& run : RunsOn(kGame.port)) alive += ProcessAlive(run.pid) ? 1 : 0;
  EXPECT_EQ(alive, 1u);
  EXPECT_EQ(Request(admin_, ReqIsServerRunning, kGame).result, 1u);
}

// Helpers that a game detached from itself (a process group of their own, a session of
// their own, a double fork that left them without the game as parent) end with the game:
// when a console stops it, and when an agent killed with SIGKILL left it and the next one
// ends what is left, whether the game outlived its console or not. So does a child in a
// session of its own with an empty environment while the game that started it still
// runs. A process started meanwhile that is none of the game's is never touched.
TEST_F(ZentavelRunning, HelpersAGameDetachedEndWithItWhateverEndsIt) {
  WriteRecord(kGame, kGameId, "mode=+detached_helpers\n");
  WriteRecord(kOther, kGameId, "mode=+detached_helpers +outlive_console\n");
  std::vector<pid_t> everyHelper;
  // Nothing a failing run left sleeps on.
  struct Reaper {
    std::vector<pid_t>* pids;
    ~Reaper() {
      for (const pid_t pid : *pids) {
        if (ProcessAlive(pid)) kill(pid, SIGKILL);
      }
    }
  } reaper{&everyHelper};
  std::vector<pid_t> games;
  const auto startWithHelpers = [&](const ServerId& id, size_t runs) {
    StartOrFail(id);
    WaitForRunOn(id.port, runs);
    GameRun run;
    for (const GameRun& on : RunsOn(id.port)) {
      if (std::find(games.begin(), games.end(), on.pid) == games.end()) run = on;
    }
    games.push_back(run.pid);
    std::vector<pid_t> helpers;
    EXPECT_TRUE(WaitUntil([&] { return (helpers = game_.HelpersOf(run.pid)).size() == 4; }));
    everyHelper.insert(everyHelper.end(), helpers.begin(), helpers.end());
    WaitForConsole(id, "game ready");
    for (const pid_t helper : helpers) EXPECT_TRUE(ProcessAlive(helper)) << helper;
    return helpers;
  };
  ASSERT_NO_FATAL_FAILURE(Start());
  // Started after the game, in a session of its own, but none of the game's.
  const auto startStranger = [&] {
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    const char* const args[] = {"sleep", "600", nullptr};
    pid_t pid = 0;
    EXPECT_EQ(posix_spawnp(&pid, "sleep", nullptr, &attributes, const_cast<char* const*>(args), environ), 0);
    posix_spawnattr_destroy(&attributes);
    everyHelper.push_back(pid);
    return pid;
  };

  // Stopped by a console: every helper is gone when the reply comes.
  const std::vector<pid_t> stopped = startWithHelpers(kGame, 1);
  const pid_t firstStranger = startStranger();
  EXPECT_EQ(Request(admin_, ReqStopServer, kGame).result, 1u);
  for (const pid_t helper : stopped) EXPECT_FALSE(ProcessAlive(helper)) << helper;
  EXPECT_TRUE(ProcessAlive(firstStranger));

  // Left by a killed agent: the next agent ends every helper before it serves.
  std::vector<pid_t> hungUp = startWithHelpers(kGame, 2);
  // Its child with an empty environment lost the game as parent when the game hung up.
  if (!hungUp.empty()) hungUp.pop_back();
  const std::vector<pid_t> outlived = startWithHelpers(kOther, 1);
  const pid_t secondStranger = startStranger();
  kill(pid_, SIGKILL);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
  admin_.Close();
  // Helpers that ignore SIGTERM hold each leftover for the whole stop wait before SIGKILL,
  // and the agent answers only once both are ended.
  setenv(kTestStopWaitEnv, std::to_string(kFirstStopWaitMs).c_str(), 1);
  ASSERT_NO_FATAL_FAILURE(Start());
  for (const std::vector<pid_t>* helpers : {&std::as_const(hungUp), &outlived}) {
    for (const pid_t helper : *helpers) EXPECT_TRUE(WaitForProcessEnd(helper)) << helper;
  }
  EXPECT_TRUE(ProcessAlive(firstStranger));
  EXPECT_TRUE(ProcessAlive(secondStranger));
  kill(firstStranger, SIGKILL);
  kill(secondStranger, SIGKILL);
  waitpid(firstStranger, &status, 0);
  waitpid(secondStranger, &status, 0);
}

TEST_F(ZentavelRunning, TypingTheExitCommandNeedsTheStopRightHoweverItIsWritten) {
  WriteRecord(kGame, kGameId, "");
  ASSERT_NO_FATAL_FAILURE(Start());
  StartOrFail(kGame);
  const GameRun run = WaitForRunOn(kGame.port);
  TestConsole typist;
  ASSERT_NO_FATAL_FAILURE(LogOn(typist, "typist", "pw"));
  struct Case {
    const char* text;
    uint32_t status;
  };
  const Case cases[] = {
      {"STOP\n", StatusAccessDenied},     {" stop \n", StatusAccessDenied},
      {"\tStop\r\n", StatusAccessDenied}, {"status;stop\n", StatusAccessDenied},
      {"status\nstop\n", StatusAccessDenied}, {"st", StatusAccessDenied},
      {"stop now\n", StatusAccessDenied}, {"QUIT\n", StatusAccessDenied},
      {"/stop\n", StatusAccessDenied},    {"\\stop\n", StatusAccessDenied},
      // Kept now and run later: by an alias, a variable's runner, the map cycle or a file.
      {"vstr zz\n", StatusAccessDenied},     {"nextmap\n", StatusAccessDenied},
      {"exec zz.cfg\n", StatusAccessDenied}, {"alias zz stop\n", StatusAccessDenied},
      {"alias zz \"say hi; stop\"\n", StatusAccessDenied},
      {"set nextmap stop\n", StatusAccessDenied},
      // Chat and values that only name the exit word are typed: nothing runs them.
      {"say stop\n", StatusOk},              {"set zz stop\n", StatusOk},
      {"seta zz \"say hi; stop\"\n", StatusOk},
      {"status\n", StatusOk},                {"say go\n", StatusOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const MessageHeader header = Type(typist, kGame, c.text);
    EXPECT_EQ(header.status, c.status);
    EXPECT_EQ(header.result, c.status == StatusOk ? 1u : 0u);
  }
  WaitForConsole(kGame, "answer: say go");
  EXPECT_EQ(game_.Input(run.pid),
            "say stop\nset zz stop\nseta zz \"say hi; stop\"\nstatus\nsay go\n");
  EXPECT_TRUE(ProcessAlive(run.pid));

  // With the right it is typed, and the game ends.
  EXPECT_EQ(Type(admin_, kGame, "stop\n").result, 1u);
  EXPECT_TRUE(WaitForProcessEnd(run.pid));
  EXPECT_EQ(game_.StopNote(run.pid), "bye");
}

TEST_F(ZentavelRunning, DeletingTheRecordOfARunningGameStopsItFirst) {
  WriteRecord(kGame, kGameId, "");
  ASSERT_NO_FATAL_FAILURE(Start());
  StartOrFail(kGame);
  const GameRun run = WaitForRunOn(kGame.port);
  CMessageBuffer request;
  ASSERT_EQ(BuildServerSettingsRequest(SettingsRequest(kGame, SettingsDelete), request), 1);
  EXPECT_EQ(ExchangeOrFail(admin_, request).result, 1u);
  EXPECT_EQ(game_.StopNote(run.pid), "bye");
  EXPECT_FALSE(ProcessAlive(run.pid));
  EXPECT_FALSE(KeyExists(RecordPath(kGame)));  // the stop's stamp came before the deletion
  EXPECT_EQ(Logged("(Default):27960 stopped by 'admin'."), 1u);
  EXPECT_EQ(Request(admin_, ReqIsServerRunning, kGame).result, 0u);
}

TEST_F(ZentavelRunning, AFailedStartIsAnsweredAndLeavesNoStamp) {
  WriteRecord(kGame, "No Folder Game", "");
  ASSERT_NO_FATAL_FAILURE(Start());
  MessageHeader header = Request(admin_, ReqStartServer, kGame);
  EXPECT_EQ(header.result, 0u);
  EXPECT_EQ(header.status, StatusStartFailed);
  EXPECT_EQ(Logged("Starting (Default):27960 for 'admin'..."), 1u);
  EXPECT_EQ(Logged("Failed to start (Default):27960 for 'admin'."), 1u);
  EXPECT_TRUE(StoredBytes(RecordPath(kGame), kLastStoppedValue).empty());
  EXPECT_TRUE(StoredBytes(RecordPath(kGame), kLastStartedValue).empty());

  header = Request(admin_, ReqStartServer, kOther);  // no record at all
  EXPECT_EQ(header.status, StatusStartFailed);
  EXPECT_FALSE(KeyExists(RecordPath(kOther)));
  EXPECT_EQ(Request(admin_, ReqIsServerRunning, kOther).result, 0u);
}

}  // namespace
