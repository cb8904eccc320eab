// The document with a fake user interface: refreshes of hosts and game servers through
// the worker against real agents (logon with the credential block, host information, log,
// game servers with their settings, a running game server's query data through the
// agent's ping request, start and stop, users), the logon flow, the refresh queue, the
// document's end while the worker waits on a silent agent, and several hosts at once.

#include "console/tolvi_doc.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <condition_variable>
#include <functional>
#include <initializer_list>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "console/document_commands.h"
#include "console/tests/agent_host.h"
#include "console/tests/host_item_support.h"
#include "console/tests/fake_document_ui.h"
#include "console/tests/scripted_agent.h"
#include "shared/registry_key.h"
#include "testing/established_connections.h"

namespace {

using namespace console_test;
using Answer = FakeDocumentUi::DialogAnswer;
using gqprobe_test::FakeNetQuakeServer;
using gqprobe_test::InstallNetQuake;

std::string ProfileUser() {
  std::string name;
  CRegistryKey key(HKEY_CURRENT_USER);
  key.OpenAndQueryString(HKEY_CURRENT_USER, kConsoleProfileKey, kDefaultUsernameValue, name);
  return name;
}

// A host that lists game servers on these ports (an agent at port 1 takes no connection).
CZentavelServer HostListing(uint32_t address, const char* name, std::initializer_list<uint16_t> ports) {
  CZentavelServer host = HostAt(address, 1, name);
  for (const uint16_t port : ports) host.AddGameServer(std::make_shared<CGameServerItem>(0, port));
  return host;
}

// The document's logon flow for a host in a unit of its own, as a command runs, then step
// (may be null) in that unit: true when the unit held the host and logged on. The host's
// refreshes wait while the step runs.
bool InLoggedOnUnit(CTolviDoc& document, uint64_t hostId, const std::function<void(CHostSession&)>& step = nullptr) {
  const std::shared_ptr<CZentavelServer> host = document.GetHost(hostId);
  if (host == nullptr || host->IsAgentSilent()) return false;
  bool loggedOn = false;
  const bool ran = document.RunUnit(hostId, nullptr, [&](CHostSession& session) {
    if (!session.IsHeld() || document.EnsureLogon(session, hostId) != 1) return;
    loggedOn = true;
    if (step) step(session);
  });
  return ran && loggedOn;
}

// A fake whose logon check can run a step of the test after the document's own check.
// It also counts the logon checks of each host, and notes each box that waits for the
// administrator while the calling thread holds the document's connection (connection
// set) or the connection of the last unit it checked the logon of.
class HookedUi : public FakeDocumentUi {
 public:
  std::function<void(const ServerTreeNode&)> afterLogon;
  // Runs on the worker at each refresh notice, before the notice is taken.
  std::function<void(uint32_t)> onRefreshed;
  CMasterConnection* connection = nullptr;
  void NodeRefreshed(uint32_t nodeId) override {
    if (onRefreshed) onRefreshed(nodeId);
    FakeDocumentUi::NodeRefreshed(nodeId);
  }
  void ShowErrorString(uint32_t stringId, const std::string& text) override {
    NoteBox();
    FakeDocumentUi::ShowErrorString(stringId, text);
  }
  void ShowProtocolError(const std::string& text) override {
    NoteBox();
    FakeDocumentUi::ShowProtocolError(text);
  }
  int BoxesInUnits() const { return boxesInUnits_.load(); }
  int EnsureNodeLogon(CHostSession& unit, const ServerTreeNode& node) override {
    {
      std::lock_guard<std::mutex> lock(checksLock_);
      ++checks_[node.hostId];
    }
    lastUnitConnection = &unit.Connection();
    const int result = FakeDocumentUi::EnsureNodeLogon(unit, node);
    if (afterLogon) afterLogon(node);
    return result;
  }
  int LogonChecks(uint64_t hostId) const {
    std::lock_guard<std::mutex> lock(checksLock_);
    const auto found = checks_.find(hostId);
    return found != checks_.end() ? found->second : 0;
  }

 private:
  void NoteBox() {
    if ((connection != nullptr && connection->HeldByThisThread()) ||
        (lastUnitConnection != nullptr && lastUnitConnection->HeldByThisThread())) {
      ++boxesInUnits_;
    }
  }

  static thread_local CMasterConnection* lastUnitConnection;

  mutable std::mutex checksLock_;
  std::map<uint64_t, int> checks_;
  std::atomic<int> boxesInUnits_{0};
};

thread_local CMasterConnection* HookedUi::lastUnitConnection = nullptr;

class DocumentAgents : public AgentHostTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(AgentHostTest::SetUp());
    SetConsoleGofFolder(gofFolder_);
    connection_.SetLocalPort(0);
    ui_.connection = &connection_;
  }
  void TearDown() override {
    document_.reset();
    SetConsoleGofFolder("");
    AgentHostTest::TearDown();
  }

  void MakeDocument() {
    document_ = std::make_unique<CTolviDoc>(connection_, ui_);
    ui_.SetDocument(document_.get());
  }

  // Queues the node and waits until the worker has refreshed it once more.
  void RefreshAndWait(uint32_t node) {
    const size_t before = ui_.RefreshCount(node);
    document_->QueueRefresh(node);
    ASSERT_TRUE(WaitUntil([&] { return ui_.RefreshCount(node) > before && document_->IsIdle(); }));
  }

  // Agents on 127.0.0.1 to 127.0.0.3, started, and the document with that reply bound and
  // no background check until asked for; *third is the agent on 127.0.0.3.
  // Starts the host's game server as a command would after its logon check, in a unit of
  // the test's own that ends before the test goes on.
  void StartAsACommand(uint64_t hostId, const CGameServerItem& item) {
    int started = -1;
    std::string error;
    ASSERT_TRUE(InLoggedOnUnit(*document_, hostId, [&](CHostSession& unit) {
      started = document_->GetHost(hostId)->StartGameServer(unit, item);
      error = unit.GetLastErrorText();
    }));
    ASSERT_EQ(started, 1) << error;
  }
  void StartThreeAgentsAndDocument(uint32_t replyBoundMs, AgentHost** third) {
    AgentHost& two = AddHost(2);
    AgentHost& three = AddHost(3);
    AgentHost& one = AddHost(1);
    for (AgentHost* agent : {&one, &two, &three}) ASSERT_NO_FATAL_FAILURE(agent->Start());
    connection_.SetTimeouts(kDefaultConnectTimeoutMs, replyBoundMs);
    MakeDocument();
    document_->SetReachabilityRetryMs(3600 * 1000);
    *third = &three;
  }

  // A first round over the listed hosts, each logging on with the administrator's password.
  void FirstRoundLoggingOn(size_t hosts) {
    ui_.AnswerDialogs(std::vector<Answer>(hosts, Answer{true, "admin", kAdminPassword}));
    document_->QueueAllHosts();
    ASSERT_TRUE(WaitUntil([&] { return ui_.Refreshed().size() == hosts && document_->IsIdle(); }));
    ASSERT_TRUE(ui_.Reachability().empty());
  }

  // The agent stops answering (it keeps its connections) right after the next logon check
  // of the host; paused says when.
  void PauseAfterNextLogonCheck(uint64_t hostId, AgentHost& agent, std::atomic<bool>& paused) {
    ui_.afterLogon = [hostId, &agent, &paused](const ServerTreeNode& node) {
      if (node.hostId == hostId && !paused.exchange(true)) agent.Pause();
    };
  }

  // The agent's log, read on a logon of the test's own.
  static std::string AgentLog() {
    TestConsole admin;
    MessageHeader header;
    if (!admin.Connect() || !admin.Logon("admin", kAdminPassword, &header)) return "(no logon)";
    return ReadAgentLog(admin);
  }

  CMasterConnection connection_;
  HookedUi ui_;
  std::unique_ptr<CTolviDoc> document_;
};

TEST_F(DocumentAgents, RefreshesAHostAndARunningGameServer) {
  FakeGameServer game;
  FakeNetQuakeServer script;
  script.hostname = "Through the agent";
  script.map = "dm4";
  script.currentPlayers = 2;
  script.players = {{.slot = 0, .name = "Ranger", .colours = 0x4D, .frags = 12, .connectTime = 60,
                     .address = "10.1.2.3:26000"},
                    {.slot = 1, .name = "Scout", .colours = 0x11, .frags = 3, .connectTime = 30,
                     .address = "10.1.2.4:26000"}};
  ServerId server;
  ASSERT_NO_FATAL_FAILURE(StoreAnsweredGameServer(game, script, "hostname=Friday night\nmode=\n", &server));
  WriteHashedUser("viewer", "pw", RightServerInfo);
  ASSERT_NO_FATAL_FAILURE(AddHost(1).Start());

  MakeDocument();
  ui_.AnswerDialogs({Answer{true, "admin", kAdminPassword}});
  const uint64_t hostId = document_->AddMaster(HostAt(Loopback(1), TestPort(), "one"));
  ASSERT_NE(hostId, 0u);
  EXPECT_EQ(document_->AddMaster(HostAt(Loopback(1), TestPort(), "again")), 0u) << "listed already";
  const auto host = document_->GetHost(hostId);

  ASSERT_NO_FATAL_FAILURE(RefreshAndWait(document_->FindHostNode(hostId)));
  EXPECT_EQ(ui_.DialogPresets(), std::vector<std::string>{"admin"});
  EXPECT_EQ(ProfileUser(), "admin");
  EXPECT_EQ(document_->GetStatusText(), kLogonSuccessfulText);
  EXPECT_TRUE(ui_.ErrorStrings().empty());
  EXPECT_TRUE(host->IsLoggedOn());
  EXPECT_EQ(host->GetOwnUser().name, "admin");
  EXPECT_EQ(host->GetOwnUser().rights, static_cast<uint32_t>(RightsAll));
  EXPECT_NE(host->GetAgentLog().find("'admin' logged on."), std::string::npos);
  ASSERT_EQ(host->GetGameTypes().size(), 1u);
  ASSERT_EQ(host->GetGameServerCount(), 1u);
  const std::vector<uint32_t> nodes = document_->GetGameServerNodes(hostId);
  ASSERT_EQ(nodes.size(), 1u);
  auto item = document_->GetNodeGameServer(nodes[0]);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->GetState(), 0u);
  EXPECT_EQ(item->GetStartupHostName(), "Friday night");
  EXPECT_EQ(item->GetRules().size(), 0u);

  // Start, as a command would after its logon check; then the game server's refresh.
  ASSERT_NO_FATAL_FAILURE(StartAsACommand(hostId, *item));
  document_->SetSelectedNode(nodes[0]);
  ASSERT_NO_FATAL_FAILURE(RefreshAndWait(nodes[0]));
  EXPECT_EQ(ui_.DialogPresets().size(), 1u) << "the session was still alive";
  EXPECT_NE(item->GetState(), 0u);
  EXPECT_EQ(item->GetRuleHostName(), "Through the agent");
  EXPECT_EQ(item->GetRuleCurrentLevel(), "dm4");
  EXPECT_EQ(item->GetRuleCurrentPlayers(), 2);
  EXPECT_EQ(item->GetDisplayName(false, false), "Through the agent");
  const std::vector<PlayerInfo> players = item->GetPlayers();
  ASSERT_EQ(players.size(), 2u);
  EXPECT_EQ(players[0].name, "Ranger");
  EXPECT_EQ(players[0].score, 12);
  EXPECT_EQ(players[0].address, "10.1.2.3:26000");
  EXPECT_EQ(players[1].name, "Scout");
  EXPECT_EQ(players[1].id, -1);

  // Stop; the host's refresh rebuilds the list with the stopped server.
  {
    int stopped = -1;
    ASSERT_TRUE(InLoggedOnUnit(*document_, hostId, [&](CHostSession& unit) { stopped = host->StopGameServer(unit, *item); }));
    ASSERT_EQ(stopped, 1);
  }
  ASSERT_NO_FATAL_FAILURE(RefreshAndWait(document_->FindHostNode(hostId)));
  const auto fresh = document_->GetNodeGameServer(nodes[0]);
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(fresh->GetState(), 0u);
  EXPECT_NE(item->GetPlayerCount(), 0u) << "the record a view held is unchanged";

  UserList users;
  int listed = -1;
  ASSERT_TRUE(InLoggedOnUnit(*document_, hostId,
                             [&](CHostSession& unit) { listed = unit.Connection().GetAllUsers(unit, &users); }));
  ASSERT_EQ(listed, 1);
  ASSERT_EQ(users.GetCount(), 2u);
  EXPECT_EQ(users.GetAt(1).name, "viewer");
  EXPECT_EQ(users.GetAt(1).rights, static_cast<uint32_t>(RightServerInfo));
  EXPECT_EQ(document_->GetPendingNotices(), 0u);
}

