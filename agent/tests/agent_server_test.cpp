// CAgentServer in this process on an ephemeral port of 127.0.0.1, with small bounds where
// a case needs them: requests read only within their own length, messages that are too
// long or too short, the logon bound, the idle logoff, a failed second logon, shut-down
// with consoles still connected, and the agent's own console commands.

#include "agent/agent_server.h"

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testing/test_console.h"
#include "platform/registry/tests/temp_hives.h"
#include "platform/system_time.h"

namespace {

class AgentServer : public TempHives {
 protected:
  void SetUp() override {
    TempHives::SetUp();
    WriteHashedUser("admin", "AdminPw", 0);
    WriteHashedUser("bob", "BobPw", RightReadConsole);
  }

  // Starts the agent on 127.0.0.1 and a free port with the options given.
  void Start(AgentOptions options) {
    options.port = 0;
    options.listenAddress = kLoopbackAddress;
    agent_ = std::make_unique<CAgentServer>(options);
    ASSERT_EQ(agent_->StartListener(), 1);
    port_ = agent_->GetListenPort();
    ASSERT_NE(port_, 0);
  }

  void Connect(TestConsole& console) { ASSERT_TRUE(console.Connect()); }

  // A console of its own, logged on as admin.
  void LogOnAdmin(TestConsole& console) {
    Connect(console);
    ASSERT_TRUE(console.Logon("admin", "AdminPw"));
  }

  std::vector<std::string> Events() { return EventMessages(agent_->GetLog().GetText()); }

