// The real zentavel: every request code against the logon, the signature, the rights and
// the access to the game server it names.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent/tests/program/agent_process.h"

namespace {

constexpr ServerId kGame{0, 27015};
constexpr ServerId kOtherGame{0, 27016};

// A whole, well-formed request of the code given, naming kGame where it names a game
// server.
void WholeRequest(uint32_t code, CMessageBuffer& out) {
  int built = 0;
  switch (code) {
    case ReqConsoleCommand:
      built = BuildConsoleCommandRequest(kGame, "status\n", out);
      break;
    case ReqReadConsole:
    case ReqStopServer:
    case ReqStartServer:
    case ReqIsServerRunning:
    case ReqPingServer:
      built = BuildServerRequest(code, kGame, out);
      break;
    case ReqListServers:
    case ReqDiagnostics:
    case ReqSystemInfo:
    case ReqListUsers:
    case ReqListSchedule:
    case ReqLogoff:
      built = BuildPlainRequest(code, out);
      break;
    case ReqServerSettings: {
      ServerSettingsRequest settings;
      settings.server = kGame;
      built = BuildServerSettingsRequest(settings, out);
      break;
    }
    case ReqSetUser: {
      SetUserRequest set;
      set.flags = SetUserRights;
      set.rights = RightsAll;
      built = BuildCredentialBlock("plain", "", "", &set.credentials) && BuildSetUserRequest(set, out);
      break;
    }
    case ReqGetUser:
      built = BuildGetUserRequest("admin", out);
      break;
    case ReqListGames:
      built = BuildListGamesRequest(FILETIME{}, out);
      break;
    case ReqGetEvent:
    case ReqDeleteEvent:
    case ReqRunEvent:
      built = BuildEventIdRequest(code, 1, out);
      break;
    case ReqSaveEvent: {
      CScheduledEvent event;
      built = BuildSaveEventRequest(event, out);
      break;
    }
    default: {
      MessageHeader header;
      header.signature = kProtocolSignature;
      header.length = static_cast<uint16_t>(kMessageHeaderSize);
      header.code = code;
      built = header.Encode(out);
    }
  }
  EXPECT_EQ(built, 1) << std::hex << code;
}

class ZentavelRequests : public AgentProgram {
 protected:
  void SetUp() override {
    AgentProgram::SetUp();
    WriteHashedUser("admin", "AdminPw", 0);
    // No rights and no game server: every request that asks for either is refused.
    WriteHashedUser("plain", "pw", 0);
    // Sends console text everywhere but may not stop games.
    WriteHashedUser("typist", "pw", RightSendConsole | RightAllServers);
    // Starts one game server and reaches the agent's console without the right to type.
    WriteHashedUser("starter", "pw", RightStartGames | RightReadConsole, {kGame, kAgentId});
    // Types into the agent's console, which it may reach.
    WriteHashedUser("agentonly", "pw", RightSendConsole, {kAgentId});
    StartAgent();
  }