// The agent of a host with a running game server stops: the console can no longer know what
// the game server does, so it is shown as not answering and its last players and rules go.
TEST_F(DocumentAgents, AGameServerOfAHostThatCannotBeReachedIsShownNotAnswering) {
  FakeGameServer game;
  FakeNetQuakeServer script;
  script.hostname = "Through the agent";
  script.map = "dm4";
  script.currentPlayers = 1;
  script.players = {{.slot = 0, .name = "Ranger", .colours = 0x4D, .frags = 12, .connectTime = 60,
                     .address = "10.1.2.3:26000"}};
  ServerId server;
  ASSERT_NO_FATAL_FAILURE(StoreAnsweredGameServer(game, script, "hostname=Friday night\nmode=\n", &server));
  AgentHost& agent = AddHost(1);
  ASSERT_NO_FATAL_FAILURE(agent.Start());

  MakeDocument();
  ui_.AnswerDialogs({Answer{true, "admin", kAdminPassword}});
  const uint64_t hostId = document_->AddMaster(HostAt(Loopback(1), TestPort(), "one"));
  const auto host = document_->GetHost(hostId);
  const uint32_t hostNode = document_->FindHostNode(hostId);
  ASSERT_NO_FATAL_FAILURE(RefreshAndWait(hostNode));
  const std::vector<uint32_t> nodes = document_->GetGameServerNodes(hostId);
  ASSERT_EQ(nodes.size(), 1u);
  const auto item = document_->GetNodeGameServer(nodes[0]);
  ASSERT_NE(item, nullptr);
  ASSERT_NO_FATAL_FAILURE(StartAsACommand(hostId, *item));
  document_->SetSelectedNode(nodes[0]);
  ASSERT_NO_FATAL_FAILURE(RefreshAndWait(nodes[0]));
  ASSERT_EQ(item->GetPlayers().size(), 1u);
  ASSERT_FALSE(item->IsRunningSilent());

  // Whichever refresh finds the agent gone, the game server's last answer is not current.
  for (const bool throughHost : {false, true}) {
    SCOPED_TRACE(throughHost ? "the host's refresh" : "the game server's refresh");
    if (throughHost) {
      ASSERT_NO_FATAL_FAILURE(agent.Start());
      ASSERT_NO_FATAL_FAILURE(RefreshAndWait(hostNode));
      ASSERT_TRUE(host->IsReachable());
      ASSERT_TRUE(InLoggedOnUnit(*document_, hostId));
      const auto again = document_->GetNodeGameServer(nodes[0]);
      ASSERT_NE(again, nullptr);
      if (again->GetState() == 0) {
        ASSERT_NO_FATAL_FAILURE(StartAsACommand(hostId, *again));
      }
      ASSERT_NO_FATAL_FAILURE(RefreshAndWait(nodes[0]));
      ASSERT_EQ(again->GetPlayers().size(), 1u) << "a reachable host shows its game server's answer";
    }
    const auto shown = document_->GetNodeGameServer(nodes[0]);
    ASSERT_NE(shown, nullptr);
    agent.Stop();
    ASSERT_NO_FATAL_FAILURE(RefreshAndWait(throughHost ? hostNode : nodes[0]));
    EXPECT_FALSE(host->IsReachable());
    const auto now = document_->GetNodeGameServer(nodes[0]);
    ASSERT_NE(now, nullptr);
    for (const auto& record : {shown, now}) {
      EXPECT_NE(record->GetState(), 0u);
      EXPECT_TRUE(record->IsRunningSilent());
      EXPECT_FALSE(record->IsAnswering());
      EXPECT_TRUE(record->GetPlayers().empty());
      EXPECT_TRUE(record->GetRules().empty());
      EXPECT_EQ(record->GetDisplayName(false, false), "Friday night") << "not the last answer's name";
    }
  }
  EXPECT_EQ(ui_.DialogPresets().size(), 1u);
  EXPECT_TRUE(ui_.ErrorStrings().empty());
}

// A running game server whose query port is bound but answers nothing: whatever its game's
// query class makes of the silence (a failure, or an answer without a single variable),
// the console shows it not answering, under its stored name, with no rules.
TEST_F(DocumentAgents, ARunningGameServerWhosePortIsSilentIsShownNotAnsweringWhateverItsQueryClass) {
  FakeGameServer silent;  // no rules: it records each query and answers none
  ASSERT_EQ(silent.Start(), 1);
  const ServerId server{0, static_cast<uint16_t>(silent.Port() - kQueryOffset)};
  const std::string key = "(Default):" + std::to_string(server.port);
  StoreGameServer(server, "hostname=Friday night\nmode=\n");
  AgentHost& agent = AddHost(1);
  MakeDocument();
  for (const QueryClassInfo& query : kQueryClasses) {
    SCOPED_TRACE(std::string(query.className));
    // An agent of its own with the game's query class, and a host of its own in the
    // document: nothing of the last class's query is known to either.
    running_test::WriteFile(game_.dataFolder() + "/" + kGamesIniName, GamesIni(query.className));
    ASSERT_NO_FATAL_FAILURE(agent.Start());
    ui_.AnswerDialogs({Answer{true, "admin", kAdminPassword}});
    const uint64_t hostId = document_->AddMaster(HostAt(Loopback(1), TestPort(), "one"));
    const auto host = document_->GetHost(hostId);
    const uint32_t node = document_->FindHostNode(hostId);
    ASSERT_NO_FATAL_FAILURE(RefreshAndWait(node));
    const auto stopped = host->FindGameServer(key);
    ASSERT_NE(stopped, nullptr);
    ASSERT_NO_FATAL_FAILURE(StartAsACommand(hostId, *stopped));

    const size_t queriesBefore = silent.ReceivedCount();
    ASSERT_NO_FATAL_FAILURE(RefreshAndWait(node));
    EXPECT_GT(silent.ReceivedCount(), queriesBefore) << "queried through the agent";
    const auto item = host->FindGameServer(key);
    ASSERT_NE(item, nullptr);
    EXPECT_NE(item->GetState(), 0u);
    EXPECT_FALSE(item->IsAnswering());
    EXPECT_TRUE(item->IsRunningSilent());
    EXPECT_TRUE(item->GetRules().empty());
    EXPECT_EQ(item->GetDisplayName(false, false), "Friday night");
    document_->RemoveMaster(hostId);
    agent.Stop();
  }
  EXPECT_TRUE(ui_.ErrorStrings().empty());
}

TEST_F(DocumentAgents, SilentQueryPortsAreNotQueriedAtEveryRoundAndOneThatAnswersAgainIsSeen) {
  FakeGameServer silentOne;
  FakeGameServer silentTwo;
  FakeGameServer answering;
  for (FakeGameServer* game : {&silentOne, &silentTwo, &answering}) ASSERT_EQ(game->Start(), 1);
  FakeNetQuakeServer script;
  script.hostname = "Answering";
  script.map = "dm4";
  InstallNetQuake(answering, script);
  const auto idOf = [](const FakeGameServer& game) {
    return ServerId{0, static_cast<uint16_t>(game.Port() - kQueryOffset)};
  };
  const auto keyOf = [](const FakeGameServer& game) {
    return "(Default):" + std::to_string(game.Port() - kQueryOffset);
  };
  StoreGameServer(idOf(silentTwo), "hostname=Silent two\nmode=\n");
  AgentHost& two = AddHost(2);
  StoreGameServer(idOf(silentOne), "hostname=Silent one\nmode=\n");
  StoreGameServer(idOf(answering), "hostname=Stored\nmode=\n");
  AgentHost& one = AddHost(1);
  ASSERT_NO_FATAL_FAILURE(one.Start());
  ASSERT_NO_FATAL_FAILURE(two.Start());
  MakeDocument();
  document_->SetSilentRecheckMs(3600 * 1000);  // no background check until asked for
  const uint64_t idOne = document_->AddMaster(HostAt(Loopback(1), TestPort(), "one"));
  const uint64_t idTwo = document_->AddMaster(HostAt(Loopback(2), TestPort(), "two"));
  const auto hostOne = document_->GetHost(idOne);
  const auto hostTwo = document_->GetHost(idTwo);
  ui_.AnswerDialogs({Answer{true, "admin", kAdminPassword}, Answer{true, "admin", kAdminPassword}});
  const uint32_t nodeOne = document_->FindHostNode(idOne);
  const uint32_t nodeTwo = document_->FindHostNode(idTwo);
  // Each host refreshed once more, and the answering game server heard: a refresh that met
  // the silent one first leaves it to the check, which asks it at once and refreshes it.
  const auto round = [&](size_t rounds) {
    document_->QueueAllHosts();
    ASSERT_TRUE(WaitUntil([&] {
      return ui_.RefreshCount(nodeOne) == rounds && ui_.RefreshCount(nodeTwo) == rounds &&
             !hostOne->IsKnownSilent(idOf(answering)) && document_->IsIdle();
    }));
  };
  ASSERT_NO_FATAL_FAILURE(round(1));
  const auto start = [&](uint64_t id, const FakeGameServer& game) {
    const auto host = document_->GetHost(id);
    const auto item = host->FindGameServer(keyOf(game));
    ASSERT_NE(item, nullptr);
    ASSERT_NO_FATAL_FAILURE(StartAsACommand(id, *item));
  };
  ASSERT_NO_FATAL_FAILURE(start(idOne, silentOne));
  ASSERT_NO_FATAL_FAILURE(start(idOne, answering));
  ASSERT_NO_FATAL_FAILURE(start(idTwo, silentTwo));

  // The round that meets them asks each silent port.
  ASSERT_NO_FATAL_FAILURE(round(2));
  const size_t askedOne = silentOne.ReceivedCount();
  const size_t askedTwo = silentTwo.ReceivedCount();
  const size_t askedAnswering = answering.ReceivedCount();
  EXPECT_GT(askedOne, 0u);
  EXPECT_GT(askedTwo, 0u);
  EXPECT_GT(askedAnswering, 0u);

  // The next rounds do not, and show the same.
  for (size_t n = 3; n <= 4; ++n) {
    SCOPED_TRACE("round " + std::to_string(n));
    ASSERT_NO_FATAL_FAILURE(round(n));
    EXPECT_EQ(silentOne.ReceivedCount(), askedOne);
    EXPECT_EQ(silentTwo.ReceivedCount(), askedTwo);
    EXPECT_GT(answering.ReceivedCount(), askedAnswering) << "an answering game server is asked each round";
    for (const auto& [host, game] : {std::pair{hostOne, &silentOne}, std::pair{hostTwo, &silentTwo}}) {
      const auto item = host->FindGameServer(keyOf(*game));
      ASSERT_NE(item, nullptr);
      EXPECT_TRUE(item->IsRunningSilent());
      EXPECT_TRUE(item->GetRules().empty());
    }
    const auto shown = hostOne->FindGameServer(keyOf(answering));
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->GetRuleHostName(), "Answering");
  }

  // The first silent game server answers from now on: seen without a refresh asked for.
  script.hostname = "Back again";
  InstallNetQuake(silentOne, script);
  document_->SetSilentRecheckMs(50);
  ASSERT_TRUE(WaitUntil([&] {
    const auto item = hostOne->FindGameServer(keyOf(silentOne));
    return item != nullptr && item->GetRuleHostName() == "Back again" && !item->IsRunningSilent();
  }));
  const auto still = hostTwo->FindGameServer(keyOf(silentTwo));
  ASSERT_NE(still, nullptr);
  EXPECT_TRUE(still->IsRunningSilent());
  EXPECT_TRUE(ui_.ErrorStrings().empty());
  EXPECT_TRUE(ui_.Reachability().empty());
}

