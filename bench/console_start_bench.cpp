// Start and Stop of a real OpenArena dedicated server (Debian's openarena-server on the
// ioquake3 engine) as the console shows them: a real zentavel runs it on 127.0.0.1 as a LAN
// server without master servers; the console's document commands start and stop it, as
// the window's Start and Stop do, and the game server's record, which the panes show, is
// looked at every few milliseconds. One iteration is one start and one stop.
//
// Counters (the mean over the iterations; each start is also printed to stderr):
//   start_reply_ms    the Start command until the agent's answer;
//   start_to_map_ms   the Start command until the record shows the map of the game's
//                     first answer (the rule "Current Level");
//   not_answering_ms  how long the record showed the started game as "Not Answering";
//   stop_reply_ms     the Stop command until the agent's answer (the agent answers once
//                     the game has ended);
//   stop_to_gone_ms   the Stop command until the record shows the game stopped.
//
//   build/test/bench/zv_bench --benchmark_filter=BM_ConsoleStartAndStopOfOpenArena
//
// Skipped where openarena-server is not installed. Built where the build has the agent,
// the query server and the component (bench/CMakeLists.txt defines their paths then).
#if defined(ZV_CONSOLE_CORE) && defined(ZV_ZENTAVEL_PATH) && defined(ZV_GQPROBE_PATH) && \
    defined(ZV_GAMESRVCOM_PATH) && defined(ZV_TEST_GAME_PATH)

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "agent/game_server.h"
#include "bench/real_agent_fixture.h"
#include "bench/test_game_install.h"
#include "console/document_commands.h"
#include "gamequery/query_classes.h"
#include "platform/registry/registry.h"
#include "shared/protocol_records.h"

namespace {

using bench::RealAgent;
using Clock = std::chrono::steady_clock;

const std::string kEngine = "/usr/lib/ioquake3/ioq3ded";
const std::string kBaseFolder = "/usr/lib/openarena-server";
constexpr auto kWaitBound = std::chrono::minutes(2);  // only a hang meets it
constexpr auto kLook = std::chrono::milliseconds(2);

double MsSince(Clock::time_point from) {
  return std::chrono::duration<double, std::milli>(Clock::now() - from).count();
}

// The document's user interface: the logon check at once on the worker, the benchmark's
// user at the logon dialog; nothing shown.
class StartBenchUi : public IDocumentUi {
 public:
  void SetDocument(CTolviDoc* document) { document_ = document; }
  int EnsureNodeLogon(CHostSession& unit, const ServerTreeNode& node) override {
    return document_ != nullptr ? document_->EnsureLogon(unit, node.hostId) : 0;
  }
  void ShowErrorString(uint32_t, const std::string&) override {}
  void NodeRefreshed(uint32_t) override {
    if (document_ != nullptr) document_->NoticeHandled();
  }
  void StatusTextChanged(const std::string&) override {}
  void ProgressChanged(int) override {}
  int AskLogon(const std::string&, std::string* user, std::string* password) override {
    *user = bench::kBenchUser;
    *password = bench::kBenchPassword;
    return 1;
  }
  void ShowProtocolError(const std::string&) override {}
  void ShowInformation(const std::string&) override {}
  void HostReachabilityChanged(uint64_t, bool, const std::string&, bool) override {}
  void HostAdded(uint64_t, uint32_t) override {}
  void HostRemoving(uint64_t, uint32_t) override {}
  void HostsReplaced() override {}

