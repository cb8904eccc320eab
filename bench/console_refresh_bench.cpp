// The console's whole refresh of many hosts with running games: real zentavel agents
// (each on 127.0.0.x with a store of its own, its user hashed at the default cost as a
// real one is), each running the tests' game program for several game servers whose
// queries a fake NetQuake server answers through the agent's real query server. The
// console's document refreshes every host as its workers do (a logon on each host, since
// each connection of the pool moves from host to host; the game list and GOF files, the agent log,
// the game server list, every server's settings and, through the agent, its query),
// beside a bare client that sends the same requests on a connection of its own per host,
// framing them and nothing more. The document refreshes kMaxUnitThreads hosts side by side,
// as the console does. Counters: the bare refresh's time (bare_ms), refresh over bare
// (ratio), the round that first met the troubled ports or agent (first_round_ms; for the
// ports the first round, which also logs on to every host; for the hung agent the time
// until every other host was refreshed beside its first meeting, and hung_unit_ms until
// that meeting ended at the reply bound), the game servers found answering, and the
// sessions that the console still held at the agents 10 s after its last round
// (sessions_held in all, sessions_max at one agent; counted as the connections the
// machine has established towards each agent).
//
// Rows by the troubled part (the second argument), for the hosts of the first:
//   0  every query port answers;
//   1  5 % of the query ports are closed (a game server runs there, but nothing answers
//      its queries, as when its port is taken or its map missing);
//   2  5 % of the query ports drop every query (a firewall that drops, a hung game);
//   3  one agent takes the logon and then answers nothing (stopped by a signal);
//   4  all ten query ports of 5 hosts drop every query;
//   5  20 % of the query ports drop every query, two on each host.
// The timed rounds follow the round that first meets them. The
// bare client skips what the console then leaves to its background checks (the silent
// ports' queries, the silent agent). ZV_BENCH_REFRESH_HOSTS sets the hosts (20 by default;
// 100 is the size the console is meant for, and needs a machine of its own for a while).
//
// Built where the build has the agent, the query server, the component and the test game
// (bench/CMakeLists.txt defines ZV_ZENTAVEL_PATH and the others then).
#if defined(ZV_CONSOLE_CORE) && defined(ZV_ZENTAVEL_PATH) && defined(ZV_TEST_GAME_PATH) && \
    defined(ZV_GQPROBE_PATH)

#include <benchmark/benchmark.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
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
#include "testing/established_connections.h"
#include "testing/fake_game_server.h"
#include "testing/run_program.h"
#include "testing/spawn_agent.h"

namespace {

using bench::BenchConnection;
using bench::RealAgent;
using Clock = std::chrono::steady_clock;

constexpr int kGamesPerHost = 10;
constexpr int kTroubledPercent = 5;
constexpr int kQueryOffset = 5;
constexpr uint32_t kGameAddress = 0x0100007F;  // the fake game servers answer on 127.0.0.1
constexpr auto kRoundTimeout = std::chrono::minutes(10);  // only a hang meets it

enum Trouble { kNone = 0, kClosedPorts = 1, kSilentPorts = 2, kSilentAgent = 3, kSilentHosts = 4, kSilentPairs = 5 };
constexpr int kWhollySilentHosts = 5;
constexpr int kSilentPerHost = 2;
// How long after its last round the console's sessions are counted.
constexpr auto kSessionsAfter = std::chrono::seconds(10);

int BenchHosts() {
  const char* text = std::getenv("ZV_BENCH_REFRESH_HOSTS");
  const int hosts = text != nullptr ? std::atoi(text) : 0;
  return hosts > 0 && hosts <= 200 ? hosts : 20;
}

uint32_t HostAddress(int n) { return 0x7F | static_cast<uint32_t>(40 + n) << 24; }  // 127.0.0.40+

// A UDP port on 127.0.0.1 where nothing listens, below the range the system hands out to
// sockets bound to port 0: no later socket of the run takes it.
uint16_t ClosedPort(int n) {
  for (int port = 21000 + 7 * n; port < 32000; ++port) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = kGameAddress;
    address.sin_port = htons(static_cast<uint16_t>(port));
    const bool free = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    if (free) return static_cast<uint16_t>(port);
  }
  return 0;
}

// One agent with its running game servers; on a troubled host the first servers' query
// ports are closed or silent.
struct Host {
  std::unique_ptr<RealAgent> agent;
  std::vector<std::unique_ptr<FakeGameServer>> games;
  std::vector<std::unique_ptr<FakeGameServer>> silent;  // without rules: they drop every query
  std::vector<ServerId> servers;
};

