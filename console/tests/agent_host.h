// What the console's tests share: real zentavel agents, each run from a program folder
// of the test's own with a root of its own, on a loopback address of its own (127.0.0.1,
// 127.0.0.2, ...) and the test process's port; the real game query server and the
// console-control component registered in their stores; the agent tests' own game as the
// hosts' game, whose queries the fake NetQuake server answers.
//
// REQUIRES the definitions of console/CMakeLists.txt (ZV_ZENTAVEL_PATH and the others).
#pragma once

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "shared/game_ini.h"
#include "agent/tests/program/agent_process.h"
#include "agent/tests/registered_store.h"
#include "agent/tests/running_game_support.h"
#include "agent/tests/server_records.h"
#include "testing/test_console.h"
#include "gamequery/query_classes.h"
#include "gamequery/tests/fake_netquake_server.h"
#include "platform/registry/registry.h"
#include "shared/console_protocol.h"
#include "shared/protocol_records.h"
#include "shared/registry_key.h"
#include "shared/tcp_socket.h"
#include "testing/fake_game_server.h"
#include "testing/spawn_agent.h"
#include "testing/test_port.h"

namespace console_test {

using running_test::WaitUntil;

// The loopback address 127.0.0.n in socket byte order.
constexpr uint32_t Loopback(uint32_t n) { return 0x7F | n << 24; }

inline constexpr char kAdminPassword[] = "AdminPw";
// The game's query port lies this far above the game server's port.
inline constexpr int kQueryOffset = 5;

// The console's copy of the test game's GOF file: the agent tests' game, with the
// variables that the NetQuake query reports.
inline constexpr char kConsoleGof[] =
    "class TestGame\n"
    "{\n"
    "    [Display(\"Host Name\"), Default(\"Test Server\"), AlwaysBrowserVisible]\n"
    "    string hostname;\n"
    "    [Display(\"Mode\")]\n"
    "    string mode;\n"
    "    [Display(\"Initial Level\"), Default(\"start\")]\n"
    "    string initlevel;\n"
    "    [Display(\"Current Level\"), Readonly]\n"
    "    string mapname;\n"
    "    [Display(\"Current Players\"), Readonly]\n"
    "    uint32 currentclients;\n"
    "    [Display(\"Maximum Players\"), Default(\"8\")]\n"
    "    uint32 maxplayers;\n"
    "    [Display(\"Port\"), Default(\"27960\"), Readonly]\n"
    "    uint32 port;\n"
    "};\n";

// The console's GOF copy with further members (methods, properties) before its end.
inline std::string ConsoleGofWith(const std::string& members) {
  std::string gof = kConsoleGof;
  gof.insert(gof.rfind("};"), members);
  return gof;
}

// The agent's games.ini: the agent tests' "Test Game" with the NetQuake query class, or
// with the query class named.
inline std::string GamesIni(std::string_view queryClass = "QuakePing") {
  const QueryClassInfo* query = FindQueryClass(queryClass);
  return std::string("[Games]\nGame1=Test Game\n\n[Test Game]\nExe=bin/testded\nGOF=testgame.gof\n"
                     "CmdLine=+exit stop -port %port% -ip %addr% +name \"%hostname%\" %mode%\n"
                     "CfgDir=cfg\nexit=stop\nEngine=Test\nPing=") +
         std::string(query != nullptr ? query->clsid : "") + "\nQueryPortOffset=" + std::to_string(kQueryOffset) + "\n";
}

// Makes the game's query port silent while *answering is false, as a game's is while it
// loads its map: every request is taken and none answered. Added before the game's rules;
// the game's thread shares the flag, so it outlives whichever ends first.
inline void SilentUntil(FakeGameServer& game, std::shared_ptr<const std::atomic<bool>> answering) {
  game.AddRule(FakeGameServer::Matching(
      [answering = std::move(answering)](const FakeGameServer::Bytes&) { return !answering->load(); }, {}));
}

// ReqPeerAddress answered on address:port.
inline bool AgentAnswers(uint32_t address, uint16_t port) {
  CTcpSocket socket;
  if (!socket.Create(0) || !socket.Connect(address, port, 2000) || !socket.SetTimeouts(5000, 5000)) return false;
  CMessageBuffer request;
  if (!BuildPeerAddressRequest(request) || !SendProtocolMessage(socket, request.GetBase(), request.GetUsed())) {
    return false;
  }
  CMessageBuffer reply(64);
  return ReceiveReply(socket, reply) == FrameResult::Complete;
}

// One agent: its root folder (a copy of the test's store at the time of the copy), its
// program folder beside the test game's data, its address.
class AgentHost {
 public:
  AgentHost(std::string root, std::string programFolder, uint32_t address)
      : root_(std::move(root)), program_(programFolder + "/zentavel"), address_(address) {}
  ~AgentHost() { Stop(); }
  AgentHost(const AgentHost&) = delete;
  AgentHost& operator=(const AgentHost&) = delete;