TEST_F(DocumentAgents, LogonFlowAsksOnceAndRemembersTheName) {
  ASSERT_NO_FATAL_FAILURE(AddHost(1).Start());
  MakeDocument();
  const uint64_t one = document_->AddMaster(HostAt(Loopback(1), TestPort(), "one"));
  // Nothing listens there: it is reported unreachable, and no password is asked for.
  const uint64_t dead = document_->AddMaster(HostAt(Loopback(1), static_cast<uint16_t>(TestPort() + 1), "dead"));

  // A refused logon: the error once, the node skipped without the information error.
  ui_.AnswerDialogs({Answer{true, "admin", "wrong"}});
  ASSERT_NO_FATAL_FAILURE(RefreshAndWait(document_->FindHostNode(one)));
  EXPECT_EQ(ui_.ProtocolErrors(), std::vector<std::string>{"Error: Access denied."});
  EXPECT_TRUE(ui_.ErrorStrings().empty());
  EXPECT_EQ(document_->GetHost(one)->GetGameTypes().size(), 0u);

  // Cancelled: skipped without a message.
  ui_.AnswerDialogs({Answer{false, "", ""}});
  ASSERT_NO_FATAL_FAILURE(RefreshAndWait(document_->FindHostNode(one)));
  EXPECT_EQ(ui_.ProtocolErrors().size(), 1u);
  EXPECT_EQ(ui_.DialogPresets(), (std::vector<std::string>{"admin", "admin"}));

  // The password entered earlier was refused: the dialog comes at once.
  WriteHashedUser("operator", "op", RightServerInfo);
  ui_.AnswerDialogs({Answer{true, "operator", "op"}});
  ASSERT_NO_FATAL_FAILURE(RefreshAndWait(document_->FindHostNode(one)));
  EXPECT_EQ(ui_.DialogPresets().size(), 3u);
  EXPECT_EQ(ProfileUser(), "operator");
  EXPECT_EQ(document_->GetHost(one)->GetOwnUser().name, "operator");
  EXPECT_EQ(document_->GetHost(one)->GetOwnUser().rights, static_cast<uint32_t>(RightServerInfo));
  EXPECT_EQ(document_->GetHost(one)->GetGameTypes().size(), 1u);

  // Another host: the previous one is logged off; the new one cannot be reached, which is
  // said once, with its address and port, and no dialog asks for a password.
  ui_.AnswerDialogs({Answer{true, "operator", "op"}});
  ASSERT_NO_FATAL_FAILURE(RefreshAndWait(document_->FindHostNode(dead)));
  EXPECT_EQ(ui_.DialogPresets().size(), 3u);
  EXPECT_EQ(ui_.ProtocolErrors().size(), 1u);
  EXPECT_TRUE(ui_.ErrorStrings().empty());
  const std::string message = "Cannot reach the Zentavel master at 127.0.0.1:" + std::to_string(TestPort() + 1) + ".";
  EXPECT_EQ(ui_.Reachability(), std::vector<std::string>{std::to_string(dead) + " unreachable: " + message});
  EXPECT_EQ(document_->GetStatusText(), message);
  EXPECT_FALSE(document_->GetHost(dead)->IsReachable());
  EXPECT_EQ(connection_.GetMaster().GetPort(), TestPort() + 1);
  ASSERT_NO_FATAL_FAILURE(RefreshAndWait(document_->FindHostNode(dead)));
  EXPECT_EQ(ui_.Reachability().size(), 1u) << "said once";
  EXPECT_EQ(ui_.DialogPresets().size(), 3u);

  // Back to the first host: silently with the password entered for it in this run.
  ASSERT_NO_FATAL_FAILURE(RefreshAndWait(document_->FindHostNode(one)));
  EXPECT_EQ(ui_.DialogPresets().size(), 3u);
  EXPECT_EQ(connection_.GetMaster().GetPort(), TestPort());
  ASSERT_TRUE(document_->RunUnit(one, nullptr, [&](CHostSession& unit) {
    EXPECT_EQ(&unit.Connection(), &connection_);
    EXPECT_EQ(connection_.CheckSession(unit), 1);
  }));
}

TEST_F(DocumentAgents, AMistypedPasswordReachesTheAgentOnce) {
  ASSERT_NO_FATAL_FAILURE(AddHost(1).Start());
  MakeDocument();
  const uint32_t node = document_->FindHostNode(document_->AddMaster(HostAt(Loopback(1), TestPort(), "one")));
  ui_.AnswerDialogs({Answer{true, "admin", "wrong"}});
  ASSERT_NO_FATAL_FAILURE(RefreshAndWait(node));
  EXPECT_EQ(ui_.ProtocolErrors(), std::vector<std::string>{"Error: Access denied."});
  EXPECT_EQ(ui_.BoxesInUnits(), 0) << "the box let the connection go";
  // The next refresh asks again rather than sending the refused password once more: each
  // failure counts towards the agent's wait after failed logons.
  ui_.AnswerDialogs({Answer{false, "", ""}});
  ASSERT_NO_FATAL_FAILURE(RefreshAndWait(node));
  EXPECT_EQ(ui_.DialogPresets().size(), 2u);

  EXPECT_EQ(running_test::CountLogged(AgentLog(), "'admin' failed to logon: bad password."), 1u);
}

// A password entered earlier in the run that the agent now refuses is forgotten at the
// first refusal: a cancelled prompt never leaves it to be sent again silently, so the
// agent sees one failed logon, however many units come after.
TEST_F(DocumentAgents, ARefusedEarlierPasswordIsForgottenWhenItsPromptIsCancelled) {
  ASSERT_NO_FATAL_FAILURE(AddHost(1).Start());
  MakeDocument();
  const uint64_t id = document_->AddMaster(HostAt(Loopback(1), TestPort(), "one"));
  const uint32_t node = document_->FindHostNode(id);
  // What the run holds after a logon whose password has since changed on the host.
  document_->GetHost(id)->SetUserName("admin");
  document_->GetHost(id)->SetPassword("changed since");
  for (int unit = 0; unit < 4; ++unit) {
    ui_.AnswerDialogs({Answer{false, "", ""}});
    ASSERT_NO_FATAL_FAILURE(RefreshAndWait(node));
  }
  EXPECT_EQ(ui_.DialogPresets().size(), 4u) << "each unit asks";
  EXPECT_EQ(running_test::CountLogged(AgentLog(), "'admin' failed to logon: bad password."), 1u);
}

// The console's check before its first logon prompt leaves no line in the agent's log
// (the log is what the console pane shows the administrator).
TEST_F(DocumentAgents, TheFirstLogonLeavesNoLineOfAConsoleThatWentAway) {
  ASSERT_NO_FATAL_FAILURE(AddHost(1).Start());
  MakeDocument();
  const uint32_t node = document_->FindHostNode(document_->AddMaster(HostAt(Loopback(1), TestPort(), "one")));
  ui_.AnswerDialogs({Answer{true, "admin", kAdminPassword}});
  ASSERT_NO_FATAL_FAILURE(RefreshAndWait(node));
  ASSERT_EQ(ui_.DialogPresets().size(), 1u);
  const std::string log = AgentLog();
  EXPECT_EQ(running_test::CountLogged(log, "'' disconnected."), 0u) << log;
}

// A chosen local port that another program holds is named before any password is asked
// for.
TEST_F(DocumentAgents, ATakenLocalPortIsNamedBeforeAnyPrompt) {
  ASSERT_NO_FATAL_FAILURE(AddHost(1).Start());
  CTcpSocket holder;
  ASSERT_EQ(holder.Create(0), 1);
  ASSERT_EQ(holder.Listen(1), 1);
  const uint16_t port = holder.GetLocalPort();
  connection_.SetLocalPort(port);
  MakeDocument();
  const uint64_t id = document_->AddMaster(HostAt(Loopback(1), TestPort(), "one"));
  ui_.AnswerDialogs({Answer{true, "admin", kAdminPassword}});
  ASSERT_NO_FATAL_FAILURE(RefreshAndWait(document_->FindHostNode(id)));
  EXPECT_TRUE(ui_.DialogPresets().empty()) << "no password is asked for";
  EXPECT_EQ(ui_.ProtocolErrors(), std::vector<std::string>{"Error: " + LocalPortBusyText(port)});
  EXPECT_TRUE(ui_.Reachability().empty()) << "the host itself was never tried";
}

TEST_F(DocumentAgents, AnAgentThatIsDownIsShownAsSuchWithoutLogonPromptsAndRecovers) {
  AgentHost& agent = AddHost(1);
  MakeDocument();
  const uint64_t id = document_->AddMaster(HostAt(Loopback(1), TestPort(), "down"));
  const uint32_t node = document_->FindHostNode(id);
  const std::string unreachable = std::to_string(id) + " unreachable: " +
                                  "Cannot reach the Zentavel master at 127.0.0.1:" + std::to_string(TestPort()) + ".";
  ui_.AnswerDialogs({Answer{true, "admin", kAdminPassword}});
  for (int refresh = 0; refresh < 3; ++refresh) ASSERT_NO_FATAL_FAILURE(RefreshAndWait(node));
  EXPECT_TRUE(ui_.DialogPresets().empty()) << "no password is asked for while the agent is down";
  EXPECT_TRUE(ui_.ProtocolErrors().empty());
  EXPECT_TRUE(ui_.ErrorStrings().empty());
  EXPECT_EQ(ui_.Reachability(), std::vector<std::string>{unreachable}) << "one message";
  EXPECT_FALSE(document_->GetHost(id)->IsReachable());

  // The agent comes up: the next refresh asks for the password once and brings the host.
  ASSERT_NO_FATAL_FAILURE(agent.Start());
  ASSERT_NO_FATAL_FAILURE(RefreshAndWait(node));
  EXPECT_EQ(ui_.DialogPresets().size(), 1u);
  EXPECT_EQ(ui_.Reachability(), (std::vector<std::string>{unreachable, std::to_string(id) + " reached"}));
  EXPECT_TRUE(document_->GetHost(id)->IsReachable());
  EXPECT_EQ(document_->GetHost(id)->GetGameTypes().size(), 1u);

  // Down and up again: said once more, and the password entered serves silently.
  agent.Stop();
  ASSERT_NO_FATAL_FAILURE(RefreshAndWait(node));
  ASSERT_NO_FATAL_FAILURE(RefreshAndWait(node));
  ASSERT_NO_FATAL_FAILURE(agent.Start());
  ASSERT_NO_FATAL_FAILURE(RefreshAndWait(node));
  EXPECT_EQ(ui_.DialogPresets().size(), 1u);
  EXPECT_EQ(ui_.Reachability().size(), 4u);
  EXPECT_TRUE(document_->GetHost(id)->IsReachable());
  EXPECT_TRUE(ui_.ErrorStrings().empty());
  EXPECT_TRUE(ui_.ProtocolErrors().empty());
}

