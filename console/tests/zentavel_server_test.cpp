// The host item: its game types and game servers as the real agent reports them, the
// ordering of its game servers, and the console's paths of the agent's GOF file names.

#include "console/zentavel_server.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "console/tests/agent_host.h"

namespace {

using namespace console_test;

constexpr ServerId kGame{0, 27960};

class HostAgent : public AgentHostTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(AgentHostTest::SetUp());
    SetConsoleGofFolder(gofFolder_);
  }
  void TearDown() override {
    SetConsoleGofFolder("");
    AgentHostTest::TearDown();
  }

  // A host on the first agent, logged on through the connection.
  void LogOn() {
    host_.SetAddress(Loopback(1), TestPort());
    unit_ = std::make_unique<CHostSession>(connection_, host_.GetAddress());
    ASSERT_TRUE(unit_->IsHeld());
    ASSERT_EQ(connection_.Logon(*unit_, "admin", kAdminPassword), 1) << unit_->GetLastErrorText();
  }

  // The game server id stored with the property lines, started on the first agent with
  // the host logged on and refreshed until its query answered with one player: *item.
  void StartAnsweredGameServer(const ServerId& id, const std::string& lines, std::shared_ptr<CGameServerItem>* item) {
    StoreGameServer(id, lines);
    ASSERT_NO_FATAL_FAILURE(AddHost(1).Start());
    ASSERT_NO_FATAL_FAILURE(LogOn());
    ASSERT_EQ(host_.RefreshInfo(*unit_), 1);
    ASSERT_EQ(connection_.StartServer(*unit_, id), 1) << unit_->GetLastErrorText();
    ASSERT_EQ(host_.RefreshGameServerList(*unit_, true), 1);
    *item = host_.FindGameServer("(Default):" + std::to_string(id.port));
    ASSERT_NE(*item, nullptr);
    ASSERT_TRUE(WaitUntil(
        [&] { return host_.RefreshGameServer(*unit_, **item) == 1 && (*item)->GetPlayerCount() == 1; }));
  }

  CMasterConnection connection_;
  std::unique_ptr<CHostSession> unit_;  // the test's unit of work for host_
  CZentavelServer host_;
};

TEST_F(HostAgent, RefreshesGamesAndGameServersThroughTheGofFile) {
  StoreGameServer(kGame, "hostname=Friday night\tS\nmode=ctf\nunknown=1\n");
  StoreGameServer(ServerId{0x0100007F, 27961}, "hostname=Second\n");
  ASSERT_NO_FATAL_FAILURE(AddHost(1).Start());
  ASSERT_NO_FATAL_FAILURE(LogOn());

  ASSERT_EQ(host_.RefreshInfo(*unit_), 1);
  EXPECT_GT(host_.GetProcessorCount(), 0u);
  EXPECT_FALSE(host_.GetHostAddresses().empty());
  ASSERT_EQ(host_.GetGameTypes().size(), 1u);
  const auto type = host_.FindGameType("Test Game");
  ASSERT_NE(type, nullptr);
  EXPECT_EQ(type->engine, "Test");
  EXPECT_EQ(type->gofPath, gofFolder_ + "/testgame.gof");
  EXPECT_FALSE(type->gof.GetProperties().empty());
  EXPECT_EQ(host_.FindGameType("test game"), nullptr) << "ids are compared exactly";

  ASSERT_EQ(host_.RefreshGameServerList(*unit_, true), 1);
  ASSERT_EQ(host_.GetGameServerCount(), 2u);
  const auto item = host_.FindGameServer("(Default):27960");
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->GetGameTypeId(), "Test Game");
  EXPECT_EQ(item->GetGameType(), type);
  EXPECT_EQ(item->GetState(), 0u);
  uint32_t flags = 0;
  EXPECT_EQ(item->GetProperty("Host Name", &flags), "Friday night");
  EXPECT_EQ(flags, kBrowserVisibleFlag);
  EXPECT_EQ(item->GetProperty("Mode"), "ctf");
  EXPECT_EQ(item->GetProperty("unknown"), "1") << "a name the GOF file lacks stays as it came";
  EXPECT_EQ(item->GetDisplayName(false, true), "27960 - Friday night");

  // games.ini unchanged: the game types stay, their GOF files are read again.
  running_test::WriteFile(gofFolder_ + "/testgame.gof",
                          "class TestGame { [Display(\"Server Title\")] string hostname; };");
  ASSERT_EQ(host_.RefreshInfo(*unit_), 1);
  const auto reloaded = host_.FindGameType("Test Game");
  ASSERT_NE(reloaded, nullptr);
  EXPECT_NE(reloaded, type);
  ASSERT_EQ(host_.RefreshGameServerList(*unit_, true), 1);
  EXPECT_EQ(host_.FindGameServer("(Default):27960")->GetProperty("Server Title"), "Friday night");
  EXPECT_EQ(item->GetProperty("Host Name"), "Friday night") << "the old record is the caller's still";
}

