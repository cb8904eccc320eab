// The real zentavel as a program: ten consoles at once and an eleventh in the backlog, a
// port that is taken, a second instance and "KILL".

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "agent/tests/program/agent_process.h"
#include "shared/tcp_socket.h"

namespace {

class ZentavelProgram : public AgentProgram {
 protected:
  void SetUp() override {
    AgentProgram::SetUp();
    WriteHashedUser("admin", "AdminPw", 0);
  }
};

TEST_F(ZentavelProgram, TenConsolesAreServedAndAnEleventhWaitsForAFreeThread) {
  StartAgent();
  std::vector<std::unique_ptr<TestConsole>> consoles;
  for (int i = 0; i < 10; ++i) {
    consoles.push_back(std::make_unique<TestConsole>());
    LogOn(*consoles.back(), "admin", "AdminPw");  // each is answered by a thread of its own
  }

  TestConsole eleventh;
  ASSERT_TRUE(eleventh.Connect());  // taken into the backlog
  CMessageBuffer peer;
  ASSERT_EQ(BuildPeerAddressRequest(peer), 1);
  ASSERT_TRUE(eleventh.Send(peer));
  EXPECT_FALSE(eleventh.Readable(300)) << "no thread should be free for the eleventh";

  // The ten are still served meanwhile.
  EXPECT_EQ(ExchangeOrFail(*consoles[9], peer).result, 1u);

  LogOff(*consoles[0]);
  std::vector<uint8_t> reply;
  ASSERT_TRUE(eleventh.ReceiveReply(&reply));
  uint32_t address = 0;
  EXPECT_EQ(ReadPeerAddressReply(reply.data(), reply.size(), &address), 1);
  EXPECT_EQ(address, kLoopbackAddress);
}

TEST_F(ZentavelProgram, APortThatIsTakenEndsTheAgentWithAFailure) {
  // A listener on the agent's port of every local address keeps the agent off it.
  CTcpSocket taken;
  ASSERT_EQ(taken.Create(TestPort()), 1);
  ASSERT_EQ(taken.Listen(1), 1);

  RegCloseHives();
  const pid_t pid = SpawnAgent();
  ASSERT_GT(pid, 0);
  const int code = WaitForExit(pid);
  EXPECT_NE(code, 0);
  EXPECT_NE(code, -1) << "the agent should end by itself";
}

TEST_F(ZentavelProgram, ASecondInstanceEndsAndKillEndsTheFirst) {
  StartAgent();
  // Without switches a second instance ends at once; the first keeps serving.
  const pid_t second = SpawnAgent();
  ASSERT_GT(second, 0);
  EXPECT_EQ(WaitForExit(second), 0);
  TestConsole console;
  LogOn(console, "admin", "AdminPw");

  // "KILL" in any letter case, with a leading dash, signals the first to shut down.
  const pid_t killer = SpawnAgent({"-kIlL"});
  ASSERT_GT(killer, 0);
  EXPECT_EQ(WaitForExit(killer), 0);
  EXPECT_TRUE(console.WaitClosedByPeer());
  EXPECT_EQ(WaitForExit(pid_), 0);
  pid_ = -1;
}

}  // namespace
