// The agent program's switches and its PATH addition.

#include "agent/agent_shell.h"

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

AgentSwitches Parse(std::vector<const char*> arguments) {
  arguments.insert(arguments.begin(), "zentavel");
  return ParseAgentSwitches(static_cast<int>(arguments.size()), arguments.data());
}

TEST(AgentShell, SwitchesIgnoreLetterCaseAndLeadingPunctuation) {
  struct Case {
    std::vector<const char*> arguments;
    AgentSwitches expected;
  };
  const Case cases[] = {
      {{}, {}},
      {{"SVC"}, {true, false, false, false}},
      {{"-kill"}, {false, true, false, false}},
      {{"/KiLl"}, {false, true, false, false}},
      {{"--\"install"}, {false, false, true, false}},
      {{"INSTALL", "REMOVE"}, {false, false, true, true}},
      {{"xkill", "kill2", "svc "}, {}},  // only leading characters are skipped
      {{"1", "2", "3", "4", "5", "6", "7", "8", "KILL"}, {}},  // the ninth is not looked at
      {{"1", "2", "3", "4", "5", "6", "7", "KILL"}, {false, true, false, false}},
  };
  for (const Case& c : cases) {
    const AgentSwitches found = Parse(c.arguments);
    const std::string what = c.arguments.empty() ? "(none)" : c.arguments.back();
    EXPECT_EQ(found.service, c.expected.service) << what;
    EXPECT_EQ(found.kill, c.expected.kill) << what;
    EXPECT_EQ(found.install, c.expected.install) << what;
    EXPECT_EQ(found.remove, c.expected.remove) << what;
  }
}

TEST(AgentShell, ProgramFolderIsAppendedToPathWithinItsBound) {
  const char* const saved = std::getenv("PATH");
  const std::string original = saved != nullptr ? saved : "";

  setenv("PATH", "/usr/bin", 1);
  AddProgramFolderToPath("/opt/zentavel/");
  EXPECT_STREQ(std::getenv("PATH"), "/usr/bin:/opt/zentavel");

  const std::string longPath(4090, 'p');
  setenv("PATH", longPath.c_str(), 1);
  AddProgramFolderToPath("/opt/zentavel/");
  EXPECT_EQ(std::getenv("PATH"), longPath);  // left as it was

  setenv("PATH", original.c_str(), 1);
}

}  // namespace
