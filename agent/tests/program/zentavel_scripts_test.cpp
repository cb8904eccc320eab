// Event scripts run by the real zentavel against the tests' own game (tests/game):
// ReqRunEvent of scripts that start, stop, type into and configure game servers, with the
// agent log's lines, scripts that reach beyond the saving user refused, and the
// housekeeping thread running a due event.
//
// The agent reads games.ini and keeps schedule.bin in its program folder, so each test
// runs a copy of zentavel placed in the test's game data folder.

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agent/tests/program/test_game_agent.h"
#include "agent/tests/running_game_support.h"
#include "platform/system_time.h"
#include "shared/scheduled_event.h"
#include "testing/system_time_builder.h"

namespace {

using namespace running_test;
using testing::HasSubstr;

class ZentavelScripts : public TwoGameServersAgent {
 protected:
  void TearDown() override {
    TwoGameServersAgent::TearDown();
    unsetenv(kTestHousekeepingWakeEnv);
  }

  // Saves an event a year ahead with the script; its id (0 when refused).
  uint32_t SaveScript(const char* name, const std::string& script, TestConsole* console = nullptr,
                      MessageHeader* reply = nullptr) {
    const MessageHeader header = SaveEvent(console != nullptr ? *console : admin_, name, script);
    if (reply != nullptr) *reply = header;
    if (header.result != 1) return 0;
    return ++saved_;
  }
  MessageHeader Run(uint32_t id, TestConsole* console = nullptr) {
    CMessageBuffer request;
    EXPECT_EQ(BuildEventIdRequest(ReqRunEvent, id, request), 1);
    return ExchangeOrFail(console != nullptr ? *console : admin_, request);
  }
  void RunOrFail(const char* name, const std::string& script) {
    const uint32_t id = SaveScript(name, script);
    ASSERT_NE(id, 0u) << script;
    const MessageHeader header = Run(id);
    ASSERT_EQ(header.result, 1u);
    ASSERT_EQ(header.status, StatusOk);
  }

  bool Running(const ServerId& id) {
    CMessageBuffer request;
    EXPECT_EQ(BuildServerRequest(ReqIsServerRunning, id, request), 1);
    return ExchangeOrFail(admin_, request).result == 1;
  }
  std::string Log() { return ReadAgentLog(admin_); }
  size_t Logged(const std::string& message) { return CountLogged(Log(), message); }

  // A daily event due two minutes ago with the script, written into schedule.bin as the
  // agent writes it.
  CScheduledEvent WriteDueEvent(const char* name, const char* script) {
    CScheduleList list;
    CScheduledEvent event;
    event.id = 4;
    event.SetName(name);
    event.type = RecurDaily;
    event.interval = 1;
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    FILETIME local;
    EXPECT_EQ(FileTimeToLocalFileTime(&now, &local), 1);
    const FILETIME earlier = U64ToFileTime(FileTimeToU64(local) - 120ull * 10000000);
    EXPECT_EQ(FileTimeToSystemTime(&earlier, &event.start), 1);
    event.start.wMilliseconds = 0;
    event.next = event.start;
    event.SetActive(true);
    event.SetScript(script);
    EXPECT_EQ(list.Append(event), 1);
    EXPECT_EQ(list.Save((game_.dataFolder() + "/schedule.bin").c_str()), 1);
    return event;
  }