  // Sends the request on a logged-on console; the reply's header.
  MessageHeader Send(TestConsole& console, const CMessageBuffer& request) {
    return ExchangeOrFail(console, request);
  }
};

TEST_F(ZentavelRequests, EveryCheckedRequestIsRefusedWithoutItsRightOrAccess) {
  const uint32_t checked[] = {ReqConsoleCommand, ReqReadConsole, ReqStopServer,  ReqStartServer,
                              ReqDiagnostics,    ReqSystemInfo,  ReqServerSettings, ReqSetUser,
                              ReqGetUser,        ReqListUsers,   ReqPingServer,  ReqListSchedule,
                              ReqGetEvent,       ReqSaveEvent,   ReqDeleteEvent, ReqRunEvent};
  TestConsole console;
  LogOn(console, "plain", "pw");
  for (const uint32_t code : checked) {
    SCOPED_TRACE(testing::Message() << "code 0x" << std::hex << code);
    CMessageBuffer request;
    WholeRequest(code, request);
    const MessageHeader header = Send(console, request);
    EXPECT_EQ(header.code, code);
    EXPECT_EQ(header.result, 0u);
    EXPECT_EQ(header.status, StatusAccessDenied);
  }
  // Refusals keep the user logged on.
  CMessageBuffer peer;
  ASSERT_EQ(BuildPeerAddressRequest(peer), 1);
  EXPECT_EQ(Send(console, peer).result, 1u);
}

TEST_F(ZentavelRequests, RequestsWithoutChecksReachTheirHandlers) {
  // No right is needed: each reaches its handler, whatever that answers (the list of game
  // servers is empty for a user without any).
  TestConsole console;
  LogOn(console, "plain", "pw");
  for (const uint32_t code : {uint32_t{ReqIsServerRunning}, uint32_t{ReqListServers},
                              uint32_t{ReqListGames}}) {
    SCOPED_TRACE(testing::Message() << "code 0x" << std::hex << code);
    CMessageBuffer request;
    WholeRequest(code, request);
    const MessageHeader header = Send(console, request);
    EXPECT_NE(header.status, StatusAccessDenied);
    EXPECT_NE(header.status, StatusNotLoggedOn);
    EXPECT_NE(header.status, StatusUnknownRequest);
    if (code != ReqIsServerRunning) {
      EXPECT_EQ(header.result, 1u);
      EXPECT_EQ(header.status, StatusOk);
    }
  }
  // Everyone reads their own record and the agent log.
  CMessageBuffer own;
  ASSERT_EQ(BuildGetUserRequest("PLAIN", own), 1);
  MessageHeader header = Send(console, own);
  EXPECT_EQ(header.result, 1u);
  EXPECT_EQ(header.status, StatusOk);
  ReadAgentLog(console);
  ReadAgentLog(console, 4321);  // the agent's address whatever the port
}

TEST_F(ZentavelRequests, BeforeALogonEveryCodeIsRefusedAndTheConnectionCloses) {
  const uint32_t codes[] = {ReqConsoleCommand, ReqReadConsole,  ReqStopServer,   ReqStartServer,
                            ReqIsServerRunning, ReqListServers, ReqDiagnostics,  ReqSystemInfo,
                            ReqServerSettings,  ReqSetUser,     ReqGetUser,      ReqListUsers,
                            ReqListGames,       ReqPingServer,  ReqListSchedule, ReqGetEvent,
                            ReqSaveEvent,       ReqDeleteEvent, ReqRunEvent,     ReqLogoff,
                            0x106,              0x9999};
  for (const uint32_t code : codes) {
    SCOPED_TRACE(testing::Message() << "code 0x" << std::hex << code);
    TestConsole console;
    ASSERT_TRUE(console.Connect());
    CMessageBuffer request;
    WholeRequest(code, request);
    const MessageHeader header = Send(console, request);
    EXPECT_EQ(header.code, code);
    EXPECT_EQ(header.result, 0u);
    EXPECT_EQ(header.status, StatusNotLoggedOn);
    EXPECT_TRUE(console.WaitClosedByPeer());
  }
  // ReqPeerAddress is answered, and the connection then closes as well.
  TestConsole console;
  ASSERT_TRUE(console.Connect());
  CMessageBuffer peer;
  ASSERT_EQ(BuildPeerAddressRequest(peer), 1);
  std::vector<uint8_t> reply;
  const MessageHeader header = ExchangeOrFail(console, peer, &reply);
  EXPECT_EQ(header.result, 1u);
  uint32_t address = 0;
  EXPECT_EQ(ReadPeerAddressReply(reply.data(), reply.size(), &address), 1);
  EXPECT_EQ(address, kLoopbackAddress);
  EXPECT_TRUE(console.WaitClosedByPeer());
}

TEST_F(ZentavelRequests, WrongSignatureUnknownCodeAndShortRequestsKeepTheUser) {
  TestConsole console;
  LogOn(console, "admin", "AdminPw");

  CMessageBuffer wrong;
  WholeRequest(ReqListUsers, wrong);
  wrong.GetBase()[0] ^= 0xFF;
  MessageHeader header = Send(console, wrong);
  EXPECT_EQ(header.result, 0u);
  EXPECT_EQ(header.status, StatusProtocolMismatch);

  for (const uint32_t code : {0x106u, 0x115u, 0xF002u, 0u}) {
    CMessageBuffer unknown;
    WholeRequest(code, unknown);
    header = Send(console, unknown);
    EXPECT_EQ(header.code, code);
    EXPECT_EQ(header.result, 0u);
    EXPECT_EQ(header.status, StatusUnknownRequest) << std::hex << code;
  }

  // A request shorter than its record is refused, not read from stale bytes.
  struct Cut {
    uint32_t code;
    uint16_t length;
  };
  const Cut cuts[] = {{ReqSetUser, 1629},     {ReqConsoleCommand, 535}, {ReqReadConsole, 23},
                      {ReqGetUser, 18},       {ReqServerSettings, 27},  {ReqListGames, 25},
                      {ReqGetEvent, 21},      {ReqStartServer, 20}};
  for (const Cut& cut : cuts) {
    CMessageBuffer request;
    WholeRequest(cut.code, request);
    ASSERT_LT(cut.length, request.GetUsed());
    request.GetBase()[4] = static_cast<uint8_t>(cut.length);
    request.GetBase()[5] = static_cast<uint8_t>(cut.length >> 8);
    request.SetCursor(cut.length);
    header = Send(console, request);
    EXPECT_EQ(header.result, 0u);
    EXPECT_EQ(header.status, StatusProtocolMismatch) << std::hex << cut.code;
  }

  CMessageBuffer peer;
  ASSERT_EQ(BuildPeerAddressRequest(peer), 1);
  EXPECT_EQ(Send(console, peer).result, 1u);
}

TEST_F(ZentavelRequests, ConsoleTextNeedsAccessTheSendRightAndForQuitTheStopRight) {
  struct Case {
    const char* user;
    ServerId server;
    const char* text;
    uint32_t status;  // StatusFailed: the checks passed (the game server does not run)
  };
  const Case cases[] = {
      {"typist", kGame, "QUIT\n", StatusAccessDenied},
      {"typist", kGame, "quit\n", StatusAccessDenied},
      {"typist", kGame, " quit now\n", StatusAccessDenied},  // a game goes by the first word
      {"typist", kGame, "quit", StatusAccessDenied},         // the next text would end the line
      {"typist", kGame, "status\n", StatusFailed},
      {"typist", kGame, "quitting\n", StatusFailed},
      {"typist", kAgentId, "nothing\n", StatusOk},
      {"starter", kAgentId, "nothing\n", StatusAccessDenied},  // access, but not the right
      {"agentonly", kAgentId, "nothing\n", StatusOk},
      {"agentonly", kGame, "status\n", StatusAccessDenied},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.user) + " " + c.text);
    TestConsole console;
    LogOn(console, c.user, "pw");
    CMessageBuffer request;
    ASSERT_EQ(BuildConsoleCommandRequest(c.server, c.text, request), 1);
    const MessageHeader header = Send(console, request);
    EXPECT_EQ(header.status, c.status);
    EXPECT_EQ(header.result, c.status == StatusOk ? 1u : 0u);
  }
}

