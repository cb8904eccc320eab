// The console's whole refresh of many hosts with running games: several real zentavel
// agents (each on 127.0.0.x with a store of its own), each running the tests' game
// program for several game servers whose queries a fake NetQuake server answers through
// the agent's real query server. The console's document refreshes every host as its
// worker does (a logon on each host, since the one connection moves from host to host; the
// game list and GOF files, the agent log, the game server list, every server's settings
// and, through the agent, its query), beside a bare client that sends the same requests on
// a connection of its own per host, framing them and nothing more. Counters: the bare
// refresh's time (bare_ms), refresh over bare (ratio), the game servers found answering.
//
// The second row has one closed query port per host: a game server runs there, but
// nothing answers its queries, as when a game server's port is taken or its map missing.
//
// Built where the build has the agent, the query server, the component and the test game
// (bench/CMakeLists.txt defines ZV_ZENTAVEL_PATH and the others then).
#if defined(ZV_CONSOLE_CORE) && defined(ZV_ZENTAVEL_PATH) && defined(ZV_TEST_GAME_PATH) && \
    defined(ZV_GQPROBE_PATH)

#include <benchmark/benchmark.h>
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "shared/game_ini.h"
#include "agent/game_server.h"
#include "bench/real_agent_fixture.h"
#include "bench/test_game_install.h"
#include "console/tolvi_doc.h"
#include "gamequery/query_classes.h"
#include "gamequery/tests/fake_netquake_server.h"
#include "platform/registry/registry.h"
#include "shared/protocol_records.h"
#include "shared/registry_key.h"
#include "shared/udp_socket.h"
#include "testing/fake_game_server.h"
#include "testing/run_program.h"

namespace {

using bench::BenchConnection;
using bench::RealAgent;
using Clock = std::chrono::steady_clock;

constexpr int kHosts = 5;
constexpr int kGamesPerHost = 5;
constexpr int kQueryOffset = 5;
constexpr uint32_t kGameAddress = 0x0100007F;  // the fake game servers answer on 127.0.0.1

uint32_t HostAddress(int n) { return 0x7F | static_cast<uint32_t>(40 + n) << 24; }  // 127.0.0.40+

// A UDP port on 127.0.0.1 where nothing listens (it was free a moment ago).
uint16_t ClosedPort() {
  CUdpSocket probe;
  if (!probe.Open(kGameAddress)) return 0;
  return probe.GetLocalPort();
}

// One agent with its running game servers.
struct Host {
  std::unique_ptr<RealAgent> agent;
  std::vector<std::unique_ptr<FakeGameServer>> games;
  std::vector<ServerId> servers;
};

class Farm {
 public:
  explicit Farm(bool closedPortPerHost) {
    for (int n = 0; n < kHosts && error_.empty(); ++n) AddHost(n, closedPortPerHost);
  }
  const std::string& error() const { return error_; }
  const std::vector<Host>& hosts() const { return hosts_; }

 private:
  void AddHost(int n, bool closedPort) {
    Host host;
    host.agent = std::make_unique<RealAgent>("refresh", HostAddress(n));
    RealAgent& agent = *host.agent;
    std::string program;
    if (!Install(agent, &program)) return Fail(agent, "cannot install the game");
    for (int g = 0; g < kGamesPerHost; ++g) {
      uint16_t queryPort = 0;
      if (closedPort && g == 0) {
        queryPort = ClosedPort();
      } else {
        auto game = std::make_unique<FakeGameServer>();
        if (game->Start() != 1) return Fail(agent, "cannot start a fake game server");
        gqprobe_test::FakeNetQuakeServer script;
        script.hostname = "Bench " + std::to_string(n) + "-" + std::to_string(g);
        script.map = "dm4";
        gqprobe_test::InstallNetQuake(*game, script);
        queryPort = game->Port();
        host.games.push_back(std::move(game));
      }
      if (queryPort <= kQueryOffset) return Fail(agent, "no query port");
      host.servers.push_back(ServerId{kGameAddress, static_cast<uint16_t>(queryPort - kQueryOffset)});
    }
    if (!WriteServers(agent, host.servers) || !agent.WriteUser() || !agent.Start(program)) {
      return Fail(agent, "cannot start the agent");
    }
    BenchConnection console;
    if (!agent.LogOn(console)) return Fail(agent, "cannot log on");
    for (const ServerId& server : host.servers) {
      CMessageBuffer start;
      if (!BuildServerRequest(ReqStartServer, server, start) || console.Result(start) != 1) {
        return Fail(agent, "cannot start a game server");
      }
    }
    hosts_.push_back(std::move(host));
  }

