// The document commands without a window: which commands the selection and the user's
// rights allow, the rows of the properties pane, the console commands of a rule change
// and of a game method, and a start-up property stored on the real agent.
#include "console/tests/agent_host.h"
#include "console/tests/host_item_support.h"
#include "console/tests/fake_document_ui.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <chrono>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "console/document_commands.h"
#include "console/game_type_entry.h"

namespace {

using namespace console_test;

std::shared_ptr<GameTypeEntry> LoadGame(const std::string& text) {
  const std::string path = (std::filesystem::temp_directory_path() /
                            ("zv_commands_" + std::to_string(::getpid()) + ".gof")).string();
  std::ofstream(path) << text;
  auto entry = std::make_shared<GameTypeEntry>();
  entry->gameId = "Test Game";
  EXPECT_EQ(entry->gof.Load(path.c_str()), 1) << text;
  std::remove(path.c_str());
  return entry;
}

constexpr char kRulesGof[] =
    "class Rules\n"
    "{\n"
    "    [Display(\"Host Name\"), AlwaysBrowserVisible]\n"
    "    string hostname;\n"
    "    [Display(\"Current Level\"), Readonly]\n"
    "    string mapname;\n"
    "    [Display(\"Port\"), CommandLineOnly]\n"
    "    uint32 port;\n"
    "    [Display(\"Skill\"), Values{\"Easy\", \"Hard\"}, ValueMap{\"0\", \"1\"}]\n"
    "    uint32 skill;\n"
    "};\n";

struct StatesCase {
  bool host;
  bool server;
  bool running;
  uint32_t rights;
  CommandStates expected;
  bool reachable = true;
};

class CommandStatesTable : public ::testing::TestWithParam<StatesCase> {};

TEST_P(CommandStatesTable, FollowSelectionStateAndRights) {
  const StatesCase& row = GetParam();
  CZentavelServer host;
  ZentavelUser user{};
  user.rights = row.rights;
  host.SetOwnUser(user);
  host.SetReachable(row.reachable);
  CGameServerItem server;
  server.SetState(row.running ? 1 : 0);
  const CommandStates got =
      GetCommandStates(row.host ? &host : nullptr, row.server ? &server : nullptr);
  const CommandStates& want = row.expected;
  EXPECT_EQ(got.properties, want.properties);
  EXPECT_EQ(got.insertServer, want.insertServer);
  EXPECT_EQ(got.start, want.start);
  EXPECT_EQ(got.stop, want.stop);
  EXPECT_EQ(got.scheduler, want.scheduler);
  EXPECT_EQ(got.logon, want.logon);
  EXPECT_EQ(got.execute, want.execute);
}

constexpr uint32_t kAll = 0x7FF;
// {properties, insertServer, start, stop, scheduler, logon, execute}
INSTANTIATE_TEST_SUITE_P(
    Selections, CommandStatesTable,
    ::testing::Values(
        StatesCase{false, false, false, kAll, {false, false, false, false, false, false, false}},
        // Before the first logon the host's user holds no rights: only what needs none.
        StatesCase{true, false, false, 0, {true, true, false, false, false, true, false}},
        StatesCase{true, true, false, 0, {false, true, false, false, false, true, false}},
        StatesCase{true, true, true, 0, {false, true, false, false, false, true, false}},
        StatesCase{true, true, false, kAll, {true, true, true, false, true, true, false}},
        StatesCase{true, true, true, kAll, {true, true, false, true, true, true, true}},
        StatesCase{true, true, false, RightStartGames, {false, true, true, false, false, true, false}},
        StatesCase{true, true, true, RightStopGames, {false, true, false, true, false, true, false}},
        StatesCase{true, true, true, RightSendConsole, {false, true, false, false, false, true, true}},
        StatesCase{true, true, false, RightModifyServers, {true, true, false, false, false, true, false}},
        // A host whose agent cannot be reached: nothing that needs the game server's state.
        StatesCase{true, true, false, kAll, {true, true, false, false, true, true, false}, false},
        StatesCase{true, true, true, kAll, {true, true, false, false, true, true, false}, false},
        StatesCase{true, false, false, kAll, {true, true, false, false, true, true, false}, false}));

// What the commands check again when they run: storing and deleting game servers follow
// their own rights, whatever is selected, and nothing without a host.
TEST(CommandStates, StoringAndDeletingGameServersFollowTheirRights) {
  const struct {
    uint32_t rights;
    bool store;
    bool remove;
  } rows[] = {{0, false, false},
              {RightModifyServers, true, false},
              {RightDeleteServers, false, true},
              {kAll, true, true}};
  const CGameServerItem server;
  const CGameServerItem* const selections[] = {nullptr, &server};
  for (const auto& row : rows) {
    CZentavelServer host;
    ZentavelUser user{};
    user.rights = row.rights;
    host.SetOwnUser(user);
    for (const CGameServerItem* selected : selections) {
      const CommandStates states = GetCommandStates(&host, selected);
      EXPECT_EQ(states.storeServer, row.store) << row.rights;
      EXPECT_EQ(states.deleteServer, row.remove) << row.rights;
    }
  }
  const CommandStates none = GetCommandStates(nullptr, nullptr);
  EXPECT_FALSE(none.storeServer);
  EXPECT_FALSE(none.deleteServer);
}

// Kick and Delete follow the panes' own selection too: the player rows, the list's rows. Delete of
// player rows kicks them, so it needs what Kick needs.
TEST(CommandStates, KickAndDeleteFollowThePanesAndTheRights) {
  CZentavelServer host;
  ZentavelUser user{};
  user.rights = RightDeleteServers;
  host.SetOwnUser(user);
  CZentavelServer viewer;  // no rights
  CZentavelServer typist;  // may type into the games' consoles, which a kick is
  ZentavelUser console{};
  console.rights = RightSendConsole;
  typist.SetOwnUser(console);
  CZentavelServer gone;  // its agent cannot be reached
  console.rights |= RightDeleteServers;
  gone.SetOwnUser(console);
  gone.SetReachable(false);
  CGameServerItem server;
  const PaneSelection none;
  const PaneSelection players{.listFocus = true, .listRows = true, .listPlayers = true};
  const PaneSelection playersUnfocused{.listFocus = false, .listRows = true, .listPlayers = true};
  const PaneSelection listRows{.listFocus = true, .listRows = true};
  const PaneSelection emptyList{.listFocus = true, .listRows = false};
  const struct {
    const char* what;
    const CZentavelServer* host;
    const CGameServerItem* server;
    PaneSelection panes;
    bool kick;
    bool remove;
  } rows[] = {
      {"nothing selected", nullptr, nullptr, none, false, false},
      {"rows of the list without a host (All Servers)", nullptr, nullptr, listRows, false, true},
      {"a host", &host, nullptr, none, false, true},
      {"a host without rights", &viewer, nullptr, none, false, true},
      {"a game server with the right", &host, &server, none, false, true},
      {"a game server without the right", &viewer, &server, none, false, false},
      {"servers chosen in the list without the right", &viewer, &server, listRows, false, true},
      {"players of a reachable host", &typist, &server, players, true, true},
      {"players, without RightSendConsole (Delete kicks them too)", &viewer, &server, players, false, false},
      {"players, with other rights but RightSendConsole", &host, &server, players, false, false},
      {"players of a host out of reach", &gone, &server, players, false, false},
      {"players chosen while the tree has the focus", &typist, &server, playersUnfocused, true, false},
      {"the list's focus without rows", &host, nullptr, emptyList, false, false},
  };
  for (const auto& row : rows) {
    const CommandStates states = GetCommandStates(row.host, row.server, row.panes);
    EXPECT_EQ(states.kick, row.kick) << row.what;
    EXPECT_EQ(states.deleteItem, row.remove) << row.what;
  }
}

// A start chosen and not yet shown by a refresh keeps Start off, and nothing else.
TEST(CommandStates, AStartInProgressTurnsStartOff) {
  CZentavelServer host;
  ZentavelUser user{};
  user.rights = kAll;
  host.SetOwnUser(user);
  CGameServerItem server;
  const CommandStates before = GetCommandStates(&host, &server);
  ASSERT_TRUE(before.start);
  server.SetStartPending(true);
  const CommandStates pending = GetCommandStates(&host, &server);
  EXPECT_FALSE(pending.start);
  EXPECT_EQ(pending.stop, before.stop);
  EXPECT_EQ(pending.properties, before.properties);
  EXPECT_EQ(pending.deleteItem, before.deleteItem);
  // Copies of the record (a sheet's) carry it; a refresh ends it.
  const CGameServerItem copy(server);
  EXPECT_FALSE(GetCommandStates(&host, &copy).start);
  CGameServerItem fresh;
  server.TakeRefresh(std::move(fresh));
  EXPECT_TRUE(GetCommandStates(&host, &server).start);
}

// The host sheet's pages by the rights of the host's user, and the command states of a
// host give the same; without a host there is none.
TEST(CommandStates, HostSheetPagesFollowTheirRights) {
  const struct {
    uint32_t rights;
    bool diagnostics;
    bool system;
    bool users;
  } rows[] = {
      {0, false, false, false},
      {RightStartGames | RightSchedule | RightSendConsole, false, false, false},
      {RightDiagnostics, true, false, false},
      {RightServerInfo, false, true, false},
      {RightModifyUsers, false, false, true},
      {RightServerInfo | RightModifyUsers, false, true, true},
      {kAll, true, true, true},
      {0xFFFFFFFF, true, true, true},
  };
  for (const auto& row : rows) {
    const HostSheetPages pages = GetHostSheetPages(row.rights);
    EXPECT_EQ(pages.diagnostics, row.diagnostics) << row.rights;
    EXPECT_EQ(pages.system, row.system) << row.rights;
    EXPECT_EQ(pages.users, row.users) << row.rights;
    EXPECT_EQ(pages.Any(), row.diagnostics || row.system || row.users) << row.rights;
    CZentavelServer host;
    ZentavelUser user{};
    user.rights = row.rights;
    host.SetOwnUser(user);
    const HostSheetPages ofHost = GetCommandStates(&host, nullptr).hostPages;
    EXPECT_EQ(ofHost.diagnostics, row.diagnostics) << row.rights;
    EXPECT_EQ(ofHost.system, row.system) << row.rights;
    EXPECT_EQ(ofHost.users, row.users) << row.rights;
  }
  EXPECT_FALSE(GetCommandStates(nullptr, nullptr).hostPages.Any());
}

CGofMethod Method(const char* name, const char* pattern) {
  CGofMethod method;
  method.name = name;
  method.consoleCommand = pattern;
  return method;
}

// The kick command of a player row: by number with the row's id, by name with its name,
// and never a second command hidden in a name.
TEST(KickCommand, UsesTheRowsIdOrNameAndRefusesNamesThatEndTheCommand) {
  const CGofMethod byNumber = Method("KickPlayerByNumber", "kick %1");
  const CGofMethod byName = Method("KickPlayerByName", "kick %1");
  PlayerInfo player;
  player.id = 7;
  player.name = "Ranger";
  const struct {
    const char* what;
    bool number;
    std::string name;
    int result;
    std::string command;
  } rows[] = {
      {"by number", true, "x;quit", 1, "kick 7\n"},
      {"by name", false, "Ranger", 1, "kick Ranger\n"},
      {"semicolon", false, "a;quit", 0, ""},
      {"line feed", false, "a\nquit", 0, ""},
      {"carriage return", false, "a\rquit", 0, ""},
      {"quote", false, "a\" quit", 0, ""},
      {"Latin-1", false, "Sc\xF6ut", 1, "kick Sc\xF6ut\n"},
  };
  for (const auto& row : rows) {
    player.name = row.name;
    std::string command;
    EXPECT_EQ(BuildKickCommand(row.number ? byNumber : byName, row.number, player, &command),
              row.result)
        << row.what;
    EXPECT_EQ(command, row.command) << row.what;
  }
  // A long name is cut so that the command fits its 255 characters.
  player.name = std::string(400, 'n');
  std::string command;
  ASSERT_EQ(BuildKickCommand(byName, false, player, &command), 1);
  EXPECT_LE(command.size(), 255u);
  EXPECT_EQ(command.back(), '\n');
}

// The players whose names were refused are named one a line, a line break in a name
// shown as its escape so that the list keeps one name a line.
TEST(KickCommand, TheRefusalNamesEachPlayerOnALineOfItsOwn) {
  const std::string text = KickRefusedText({"Bad;quit", "two\r\nlines", "\"quoted\""});
  const std::string reason =
      "These players were not kicked: their names hold a double quote, a semicolon, a "
      "carriage return or a line feed, which would end the kick command and start another "
      "one.\n";
  EXPECT_EQ(text, reason + "\nBad;quit\ntwo\\r\\nlines\n\"quoted\"");
}

constexpr char kKickByNameGof[] =
    "class Methods\n"
    "{\n"
    "    [Display(\"Kick\"), ConsoleCommand(\"kick %1\")]\n"
    "    void KickPlayerByName(string name);\n"
    "};\n";
constexpr char kKickByNumberGof[] =
    "class Methods\n"
    "{\n"
    "    [Display(\"Kick by name\"), ConsoleCommand(\"kick \\\"%1\\\"\")]\n"
    "    void KickPlayerByName(string name);\n"
    "    [Display(\"Kick\"), ConsoleCommand(\"kick #%1\")]\n"
    "    void KickPlayerByNumber(uint32 number);\n"
    "};\n";

PlayerInfo Player(int32_t id, std::string name) {
  PlayerInfo player;
  player.id = id;
  player.name = std::move(name);
  return player;
}

// A kick of the players chosen, as the core builds it: the game's method (by number
// before by name), one command for each player in order, the refused names and the
// message that names them.
TEST(KickCommand, TheCommandsOfAKickOfSeveralPlayers) {
  const auto byName = LoadGame(kKickByNameGof);
  const auto byNumber = LoadGame(kKickByNumberGof);
  const auto neither = LoadGame(kRulesGof);
  const std::string longName(300, 'x');
  const std::string cutName = "kick " + std::string(255 - 6, 'x');
  const struct {
    const char* what;
    const CGofDocument* game;
    std::vector<PlayerInfo> players;
    bool hasMethod;
    std::vector<std::string> commands;
    std::vector<std::string> refused;
  } rows[] = {
      {"no kick method", &neither->gof, {Player(1, "Ranger")}, false, {}, {}},
      {"one by name", &byName->gof, {Player(1, "Ranger")}, true, {"kick Ranger\n"}, {}},
      {"by number when the game has it", &byNumber->gof, {Player(1, "a\"b"), Player(12, "c;d")}, true,
       {"kick #1\n", "kick #12\n"}, {}},
      {"several, in order", &byName->gof, {Player(1, "Ranger"), Player(2, "Sc\xF6ut"), Player(3, "Vex")}, true,
       {"kick Ranger\n", "kick Sc\xF6ut\n", "kick Vex\n"}, {}},
      {"quotes refused, the others kicked", &byName->gof,
       {Player(1, "\"quoted\""), Player(2, "Ranger"), Player(3, "it's")}, true,
       {"kick Ranger\n", "kick it's\n"}, {"\"quoted\""}},
      {"line breaks and semicolons refused", &byName->gof,
       {Player(1, "two\r\nlines"), Player(2, "a;quit"), Player(3, "cr\r")}, true, {},
       {"two\r\nlines", "a;quit", "cr\r"}},
      {"other control characters are typed as blanks (trimmed at the end)", &byName->gof,
       {Player(1, std::string("t\tab\x01" "b\x7F", 7))}, true, {"kick t ab b\n"}, {}},
      {"a name too long for the command is cut to fit", &byName->gof, {Player(1, longName)}, true,
       {cutName + "\n"}, {}},
      {"nobody chosen", &byName->gof, {}, true, {}, {}},
  };
  for (const auto& row : rows) {
    const KickCommands kick = BuildKickCommands(*row.game, row.players);
    EXPECT_EQ(kick.hasMethod, row.hasMethod) << row.what;
    EXPECT_EQ(kick.commands, row.commands) << row.what;
    EXPECT_EQ(kick.refused, row.refused) << row.what;
    EXPECT_EQ(kick.refusedText, row.refused.empty() ? std::string() : KickRefusedText(row.refused)) << row.what;
    for (const std::string& command : kick.commands) {
      EXPECT_LE(command.size(), 255u) << row.what;
      EXPECT_EQ(command.find('\n'), command.size() - 1) << row.what << ": one command each";
    }
  }
}

TEST(PropertyRows, StoppedAndRunningServersListWhatTheyShould) {
  const auto game = LoadGame(kRulesGof);
  CGameServerItem server;
  server.SetGameType(game);
  server.SetProperty("Host Name", "Spare", 0);  // AlwaysBrowserVisible adds the flag
  server.SetProperty("Skill", "Hard", 0);
  server.SetProperty("Port", "27960", 0);
  server.SetProperty("Current Level", "dm4", 0);
  server.SetProperty("__UseUserCL", "0", 0);
  server.SetProperty("Extra", "x\ts", 0);

  auto rows = GetPropertyRows(server);
  std::map<std::string, uint32_t> flags;
  for (const PropertyRow& row : rows) flags[row.name] = row.flags;
  EXPECT_EQ(flags.count("__UseUserCL"), 0u) << "hidden";
  EXPECT_EQ(flags["Host Name"], kRowBrowserVisible);
  EXPECT_EQ(flags["Skill"], 0u);
  EXPECT_EQ(flags["Port"], 0u) << "CommandLineOnly is locked only while running";
  EXPECT_EQ(flags["Current Level"], kRowLocked);

  server.SetProperty("__UseUserCL", "1", 0);
  EXPECT_TRUE(GetPropertyRows(server).empty()) << "the user's own command line";
  // A game that the host does not list: nothing is known of its properties.
  CGameServerItem unknown;
  unknown.SetProperty("Host Name", "Spare", 0);
  EXPECT_TRUE(GetPropertyRows(unknown).empty());
  unknown.SetState(1);
  unknown.SetRule("hostname", "Live");
  EXPECT_TRUE(GetPropertyRows(unknown).empty());

  server.SetState(1);
  server.SetRule("port", "27960");
  server.SetRule("mapname", "dm4");
  server.SetRule("hostname", "Live");
  rows = GetPropertyRows(server);
  flags.clear();
  for (const PropertyRow& row : rows) flags[row.name] = row.flags;
  EXPECT_EQ(flags["Port"], kRowBrowserVisible | kRowLocked);
  EXPECT_EQ(flags["Current Level"], kRowBrowserVisible | kRowLocked);
  EXPECT_EQ(flags["Host Name"], kRowBrowserVisible);

  // Rights: a running server's row needs RightSendConsole, a stopped one's
  // RightModifyServers; a locked row none can change.
  CZentavelServer host;
  ZentavelUser user{};
  user.rights = RightModifyServers;
  host.SetOwnUser(user);
  EXPECT_EQ(CanModifyPropertyRow(host, server, kRowBrowserVisible), 0);
  server.SetState(0);
  EXPECT_EQ(CanModifyPropertyRow(host, server, 0), 1);
  EXPECT_EQ(CanModifyPropertyRow(host, server, kRowLocked), 0);
  // Nor while the host's agent cannot be reached.
  host.SetReachable(false);
  EXPECT_EQ(CanModifyPropertyRow(host, server, 0), 0);
  host.SetReachable(true);
  EXPECT_EQ(CanModifyPropertyRow(host, server, 0), 1);
}

TEST(RuleCommand, WithoutSetPropertyTheNameAndTheQuotedStoredValue) {
  const auto game = LoadGame(kRulesGof);
  CGofProperty skill;
  ASSERT_EQ(game->gof.FindPropertyByDisplay("Skill", &skill), 1);
  std::string command;
  ASSERT_EQ(BuildRuleCommand(game->gof, skill, "Hard", 1, &command), 1);
  EXPECT_EQ(command, "skill \"1\"\n");

  // A value the protocol cannot carry is refused, not cut.
  CGofProperty host;
  ASSERT_EQ(game->gof.FindPropertyByDisplay("Host Name", &host), 1);
  EXPECT_EQ(BuildRuleCommand(game->gof, host, std::string(600, 'x'), 0, &command), 0);
  EXPECT_EQ(BuildRuleCommand(game->gof, host, std::string(505, 'x'), 0, &command), 0)
      << "the command with its name would be cut";
  ASSERT_EQ(BuildRuleCommand(game->gof, host, std::string(490, 'x'), 0, &command), 1);
  EXPECT_LE(command.size(), kMaxConsoleCommandText);
}

TEST(RuleCommand, SetPropertyMethodTakesTheBrowserFlagUnlessAlwaysVisible) {
  std::string gof = kRulesGof;
  gof.insert(gof.rfind("};"),
             "    [Display(\"Set\"), ConsoleCommand(\"set %1 %2 %3\")]\n"
             "    void SetProperty(string name, string value, boolean varflag);\n"
             "    [Display(\"Flag\"), Values{\"False\", \"True\"}, ValueMap{\"\", \"s\"}]\n"
             "    boolean varflag;\n");
  const auto game = LoadGame(gof);
  ASSERT_EQ(game->gof.GetSetPropertyMarker(), 1u);
  CGofProperty skill;
  CGofProperty host;
  ASSERT_EQ(game->gof.FindPropertyByDisplay("Skill", &skill), 1);
  ASSERT_EQ(game->gof.FindPropertyByDisplay("Host Name", &host), 1);
  std::string command;
  ASSERT_EQ(BuildRuleCommand(game->gof, skill, "Easy", 1, &command), 1);
  EXPECT_EQ(command, "set skill 0 s\n");
  ASSERT_EQ(BuildRuleCommand(game->gof, host, "Box", 1, &command), 1);
  EXPECT_EQ(command, "set hostname Box\n") << "AlwaysBrowserVisible sends the flag 0";
}

TEST(MethodCommand, ArgumentsInOrderAndNothingTooLong) {
  CGofMethod method;
  method.consoleCommand = "map %1 %2";
  std::string command;
  ASSERT_EQ(BuildMethodCommand(method, {"dm4", "1"}, &command), 1);
  EXPECT_EQ(command, "map dm4 1\n");
  EXPECT_EQ(BuildMethodCommand(method, {std::string(520, 'a')}, &command), 0);
  method.consoleCommand = "restart";
  ASSERT_EQ(BuildMethodCommand(method, {}, &command), 1);
  EXPECT_EQ(command, "restart\n");
}

class DocumentCommandsAgent : public AgentHostTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(AgentHostTest::SetUp());
    SetConsoleGofFolder(gofFolder_);
    connection_.SetLocalPort(0);
    document_ = std::make_unique<CTolviDoc>(connection_, ui_);
    ui_.SetDocument(document_.get());
  }
  void TearDown() override {
    ui_.SetDocument(nullptr);
    document_.reset();
    SetConsoleGofFolder("");
    AgentHostTest::TearDown();
  }

  // The agent with one game server of properties stored, whose game's queries are
  // answered (so a refresh of the running game server does not wait out the query's
  // time-out), as the document's host hostId_, logged on and refreshed.
  // With answering given, the game's query port is silent while it is false, as a game's
  // is while it loads its map.
  void StartHostWithGame(const std::string& properties, std::shared_ptr<const std::atomic<bool>> answering = nullptr) {
    ASSERT_EQ(query_.Start(), 1);
    if (answering != nullptr) SilentUntil(query_, std::move(answering));
    gqprobe_test::InstallNetQuake(query_, gqprobe_test::FakeNetQuakeServer{});
    id_ = ServerId{0, static_cast<uint16_t>(query_.Port() - kQueryOffset)};
    StoreGameServer(id_, properties);
    ASSERT_NO_FATAL_FAILURE(AddHost(1).Start());
    ui_.AnswerDialogs({{true, "admin", kAdminPassword}});
    hostId_ = document_->AddMaster(HostAt(Loopback(1), TestPort(), "one"));
    document_->SelectHostOnConnection(hostId_);
    document_->QueueRefresh(document_->FindHostNode(hostId_));
    ASSERT_TRUE(Settled());
  }
  // Every queued refresh has ended and been told.
  bool Settled() {
    return WaitUntil([&] { return document_->IsIdle() && document_->GetPendingNotices() == 0; });
  }

  CMasterConnection connection_;
  FakeDocumentUi ui_;
  std::unique_ptr<CTolviDoc> document_;
  FakeGameServer query_;
  ServerId id_;
  uint64_t hostId_ = 0;
};

