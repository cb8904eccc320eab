// The agent's request path against the physical limit: a small client logs on to the real
// zentavel and sends one request in a loop over 1 and 10 connections (every one a session
// of the same account, as a console's pool of connections is), and beside it, in
// the same run and taking turns with it, a minimal server of the same request and reply
// shape (a blocking thread per connection that reads one framed request and sends the
// bytes the agent answered). Each benchmark prints requests per second, p50 and p99 of
// both and their ratio (agent / baseline; 1 is the limit).
//
// Paths: ReqIsServerRunning, the agent log read (ReqReadConsole of the agent's own
// address), ReqListServers with no stored records and with three, ReqDiagnostics.
//
// Built where the build has the agent (bench/CMakeLists.txt defines ZV_ZENTAVEL_PATH).
// The agent runs with a store of its own under a temporary folder.
#if defined(ZV_ZENTAVEL_PATH)

#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "agent/agent_server.h"
#include "agent/game_server_record.h"
#include "bench/real_agent_fixture.h"
#include "platform/registry/registry.h"
#include "platform/socket_address.h"
#include "shared/console_protocol.h"
#include "shared/protocol_records.h"
#include "shared/registry_key.h"

namespace {

using Clock = std::chrono::steady_clock;
using Connection = bench::BenchConnection;
using bench::RealAgent;

constexpr uint32_t kLoopback = bench::kBenchLoopback;
constexpr int kMaxConnections = 10;  // the agent's connection threads
constexpr int kRounds = 5;           // turns of agent and baseline; the median counts
constexpr auto kRoundTime = std::chrono::milliseconds(300);

// The minimal server: a listener and one blocking thread per connection, each reading a
// framed request and sending the reply it was given.
class MinimalServer {
 public:
  bool Start() {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0) return false;
    const int one = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    const sockaddr_in sa = MakeSocketAddress(kLoopback, 0);
    if (bind(listener_, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0 ||
        listen(listener_, kMaxConnections) != 0) {
      return false;
    }
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&bound), &length);
    port_ = ntohs(bound.sin_port);
    for (int i = 0; i < kMaxConnections; ++i) threads_.emplace_back([this] { Serve(); });
    return true;
  }
  ~MinimalServer() {
    if (listener_ >= 0) shutdown(listener_, SHUT_RDWR);
    for (std::thread& thread : threads_) thread.join();
    if (listener_ >= 0) close(listener_);
  }
  uint16_t Port() const { return port_; }
  // The reply every request gets from now on; set while no client runs.
  void SetReply(std::vector<uint8_t> reply) { reply_ = std::move(reply); }

 private:
  void Serve() {
    for (;;) {
      const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      const int one = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      std::vector<uint8_t> area(4096);
      for (;;) {
        size_t have = 0;
        size_t need = 6;
        bool ok = true;
        while (have < need) {
          const ssize_t n = recv(fd, area.data() + have, area.size() - have, 0);
          if (n <= 0) {
            ok = false;
            break;
          }
          have += static_cast<size_t>(n);
          if (have >= 6) need = std::max<size_t>(6, area[4] | static_cast<size_t>(area[5]) << 8);
        }
        if (!ok) break;
        if (send(fd, reply_.data(), reply_.size(), MSG_NOSIGNAL) < 0) break;
      }
      close(fd);
    }
  }
  int listener_ = -1;
  uint16_t port_ = 0;
  std::vector<std::thread> threads_;
  std::vector<uint8_t> reply_;
};

// The agent, its store and its logged-on connections, for the whole program.
struct AgentFixture {
  // Destroyed from the last: the baseline's connections close before the minimal server
  // joins the threads that serve them, and the agent's before it stops.
  RealAgent agent{"agent"};
  Connection connections[kMaxConnections];
  MinimalServer minimal;
  Connection baseline[kMaxConnections];
  std::string error;