  // The tests' game beside a copy of zentavel, with the NetQuake query class.
  static bool Install(const RealAgent& agent, std::string* program) {
    const QueryClassInfo* quake = FindQueryClass("QuakePing");
    return quake != nullptr &&
           bench::InstallTestGame(
               agent,
               std::string("[Games]\nGame1=Test Game\n\n[Test Game]\nExe=bin/testded\nGOF=testgame.gof\n"
                           "CmdLine=+exit stop -port %port%\nCfgDir=cfg\nexit=stop\nEngine=Test\nPing=") +
                   std::string(quake->clsid) + "\nQueryPortOffset=" + std::to_string(kQueryOffset) + "\n",
               "class TestGame\n{\n    [Display(\"Host Name\"), Default(\"Bench\")]\n    string hostname;\n"
               "    [Display(\"Current Level\"), Readonly]\n    string mapname;\n};\n",
               {ZV_GQPROBE_PATH, ZV_GAMESRVCOM_PATH}, program);
  }

  static bool WriteServers(const RealAgent& agent, const std::vector<ServerId>& servers) {
    const auto store = agent.UseStore();
    for (const ServerId& id : servers) {
      CGameServer server(0);
      server.SetIdentity(id.address, id.port);
      ServerSettingsRequest request;
      request.server = id;
      request.operation = SettingsWrite;
      request.affinityMask = 1;
      request.priorityClass = 0x20;
      request.text = "Test Game\nhostname=Bench server\n";
      if (server.SaveSettings(request, 1) != 1) return false;
    }
    RegCloseHives();
    return true;
  }

  void Fail(const RealAgent& agent, const std::string& what) {
    error_ = agent.error().empty() ? what : what + ": " + agent.error();
  }

  std::vector<Host> hosts_;
  std::string error_;
};

// The document's user interface for a benchmark: the logon check runs at once on the
// worker, the dialog answers with the benchmark's user, and each refreshed node is counted.
class BenchUi : public IDocumentUi {
 public:
  void SetDocument(CTolviDoc* document) { document_ = document; }
  int EnsureNodeLogon(const ServerTreeNode& node) override {
    return document_ != nullptr ? document_->EnsureLogon(node.hostId) : 0;
  }
  void ShowErrorString(uint32_t, const std::string&) override { ++errors_; }
  void NodeRefreshed(uint32_t) override {
    std::lock_guard<std::mutex> lock(lock_);
    ++refreshed_;
    if (document_ != nullptr) document_->NoticeHandled();
    changed_.notify_all();
  }
  void StatusTextChanged(const std::string&) override {}
  void ProgressChanged(int) override {}
  int AskLogon(const std::string&, std::string* user, std::string* password) override {
    *user = bench::kBenchUser;
    *password = bench::kBenchPassword;
    return 1;
  }
  void ShowProtocolError(const std::string&) override { ++errors_; }
  void ShowInformation(const std::string&) override {}
  void HostReachabilityChanged(uint64_t, bool reachable, const std::string&) override {
    if (!reachable) ++errors_;
  }

  // Waits until count more nodes were refreshed; false after a generous minute.
  bool WaitForRefreshes(int count) {
    std::unique_lock<std::mutex> lock(lock_);
    const int target = refreshed_ + count;
    return changed_.wait_for(lock, std::chrono::minutes(1), [&] { return refreshed_ >= target; });
  }
  int Errors() const { return errors_.load(); }

