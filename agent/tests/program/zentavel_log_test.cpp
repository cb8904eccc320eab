// The real zentavel: the agent log as consoles read it (ReqReadConsole on the agent's own
// address) and the agent's own console commands (ReqConsoleCommand to that address).

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent/tests/program/agent_process.h"
#include "shared/text_utils.h"

namespace {

class ZentavelLog : public AgentProgram {
 protected:
  void SetUp() override {
    AgentProgram::SetUp();
    WriteHashedUser("admin", "AdminPw", 0);
    WriteHashedUser("alice", "pw", RightReadConsole);
    StartAgent();
  }
};

TEST_F(ZentavelLog, StartsWithTheBannerAndKeepsFortyLines) {
  char version[256];
  ASSERT_EQ(GetFileVersionText(ZV_ZENTAVEL_PATH, version, sizeof version), 1);
  TestConsole admin;
  LogOn(admin, "admin", "AdminPw");

  std::vector<std::string> lines = LogLines(ReadAgentLog(admin));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], std::string("Zentavel version ") + version + "\n");  // no date or time
  EXPECT_EQ(EventMessages(lines[1]), std::vector<std::string>{"'admin' logged on."});

  // 25 unknown commands add 50 lines: the 52 lines keep their newest 40.
  for (int i = 0; i < 25; ++i) {
    const std::string word = "word" + std::to_string(i) + "\n";
    ASSERT_EQ(AgentCommand(admin, word.c_str()).result, 1u);
  }
  lines = LogLines(ReadAgentLog(admin));
  ASSERT_EQ(lines.size(), 40u);
  EXPECT_EQ(lines.front(), "word5\n");
  EXPECT_EQ(lines.back(), "Unknown command.\n");
}

TEST_F(ZentavelLog, AgentConsoleCommands) {
  TestConsole admin;
  TestConsole alice;
  LogOn(admin, "admin", "AdminPw");
  LogOn(alice, "alice", "pw");

  struct Case {
    const char* text;
    const char* log;  // the whole log afterwards, after a "cls" before each case
  };
  const Case cases[] = {
      {"CLS\n", ""},
      {"nonsense\n", "nonsense\nUnknown command.\n"},
      {"\n", "\n"},
      {"clr", "clrUnknown command.\n"},
      {"logons\n",
       "logons\nuser:    admin\naddress: 127.0.0.1\n\nuser:    alice\naddress: 127.0.0.1\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_EQ(AgentCommand(admin, "cls\n").result, 1u);
    const MessageHeader header = AgentCommand(admin, c.text);
    EXPECT_EQ(header.result, 1u);
    EXPECT_EQ(header.status, StatusOk);
    EXPECT_EQ(ReadAgentLog(alice), c.log);  // reading the log needs no right
  }

  ASSERT_EQ(AgentCommand(admin, "cls\n").result, 1u);
  AgentCommand(admin, "  time\n");
  const std::string log = ReadAgentLog(admin);
  EXPECT_EQ(log.rfind("  time\nCurrent time and date is: ", 0), 0u) << log;
  EXPECT_TRUE(HasClockTime(log)) << log;
  EXPECT_EQ(LogLines(log).size(), 2u);
}

}  // namespace