  AgentFixture() {
    if (!agent.WriteUser() || !agent.Start()) {
      error = agent.error();
      return;
    }
    for (Connection& connection : connections) {
      if (!agent.LogOn(connection)) {
        error = "cannot log on to the agent";
        return;
      }
    }
    if (!minimal.Start()) {
      error = "cannot start the minimal server";
      return;
    }
    for (Connection& connection : baseline) {
      if (!connection.Connect(kLoopback, minimal.Port())) error = "cannot reach the minimal server";
    }
  }

  // Three stored game server records, or none. Written by this process while the agent
  // runs: it reads the store anew for every request.
  bool SetRecords(int count) {
    const auto store = agent.UseStore();
    CRegistryKey servers(HKEY_LOCAL_MACHINE);
    if (!servers.Open(HKEY_LOCAL_MACHINE, kServersKeyPath, 1)) return false;
    for (int i = 0; i < 3; ++i) {
      const std::string name = "127.0.0.1:" + std::to_string(27500 + i);
      if (i < count) {
        CRegistryKey record(HKEY_LOCAL_MACHINE);
        const std::string path = std::string(kServersKeyPath) + "\\" + name;
        if (!record.Open(HKEY_LOCAL_MACHINE, path.c_str(), 1) || !record.SetString(kGameValue, "quake")) {
          return false;
        }
      } else {
        servers.DeleteKey(name.c_str());
      }
    }
    return true;
  }
};

AgentFixture& Fixture() {
  static AgentFixture* const fixture = [] {
    auto* made = new AgentFixture();
    std::atexit([] { delete &Fixture(); });
    return made;
  }();
  return *fixture;
}

struct RoundResult {
  double perSecond = 0;
  std::vector<uint32_t> latenciesNs;
};

// connections clients, each sending request in a loop on its own connection for one round.
bool RunRound(Connection* connections, int count, const std::vector<uint8_t>& request,
              size_t replySize, RoundResult* result) {
  std::vector<std::vector<uint32_t>> latencies(static_cast<size_t>(count));
  std::atomic<bool> failed{false};
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  const Clock::time_point start = Clock::now() + std::chrono::milliseconds(5);
  const Clock::time_point end = start + kRoundTime;
  for (int i = 0; i < count; ++i) {
    threads.emplace_back([&, i] {
      std::vector<uint8_t> reply;
      std::vector<uint32_t>& mine = latencies[static_cast<size_t>(i)];
      mine.reserve(200000);
      while (!go.load()) std::this_thread::yield();
      for (Clock::time_point now = Clock::now(); now < end;) {
        if (!connections[i].Exchange(request.data(), request.size(), &reply) || reply.size() != replySize) {
          failed.store(true);
          return;
        }
        const Clock::time_point done = Clock::now();
        mine.push_back(static_cast<uint32_t>(std::chrono::nanoseconds(done - now).count()));
        now = done;
      }
    });
  }
  std::this_thread::sleep_until(start);
  go.store(true);
  for (std::thread& thread : threads) thread.join();
  size_t total = 0;
  for (auto& mine : latencies) {
    total += mine.size();
    result->latenciesNs.insert(result->latenciesNs.end(), mine.begin(), mine.end());
  }
  result->perSecond = static_cast<double>(total) / std::chrono::duration<double>(kRoundTime).count();
  return !failed.load();
}