  // Starts zentavel with this host's root and address and waits until it answers.
  void Start() {
    RegCloseHives();
    const std::string savedRoot = std::getenv("ZENTAVEL_ROOT") != nullptr ? std::getenv("ZENTAVEL_ROOT") : "";
    setenv("ZENTAVEL_ROOT", root_.c_str(), 1);
    setenv(kTestPortEnv, std::to_string(TestPort()).c_str(), 1);
    char text[16];
    FormatServerAddress(address_, 0, text, sizeof text);
    setenv(kTestAddressEnv, text, 1);
    pid_ = SpawnAgent({}, program_);
    setenv("ZENTAVEL_ROOT", savedRoot.c_str(), 1);
    ASSERT_GT(pid_, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReplyTimeoutMs);
    while (!AgentAnswers(address_, TestPort())) {
      int status = 0;
      ASSERT_EQ(waitpid(pid_, &status, WNOHANG), 0) << "the agent ended before it answered";
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the agent does not answer";
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  // SIGSTOP / SIGCONT: an agent that holds its connections and answers nothing, and the
  // same agent going on.
  void Pause() { PauseAgent(pid_); }
  void Resume() {
    if (pid_ > 0) kill(pid_, SIGCONT);
  }

  // SIGTERM; the exit code (-1 when it did not end by itself); 0 when not running.
  int Stop() {
    if (pid_ <= 0) return 0;
    kill(pid_, SIGTERM);
    kill(pid_, SIGCONT);  // a paused agent takes its SIGTERM now
    const int code = WaitForExit(pid_, kAgentEndTimeoutMs);
    pid_ = -1;
    return code;
  }

  uint32_t address() const { return address_; }
  const std::string& root() const { return root_; }
  pid_t pid() const { return pid_; }

 private:
  std::string root_;
  std::string program_;
  uint32_t address_;
  pid_t pid_ = -1;
};

struct AgentLibraries {
  static std::vector<std::string> Libraries() { return {ZV_GQPROBE_PATH, ZV_GAMESRVCOM_PATH}; }
};

// A test with agents of its own. The test's store (the first agent's root) holds the
// registered libraries, the game folder and the users; AddHost copies it for further
// agents, so write what every agent needs before.
class AgentHostTest : public RegisteredStoreTest<AgentLibraries> {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(RegisteredStoreTest::SetUp());
    ASSERT_NE(TestPort(), 0) << "no free test port";
    ASSERT_NO_FATAL_FAILURE(game_.Install(folder_));
    running_test::WriteFile(game_.dataFolder() + "/" + kGamesIniName, GamesIni());
    std::filesystem::copy_file(ZV_ZENTAVEL_PATH, game_.dataFolder() + "/zentavel");
    chmod((game_.dataFolder() + "/zentavel").c_str(), 0755);
    gofFolder_ = folder_ + "/console";
    std::filesystem::create_directories(gofFolder_);
    running_test::WriteFile(gofFolder_ + "/testgame.gof", kConsoleGof);
    WriteHashedUser("admin", kAdminPassword, 0);
    setenv(kTestStopWaitEnv, std::to_string(running_test::kTestStopWaitMs).c_str(), 1);
    // The shortest wait after failed logons: the tests that log on with a wrong password
    // on purpose do not wait out the growing delays.
    setenv(kTestLogonDelayEnv, "10", 1);
  }

  void TearDown() override {
    hosts_.clear();
    unsetenv(kTestStopWaitEnv);
    unsetenv(kTestLogonDelayEnv);
    RegisteredStoreTest::TearDown();
  }

  // An agent on 127.0.0.n; n 1 runs on the test's own store, others on a copy of it made
  // now. Not started.
  AgentHost& AddHost(uint32_t n) {
    std::string root = machineFolder_;
    if (n != 1) {
      RegCloseHives();
      root = folder_ + "/root" + std::to_string(n);
      std::filesystem::copy(machineFolder_, root, std::filesystem::copy_options::recursive);
    }
    hosts_.push_back(std::make_unique<AgentHost>(root, game_.dataFolder(), Loopback(n)));
    return *hosts_.back();
  }

  // A stored game server of the test game with the start-up properties given (lines
  // "name=value\n"), in the test's own store.
  void StoreGameServer(const ServerId& id, const std::string& properties) {
    running_test::WriteRecord(id, running_test::kGameId, properties);
  }

  // A stored game server of the test game (its start-up properties as StoreGameServer
  // takes them) whose query port game is: game started (a fatal failure when it cannot)
  // and answering as script says; the game server's id in *id.
  void StoreAnsweredGameServer(FakeGameServer& game, const gqprobe_test::FakeNetQuakeServer& script,
                               const std::string& properties, ServerId* id) {
    ASSERT_EQ(game.Start(), 1);
    gqprobe_test::InstallNetQuake(game, script);
    *id = ServerId{0, static_cast<uint16_t>(game.Port() - kQueryOffset)};
    StoreGameServer(*id, properties);
  }

  // The test game's folder in the test's own store ("" = not installed); a running agent
  // of that store reads it at its next game list.
  void SetGameFolder(const std::string& folder) {
    CRegistryKey key(HKEY_LOCAL_MACHINE);
    ASSERT_EQ(key.CreateAndSetString(HKEY_LOCAL_MACHINE, kGameFoldersKeyPath, running_test::kGameId,
                                     folder.c_str()),
              1);
  }

  running_test::TestGameInstall game_;
  std::string gofFolder_;  // the console's program folder with its GOF copy
  std::vector<std::unique_ptr<AgentHost>> hosts_;
};

}  // namespace console_test
