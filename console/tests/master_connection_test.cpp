// CMasterConnection against the real zentavel (logon with the credential block, the
// session check, users, host and game server requests, start and stop) and against a
// scripted agent for replies that no real agent sends.

#include "console/master_connection.h"
#include "console/unit_scheduler.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "console/tests/agent_host.h"
#include "console/tests/scripted_agent.h"

namespace {

using namespace console_test;
using Bytes = ScriptedAgent::Bytes;

constexpr ServerId kAgentLog{kAgentServerAddress, 0};

class ConnectionAgent : public AgentHostTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(AgentHostTest::SetUp());
    WriteHashedUser("typist", "pw", RightReadConsole | RightSendConsole, {kGame});
    StoreGameServer(kGame, "hostname=Friday night\nmode=\n");
    ASSERT_NO_FATAL_FAILURE(AddHost(1).Start());
    ASSERT_NO_FATAL_FAILURE(HoldFor(TestPort()));
  }

  // The test's unit of work, for the host at port on the first address.
  void HoldFor(uint16_t port) {
    unit_.reset();
    unit_ = std::make_unique<CHostSession>(connection_, CSockAddr(Loopback(1), port));
    ASSERT_TRUE(unit_->IsHeld());
  }

  static constexpr ServerId kGame{0, 27960};
  CMasterConnection connection_;
  std::unique_ptr<CHostSession> unit_;
};

// The state letter of each thread of process pid ("R", "S", "T" stopped, ...).
std::string ThreadStates(pid_t pid) {
  std::string states;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    std::ifstream stat(task.path() / "stat");
    std::string line;
    std::getline(stat, line);
    // "tid (name) S ...": the name may hold spaces and parentheses, the state follows the last.
    const size_t close = line.rfind(')');
    if (close != std::string::npos && close + 2 < line.size()) states += line[close + 2];
  }
  return states;
}

// The tests' hung agent: once Pause returns, none of its threads runs on to answer a
// request, however late the stop reaches them on a busy machine; once Resume returns,
// it answers again.
TEST_F(ConnectionAgent, APausedAgentHasStoppedWholeWhenPauseReturns) {
  AgentHost& agent = *hosts_.front();
  for (int round = 0; round < 20; ++round) {
    agent.Pause();
    const std::string states = ThreadStates(agent.pid());
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.find_first_not_of('T'), std::string::npos) << "round " << round << ": " << states;
    agent.Resume();
    EXPECT_EQ(ThreadStates(agent.pid()).find('T'), std::string::npos) << "round " << round;
  }
  EXPECT_TRUE(AgentAnswers(Loopback(1), TestPort()));
}

TEST_F(ConnectionAgent, LogsOnChecksTheSessionAndListsUsers) {
  EXPECT_EQ(connection_.CheckSession(*unit_), 0) << "no connection yet";
  EXPECT_EQ(unit_->GetLastStatus(), StatusConnectionFailed);

  ASSERT_EQ(connection_.Logon(*unit_, "admin", kAdminPassword), 1) << unit_->GetLastErrorText();
  EXPECT_EQ(unit_->GetLastStatus(), StatusOk);
  EXPECT_EQ(connection_.CheckSession(*unit_), 1);
  EXPECT_EQ(connection_.CheckSessionWith(*unit_, Loopback(1), TestPort()), 1);
  // Another port of the same address is another host: no session there.
  EXPECT_EQ(connection_.CheckSessionWith(*unit_, Loopback(1), static_cast<uint16_t>(TestPort() + 1)), 0);

  UserList users;
  ASSERT_EQ(connection_.GetAllUsers(*unit_, &users), 1);
  ASSERT_EQ(users.GetCount(), 2u);
  EXPECT_EQ(users.GetAt(0).name, "admin");
  EXPECT_EQ(users.GetAt(1).name, "typist");
  EXPECT_EQ(users.GetAt(1).rights, RightReadConsole | RightSendConsole);
  ASSERT_EQ(users.GetAt(1).allowed.size(), 1u);
  EXPECT_EQ(users.GetAt(1).allowed[0], kGame);

  ZentavelUser added;
  added.name = "newcomer";
  added.rights = RightServerInfo;
  ASSERT_EQ(connection_.AddUser(*unit_, added, "secret"), 1) << unit_->GetLastErrorText();
  ZentavelUser read;
  read.name = "newcomer";
  ASSERT_EQ(connection_.GetUser(*unit_, &read), 1);
  EXPECT_EQ(read.rights, RightServerInfo);
  ASSERT_EQ(connection_.DeleteUser(*unit_, added), 1);
  EXPECT_EQ(connection_.GetUser(*unit_, &read), 0);
  EXPECT_EQ(unit_->GetLastStatus(), StatusUserNotFound);

  EXPECT_EQ(connection_.Logoff(*unit_), 1);
  EXPECT_EQ(connection_.CheckSession(*unit_), 0);
  EXPECT_EQ(unit_->GetLastStatus(), StatusConnectionFailed);
}