  std::unique_ptr<CAgentServer> agent_;
  uint16_t port_ = 0;
};

// The first bytes of a request: its header with the length field as given.
std::vector<uint8_t> HeaderBytes(uint32_t code, uint16_t length) {
  MessageHeader header;
  header.signature = kProtocolSignature;
  header.length = length;
  header.code = code;
  std::vector<uint8_t> bytes(kMessageHeaderSize);
  WriteMessageHeader(header, bytes.data(), bytes.size());
  return bytes;
}

TEST_F(AgentServer, RequestsAreReadOnlyWithinTheirOwnLength) {
  AgentOptions options;
  options.connectionThreads = 1;  // every console lands in the same receive area
  Start(options);

  TestConsole first(port_);
  LogOnAdmin(first);  // leaves a whole credential block in the area
  CMessageBuffer logoff;
  ASSERT_EQ(BuildPlainRequest(ReqLogoff, logoff), 1);
  EXPECT_EQ(ExchangeOrFail(first, logoff).result, 1u);
  EXPECT_TRUE(first.WaitClosedByPeer());

  // An 18-byte logon would have found the previous console's block behind it.
  TestConsole replay(port_);
  Connect(replay);
  const std::vector<uint8_t> shortLogon = HeaderBytes(ReqLogon, kMessageHeaderSize);
  ASSERT_TRUE(replay.SendBytes(shortLogon.data(), shortLogon.size()));
  std::vector<uint8_t> reply;
  ASSERT_TRUE(replay.ReceiveReply(&reply));
  MessageHeader header;
  ReadMessageHeader(reply.data(), reply.size(), &header);
  EXPECT_EQ(header.result, 0u);
  EXPECT_EQ(header.status, StatusAccessDenied);
  EXPECT_TRUE(replay.WaitClosedByPeer());
  EXPECT_EQ(agent_->CountLoggedOnUsers(), 0u);
  EXPECT_EQ(Events(), (std::vector<std::string>{"'admin' logged on.", "'admin' logged off."}));

  // A short ReqPeerAddress is refused, never answered with the bytes behind it.
  TestConsole peer(port_);
  Connect(peer);
  const std::vector<uint8_t> shortPeer = HeaderBytes(ReqPeerAddress, kMessageHeaderSize);
  ASSERT_TRUE(peer.SendBytes(shortPeer.data(), shortPeer.size()));
  ASSERT_TRUE(peer.ReceiveReply(&reply));
  ReadMessageHeader(reply.data(), reply.size(), &header);
  EXPECT_EQ(reply.size(), kMessageHeaderSize);
  EXPECT_EQ(header.result, 0u);
  EXPECT_EQ(header.status, StatusProtocolMismatch);
  EXPECT_TRUE(peer.WaitClosedByPeer());

  // A whole one gets the address, and its unused bytes come back as 0 whatever was sent.
  TestConsole whole(port_);
  Connect(whole);
  std::vector<uint8_t> request = HeaderBytes(ReqPeerAddress, kPeerAddressMessageSize);
  request.insert(request.end(), {0x11, 0x22, 0x33, 0x44, 0xAA, 0xBB, 0xCC, 0xDD});
  ASSERT_TRUE(whole.SendBytes(request.data(), request.size()));
  ASSERT_TRUE(whole.ReceiveReply(&reply));
  ASSERT_EQ(reply.size(), kPeerAddressMessageSize);
  uint32_t address = 0;
  EXPECT_EQ(ReadPeerAddressReply(reply.data(), reply.size(), &address), 1);
  EXPECT_EQ(address, kLoopbackAddress);
  EXPECT_EQ(std::vector<uint8_t>(reply.begin() + 22, reply.end()), std::vector<uint8_t>(4, 0));
}

// A request long enough for its route whose record still cannot be read: a check of the
// user's right alone refuses it first; otherwise it gets the status of its record (checks
// of the game server it names come after the record).
TEST_F(AgentServer, RecordsThatCannotBeReadAnswerAfterTheChecksOfTheRightAlone) {
  Start(AgentOptions());
  TestConsole admin(port_);
  LogOnAdmin(admin);
  TestConsole bob(port_);  // RightReadConsole only, no game server
  Connect(bob);
  ASSERT_TRUE(bob.Logon("bob", "BobPw"));

  // The request's header with the status field as given, then the body.
  const auto request = [](uint32_t code, uint32_t status, std::vector<uint8_t> body) {
    MessageHeader header;
    header.signature = kProtocolSignature;
    header.length = static_cast<uint16_t>(kMessageHeaderSize + body.size());
    header.code = code;
    header.status = status;
    std::vector<uint8_t> bytes(kMessageHeaderSize);
    WriteMessageHeader(header, bytes.data(), bytes.size());
    bytes.insert(bytes.end(), body.begin(), body.end());
    return bytes;
  };
  // ReqServerSettings naming 0:27015 with a write that carries no settings.
  const std::vector<uint8_t> settingsWithoutSettings =
      request(ReqServerSettings, 0, {0, 0, 0, 0, 0x87, 0x69, SettingsWrite, 0, 0, 0});
  // ReqSaveEvent with one byte of an event record; its reply repeats the request's status.
  const std::vector<uint8_t> cutEvent = request(ReqSaveEvent, 0x4242, {0x01});
  struct Case {
    const char* what;
    TestConsole* console;
    const std::vector<uint8_t>* bytes;
    uint32_t status;
  };
  const Case cases[] = {
      {"a write without its settings", &admin, &settingsWithoutSettings, StatusProtocolMismatch},
      {"a write without its settings, without access", &bob, &settingsWithoutSettings,
       StatusProtocolMismatch},
      {"an event cut short", &admin, &cutEvent, 0x4242},
      {"an event cut short, without RightSchedule", &bob, &cutEvent, StatusAccessDenied},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(c.console->SendBytes(c.bytes->data(), c.bytes->size())) << c.what;
    std::vector<uint8_t> reply;
    ASSERT_TRUE(c.console->ReceiveReply(&reply)) << c.what;
    MessageHeader header;
    ASSERT_EQ(ReadMessageHeader(reply.data(), reply.size(), &header), 1) << c.what;
    EXPECT_EQ(header.result, 0u) << c.what;
    EXPECT_EQ(header.status, c.status) << c.what;
  }
  // Only the event that reached its handler is logged; both consoles stay logged on.
  EXPECT_EQ(Events(), (std::vector<std::string>{"'admin' logged on.", "'bob' logged on.",
                                                "Failed to modify event '' for 'admin'."}));
  EXPECT_EQ(agent_->CountLoggedOnUsers(), 2u);
}

TEST_F(AgentServer, MessagesTooLongOrTooShortEndOnlyTheirConnection) {
  AgentOptions options;
  options.connectionThreads = 1;
  Start(options);

  struct Case {
    const char* what;
    uint16_t length;
  };
  const Case cases[] = {{"longer than the receive area", static_cast<uint16_t>(kAgentRequestRoom + 1)},
                        {"the largest length", 0xFFFF},
                        {"shorter than a header", 10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestConsole console(port_);
    Connect(console);
    const std::vector<uint8_t> header = HeaderBytes(ReqLogon, c.length);
    ASSERT_TRUE(console.SendBytes(header.data(), header.size()));
    // Refused at once: the agent does not wait for bytes that cannot fit.
    EXPECT_TRUE(console.WaitClosedByPeer());
  }
  EXPECT_EQ(Events(), std::vector<std::string>(3, "'' disconnected."));

  // The one connection thread serves the next console as before.
  TestConsole next(port_);
  LogOnAdmin(next);
}

TEST_F(AgentServer, ConsolesThatNeverLogOnAreClosedAfterTheLogonBound) {
  AgentOptions options;
  options.connectionThreads = 2;
  // Longer than an accept and the receipt of a logon already sent, on a busy machine.
  options.logonBoundMs = 1000;
  Start(options);

  TestConsole loggedOn(port_);
  LogOnAdmin(loggedOn);
  TestConsole silent(port_);
  Connect(silent);
  // Both threads are busy: this one waits in the backlog until the silent console is gone.
  TestConsole waiting(port_);
  Connect(waiting);
  CredentialBlock block;
  CMessageBuffer logon;
  ASSERT_EQ(BuildCredentialBlock("bob", "BobPw", "", &block), 1);
  ASSERT_EQ(BuildLogonRequest(block, logon), 1);
  ASSERT_TRUE(waiting.Send(logon));

  EXPECT_TRUE(silent.WaitClosedByPeer());
  std::vector<uint8_t> reply;
  ASSERT_TRUE(waiting.ReceiveReply(&reply));
  MessageHeader header;
  ReadMessageHeader(reply.data(), reply.size(), &header);
  EXPECT_EQ(header.result, 1u);

  // The bound is only for consoles that have not logged on.
  CMessageBuffer peer;
  ASSERT_EQ(BuildPeerAddressRequest(peer), 1);
  EXPECT_EQ(ExchangeOrFail(loggedOn, peer).result, 1u);
  EXPECT_EQ(agent_->CountLoggedOnUsers(), 2u);
}

// Connections that never send a byte: one address holds at most connectionsPerAddress
// of them (more are closed at once), and when a console takes the reception's last room
// the oldest of them gives way, so the next console is served long before the logon bound.
TEST_F(AgentServer, IdleConnectionsAreLimitedPerAddressAndTheOldestGivesWay) {
  AgentOptions options;
  options.connectionThreads = 4;
  options.receptionRoom = 4;
  options.connectionsPerAddress = 2;
  options.logonBoundMs = 600000;  // far beyond the test: no idle console is closed by it
  Start(options);
  constexpr uint32_t kSecond = 0x0200007F;  // 127.0.0.2
  constexpr uint32_t kThird = 0x0300007F;   // 127.0.0.3

  // Each connection is accepted before the next one is made: two threads that accept at
  // once may take their places in either order, and the test names which is the oldest.
  auto accepted = [&](size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReplyTimeoutMs);
    while (agent_->CountConnectionsBeforeLogon() < count) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  };
  TestConsole oldest(port_), second(port_), overLimit(port_);
  ASSERT_TRUE(oldest.ConnectFrom(kSecond));
  ASSERT_TRUE(accepted(1));
  ASSERT_TRUE(second.ConnectFrom(kSecond));
  ASSERT_TRUE(accepted(2));
  ASSERT_TRUE(overLimit.ConnectFrom(kSecond));
  EXPECT_TRUE(overLimit.WaitClosedByPeer()) << "a third connection of 127.0.0.2 was kept";

  TestConsole third(port_), fourth(port_);
  ASSERT_TRUE(third.ConnectFrom(kThird));
  ASSERT_TRUE(accepted(3));
  EXPECT_FALSE(oldest.Readable(0));
  // The last free thread is taken: the oldest waiting connection gives way.
  ASSERT_TRUE(fourth.ConnectFrom(kThird));
  EXPECT_TRUE(oldest.WaitClosedByPeer());

  // Every thread held by idle connections again; a console of a third address is served.
  TestConsole console(port_);
  ASSERT_TRUE(console.Connect());
  EXPECT_TRUE(console.Logon("admin", "AdminPw"));
  EXPECT_TRUE(second.WaitClosedByPeer());
  EXPECT_FALSE(third.Readable(0));
  EXPECT_FALSE(fourth.Readable(0));
}

// A logged-on console that logs on again past the logon bound is no console that never
// logged on: the watch leaves it alone while its new credentials are checked.
TEST_F(AgentServer, ALogonAgainPastTheLogonBoundKeepsTheConnection) {
  AgentOptions options;
  options.logonBoundMs = 40;  // the watch looks every 10 ms, within each password check
  Start(options);
  TestConsole console(port_);
  // The first logon only has to arrive within the bound; on a busy machine it may not,
  // and the watch then rightly closes the connection: connect again.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReplyTimeoutMs);
  while (!(console.Connect() && console.Logon("admin", "AdminPw"))) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no first logon got through";
  }
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(console.Logon("admin", "AdminPw")) << "logon " << i;
  }
  CMessageBuffer peer;
  ASSERT_EQ(BuildPeerAddressRequest(peer), 1);
  EXPECT_EQ(ExchangeOrFail(console, peer).result, 1u);
  EXPECT_EQ(agent_->CountLoggedOnUsers(), 1u);
}