class Farm {
 public:
  Farm(int hosts, Trouble trouble) {
    const int troubledPorts = hosts * kGamesPerHost * kTroubledPercent / 100;
    for (int n = 0; n < hosts && error_.empty(); ++n) {
      // How many of the host's first ports are troubled.
      int troubled = 0;
      if (trouble == kClosedPorts || trouble == kSilentPorts) troubled = n < troubledPorts ? 1 : 0;
      if (trouble == kSilentHosts) troubled = n < kWhollySilentHosts ? kGamesPerHost : 0;
      if (trouble == kSilentPairs) troubled = kSilentPerHost;
      AddHost(n, trouble == kClosedPorts ? kClosedPorts : kSilentPorts, troubled);
    }
  }
  const std::string& error() const { return error_; }
  const std::vector<Host>& hosts() const { return hosts_; }

 private:
  void AddHost(int n, Trouble trouble, int troubled) {
    Host host;
    host.agent = std::make_unique<RealAgent>("refresh", HostAddress(n));
    RealAgent& agent = *host.agent;
    std::string program;
    if (!Install(agent, &program)) return Fail(agent, "cannot install the game");
    for (int g = 0; g < kGamesPerHost; ++g) {
      uint16_t queryPort = 0;
      if (g < troubled && trouble == kClosedPorts) {
        queryPort = ClosedPort(n);
      } else if (g < troubled) {
        host.silent.push_back(std::make_unique<FakeGameServer>());
        if (host.silent.back()->Start() != 1) return Fail(agent, "cannot start a silent port");
        queryPort = host.silent.back()->Port();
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
    if (!WriteServers(agent, host.servers) ||
        !agent.WriteUser(bench::kBenchUser, bench::kBenchPassword, kDefaultPasswordHashCost) ||
        !agent.Start(program)) {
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
  int EnsureNodeLogon(CHostSession& unit, const ServerTreeNode& node) override {
    return document_ != nullptr ? document_->EnsureLogon(unit, node.hostId) : 0;
  }
  void ShowErrorString(uint32_t, const std::string&) override { ++errors_; }
  void NodeRefreshed(uint32_t nodeId) override {
    std::lock_guard<std::mutex> lock(lock_);
    ++refreshed_;
    if (nodeId != excluded_) ++others_;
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
  void HostReachabilityChanged(uint64_t, bool reachable, const std::string&, bool) override {
    if (!reachable) ++unreachable_;
  }
  void HostAdded(uint64_t, uint32_t) override {}
  void HostRemoving(uint64_t, uint32_t) override {}
  void HostsReplaced() override {}

  // The refreshes so far: all of them, and those of nodes but the excluded one.
  int Refreshed() {
    std::lock_guard<std::mutex> lock(lock_);
    return refreshed_;
  }
  int Others() {
    std::lock_guard<std::mutex> lock(lock_);
    return others_;
  }
  void Exclude(uint32_t nodeId) {
    std::lock_guard<std::mutex> lock(lock_);
    excluded_ = nodeId;
  }
  // Waits until so many nodes were refreshed in all (or but the excluded one); false
  // after a time only a hang takes.
  bool WaitForRefreshed(int total) {
    std::unique_lock<std::mutex> lock(lock_);
    return changed_.wait_for(lock, kRoundTimeout, [&] { return refreshed_ >= total; });
  }
  bool WaitForOthers(int total) {
    std::unique_lock<std::mutex> lock(lock_);
    return changed_.wait_for(lock, kRoundTimeout, [&] { return others_ >= total; });
  }
  int Errors() const { return errors_.load(); }
  int Unreachable() const { return unreachable_.load(); }

 private:
  CTolviDoc* document_ = nullptr;
  std::mutex lock_;
  std::condition_variable changed_;
  int refreshed_ = 0;
  int others_ = 0;
  uint32_t excluded_ = 0;
  std::atomic<int> errors_{0};
  std::atomic<int> unreachable_{0};
};

// The bare client's refresh of one host: the same requests on a connection of its own;
// the queries of the servers given.
bool BareRefresh(const RealAgent& agent, const std::vector<ServerId>& servers, const std::vector<ServerId>& queried) {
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
    if (std::find(queried.begin(), queried.end(), server) == queried.end()) continue;
    if (!BuildServerRequest(ReqPingServer, server, request) || !exchange()) return false;
  }
  return BuildPlainRequest(ReqLogoff, request) && exchange();
}

void BM_ConsoleRefreshOfRunningHosts(benchmark::State& state) {
  const int hostCount = static_cast<int>(state.range(0));
  const Trouble trouble = static_cast<Trouble>(state.range(1));
  Farm farm(hostCount, trouble);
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
  for (int n = 0; n < hostCount; ++n) {
    CZentavelServer host;
    host.SetAddress(HostAddress(n), farm.hosts()[static_cast<size_t>(n)].agent->port());
    host.SetName("host " + std::to_string(n));
    ids.push_back(document.AddMaster(host));
  }
  // The passwords entered once, as an administrator would at the first refresh, which
  // meets the troubled ports first.
  Clock::time_point first = Clock::now();
  document.QueueAllHosts();
  if (!ui.WaitForRefreshed(hostCount)) {
    state.SkipWithError("the first refresh did not end");
    return;
  }
  double firstNs = std::chrono::duration<double, std::nano>(Clock::now() - first).count();
  // The silent agent: the last host's, which the rounds meet after all the others.
  const RealAgent& lastAgent = *farm.hosts().back().agent;
  struct Resume {
    pid_t pid;
    ~Resume() {
      if (pid > 0) kill(pid, SIGCONT);
    }
  } resume{trouble == kSilentAgent ? lastAgent.pid() : -1};
  double hungNs = 0;
  if (resume.pid > 0) {
    PauseAgent(resume.pid);
    // The round that meets the silent agent first: the other hosts, then its own unit.
    ui.Exclude(document.FindHostNode(ids.back()));
    const int others = ui.Others();
    const int all = ui.Refreshed();
    first = Clock::now();
    document.QueueAllHosts();
    if (!ui.WaitForOthers(others + hostCount - 1)) {
      state.SkipWithError("the other hosts' refreshes beside the silent agent did not end");
      return;
    }
    firstNs = std::chrono::duration<double, std::nano>(Clock::now() - first).count();
    if (!ui.WaitForRefreshed(all + hostCount)) {
      state.SkipWithError("the round that met the silent agent did not end");
      return;
    }
    hungNs = std::chrono::duration<double, std::nano>(Clock::now() - first).count();
  }
  const Clock::time_point start = Clock::now();
  for (auto _ : state) {
    const int before = ui.Refreshed();
    document.QueueAllHosts();
    if (!ui.WaitForRefreshed(before + hostCount)) {
      state.SkipWithError("a refresh did not end");
      return;
    }
  }
  const double refreshNs = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
  // What the console keeps at the agents once it has nothing to do there.
  std::this_thread::sleep_for(kSessionsAfter);
  size_t sessions = 0;
  size_t mostAtOne = 0;
  for (const Host& host : farm.hosts()) {
    const size_t held = EstablishedConnectionsTo(host.agent->address(), host.agent->port());
    sessions += held;
    mostAtOne = std::max(mostAtOne, held);
  }
  int answering = 0;
  int listed = 0;
  for (const uint64_t id : ids) {
    for (const auto& item : document.GetHost(id)->GetGameServers()) {
      ++listed;
      if (item->GetState() != 0 && item->GetRuleHostName().rfind("Bench ", 0) == 0) ++answering;
    }
  }
  if (ui.Errors() != 0 || ui.Unreachable() != (trouble == kSilentAgent ? 1 : 0) ||
      listed != hostCount * kGamesPerHost) {
    state.SkipWithError("the refresh did not find every game server");
    return;
  }
  const Clock::time_point bareStart = Clock::now();
  for (int64_t i = 0; i < state.iterations(); ++i) {
    for (const Host& host : farm.hosts()) {
      if (resume.pid > 0 && host.agent->pid() == resume.pid) continue;
      std::vector<ServerId> queried = host.servers;
      queried.erase(queried.begin(), queried.begin() + static_cast<std::ptrdiff_t>(host.silent.size()));
      if (!BareRefresh(*host.agent, host.servers, queried)) {
        state.SkipWithError("the bare refresh failed");
        return;
      }
    }
  }
  const double bareNs = std::chrono::duration<double, std::nano>(Clock::now() - bareStart).count();
  state.counters["bare_ms"] = bareNs / static_cast<double>(state.iterations()) / 1e6;
  state.counters["ratio"] = bareNs > 0 ? refreshNs / bareNs : 0;
  state.counters["first_round_ms"] = firstNs / 1e6;
  if (hungNs > 0) state.counters["hung_unit_ms"] = hungNs / 1e6;
  state.counters["answering"] = answering;
  state.counters["game_servers"] = listed;
  state.counters["sessions_held"] = static_cast<double>(sessions);
  state.counters["sessions_max"] = static_cast<double>(mostAtOne);
  SetConsoleGofFolder("");
}
BENCHMARK(BM_ConsoleRefreshOfRunningHosts)
    ->ArgNames({"hosts", "trouble"})
    ->Args({BenchHosts(), kNone})
    ->Args({BenchHosts(), kClosedPorts})
    ->Args({BenchHosts(), kSilentPorts})
    ->Args({BenchHosts(), kSilentAgent})
    ->Args({BenchHosts(), kSilentHosts})
    ->Args({BenchHosts(), kSilentPairs})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

}  // namespace

#endif