  uint32_t saved_ = 0;
};

TEST_F(ZentavelScripts, StartStopTypeAndConfigureAsTheScheduler) {
  ASSERT_NO_FATAL_FAILURE(Start());

  // Every stored game server.
  ASSERT_NO_FATAL_FAILURE(RunOrFail("all up", "Start(\"(All Servers)\")\n"));
  EXPECT_TRUE(Running(kGame));
  EXPECT_TRUE(Running(kOther));
  std::string log = Log();
  EXPECT_EQ(CountLogged(log, "Started executing 'all up' for 'admin'."), 1u);
  EXPECT_EQ(CountLogged(log, "Starting (Default):27960 for 'Scheduler'..."), 1u);
  EXPECT_EQ(CountLogged(log, "Starting 127.0.0.1:27961 for 'Scheduler'..."), 1u);
  EXPECT_EQ(CountLogged(log, "Finished executing 'all up'"), 1u);

  // Text typed into one, a property set on the other (the GOF file's "set %1 \"%2\"").
  const pid_t game = RunOn(kGame.port);
  const pid_t other = RunOn(kOther.port);
  ASSERT_NO_FATAL_FAILURE(RunOrFail("talk", "WriteConsole(\"(Default):27960\", \"say hello\")\n"
                                            "SetProperty(\"127.0.0.1:27961\", \"hostname\", \"Late Night\")\n"));
  EXPECT_TRUE(WaitUntil([&] { return game_.Input(game).find("say hello\n") != std::string::npos; }));
  EXPECT_TRUE(WaitUntil([&] { return game_.Input(other).find("set hostname \"Late Night\"") != std::string::npos; }));
  EXPECT_EQ(Logged("Finished executing 'talk'"), 1u);

  // A list of both, by port and by address; then both stopped.
  ASSERT_NO_FATAL_FAILURE(RunOrFail("all down", "stop(\"27960, 127.0.0.1:27961\")"));
  EXPECT_FALSE(Running(kGame));
  EXPECT_FALSE(Running(kOther));
  log = Log();
  EXPECT_EQ(CountLogged(log, "(Default):27960 stopped by 'Scheduler'."), 1u);
  EXPECT_EQ(CountLogged(log, "127.0.0.1:27961 stopped by 'Scheduler'."), 1u);
  EXPECT_EQ(CountLogged(log, "Finished executing 'all down'"), 1u);

  // A syntax error ends the script; what came before it ran.
  ASSERT_NO_FATAL_FAILURE(RunOrFail("half", "Start(\"27960\") Start(\"27961\"); Stop(\"27960\")"));
  EXPECT_TRUE(Running(kGame));
  EXPECT_FALSE(Running(ServerId{0, 27961}));
  EXPECT_EQ(Logged("Finished executing 'half'"), 1u);
}

TEST_F(ZentavelScripts, ScriptsBeyondTheSavingUsersReachAreRefused) {
  WriteHashedUser("planner", "pw", RightSchedule | RightStartGames | RightStopGames, {kGame});
  ASSERT_NO_FATAL_FAILURE(Start());
  TestConsole planner;
  ASSERT_NO_FATAL_FAILURE(LogOn(planner, "planner", "pw"));

  MessageHeader header;
  EXPECT_EQ(SaveScript("reach", "Start(\"27960\")\nStart(\"127.0.0.1:27961\")", &planner, &header), 0u);
  EXPECT_EQ(header.status, StatusAccessDenied);
  EXPECT_EQ(Logged("Failed to modify event 'reach' for 'planner'."), 1u);

  // Its own server it may start, as the scheduler.
  const uint32_t id = SaveScript("own", "Start(\"(Default):27960\")", &planner);
  ASSERT_NE(id, 0u);
  header = Run(id, &planner);
  EXPECT_EQ(header.result, 1u);
  EXPECT_TRUE(Running(kGame));
  EXPECT_EQ(Logged("Starting (Default):27960 for 'Scheduler'..."), 1u);
  EXPECT_FALSE(Running(kOther));
}

TEST_F(ZentavelScripts, TheHousekeepingThreadRunsADueEvent) {
  const CScheduledEvent event = WriteDueEvent("morning", "Start(\"27960\")");

  // The first wake comes one wake period after the start; the test's is short.
  setenv(kTestHousekeepingWakeEnv, "200", 1);
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_TRUE(WaitUntil([&] { return Logged("Finished executing 'morning'") == 1; }, 120000));
  EXPECT_TRUE(Running(kGame));
  // The pass writes schedule.bin once its scripts have run.
  CScheduleList after;
  EXPECT_TRUE(WaitUntil([&] {
    return after.Load((game_.dataFolder() + "/schedule.bin").c_str()) == 1 && after.GetCount() == 1 &&
           SecondsBetween(after.begin()->next, event.start) == 86400;
  }));
  EXPECT_EQ(Logged("Finished executing 'morning'"), 1u);
}

// A due event with a statement that cannot be typed as one command (its game server's
// game does not quote property values) is skipped whole by the housekeeping pass, which
// says so and moves it on.
TEST_F(ZentavelScripts, TheHousekeepingThreadSkipsAnEventThatCannotBeTyped) {
  WriteFile(game_.dataFolder() + "/" + kGamesIniName,
            std::string(kGamesIni) + "\n[Bare Game]\nExe=bin/testded\nGOF=bare.gof\nCfgDir=cfg\n");
  WriteFile(game_.dataFolder() + "/bare.gof",
            "class BareGame\n{\n    [Display(\"Set Property\"), ConsoleCommand(\"set %1 %2\")]\n"
            "    void SetProperty(string name, string value);\n};\n");
  WriteRecord(kGame, "Bare Game", "");
  const CScheduledEvent event =
      WriteDueEvent("noon", "Start(\"127.0.0.1:27961\") SetProperty(\"27960\", \"hostname\", \"a;b\")");
  setenv(kTestHousekeepingWakeEnv, "200", 1);
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_TRUE(WaitUntil([&] {
    return Logged("Skipped 'noon': a statement cannot be typed as one whole command.") == 1;
  }, 120000));
  CScheduleList after;
  EXPECT_TRUE(WaitUntil([&] {
    return after.Load((game_.dataFolder() + "/schedule.bin").c_str()) == 1 && after.GetCount() == 1 &&
           SecondsBetween(after.begin()->next, event.start) == 86400;
  }));
  EXPECT_FALSE(Running(kOther));
  EXPECT_EQ(Logged("Finished executing 'noon'"), 0u);
}

}  // namespace