TEST_F(ConnectionAgent, RefusedLogonsFailWithAStatusToShow) {
  EXPECT_EQ(connection_.Logon(*unit_, "admin", "wrong"), 0);
  EXPECT_EQ(unit_->GetLastStatus(), StatusAccessDenied);
  EXPECT_EQ(unit_->GetLastErrorText(), "Access denied.");
  EXPECT_EQ(connection_.CheckSession(*unit_), 0) << "the agent closed the connection";

  // A password that no credential block can carry is refused before connecting.
  EXPECT_EQ(connection_.Logon(*unit_, "admin", "fifteen-letters"), 0);
  EXPECT_EQ(unit_->GetLastErrorText(), kCredentialsTooLongText);

  // A local port ("UDP Port") that another program holds: every logon fails, and the
  // text names the port and the setting that chose it.
  CTcpSocket holder;
  ASSERT_EQ(holder.Create(0), 1);
  ASSERT_EQ(holder.Listen(1), 1);
  connection_.SetLocalPort(holder.GetLocalPort());
  EXPECT_EQ(connection_.Logon(*unit_, "admin", kAdminPassword), 0);
  EXPECT_EQ(unit_->GetLastStatus(), StatusConnectionFailed);
  EXPECT_EQ(unit_->GetLastErrorText(), LocalPortBusyText(holder.GetLocalPort()));
  connection_.SetLocalPort(0);

  // Nothing listens on the next port: the connect is refused, also after a good logoff.
  ASSERT_EQ(connection_.Logon(*unit_, "admin", kAdminPassword), 1);
  ASSERT_NO_FATAL_FAILURE(HoldFor(static_cast<uint16_t>(TestPort() + 1)));
  EXPECT_EQ(connection_.Logon(*unit_, "admin", kAdminPassword), 0);
  EXPECT_EQ(unit_->GetLastStatus(), StatusConnectionFailed);
}

// Two consoles on one machine with the same "UDP Port" and the same agent: with a port of
// the administrator's choice the second cannot have the same pair of ends, and is told
// which port and which setting; with the default it connects from another port.
TEST_F(ConnectionAgent, ASecondConsoleOnTheSameLocalPortNamesThePortAndTheSetting) {
  CTcpSocket probe;
  ASSERT_EQ(probe.Create(0), 1);
  const uint16_t port = probe.GetLocalPort();
  probe.Close();
  connection_.SetLocalPort(port);
  ASSERT_EQ(connection_.Logon(*unit_, "admin", kAdminPassword), 1) << unit_->GetLastErrorText();

  CMasterConnection second;
  second.SetLocalPort(port);
  CHostSession secondUnit(second, CSockAddr(Loopback(1), TestPort()));
  EXPECT_EQ(second.Logon(secondUnit, "admin", kAdminPassword), 0);
  EXPECT_EQ(secondUnit.GetLastStatus(), StatusConnectionFailed);
  const std::string text = secondUnit.GetLastErrorText();
  EXPECT_EQ(text, LocalPortBusyText(port));
  EXPECT_NE(text.find(std::to_string(port)), std::string::npos) << text;
  EXPECT_NE(text.find("\"UDP Port\""), std::string::npos) << text;
  EXPECT_EQ(connection_.CheckSession(*unit_), 1) << "the first console keeps its session";

  // With any local port the second console logs on beside the first.
  second.SetLocalPort(0);
  EXPECT_EQ(second.Logon(secondUnit, "admin", kAdminPassword), 1) << secondUnit.GetLastErrorText();

  // Both on the setting's default: the second takes any free port and works beside the
  // first (as does the first, should another program hold the default here).
  connection_.SetLocalPort(kDefaultLocalPort);
  ASSERT_EQ(connection_.Logon(*unit_, "admin", kAdminPassword), 1) << unit_->GetLastErrorText();
  CMasterConnection third;
  third.SetLocalPort(kDefaultLocalPort);
  CHostSession thirdUnit(third, CSockAddr(Loopback(1), TestPort()));
  EXPECT_EQ(third.Logon(thirdUnit, "admin", kAdminPassword), 1) << thirdUnit.GetLastErrorText();
  EXPECT_EQ(third.CheckSession(thirdUnit), 1);
  EXPECT_EQ(connection_.CheckSession(*unit_), 1);
}

