// A real zentavel in the program folder of the tests' game: the console-control component
// registered, the game installed, an "admin" user, and a stop wait that tests can afford.
// Start runs the agent and logs admin_ on.
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "agent/tests/program/agent_process.h"
#include "agent/tests/running_game_support.h"
#include "platform/system_time.h"
#include "shared/scheduled_event.h"
#include "testing/system_time_builder.h"

class TestGameAgent : public AgentProgram {
 protected:
  void SetUp() override {
    AgentProgram::SetUp();
    ASSERT_EQ(running_test::RegisterGameSrvCom(), 0);
    ASSERT_NO_FATAL_FAILURE(game_.Install(folder_));
    program_ = game_.dataFolder() + "/zentavel";
    std::filesystem::copy_file(ZV_ZENTAVEL_PATH, program_);
    WriteHashedUser("admin", "AdminPw", 0);
    setenv(kTestStopWaitEnv, std::to_string(running_test::kTestStopWaitMs).c_str(), 1);
  }
  void TearDown() override {
    AgentProgram::TearDown();
    unsetenv(kTestStopWaitEnv);
  }

  void Start() {
    ASSERT_NO_FATAL_FAILURE(StartAgent());
    ASSERT_NO_FATAL_FAILURE(LogOn(admin_, "admin", "AdminPw"));
  }

  // ReqSaveEvent by console of a once event a year ahead with the script (id kNewEventId:
  // a new event); the reply's header.
  MessageHeader SaveEvent(TestConsole& console, const char* name, const std::string& script,
                          uint32_t id = kNewEventId) {
    CScheduledEvent event;
    event.id = id;
    event.SetName(name);
    event.type = RecurOnce;
    SYSTEMTIME now;
    GetLocalTime(&now);
    event.start = MakeSystemTime(now.wYear + 1, 1, 1, 9, 0, 0);
    event.SetScript(script.c_str());
    CMessageBuffer request;
    EXPECT_EQ(BuildSaveEventRequest(event, request), 1);
    return ExchangeOrFail(console, request);
  }

  // The pid of the test game's run on the port, once it has started; 0 when none did.
  pid_t RunOn(uint16_t port) {
    pid_t pid = 0;
    running_test::WaitUntil([&] {
      for (const running_test::GameRun& run : game_.Runs()) {
        const auto at = std::find(run.args.begin(), run.args.end(), "-port");
        if (at != run.args.end() && at + 1 != run.args.end() && *(at + 1) == std::to_string(port)) pid = run.pid;
      }
      return pid != 0;
    });
    return pid;
  }

  running_test::TestGameInstall game_;
  TestConsole admin_;
};

// The same agent with two stored game servers of the test game, one on the default address
// and one on 127.0.0.1.
class TwoGameServersAgent : public TestGameAgent {
 protected:
  static constexpr ServerId kGame{0, 27960};            // "(Default):27960"
  static constexpr ServerId kOther{0x0100007F, 27961};  // "127.0.0.1:27961"

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(TestGameAgent::SetUp());
    running_test::WriteRecord(kGame, running_test::kGameId, "");
    running_test::WriteRecord(kOther, running_test::kGameId, "");
  }
};