// Nothing refreshes the host while its agent is down; the document looks again by itself
// (no logon, so no prompt) and sees it come back. Only the selected host is refreshed
// then, and only then is a password asked for.
TEST_F(DocumentAgents, AnUnreachableHostIsSeenAgainByItselfWhenItsAgentComesBack) {
  AgentHost& agent = AddHost(1);
  MakeDocument();
  document_->SetReachabilityRetryMs(50);
  const uint64_t id = document_->AddMaster(HostAt(Loopback(1), TestPort(), "down"));
  const uint32_t node = document_->FindHostNode(id);
  const std::string unreachable = std::to_string(id) + " unreachable: " +
                                  "Cannot reach the Zentavel master at 127.0.0.1:" + std::to_string(TestPort()) + ".";
  const std::string reached = std::to_string(id) + " reached";
  ui_.AnswerDialogs({Answer{true, "admin", kAdminPassword}});
  ASSERT_NO_FATAL_FAILURE(RefreshAndWait(node));
  ASSERT_EQ(ui_.Reachability(), std::vector<std::string>{unreachable});

  // Not selected: seen again, and left for its next refresh.
  ASSERT_NO_FATAL_FAILURE(agent.Start());
  ASSERT_TRUE(WaitUntil([&] { return ui_.Reachability().size() == 2; }));
  EXPECT_EQ(ui_.Reachability(), (std::vector<std::string>{unreachable, reached}));
  EXPECT_TRUE(document_->GetHost(id)->IsReachable());
  EXPECT_EQ(ui_.RefreshCount(node), 1u) << "no refresh of a host not in view";
  EXPECT_TRUE(ui_.DialogPresets().empty()) << "no prompt";
  EXPECT_EQ(document_->GetStatusText(), kReadyText) << "the status bar says it no more";

  // Selected: seen again and refreshed at once, which asks for the password now.
  document_->SelectHostOnConnection(id);
  agent.Stop();
  ASSERT_NO_FATAL_FAILURE(RefreshAndWait(node));
  ASSERT_EQ(ui_.Reachability().size(), 3u);
  EXPECT_TRUE(ui_.DialogPresets().empty());
  ASSERT_NO_FATAL_FAILURE(agent.Start());
  // (An agent that a loaded machine still takes down as it comes up is looked at again.)
  ASSERT_TRUE(WaitUntil([&] {
    return ui_.RefreshCount(node) >= 3 && document_->IsIdle() && document_->GetHost(id)->GetGameTypes().size() == 1;
  })) << testing::PrintToString(ui_.Reachability());
  EXPECT_EQ(ui_.Reachability().back(), reached) << testing::PrintToString(ui_.Reachability());
  EXPECT_EQ(ui_.DialogPresets().size(), 1u);
  EXPECT_EQ(document_->GetHost(id)->GetGameTypes().size(), 1u) << "refreshed";
  EXPECT_TRUE(ui_.ProtocolErrors().empty());
  EXPECT_TRUE(ui_.ErrorStrings().empty());
}

TEST_F(DocumentAgents, SeveralHostsRefreshFromOneMasterListWhileOneStops) {
  StoreGameServer(ServerId{0, 27960}, "hostname=Everywhere\n");
  AgentHost& two = AddHost(2);
  StoreGameServer(ServerId{0, 27961}, "hostname=One and three\n");
  AgentHost& three = AddHost(3);
  StoreGameServer(ServerId{0, 27962}, "hostname=One only\n");
  AgentHost& one = AddHost(1);
  for (AgentHost* agent : {&one, &two, &three}) ASSERT_NO_FATAL_FAILURE(agent->Start());

  MakeDocument();
  for (uint32_t n = 1; n <= 3; ++n) {
    document_->AddMaster(HostAt(Loopback(n), TestPort(), "host" + std::to_string(n)));
  }
  const std::string path = folder_ + "/hosts.zv";
  std::string error;
  ASSERT_EQ(document_->SaveMasterList(path, &error), 1) << error;
  document_->NewDocument();
  EXPECT_TRUE(document_->GetHostIds().empty());
  ASSERT_EQ(document_->OpenMasterList(path, &error), 1) << error;
  const std::vector<uint64_t> ids = document_->GetHostIds();
  ASSERT_EQ(ids.size(), 3u);

  ui_.AnswerDialogs({Answer{true, "admin", kAdminPassword}, Answer{true, "admin", kAdminPassword},
                     Answer{true, "admin", kAdminPassword}});
  document_->QueueAllHosts();
  ASSERT_TRUE(WaitUntil([&] { return ui_.Refreshed().size() == 3 && document_->IsIdle(); }));
  EXPECT_TRUE(ui_.ErrorStrings().empty());
  EXPECT_TRUE(ui_.ProtocolErrors().empty());
  const std::vector<size_t> counts{3, 1, 2};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(document_->GetHost(ids[i])->GetGameServerCount(), counts[i]) << i;
    EXPECT_EQ(document_->GetHost(ids[i])->GetAddress().GetAddress(), Loopback(static_cast<uint32_t>(i + 1)));
  }

  // The second agent stops between its logon check and its requests.
  ui_.afterLogon = [&](const ServerTreeNode& node) {
    if (node.hostId == ids[1]) two.Stop();
  };
  document_->QueueAllHosts();
  ASSERT_TRUE(WaitUntil([&] { return ui_.Refreshed().size() == 6 && document_->IsIdle(); }));
  EXPECT_EQ(ui_.ErrorStrings(), std::vector<std::string>{"148 Failed to get Zentavel master information."});
  EXPECT_EQ(ui_.BoxesInUnits(), 0) << "no box held the connection";
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(document_->GetHost(ids[i])->GetGameServerCount(), counts[i]) << i;
  EXPECT_EQ(document_->GetHost(ids[1])->FindGameServer("(Default):27960")->GetStartupHostName(), "Everywhere");
  EXPECT_EQ(ui_.DialogPresets().size(), 3u) << "the other hosts logged on silently";
}

// An agent that takes the logon and then answers nothing more (stopped here between its
// logon check and the refresh's requests) costs the reply bound once: its host is then
// shown as one that cannot be reached, without a box, and neither the other hosts'
// refreshes nor the commands meet it again until the background check hears it answer.
TEST_F(DocumentAgents, AnAgentThatFallsSilentAfterItsLogonIsMetOnceUntilItAnswersAgain) {
  // Long beside a good host's exchange, short beside the test.
  constexpr uint32_t kReplyBoundMs = 10000;
  AgentHost* third = nullptr;
  ASSERT_NO_FATAL_FAILURE(StartThreeAgentsAndDocument(kReplyBoundMs, &third));
  AgentHost& three = *third;
  std::vector<uint64_t> ids;
  for (uint32_t n = 1; n <= 3; ++n) {
    ids.push_back(document_->AddMaster(HostAt(Loopback(n), TestPort(), "host" + std::to_string(n))));
  }
  const uint64_t hung = ids[2];
  ASSERT_NO_FATAL_FAILURE(FirstRoundLoggingOn(3));

  std::atomic<bool> paused{false};
  PauseAfterNextLogonCheck(hung, three, paused);
  document_->QueueAllHosts();
  ASSERT_TRUE(WaitUntil([&] { return ui_.Refreshed().size() == 6 && document_->IsIdle(); }));
  ASSERT_TRUE(paused.load());
  EXPECT_FALSE(document_->GetHost(hung)->IsReachable());
  ASSERT_EQ(ui_.Reachability().size(), 1u);
  EXPECT_NE(ui_.Reachability()[0].find(std::to_string(hung) + " unreachable: "), std::string::npos);
  EXPECT_TRUE(ui_.ErrorStrings().empty()) << "no box held the connection";
  EXPECT_TRUE(document_->GetHost(ids[0])->IsReachable());
  EXPECT_TRUE(document_->GetHost(ids[1])->IsReachable());

  // The next round with a command on a good host beside it: the silent agent is not asked.
  const int hungChecks = ui_.LogonChecks(hung);
  const auto start = std::chrono::steady_clock::now();
  document_->QueueAllHosts();
  std::string log;
  std::thread command([&] {
    // A unit of work of its own, as a command runs.
    InLoggedOnUnit(*document_, ids[0],
                   [&](CHostSession& session) { document_->GetHost(ids[0])->ReadConsole(session, nullptr, &log); });
  });
  command.join();
  EXPECT_FALSE(InLoggedOnUnit(*document_, hung)) << "a command on the silent host ends at once";
  ASSERT_TRUE(WaitUntil([&] { return ui_.Refreshed().size() == 9 && document_->IsIdle(); }));
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(ui_.LogonChecks(hung), hungChecks) << "the silent agent was not met again";
  EXPECT_LT(elapsed, std::chrono::milliseconds(kReplyBoundMs)) << "nothing waited for the reply bound";
  EXPECT_NE(log.find("logged on."), std::string::npos);
  EXPECT_TRUE(ui_.ErrorStrings().empty());

  // It answers again: the background check sees it, and its next refresh reaches it.
  three.Resume();
  document_->SetReachabilityRetryMs(50);
  ASSERT_TRUE(WaitUntil([&] { return document_->GetHost(hung)->IsReachable(); }));
  ASSERT_NO_FATAL_FAILURE(RefreshAndWait(document_->FindHostNode(hung)));
  EXPECT_TRUE(document_->GetHost(hung)->IsReachable());
  EXPECT_EQ(document_->GetHost(hung)->GetGameTypes().size(), 1u);
  EXPECT_GT(ui_.LogonChecks(hung), hungChecks);
  EXPECT_TRUE(ui_.ErrorStrings().empty());
}

