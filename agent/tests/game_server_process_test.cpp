// CGameServer's process: the launch of the test game (tests/game) through the real
// console-control component, its console, its stop and the launches that fail.

#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agent/game_server.h"
#include "agent/tests/running_game_support.h"

namespace {

using namespace running_test;
using testing::HasSubstr;

// Runs a real server object through launch, console and stop, and checks the result from outside
// it: the files the test game writes, the stored record values, and the nice value and processors
// of the live process. A test writes a record under an address and port, gives the server the same
// pair and only then starts it, since the launch takes its settings from that record. The game
// writes its run file on its own time after the launch, so tests wait for that file before they
// look at the process.
class GameProcess : public TestGameFixture {
 protected:
  bool HasValue(const ServerId& id, const char* name) {
    // An empty value counts as absent, so a stamp passes only when it holds bytes.
    return !StoredBytes(RecordPath(id), name).empty();
  }

  std::string ConsoleText(CGameServer& server) {
    // Held for one read only, so a caller that polls leaves the lock free between reads.
    const CGameServerLock guard(&server);
    ComBstr text;
    EXPECT_EQ(server.GetConsoleText(&text), 1);
    return text.Ansi();
  }

  // Reads the console until it holds what.
  std::string WaitForConsole(CGameServer& server, const std::string& what) {
    // Lives outside the lambda so that the last text read is returned even when the wait runs out;
    // callers must check it themselves.
    std::string text;
    WaitUntil([&] { return (text = ConsoleText(server)).find(what) != std::string::npos; });
    return text;
  }
};

TEST_F(GameProcess, TheLaunchRunsTheGameWithItsConsoleAndTheStopTypesItsExitCommand) {
  const ServerId id{0, 27960};
  // The empty mode adds no argument to the command line expected below, while the hostname arrives
  // as one argument despite its blank.
  WriteRecord(id, kGameId, "hostname=Friday night\nmode=\n", IDLE_PRIORITY_CLASS, 0);
  CGameServer server(1);
  server.SetIdentity(id.address, id.port);
  ASSERT_EQ(server.Start(), 1);
  EXPECT_EQ(server.IsRunning(), 1);
  EXPECT_STREQ(server.GetGameId(), kGameId);
  EXPECT_TRUE(HasValue(id, kLastStartedValue));
  ASSERT_TRUE(game_.WaitForRuns(1));
  const GameRun run = game_.Runs().at(0);
  EXPECT_EQ(static_cast<uint32_t>(run.pid), GetProcessId(server.GetProcessHandle()));
  EXPECT_EQ(run.cwd, game_.gameFolder());
  EXPECT_THAT(run.args, testing::ElementsAre(game_.ExePath(), "+exit", "stop", "-port", "27960",
                                             "-ip", "0.0.0.0", "+name", "Friday night"));
  EXPECT_EQ(NiceOf(run.pid), NiceValueOfPriorityClass(IDLE_PRIORITY_CLASS));
  // A mask of 0 counts as 1; a run without processor 0 keeps its own processors.
  const bool hasZero = AllowedProcessors().front() == 0;
  EXPECT_EQ(ProcessorsOf(run.pid), hasZero ? "0" : ProcessorsOf(getpid()));

  {
    // The braces drop the lock before WaitForConsole takes it for its own reads.
    const CGameServerLock guard(&server);
    EXPECT_EQ(server.SendConsoleText("hello there\n"), 1);
  }
  // The game prints "game ready" before it reads its first line, so a text that holds the answer
  // must hold that too.
  EXPECT_THAT(WaitForConsole(server, "answer: hello there"), HasSubstr("game ready"));

  EXPECT_EQ(server.Stop(), 1);
  EXPECT_EQ(server.IsRunning(), 0);
  EXPECT_TRUE(HasValue(id, kLastStoppedValue));
  EXPECT_EQ(game_.StopNote(run.pid), "bye");
  EXPECT_EQ(server.IsProcessAlive(), 0);
  // Its text stays readable after the end.
  EXPECT_THAT(ConsoleText(server), HasSubstr("bye"));
}

TEST_F(GameProcess, AGameThatIgnoresItsExitCommandIsTerminated) {
  const ServerId id{0, 27961};
  WriteRecord(id, kGameId, "mode=+ignore_exit\n");
  // A slow game may not have read the command when the wait ends; such a round proves nothing and
  // is repeated with twice the wait (1, 2, 4 times the first).
  for (uint32_t wait = kFirstStopWaitMs;; wait *= 2) {
    SCOPED_TRACE("stop wait " + std::to_string(wait) + " ms");
    // Without this, the run of the round before would satisfy WaitForRuns and be taken for this
    // one.
    game_.ForgetRuns();
    CGameServer server(1);
    server.SetIdentity(id.address, id.port);
    server.SetStopWait(wait);  // time to take the command and say so
    ASSERT_EQ(server.Start(), 1);
    ASSERT_TRUE(game_.WaitForRuns(1));
    const pid_t pid = game_.Runs().at(0).pid;
    // The game is about to read its console now, so its startup takes nothing from the stop wait.
    WaitForConsole(server, "game ready");
    EXPECT_EQ(server.Stop(), 1);
    if (StoppedBeforeItRead(game_, {pid}, wait)) continue;
    EXPECT_EQ(game_.StopNote(pid), "ignored");  // it got the command, and stayed
    EXPECT_EQ(server.IsProcessAlive(), 0);
    uint32_t code = 0;
    EXPECT_EQ(GetExitCodeProcess(server.GetProcessHandle(), &code), 1);
    // Tells the forced end from the game's own, which would give status 0.
    EXPECT_EQ(code, kTerminatedExitCode);
    break;
  }
}

TEST_F(GameProcess, AGameThatHasEndedAlreadyIsOnlyStampedAtItsStop) {
  const ServerId id{0, 27962};
  WriteRecord(id, kGameId, "mode=+crash_at_start\n");
  CGameServer server(1);
  server.SetIdentity(id.address, id.port);
  ASSERT_EQ(server.Start(), 1);
  EXPECT_EQ(WaitForSingleObject(server.GetProcessHandle(), kGenerousMs), WAIT_OBJECT_0);
  // The end of the process alone stamps nothing; the stamp comes with Stop.
  EXPECT_FALSE(HasValue(id, kLastStoppedValue));
  EXPECT_EQ(server.Stop(), 1);
  EXPECT_TRUE(HasValue(id, kLastStoppedValue));
  uint32_t code = 0;
  EXPECT_EQ(GetExitCodeProcess(server.GetProcessHandle(), &code), 1);
  // An end by signal reads as 128 plus its number: SIGABRT is 6, so 134.
  EXPECT_EQ(code, 128u + SIGABRT);  // its own end, not a termination
}

TEST_F(GameProcess, AnIniGameStartsFromItsTemplateOnTheProcessorsOfItsMask) {
  const ServerId id{0, 7777};
  WriteFile(game_.gameFolder() + "/cfg/template.ini", "[Server]\r\nhostname=old\r\nmaxclients=8\r\n");
  // Must be replaced at the start: the text expected below is the template with only its hostname
  // changed.
  WriteFile(game_.gameFolder() + "/cfg/7777.ini", "an older file\r\n");
  const ProcessorMask mask = OneProcessorMask();
  WriteRecord(id, "Ini Test Game", "hostname=Friday\n", 0, mask.mask);
  CGameServer server(1);
  server.SetIdentity(id.address, id.port);
  ASSERT_EQ(server.Start(), 1);
  ASSERT_TRUE(game_.WaitForRuns(1));
  const GameRun run = game_.Runs().at(0);
  EXPECT_EQ(ProcessorsOf(run.pid), mask.processors);
  EXPECT_EQ(NiceOf(run.pid), NiceOf(getpid()));  // priority class 0: the agent's own
  EXPECT_EQ(ReadFile(game_.gameFolder() + "/cfg/7777.ini"),
            "[Server]\r\nhostname=Friday\r\nmaxclients=8\r\n");
}

TEST_F(GameProcess, ALaunchThatFailsLeavesTheRecordAsItWas) {
  struct Case {
    const char* what;
    ServerId id;
    const char* game;  // null: no record
    uint32_t priorityClass;
  };
  const Case cases[] = {
      {"no record", {0, 27100}, nullptr, 0},
      {"a game not in games.ini", {0, 27101}, "Unknown Game", 0},
      {"a game without a folder", {0, 27102}, "No Folder Game", 0},
      {"no game", {0, 27103}, "", 0},
      {"no priority class", {0, 27104}, kGameId, 0x123},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A null game leaves the record out, while an empty one writes a record that names no game.
    if (c.game != nullptr) WriteRecord(c.id, c.game, "", c.priorityClass);
    {
      CGameServer server(1);
      server.SetIdentity(c.id.address, c.id.port);
      EXPECT_EQ(server.Start(), 0);
      EXPECT_EQ(server.IsRunning(), 0);
      EXPECT_EQ(server.GetProcessHandle(), nullptr);
    }
    // Discarding it stamped nothing and created nothing.
    EXPECT_EQ(KeyExists(RecordPath(c.id)), c.game != nullptr);
    EXPECT_FALSE(HasValue(c.id, kLastStartedValue));
    EXPECT_FALSE(HasValue(c.id, kLastStoppedValue));
  }
  EXPECT_EQ(game_.CountRuns(), 0u);
}

TEST_F(GameProcess, WithoutTheConsoleControlNoGameStarts) {
  const ServerId id{0, 27963};
  WriteRecord(id, kGameId, "");
  // Returns 0 on success, unlike the server's methods. The record names the game that starts in
  // the first test, so only the missing component can stop this launch.
  ASSERT_EQ(RegisterGameSrvCom(true), 0);
  CGameServer server(1);
  server.SetIdentity(id.address, id.port);
  EXPECT_EQ(server.Start(), 0);
  EXPECT_EQ(game_.CountRuns(), 0u);
}

}  // namespace