// A game installed on the host after the console's first refresh (its folder set in the
// agent's store; games.ini unchanged) is offered from the next refresh on, and one taken
// away is no longer offered.
TEST_F(HostAgent, ARefreshOffersAGameInstalledSinceTheLastOne) {
  ASSERT_NO_FATAL_FAILURE(SetGameFolder(""));
  ASSERT_NO_FATAL_FAILURE(AddHost(1).Start());
  ASSERT_NO_FATAL_FAILURE(LogOn());
  ASSERT_EQ(host_.RefreshInfo(*unit_), 1);
  EXPECT_EQ(host_.FindGameType(running_test::kGameId), nullptr) << "not installed yet";
  EXPECT_GT(host_.GetProcessorCount(), 0u);

  ASSERT_NO_FATAL_FAILURE(SetGameFolder(game_.gameFolder()));
  ASSERT_EQ(host_.RefreshInfo(*unit_), 1);
  const auto offered = host_.FindGameType(running_test::kGameId);
  ASSERT_NE(offered, nullptr) << "installed since the first refresh";
  EXPECT_EQ(offered->engine, "Test");
  EXPECT_FALSE(offered->gof.GetProperties().empty());
  EXPECT_GT(host_.GetProcessorCount(), 0u);
  EXPECT_FALSE(host_.GetHostAddresses().empty());

  ASSERT_NO_FATAL_FAILURE(SetGameFolder(""));
  ASSERT_EQ(host_.RefreshInfo(*unit_), 1);
  EXPECT_EQ(host_.FindGameType(running_test::kGameId), nullptr) << "taken away again";
}

TEST_F(HostAgent, TheGameDirectoryOffersTheHostsOwnSubFolders) {
  running_test::WriteFile(gofFolder_ + "/testgame.gof",
                          "class TestGame {\n"
                          "  [Display(\"Game Directory\"), Values{\"shipped\"}] string fs_game;\n"
                          "  [Display(\"Mode\")] string mode;\n"
                          "};\n");
  ASSERT_NO_FATAL_FAILURE(AddHost(1).Start());
  ASSERT_NO_FATAL_FAILURE(LogOn());
  ASSERT_EQ(host_.RefreshInfo(*unit_), 1);
  const auto type = host_.FindGameType("Test Game");
  ASSERT_NE(type, nullptr);

  CGofProperty folder;
  ASSERT_EQ(type->gof.FindPropertyByDisplay("Game Directory", &folder), 1);
  // The test game's folder holds "bin" and "cfg"; the lists hold the host's names in the
  // agent's order, and nothing of the GOF file's own.
  std::string joined;
  for (const std::string& name : folder.values) joined += (joined.empty() ? "" : ",") + name;
  EXPECT_EQ(joined, type->subfolders);
  EXPECT_EQ(folder.valueMap, folder.values);
  EXPECT_NE(std::find(folder.values.begin(), folder.values.end(), "bin"), folder.values.end());
  EXPECT_NE(std::find(folder.values.begin(), folder.values.end(), "cfg"), folder.values.end());
  EXPECT_EQ(std::find(folder.values.begin(), folder.values.end(), "shipped"), folder.values.end());
  CGofProperty mode;
  ASSERT_EQ(type->gof.FindPropertyByDisplay("Mode", &mode), 1);
  EXPECT_TRUE(mode.values.empty());
}

