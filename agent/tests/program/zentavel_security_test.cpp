// The real zentavel against users who try to reach beyond their rights through the
// protocol alone: scheduled property changes that would type other commands into a game,
// rights taken away from a user who is logged on, events of game servers the user cannot
// reach, one account holding every connection thread, the wait after mistyped passwords,
// and links planted where a game's configuration file is written.

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent/logon_guard.h"
#include "agent/tests/program/test_game_agent.h"
#include "agent/tests/running_game_support.h"
#include "agent/tests/server_records.h"
#include "platform/system_time.h"
#include "shared/scheduled_event.h"
#include "testing/system_time_builder.h"

namespace {

using namespace running_test;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kOtherHost = 0x0200007F;  // 127.0.0.2, socket byte order

// The test game's GOF file with a property template that begins with the name, as the
// NetQuake and Quake III families write theirs: a name alone is then a whole command.
constexpr char kNameFirstGof[] =
    "class TestGame\n"
    "{\n"
    "    [Display(\"Host Name\"), Default(\"Test Server\"), IniSection(\"Server\")]\n"
    "    string hostname;\n"
    "\n"
    "    [Display(\"Set Property\"), ConsoleCommand(\"%1 \\\"%2\\\"\")]\n"
    "    void SetProperty(string name, string value);\n"
    "};\n";

class ZentavelSecurity : public TwoGameServersAgent {
 protected:
  void TearDown() override {
    TwoGameServersAgent::TearDown();
    unsetenv(kTestLogonDelayEnv);
  }

  MessageHeader EventRequest(TestConsole& console, uint32_t code, uint32_t id,
                             std::vector<uint8_t>* reply = nullptr) {
    CMessageBuffer request;
    EXPECT_EQ(BuildEventIdRequest(code, id, request), 1);
    return ExchangeOrFail(console, request, reply);
  }
  // The ids of the stored events, as the admin lists them.
  std::vector<uint32_t> EventIds() {
    CMessageBuffer request;
    EXPECT_EQ(BuildPlainRequest(ReqListSchedule, request), 1);
    std::vector<uint8_t> reply;
    EXPECT_EQ(ExchangeOrFail(admin_, request, &reply).result, 1u);
    CScheduleList list;
    EXPECT_EQ(ReadListScheduleReply(reply.data(), reply.size(), &list), 1);
    std::vector<uint32_t> ids;
    for (const CScheduledEvent& event : list) ids.push_back(event.id);
    return ids;
  }
  // The script of the stored event, as the admin reads it.
  std::string StoredScript(uint32_t id) {
    std::vector<uint8_t> reply;
    EXPECT_EQ(EventRequest(admin_, ReqGetEvent, id, &reply).result, 1u);
    CScheduledEvent event;
    EXPECT_EQ(ReadGetEventReply(reply.data(), reply.size(), &event), 1);
    return event.GetScriptText() != nullptr ? event.GetScriptText() : "";
  }

  MessageHeader ServerRequest(TestConsole& console, uint32_t code, const ServerId& id) {
    CMessageBuffer request;
    EXPECT_EQ(BuildServerRequest(code, id, request), 1);
    return ExchangeOrFail(console, request);
  }
  bool Running(const ServerId& id) { return ServerRequest(admin_, ReqIsServerRunning, id).result == 1; }
  // ReqSetUser of the user's rights alone, by the console given.
  MessageHeader SetRights(TestConsole& console, const char* name, uint32_t rights) {
    SetUserRequest set;
    set.rights = rights;
    set.flags = SetUserRights;
    EXPECT_EQ(BuildCredentialBlock(name, "", "", &set.credentials), 1);
    CMessageBuffer request;
    EXPECT_EQ(BuildSetUserRequest(set, request), 1);
    return ExchangeOrFail(console, request);
  }

  std::string Log() { return ReadAgentLog(admin_); }