// The chosen game server deleted: once its host's refresh drops its node, a refresh of the
// selection (F5, the schedule) takes the host, which the window shows in its stead.
TEST_F(DocumentCommandsAgent, ADeletedChoiceLeavesItsHostToTheSelectionsRefresh) {
  ASSERT_NO_FATAL_FAILURE(StartHostWithGame("hostname=Spare\n"));
  const uint32_t hostNode = document_->FindHostNode(hostId_);
  const uint32_t node = document_->GetGameServerNodes(hostId_).at(0);
  document_->SelectNode(node);
  ASSERT_TRUE(Settled());
  EXPECT_EQ(document_->GetRefreshTarget(), node);
  CDocumentCommands commands(*document_);
  ASSERT_EQ(commands.DeleteSettings(hostId_, node), CommandResult::Done);
  ASSERT_TRUE(Settled());
  EXPECT_TRUE(document_->GetGameServerNodes(hostId_).empty());
  EXPECT_EQ(document_->GetRefreshTarget(), hostNode);
}

TEST_F(DocumentCommandsAgent, StartupPropertyIsStoredAndConsoleTextReachesTheGame) {
  ASSERT_NO_FATAL_FAILURE(StartHostWithGame("hostname=Spare\nmaxplayers=16\n"));
  const ServerId id = id_;
  const uint64_t hostId = hostId_;
  const std::vector<uint32_t> nodes = document_->GetGameServerNodes(hostId);
  ASSERT_EQ(nodes.size(), 1u);
  ASSERT_NE(document_->GetNodeGameServer(nodes[0]), nullptr);

  CDocumentCommands commands(*document_);
  ASSERT_EQ(commands.SetStartupProperty(hostId, nodes[0], "Maximum Players", "24", 0),
            CommandResult::Done);
  // Read back from the agent into a record of its own.
  const auto host = document_->GetHost(hostId);
  CGameServerItem fresh(0, id.port, "");
  ASSERT_EQ(commands.RunOnHost(hostId, [&](CZentavelServer& on, CHostSession& unit) { return on.RefreshGameServer(unit, fresh); }),
            CommandResult::Done)
      << commands.GetErrorText();
  EXPECT_EQ(fresh.GetProperty("Maximum Players"), "24");
  EXPECT_EQ(fresh.GetProperty("Host Name"), "Spare");

  // Start, a line to its console, the answer in its console text, stop.
  ASSERT_EQ(commands.StartGameServer(hostId, nodes[0]), CommandResult::Done);
  ASSERT_EQ(commands.WriteConsole(hostId, nodes[0], "hello there\n"), CommandResult::Done);
  std::string text;
  ASSERT_TRUE(WaitUntil([&] {
    commands.RunOnHost(hostId, [&](CZentavelServer& on, CHostSession& unit) {
      return on.ReadConsole(unit, document_->GetNodeGameServer(nodes[0]).get(), &text);
    });
    return text.find("answer: hello there") != std::string::npos;
  })) << text;
  ASSERT_EQ(commands.StopGameServer(hostId, nodes[0]), CommandResult::Done);

  // A node that names nothing any more is reported as gone, nothing is sent.
  EXPECT_EQ(commands.StartGameServer(hostId, 999999), CommandResult::Gone);

  // Without a game server the text goes to the agent's own console; its answer comes
  // with the host's refresh, which the command queued.
  ASSERT_EQ(commands.WriteConsole(hostId, 0, "logons\n"), CommandResult::Done);
  ASSERT_TRUE(WaitUntil([&] { return document_->IsIdle() && document_->GetPendingNotices() == 0; }));
  EXPECT_NE(host->GetAgentLog().find("user:    admin"), std::string::npos) << host->GetAgentLog();
  ASSERT_EQ(commands.WriteConsole(hostId, 0, "no such command\n"), CommandResult::Done);
  ASSERT_TRUE(WaitUntil([&] { return document_->IsIdle() && document_->GetPendingNotices() == 0; }));
  EXPECT_NE(host->GetAgentLog().find("Unknown command."), std::string::npos);
}

