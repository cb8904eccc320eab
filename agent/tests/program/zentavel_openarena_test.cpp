// The real zentavel runs a real dedicated game server: OpenArena on the ioquake3 engine
// (Debian's openarena-server and ioquake3-server), configured by a games.ini of the test's
// own with the shipped quake3.gof. The server is kept on this machine: it listens on
// 127.0.0.1 only (net_ip, IPv4 alone with net_enabled 1), runs as a LAN server (dedicated
// 1 sends no heartbeats) and knows no master server. It is started through the agent, its
// console is read and typed into, and its exit command stops it. The query server's
// Q3Ping asks it for its status, directly and through the agent's ReqPingServer.

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agent/tests/program/agent_process.h"
#include "agent/tests/running_game_support.h"
#include "agent/tests/server_records.h"
#include "gamequery/tests/gqprobe_test_support.h"
#include "testing/test_port.h"

namespace {

using namespace running_test;
using testing::HasSubstr;

const std::string kEngine = "/usr/lib/ioquake3/ioq3ded";
const std::string kBaseFolder = "/usr/lib/openarena-server";
constexpr ServerId kArena{0x0100007F, 27960};  // 127.0.0.1:27960
constexpr int kMapLoadMs = 120000;              // a guard against hangs, never a speed goal

class ZentavelOpenArena : public AgentProgram {
 protected:
  void SetUp() override {
    AgentProgram::SetUp();
    if (!std::filesystem::exists(kEngine) || !std::filesystem::exists(kBaseFolder + "/baseoa/pak0.pk3")) {
      GTEST_SKIP() << "openarena-server is not installed (scripts/install-deps.sh installs it)";
    }
    ASSERT_EQ(RegisterGameSrvCom(), 0);
    const std::string data = folder_ + "/data";
    gameFolder_ = folder_ + "/arena";
    std::filesystem::create_directories(data);
    std::filesystem::create_directories(gameFolder_ + "/baseoa");
    std::filesystem::create_symlink(kEngine, gameFolder_ + "/ioq3ded");
    std::filesystem::copy_file(std::string(ZV_SHIPPED_GAME_DATA) + "/quake3.gof", data + "/quake3.gof");
    // The engine's own files come from the package; what it writes goes to the game folder.
    const std::string commandLine =
        "+set dedicated 1 +set net_enabled 1 +set net_ip %addr% +set net_port %port%"
        " +set sv_master1 \"\" +set sv_master2 \"\" +set sv_master3 \"\" +set sv_master4 \"\""
        " +set sv_master5 \"\" +set com_basegame baseoa +set fs_basepath " + kBaseFolder +
        " +set fs_homepath " + gameFolder_ + " +exec %port%.cfg";
    ASSERT_LE(commandLine.size(), kGameValueMax);
    WriteFile(data + "/games.ini",
              "[Games]\nGame1=OpenArena\n\n[OpenArena]\nExe=ioq3ded\nGOF=quake3.gof\nCmdLine=" +
                  commandLine + "\nCfgDir=baseoa\nexit=quit\n");
    CRegistryKey key(HKEY_LOCAL_MACHINE);
    ASSERT_EQ(key.CreateAndSetString(HKEY_LOCAL_MACHINE, kGameFoldersKeyPath, "OpenArena",
                                     gameFolder_.c_str()),
              1);
    program_ = data + "/zentavel";
    std::filesystem::copy_file(ZV_ZENTAVEL_PATH, program_);
    WriteHashedUser("admin", "AdminPw", 0);
  }

  MessageHeader Request(uint32_t code) {
    CMessageBuffer request;
    EXPECT_EQ(BuildServerRequest(code, kArena, request), 1);
    return ExchangeOrFail(admin_, request);
  }

  std::string WaitForConsole(const std::string& what, int timeoutMs = kGenerousMs) {
    std::string text;
    WaitUntil(
        [&] {
          CMessageBuffer request;
          EXPECT_EQ(BuildServerRequest(ReqReadConsole, kArena, request), 1);
          std::vector<uint8_t> reply;
          const MessageHeader header = ExchangeOrFail(admin_, request, &reply);
          if (header.result != 1 || !ReadReadConsoleReply(reply.data(), reply.size(), &text)) return false;
          return text.find(what) != std::string::npos;
        },
        timeoutMs);
    return text;
  }

  // The engine's process: the one whose current folder is the game folder.
  pid_t FindServerProcess() {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      const std::string name = entry.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::error_code error;
      const auto cwd = std::filesystem::read_symlink(entry.path() / "cwd", error);
      if (!error && cwd == gameFolder_) return static_cast<pid_t>(std::stoi(name));
    }
    return 0;
  }

  std::string gameFolder_;
  TestConsole admin_;
};