// The round that first meets silent query ports on several hosts waits for their queries
// side by side: about the bounds of one query, not those of one query after another.
TEST_F(DocumentAgents, TheRoundThatMeetsSilentQueryPortsOnSeveralHostsWaitsAboutOneQuery) {
  constexpr uint32_t kHosts = 4;
  // An unanswered query waits out its query class's two bounds of 1.5 s.
  constexpr auto kSilentQuery = std::chrono::seconds(3);
  std::map<uint32_t, std::unique_ptr<FakeGameServer>> silent;  // by host
  const auto idOf = [](const FakeGameServer& game) {
    return ServerId{0, static_cast<uint16_t>(game.Port() - kQueryOffset)};
  };
  const auto keyOf = [](const FakeGameServer& game) {
    return "(Default):" + std::to_string(game.Port() - kQueryOffset);
  };
  std::vector<AgentHost*> agents;
  // Host 1 last: it runs on the test's own store, which the others copy.
  for (uint32_t n = kHosts; n >= 1; --n) {
    auto game = std::make_unique<FakeGameServer>();  // no rules: it answers no query
    ASSERT_EQ(game->Start(), 1);
    StoreGameServer(idOf(*game), "hostname=Silent " + std::to_string(n) + "\nmode=\n");
    silent[n] = std::move(game);
    agents.push_back(&AddHost(n));
  }
  for (AgentHost* agent : agents) ASSERT_NO_FATAL_FAILURE(agent->Start());
  MakeDocument();
  document_->SetSilentRecheckMs(3600 * 1000);  // no background check
  std::map<uint32_t, uint64_t> ids;
  std::vector<Answer> answers;
  for (uint32_t n = 1; n <= kHosts; ++n) {
    ids[n] = document_->AddMaster(HostAt(Loopback(n), TestPort(), "host" + std::to_string(n)));
    answers.push_back(Answer{true, "admin", kAdminPassword});
  }
  ui_.AnswerDialogs(answers);
  const auto round = [&](size_t rounds) {
    document_->QueueAllHosts();
    ASSERT_TRUE(WaitUntil([&] { return ui_.Refreshed().size() == kHosts * rounds && document_->IsIdle(); },
                          120000));
  };
  ASSERT_NO_FATAL_FAILURE(round(1));
  // Each host runs its own silent game server.
  for (uint32_t n = 1; n <= kHosts; ++n) {
    const auto host = document_->GetHost(ids[n]);
    const auto item = host->FindGameServer(keyOf(*silent[n]));
    ASSERT_NE(item, nullptr) << n;
    ASSERT_NO_FATAL_FAILURE(StartAsACommand(ids[n], *item));
  }

  const auto start = std::chrono::steady_clock::now();
  ASSERT_NO_FATAL_FAILURE(round(2));
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_LT(elapsed, kSilentQuery * kHosts) << "the silent queries waited one after another";
  for (uint32_t n = 1; n <= kHosts; ++n) {
    EXPECT_GT(silent[n]->ReceivedCount(), 0u) << "queried through agent " << n;
    const auto item = document_->GetHost(ids[n])->FindGameServer(keyOf(*silent[n]));
    ASSERT_NE(item, nullptr);
    EXPECT_TRUE(item->IsRunningSilent()) << n;
  }
  EXPECT_EQ(ui_.DialogPresets().size(), kHosts) << "one prompt per host";
  EXPECT_TRUE(ui_.ErrorStrings().empty());
  EXPECT_TRUE(ui_.Reachability().empty());
}

// A host whose game servers' query ports are all silent costs the round that first meets
// them one unanswered query, not one per port: the refresh waits for the first and leaves
// the others, not heard yet, to the check, which asks them once the refresh is over.
TEST_F(DocumentAgents, TheRoundThatMeetsSeveralSilentPortsOfOneHostWaitsForOneOfThem) {
  constexpr size_t kPorts = 4;
  std::vector<std::unique_ptr<FakeGameServer>> silent;  // no rules: they answer no query
  std::vector<ServerId> ids;
  for (size_t n = 0; n < kPorts; ++n) {
    silent.push_back(std::make_unique<FakeGameServer>());
    ASSERT_EQ(silent.back()->Start(), 1);
    ids.push_back(ServerId{0, static_cast<uint16_t>(silent.back()->Port() - kQueryOffset)});
    StoreGameServer(ids.back(), "hostname=Silent " + std::to_string(n) + "\nmode=\n");
  }
  ASSERT_NO_FATAL_FAILURE(AddHost(1).Start());
  MakeDocument();
  document_->SetSilentRecheckMs(3600 * 1000);  // no check but the one a refresh asks for
  const uint64_t hostId = document_->AddMaster(HostAt(Loopback(1), TestPort(), "one"));
  ASSERT_NO_FATAL_FAILURE(FirstRoundLoggingOn(1));
  const auto host = document_->GetHost(hostId);
  for (const ServerId& id : ids) {
    char key[kServerAddressTextSize];
    const auto item = host->FindGameServer(id.FormatKey(key, sizeof key));
    ASSERT_NE(item, nullptr);
    ASSERT_NO_FATAL_FAILURE(StartAsACommand(hostId, *item));
  }
  const auto portsAsked = [&] {
    return std::count_if(silent.begin(), silent.end(), [](const auto& game) { return game->ReceivedCount() > 0; });
  };
  const uint32_t node = document_->FindHostNode(hostId);
  std::atomic<long> askedInRefresh{-1};
  ui_.onRefreshed = [&](uint32_t refreshed) {
    if (refreshed == node) askedInRefresh.store(portsAsked());
  };
  ASSERT_NO_FATAL_FAILURE(RefreshAndWait(node));
  ui_.onRefreshed = nullptr;
  EXPECT_EQ(askedInRefresh.load(), 1) << "the refresh waited for the silent ports one after another";
  // The check asks the others soon after: every port asked, every game server silent.
  EXPECT_TRUE(WaitUntil([&] {
    const auto items = host->GetGameServers();
    return portsAsked() == static_cast<long>(kPorts) && items.size() == kPorts &&
           std::all_of(items.begin(), items.end(), [](const auto& item) { return item->IsRunningSilent(); });
  }, 60000));
  EXPECT_TRUE(ui_.ErrorStrings().empty());
  EXPECT_TRUE(ui_.Reachability().empty());
}

// A console holds a session at an agent only while a unit of work is there, and at the
// selected host: after a round, each pooled connection logs off once it has been idle a
// few seconds, and a unit that wants its host again logs on silently.
TEST_F(DocumentAgents, AfterARoundOnlyTheSelectedHostKeepsASessionOfTheConsole) {
  AgentHost* third = nullptr;
  ASSERT_NO_FATAL_FAILURE(StartThreeAgentsAndDocument(kDefaultReplyTimeoutMs, &third));
  std::vector<uint64_t> hosts;
  for (uint32_t n = 1; n <= 3; ++n) {
    hosts.push_back(document_->AddMaster(HostAt(Loopback(n), TestPort(), "host" + std::to_string(n))));
  }
  const auto sessionsAt = [](uint32_t n) { return EstablishedConnectionsTo(Loopback(n), TestPort()); };
  ASSERT_NO_FATAL_FAILURE(FirstRoundLoggingOn(3));
  EXPECT_TRUE(WaitUntil([&] { return sessionsAt(1) + sessionsAt(2) + sessionsAt(3) == 0; }))
      << "sessions held: " << sessionsAt(1) << " " << sessionsAt(2) << " " << sessionsAt(3);

  // Wanted again: a silent logon, no prompt.
  ASSERT_NO_FATAL_FAILURE(RefreshAndWait(document_->FindHostNode(hosts[0])));
  EXPECT_EQ(ui_.DialogPresets().size(), 3u) << "asked for a password again";
  EXPECT_NE(document_->GetHost(hosts[0])->GetGameTypes().size(), 0u) << "the refresh went through";

  // The selected host keeps its session; the others are left.
  const uint32_t selected = document_->FindHostNode(hosts[1]);
  const size_t before = ui_.RefreshCount(selected);
  document_->SelectNode(selected);
  ASSERT_TRUE(WaitUntil([&] { return ui_.RefreshCount(selected) > before && document_->IsIdle(); }));
  document_->QueueAllHosts();
  ASSERT_TRUE(WaitUntil([&] { return ui_.Refreshed().size() == 3 + 1 + 1 + 3 && document_->IsIdle(); }));
  EXPECT_TRUE(WaitUntil([&] { return sessionsAt(1) + sessionsAt(3) == 0; }))
      << "sessions held: " << sessionsAt(1) << " " << sessionsAt(3);
  EXPECT_EQ(sessionsAt(2), 1u);
  EXPECT_EQ(ui_.DialogPresets().size(), 3u);
  EXPECT_TRUE(ui_.ErrorStrings().empty());
  EXPECT_TRUE(ui_.Reachability().empty());
}

// The check of silent game servers works through the document's pool, in units as the
// refreshes do: the agent never sees a second session of the console for it.
TEST_F(DocumentAgents, TheSilentCheckBorrowsThePoolsConnectionsAndOpensNoneOfItsOwn) {
  FakeGameServer silent;  // no rules: it answers no query
  ASSERT_EQ(silent.Start(), 1);
  const ServerId id{0, static_cast<uint16_t>(silent.Port() - kQueryOffset)};
  StoreGameServer(id, "hostname=Silent\nmode=\n");
  ASSERT_NO_FATAL_FAILURE(AddHost(1).Start());
  MakeDocument();
  document_->SetSilentRecheckMs(3600 * 1000);
  const uint64_t hostId = document_->AddMaster(HostAt(Loopback(1), TestPort(), "one"));
  ASSERT_NO_FATAL_FAILURE(FirstRoundLoggingOn(1));
  const auto host = document_->GetHost(hostId);
  char key[kServerAddressTextSize];
  const auto item = host->FindGameServer(id.FormatKey(key, sizeof key));
  ASSERT_NE(item, nullptr);
  ASSERT_NO_FATAL_FAILURE(StartAsACommand(hostId, *item));
  // Selected: the refreshes' session stays there, beside whatever the check holds.
  const uint32_t node = document_->FindHostNode(hostId);
  document_->SelectNode(node);
  ASSERT_TRUE(WaitUntil([&] { return ui_.RefreshCount(node) >= 2 && document_->IsIdle(); }));
  ASSERT_TRUE(host->IsKnownSilent(id));
  const size_t asked = silent.ReceivedCount();
  document_->SetSilentRecheckMs(50);
  size_t most = 0;
  // Three looks of the check.
  ASSERT_TRUE(WaitUntil([&] {
    most = std::max(most, EstablishedConnectionsTo(Loopback(1), TestPort()));
    return silent.ReceivedCount() >= asked + 3;
  }, 60000));
  EXPECT_EQ(most, 1u) << "the check held a session of its own";
  EXPECT_TRUE(ui_.ErrorStrings().empty());
  EXPECT_EQ(ui_.DialogPresets().size(), 1u);
}

// An agent that takes its logon and then answers nothing holds up only its own host while
// the console meets it the first time: the other hosts' refreshes and a command on a good
// host are answered long before the reply bound that the hung unit waits out.
TEST_F(DocumentAgents, AHungAgentsFirstMeetingHoldsUpNeitherTheOtherHostsNorACommand) {
  constexpr uint32_t kReplyBoundMs = 60000;
  AgentHost* third = nullptr;
  ASSERT_NO_FATAL_FAILURE(StartThreeAgentsAndDocument(kReplyBoundMs, &third));
  AgentHost& three = *third;
  // The hung host first: whatever comes after it must not wait for it.
  const uint64_t hung = document_->AddMaster(HostAt(Loopback(3), TestPort(), "hung"));
  const uint64_t good1 = document_->AddMaster(HostAt(Loopback(1), TestPort(), "good1"));
  const uint64_t good2 = document_->AddMaster(HostAt(Loopback(2), TestPort(), "good2"));
  ASSERT_NO_FATAL_FAILURE(FirstRoundLoggingOn(3));

  std::atomic<bool> paused{false};
  PauseAfterNextLogonCheck(hung, three, paused);
  const auto start = std::chrono::steady_clock::now();
  const auto since = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  };
  document_->QueueAllHosts();
  ASSERT_TRUE(WaitUntil([&] { return paused.load(); }));

  // A command on a good host while the hung agent is met.
  std::string log;
  CDocumentCommands commands(*document_);
  const CommandResult result = commands.RunOnHost(good2, [&](CZentavelServer& host, CHostSession& unit) {
    return host.ReadConsole(unit, nullptr, &log);
  });
  const auto commandTime = since();
  EXPECT_EQ(result, CommandResult::Done) << commands.GetErrorText();
  EXPECT_NE(log.find("logged on."), std::string::npos);

  const uint32_t node1 = document_->FindHostNode(good1);
  const uint32_t node2 = document_->FindHostNode(good2);
  ASSERT_TRUE(WaitUntil([&] { return ui_.RefreshCount(node1) == 2 && ui_.RefreshCount(node2) == 2; },
                        3 * kReplyBoundMs));
  const auto refreshTime = since();
  EXPECT_LT(commandTime.count(), kReplyBoundMs / 2) << "the command waited behind the hung agent";
  EXPECT_LT(refreshTime.count(), kReplyBoundMs / 2) << "the good hosts' refreshes waited behind it";
  EXPECT_TRUE(document_->GetHost(good1)->IsReachable());
  EXPECT_TRUE(document_->GetHost(good2)->IsReachable());
  EXPECT_TRUE(ui_.ErrorStrings().empty());
  three.Resume();
}