 private:
  CTolviDoc* document_ = nullptr;
  std::mutex lock_;
  std::condition_variable changed_;
  int refreshed_ = 0;
  std::atomic<int> errors_{0};
};

// The bare client's refresh of one host: the same requests on a connection of its own.
bool BareRefresh(const RealAgent& agent, const std::vector<ServerId>& servers) {
  BenchConnection connection;
  if (!agent.LogOn(connection)) return false;
  CMessageBuffer request;
  std::vector<uint8_t> reply;
  const auto exchange = [&]() { return connection.Exchange(request.GetBase(), request.GetUsed(), &reply); };
  if (!BuildListGamesRequest(FILETIME{}, request) || !exchange()) return false;
  if (!BuildServerRequest(ReqReadConsole, ServerId{kAgentServerAddress, 0}, request) || !exchange()) return false;
  if (!BuildPlainRequest(ReqListServers, request) || !exchange()) return false;
  for (const ServerId& server : servers) {
    ServerSettingsRequest read;
    read.server = server;
    if (!BuildServerSettingsRequest(read, request) || !exchange()) return false;
    if (!BuildServerRequest(ReqPingServer, server, request) || !exchange()) return false;
  }
  return BuildPlainRequest(ReqLogoff, request) && exchange();
}

void BM_ConsoleRefreshOfRunningHosts(benchmark::State& state) {
  const bool closedPort = state.range(0) != 0;
  Farm farm(closedPort);
  if (!farm.error().empty()) {
    state.SkipWithError(farm.error().c_str());
    return;
  }
  // The console's copy of the game's GOF file: the one beside the first agent.
  SetConsoleGofFolder(farm.hosts()[0].agent->folder() + "/data");
  CMasterConnection connection;
  connection.SetLocalPort(0);
  BenchUi ui;
  CTolviDoc document(connection, ui);
  ui.SetDocument(&document);
  std::vector<uint64_t> ids;
  for (int n = 0; n < kHosts; ++n) {
    CZentavelServer host;
    host.SetAddress(HostAddress(n), farm.hosts()[static_cast<size_t>(n)].agent->port());
    host.SetName("host " + std::to_string(n));
    ids.push_back(document.AddMaster(host));
  }
  // The passwords entered once, as an administrator would at the first refresh.
  document.QueueAllHosts();
  if (!ui.WaitForRefreshes(kHosts)) {
    state.SkipWithError("the first refresh did not end");
    return;
  }
  const Clock::time_point start = Clock::now();
  for (auto _ : state) {
    document.QueueAllHosts();
    if (!ui.WaitForRefreshes(kHosts)) {
      state.SkipWithError("a refresh did not end");
      return;
    }
  }
  const double refreshNs = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
  int answering = 0;
  int listed = 0;
  for (const uint64_t id : ids) {
    for (const auto& item : document.GetHost(id)->GetGameServers()) {
      ++listed;
      if (item->GetState() != 0 && item->GetRuleHostName().rfind("Bench ", 0) == 0) ++answering;
    }
  }
  if (ui.Errors() != 0 || listed != kHosts * kGamesPerHost) {
    state.SkipWithError("the refresh did not find every game server");
    return;
  }
  const Clock::time_point bareStart = Clock::now();
  for (int64_t i = 0; i < state.iterations(); ++i) {
    for (const Host& host : farm.hosts()) {
      if (!BareRefresh(*host.agent, host.servers)) {
        state.SkipWithError("the bare refresh failed");
        return;
      }
    }
  }
  const double bareNs = std::chrono::duration<double, std::nano>(Clock::now() - bareStart).count();
  state.counters["bare_ms"] = bareNs / static_cast<double>(state.iterations()) / 1e6;
  state.counters["ratio"] = bareNs > 0 ? refreshNs / bareNs : 0;
  state.counters["answering"] = answering;
  state.counters["game_servers"] = listed;
  SetConsoleGofFolder("");
}
BENCHMARK(BM_ConsoleRefreshOfRunningHosts)
    ->ArgName("closed_port_per_host")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

}  // namespace

#endif