TEST_F(HostAgent, AFailedListKeepsTheGameServersOfTheLastRefresh) {
  StoreGameServer(kGame, "hostname=Kept\n");
  AgentHost& agent = AddHost(1);
  ASSERT_NO_FATAL_FAILURE(agent.Start());
  ASSERT_NO_FATAL_FAILURE(LogOn());
  ASSERT_EQ(host_.RefreshGameServerList(*unit_, true), 1);
  ASSERT_EQ(host_.GetGameServerCount(), 1u);

  EXPECT_EQ(agent.Stop(), 0);
  EXPECT_EQ(host_.RefreshInfo(*unit_), 0);
  EXPECT_EQ(host_.RefreshGameServerList(*unit_, true), 0);
  EXPECT_EQ(unit_->GetLastStatus(), StatusConnectionFailed);
  ASSERT_EQ(host_.GetGameServerCount(), 1u);
  EXPECT_EQ(host_.GetGameTypes().size(), 0u);
  EXPECT_EQ(host_.FindGameServer("0.0.0.0:27960")->GetProperty("hostname"), "Kept");
}

TEST_F(HostAgent, WritesAndDeletesSettings) {
  StoreGameServer(kGame, "hostname=Before\n");
  ASSERT_NO_FATAL_FAILURE(AddHost(1).Start());
  ASSERT_NO_FATAL_FAILURE(LogOn());
  ASSERT_EQ(host_.RefreshInfo(*unit_), 1);
  ASSERT_EQ(host_.RefreshGameServerList(*unit_, true), 1);
  auto item = host_.FindGameServer("(Default):27960");
  ASSERT_NE(item, nullptr);
  item->SetProperty("Host Name", "After", 0);
  item->SetPriorityClass(0x40);
  ASSERT_EQ(host_.WriteSettings(*unit_, *item), 1) << unit_->GetLastErrorText();

  ServerSettingsReply stored;
  ASSERT_EQ(connection_.ServerSettings(*unit_, kGame, nullptr, &stored), 1);
  // AlwaysBrowserVisible: the game marks it itself, the agent is not told.
  EXPECT_NE(stored.text.find("hostname=After\n"), std::string::npos) << stored.text;
  EXPECT_EQ(stored.priorityClass, 0x40u);

  ASSERT_EQ(host_.DeleteSettings(*unit_, *item), 1);
  EXPECT_EQ(connection_.ServerSettings(*unit_, kGame, nullptr, &stored), 0);
  EXPECT_EQ(unit_->GetLastStatus(), StatusServerNotFound);
}

// A running game server that stops answering its queries: the record says so, and
// nothing of its last answer (rules, players) is kept as if it were current.
TEST_F(HostAgent, AGameServerWhoseQueryFailsIsNotAnsweringAndKeepsNoOldAnswer) {
  FakeGameServer game;
  ASSERT_EQ(game.Start(), 1);
  gqprobe_test::FakeNetQuakeServer script;
  script.hostname = "Live name";
  script.map = "dm4";
  script.currentPlayers = 1;
  script.players = {{.slot = 0, .name = "Ranger", .colours = 0x4D, .frags = 12, .connectTime = 60,
                     .address = "10.1.2.3:26000"}};
  gqprobe_test::InstallNetQuake(game, script);
  const ServerId id{0, static_cast<uint16_t>(game.Port() - kQueryOffset)};
  std::shared_ptr<CGameServerItem> item;
  ASSERT_NO_FATAL_FAILURE(StartAnsweredGameServer(id, "hostname=Stored name\nmaxplayers=12\n", &item));
  EXPECT_TRUE(item->IsAnswering());
  EXPECT_EQ(item->GetRuleCurrentLevel(), "dm4");
  EXPECT_EQ(item->GetDisplayName(false, false), "Live name");

  // Its query port goes quiet; the game server itself still runs.
  game.Stop();
  ASSERT_EQ(host_.RefreshGameServer(*unit_, *item), 1) << "the settings were read";
  EXPECT_NE(item->GetState(), 0u);
  EXPECT_FALSE(item->IsAnswering());
  EXPECT_TRUE(item->GetRules().empty());
  EXPECT_EQ(item->GetRuleCurrentLevel(), "");
  EXPECT_EQ(item->GetPlayerCount(), 0u);
  EXPECT_EQ(item->GetDisplayName(false, false), "Stored name") << "the stored name, not the last answer";

  // A rebuilt list says the same of its new record.
  ASSERT_EQ(host_.RefreshGameServerList(*unit_, true), 1);
  const auto rebuilt = host_.FindGameServer("(Default):" + std::to_string(id.port));
  ASSERT_NE(rebuilt, nullptr);
  EXPECT_FALSE(rebuilt->IsAnswering());
  EXPECT_TRUE(rebuilt->GetRules().empty());

  ASSERT_EQ(connection_.StopServer(*unit_, id), 1);
  ASSERT_EQ(host_.RefreshGameServer(*unit_, *item), 1);
  EXPECT_EQ(item->GetState(), 0u);
}

