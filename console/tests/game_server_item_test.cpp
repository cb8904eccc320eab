// The game server item: property flags, settings turned between the agent's and the
// console's forms through the game's GOF file, ping strings of several games parsed into
// rules and players, address texts and new game servers.

#include "console/game_server_item.h"

#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "console/game_type_entry.h"

namespace {

std::shared_ptr<const GameTypeEntry> ShippedGame(const std::string& gameId, const std::string& gof) {
  auto entry = std::make_shared<GameTypeEntry>();
  entry->gameId = gameId;
  entry->gofPath = std::string(ZV_SHIPPED_GAME_DATA) + "/" + gof;
  EXPECT_EQ(entry->gof.Load(entry->gofPath.c_str()), 1) << entry->gofPath;
  return entry;
}

// A ping string of the strings given, each with its NUL, without a final empty string.
std::vector<uint8_t> Ping(const std::vector<std::string>& strings) {
  std::vector<uint8_t> bytes;
  for (const std::string& text : strings) {
    bytes.insert(bytes.end(), text.begin(), text.end());
    bytes.push_back(0);
  }
  return bytes;
}

TEST(GameServerItemFlags, ReadTheLettersAfterTheFirstTab) {
  struct Row {
    const char* stored;
    const char* value;
    uint32_t flags;
  };
  for (const Row& row : {Row{"27015\tS", "27015", kBrowserVisibleFlag}, Row{"27015\tx", "27015", 0},
                         Row{"27015", "27015", 0}, Row{"a\tb\ts", "a", kBrowserVisibleFlag}, Row{"\ts", "", 1}}) {
    std::string value = row.stored;
    EXPECT_EQ(SplitPropertyFlags(&value), row.flags) << row.stored;
    EXPECT_EQ(value, row.value) << row.stored;
  }
  std::string value = "v";
  AppendPropertyFlags(&value, kBrowserVisibleFlag);
  EXPECT_EQ(value, "v\ts");
}

// The settings reply of a running Quake server with automatic start, high priority, two
// processors and the property lines given.
ServerSettingsReply RunningQuakeSettings(const std::string& lines) {
  ServerSettingsReply reply;
  reply.running = 1;
  reply.autoStart = 1;
  reply.priorityClass = 0x80;
  reply.affinityMask = 3;
  reply.text = "Quake\n" + lines;
  return reply;
}

TEST(GameServerItemSettings, TurnBetweenTheAgentsAndTheConsolesForms) {
  const auto quake = ShippedGame("Quake", "quake.gof");
  CGameServerItem item(0, 26000);
  const ServerSettingsReply reply = RunningQuakeSettings("hostname=My Server\ts\nmaxplayers=12\nnoname=raw\ts\n\n");
  item.ApplySettings(reply, quake);
  EXPECT_EQ(item.GetGameTypeId(), "Quake");
  EXPECT_EQ(item.GetState(), 1u);
  EXPECT_EQ(item.GetPriorityClass(), 0x80u);
  EXPECT_EQ(item.GetProcessorMask(), 3);
  uint32_t flags = 0;
  EXPECT_EQ(item.GetProperty("Host Name", &flags), "My Server");
  EXPECT_EQ(flags, kBrowserVisibleFlag);
  EXPECT_EQ(item.GetProperty("Maximum Players", &flags), "12");
  EXPECT_EQ(flags, kBrowserVisibleFlag) << "AlwaysBrowserVisible";
  EXPECT_EQ(item.GetProperty("noname", &flags), "raw");
  EXPECT_EQ(flags, kBrowserVisibleFlag);

  // Without the GOF property, under the name as it came.
  CGameServerItem bare;
  bare.ApplySettings(reply, nullptr);
  EXPECT_EQ(bare.GetProperty("hostname", &flags), "My Server");
  EXPECT_EQ(flags, kBrowserVisibleFlag);
  EXPECT_EQ(bare.GetGameType(), EmptyGameType());

  // Back to the agent's form: GOF names, stored values; the game's own visible flags
  // are not sent, others are.
  ServerSettingsRequest request;
  item.BuildSettings(&request);
  EXPECT_EQ(request.autoStart, 1u);
  EXPECT_EQ(request.affinityMask, 3);
  EXPECT_EQ(request.priorityClass, 0x80u);
  EXPECT_EQ(request.text, "Quake\nhostname=My Server\nmaxplayers=12\nnoname=raw\ts\n");
}

// A value typed in the console is judged as the agent judges what it gets: under the GOF
// name, in stored form, with the flags it is told, in the line the game's template makes.
TEST(GameServerItemSettings, AValueFitsTheConfigurationFileAsTheAgentJudgesIt) {
  const auto quake3 = ShippedGame("Quake III Arena", "quake3.gof");
  const auto unreal = ShippedGame("Unreal Tournament", "ut.gof");
  const struct {
    const GameTypeEntry* game;
    const char* display;
    size_t length;  // of a value of 'x's
    uint32_t flags;
    bool fits;
  } rows[] = {
      // "set sv_hostname \"...\"": the game shows it to browsers itself, so "set", not "sets".
      {quake3.get(), "Host Name", 493, kBrowserVisibleFlag, true},
      {quake3.get(), "Host Name", 494, kBrowserVisibleFlag, false},
      {quake3.get(), "Host Name", 600, 0, false},
      // A name the GOF does not know is sent as typed; its browser flag makes it "sets".
      {quake3.get(), "noname", 498, 0, true},
      {quake3.get(), "noname", 498, kBrowserVisibleFlag, false},
      // The initial level's line is the level method's: "map ...".
      {quake3.get(), "Initial Level", 507, 0, true},
      {quake3.get(), "Initial Level", 508, 0, false},
      // The agent's own values and the command line's are no lines of the file.
      {quake3.get(), "__UserCL", 600, 0, true},
      {quake3.get(), "extraparam", 600, 0, true},
      // A game configured from an INI file has no line to fit.
      {unreal.get(), "Host Name", 600, 0, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.game->gameId + ": " + row.display + " " + std::to_string(row.length) + " " +
                 std::to_string(row.flags));
    EXPECT_EQ(FitsConfigFile(*row.game, row.display, std::string(row.length, 'x'), row.flags), row.fits);
  }
}

struct PingCase {
  const char* what;
  const char* gameId;
  const char* gof;  // "" for a game without a GOF document
  std::vector<std::string> strings;
  std::vector<std::pair<std::string, std::string>> rules;  // some of the rules expected
  std::vector<PlayerInfo> players;
  bool cut = false;  // the last string lacks its NUL
};

void PrintTo(const PingCase& row, std::ostream* out) { *out << row.what; }

class PingStrings : public testing::TestWithParam<PingCase> {};

TEST_P(PingStrings, GiveRulesAndPlayers) {
  const PingCase& row = GetParam();
  CGameServerItem item;
  item.SetGameType(*row.gof != '\0' ? ShippedGame(row.gameId, row.gof) : nullptr);
  item.SetRuleRaw("stale", "gone");
  std::vector<uint8_t> bytes = Ping(row.strings);
  if (row.cut) bytes.pop_back();
  item.ParseQueryReply(bytes.data(), bytes.size());
  EXPECT_EQ(item.GetRule("stale"), "");
  for (const auto& [name, value] : row.rules) EXPECT_EQ(item.GetRule(name), value) << name;
  const std::vector<PlayerInfo> players = item.GetPlayers();
  ASSERT_EQ(players.size(), row.players.size());
  for (size_t i = 0; i < players.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(players[i].name, row.players[i].name);
    EXPECT_EQ(players[i].address, row.players[i].address);
    EXPECT_EQ(players[i].id, row.players[i].id);
    EXPECT_EQ(players[i].score, row.players[i].score);
    EXPECT_EQ(players[i].ping, row.players[i].ping);
  }
}

PlayerInfo Player(const char* name, int score, int ping, int id = -1, const char* address = "") {
  return PlayerInfo{name, address, id, score, ping};
}

INSTANTIATE_TEST_SUITE_P(
    Games, PingStrings,
    testing::Values(
        PingCase{"WithoutGofTheCountIsUnknown", "X", "",
                 {"hostname=A", "numplayers=1", "*PVARS*", "Name,Score,Ping", "*P*", "Joe", "5", "40", ""},
                 {{"hostname", "A"}, {"numplayers", "1"}},
                 {}},
        PingCase{"QuakeThroughDisplayNames", "Quake", "quake.gof",
                 {"hostname=Frag Hall", "mapname=e1m1", "currentclients=2", "maxplayers=8", "*PVARS*",
                  "Name,Score,Pants,Shirt,Connect,Address", "*P*", "Ranger", "12", "4", "13", "60",
                  "10.1.2.3:26000", "*P*", "Scout", "3", "1", "1", "30", "10.1.2.4:26000", ""},
                 {{"Host Name", "Frag Hall"}, {"Current Level", "e1m1"}, {"Current Players", "2"}},
                 {Player("Ranger", 12, 0, -1, "10.1.2.3:26000"), Player("Scout", 3, 0, -1, "10.1.2.4:26000")}},
        PingCase{"NoPlayersWhenTheCountIsZero", "Quake", "quake.gof",
                 {"hostname=Empty", "currentclients=0", "*PVARS*", "Name,Score", "*P*", "Ghost", "1", ""},
                 {{"Host Name", "Empty"}},
                 {}},
        PingCase{"RowsWithFewerStringsThanTheHeader", "Quake II", "quake2.gof",
                 {"hostname=Q2", "currentclients=2", "*PVARS*", "Score,Ping,Name", "*P*", "7", "50", "Full",
                  "*P*", "9", "", "after the end"},
                 {{"Host Name", "Q2"}, {"Current Players", "2"}},
                 {Player("Full", 7, 50), Player("", 9, 0)}},
        PingCase{"AMarkerInsideARowStartsTheNextPlayer", "Half-Life", "halflife.gof",
                 {"hostname=HL", "currentclients=2", "*PVARS*", "Name,Score,Ping", "*P*", "Gordon", "*p*", "Alyx",
                  "3", "20", ""},
                 {{"Host Name", "HL"}, {"Current Players", "2"}},
                 {Player("Gordon", 0, 0), Player("Alyx", 3, 20)}},
        PingCase{"SkippedColumnsConsumeTheirString", "Half-Life", "halflife.gof",
                 {"currentclients=1", "*pvars*", "Name,Team,Score,ID,Ping", "*P*", "Joe", "Red", "5", "17", "40", ""},
                 {{"Current Players", "1"}},
                 {Player("Joe", 5, 40, 17)}},
        PingCase{"AStringWithoutEqualsIsANameWithoutValue", "Unreal Tournament", "ut.gof",
                 {"flag", "ServerName=UT=2004", "", "late=1"},
                 {{"flag", ""}, {"Host Name", "UT=2004"}, {"late", ""}},
                 {}},
        PingCase{"ACutLastStringEndsTheData", "Tribes", "tribes.gof",
                 {"$Server::HostName=T", "$Server::Players=3", "*PVARS*", "Name", "*P*", "Cut"},
                 {{"Host Name", "T"}, {"Current Players", "3"}},
                 {Player("Cut", 0, 0)},
                 true}),
    [](const testing::TestParamInfo<PingCase>& row) { return row.param.what; });

TEST(GameServerItemPing, NeverReadsPastTheData) {
  CGameServerItem item;
  item.SetRuleRaw("Current Players", "1");
  // No NUL at all: one name that runs to the end of the data.
  const std::string text = "hostname=cut";
  item.ParseQueryReply(reinterpret_cast<const uint8_t*>(text.data()), 8);
  EXPECT_EQ(item.GetRule("hostname"), "");
  EXPECT_EQ(item.GetRules().size(), 1u);
  EXPECT_EQ(item.GetRules()[0].name, "hostname");
  item.ParseQueryReply(nullptr, 0);
  EXPECT_TRUE(item.GetRules().empty());
}

TEST(GameServerItemForms, AddressesAndNames) {
  CGameServerItem item(0, 27015);
  EXPECT_EQ(item.FormatAddress(true, true, false), "(Default):27015");
  EXPECT_EQ(item.GetDisplayName(false, true), "27015");
  item.SetServerId(0x0500000A, 1);
  EXPECT_EQ(item.FormatAddress(true, false, true), "010.000.000.005");
  EXPECT_EQ(item.FormatAddress(true, true, false), "10.0.0.5:1");
  EXPECT_EQ(item.HasKey("10.0.0.5:1"), 1);
  EXPECT_EQ(item.HasKey("10.0.0.5:2"), 0);
  EXPECT_EQ(item.HasKey("nonsense"), 0);
  item.SetProperty("Host Name", "Stopped", 0);
  item.SetRuleRaw("Host Name", "Running");
  EXPECT_EQ(item.GetDisplayName(true, true), "010.000.000.005:1 - Stopped");
  item.SetState(1);
  EXPECT_EQ(item.GetDisplayName(false, false), "Running");
}

// A running game server whose query went unanswered: no rules or players, its stored name,
// and a copy says the same; the next answer makes it answer again, a stop forgets it.
TEST(GameServerItemQuery, AnUnansweredQueryKeepsNothingOfTheLastAnswer) {
  CGameServerItem item(0, 27015);
  item.SetProperty("Host Name", "Stored", 0);
  item.SetState(1);
  const std::vector<uint8_t> answer =
      Ping({"Host Name=Live", "Current Players=1", "*PVARS*", "Name,Score", "*P*", "Joe", "5"});
  item.ParseQueryReply(answer.data(), answer.size());
  ASSERT_EQ(item.GetPlayerCount(), 1u);
  EXPECT_TRUE(item.IsAnswering());
  EXPECT_FALSE(item.IsRunningSilent());
  EXPECT_EQ(item.GetDisplayName(false, false), "Live");

  item.SetNotAnswering();
  EXPECT_FALSE(item.IsAnswering());
  EXPECT_TRUE(item.IsRunningSilent());
  EXPECT_TRUE(item.GetRules().empty());
  EXPECT_EQ(item.GetPlayerCount(), 0u);
  EXPECT_EQ(item.GetDisplayName(false, false), "Stored");
  const CGameServerItem copy(item);
  EXPECT_TRUE(copy.IsRunningSilent());

  item.ParseQueryReply(answer.data(), answer.size());
  EXPECT_FALSE(item.IsRunningSilent());
  EXPECT_EQ(item.GetDisplayName(false, false), "Live");

  item.SetState(0);
  item.SetNotAnswering();
  EXPECT_FALSE(item.IsRunningSilent()) << "a stopped server is not a silent one";
  // The refresh that finds it stopped takes a fresh record: no answer kept, answering.
  CGameServerItem stopped(0, 27015);
  item.TakeRefresh(std::move(stopped));
  EXPECT_TRUE(item.IsAnswering());
  EXPECT_TRUE(item.GetRules().empty());
}

// A game server just started shows starting, not silent, until an answer or a failed
// query that counts ends it; a copy and a refresh's record carry the state.
TEST(GameServerItemQuery, AStartShowsStartingUntilAnAnswerOrSilence) {
  const std::vector<uint8_t> answer = Ping({"Host Name=Live", "Current Level=dm4"});
  const auto shows = [](const CGameServerItem& item, bool starting, bool silent, const std::string& text) {
    EXPECT_EQ(item.IsStarting(), starting);
    EXPECT_EQ(item.IsRunningSilent(), silent);
    EXPECT_EQ(item.GetNoAnswerText(), text);
  };
  CGameServerItem item(0, 27015);
  shows(item, false, false, "");
  item.SetStarting();
  EXPECT_NE(item.GetState(), 0u) << "the agent started it";
  shows(item, true, false, kStartingServerText);
  shows(CGameServerItem(item), true, false, kStartingServerText);
  item.ParseQueryReply(answer.data(), answer.size());
  shows(item, false, false, "");
  EXPECT_EQ(item.GetRuleCurrentLevel(), "dm4");

  item.SetStarting();
  EXPECT_TRUE(item.GetRules().empty()) << "nothing of an earlier run is current";
  item.SetNotAnswering();
  shows(item, false, true, kNotAnsweringText);

  CGameServerItem fresh(0, 27015);
  fresh.SetState(1);
  fresh.SetStarting();
  item.TakeRefresh(std::move(fresh));
  shows(item, true, false, kStartingServerText);
  item.SetState(0);
  shows(item, false, false, "");
}

// What several query classes answer for a game server that said nothing: a ping string
// without a single variable is no answer, whatever follows it.
TEST(GameServerItemQuery, AnAnswerWithoutAVariableIsNoAnswer) {
  const std::vector<uint8_t> answer = Ping({"Host Name=Live", "Current Players=1", "*PVARS*", "Name", "*P*", "Joe"});
  const std::vector<std::vector<uint8_t>> empty = {
      {}, {0}, Ping({"*PVARS*", "Name,Score", ""}), Ping({"", "hostname=after the end"})};
  for (size_t i = 0; i < empty.size(); ++i) {
    SCOPED_TRACE(i);
    CGameServerItem item(0, 27015);
    item.SetProperty("Host Name", "Stored", 0);
    item.SetState(1);
    ASSERT_TRUE(item.ParseQueryReply(answer.data(), answer.size()));
    EXPECT_FALSE(item.ParseQueryReply(empty[i].empty() ? nullptr : empty[i].data(), empty[i].size()));
    EXPECT_FALSE(PingStringHasVariables(empty[i].data(), empty[i].size()));
    EXPECT_TRUE(item.IsRunningSilent());
    EXPECT_TRUE(item.GetRules().empty());
    EXPECT_EQ(item.GetPlayerCount(), 0u);
    EXPECT_EQ(item.GetDisplayName(false, false), "Stored");
  }
  EXPECT_TRUE(PingStringHasVariables(answer.data(), answer.size()));
}

TEST(GameServerItemNew, TakesTheGofDefaultsAndPort) {
  CGameServerItem item;
  item.InitFromGameType(ShippedGame("Quake", "quake.gof"));
  EXPECT_EQ(item.GetPort(), 26000);
  EXPECT_EQ(item.GetGameTypeId(), "Quake");
  EXPECT_EQ(item.GetStartupHostName(), "Zentavel Quake Server");
  EXPECT_EQ(item.GetProperty("Current Players"), "") << "Readonly is left out";

  CGameServerItem bare;
  bare.InitFromGameType(std::make_shared<GameTypeEntry>());
  EXPECT_EQ(bare.GetPort(), kPortWithoutGofPort);
}

TEST(GameServerItemCopy, CopiesBothWaysAtOnceWithoutDeadlock) {
  CGameServerItem a(1, 1);
  CGameServerItem b(2, 2);
  a.SetRuleRaw("r", "a");
  std::thread left([&] {
    for (int i = 0; i < 2000; ++i) a = b;
  });
  for (int i = 0; i < 2000; ++i) b = a;
  left.join();
  EXPECT_EQ(a.GetServerId(), b.GetServerId());
}

// A refresh's own record taken into the shared one: what the agent and the game server
// said replaces the old, whole; the console text read meanwhile stays, and a start
// chosen before it is no longer pending.
TEST(GameServerItemRefresh, TakesWhatTheRefreshReadAndKeepsWhatTheViewsSet) {
  const auto quake = ShippedGame("Quake", "quake.gof");
  CGameServerItem shared(0, 26000);
  shared.SetProperty("Gone", "old", 0);
  shared.SetRuleRaw("Host Name", "Old answer");
  shared.SetConsoleText("console");
  shared.SetStartPending(true);

  CGameServerItem fresh(0, 26000);
  const ServerSettingsReply reply = RunningQuakeSettings("hostname=Stored\n");
  fresh.ApplySettings(reply, quake);
  const std::vector<uint8_t> ping = Ping({"hostname=Live", "currentclients=1", "*PVARS*", "Name", "*P*", "Joe"});
  ASSERT_TRUE(fresh.ParseQueryReply(ping.data(), ping.size()));
  shared.TakeRefresh(std::move(fresh));

  EXPECT_EQ(shared.GetGameType(), quake);
  EXPECT_EQ(shared.GetGameTypeId(), "Quake");
  EXPECT_EQ(shared.GetState(), 1u);
  EXPECT_EQ(shared.GetAutoStart(), 1u);
  EXPECT_EQ(shared.GetPriorityClass(), 0x80u);
  EXPECT_EQ(shared.GetProcessorMask(), 3);
  EXPECT_EQ(shared.GetStartupHostName(), "Stored");
  EXPECT_EQ(shared.GetProperty("Gone"), "") << "the properties are the refresh's, whole";
  EXPECT_EQ(shared.GetRuleHostName(), "Live");
  EXPECT_TRUE(shared.IsAnswering());
  ASSERT_EQ(shared.GetPlayerCount(), 1u);
  EXPECT_EQ(shared.GetPlayerAt(0).name, "Joe");

  EXPECT_EQ(shared.GetServerId(), (ServerId{0, 26000}));
  EXPECT_EQ(shared.GetConsoleText(), "console");
  EXPECT_FALSE(shared.IsStartPending()) << "the refresh after a start shows how it went";

  // A refresh that found the server silent leaves no answer of the last one.
  CGameServerItem silent(0, 26000);
  silent.ApplySettings(reply, quake);
  silent.SetNotAnswering();
  shared.TakeRefresh(std::move(silent));
  EXPECT_FALSE(shared.IsAnswering());
  EXPECT_TRUE(shared.GetRules().empty());
  EXPECT_EQ(shared.GetPlayerCount(), 0u);
  EXPECT_EQ(shared.GetDisplayName(false, false), "Stored");
}

TEST(GameServerItemPlayers, CompareByKeyAndDirection) {
  const PlayerInfo joe = Player("joe", 5, 40, 1, "10.0.0.2");
  const PlayerInfo ann = Player("Ann", 9, 20, 2, "10.0.0.1");
  EXPECT_GT(ComparePlayers(0, 1, joe, ann), 0);
  EXPECT_LT(ComparePlayers(0, -1, joe, ann), 0);
  EXPECT_LT(ComparePlayers(1, 1, joe, ann), 0);
  EXPECT_GT(ComparePlayers(2, 1, joe, ann), 0);
  EXPECT_GT(ComparePlayers(3, 1, joe, ann), 0);
  EXPECT_EQ(ComparePlayers(3, 1, joe, joe), 0);
}

}  // namespace