// A start chosen keeps its game server's Start off: a start that did not happen gives it
// back at once, one that did once a refresh has read the game server again.
TEST_F(DocumentCommandsAgent, AChosenStartIsPendingUntilItFailsOrARefreshShowsIt) {
  ASSERT_NO_FATAL_FAILURE(StartHostWithGame("hostname=Spare\n"));
  const uint32_t node = document_->GetGameServerNodes(hostId_).at(0);
  const auto host = document_->GetHost(hostId_);
  const auto pending = [&] {
    const auto server = document_->GetNodeGameServer(node);
    return server != nullptr && server->IsStartPending();
  };
  const auto startOn = [&] {
    const auto server = document_->GetNodeGameServer(node);
    return server != nullptr && GetCommandStates(host.get(), server.get()).start;
  };
  ASSERT_TRUE(startOn());
  NoteStartChosen(*document_, node);
  EXPECT_TRUE(pending());
  EXPECT_FALSE(startOn()) << "a second click cannot start it again";
  CDocumentCommands commands(*document_);
  // A host that is not listed: nothing was started.
  EXPECT_EQ(commands.StartGameServer(hostId_ + 1000, node), CommandResult::NoLogon);
  EXPECT_FALSE(pending());
  EXPECT_TRUE(startOn());

  NoteStartChosen(*document_, node);
  ASSERT_EQ(commands.StartGameServer(hostId_, node), CommandResult::Done) << commands.GetErrorText();
  EXPECT_TRUE(WaitUntil([&] { return !pending() && Settled(); })) << "the refresh after the start ends it";
  ASSERT_EQ(commands.StopGameServer(hostId_, node), CommandResult::Done);
}