TEST_F(ZentavelOpenArena, StartsReadsTypesAndStopsARealDedicatedServer) {
  WriteRecord(kArena, "OpenArena", "sv_hostname=Zentavel Test\ninitlevel=oa_dm1\n");
  ASSERT_NO_FATAL_FAILURE(StartAgent());
  ASSERT_NO_FATAL_FAILURE(LogOn(admin_, "admin", "AdminPw"));

  MessageHeader header = Request(ReqStartServer);
  ASSERT_EQ(header.result, 1u);
  ASSERT_EQ(header.status, StatusOk);
  EXPECT_THAT(ReadFile(gameFolder_ + "/baseoa/27960.cfg"), HasSubstr("map oa_dm1\r\n"));
  const std::string loaded = WaitForConsole("AAS initialized.", kMapLoadMs);
  ASSERT_THAT(loaded, HasSubstr("AAS initialized."));
  // Its one socket, on the loopback address (on the next port when 27960 is taken).
  EXPECT_THAT(loaded, HasSubstr("Opening IP socket: 127.0.0.1:"));
  EXPECT_THAT(loaded, testing::Not(HasSubstr("Opening IP6 socket")));
  const pid_t pid = FindServerProcess();
  ASSERT_NE(pid, 0);

  CMessageBuffer typed;
  ASSERT_EQ(BuildConsoleCommandRequest(kArena, "sv_hostname\n", typed), 1);
  header = ExchangeOrFail(admin_, typed);
  EXPECT_EQ(header.result, 1u);
  EXPECT_EQ(header.status, StatusOk);
  EXPECT_THAT(WaitForConsole("\"sv_hostname\" is:\"Zentavel Test"),
              HasSubstr("\"sv_hostname\" is:\"Zentavel Test"));
  ASSERT_EQ(BuildConsoleCommandRequest(kArena, "status\n", typed), 1);
  EXPECT_EQ(ExchangeOrFail(admin_, typed).result, 1u);
  EXPECT_THAT(WaitForConsole("map: oa_dm1"), HasSubstr("map: oa_dm1"));

  header = Request(ReqStopServer);
  EXPECT_EQ(header.result, 1u);
  EXPECT_EQ(header.status, StatusOk);
  EXPECT_TRUE(WaitForProcessEnd(pid));
  EXPECT_EQ(Request(ReqIsServerRunning).result, 0u);
  // It ended on its exit command: the game closed its log on the way out.
  EXPECT_THAT(ReadFile(gameFolder_ + "/baseoa/games.log"), HasSubstr("ShutdownGame:"));
  EXPECT_EQ(CountLogged(ReadAgentLog(admin_), "127.0.0.1:27960 stopped by 'admin'."), 1u);
}

// A user who may type into the server's console but not stop it cannot end it by a
// variable that holds the exit command, nor by the map cycle's variable: the text that
// stores or runs it is refused, and the server runs on and answers.
TEST_F(ZentavelOpenArena, AUserWithoutTheStopRightCannotEndItByAVariable) {
  WriteHashedUser("typist", "pw", RightSendConsole | RightReadConsole, {kArena});
  WriteRecord(kArena, "OpenArena", "sv_hostname=Zentavel Test\ninitlevel=oa_dm1\n");
  ASSERT_NO_FATAL_FAILURE(StartAgent());
  ASSERT_NO_FATAL_FAILURE(LogOn(admin_, "admin", "AdminPw"));
  ASSERT_EQ(Request(ReqStartServer).result, 1u);
  ASSERT_THAT(WaitForConsole("AAS initialized.", kMapLoadMs), HasSubstr("AAS initialized."));
  const pid_t pid = FindServerProcess();
  ASSERT_NE(pid, 0);

  TestConsole typist;
  ASSERT_NO_FATAL_FAILURE(LogOn(typist, "typist", "pw"));
  const auto type = [&](const char* text) {
    CMessageBuffer message;
    EXPECT_EQ(BuildConsoleCommandRequest(kArena, text, message), 1);
    return ExchangeOrFail(typist, message);
  };
  // A value is typed: only vstr runs it, and that is refused, as is every variable the
  // game runs by itself.
  EXPECT_EQ(type("set zz quit\n").result, 1u);
  EXPECT_EQ(type("set zz \"say hi; quit\"\n").result, 1u);
  for (const char* text : {"vstr zz\n", "set nextmap quit\n", "nextmap\n", "exec zz.cfg\n",
                           "/quit\n", "say hi; QUIT\n"}) {
    SCOPED_TRACE(text);
    const MessageHeader header = type(text);
    EXPECT_EQ(header.result, 0u);
    EXPECT_EQ(header.status, StatusAccessDenied);
  }
  // Its own text still arrives, and the server answers it: the value arrived whole.
  EXPECT_EQ(type("zz\n").result, 1u);
  EXPECT_THAT(WaitForConsole("\"zz\" is:\"say hi; quit"), HasSubstr("\"zz\" is:\"say hi; quit"));
  EXPECT_EQ(type("say I quit\n").result, 1u);
  EXPECT_EQ(type("sv_hostname\n").result, 1u);
  EXPECT_THAT(WaitForConsole("\"sv_hostname\" is:\"Zentavel Test"),
              HasSubstr("\"sv_hostname\" is:\"Zentavel Test"));
  EXPECT_TRUE(ProcessAlive(pid));
  EXPECT_EQ(Request(ReqIsServerRunning).result, 1u);

  EXPECT_EQ(Request(ReqStopServer).result, 1u);
  EXPECT_TRUE(WaitForProcessEnd(pid));
}