  // A start of the game server fails on its stored start-up properties, says why, and
  // runs no game.
  void ExpectStartRefused(const ServerId& id, const std::string& reason) {
    const MessageHeader header = ServerRequest(admin_, ReqStartServer, id);
    EXPECT_EQ(header.result, 0u);
    EXPECT_EQ(header.status, StatusStartFailed);
    char name[kServerAddressTextSize];
    id.FormatDisplay(name, sizeof name);
    EXPECT_EQ(CountLogged(Log(), "Cannot start " + std::string(name) +
                                     ": the configuration file is not written: " + reason + "."),
              1u);
    EXPECT_EQ(game_.CountRuns(), 0u);
  }
};

// A scheduled SetProperty types into a running game what the console asks RightSendConsole
// for (and RightStopGames when it would end the game), and its name and value arrive as one
// property and one quoted value, or not at all.
TEST_F(ZentavelSecurity, AScheduledPropertyChangeTypesOnlyOneQuotedValueWithTheConsolesRights) {
  WriteFile(game_.dataFolder() + "/testgame.gof", kNameFirstGof);
  // May schedule and change records, but not type into a game's console.
  WriteHashedUser("editor", "pw", RightSchedule | RightModifyServers, {kGame});
  // May type into the console, but not stop the game.
  WriteHashedUser("typist", "pw", RightSchedule | RightSendConsole, {kGame});
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_EQ(ServerRequest(admin_, ReqStartServer, kGame).result, 1u);
  const pid_t game = RunOn(kGame.port);
  ASSERT_NE(game, 0);

  TestConsole editor;
  ASSERT_NO_FATAL_FAILURE(LogOn(editor, "editor", "pw"));
  CMessageBuffer direct;
  ASSERT_EQ(BuildConsoleCommandRequest(kGame, "hostname \"x\"\n", direct), 1);
  ASSERT_EQ(ExchangeOrFail(editor, direct).status, StatusAccessDenied);
  // Neither saved nor run by the editor: an event the admin saved is refused to it too.
  const std::string change = "SetProperty(\"(Default):27960\", \"hostname\", \"by editor\")";
  MessageHeader header = SaveEvent(editor, "editor's", change);
  EXPECT_EQ(header.result, 0u);
  EXPECT_EQ(header.status, StatusAccessDenied);
  ASSERT_EQ(SaveEvent(admin_, "admin's", change).result, 1u);
  const std::vector<uint32_t> ids = EventIds();
  ASSERT_EQ(ids.size(), 1u);
  header = EventRequest(editor, ReqRunEvent, ids[0]);
  EXPECT_EQ(header.result, 0u);
  EXPECT_EQ(header.status, StatusAccessDenied);

  // The typist's changes: what would end the game is refused as beyond its rights; what
  // would add a command cannot be typed as one, whoever asks; the rest arrives as one
  // quoted value.
  TestConsole typist;
  ASSERT_NO_FATAL_FAILURE(LogOn(typist, "typist", "pw"));
  const struct {
    const char* name;
    const char* value;  // as written in the script
    const char* typed;  // the line the game gets; null: refused with status, nothing typed
    uint32_t status;
  } rows[] = {
      {"quit", "x", nullptr, StatusAccessDenied},  // "quit \"x\"" ends the game
      {"STOP", "x", nullptr, StatusAccessDenied},  // the game's own exit command
      {"x;stop", "1", nullptr, StatusFailed},      // a second command after the name
      {"host name", "1", nullptr, StatusFailed},   // a name of two words
      {"hostname", "a\\\"; stop; \\\"", nullptr, StatusFailed},  // a quote closed inside the value
      {"hostname", "a\\\\", nullptr, StatusFailed},  // a backslash that would hide the closing quote
      // A ';' between quotes ends no command: the value arrives quoted, whatever it names.
      {"hostname", "a; stop", "hostname \"a; stop\"\n", 0},
      {"hostname", "a; b", "hostname \"a; b\"\n", 0},
      // A value that names the exit word is typed: only vstr runs a variable, and the
      // variables the game runs by itself are refused by name.
      {"zz", "stop", "zz \"stop\"\n", 0},
      {"nextmap", "stop", nullptr, StatusAccessDenied},
      {"hostname", "a\\nstop", "hostname \"a stop\"\n", 0},
      {"hostname", "a\\nb", "hostname \"a b\"\n", 0},  // a line end becomes a blank
      {"hostname", "Late Night", "hostname \"Late Night\"\n", 0},
  };
  for (const auto& row : rows) {
    const std::string script = std::string("SetProperty(\"(Default):27960\", \"") + row.name +
                               "\", \"" + row.value + "\")";
    SCOPED_TRACE(script);
    header = SaveEvent(typist, "typist's", script);
    if (row.typed == nullptr) {
      EXPECT_EQ(header.result, 0u);
      EXPECT_EQ(header.status, row.status);
      continue;
    }
    ASSERT_EQ(header.result, 1u);
    const uint32_t id = EventIds().back();
    header = EventRequest(typist, ReqRunEvent, id);
    EXPECT_EQ(header.result, 1u);
    EXPECT_TRUE(WaitUntil([&] { return game_.Input(game).find(row.typed) != std::string::npos; }))
        << game_.Input(game);
  }
  // Text that runs what a variable or the map cycle holds, alone or after the statement
  // that stored it: the whole script is judged.
  for (const char* script : {"WriteConsole(\"27960\", \"vstr zz\")",
                             "SetProperty(\"27960\", \"zz\", \"x\") WriteConsole(\"27960\", \"nextmap\")",
                             "WriteConsole(\"27960\", \"say hi; exec zz.cfg\")"}) {
    SCOPED_TRACE(script);
    header = SaveEvent(typist, "typist's", script);
    EXPECT_EQ(header.result, 0u);
    EXPECT_EQ(header.status, StatusAccessDenied);
  }
  // The last change arrived, so every one before it has: nothing else was typed.
  EXPECT_EQ(game_.Input(game),
            "hostname \"a; stop\"\nhostname \"a; b\"\nzz \"stop\"\nhostname \"a stop\"\n"
            "hostname \"a b\"\nhostname \"Late Night\"\n");
  EXPECT_TRUE(Running(kGame));
}

// A game whose property template does not quote the value, and the record change that
// gives a stored game server this game.
constexpr char kBareGameIni[] =
    "\n[Bare Game]\n"
    "Exe=bin/testded\n"
    "GOF=bare.gof\n"
    "CmdLine=+exit stop -port %port%\n"
    "CfgDir=cfg\n"
    "exit=stop\n";
constexpr char kBareGof[] =
    "class BareGame\n"
    "{\n"
    "    [Display(\"Set Property\"), ConsoleCommand(\"set %1 %2\")]\n"
    "    void SetProperty(string name, string value);\n"
    "};\n";

// An event saved while its game server's game quoted property values, whose game then
// changed to one that does not: its statement can no longer be typed as one command. Who
// may reach its game servers can still read it, save over it and delete it; nobody runs it.
TEST_F(ZentavelSecurity, AnEventThatCanNoLongerBeTypedCanBeReadReplacedAndDeletedButNeverRuns) {
  WriteFile(game_.dataFolder() + "/" + kGamesIniName, std::string(kGamesIni) + kBareGameIni);
  WriteFile(game_.dataFolder() + "/bare.gof", kBareGof);
  WriteHashedUser("planner", "pw", RightSchedule | RightSendConsole | RightStartGames, {kGame, kOther});
  ASSERT_NO_FATAL_FAILURE(Start());
  TestConsole planner;
  ASSERT_NO_FATAL_FAILURE(LogOn(planner, "planner", "pw"));
  const auto saveUntypable = [&](const char* name) {
    const std::string script = "Start(\"127.0.0.1:27961\") SetProperty(\"27960\", \"hostname\", \"a;b\")";
    const MessageHeader saved = SaveEvent(planner, name, script);
    EXPECT_EQ(saved.result, 1u);
    return EventIds().back();
  };
  const uint32_t first = saveUntypable("late");
  const uint32_t second = saveUntypable("later");
  CMessageBuffer change;
  ASSERT_EQ(BuildServerSettingsRequest(SettingsRequest(kGame, SettingsWrite, "Bare Game\n"), change), 1);
  ASSERT_EQ(ExchangeOrFail(admin_, change).result, 1u);

  // Read by the planner and the administrator alike.
  for (TestConsole* console : {&planner, &admin_}) {
    std::vector<uint8_t> reply;
    const MessageHeader header = EventRequest(*console, ReqGetEvent, first, &reply);
    EXPECT_EQ(header.result, 1u);
    CScheduledEvent event;
    ASSERT_EQ(ReadGetEventReply(reply.data(), reply.size(), &event), 1);
    EXPECT_STREQ(event.name, "late");
  }
  // Never run: not on request, whoever asks; nothing of it is done.
  for (TestConsole* console : {&planner, &admin_}) {
    const MessageHeader header = EventRequest(*console, ReqRunEvent, first);
    EXPECT_EQ(header.result, 0u);
    EXPECT_EQ(header.status, StatusFailed);
  }
  EXPECT_EQ(CountLogged(Log(), "Failed to execute 'late' for 'planner': a statement cannot be typed as "
                               "one whole command."),
            1u);
  EXPECT_FALSE(Running(kOther));
  // Saved over with a script of its own reach, and deleted.
  MessageHeader header = SaveEvent(planner, "late", "Start(\"127.0.0.1:27961\")", first);
  EXPECT_EQ(header.result, 1u);
  EXPECT_EQ(StoredScript(first), "Start(\"127.0.0.1:27961\")");
  header = EventRequest(planner, ReqDeleteEvent, second);
  EXPECT_EQ(header.result, 1u);
  EXPECT_EQ(EventIds(), std::vector<uint32_t>{first});
  // A new script that cannot be typed is refused as before, as a failure, not as a
  // lack of rights: the planner has them all.
  header = SaveEvent(planner, "new", "SetProperty(\"27960\", \"hostname\", \"a;b\")");
  EXPECT_EQ(header.result, 0u);
  EXPECT_EQ(header.status, StatusFailed);
  EXPECT_EQ(CountLogged(Log(), "Failed to modify event 'new' for 'planner': a statement cannot be typed as "
                               "one whole command."),
            1u);
}

// A change of a logged-on user's rights holds from its next request on.
TEST_F(ZentavelSecurity, RightsTakenAwayHoldForAUserWhoIsLoggedOn) {
  WriteHashedUser("deputy", "pw", RightDiagnostics | RightModifyUsers);
  ASSERT_NO_FATAL_FAILURE(Start());
  TestConsole deputy;
  ASSERT_NO_FATAL_FAILURE(LogOn(deputy, "deputy", "pw"));
  CMessageBuffer diagnostics;
  ASSERT_EQ(BuildPlainRequest(ReqDiagnostics, diagnostics), 1);
  ASSERT_EQ(ExchangeOrFail(deputy, diagnostics).result, 1u);

  ASSERT_EQ(SetRights(admin_, "deputy", 0).result, 1u);
  MessageHeader header = ExchangeOrFail(deputy, diagnostics);
  EXPECT_EQ(header.result, 0u);
  EXPECT_EQ(header.status, StatusAccessDenied);
  header = SetRights(deputy, "deputy", RightsAll);
  EXPECT_EQ(header.result, 0u);
  EXPECT_EQ(header.status, StatusAccessDenied);
  uint32_t stored = 0xFFFFFFFF;
  EXPECT_EQ(ReadUserRights("deputy", &stored), 1);
  EXPECT_EQ(stored, 0u);

  // Given back, they hold at once too.
  ASSERT_EQ(SetRights(admin_, "deputy", RightDiagnostics).result, 1u);
  EXPECT_EQ(ExchangeOrFail(deputy, diagnostics).result, 1u);

  // Taken away in the store by another process, they hold at the next request as well,
  // however many requests the agent answered since it last read them.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(ExchangeOrFail(deputy, diagnostics).result, 1u);
  WriteHashedUser("deputy", "pw", 0);
  header = ExchangeOrFail(deputy, diagnostics);
  EXPECT_EQ(header.result, 0u);
  EXPECT_EQ(header.status, StatusAccessDenied);

  // A user whose key went from the store another way is logged off at its next request.
  CRegistryKey users(HKEY_LOCAL_MACHINE);
  ASSERT_EQ(users.DeleteSubKey(HKEY_LOCAL_MACHINE, kUsersKeyPath, "deputy"), 1);
  header = ExchangeOrFail(deputy, diagnostics);
  EXPECT_EQ(header.result, 0u);
  EXPECT_TRUE(deputy.WaitClosedByPeer());
}

// An event is read, rewritten, deleted and run only by a user who may do all that it does.
TEST_F(ZentavelSecurity, AnotherUsersEventOverAnUnreachableServerIsOutOfReach) {
  WriteHashedUser("one", "pw", RightSchedule | RightStartGames | RightStopGames, {kGame});
  ASSERT_NO_FATAL_FAILURE(Start());
  const std::string original = "Stop(\"127.0.0.1:27961\")";
  ASSERT_EQ(SaveEvent(admin_, "night stop", original).result, 1u);
  const uint32_t id = EventIds().at(0);

  TestConsole one;
  ASSERT_NO_FATAL_FAILURE(LogOn(one, "one", "pw"));
  std::vector<uint8_t> reply;
  MessageHeader header = EventRequest(one, ReqGetEvent, id, &reply);
  EXPECT_EQ(header.result, 0u);
  EXPECT_EQ(header.status, StatusAccessDenied);
  EXPECT_EQ(reply.size(), kMessageHeaderSize);  // no script in it
  header = SaveEvent(one, "mine now", "Start(\"27960\")", id);
  EXPECT_EQ(header.result, 0u);
  EXPECT_EQ(header.status, StatusAccessDenied);
  header = EventRequest(one, ReqDeleteEvent, id);
  EXPECT_EQ(header.result, 0u);
  EXPECT_EQ(header.status, StatusAccessDenied);
  header = EventRequest(one, ReqRunEvent, id);
  EXPECT_EQ(header.result, 0u);
  EXPECT_EQ(header.status, StatusAccessDenied);
  EXPECT_EQ(EventIds(), std::vector<uint32_t>{id});
  EXPECT_EQ(StoredScript(id), original);

  // Its own event it reads, rewrites and deletes.
  ASSERT_EQ(SaveEvent(one, "own", "Start(\"27960\")").result, 1u);
  const uint32_t own = EventIds().back();
  EXPECT_EQ(EventRequest(one, ReqGetEvent, own).result, 1u);
  EXPECT_EQ(SaveEvent(one, "own", "Stop(\"27960\")", own).result, 1u);
  EXPECT_EQ(EventRequest(one, ReqDeleteEvent, own).result, 1u);
  EXPECT_EQ(EventIds(), std::vector<uint32_t>{id});
}

// One account logged on on every session place the administrator's own session leaves
// keeps no further administrator out: a session of it gives way, and the log says why.
TEST_F(ZentavelSecurity, OneAccountHoldingEveryThreadKeepsNoAdministratorOut) {
  WriteHashedUser("idle", "pw", 0);
  ASSERT_NO_FATAL_FAILURE(Start());
  std::vector<std::unique_ptr<TestConsole>> sessions;
  for (size_t i = 0; i + 1 < kAgentConnectionThreads; ++i) {
    sessions.push_back(std::make_unique<TestConsole>());
    ASSERT_TRUE(sessions.back()->Connect());
    ASSERT_TRUE(sessions.back()->Logon("idle", "pw")) << "session " << i;
  }
  TestConsole administrator;
  ASSERT_TRUE(administrator.ConnectFrom(kOtherHost));
  ASSERT_TRUE(administrator.Logon("admin", "AdminPw"));
  EXPECT_GE(CountLogged(ReadAgentLog(administrator), "'idle' logged off to make room for another console."), 1u);
  // The oldest session of the account gave way first.
  EXPECT_TRUE(sessions.front()->WaitClosedByPeer());
}

// Mistyped passwords slow an address only until that user logs on; guesses of another
// account's password stay slowed, whoever else logs on from the address.
TEST_F(ZentavelSecurity, ALogonAfterTyposAndOneSuccessIsNotSlowedButGuessingStays) {
  constexpr uint32_t kBaseMs = 500;
  setenv(kTestLogonDelayEnv, std::to_string(kBaseMs).c_str(), 1);
  WriteHashedUser("alice", "Secret1", RightReadConsole);
  ASSERT_NO_FATAL_FAILURE(Start());
  const CLogonGuard schedule(kBaseMs);
  const auto logOn = [](const char* name, const char* password) {
    TestConsole console;
    EXPECT_TRUE(console.ConnectFrom(kOtherHost));
    return console.Logon(name, password);
  };

  // Four typos, then the right password (which waits its turn after them).
  for (int typo = 1; typo <= 4; ++typo) EXPECT_FALSE(logOn("admin", "AdminPq"));
  EXPECT_TRUE(logOn("admin", "AdminPw"));
  // The logons after it are checked at once: each refresh logs on anew.
  const Clock::time_point start = Clock::now();
  for (int refresh = 0; refresh < 3; ++refresh) EXPECT_TRUE(logOn("admin", "AdminPw"));
  EXPECT_LT(MsSince(start), schedule.DelayAfter(4));

  // Guesses of alice's password from the address, with admin logging on in between.
  Clock::time_point lastGuess = Clock::now();
  EXPECT_FALSE(logOn("alice", "guess1"));
  lastGuess = Clock::now();
  EXPECT_FALSE(logOn("alice", "guess2"));
  lastGuess = Clock::now();
  EXPECT_TRUE(logOn("admin", "AdminPw"));
  EXPECT_FALSE(logOn("alice", "guess3"));
  // The third guess's reply came at least the delay after two failures past the second.
  EXPECT_GE(MsSince(lastGuess), schedule.DelayAfter(2));
}

// A link planted where the configuration file is written is never followed: the start
// fails, says why, and the link's target keeps its bytes.
TEST_F(ZentavelSecurity, APlantedLinkLeavesItsTargetUntouched) {
  constexpr ServerId kIni{0, 27962};
  WriteRecord(kIni, "Ini Test Game", "");
  ASSERT_NO_FATAL_FAILURE(Start());
  const std::string outside = folder_ + "/precious.txt";
  WriteFile(outside, "precious\n");
  const std::string cfg = game_.gameFolder() + "/cfg";
  std::filesystem::create_directories(cfg);
  const struct {
    ServerId id;
    std::string link;
  } rows[] = {
      {kGame, cfg + "/27960.cfg.new"},  // the text file's new copy
      {kGame, cfg + "/27960.cfg"},      // the text file itself
      {kIni, cfg + "/27962.ini"},       // an INI-mode game's file, which the template is copied over
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.link);
    ASSERT_EQ(symlink(outside.c_str(), row.link.c_str()), 0);
    const MessageHeader header = ServerRequest(admin_, ReqStartServer, row.id);
    EXPECT_EQ(header.result, 0u);
    EXPECT_EQ(header.status, StatusStartFailed);
    EXPECT_EQ(ReadFile(outside), "precious\n");
    EXPECT_NE(Log().find("is a link"), std::string::npos);
    ASSERT_EQ(unlink(row.link.c_str()), 0);
  }
  // A configuration folder that leads out of the game folder.
  std::filesystem::remove_all(cfg);
  const std::string elsewhere = folder_ + "/elsewhere";
  std::filesystem::create_directories(elsewhere);
  ASSERT_EQ(symlink(elsewhere.c_str(), cfg.c_str()), 0);
  EXPECT_EQ(ServerRequest(admin_, ReqStartServer, kGame).status, StatusStartFailed);
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
  EXPECT_NE(Log().find("outside the game folder"), std::string::npos);
  // Without the links the game starts.
  ASSERT_EQ(unlink(cfg.c_str()), 0);
  std::filesystem::create_directories(cfg);
  EXPECT_EQ(ServerRequest(admin_, ReqStartServer, kGame).result, 1u);
}