// A connection that last served an agent which has since stopped answering leaves it for
// another host without waiting out the reply bound for its logoff there, and without
// taking that agent's silence for the new host's.
TEST_F(DocumentAgents, AConnectionLeavesAHungAgentForAnotherHostWithoutWaitingForIt) {
  AgentHost& three = AddHost(3);
  AgentHost& one = AddHost(1);
  for (AgentHost* agent : {&one, &three}) ASSERT_NO_FATAL_FAILURE(agent->Start());
  constexpr uint32_t kReplyBoundMs = 60000;
  connection_.SetTimeouts(kDefaultConnectTimeoutMs, kReplyBoundMs);
  // One thread of units, and one host after the other (a logon prompt does not hold the
  // thread): the refreshes leave the document's connection at the last host refreshed.
  document_ = std::make_unique<CTolviDoc>(connection_, ui_, 1);
  ui_.SetDocument(document_.get());
  document_->SetReachabilityRetryMs(3600 * 1000);  // no background check
  const uint64_t good = document_->AddMaster(HostAt(Loopback(1), TestPort(), "good"));
  const uint64_t hung = document_->AddMaster(HostAt(Loopback(3), TestPort(), "hung"));
  ui_.AnswerDialogs(std::vector<Answer>(2, Answer{true, "admin", kAdminPassword}));
  ASSERT_NO_FATAL_FAILURE(RefreshAndWait(document_->FindHostNode(good)));
  ASSERT_NO_FATAL_FAILURE(RefreshAndWait(document_->FindHostNode(hung)));
  ASSERT_TRUE(ui_.Reachability().empty());
  ASSERT_EQ(connection_.GetMaster().GetAddress(), Loopback(3));
  three.Pause();

  std::string log;
  CDocumentCommands commands(*document_);
  const auto start = std::chrono::steady_clock::now();
  const CommandResult result = commands.RunOnHost(good, [&](CZentavelServer& host, CHostSession& unit) {
    return host.ReadConsole(unit, nullptr, &log);
  });
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(result, CommandResult::Done) << commands.GetErrorText();
  EXPECT_NE(log.find("logged on."), std::string::npos);
  EXPECT_LT(elapsed, std::chrono::milliseconds(kReplyBoundMs / 2)) << "the logoff waited for the hung agent";
  EXPECT_TRUE(document_->GetHost(good)->IsReachable());
  EXPECT_TRUE(document_->GetHost(hung)->IsReachable()) << "its own unit has not met it yet";
  EXPECT_TRUE(ui_.Reachability().empty());
  three.Resume();
}

TEST_F(DocumentAgents, ACommandsLogonDuringARefreshNeitherMovesItsRequestsNorItsStatus) {
  // The same game server on both hosts, with settings of its own on each (host 1 runs on
  // the test's store, which host 2 copies).
  StoreGameServer(ServerId{0, 27960}, "hostname=On host B\n");
  AgentHost& b = AddHost(2);
  StoreGameServer(ServerId{0, 27960}, "hostname=On host A\n");
  AgentHost& a = AddHost(1);
  ASSERT_NO_FATAL_FAILURE(a.Start());
  ASSERT_NO_FATAL_FAILURE(b.Start());
  MakeDocument();
  const uint64_t idA = document_->AddMaster(HostAt(Loopback(1), TestPort(), "A"));
  const uint64_t idB = document_->AddMaster(HostAt(Loopback(2), TestPort(), "B"));
  ui_.AnswerDialogs({Answer{true, "admin", kAdminPassword}, Answer{true, "admin", kAdminPassword}});
  ASSERT_NO_FATAL_FAILURE(RefreshAndWait(document_->FindHostNode(idA)));
  ASSERT_NO_FATAL_FAILURE(RefreshAndWait(document_->FindHostNode(idB)));
  const std::vector<uint32_t> nodesB = document_->GetGameServerNodes(idB);
  ASSERT_EQ(nodesB.size(), 1u);
  ASSERT_EQ(document_->GetNodeGameServer(nodesB[0])->GetStartupHostName(), "On host B");

  // While the worker refreshes B's game server, past its logon check, a command on A
  // logs on to A (B is the connection's host, so A needs a logon) and asks A to start a
  // game server that A does not have.
  std::atomic<bool> commandDone{false};
  std::atomic<uint32_t> commandStatus{0};
  std::thread command;
  ui_.afterLogon = [&](const ServerTreeNode& node) {
    if (node.id != nodesB[0] || command.joinable()) return;
    command = std::thread([&] {
      InLoggedOnUnit(*document_, idA, [&](CHostSession& unit) {
        unit.Connection().StartServer(unit, ServerId{0, 27999});
        commandStatus = unit.GetLastStatus();
      });
      commandDone = true;
    });
    // Until the command is done: it runs beside this refresh, on a connection of its own.
    ASSERT_TRUE(WaitUntil([&] { return commandDone.load(); }));
  };
  document_->SetSelectedNode(nodesB[0]);
  ASSERT_NO_FATAL_FAILURE(RefreshAndWait(nodesB[0]));
  ASSERT_TRUE(WaitUntil([&] { return commandDone.load(); }));
  command.join();
  ui_.afterLogon = nullptr;

  const auto itemB = document_->GetNodeGameServer(nodesB[0]);
  ASSERT_NE(itemB, nullptr);
  EXPECT_EQ(itemB->GetStartupHostName(), "On host B") << "B's game server keeps B's settings";
  EXPECT_EQ(commandStatus.load(), static_cast<uint32_t>(StatusStartFailed)) << "the command's own status";
  EXPECT_TRUE(ui_.ErrorStrings().empty());
  EXPECT_TRUE(ui_.ProtocolErrors().empty());
  EXPECT_EQ(ui_.DialogPresets().size(), 2u) << "A's logon was silent";
  // The worker's next refresh of B still finds B.
  ASSERT_NO_FATAL_FAILURE(RefreshAndWait(document_->FindHostNode(idB)));
  EXPECT_EQ(document_->GetNodeGameServer(nodesB[0])->GetStartupHostName(), "On host B");
  EXPECT_TRUE(ui_.ErrorStrings().empty());
}

// Without agents ----------------------------------------------------------------------------

// A fake whose logon check waits at a gate, so that a node stays in work. It notes a
// host whose units were at the gate twice at once.
class GatedUi : public FakeDocumentUi {
 public:
  int EnsureNodeLogon(CHostSession&, const ServerTreeNode& node) override {
    std::unique_lock<std::mutex> lock(gateLock_);
    ++waiting_;
    if (std::find(inGate_.begin(), inGate_.end(), node.hostId) != inGate_.end()) ++sameHostAtOnce_;
    inGate_.push_back(node.hostId);
    changed_.notify_all();
    changed_.wait(lock, [&] { return passes_ > 0; });
    --passes_;
    --waiting_;
    inGate_.erase(std::find(inGate_.begin(), inGate_.end(), node.hostId));
    changed_.notify_all();
    return 0;
  }
  bool WaitForWaiters(int count) {
    std::unique_lock<std::mutex> lock(gateLock_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return waiting_ == count; });
  }
  int SameHostAtOnce() {
    std::lock_guard<std::mutex> lock(gateLock_);
    return sameHostAtOnce_;
  }
  void Pass(int count = 1) {
    std::lock_guard<std::mutex> lock(gateLock_);
    passes_ += count;
    changed_.notify_all();
  }
  bool WaitForWaiter() {
    std::unique_lock<std::mutex> lock(gateLock_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return waiting_ > 0; });
  }

 private:
  std::mutex gateLock_;
  std::condition_variable changed_;
  int waiting_ = 0;
  int passes_ = 0;
  std::vector<uint64_t> inGate_;
  int sameHostAtOnce_ = 0;
};

// The queue of one worker (several take the queued nodes of different hosts at once; see
// below).
TEST(DocumentQueue, QueuesEachNodeOnceAndShowsProgress) {
  CMasterConnection connection;
  GatedUi ui;
  auto document = std::make_unique<CTolviDoc>(connection, ui, 1);
  ui.SetDocument(document.get());
  std::vector<uint32_t> nodes;
  for (uint32_t n = 1; n <= 5; ++n) {
    const uint64_t id = document->AddMaster(HostAt(Loopback(n), 1, "h"));
    nodes.push_back(document->FindHostNode(id));
  }
  document->QueueRefresh(nodes[0]);
  ASSERT_TRUE(ui.WaitForWaiter()) << "the first node is in work";
  document->QueueRefresh(nodes[0]);  // in work: nothing changes
  EXPECT_EQ(document->GetQueueLength(), 0u);
  EXPECT_EQ(document->GetQueuedTotal(), 0u) << "the queue ran empty";
  for (int i = 1; i < 5; ++i) document->QueueRefresh(nodes[i]);
  document->QueueRefresh(nodes[2]);  // queued already
  EXPECT_EQ(document->GetQueueLength(), 4u);
  EXPECT_EQ(document->GetQueuedTotal(), 4u);
  EXPECT_EQ(ui.Progress().back(), 0);

  // The node in work ends; the worker takes the first of the four.
  ui.Pass();
  ASSERT_TRUE(WaitUntil([&] { return document->GetQueueLength() == 3 && ui.WaitForWaiter(); }));
  document->UpdateProgress();
  EXPECT_EQ(ui.Progress().back(), 25);

  // Emptying the document while a node is in work: the worker finishes on its own copy,
  // and its notice names a node the document no longer knows.
  document->ClearAll();
  EXPECT_EQ(document->GetQueueLength(), 0u);
  ui.Pass();
  ASSERT_TRUE(WaitUntil([&] { return document->IsIdle() && ui.Refreshed().size() == 2; }));
  ServerTreeNode node;
  EXPECT_EQ(document->FindNode(ui.Refreshed()[1], &node), 0);
  document->UpdateProgress();
  EXPECT_EQ(ui.Progress().back(), 0);
  EXPECT_EQ(document->GetQueuedTotal(), 0u);
  EXPECT_EQ(document->GetPendingNotices(), 0u);
  ui.Pass(10);  // nothing waits any more; the end must not hang on the gate
}