// A started game whose query port answers only once it has loaded its map is never taken
// for a silent port: the start asks it again until it answers, and its map shows then
// without the background check of silent ports (put out of reach here).
TEST_F(DocumentCommandsAgent, AStartedGameIsAskedAgainUntilItAnswersAndNeverShownSilent) {
  const auto answering = std::make_shared<std::atomic<bool>>(false);
  ASSERT_NO_FATAL_FAILURE(StartHostWithGame("hostname=Spare\n", answering));
  document_->SetSilentRecheckMs(3600 * 1000);
  const uint32_t node = document_->GetGameServerNodes(hostId_).at(0);
  const auto record = [&] { return document_->GetNodeGameServer(node); };
  bool shownSilent = false;
  const auto look = [&] {
    const auto server = record();
    shownSilent = shownSilent || (server != nullptr && server->IsRunningSilent());
  };
  CDocumentCommands commands(*document_);
  ASSERT_EQ(commands.StartGameServer(hostId_, node), CommandResult::Done) << commands.GetErrorText();
  // The game was asked while loading, and the refresh that asked it has ended.
  ASSERT_TRUE(WaitUntil([&] {
    look();
    return query_.ReceivedCount() >= 1 && Settled();
  }));
  look();
  const auto loading = record();
  ASSERT_NE(loading, nullptr);
  EXPECT_NE(loading->GetState(), 0u);
  EXPECT_TRUE(loading->IsStarting());
  EXPECT_EQ(loading->GetNoAnswerText(), kStartingServerText);
  EXPECT_FALSE(shownSilent) << "a loading game is shown not answering";
  *answering = true;
  EXPECT_TRUE(WaitUntil([&] {
    look();
    const auto server = record();
    return server != nullptr && server->GetRuleCurrentLevel() == gqprobe_test::FakeNetQuakeServer{}.map;
  })) << "the first answer's map is not shown";
  EXPECT_FALSE(shownSilent) << "a loading game is shown not answering";
  ASSERT_EQ(commands.StopGameServer(hostId_, node), CommandResult::Done);
}