 private:
  CTolviDoc* document_ = nullptr;
};

// OpenArena beside a copy of zentavel, with the shipped quake3.gof and the Quake III query
// class, and its game server stored on 127.0.0.1 at the agent's port number (UDP).
bool InstallOpenArena(const RealAgent& agent, std::string* program) {
  const std::string arena = agent.folder() + "/arena";
  std::error_code error;
  std::filesystem::create_directories(arena + "/baseoa", error);
  std::filesystem::create_symlink(kEngine, arena + "/ioq3ded", error);
  const QueryClassInfo* q3 = FindQueryClass("Q3Ping");
  std::string gof;
  {
    std::FILE* file = std::fopen((std::string(ZV_SHIPPED_GAME_DATA) + "/quake3.gof").c_str(), "rb");
    if (file == nullptr) return false;
    char block[4096];
    for (size_t got; (got = std::fread(block, 1, sizeof block, file)) > 0;) gof.append(block, got);
    std::fclose(file);
  }
  if (error || q3 == nullptr) return false;
  const std::string commandLine =
      "+set dedicated 1 +set net_enabled 1 +set net_ip %addr% +set net_port %port%"
      " +set sv_master1 \"\" +set sv_master2 \"\" +set sv_master3 \"\" +set sv_master4 \"\""
      " +set sv_master5 \"\" +set com_basegame baseoa +set fs_basepath " + kBaseFolder +
      " +set fs_homepath " + arena + " +exec %port%.cfg";
  const std::string gamesIni = "[Games]\nGame1=OpenArena\n\n[OpenArena]\nExe=ioq3ded\nGOF=quake3.gof\nCmdLine=" +
                               commandLine + "\nCfgDir=baseoa\nexit=quit\nPing=" + std::string(q3->clsid) +
                               "\nQueryPortOffset=0\n";
  if (!bench::InstallGame(agent, "OpenArena", arena, {{kGamesIniName, gamesIni}, {"quake3.gof", gof}},
                          {ZV_GQPROBE_PATH, ZV_GAMESRVCOM_PATH}, program)) {
    return false;
  }
  const auto store = agent.UseStore();
  CGameServer server(0);
  server.SetIdentity(bench::kBenchLoopback, agent.port());
  ServerSettingsRequest request;
  request.server = ServerId{bench::kBenchLoopback, agent.port()};
  request.operation = SettingsWrite;
  request.affinityMask = 1;
  request.priorityClass = 0x20;
  request.text = "OpenArena\nsv_hostname=Bench Arena\ninitlevel=oa_dm1\n";
  const bool saved = server.SaveSettings(request, 1) == 1;
  RegCloseHives();
  return saved;
}

// Looks until done says so; false after kWaitBound. each runs at every look.
bool LookUntil(const std::function<bool()>& done, const std::function<void()>& each = nullptr) {
  const Clock::time_point end = Clock::now() + kWaitBound;
  for (;;) {
    if (each) each();
    if (done()) return true;
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(kLook);
  }
}

void BM_ConsoleStartAndStopOfOpenArena(benchmark::State& state) {
  if (!std::filesystem::exists(kEngine) || !std::filesystem::exists(kBaseFolder + "/baseoa/pak0.pk3")) {
    state.SkipWithError("openarena-server is not installed (scripts/install-deps.sh installs it)");
    return;
  }
  RealAgent agent("start");
  std::string program;
  if (!InstallOpenArena(agent, &program) || !agent.WriteUser() || !agent.Start(program)) {
    state.SkipWithError(("cannot start the agent with OpenArena: " + agent.error()).c_str());
    return;
  }
  SetConsoleGofFolder(agent.folder() + "/data");
  CMasterConnection connection;
  connection.SetLocalPort(0);
  StartBenchUi ui;
  CTolviDoc document(connection, ui);
  ui.SetDocument(&document);
  CZentavelServer listed;
  listed.SetAddress(agent.address(), agent.port());
  listed.SetName("bench");
  const uint64_t hostId = document.AddMaster(listed);
  const auto settled = [&] { return document.IsIdle() && document.GetPendingNotices() == 0; };
  document.QueueRefresh(document.FindHostNode(hostId));
  if (!LookUntil(settled) || document.GetGameServerNodes(hostId).size() != 1) {
    state.SkipWithError("the host's refresh did not list the game server");
    return;
  }
  const uint32_t node = document.GetGameServerNodes(hostId).front();
  document.SelectNode(node);
  CDocumentCommands commands(document);
  const auto record = [&] { return document.GetNodeGameServer(node); };
  double startReply = 0, startToMap = 0, notAnswering = 0, stopReply = 0, stopToGone = 0;
  int starts = 0;
  for (auto _ : state) {
    Clock::time_point begin = Clock::now();
    if (commands.StartGameServer(hostId, node) != CommandResult::Done) {
      state.SkipWithError(("the start failed: " + commands.GetErrorText()).c_str());
      break;
    }
    const double reply = MsSince(begin);
    double silent = 0;
    Clock::time_point lastLook = Clock::now();
    const bool shown = LookUntil(
        [&] {
          const auto server = record();
          return server != nullptr && server->GetState() != 0 && !server->GetRuleCurrentLevel().empty();
        },
        [&] {
          const auto server = record();
          const Clock::time_point now = Clock::now();
          if (server != nullptr && server->IsRunningSilent()) {
            silent += std::chrono::duration<double, std::milli>(now - lastLook).count();
          }
          lastLook = now;
        });
    if (!shown) {
      state.SkipWithError("the map was never shown");
      break;
    }
    const double map = MsSince(begin);
    begin = Clock::now();
    if (commands.StopGameServer(hostId, node) != CommandResult::Done) {
      state.SkipWithError(("the stop failed: " + commands.GetErrorText()).c_str());
      break;
    }
    const double stopped = MsSince(begin);
    if (!LookUntil([&] {
          const auto server = record();
          return server != nullptr && server->GetState() == 0;
        })) {
      state.SkipWithError("the stopped game was never shown stopped");
      break;
    }
    const double gone = MsSince(begin);
    std::fprintf(stderr,
                 "start %d: reply %.0f ms, map shown %.0f ms, not answering %.0f ms; stop: reply %.0f ms, "
                 "gone %.0f ms\n",
                 starts + 1, reply, map, silent, stopped, gone);
    startReply += reply;
    startToMap += map;
    notAnswering += silent;
    stopReply += stopped;
    stopToGone += gone;
    ++starts;
    // The next start meets no refresh of this one.
    LookUntil(settled);
  }
  if (starts == 0) return;
  state.counters["start_reply_ms"] = startReply / starts;
  state.counters["start_to_map_ms"] = startToMap / starts;
  state.counters["not_answering_ms"] = notAnswering / starts;
  state.counters["stop_reply_ms"] = stopReply / starts;
  state.counters["stop_to_gone_ms"] = stopToGone / starts;
  document.Stop();
  SetConsoleGofFolder("");
}

BENCHMARK(BM_ConsoleStartAndStopOfOpenArena)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

#endif