// The workers take queued nodes of different hosts at once, and a host's nodes one after
// another: a node whose host is in work stays queued until that unit ends.
TEST(DocumentQueue, WorkersTakeDifferentHostsAtOnceAndOneHostsNodesOneAfterAnother) {
  CMasterConnection connection;
  GatedUi ui;
  auto document = std::make_unique<CTolviDoc>(connection, ui);
  ui.SetDocument(document.get());
  const uint64_t a = document->AddMaster(HostListing(Loopback(1), "a", {27960}));
  const uint64_t b = document->AddMaster(HostAt(Loopback(2), 1, "b"));
  const std::vector<uint32_t> serversOfA = document->GetGameServerNodes(a);
  ASSERT_EQ(serversOfA.size(), 1u);
  document->QueueRefresh(document->FindHostNode(a));
  document->QueueRefresh(serversOfA[0]);
  document->QueueRefresh(document->FindHostNode(b));
  ASSERT_TRUE(ui.WaitForWaiters(2)) << "the two hosts side by side";
  EXPECT_EQ(document->GetQueueLength(), 1u) << "the second node of a waits for a's unit";
  ui.Pass(2);
  ASSERT_TRUE(WaitUntil([&] { return document->GetQueueLength() == 0; })) << "then a's game server";
  ui.Pass();
  ASSERT_TRUE(WaitUntil([&] { return document->IsIdle() && ui.Refreshed().size() == 3; }));
  EXPECT_EQ(ui.SameHostAtOnce(), 0);
  EXPECT_EQ(document->GetPendingNotices(), 0u);
}

// The document's own picture of the hosts: the nodes it makes, in list order, and what it
// announces when hosts come and go, with no window to make or order them.
TEST(DocumentNodes, AreMadeByTheDocumentAndEachChangeOfItsHostsIsAnnounced) {
  CMasterConnection connection;
  FakeDocumentUi ui;
  CTolviDoc document(connection, ui);
  const CZentavelServer listed = HostListing(Loopback(1), "a", {27961, 27960});
  const uint64_t a = document.AddMaster(listed);
  const std::vector<uint32_t> servers = document.GetGameServerNodes(a);
  ASSERT_EQ(servers.size(), 2u) << "a host comes with nodes for the game servers it lists";
  EXPECT_EQ(document.GetNodeGameServer(servers[0])->GetServerId().port, 27961) << "in list order";
  EXPECT_EQ(document.GetNodeGameServer(servers[1])->GetServerId().port, 27960);
  EXPECT_EQ(document.AddMaster(listed), 0u) << "listed already: nothing announced";
  const uint32_t hostNode = document.FindHostNode(a);
  EXPECT_EQ(document.RenameHost(a, "renamed"), 1);
  EXPECT_EQ(document.RenameHost(a, "renamed"), 0) << "the same name is no change";
  EXPECT_EQ(document.RenameHost(a, ""), 0) << "a host without a name would show as nothing";
  EXPECT_EQ(document.GetHost(a)->GetName(), "renamed");
  document.RemoveMaster(a);
  EXPECT_TRUE(document.GetGameServerNodes(a).empty());
  ServerTreeNode node;
  EXPECT_FALSE(document.FindNode(servers[0], &node));
  document.NewDocument();
  const std::string added = "added " + std::to_string(a) + " " + std::to_string(hostNode);
  const std::string removing = "removing " + std::to_string(a) + " " + std::to_string(hostNode);
  EXPECT_EQ(ui.HostChanges(), (std::vector<std::string>{added, removing, "replaced"}));
}

// What a refresh of the selection takes, for each selection: the chosen game server, else
// the list's selected game server row, else the chosen host; nothing for the root alone.
TEST(DocumentSchedule, RefreshesTheGameServerOrHostOfTheSelection) {
  CMasterConnection connection;
  FakeDocumentUi ui;
  CTolviDoc document(connection, ui);
  const uint64_t a = document.AddMaster(HostListing(Loopback(1), "a", {27960, 27961}));
  const uint32_t host = document.FindHostNode(a);
  const uint32_t root = document.GetRootNode();
  const uint32_t first = document.GetGameServerNodes(a).at(0);
  const uint32_t second = document.GetGameServerNodes(a).at(1);
  struct Case {
    const char* what;
    uint32_t chosen;
    uint32_t listRow;
    uint32_t target;
  };
  const Case cases[] = {
      {"nothing chosen", 0, 0, 0},
      {"the root alone", root, 0, 0},
      {"the root and a row", root, second, second},
      {"a host", host, 0, host},
      {"a host and one of its rows", host, second, second},
      {"a game server, a row of another", first, second, first},
      {"a row that names a host", root, host, 0},
      {"a node that is not known", 999, 0, 0},
  };
  for (const Case& c : cases) {
    document.SelectNode(c.chosen);
    document.SetListServerNode(c.listRow);
    EXPECT_EQ(document.GetRefreshTarget(), c.target) << c.what;
  }
  // A new choice starts with no list row: the list refills for it.
  document.SetListServerNode(second);
  document.SelectNode(host);
  EXPECT_EQ(document.GetRefreshTarget(), host);
  document.RemoveMaster(a);
  EXPECT_EQ(document.GetRefreshTarget(), 0u) << "a host that went is refreshed no more";
}

// The schedule: the choice is refreshed at once, then once each period, whatever is
// chosen by then; a new period starts a new wait, and F5 queues the target in between.
TEST(DocumentSchedule, RefreshesTheSelectionAtOnceAndThenEachPeriod) {
  CMasterConnection connection;
  FakeDocumentUi ui;
  CTolviDoc document(connection, ui);
  ui.SetDocument(&document);
  // Agents that take no connection: each refresh ends at once, with its notice.
  const uint64_t a = document.AddMaster(HostListing(Loopback(1), "a", {27960}));
  const uint64_t b = document.AddMaster(HostAt(Loopback(2), 1, "b"));
  const uint32_t hostA = document.FindHostNode(a);
  const uint32_t hostB = document.FindHostNode(b);
  const uint32_t server = document.GetGameServerNodes(a).at(0);
  const auto settled = [&] { return WaitUntil([&] { return document.IsIdle() && document.GetPendingNotices() == 0; }); };

  document.SelectNode(hostA);
  ASSERT_TRUE(settled());
  EXPECT_EQ(ui.RefreshCount(hostA), 1u) << "at once, with no period set";
  document.SetRefreshPeriodMs(20);
  ASSERT_TRUE(WaitUntil([&] { return ui.RefreshCount(hostA) >= 4; })) << "each period";
  document.SelectNode(server);
  ASSERT_TRUE(WaitUntil([&] { return ui.RefreshCount(server) >= 4; })) << "the schedule follows the choice";
  document.SelectNode(hostB);
  // A period of an hour: nothing more comes from the schedule in this test.
  document.SetRefreshPeriodMs(3600 * 1000);
  ASSERT_TRUE(settled());
  const size_t serverBefore = ui.RefreshCount(server);
  const size_t hostBBefore = ui.RefreshCount(hostB);
  EXPECT_GE(hostBBefore, 1u);
  document.RefreshSelection();
  ASSERT_TRUE(settled());
  EXPECT_EQ(ui.RefreshCount(hostB), hostBBefore + 1) << "F5: the target once";
  EXPECT_EQ(ui.RefreshCount(server), serverBefore) << "what is no longer chosen is left alone";
  ui.SetDocument(nullptr);
}

TEST(DocumentQueue, SortKeysFlipOrStartOver) {
  CMasterConnection connection;
  FakeDocumentUi ui;
  CTolviDoc document(connection, ui);
  document.SetSortKey(1, false);
  EXPECT_EQ(document.GetPlayerSortKey(), 1u);
  EXPECT_EQ(document.GetSortDirection(), -1) << "scores start from the highest";
  document.SetSortKey(1, false);
  EXPECT_EQ(document.GetSortDirection(), 1);
  document.SetSortKey(1, true);
  EXPECT_EQ(document.GetSortDirection(), -1);
  document.SetSortKey(0, false);
  EXPECT_EQ(document.GetSortDirection(), 1);
  uint32_t key = 9;
  int32_t direction = 0;
  document.GetPlayerSort(&key, &direction);
  EXPECT_EQ(key, 0u);
  EXPECT_EQ(direction, 1);
}

TEST(DocumentEnd, IsPromptWhileTheWorkerWaitsOnASilentAgent) {
  ScriptedAgent silent([](const ScriptedAgent::Bytes&) { return ScriptedAgent::Answer{}; });
  CMasterConnection connection;
  connection.SetTimeouts(5000, 0);  // no reply bound: only the document's end wakes it
  FakeDocumentUi ui;
  ui.AnswerDialogs({Answer{true, "admin", "pw"}});
  {
    CTolviDoc document(connection, ui);
    ui.SetDocument(&document);
    const uint64_t id = document.AddMaster(HostAt(0x0100007F, silent.port(), "silent"));
    document.QueueRefresh(document.FindHostNode(id));
    ASSERT_TRUE(WaitUntil([&] { return silent.Requests().size() == 1; }));
    // The check before the first prompt: it waits on the silent agent.
    EXPECT_EQ(ScriptedAgent::CodeOf(silent.Requests()[0]), ReqPeerAddress);
    ui.SetDocument(nullptr);
  }  // joins the worker
  EXPECT_EQ(connection.GetLastUnitStatus(), StatusConnectionFailed);
  EXPECT_TRUE(ui.Refreshed().empty()) << "no notice after the end";
}

TEST(DocumentSilentAgent, ALogonCheckLeftUnansweredIsNotFollowedByALogonInTheSameUnit) {
  // An agent that takes logons and then answers nothing more: the check of its session
  // waits out the reply bound. A logon after that check would wait out the bound a second
  // time (a hung agent's first meeting took two bounds) or, as here, reach an agent that
  // has just said nothing; the unit ends with the check instead.
  ScriptedAgent agent([](const ScriptedAgent::Bytes& request) {
    const uint32_t code = ScriptedAgent::CodeOf(request);
    if (code == ReqLogon) return ScriptedAgent::Answer{ScriptedAgent::Reply(ReqLogon, 1, StatusOk)};
    if (code == ReqGetUser) return ScriptedAgent::Answer{ScriptedAgent::Reply(ReqGetUser, 0, StatusAccessDenied)};
    return ScriptedAgent::Answer{};
  });
  CMasterConnection connection;
  // Long beside the scripted agent's answers on a busy machine: the silent check alone
  // waits it out.
  connection.SetTimeouts(5000, 5000);
  FakeDocumentUi ui;
  {
    CTolviDoc document(connection, ui);
    ui.SetDocument(&document);
    const uint64_t id = document.AddMaster(HostAt(0x0100007F, agent.port(), "hushed"));
    const std::shared_ptr<CZentavelServer> host = document.GetHost(id);
    host->SetUserName("admin");
    host->SetPassword("pw");
    ASSERT_TRUE(InLoggedOnUnit(document, id));
    ASSERT_EQ(agent.Requests().size(), 2u) << "the logon and the user's rights";

    EXPECT_FALSE(InLoggedOnUnit(document, id)) << "the agent said nothing to the check";
    const std::vector<ScriptedAgent::Bytes> requests = agent.Requests();
    ASSERT_EQ(requests.size(), 3u) << "the check, and no logon after it";
    EXPECT_EQ(ScriptedAgent::CodeOf(requests[2]), ReqPeerAddress);
    EXPECT_FALSE(host->IsReachable());
    ui.SetDocument(nullptr);
  }
}