TEST_F(ConnectionAgent, ReadsTheHostAndRunsAGameServer) {
  ASSERT_EQ(connection_.Logon(*unit_, "admin", kAdminPassword), 1);

  std::string log = "old";
  EXPECT_EQ(connection_.ReadConsole(*unit_, kAgentLog, &log), 1);
  EXPECT_NE(log.find("'admin' logged on."), std::string::npos) << log;

  SystemInfoReply info;
  ASSERT_EQ(connection_.GetSystemInfo(*unit_, &info), 1);
  EXPECT_GT(info.processorCount, 0u);
  DiagnosticsReply diagnostics;
  ASSERT_EQ(connection_.GetDiagnostics(*unit_, &diagnostics), 1);
  EXPECT_GT(diagnostics.totalMemory, 0u);

  std::vector<ServerId> servers;
  ASSERT_EQ(connection_.ListServers(*unit_, &servers), 1);
  ASSERT_EQ(servers.size(), 1u);
  EXPECT_EQ(servers[0], kGame);

  ServerSettingsReply settings;
  ASSERT_EQ(connection_.ServerSettings(*unit_, kGame, nullptr, &settings), 1);
  EXPECT_EQ(settings.running, 0u);
  EXPECT_EQ(settings.text, "Test Game\nhostname=Friday night\nmode=\n");

  // A stopped server has no console: success, and the text stays.
  std::string console = "kept";
  EXPECT_EQ(connection_.ReadConsole(*unit_, kGame, &console), 1);
  EXPECT_EQ(console, "kept");

  ASSERT_EQ(connection_.StartServer(*unit_, kGame), 1) << unit_->GetLastErrorText();
  ASSERT_EQ(connection_.ServerSettings(*unit_, kGame, nullptr, &settings), 1);
  EXPECT_NE(settings.running, 0u);
  EXPECT_EQ(connection_.StartServer(*unit_, kGame), 0);
  EXPECT_EQ(unit_->GetLastStatus(), StatusAlreadyRunning);
  ASSERT_EQ(connection_.StopServer(*unit_, kGame), 1);
  ASSERT_EQ(connection_.ServerSettings(*unit_, kGame, nullptr, &settings), 1);
  EXPECT_EQ(settings.running, 0u);
}

TEST_F(ConnectionAgent, SettingsLargerThanTheAgentReceivesAreNotSent) {
  ASSERT_EQ(connection_.Logon(*unit_, "admin", kAdminPassword), 1);
  ServerSettingsRequest write;
  write.operation = SettingsWrite;
  write.text = "Test Game\nhostname=" + std::string(kAgentRequestRoom, 'x') + "\n";
  EXPECT_EQ(connection_.ServerSettings(*unit_, kGame, &write, nullptr), 0);
  EXPECT_EQ(unit_->GetLastErrorText(), kRequestTooLargeText);
  // The stream is still in step and the record unchanged.
  ServerSettingsReply settings;
  ASSERT_EQ(connection_.ServerSettings(*unit_, kGame, nullptr, &settings), 1);
  EXPECT_EQ(settings.text, "Test Game\nhostname=Friday night\nmode=\n");

  CScheduledEvent event;
  event.SetName("big");
  event.SetScript(std::string(kAgentRequestRoom, 's').c_str());
  EXPECT_EQ(connection_.SaveEvent(*unit_, event), 0);
  EXPECT_EQ(unit_->GetLastErrorText(), kRequestTooLargeText);
}