// What a view shows of a record: its stored name, its name from the last answer and the
// players of that answer.
std::string Shown(const CGameServerItem& item) {
  std::string players;
  for (const PlayerInfo& player : item.GetPlayers()) players += player.name + ";";
  return item.GetStartupHostName() + " | " + item.GetRuleHostName() + " | " + players;
}

// A refresh of one game server while the window thread reads its record: held at the
// moment the agent queries the game server (its settings already read), the record is the
// one before the refresh, whole; afterwards the one of the refresh, whole. Never the new
// settings beside the old answer.
TEST_F(HostAgent, AReaderSeesAGameServersRecordBeforeOrAfterItsRefreshNeverBetween) {
  gqprobe_test::FakeNetQuakeServer before;
  before.hostname = "Live before";
  before.currentPlayers = 1;
  before.players = {{.slot = 0, .name = "Ranger", .address = "10.1.2.3:26000"}};
  gqprobe_test::FakeNetQuakeServer after = before;
  after.hostname = "Live after";
  after.players = {{.slot = 0, .name = "Scout", .address = "10.1.2.4:26000"}};

  // From the second refresh on the server answers as `after`, and holds its first reply
  // to the information request until the test has read the record.
  struct Gate {
    std::mutex lock;
    std::condition_variable changed;
    bool second = false;
    bool asked = false;
    bool open = false;
  } gate;
  FakeGameServer game;  // after what its rules use: its thread ends first
  ASSERT_EQ(game.Start(), 1);
  const auto second = [&gate] {
    std::lock_guard<std::mutex> hold(gate.lock);
    return gate.second;
  };
  game.AddRule(FakeGameServer::Answering(
      [second](const FakeGameServer::Bytes& r) { return second() && gqprobe_test::IsRequest(r, 0x02); },
      [&gate, &after](const FakeGameServer::Bytes&) {
        std::unique_lock<std::mutex> hold(gate.lock);
        gate.asked = true;
        gate.changed.notify_all();
        gate.changed.wait(hold, [&gate] { return gate.open; });
        return std::vector<FakeGameServer::Reply>{{.data = gqprobe_test::InfoReply(after)}};
      }));
  game.AddRule(FakeGameServer::Answering(
      [second](const FakeGameServer::Bytes& r) {
        return second() && gqprobe_test::IsRequest(r, 0x03) && r.size() == 6;
      },
      [&after](const FakeGameServer::Bytes&) {
        return std::vector<FakeGameServer::Reply>{{.data = gqprobe_test::PlayerReply(after.players.front())}};
      }));
  gqprobe_test::InstallNetQuake(game, before);

  const ServerId id{0, static_cast<uint16_t>(game.Port() - kQueryOffset)};
  std::shared_ptr<CGameServerItem> item;
  ASSERT_NO_FATAL_FAILURE(StartAnsweredGameServer(id, "hostname=Stored before\nmaxplayers=12\n", &item));
  const std::string shownBefore = "Stored before | Live before | Ranger;";
  ASSERT_EQ(Shown(*item), shownBefore);

  // The stored settings change; the next refresh reads them, then queries the server.
  CGameServerItem changed(*item);
  changed.SetProperty("Host Name", "Stored after", 0);
  ASSERT_EQ(host_.WriteSettings(*unit_, changed), 1) << unit_->GetLastErrorText();
  {
    std::lock_guard<std::mutex> hold(gate.lock);
    gate.second = true;
  }
  int refreshed = -1;
  std::thread refresh([&] { refreshed = host_.RefreshGameServer(*unit_, *item); });
  bool asked = false;
  {
    std::unique_lock<std::mutex> hold(gate.lock);
    asked = gate.changed.wait_for(hold, std::chrono::seconds(60), [&gate] { return gate.asked; });
  }
  const CGameServerItem seen(*item);  // one reading of the whole record, under its lock
  {
    std::lock_guard<std::mutex> hold(gate.lock);
    gate.open = true;
  }
  gate.changed.notify_all();
  refresh.join();
  ASSERT_TRUE(asked) << "the refresh never queried the game server";
  ASSERT_EQ(refreshed, 1);

  const std::string shownAfter = "Stored after | Live after | Scout;";
  // The agent gave up on the held reply before the record was read: the refresh ended
  // with a silent game server, a whole record too.
  const std::string shownSilent = "Stored after |  | ";
  EXPECT_THAT(Shown(seen), testing::AnyOf(shownBefore, shownAfter, shownSilent));
  EXPECT_THAT(Shown(*item), testing::AnyOf(shownAfter, shownSilent));
  ASSERT_EQ(connection_.StopServer(*unit_, id), 1);
}