// ReqSetUser with SetUserDelete: the reply tells whether the user's key is gone; a key the
// store refuses to delete (here: one that holds a sub-key) is no success.
TEST_F(AgentServer, DeletingAUserRepliesWhetherItsKeyIsGone) {
  WriteHashedUser("keeper", "KeeperPw", RightModifyUsers);
  WriteHashedUser("gone", "GonePw", 0);
  WriteHashedUser("stuck", "StuckPw", 0);
  {
    CRegistryKey child(HKEY_LOCAL_MACHINE);
    ASSERT_EQ(child.Open(HKEY_LOCAL_MACHINE, (UserKeyPath("stuck") + "\\child").c_str(), 1), 1);
  }
  Start(AgentOptions());
  TestConsole console(port_);
  Connect(console);
  ASSERT_TRUE(console.Logon("keeper", "KeeperPw"));

  struct Case {
    const char* name;
    uint32_t result;
    uint32_t status;
  };
  for (const Case& c : {Case{"gone", 1, StatusOk}, Case{"nobody", 1, StatusOk},
                        Case{"stuck", 0, StatusRegistryFailed}}) {
    SetUserRequest set;
    set.flags = SetUserDelete;
    ASSERT_EQ(BuildCredentialBlock(c.name, "", "", &set.credentials), 1);
    CMessageBuffer request;
    ASSERT_EQ(BuildSetUserRequest(set, request), 1);
    const MessageHeader reply = ExchangeOrFail(console, request);
    EXPECT_EQ(reply.result, c.result) << c.name;
    EXPECT_EQ(reply.status, c.status) << c.name;
  }
  TestConsole stuck(port_);
  Connect(stuck);
  EXPECT_TRUE(stuck.Logon("stuck", "StuckPw"));  // what the failed reply said
}