TEST_F(ZentavelRequests, GameServerRequestsNeedAccessToThatServer) {
  TestConsole console;
  LogOn(console, "starter", "pw");
  struct Case {
    uint32_t code;
    ServerId server;
    uint32_t status;
  };
  // kPassed: the checks let the request through to its handler (whatever that answers).
  constexpr uint32_t kPassed = 0xFFFFFFFEu;
  const Case cases[] = {
      {ReqStartServer, kGame, kPassed},            {ReqStartServer, kOtherGame, StatusAccessDenied},
      {ReqStopServer, kGame, StatusAccessDenied},  // access, but not the right
      {ReqReadConsole, kGame, kPassed},            {ReqReadConsole, kOtherGame, StatusAccessDenied},
      {ReqPingServer, kGame, kPassed},             {ReqPingServer, kOtherGame, StatusAccessDenied},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "code 0x" << std::hex << c.code << " port " << std::dec
                                    << c.server.port);
    CMessageBuffer request;
    ASSERT_EQ(BuildServerRequest(c.code, c.server, request), 1);
    const MessageHeader header = Send(console, request);
    if (c.status == kPassed) {
      EXPECT_NE(header.status, StatusAccessDenied);
      EXPECT_NE(header.status, StatusNotLoggedOn);
    } else {
      EXPECT_EQ(header.result, 0u);
      EXPECT_EQ(header.status, c.status);
    }
  }
  // Settings: reading needs access only (no record is stored); writing and deleting their
  // own rights.
  for (const uint32_t operation : {uint32_t{SettingsRead}, uint32_t{SettingsWrite}, uint32_t{SettingsDelete}}) {
    ServerSettingsRequest settings;
    settings.server = kGame;
    settings.operation = operation;
    CMessageBuffer request;
    ASSERT_EQ(BuildServerSettingsRequest(settings, request), 1);
    const MessageHeader header = Send(console, request);
    EXPECT_EQ(header.status, operation == SettingsRead ? StatusServerNotFound : StatusAccessDenied)
        << operation;
  }
}

}  // namespace