// Q3Ping against the real server with two bots: its host name, map and the bots come back
// through GetPingString of the query server's own object and through ReqPingServer.
TEST_F(ZentavelOpenArena, AnswersQ3PingDirectlyAndThroughReqPingServer) {
  // A UDP port of this test's own: the query must reach this server and no other.
  const uint16_t port = test_port_detail::Reserve();
  ASSERT_NE(port, 0);
  const ServerId arena{0x0100007F, port};
  const std::string ini = folder_ + "/data/games.ini";
  WriteFile(ini, ReadFile(ini) + "Ping=" + std::string(FindQueryClass("Q3Ping")->clsid) +
                     "\nQueryPortOffset=0\n");
  ASSERT_EQ(RunProgram(ZVREGSVR_PATH, {"/s", ZV_GQPROBE_PATH}).code, 0);
  RegCloseHives();
  WriteRecord(arena, "OpenArena", "sv_hostname=Zentavel Test\ninitlevel=oa_dm1\n");
  ASSERT_NO_FATAL_FAILURE(StartAgent());
  ASSERT_NO_FATAL_FAILURE(LogOn(admin_, "admin", "AdminPw"));

  const auto request = [&](uint32_t code, std::vector<uint8_t>* reply = nullptr) {
    CMessageBuffer message;
    EXPECT_EQ(BuildServerRequest(code, arena, message), 1);
    return ExchangeOrFail(admin_, message, reply);
  };
  const auto type = [&](const char* text) {
    CMessageBuffer message;
    EXPECT_EQ(BuildConsoleCommandRequest(arena, text, message), 1);
    EXPECT_EQ(ExchangeOrFail(admin_, message).result, 1u);
  };
  std::string console;
  const auto consoleShows = [&](const std::string& what) {
    std::vector<uint8_t> reply;
    return request(ReqReadConsole, &reply).result == 1 &&
           ReadReadConsoleReply(reply.data(), reply.size(), &console) &&
           console.find(what) != std::string::npos;
  };

  ASSERT_EQ(request(ReqStartServer).result, 1u);
  ASSERT_TRUE(WaitUntil([&] { return consoleShows("AAS initialized."); }, kMapLoadMs)) << console;
  ASSERT_THAT(console, HasSubstr("Opening IP socket: 127.0.0.1:" + std::to_string(port)));
  const pid_t pid = FindServerProcess();
  ASSERT_NE(pid, 0);
  type("addbot Sarge 1\n");
  type("addbot Grunt 1\n");
  ASSERT_TRUE(WaitUntil([&] { return consoleShows("Grunt^7 entered the game"); })) << console;

  const auto checkAnswer = [](const gqprobe_test::Strings& answer) {
    using testing::Contains;
    EXPECT_THAT(answer, Contains("sv_hostname=Zentavel Test"));
    EXPECT_THAT(answer, Contains("mapname=oa_dm1"));
    EXPECT_THAT(answer, Contains("clients=2  "));
    const auto header = std::find(answer.begin(), answer.end(), "*PVARS*");
    ASSERT_NE(header, answer.end());
    // The header, two rows of ID, name, score and ping, the final NUL.
    const gqprobe_test::Strings rows(header + 1, answer.end());
    ASSERT_EQ(rows.size(), 12u) << testing::PrintToString(rows);
    EXPECT_EQ(rows[0], "ID,Name,Score,Ping");
    EXPECT_EQ((gqprobe_test::Strings{rows[1], rows[2], rows[3]}),
              (gqprobe_test::Strings{"*P*", "0", "Sarge"}));
    EXPECT_EQ((gqprobe_test::Strings{rows[6], rows[7], rows[8]}),
              (gqprobe_test::Strings{"*P*", "1", "Grunt"}));
    EXPECT_EQ(rows.back(), "");
  };

  // The query server's own object, as the agent holds it.
  const ComPtr<IGamePing> ping = gqprobe_test::CreatePing("Q3Ping");
  ASSERT_TRUE(ping);
  const gqprobe_test::PingResult direct = gqprobe_test::CallPing(ping.get(), 0, port);
  EXPECT_EQ(direct.hr, S_OK);
  checkAnswer(direct.strings);

  // Through the agent: the reply carries the same ping string behind its 24 bytes.
  std::vector<uint8_t> reply;
  const MessageHeader header = request(ReqPingServer, &reply);
  EXPECT_EQ(header.result, 1u);
  ASSERT_GT(reply.size(), kPingStringOffset);
  checkAnswer(gqprobe_test::SplitPingString(reply.data() + kPingStringOffset,
                                            reply.size() - kPingStringOffset));

  EXPECT_EQ(request(ReqStopServer).result, 1u);
  EXPECT_TRUE(WaitForProcessEnd(pid));
}

}  // namespace