// A new game server at an address and port that the host already lists is refused: the
// listed one's record stays as it was, running or not, and the caller learns which it is.
TEST_F(HostAgent, ANewGameServerAtAListedAddressAndPortIsRefused) {
  StoreGameServer(kGame, "hostname=Friday night\nmaxplayers=12\ninitlevel=dm6\n");
  ASSERT_NO_FATAL_FAILURE(AddHost(1).Start());
  ASSERT_NO_FATAL_FAILURE(LogOn());
  ASSERT_EQ(host_.RefreshInfo(*unit_), 1);
  ServerSettingsReply before;
  ASSERT_EQ(connection_.ServerSettings(*unit_, kGame, nullptr, &before), 1);

  for (const bool running : {false, true}) {
    SCOPED_TRACE(running ? "running" : "stopped");
    if (running) {
      ASSERT_EQ(connection_.StartServer(*unit_, kGame), 1) << unit_->GetLastErrorText();
    }
    CGameServerItem added(kGame.address, kGame.port);
    added.InitFromGameType(host_.FindGameType("Test Game"));
    added.SetProperty("Host Name", "Intruder", 0);
    added.SetAutoStart(1);
    CGameServerItem existing;
    EXPECT_EQ(host_.AddNewGameServer(*unit_, added, &existing), CZentavelServer::AddResult::AlreadyListed);
    EXPECT_EQ(existing.GetServerId(), kGame);
    EXPECT_EQ(existing.GetStartupHostName(), "Friday night");
    EXPECT_EQ(GameServerInUseText(existing),
              "The game server \"Friday night\" already uses (Default):27960 on this host. "
              "Choose another address or port.");
    ServerSettingsReply after;
    ASSERT_EQ(connection_.ServerSettings(*unit_, kGame, nullptr, &after), 1);
    EXPECT_EQ(after.text, before.text) << "nothing stored changed";
    EXPECT_EQ(after.autoStart, before.autoStart);
  }
  ASSERT_EQ(connection_.StopServer(*unit_, kGame), 1);

  // Another port is free: stored.
  CGameServerItem other;
  other.InitFromGameType(host_.FindGameType("Test Game"));
  other.SetServerId(kGame.address, 27961);
  other.SetProperty("Host Name", "Second", 0);
  EXPECT_EQ(host_.AddNewGameServer(*unit_, other, nullptr), CZentavelServer::AddResult::Added);
  ServerSettingsReply stored;
  ASSERT_EQ(connection_.ServerSettings(*unit_, ServerId{0, 27961}, nullptr, &stored), 1);
  EXPECT_NE(stored.text.find("hostname=Second"), std::string::npos) << stored.text;

  // A lost connection is a failure, not a refusal.
  AgentHost& agent = *hosts_.front();
  EXPECT_EQ(agent.Stop(), 0);
  CGameServerItem third(kGame.address, 27962);
  EXPECT_EQ(host_.AddNewGameServer(*unit_, third, nullptr), CZentavelServer::AddResult::Failed);
}