// A start-up property stored with a value that would close its quotes is never written
// into the configuration file that the game runs at its start: the start fails and says
// why.
TEST_F(ZentavelSecurity, AStartUpPropertyThatWouldAddACommandFailsTheStart) {
  WriteRecord(kGame, kGameId, "fraglimit=1\"; stop; \"\n");
  ASSERT_NO_FATAL_FAILURE(Start());
  ExpectStartRefused(kGame, "property 'fraglimit' could start another command");
}

// A start-up property value that the configuration file could not hold whole within its
// quotes (its command would be cut), or that holds a double quote or a backslash, is
// refused when the record is saved, and a stored one fails the start: the game never runs
// a line that lost its closing quote.
TEST_F(ZentavelSecurity, AStartUpValueThatCannotBeWrittenWholeIsRefusedWhenSavedAndStarted) {
  constexpr ServerId kIni{0, 27962};
  WriteRecord(kIni, "Ini Test Game", "");
  const std::string tooLong(600, 'x');
  WriteRecord(kOther, kGameId, "motd=" + tooLong + "\n");  // stored by other means
  ASSERT_NO_FATAL_FAILURE(Start());
  const auto settings = [&](const ServerId& id, uint32_t operation, const std::string& text,
                            std::vector<uint8_t>* reply = nullptr) {
    CMessageBuffer request;
    EXPECT_EQ(BuildServerSettingsRequest(SettingsRequest(id, operation, text), request), 1);
    return ExchangeOrFail(admin_, request, reply);
  };
  const struct {
    ServerId id;
    std::string text;
    const char* reason;  // null: stored
  } rows[] = {
      {kGame, "Test Game\nmotd=" + tooLong + "\n", "property 'motd' is too long for one command"},
      {kGame, "Test Game\ninitlevel=" + tooLong + "\n", "the initial level is too long for one command"},
      {kGame, "Test Game\nmotd=a\"b\n", "property 'motd' could start another command"},
      {kGame, "Test Game\nmotd=a\\b\n", "property 'motd' could start another command"},
      {kIni, "Ini Test Game\nmotd=a\"b\n", "property 'motd' holds a double quote or a backslash"},
      {kIni, "Ini Test Game\nmotd=a\\b\n", "property 'motd' holds a double quote or a backslash"},
      // The agent's own values and the extra command-line text are no property lines.
      {kGame, "Test Game\n__UserCL=+set a \"b c\"\nextraparam=\"x\"\n", nullptr},
      {kGame, "Test Game\nmotd=" + std::string(400, 'x') + "\n", nullptr},
      {kIni, "Ini Test Game\nmotd=" + tooLong + "\n", nullptr},  // an INI value has no command
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text.substr(0, 40));
    std::vector<uint8_t> stored;
    ASSERT_EQ(settings(row.id, SettingsRead, "", &stored).result, 1u);
    char name[kServerAddressTextSize];
    row.id.FormatDisplay(name, sizeof name);
    const std::string refused =
        "Failed to modify " + std::string(name) + " for 'admin': " + (row.reason != nullptr ? row.reason : "") + ".";
    const size_t refusedBefore = CountLogged(Log(), refused);
    const MessageHeader header = settings(row.id, SettingsWrite, row.text);
    if (row.reason == nullptr) {
      EXPECT_EQ(header.result, 1u);
      EXPECT_EQ(header.status, StatusOk);
      continue;
    }
    EXPECT_EQ(header.result, 0u);
    EXPECT_EQ(header.status, StatusFailed);
    std::vector<uint8_t> after;
    settings(row.id, SettingsRead, "", &after);
    EXPECT_EQ(after, stored);  // nothing of it stored
    EXPECT_EQ(CountLogged(Log(), refused), refusedBefore + 1);
  }

  // Stored by other means, it fails every start and says why.
  ExpectStartRefused(kOther, "property 'motd' is too long for one command");
}

}  // namespace
