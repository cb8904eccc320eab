// Test fixture: the real zentavel program, started with the test's own ZENTAVEL_ROOT (and
// XDG_CONFIG_HOME) on 127.0.0.1 and the test process's own port (TestPort(), handed to the
// agent in its test environment variables, so that test programs run side by side), and
// ended with SIGTERM as a closed window would end it. Users are written into the store before the start; the fixture waits until the port
// answers a ReqPeerAddress (which leaves nothing in the agent log) before a test speaks.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "agent/agent_server.h"
#include "platform/registry/tests/temp_hives.h"
#include "testing/agent_test_port.h"
#include "testing/spawn_agent.h"
#include "testing/test_console.h"
#include "testing/test_port.h"

extern char** environ;

inline constexpr int kAgentEndTimeoutMs = 60000;  // far beyond any shut-down of a test

// Milliseconds of the steady clock since start.
inline int64_t MsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
      .count();
}

// Runs zentavel (program: the built one, or a copy of the test's own) with the arguments
// given and the test's environment. -1 when it cannot.
inline pid_t SpawnAgent(const std::vector<std::string>& arguments = {}) {
  return SpawnAgent(arguments, ZV_ZENTAVEL_PATH);
}

// Waits for the process to end, at most timeoutMs; its exit code, or -1 when it was
// killed by a signal or is still running (it is then killed).
inline int WaitForExit(pid_t pid, int timeoutMs = kReplyTimeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int status = 0;
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (done < 0) return -1;
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

class AgentProgram : public TempHives {
 protected:
  void SetUp() override {
    TempHives::SetUp();
    UseTestAgentPort();
  }

  void TearDown() override {
    if (pid_ > 0) {
      EXPECT_EQ(StopAgent(), 0) << "the agent did not end cleanly";
    }
    TempHives::TearDown();
  }

  // Starts zentavel and waits until it answers on its port.
  void StartAgent() {
    RegCloseHives();  // the agent reads what the test wrote; nothing stays open here
    pid_ = SpawnAgent({}, program_);
    ASSERT_GT(pid_, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReplyTimeoutMs);
    for (;;) {
      TestConsole probe;
      CMessageBuffer request;
      MessageHeader header;
      if (probe.Connect() && BuildPeerAddressRequest(request) && probe.Exchange(request, &header)) return;
      int status = 0;
      ASSERT_EQ(waitpid(pid_, &status, WNOHANG), 0) << "the agent ended before it answered";
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the agent does not answer";
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  // SIGTERM and the agent's exit code (-1 when it did not end by itself).
  // Its shut-down stops every game it runs, waiting the stop bound for each that ignores
  // its exit command.
  int StopAgent() {
    kill(pid_, SIGTERM);
    const int code = WaitForExit(pid_, kAgentEndTimeoutMs);
    pid_ = -1;
    return code;
  }

  // A console connected and logged on; fails the test otherwise.
  void LogOn(TestConsole& console, const char* name, const char* password) {
    ASSERT_TRUE(console.Connect());
    MessageHeader header;
    ASSERT_TRUE(console.Logon(name, password, &header))
        << name << ": result " << header.result << ", status " << header.status;
  }

  // Sends ReqLogoff and waits until the agent has closed the connection (its log lines are
  // then written).
  void LogOff(TestConsole& console) {
    CMessageBuffer request;
    ASSERT_EQ(BuildPlainRequest(ReqLogoff, request), 1);
    const MessageHeader header = ExchangeOrFail(console, request);
    EXPECT_EQ(header.result, 1u);
    EXPECT_EQ(header.status, StatusOk);
    EXPECT_TRUE(console.WaitClosedByPeer());
  }

  pid_t pid_ = -1;
  // The program StartAgent runs. A test that needs a games.ini of its own runs a copy of
  // zentavel placed beside it: the agent reads games.ini from its program folder.
  std::string program_ = ZV_ZENTAVEL_PATH;
};
