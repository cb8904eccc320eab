// The real zentavel: ReqLogon with a credential block against the user store, with its
// reply, its log lines and whether the connection stays open.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent/tests/program/agent_process.h"

namespace {

class ZentavelLogon : public AgentProgram {
 protected:
  void SetUp() override {
    AgentProgram::SetUp();
    WriteHashedUser("admin", "AdminPw", 0);  // "admin" has every right whatever it stores
    WriteHashedUser("alice", "Secret1", RightReadConsole);
    const uint32_t none = 0;
    WriteUser("legacy", "PlainPass", &none);  // a plain-text password of an earlier install
    std::string stored;
    ASSERT_EQ(HashPassword("pw", &stored, kQuickPasswordHashCost), 1);
    WriteUser("norights", stored.c_str(), nullptr);
    // A key below a user's key: a name with a backslash must not reach it.
    WriteHashedUser("bob", "pw", RightsAll);
    WriteHashedUser("bob\\sub", "pw", RightsAll);
    StartAgent();
  }
};

TEST_F(ZentavelLogon, EachOutcomeWithItsReplyLogLinesAndConnection) {
  struct Case {
    const char* name;
    const char* password;
    bool loggedOn;  // result 1 / StatusOk, the connection stays open; else 0 / 5, closed
    std::vector<std::string> events;  // event lines, a logged-on user's logoff included
  };
  const Case cases[] = {
      {"alice", "Secret1", true, {"'alice' logged on.", "'alice' logged off."}},
      {"alice", "sECRET1", true, {"'alice' logged on.", "'alice' logged off."}},
      {"ALICE", "Secret1", true, {"'ALICE' logged on.", "'ALICE' logged off."}},
      {"alice", "Secret2", false, {"'alice' failed to logon: bad password."}},
      {"alice", "", false, {"'alice' failed to logon: bad password."}},
      {"legacy", "plainpass", true, {"'legacy' logged on.", "'legacy' logged off."}},
      {"legacy", "PlainPas", false, {"'legacy' failed to logon: bad password."}},
      {"admin", "ADMINPW", true, {"'admin' logged on.", "'admin' logged off."}},
      {"norights", "pw", false, {"'norights' failed to logon: rights not found."}},
      {"nobody", "pw", false, {}},
      {"", "pw", false, {}},
      {"bob\\sub", "pw", false, {}},
      {"x\n'admin' logged on.", "pw", false, {}},
  };

  TestConsole observer;
  LogOn(observer, "admin", "AdminPw");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " / " + c.password);
    ASSERT_EQ(AgentCommand(observer, "cls\n").result, 1u);

    TestConsole console;
    ASSERT_TRUE(console.Connect());
    MessageHeader header;
    EXPECT_EQ(console.Logon(c.name, c.password, &header), c.loggedOn);
    EXPECT_EQ(header.result, c.loggedOn ? 1u : 0u);
    EXPECT_EQ(header.status, c.loggedOn ? StatusOk : StatusAccessDenied);
    EXPECT_EQ(header.code, static_cast<uint32_t>(ReqLogon));
    if (c.loggedOn) {
      // Still open and serving: the peer address, then the logoff.
      CMessageBuffer peer;
      ASSERT_EQ(BuildPeerAddressRequest(peer), 1);
      EXPECT_EQ(ExchangeOrFail(console, peer).result, 1u);
      LogOff(console);
    } else {
      EXPECT_TRUE(console.WaitClosedByPeer());
    }
    EXPECT_EQ(EventMessages(ReadAgentLog(observer)), c.events);
  }
}

TEST_F(ZentavelLogon, AdminHasEveryRightWhateverItStores) {
  TestConsole console;
  LogOn(console, "ADMIN", "adminpw");
  CMessageBuffer request;
  ASSERT_EQ(BuildGetUserRequest("ADMIN", request), 1);
  std::vector<uint8_t> reply;
  const MessageHeader header = ExchangeOrFail(console, request, &reply);
  EXPECT_EQ(header.result, 1u);
  GetUserReply user;
  ASSERT_EQ(ReadGetUserReply(reply.data(), reply.size(), &user), 1);
  EXPECT_EQ(user.rights, static_cast<uint32_t>(RightsAll));
  EXPECT_EQ(user.name, "ADMIN");
}

TEST_F(ZentavelLogon, RequestsBeforeALogonAreRefusedAndTheConnectionCloses) {
  TestConsole console;
  ASSERT_TRUE(console.Connect());
  CMessageBuffer request;
  ASSERT_EQ(BuildPlainRequest(ReqListUsers, request), 1);
  const MessageHeader header = ExchangeOrFail(console, request);
  EXPECT_EQ(header.result, 0u);
  EXPECT_EQ(header.status, StatusNotLoggedOn);
  EXPECT_TRUE(console.WaitClosedByPeer());
}

}  // namespace