// A started game that never answers is taken for a silent one once its start's grace has
// ended, by the start's own last look (the background check is out of reach here).
TEST_F(DocumentCommandsAgent, AStartedGameSilentBeyondItsGraceIsShownNotAnswering) {
  ASSERT_NO_FATAL_FAILURE(StartHostWithGame("hostname=Spare\n", std::make_shared<std::atomic<bool>>(false)));
  document_->SetSilentRecheckMs(3600 * 1000);
  document_->SetStartGraceMs(1500);
  const uint32_t node = document_->GetGameServerNodes(hostId_).at(0);
  CDocumentCommands commands(*document_);
  ASSERT_EQ(commands.StartGameServer(hostId_, node), CommandResult::Done) << commands.GetErrorText();
  EXPECT_TRUE(WaitUntil([&] {
    const auto server = document_->GetNodeGameServer(node);
    return server != nullptr && server->IsRunningSilent();
  })) << "still shown starting after its grace";
  const auto server = document_->GetNodeGameServer(node);
  ASSERT_NE(server, nullptr);
  EXPECT_FALSE(server->IsStarting());
  EXPECT_EQ(server->GetNoAnswerText(), kNotAnsweringText);
  ASSERT_EQ(commands.StopGameServer(hostId_, node), CommandResult::Done);
}