// Scripted agents -----------------------------------------------------------------------

// A connection to the scripted agent with a short reply bound, held by unit (a unit held
// before is let go first).
void ConnectTo(CMasterConnection& connection, std::unique_ptr<CHostSession>& unit, const ScriptedAgent& agent,
               uint32_t replyMs = 20000) {
  connection.SetTimeouts(5000, replyMs);
  unit.reset();
  unit = std::make_unique<CHostSession>(connection, CSockAddr(0x0100007F, agent.port()));
  ASSERT_TRUE(unit->IsHeld());
  ASSERT_EQ(connection.Connect(*unit), 1);
}

struct BadReplyCase {
  const char* what;
  Bytes (*reply)(const Bytes& request);
};

class BadReplies : public testing::TestWithParam<BadReplyCase> {};

TEST_P(BadReplies, FailTheExchangeAndCloseTheConnection) {
  ScriptedAgent agent([](const Bytes& request) {
    return ScriptedAgent::Answer{GetParam().reply(request)};
  });
  CMasterConnection connection;
  std::unique_ptr<CHostSession> unit;
  ASSERT_NO_FATAL_FAILURE(ConnectTo(connection, unit, agent));
  std::vector<ServerId> servers{ServerId{1, 2}};
  EXPECT_EQ(connection.ListServers(*unit, &servers), 0);
  EXPECT_EQ(unit->GetLastStatus(), StatusProtocolMismatch);
  EXPECT_NE(unit->GetLastErrorText(), GetStatusText(StatusOk));
  EXPECT_EQ(servers.size(), 1u) << "the list is untouched";
  // The connection is closed: the next request fails without reaching the agent.
  EXPECT_EQ(connection.ListServers(*unit, &servers), 0);
  EXPECT_EQ(unit->GetLastStatus(), StatusConnectionFailed);
  EXPECT_EQ(agent.Requests().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, BadReplies,
    testing::Values(
        BadReplyCase{"ShorterThanTheHeader",
                     [](const Bytes&) { return Bytes{0x88, 0x88, 0x00, 0x30, 10, 0, 1, 2, 3, 4}; }},
        BadReplyCase{"WrongSignature",
                     [](const Bytes& r) {
                       return ScriptedAgent::Reply(ScriptedAgent::CodeOf(r), 1, 0, Bytes(4, 0), 0x12345678);
                     }},
        BadReplyCase{"AnotherCode",
                     [](const Bytes&) { return ScriptedAgent::Reply(ReqListUsers, 1, 0, Bytes(4, 0)); }}),
    [](const testing::TestParamInfo<BadReplyCase>& row) { return row.param.what; });

TEST(ConnectionFailures, AnAgentThatClosesOrStaysSilentFailsTheExchange) {
  ScriptedAgent closing([](const Bytes&) { return ScriptedAgent::Answer{{}, true}; });
  CMasterConnection connection;
  std::unique_ptr<CHostSession> unit;
  ASSERT_NO_FATAL_FAILURE(ConnectTo(connection, unit, closing));
  EXPECT_EQ(connection.CheckSession(*unit), 0);
  EXPECT_EQ(unit->GetLastStatus(), StatusConnectionFailed);

  ScriptedAgent silent([](const Bytes&) { return ScriptedAgent::Answer{}; });
  ASSERT_NO_FATAL_FAILURE(ConnectTo(connection, unit, silent, 200));
  EXPECT_EQ(connection.CheckSession(*unit), 0);
  EXPECT_EQ(unit->GetLastStatus(), StatusConnectionFailed);
}

TEST(ConnectionFailures, TheReplyBoundCountsForTheWholeExchange) {
  // Each byte comes well within the bound; the whole reply takes far longer than it.
  ScriptedAgent dripping([](const Bytes& request) {
    ScriptedAgent::Answer answer{ScriptedAgent::Reply(ScriptedAgent::CodeOf(request), 1, 0, Bytes(4, 0))};
    answer.drip = std::chrono::milliseconds(300);
    return answer;
  });
  CMasterConnection connection;
  std::unique_ptr<CHostSession> unit;
  ASSERT_NO_FATAL_FAILURE(ConnectTo(connection, unit, dripping, 1000));
  EXPECT_EQ(connection.CheckSession(*unit), 0) << "a reply that trickles in beyond the bound";
  EXPECT_EQ(unit->GetLastStatus(), StatusConnectionFailed);
  EXPECT_EQ(connection.CheckSession(*unit), 0) << "the connection was closed";
  EXPECT_EQ(dripping.Requests().size(), 1u);
}

TEST(ConnectionFailures, AbortWakesAnExchangeThatWaits) {
  ScriptedAgent silent([](const Bytes&) { return ScriptedAgent::Answer{}; });
  CMasterConnection connection;
  std::unique_ptr<CHostSession> unit;
  ASSERT_NO_FATAL_FAILURE(ConnectTo(connection, unit, silent, 0));  // no reply bound at all
  std::thread waiter([&] { EXPECT_EQ(connection.CheckSession(*unit), 0); });
  ASSERT_TRUE(WaitUntil([&] { return silent.Requests().size() == 1; }));
  connection.Abort();
  waiter.join();
  EXPECT_EQ(unit->GetLastStatus(), StatusConnectionFailed);
  EXPECT_EQ(connection.Connect(*unit), 0) << "aborted until cleared";
  connection.ClearAbort();
  EXPECT_EQ(connection.Connect(*unit), 1);
}

TEST(ConnectionUnits, OneUnitAtATimeEachWithItsStatusAndACancelEndsAWaitingOne) {
  // PeerAddress is answered; console text is not.
  ScriptedAgent agent([](const Bytes& request) {
    const uint32_t code = ScriptedAgent::CodeOf(request);
    if (code == ReqConsoleCommand) return ScriptedAgent::Answer{};
    return ScriptedAgent::Answer{ScriptedAgent::Reply(code, code == ReqStartServer ? 0 : 1,
                                                      code == ReqStartServer ? uint32_t{StatusStartFailed} : 0u)};
  });
  CMasterConnection connection;
  connection.SetTimeouts(5000, 0);  // no reply bound: only a cancel ends the wait
  CUnitScheduler units(connection);
  const CSockAddr host(0x0100007F, agent.port());

  // A unit that waits in an exchange holds the host: another unit of it waits for it.
  auto cancel = std::make_shared<CUnitCancel>();
  std::atomic<int> sent{-1};
  std::atomic<bool> firstDone{false};
  units.Submit(host, cancel, [&](CHostSession& unit) {
    EXPECT_TRUE(unit.IsHeld());
    EXPECT_EQ(connection.Connect(unit), 1);
    EXPECT_EQ(connection.StartServer(unit, ServerId{0, 1}), 0);
    EXPECT_EQ(unit.GetLastStatus(), static_cast<uint32_t>(StatusStartFailed));
    sent = connection.ConsoleCommand(unit, ServerId{0, 1}, "status");
    EXPECT_EQ(unit.GetLastErrorText(), kCancelledText) << "its own status, not the other unit's";
    firstDone = true;
  });
  ASSERT_TRUE(WaitUntil([&] { return agent.Requests().size() == 2; }));
  auto otherCancel = std::make_shared<CUnitCancel>();
  std::atomic<bool> otherHeld{false};
  std::atomic<uint32_t> otherStatus{0};
  std::thread second([&] {
    units.RunUnit(host, otherCancel, [&](CHostSession& unit) {
      otherHeld = unit.IsHeld();
      if (unit.IsHeld()) {
        EXPECT_EQ(unit.Connection().Connect(unit), 1);
        EXPECT_EQ(unit.Connection().CheckSession(unit), 1);
        otherStatus = unit.GetLastStatus();
      }
    });
  });
  ASSERT_TRUE(WaitUntil([&] { return units.GetQueuedCount() == 1; }));
  EXPECT_EQ(agent.Requests().size(), 2u) << "the second unit sent nothing yet";
  cancel->Cancel();
  second.join();
  ASSERT_TRUE(WaitUntil([&] { return firstDone.load(); }));
  EXPECT_EQ(sent.load(), 0);
  EXPECT_TRUE(otherHeld.load());
  EXPECT_EQ(otherStatus.load(), static_cast<uint32_t>(StatusOk));

  // A unit cancelled while it waits for its host stops waiting.
  std::atomic<bool> release{false};
  units.Submit(host, nullptr, [&](CHostSession&) { WaitUntil([&] { return release.load(); }); });
  auto waitingCancel = std::make_shared<CUnitCancel>();
  std::atomic<int> held{-1};
  std::thread waiter([&] { units.RunUnit(host, waitingCancel, [&](CHostSession& unit) { held = unit.IsHeld() ? 1 : 0; }); });
  ASSERT_TRUE(WaitUntil([&] { return units.GetQueuedCount() == 1; }));
  waitingCancel->Cancel();
  waiter.join();
  EXPECT_EQ(held.load(), 0);
  release = true;
  // The waiting body reads release: its thread ends before release goes out of scope.
  units.Stop();
}

// The unit is what a request names: it may be made on any thread for the unit that holds
// the connection, and a unit that does not hold it (let go for a logon prompt, or of
// another connection) is refused without a byte sent or the holder's exchange touched.
TEST(ConnectionUnits, ARequestIsTheUnitsItNamesAndAUnitThatDoesNotHoldTheConnectionIsRefused) {
  ScriptedAgent agent([](const Bytes& request) {
    return ScriptedAgent::Answer{ScriptedAgent::Reply(ScriptedAgent::CodeOf(request), 1, 0)};
  });
  CMasterConnection connection;
  connection.SetTimeouts(5000, 20000);
  const CSockAddr host(0x0100007F, agent.port());

  CHostSession holder(connection, host);
  ASSERT_TRUE(holder.IsHeld());
  ASSERT_EQ(connection.Connect(holder), 1);
  int checked = -1;
  std::thread other([&] { checked = connection.CheckSession(holder); });
  other.join();
  EXPECT_EQ(checked, 1) << "made on another thread, for the unit that holds the connection";
  EXPECT_EQ(holder.GetLastStatus(), static_cast<uint32_t>(StatusOk));

  // A unit let go for a prompt is refused while another unit holds the connection.
  holder.Release();
  std::atomic<int> strangerHeld{-1};
  std::atomic<bool> release{false};
  std::thread stranger([&] {
    CHostSession unit(connection, host);
    strangerHeld = unit.IsHeld() ? 1 : 0;
    if (unit.IsHeld()) {
      EXPECT_EQ(connection.CheckSession(unit), 1);
    }
    WaitUntil([&] { return release.load(); });
  });
  ASSERT_TRUE(WaitUntil([&] { return strangerHeld.load() == 1; }));
  ASSERT_TRUE(WaitUntil([&] { return agent.Requests().size() == 2; }));
  EXPECT_EQ(connection.StartServer(holder, ServerId{0, 1}), 0);
  EXPECT_EQ(holder.GetLastStatus(), static_cast<uint32_t>(StatusConnectionFailed));
  EXPECT_EQ(connection.Disconnect(holder), 0) << "nor may it close the holder's socket";
  release = true;
  stranger.join();
  EXPECT_EQ(agent.Requests().size(), 2u) << "nothing was sent for the unit that let go";

  // A unit of another connection is refused likewise.
  CMasterConnection second;
  CHostSession foreign(second, host);
  ASSERT_TRUE(foreign.IsHeld());
  ASSERT_TRUE(holder.Acquire());
  EXPECT_EQ(connection.CheckSession(foreign), 0);
  EXPECT_EQ(foreign.GetLastStatus(), static_cast<uint32_t>(StatusConnectionFailed));
  EXPECT_EQ(connection.CheckSession(holder), 1) << "the holder's connection is as it was";
  EXPECT_EQ(agent.Requests().size(), 3u);
}

TEST(ConnectionReplies, AreCutToWhatTheConsoleKeeps) {
  ScriptedAgent agent([](const Bytes& request) {
    switch (ScriptedAgent::CodeOf(request)) {
      case ReqPingServer: {
        // 3000 bytes of ping string after the request's 24 bytes.
        Bytes payload(request.begin() + kMessageHeaderSize, request.begin() + kServerRequestSize);
        for (int i = 0; i < 3000; ++i) payload.push_back(static_cast<uint8_t>('a' + i % 26));
        return ScriptedAgent::Answer{ScriptedAgent::Reply(ReqPingServer, 1, 0, payload)};
      }
      case ReqGetUser: {
        CMessageBuffer out(static_cast<size_t>(0));
        GetUserReply reply;
        reply.name = "many";
        reply.rights = RightsAll;
        for (uint16_t i = 0; i < 12; ++i) reply.allowed.push_back(ServerId{0, static_cast<uint16_t>(1000 + i)});
        MessageHeader header;
        ReadMessageHeader(request.data(), request.size(), &header);
        BuildGetUserReply(header, reply, 1, StatusOk, out);
        return ScriptedAgent::Answer{Bytes(out.GetBase(), out.GetBase() + out.GetUsed())};
      }
      case ReqListUsers:
        return ScriptedAgent::Answer{ScriptedAgent::Reply(ReqListUsers, 1, 0, Bytes{0, 'x', 0, 0})};
      default:
        return ScriptedAgent::Answer{ScriptedAgent::Reply(ScriptedAgent::CodeOf(request), 0, StatusUnsupported)};
    }
  });
  CMasterConnection connection;
  std::unique_ptr<CHostSession> unit;
  ASSERT_NO_FATAL_FAILURE(ConnectTo(connection, unit, agent));

  uint8_t ping[kPingAreaSize];
  size_t size = sizeof ping;
  ASSERT_EQ(connection.PingServer(*unit, ServerId{0, 27015}, ping, &size), 1);
  EXPECT_EQ(size, kPingAreaSize);
  EXPECT_EQ(ping[0], 'a');
  EXPECT_EQ(ping[kPingAreaSize - 1], static_cast<uint8_t>('a' + (kPingAreaSize - 1) % 26));

  ZentavelUser user;
  user.name = "many";
  ASSERT_EQ(connection.GetUser(*unit, &user), 1);
  EXPECT_EQ(user.allowed.size(), kMaxAllowedServers);
  EXPECT_EQ(user.allowed.back().port, 1009);

  UserList users;
  users.Append(ZentavelUser{});
  ASSERT_EQ(connection.ListUsers(*unit, &users), 1);
  EXPECT_EQ(users.GetCount(), 0u) << "a first empty name ends the list";

  // A refused request keeps the agent's status; the stream stays in step.
  EXPECT_EQ(connection.StartServer(*unit, ServerId{0, 1}), 0);
  EXPECT_EQ(unit->GetLastStatus(), StatusUnsupported);
  size = 100;
  EXPECT_EQ(connection.PingServer(*unit, ServerId{0, 27015}, ping, &size), 1);
  EXPECT_EQ(size, 100u);
}

TEST(ConnectionUnits, AUnitForAnotherHostLogsThePreviousHostOff) {
  ScriptedAgent agent([](const Bytes& request) {
    return ScriptedAgent::Answer{ScriptedAgent::Reply(ScriptedAgent::CodeOf(request), 1, 0)};
  });
  CMasterConnection connection;
  std::unique_ptr<CHostSession> unit;
  ASSERT_NO_FATAL_FAILURE(ConnectTo(connection, unit, agent));
  unit.reset();
  unit = std::make_unique<CHostSession>(connection, CSockAddr(0x0100007F, agent.port()));  // the same host: nothing is sent
  EXPECT_TRUE(agent.Requests().empty());
  unit.reset();
  unit = std::make_unique<CHostSession>(connection, CSockAddr(0x0100007F, static_cast<uint16_t>(agent.port() + 1)));
  ASSERT_TRUE(WaitUntil([&] { return agent.Requests().size() == 1; }));
  EXPECT_EQ(ScriptedAgent::CodeOf(agent.Requests()[0]), ReqLogoff);
  EXPECT_EQ(connection.GetMaster().GetPort(), agent.port() + 1);
}


// The idle logoff's housekeeping unit waits for nobody: it is not held while a unit holds
// the connection or, on another connection of the same host locks, the host; once both
// are free it logs the session off, leaves the current host for the next unit, and keeps
// the last unit's status.
TEST(ConnectionUnits, AnIdleLogoffWaitsForNoUnitAndEndsTheSession) {
  ScriptedAgent agent([](const Bytes& request) {
    const uint32_t code = ScriptedAgent::CodeOf(request);
    return ScriptedAgent::Answer{ScriptedAgent::Reply(code, code == ReqStartServer ? 0 : 1,
                                                      code == ReqStartServer ? uint32_t{StatusStartFailed} : 0u)};
  });
  CMasterConnection connection;
  const CSockAddr host(0x0100007F, agent.port());
  const auto housekeeping = [&] {
    return std::make_unique<CHostSession>(connection, host, nullptr, CHostSession::Kind::Housekeeping);
  };
  const auto heldElsewhere = [&](CMasterConnection& holder) {
    CHostSession unit(holder, host);
    EXPECT_TRUE(unit.IsHeld());
    bool held = true;
    std::thread([&] { held = housekeeping()->IsHeld(); }).join();  // returns at once
    return held;
  };
  EXPECT_FALSE(heldElsewhere(connection)) << "the connection is in use";
  {
    std::unique_ptr<CHostSession> unit;
    ASSERT_NO_FATAL_FAILURE(ConnectTo(connection, unit, agent));
    EXPECT_EQ(connection.StartServer(*unit, ServerId{0, 1}), 0);
  }
  EXPECT_EQ(agent.Requests().size(), 1u) << "nothing but the unit's request was sent";

  const auto unit = housekeeping();
  ASSERT_TRUE(unit->IsHeld());
  EXPECT_EQ(connection.LogoffIdle(*unit), 1);
  ASSERT_TRUE(WaitUntil([&] { return ScriptedAgent::CodeOf(agent.Requests().back()) == ReqLogoff; }));
  EXPECT_EQ(connection.LogoffIdle(*unit), 0) << "no session left to end";
  const size_t sent = agent.Requests().size();
  EXPECT_TRUE(connection.GetMaster().IsEqual(host));
  EXPECT_EQ(connection.GetLastUnitStatus(), static_cast<uint32_t>(StatusStartFailed));
  EXPECT_EQ(agent.Requests().size(), sent);
}

// A reply that the agent marks as done but that holds too little to read fails its reader
// with a status whose text says so, never with the text of success.
TEST(ConnectionReplies, AReaderThatCannotReadItsReplyFailsWithATrueText) {
  ScriptedAgent agent([](const Bytes& request) {
    // Two bytes of payload: less than any of these replies holds.
    return ScriptedAgent::Answer{ScriptedAgent::Reply(ScriptedAgent::CodeOf(request), 1, StatusOk, Bytes{1, 2})};
  });
  CMasterConnection connection;
  std::unique_ptr<CHostSession> unit;
  ASSERT_NO_FATAL_FAILURE(ConnectTo(connection, unit, agent));
  const struct {
    const char* what;
    std::function<int(CMasterConnection&, CHostSession&)> read;
  } readers[] = {
      {"ListSchedule", [](CMasterConnection& c, CHostSession& u) { CScheduleList list; return c.ListSchedule(u, &list); }},
      {"GetEvent", [](CMasterConnection& c, CHostSession& u) { CScheduledEvent event; return c.GetEvent(u, &event); }},
      {"GetSystemInfo", [](CMasterConnection& c, CHostSession& u) { SystemInfoReply reply; return c.GetSystemInfo(u, &reply); }},
      {"GetDiagnostics", [](CMasterConnection& c, CHostSession& u) { DiagnosticsReply reply; return c.GetDiagnostics(u, &reply); }},
      {"GetUser", [](CMasterConnection& c, CHostSession& u) { ZentavelUser user; user.name = "u"; return c.GetUser(u, &user); }},
  };
  for (const auto& reader : readers) {
    EXPECT_EQ(reader.read(connection, *unit), 0) << reader.what;
    EXPECT_NE(unit->GetLastStatus(), StatusOk) << reader.what;
    EXPECT_NE(unit->GetLastErrorText(), GetStatusText(StatusOk)) << reader.what;
  }
}

}  // namespace
