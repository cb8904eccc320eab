// Game servers started and stopped many times leave nothing behind in the agent: no
// thread, no descriptor and no console-control object outlives its game server.

#include <dirent.h>

#include <string>

#include <gtest/gtest.h>

#include "agent/agent_server.h"
#include "agent/tests/running_game_support.h"

namespace {

using namespace running_test;

constexpr ServerId kGame{0, 27970};

size_t EntriesOf(const char* folder) {
  size_t count = 0;
  DIR* const dir = opendir(folder);
  if (dir == nullptr) return 0;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(dir);
  return count;
}

class RunningServersGrowth : public TestGameFixture {
 protected:
  void TearDown() override {
    agent_.reset();
    TestGameFixture::TearDown();
  }

  // One start and stop as a console would ask them, and the watch thread gone.
  void StartAndStop(CAgentServer& agent, CConsoleUser& user) {
    ASSERT_EQ(agent.GetRunningServers().StartServer(kGame.address, kGame.port, user), 1);
    ASSERT_EQ(agent.GetRunningServers().StopServer(kGame.address, kGame.port, user), 1);
    ASSERT_TRUE(WaitUntil([&] { return agent.GetRunningServers().CountWatchThreads() == 0; }));
  }

  std::unique_ptr<CAgentServer> agent_;
};

TEST_F(RunningServersGrowth, StartsAndStopsLeaveNoThreadOrDescriptorBehind) {
  WriteRecord(kGame, kGameId, "");
  AgentOptions options;
  options.stopWaitMs = kTestStopWaitMs;
  agent_ = std::make_unique<CAgentServer>(options);
  CConsoleUser user("operator");
  // The first start loads the component and opens what stays for the process.
  StartAndStop(*agent_, user);
  const size_t threads = EntriesOf("/proc/self/task");
  const size_t descriptors = EntriesOf("/proc/self/fd");
  for (int i = 0; i < 15; ++i) {
    StartAndStop(*agent_, user);
    if (HasFatalFailure()) return;
  }
  EXPECT_EQ(EntriesOf("/proc/self/task"), threads);
  EXPECT_EQ(EntriesOf("/proc/self/fd"), descriptors);
}

}  // namespace