// The agent answers a Stop once the game has ended: the record shows it stopped at that
// answer, not only at the refresh that follows, and a stop within the start's grace ends
// the start's looks at the game.
TEST_F(DocumentCommandsAgent, AStoppedGameShowsStoppedAtTheAgentsAnswerAndIsNoLongerAsked) {
  ASSERT_NO_FATAL_FAILURE(StartHostWithGame("hostname=Spare\n", std::make_shared<std::atomic<bool>>(false)));
  document_->SetSilentRecheckMs(3600 * 1000);
  const uint32_t node = document_->GetGameServerNodes(hostId_).at(0);
  CDocumentCommands commands(*document_);
  ASSERT_EQ(commands.StartGameServer(hostId_, node), CommandResult::Done) << commands.GetErrorText();
  ASSERT_TRUE(WaitUntil([&] { return query_.ReceivedCount() >= 1 && Settled(); }));
  ASSERT_EQ(commands.StopGameServer(hostId_, node), CommandResult::Done);
  const auto server = document_->GetNodeGameServer(node);
  ASSERT_NE(server, nullptr);
  EXPECT_EQ(server->GetState(), 0u) << "shown running until the refresh";
  EXPECT_EQ(server->GetNoAnswerText(), "");
  ASSERT_TRUE(Settled());
  const size_t asked = query_.ReceivedCount();
  const size_t refreshed = ui_.Refreshed().size();
  // Nothing more happens: a short wait is enough to see it (two looks' time).
  std::this_thread::sleep_for(std::chrono::milliseconds(2 * kStartFollowUpMs + 500));
  EXPECT_EQ(query_.ReceivedCount(), asked) << "the stopped game is asked as a start";
  EXPECT_EQ(ui_.Refreshed().size(), refreshed);
}