TEST(HostGofPath, IsAPlainFileNameInTheConsolesFolder) {
  SetConsoleGofFolder("/console");
  EXPECT_EQ(ConsoleGofPath("quake.gof"), "/console/quake.gof");
  for (const char* bad : {"", ".", "..", "../etc/passwd", "/etc/passwd", "sub/quake.gof", "..\\x.gof"}) {
    EXPECT_EQ(ConsoleGofPath(bad), "") << bad;
  }
  SetConsoleGofFolder("");
}

CGameServerItem Server(uint32_t address, uint16_t port, const std::string& hostName) {
  CGameServerItem item(address, port);
  item.SetRuleRaw("Host Name", hostName);
  return item;
}

TEST(HostOrdering, FollowsTheSortKeyAndDirection) {
  CZentavelServer host;
  const uint32_t ten2 = 0x0200000A;   // 10.0.0.2
  const uint32_t ten10 = 0x0A00000A;  // 10.0.0.10
  host.SetSort(1, 1);
  // Zero padding orders the addresses as numbers; the port part is compared as text.
  EXPECT_LT(host.CompareGameServers(Server(ten2, 27015, ""), Server(ten10, 27015, "")), 0);
  EXPECT_LT(host.CompareGameServers(Server(ten2, 27015, ""), Server(ten2, 3000, "")), 0);
  host.SetSort(1, -1);
  EXPECT_GT(host.CompareGameServers(Server(ten2, 27015, ""), Server(ten10, 27015, "")), 0);
  host.SetSort(0, 1);
  EXPECT_LT(host.CompareGameServers(Server(0, 1, "alpha"), Server(0, 1, "BETA")), 0);
  host.SetSort(5, 1);
  EXPECT_GT(host.CompareGameServers(Server(ten2, 1, "b"), Server(ten2, 1, "A")), 0);

  host.AddGameServer(std::make_shared<CGameServerItem>(Server(ten10, 1, "c")));
  host.AddGameServer(std::make_shared<CGameServerItem>(Server(ten2, 1, "b")));
  host.AddGameServer(std::make_shared<CGameServerItem>(Server(ten2, 1, "a")));
  host.SortGameServers();
  std::vector<std::string> names;
  for (const auto& item : host.GetGameServers()) names.push_back(item->GetRuleHostName());
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c"}));
}

TEST(HostCopy, CarriesTheEntriesButNotWhatARefreshFound) {
  CZentavelServer host;
  host.SetAddress(0x0100007F, 27777);
  host.SetName("alpha");
  host.SetUserName("admin");
  host.SetPassword("pw");
  host.AddGameServer(std::make_shared<CGameServerItem>(1, 2));
  host.SetAgentLog("log");
  const CZentavelServer copy(host);
  EXPECT_EQ(CZentavelServer::SameAddress(copy, host), 1);
  EXPECT_EQ(copy.GetName(), "alpha");
  EXPECT_EQ(copy.GetUserName(), "admin");
  EXPECT_EQ(copy.GetPassword(), "pw");
  EXPECT_EQ(copy.GetGameServerCount(), 0u);
  EXPECT_EQ(copy.GetAgentLog(), "");

  CZentavelServer otherPort;
  otherPort.SetAddress(0x0100007F, 27778);
  EXPECT_EQ(host.HasAddress(otherPort), 0);
}

}  // namespace