TEST_F(AgentServer, IdleUsersAreLoggedOffAfterTheIdleBound) {
  const FILETIME start = U64ToFileTime(kFileTimeUnixEpoch + 1'700'000'000ULL * 10'000'000ULL);
  ScopedFakeSystemClock clock(start);
  Start(AgentOptions());
  const uint32_t now = CurrentTimeSeconds();

  TestConsole console(port_);
  LogOnAdmin(console);
  agent_->LogOffIdleUsers(now + 599);
  EXPECT_EQ(agent_->CountLoggedOnUsers(), 1u);

  agent_->LogOffIdleUsers(now + 600);
  EXPECT_TRUE(console.WaitClosedByPeer());
  EXPECT_EQ(agent_->CountLoggedOnUsers(), 0u);
  const std::vector<std::string> events = Events();
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[1], "admin logged off due to inactivity.");
}

TEST_F(AgentServer, TheHousekeepingThreadRunsTheIdleLogoff) {
  const FILETIME start = U64ToFileTime(kFileTimeUnixEpoch + 1'700'000'000ULL * 10'000'000ULL);
  ScopedFakeSystemClock clock(start);
  AgentOptions options;
  options.housekeepingWakeMs = 10;
  options.idleLogoffWakes = 2;
  options.idleLogoffSeconds = 5;
  Start(options);
  ASSERT_EQ(agent_->StartHousekeeping(), 1);

  TestConsole console(port_);
  LogOnAdmin(console);
  EXPECT_FALSE(console.Readable(100));  // not idle yet by the fixed clock
  clock.Set(U64ToFileTime(FileTimeToU64(start) + 5ULL * 10'000'000ULL));
  EXPECT_TRUE(console.WaitClosedByPeer());
  agent_->StopHousekeeping();
}

TEST_F(AgentServer, AFailedSecondLogonLeavesNoStaleEntry) {
  Start(AgentOptions());
  TestConsole console(port_);
  LogOnAdmin(console);
  ASSERT_EQ(agent_->CountLoggedOnUsers(), 1u);

  MessageHeader header;
  EXPECT_FALSE(console.Logon("admin", "wrong", &header));
  EXPECT_EQ(header.result, 0u);
  EXPECT_EQ(header.status, StatusAccessDenied);
  EXPECT_TRUE(console.WaitClosedByPeer());
  EXPECT_EQ(agent_->CountLoggedOnUsers(), 0u);

  // Nobody is left for "logons" to show.
  agent_->GetLog().Clear();
  agent_->RunAgentCommand("logons\n");
  EXPECT_EQ(agent_->GetLog().GetText(), "logons\n");
}

TEST_F(AgentServer, ShutdownEndsServedConsolesAndWaitsForTheirThreads) {
  Start(AgentOptions());
  TestConsole first(port_);
  TestConsole second(port_);
  TestConsole silent(port_);
  LogOnAdmin(first);
  Connect(second);
  ASSERT_TRUE(second.Logon("bob", "BobPw"));
  Connect(silent);

  agent_->Shutdown();
  EXPECT_EQ(agent_->GetListenPort(), 0);
  EXPECT_TRUE(first.WaitClosedByPeer());
  EXPECT_TRUE(second.WaitClosedByPeer());
  EXPECT_TRUE(silent.WaitClosedByPeer());
  EXPECT_EQ(agent_->CountLoggedOnUsers(), 0u);
  TestConsole late(port_);
  EXPECT_FALSE(late.Connect());
  agent_.reset();  // nothing runs on in a freed agent
}

// The logon-bound watch walks the connection threads' list while the listener starts them
// and after it has stopped them: a watch that wakes every 10 ms (a quarter of the bound)
// meets the list's growth and its clearing (seen by the sanitizers as a race or a use of
// freed memory when the list is changed without the slots lock). Rounds go on until the
// starts, the list growing, have lasted twenty of the watch's intervals in all (at least
// three rounds, at most twenty): in a sanitized build, where threads start slowly, a few
// rounds of 64 threads get there.
TEST_F(AgentServer, TheLogonWatchNeverWalksAListBeingBuiltOrCleared) {
  AgentOptions options;
  options.port = 0;
  options.listenAddress = kLoopbackAddress;
  options.connectionThreads = 64;
  options.logonBoundMs = 40;
  const auto watchInterval = std::chrono::milliseconds(options.logonBoundMs / 4);
  CAgentServer agent(options);
  std::chrono::steady_clock::duration growing{};
  for (int round = 0; round < 20 && (round < 3 || growing < 20 * watchInterval); ++round) {
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(agent.StartListener(), 1);
    growing += std::chrono::steady_clock::now() - start;
    TestConsole console(agent.GetListenPort());
    ASSERT_TRUE(console.Connect());
    EXPECT_TRUE(console.WaitClosedByPeer());  // closed by the watch at the logon bound
    agent.StopListener();
  }
}

TEST_F(AgentServer, AListenerThatCannotBeCreatedStartsNothing) {
  Start(AgentOptions());
  AgentOptions same;
  same.port = port_;
  same.listenAddress = kLoopbackAddress;
  CAgentServer second(same);
  EXPECT_EQ(second.StartListener(), 0);
  EXPECT_EQ(second.GetListenPort(), 0);
}

// The agent's own console -----------------------------------------------------------------

class AgentConsoleCommands : public TempHives {};

TEST_F(AgentConsoleCommands, EchoThenCommand) {
  struct Case {
    const char* text;
    const char* log;  // the log afterwards; null: checked below
  };
  const Case cases[] = {
      {"CLS\n", ""},
      {"clr\n", ""},
      {"Clear\n", ""},
      {"\n", "\n"},
      {"   \n", "   \n"},
      {"nonsense\n", "nonsense\nUnknown command.\n"},
      {"clr", "clrUnknown command.\n"},
      {"clr \n", "clr \nUnknown command.\n"},
      {"logons\n", "logons\n"},  // nobody logged on
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    CAgentServer agent;
    agent.GetLog().Append("before\n");
    EXPECT_EQ(agent.RunAgentCommand(c.text), 1);
    const std::string expected = std::string(c.log).empty() ? "" : std::string("before\n") + c.log;
    EXPECT_EQ(agent.GetLog().GetText(), expected);
  }
}

TEST_F(AgentConsoleCommands, TimeHasSecondsAndEventLinesHaveDateAndTime) {
  CAgentServer agent;
  agent.RunAgentCommand("  time\n");
  const std::string log = agent.GetLog().GetText();
  ASSERT_EQ(log.rfind("  time\nCurrent time and date is: ", 0), 0u) << log;
  EXPECT_TRUE(HasClockTime(log)) << log;
  EXPECT_EQ(log.back(), '\n');

  agent.GetLog().Clear();
  const std::string big(2000, 'm');
  agent.Log("'%s' logged on.", "x");
  agent.Log("%s", big.c_str());
  const std::vector<std::string> events = EventMessages(agent.GetLog().GetText());
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], "'x' logged on.");
  EXPECT_EQ(events[1], std::string(1023, 'm'));
}

}  // namespace