// Every command that changes what the window shows queues the refresh of what it changed
// itself, so no front end has to: the game server's node after a start, a stop and a
// settings write, the host's node after a logon, an insert and a deletion.
TEST_F(DocumentCommandsAgent, EachCommandQueuesTheRefreshOfWhatItChanged) {
  ASSERT_NO_FATAL_FAILURE(StartHostWithGame("hostname=Spare\n"));
  const uint64_t hostId = hostId_;
  const uint32_t hostNode = document_->FindHostNode(hostId);
  auto settled = [&] { return Settled(); };
  uint32_t node = document_->GetGameServerNodes(hostId).at(0);
  // How often node was refreshed since the last call.
  size_t seen = ui_.Refreshed().size();
  auto refreshedSince = [&](uint32_t which) {
    const std::vector<uint32_t> all = ui_.Refreshed();
    const size_t count = static_cast<size_t>(std::count(all.begin() + static_cast<std::ptrdiff_t>(seen), all.end(), which));
    seen = all.size();
    return count;
  };
  CDocumentCommands commands(*document_);
  const auto record = [&] { return *document_->GetNodeGameServer(node); };

  ASSERT_EQ(commands.StartGameServer(hostId, node), CommandResult::Done);
  ASSERT_TRUE(settled());
  EXPECT_EQ(refreshedSince(node), 1u) << "start";
  ASSERT_EQ(commands.StopGameServer(hostId, node), CommandResult::Done);
  ASSERT_TRUE(settled());
  EXPECT_EQ(refreshedSince(node), 1u) << "stop";
  ASSERT_EQ(commands.WriteSettings(hostId, node, record()), CommandResult::Done);
  ASSERT_TRUE(settled());
  EXPECT_EQ(refreshedSince(node), 1u) << "settings";
  ASSERT_EQ(commands.Logon(hostId), CommandResult::Done);
  ASSERT_TRUE(settled());
  EXPECT_EQ(refreshedSince(hostNode), 1u) << "logon";

  CGameServerItem added(0, static_cast<uint16_t>(id_.port + 100), "");
  added.SetGameType(record().GetGameType());
  CZentavelServer::AddResult result = CZentavelServer::AddResult::Failed;
  ASSERT_EQ(commands.AddGameServer(hostId, added, &result, nullptr), CommandResult::Done);
  EXPECT_EQ(result, CZentavelServer::AddResult::Added);
  ASSERT_TRUE(settled());
  EXPECT_EQ(refreshedSince(hostNode), 1u) << "insert";
  node = document_->GetGameServerNodes(hostId).at(0);
  ASSERT_EQ(commands.DeleteSettings(hostId, node), CommandResult::Done);
  ASSERT_TRUE(settled());
  EXPECT_EQ(refreshedSince(hostNode), 1u) << "delete";
  // A refused add (the address and port listed already) changes nothing: nothing queued.
  ASSERT_EQ(commands.AddGameServer(hostId, added, &result, nullptr), CommandResult::Done);
  EXPECT_EQ(result, CZentavelServer::AddResult::AlreadyListed);
  ASSERT_TRUE(settled());
  EXPECT_EQ(refreshedSince(hostNode), 0u) << "refused insert";
}

}  // namespace