// Two units of one host meet its logon together: the second waits for the first one's
// prompt, then logs on silently with the password typed there instead of asking again.
TEST(DocumentLogon, APromptThatWaitedForAnotherUsesThePasswordEnteredThere) {
  std::atomic<int> checks{0};
  std::atomic<int> logons{0};
  ScriptedAgent agent([&](const ScriptedAgent::Bytes& request) {
    const uint32_t code = ScriptedAgent::CodeOf(request);
    if (code == ReqPeerAddress) ++checks;
    if (code == ReqLogon) ++logons;
    // Not logged on until a logon; a logon is taken.
    const bool ok = code == ReqLogon || code == ReqLogoff || (code == ReqPeerAddress && logons.load() > 0);
    return ScriptedAgent::Answer{ScriptedAgent::Reply(code, ok ? 1 : 0, ok ? 0u : uint32_t{StatusAccessDenied})};
  });
  // The dialog stays open until the test answers it.
  class SlowDialogUi : public FakeDocumentUi {
   public:
    std::atomic<int> open{0};
    std::atomic<bool> answer{false};
    int AskLogon(const std::string& preset, std::string* user, std::string* password) override {
      ++open;
      WaitUntil([&] { return answer.load(); });
      return FakeDocumentUi::AskLogon(preset, user, password);
    }
  };
  CMasterConnection connection;
  connection.SetLocalPort(0);
  SlowDialogUi ui;
  ui.AnswerDialogs({Answer{true, "admin", "pw"}});
  CTolviDoc document(connection, ui);
  ui.SetDocument(&document);
  const uint64_t id = document.AddMaster(HostAt(0x0100007F, agent.port(), "one"));
  std::atomic<int> loggedOn{0};
  std::thread first([&] { loggedOn += InLoggedOnUnit(document, id) ? 1 : 0; });
  ASSERT_TRUE(WaitUntil([&] { return ui.open.load() == 1; }));
  const int before = checks.load();
  std::thread second([&] { loggedOn += InLoggedOnUnit(document, id) ? 1 : 0; });
  // The second unit found no password and checked that the agent answers: it asks for
  // one once it has the prompt lock.
  ASSERT_TRUE(WaitUntil([&] { return checks.load() > before; }));
  ui.answer = true;
  first.join();
  second.join();
  EXPECT_EQ(loggedOn.load(), 2);
  EXPECT_EQ(ui.DialogPresets().size(), 1u) << "one dialog for both units";
  EXPECT_EQ(logons.load(), 2) << "the second unit logged on with the password entered";
  ui.SetDocument(nullptr);
}

TEST(UnitScheduler, UnitsOfOneHostTakeTurnsOnTheConnectionThatServesIt) {
  // Units of one host that begin together wait for each other, not for a connection of
  // their own: a second connection to the same agent would log on there once more (and an
  // agent that serves one connection at a time would never answer it).
  CMasterConnection first;
  CUnitScheduler units(first);
  const CSockAddr host(0x0100007F, 27777);
  std::atomic<int> unheld{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        units.RunUnit(host, nullptr, [&](CHostSession& session) {
          if (!session.IsHeld()) ++unheld;
        });
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(unheld.load(), 0);
  EXPECT_EQ(units.GetConnectionCount(), 1u);
}

TEST(DocumentFile, ABadFileLeavesTheDocumentAsItWas) {
  char pattern[] = "/tmp/zv-console-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string path = std::string(pattern) + "/bad.zv";
  running_test::WriteFile(path, "not a master list at all");
  CMasterConnection connection;
  FakeDocumentUi ui;
  CTolviDoc document(connection, ui);
  document.AddMaster(HostAt(0x0100007F, 27777, "kept"));
  std::string error;
  EXPECT_EQ(document.OpenMasterList(path, &error), 0);
  EXPECT_EQ(error.rfind("Not a master list", 0), 0u) << error;
  EXPECT_EQ(document.OpenMasterList(path + ".missing", &error), 0);
  ASSERT_EQ(document.GetHostIds().size(), 1u);
  EXPECT_EQ(document.GetHost(document.GetHostIds()[0])->GetName(), "kept");
  std::filesystem::remove_all(pattern);
}

// A hung agent (stopped after its logon) is named once, by its address and port: in the
// box of the command that met it first, or, met by a refresh, in the host's own box. A
// command that waited for the host behind that unit, and every later one, fails at once
// with the same words instead of waiting out the reply bound again, until the prober hears
// the agent answer.
struct HungCase {
  const char* name;
  bool refreshFirst;  // a refresh meets the hung agent first, else one of two commands
};

class HungHost : public DocumentAgents, public testing::WithParamInterface<HungCase> {};

TEST_P(HungHost, IsNamedOnceAndItsUnitsFailAtOnceUntilItAnswers) {
  constexpr uint32_t kReplyBoundMs = 8000;
  using Clock = std::chrono::steady_clock;
  AgentHost& agent = AddHost(1);
  ASSERT_NO_FATAL_FAILURE(agent.Start());
  connection_.SetTimeouts(kDefaultConnectTimeoutMs, kReplyBoundMs);
  MakeDocument();
  document_->SetReachabilityRetryMs(3600 * 1000);  // no look until asked for
  const uint64_t id = document_->AddMaster(HostAt(Loopback(1), TestPort(), "hung"));
  const uint32_t node = document_->FindHostNode(id);
  ASSERT_NO_FATAL_FAILURE(FirstRoundLoggingOn(1));
  const std::string named = "Cannot reach the Zentavel master at 127.0.0.1:" + std::to_string(TestPort()) +
                            ". The Zentavel master did not answer in time.";
  const auto diagnostics = [](CZentavelServer&, CHostSession& unit) {
    DiagnosticsReply reply;
    return unit.Connection().GetDiagnostics(unit, &reply);
  };
  // A command on the host on a thread of its own: its result and its words.
  struct Command {
    CommandResult result = CommandResult::Done;
    std::string text;
    std::thread thread;
  };
  const auto run = [&](Command& command) {
    command.thread = std::thread([&] {
      CDocumentCommands commands(*document_);
      command.result = commands.RunOnHost(id, diagnostics);
      command.text = commands.GetErrorText();
    });
  };

  agent.Pause();
  const auto paused = Clock::now();
  Command first;
  Command second;
  if (GetParam().refreshFirst) {
    const int checks = ui_.LogonChecks(id);
    document_->QueueRefresh(node);
    // The refresh holds the host: the command waits behind it.
    ASSERT_TRUE(WaitUntil([&] { return ui_.LogonChecks(id) > checks; }));
  } else {
    run(first);
  }
  run(second);
  if (first.thread.joinable()) first.thread.join();
  second.thread.join();
  ASSERT_TRUE(WaitUntil([&] { return document_->IsIdle(); }));
  const auto bothEnded = Clock::now() - paused;
  // One reply bound in all, not one for each unit (a machine's load adds far less).
  const auto endedMs = std::chrono::duration_cast<std::chrono::milliseconds>(bothEnded).count();
  RecordProperty("both_units_ended_ms", std::to_string(endedMs));
  EXPECT_LT(endedMs, static_cast<int64_t>(kReplyBoundMs) * 3 / 2) << "a unit waited again";
  if (!GetParam().refreshFirst) {
    EXPECT_NE(first.result, CommandResult::Done);
    EXPECT_EQ(first.text, named);
  }
  EXPECT_NE(second.result, CommandResult::Done);
  EXPECT_EQ(second.text, named);
  EXPECT_FALSE(document_->GetHost(id)->IsReachable()) << "greyed";
  EXPECT_EQ(ui_.Reachability(), std::vector<std::string>{std::to_string(id) + " unreachable: " + named});
  // Said in one box: the host's own when a refresh met it, else the command's.
  EXPECT_EQ(ui_.Announced(), GetParam().refreshFirst ? std::vector<std::string>{named} : std::vector<std::string>{});
  EXPECT_EQ(document_->GetStatusText(), named);
  EXPECT_TRUE(ui_.ErrorStrings().empty());

  // Known hung: a page, the logon command and a refresh end at once, saying the same.
  const auto known = Clock::now();
  Command page;
  run(page);
  page.thread.join();
  EXPECT_EQ(page.result, CommandResult::NoLogon);
  EXPECT_EQ(page.text, named);
  CDocumentCommands logon(*document_);
  EXPECT_EQ(logon.Logon(id), CommandResult::NoLogon);
  EXPECT_EQ(logon.GetErrorText(), named);
  ASSERT_NO_FATAL_FAILURE(RefreshAndWait(node));
  const auto knownMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - known).count();
  RecordProperty("known_hung_units_ms", std::to_string(knownMs));
  EXPECT_LT(knownMs, static_cast<int64_t>(kReplyBoundMs) / 2) << "a unit waited for the hung agent";
  EXPECT_EQ(ui_.Reachability().size(), 1u) << "said once";
  EXPECT_EQ(ui_.Announced().size(), GetParam().refreshFirst ? 1u : 0u) << "said once";

  // The agent goes on: the prober makes the host reachable, and a page reads it again.
  agent.Resume();
  document_->SetReachabilityRetryMs(50);
  // The host's state turns before its notice goes out: both are waited for.
  const std::string reached = std::to_string(id) + " reached";
  ASSERT_TRUE(WaitUntil([&] { return document_->GetHost(id)->IsReachable() && ui_.Reachability().back() == reached; }))
      << ui_.Reachability().back();
  Command again;
  run(again);
  again.thread.join();
  EXPECT_EQ(again.result, CommandResult::Done) << again.text;
}

INSTANTIATE_TEST_SUITE_P(FirstMetBy, HungHost,
                         testing::Values(HungCase{"ACommand", false}, HungCase{"ARefresh", true}),
                         [](const testing::TestParamInfo<HungCase>& param) { return param.param.name; });

// "Logon successful" says that a logon the administrator asked for went through: one typed
// into the dialog, or the Logon command; not the document's own silent logons as its one
// connection moves between the hosts.
TEST_F(DocumentAgents, OnlyALogonTheAdministratorAskedForSaysLogonSuccessful) {
  AgentHost& two = AddHost(2);
  AgentHost& one = AddHost(1);
  ASSERT_NO_FATAL_FAILURE(one.Start());
  ASSERT_NO_FATAL_FAILURE(two.Start());
  // One worker, one connection: each refresh of the other host logs on there again.
  document_ = std::make_unique<CTolviDoc>(connection_, ui_, 1);
  ui_.SetDocument(document_.get());
  document_->SetReachabilityRetryMs(3600 * 1000);
  const uint64_t a = document_->AddMaster(HostAt(Loopback(1), TestPort(), "A"));
  document_->AddMaster(HostAt(Loopback(2), TestPort(), "B"));
  const auto said = [&] {
    const std::vector<std::string> texts = ui_.StatusTexts();
    return std::count(texts.begin(), texts.end(), std::string(kLogonSuccessfulText));
  };
  ASSERT_NO_FATAL_FAILURE(FirstRoundLoggingOn(2));
  EXPECT_EQ(said(), 2) << "each typed logon";
  document_->SetStatusText("");

  for (int round = 0; round < 2; ++round) {
    const size_t refreshed = ui_.Refreshed().size();
    document_->QueueAllHosts();
    ASSERT_TRUE(WaitUntil([&] { return ui_.Refreshed().size() == refreshed + 2 && document_->IsIdle(); }));
  }
  EXPECT_EQ(ui_.DialogPresets().size(), 2u) << "the later logons were silent";
  EXPECT_EQ(said(), 2);
  EXPECT_EQ(document_->GetStatusText(), kReadyText);

  CDocumentCommands commands(*document_);
  EXPECT_EQ(commands.Logon(a), CommandResult::Done) << commands.GetErrorText();
  EXPECT_EQ(said(), 3) << "the Logon command";
}

}  // namespace