double Percentile(std::vector<uint32_t>& values, double fraction) {
  if (values.empty()) return 0;
  const size_t index = std::min(values.size() - 1, static_cast<size_t>(fraction * static_cast<double>(values.size())));
  std::nth_element(values.begin(), values.begin() + static_cast<long>(index), values.end());
  return values[index] / 1000.0;  // microseconds
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

// Records: -1 leaves the store alone.
void RunPath(benchmark::State& state, const std::vector<uint8_t>& request, int records) {
  AgentFixture& fixture = Fixture();
  if (!fixture.error.empty()) {
    state.SkipWithError(fixture.error.c_str());
    return;
  }
  if (records >= 0 && !fixture.SetRecords(records)) {
    state.SkipWithError("cannot write the records");
    return;
  }
  const int connections = static_cast<int>(state.range(0));
  // The agent's reply is what the minimal server sends.
  std::vector<uint8_t> reply;
  if (!fixture.connections[0].Exchange(request.data(), request.size(), &reply)) {
    state.SkipWithError("the agent does not answer");
    return;
  }
  fixture.minimal.SetReply(reply);

  std::vector<double> agentRates;
  std::vector<double> baseRates;
  RoundResult agentAll;
  RoundResult baseAll;
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      RoundResult agentRound;
      RoundResult baseRound;
      if (!RunRound(fixture.connections, connections, request, reply.size(), &agentRound) ||
          !RunRound(fixture.baseline, connections, request, reply.size(), &baseRound)) {
        state.SkipWithError("an exchange failed");
        return;
      }
      agentRates.push_back(agentRound.perSecond);
      baseRates.push_back(baseRound.perSecond);
      agentAll.latenciesNs.insert(agentAll.latenciesNs.end(), agentRound.latenciesNs.begin(),
                                  agentRound.latenciesNs.end());
      baseAll.latenciesNs.insert(baseAll.latenciesNs.end(), baseRound.latenciesNs.begin(),
                                 baseRound.latenciesNs.end());
    }
    state.SetIterationTime(2.0 * kRounds * std::chrono::duration<double>(kRoundTime).count());
  }
  const double agentRate = Median(agentRates);
  const double baseRate = Median(baseRates);
  state.counters["agent_rps"] = agentRate;
  state.counters["base_rps"] = baseRate;
  state.counters["ratio"] = baseRate > 0 ? agentRate / baseRate : 0;
  state.counters["agent_p50_us"] = Percentile(agentAll.latenciesNs, 0.50);
  state.counters["agent_p99_us"] = Percentile(agentAll.latenciesNs, 0.99);
  state.counters["base_p50_us"] = Percentile(baseAll.latenciesNs, 0.50);
  state.counters["base_p99_us"] = Percentile(baseAll.latenciesNs, 0.99);
  state.counters["reply_bytes"] = static_cast<double>(reply.size());
}

std::vector<uint8_t> Bytes(const CMessageBuffer& message) {
  return std::vector<uint8_t>(message.GetBase(), message.GetBase() + message.GetUsed());
}

void BM_IsServerRunning(benchmark::State& state) {
  CMessageBuffer request;
  BuildServerRequest(ReqIsServerRunning, ServerId{kLoopback, 27500}, request);
  RunPath(state, Bytes(request), -1);
}

void BM_AgentLogRead(benchmark::State& state) {
  CMessageBuffer request;
  BuildServerRequest(ReqReadConsole, ServerId{kAgentServerAddress, 0}, request);
  RunPath(state, Bytes(request), -1);
}

void BM_ListServersNoRecords(benchmark::State& state) {
  CMessageBuffer request;
  BuildPlainRequest(ReqListServers, request);
  RunPath(state, Bytes(request), 0);
}

void BM_ListServersThreeRecords(benchmark::State& state) {
  CMessageBuffer request;
  BuildPlainRequest(ReqListServers, request);
  RunPath(state, Bytes(request), 3);
}

// Host memory and the CPU usage figures; the first request starts the sampler.
void BM_Diagnostics(benchmark::State& state) {
  CMessageBuffer request;
  BuildPlainRequest(ReqDiagnostics, request);
  RunPath(state, Bytes(request), -1);
}

#define ZV_AGENT_BENCH(name) \
  BENCHMARK(name)->Arg(1)->Arg(10)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond)
ZV_AGENT_BENCH(BM_IsServerRunning);
ZV_AGENT_BENCH(BM_AgentLogRead);
ZV_AGENT_BENCH(BM_ListServersNoRecords);
ZV_AGENT_BENCH(BM_ListServersThreeRecords);
ZV_AGENT_BENCH(BM_Diagnostics);

}  // namespace

#endif  // ZV_ZENTAVEL_PATH
