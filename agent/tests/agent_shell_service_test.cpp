// The agent shell's switch order, the service's command line as the service manager cuts
// it, and what the shell does when its status reports fail.

#include "agent/agent_shell.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/command_line.h"
#include "platform/service/service_manager.h"
#include "shared/service_control.h"

namespace {

std::vector<AgentSwitch> Read(std::vector<const char*> arguments) {
  arguments.insert(arguments.begin(), "zentavel");
  return ReadAgentSwitches(static_cast<int>(arguments.size()), arguments.data());
}

TEST(AgentShellSwitches, AreCarriedOutInTheOrderGiven) {
  using S = AgentSwitch;
  struct Case {
    std::vector<const char*> arguments;
    std::vector<AgentSwitch> expected;
  };
  const Case cases[] = {
      {{"INSTALL", "REMOVE"}, {S::kInstall, S::kRemove}},
      {{"-remove", "/Install"}, {S::kRemove, S::kInstall}},
      {{"kill", "other", "KILL", "svc"}, {S::kKill, S::kKill, S::kService}},
      {{"1", "2", "3", "4", "5", "6", "7", "remove", "install"}, {S::kRemove}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Read(c.arguments), c.expected) << c.arguments.front();
  }
}

TEST(AgentServiceCommand, IsCutBackIntoTheProgramPathAndSvc) {
  const char* const paths[] = {
      "/usr/lib/zentavel/zentavel",
      "/opt/game servers/zentavel",   // a blank stays inside the quotes
      "/opt/odd\\folder\\/zentavel",  // backslashes are plain characters in a program name
  };
  for (const char* path : paths) {
    char command[256];
    ASSERT_EQ(FormatAgentServiceCommand(path, command, sizeof command), 1) << path;
    EXPECT_EQ(std::string(command), "\"" + std::string(path) + "\" SVC");
    std::vector<std::string> args;
    ASSERT_EQ(CommandLineToArgv(command, &args), 1) << command;
    EXPECT_EQ(args, (std::vector<std::string>{path, "SVC"})) << command;
  }
}

TEST(AgentServiceCommand, RefusesWhatCannotBeCutBackOrDoesNotFit) {
  char command[32] = "untouched";
  // A quote inside the path would only switch quoting: another program would be run.
  EXPECT_EQ(FormatAgentServiceCommand("/opt/a\"b/zentavel", command, sizeof command), 0);
  EXPECT_STREQ(command, "");
  EXPECT_EQ(FormatAgentServiceCommand("", command, sizeof command), 0);

  const std::string path(25, 'p');  // "\"" + 25 + "\" SVC" is 31 characters
  EXPECT_EQ(FormatAgentServiceCommand(path.c_str(), command, 31), 0);
  EXPECT_STREQ(command, "");
  EXPECT_EQ(FormatAgentServiceCommand(path.c_str(), command, 32), 1);
  EXPECT_EQ(std::string(command), "\"" + path + "\" SVC");
}

TEST(AgentShellStatus, ApplicationModeSkipsEveryReport) {
  CAgentShell shell;
  ASSERT_EQ(shell.CreateTerminateEvent(nullptr), ERROR_SUCCESS);
  EXPECT_EQ(shell.ReportStartPending(kStartPendingWaitHintMs), 1);
  EXPECT_EQ(shell.ReportServiceStatus(SERVICE_RUNNING, 0, 0, 0), 1);
  shell.OnServiceControl(SERVICE_CONTROL_INTERROGATE);
  EXPECT_EQ(shell.IsTerminateSignalled(), 0);
}

// Without the service manager every report fails, as one does when the manager can no
// longer be told: each failure must end the agent.
TEST(AgentShellStatus, AFailedReportSignalsTheTerminateEvent) {
  struct Case {
    const char* what;
    void (*report)(CAgentShell& shell);
  };
  const Case cases[] = {
      {"running",
       [](CAgentShell& s) { EXPECT_EQ(s.ReportServiceStatus(SERVICE_RUNNING, 0, 0, 0), 0); }},
      {"start pending", [](CAgentShell& s) { EXPECT_EQ(s.ReportStartPending(5000), 0); }},
      {"stop pending", [](CAgentShell& s) { EXPECT_EQ(s.ReportStopPending(10000), 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CAgentShell shell;
    ASSERT_EQ(shell.CreateTerminateEvent(nullptr), ERROR_SUCCESS);
    shell.SetServiceMode(true);
    ASSERT_EQ(shell.IsTerminateSignalled(), 0);
    c.report(shell);
    EXPECT_EQ(shell.IsTerminateSignalled(), 1);
  }
}

// The dispatcher passes an interrogation on as soon as the handler is registered; before
// the shell's first report its own status is the answer, and the agent goes on.
TEST(AgentShellStatus, AnInterrogationBeforeTheFirstReportEndsNothing) {
  CAgentShell shell;
  ASSERT_EQ(shell.CreateTerminateEvent(nullptr), ERROR_SUCCESS);
  shell.SetServiceMode(true);
  shell.OnServiceControl(SERVICE_CONTROL_INTERROGATE);
  EXPECT_EQ(shell.IsTerminateSignalled(), 0);
}

TEST(AgentShellStatus, SignalsAfterTheEventIsClosedDoNothing) {
  CAgentShell shell;
  ASSERT_EQ(shell.CreateTerminateEvent(nullptr), ERROR_SUCCESS);
  EXPECT_EQ(shell.SignalTerminate(), 1);
  EXPECT_EQ(shell.IsTerminateSignalled(), 1);
  shell.CloseTerminateEvent();
  EXPECT_EQ(shell.HoldsTerminateEvent(), 0);
  EXPECT_EQ(shell.SignalTerminate(), 0);
  shell.SetServiceMode(true);
  EXPECT_EQ(shell.ReportServiceStatus(SERVICE_RUNNING, 0, 0, 0), 0);  // fails, signals nothing
}

}  // namespace
