// The console document's threads: how many an idle document keeps, and how many a round
// of refreshes of many hosts takes. The hosts are fake agents on loopback, served by a
// child process (so that none of their threads is counted here), each answering the
// console protocol as far as a refresh asks: a logon, the user, an empty game list and
// console, and one running game server with its settings and its query. On every second
// host that game server's query port is silent: the agent answers the query only after
// the wait that the real agent's query takes for a port that never answers
// (ZV_BENCH_SILENT_QUERY_MS, 3000 ms by default: two waits of 1500 ms), and with no answer.
//
// The threads are the entries of /proc/self/task, the connections the sockets among the
// entries of /proc/self/fd; both are read every kSample while the round runs.
//
// Counters:
//   baseline_threads  the bare process, before the document (the baseline);
//   idle_threads      the empty document, just made;
//   idle_ratio        idle_threads over baseline_threads;
//   round_threads     peak of a first round of every host (logons, the silent queries)
//                     from QueueAllHosts until every host was refreshed and the document
//                     is idle; round_ratio is it over baseline_threads;
//   round_ms          that round's wall time;
//   round_sockets     peak of the sockets open meanwhile;
//   again_threads, again_ms  the same for the next round (logged on, the silent game
//                     servers known and left to the check);
//   check_threads     peak while the document's background check asks the silent game
//                     servers again (the check's pause shortened; sampled for two silent
//                     queries and a second);
//   after_threads     the document idle again after all that (the check's usual pause
//                     back, its look in progress ended).
//
//   cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release && ninja -C build/bench -j3 zv_bench &&
//   build/bench/bin/zv_bench --benchmark_filter=BM_ConsoleThreads
//
// ZV_BENCH_THREAD_HOSTS sets the hosts (100 by default, the size the console is meant for).
// The document's calls are the few in DocumentRound below, so that a new document API
// needs only them changed.
#if defined(ZV_CONSOLE_CORE)

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "console/tests/fake_document_ui.h"
#include "console/tolvi_doc.h"
#include "shared/console_protocol.h"
#include "shared/protocol_records.h"
#include "shared/tcp_socket.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kLoopback = 0x0100007F;  // 127.0.0.1 in socket byte order
constexpr auto kSample = std::chrono::milliseconds(2);
constexpr auto kRoundBound = std::chrono::minutes(5);  // only a hang meets it
constexpr char kUser[] = "admin";
constexpr char kPassword[] = "bench-password";
// How many hosts a look of the background check asks at once, at least (only the bound of
// the wait for the look's end).
constexpr int kLookWidth = 16;

int EnvNumber(const char* name, int fallback, int most) {
  const char* text = std::getenv(name);
  const int value = text != nullptr ? std::atoi(text) : 0;
  return value > 0 && value <= most ? value : fallback;
}

// Entries of a /proc folder of this process whose link starts with prefix ("" = all).
int CountEntries(const char* folder, const char* prefix) {
  DIR* dir = opendir(folder);
  if (dir == nullptr) return -1;
  int count = 0;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    if (*prefix == '\0') {
      ++count;
      continue;
    }
    char link[64];
    const std::string path = std::string(folder) + "/" + entry->d_name;
    const ssize_t size = readlink(path.c_str(), link, sizeof link - 1);
    if (size > 0 && std::strncmp(link, prefix, std::min<size_t>(static_cast<size_t>(size), std::strlen(prefix))) == 0) {
      ++count;
    }
  }
  closedir(dir);
  return count;
}
int Threads() { return CountEntries("/proc/self/task", ""); }
int Sockets() { return CountEntries("/proc/self/fd", "socket:"); }

// The game server that host n lists: a port of its own on 127.0.0.1.
ServerId GameServerOf(int n) { return ServerId{kLoopback, static_cast<uint16_t>(30000 + n)}; }

// One host's agent, in the child process: every request answered as a refresh expects.
class FakeAgent {
 public:
  FakeAgent(CTcpSocket& listener, bool silentQuery, int silentMs, int n)
      : listener_(listener), silentQuery_(silentQuery), silentMs_(silentMs), n_(n) {}

  void Serve() {
    for (;;) {
      auto connection = std::make_unique<CTcpSocket>();
      if (!listener_.Accept(*connection)) return;
      std::thread([this, socket = std::move(connection)] { ServeConnection(*socket); }).detach();
    }
  }

 private:
  void ServeConnection(CTcpSocket& socket) {
    std::vector<uint8_t> area(65536);
    for (;;) {
      size_t length = 0;
      if (ReceiveRequest(socket, area.data(), area.size(), &length) != FrameResult::Complete) return;
      MessageHeader header;
      if (!ReadMessageHeader(area.data(), length, &header)) return;
      CMessageBuffer out(static_cast<size_t>(0));
      if (!Answer(header, area.data(), length, out)) return;
      if (!socket.Send(out.GetBase(), out.GetUsed())) return;
    }
  }

  bool Answer(const MessageHeader& header, const uint8_t* request, size_t length, CMessageBuffer& out) const {
    switch (header.code) {
      case ReqPeerAddress: return BuildPeerAddressReply(header, kLoopback, out) != 0;
      case ReqGetUser: {
        GetUserReply user;
        user.name = kUser;
        user.rights = 0xFFFFFFFFu;
        return BuildGetUserReply(header, user, 1, StatusOk, out) != 0;
      }
      case ReqListGames: return BuildListGamesReply(header, GameListReply{}, out) != 0;
      case ReqReadConsole: return BuildReadConsoleReply(header, "", out) != 0;
      case ReqListServers: return BuildListServersReply(header, {GameServerOf(n_)}, out) != 0;
      case ReqServerSettings: {
        ServerSettingsReply settings;
        settings.running = 1;
        settings.text = "Test Game\nhostname=Bench " + std::to_string(n_) + "\n";
        return BuildServerSettingsReply(header, settings, out) != 0;
      }
      case ReqPingServer: {
        ServerId server;
        if (!ReadServerRequest(request, length, &server)) return false;
        if (silentQuery_) {
          // What the real agent answers once its query of a silent port has given up.
          std::this_thread::sleep_for(std::chrono::milliseconds(silentMs_));
          return BuildPingReply(header, server, 0, nullptr, 0, out) != 0;
        }
        const std::string ping = "hostname=Bench " + std::to_string(n_) + std::string(1, '\0') + "mapname=dm4" +
                                 std::string(2, '\0');
        return BuildPingReply(header, server, 1, reinterpret_cast<const uint8_t*>(ping.data()), ping.size(),
                              out) != 0;
      }
      default: return BuildHeaderReply(header, 1, StatusOk, out) != 0;
    }
  }

  CTcpSocket& listener_;
  const bool silentQuery_;
  const int silentMs_;
  const int n_;
};

// The fake agents in a child process of their own, which ends with this object (or with
// this process).
class AgentFarm {
 public:
  AgentFarm(int hosts, int silentMs) {
    std::vector<std::unique_ptr<CTcpSocket>> listeners;
    for (int n = 0; n < hosts; ++n) {
      auto listener = std::make_unique<CTcpSocket>();
      if (!listener->Create(0, kLoopback) || !listener->Listen(64)) return;
      ports_.push_back(listener->GetLocalPort());
      listeners.push_back(std::move(listener));
    }
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      std::vector<std::unique_ptr<FakeAgent>> agents;
      std::vector<std::thread> serving;
      for (int n = 0; n < hosts; ++n) {
        agents.push_back(std::make_unique<FakeAgent>(*listeners[static_cast<size_t>(n)], n % 2 == 1, silentMs, n));
        serving.emplace_back([agent = agents.back().get()] { agent->Serve(); });
      }
      for (std::thread& thread : serving) thread.join();
      _exit(0);
    }
    // The listeners are the child's: closed here as the vector goes.
  }
  ~AgentFarm() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  AgentFarm(const AgentFarm&) = delete;
  AgentFarm& operator=(const AgentFarm&) = delete;

  bool ok() const { return pid_ > 0; }
  const std::vector<uint16_t>& ports() const { return ports_; }

 private:
  std::vector<uint16_t> ports_;
  pid_t pid_ = -1;
};

struct Peak {
  int threads = 0;
  int sockets = 0;
  void Sample() {
    threads = std::max(threads, Threads());
    sockets = std::max(sockets, Sockets());
  }
};

// Every call of the document that the benchmark makes.
class DocumentRound {
 public:
  DocumentRound() : document_(connection_, ui_) {
    ui_.SetDocument(&document_);
  }
  ~DocumentRound() { ui_.SetDocument(nullptr); }

  void AddHosts(const std::vector<uint16_t>& ports) {
    std::vector<console_test::FakeDocumentUi::DialogAnswer> answers;
    for (size_t n = 0; n < ports.size(); ++n) {
      CZentavelServer host;
      host.SetAddress(kLoopback, ports[n]);
      host.SetName("host " + std::to_string(n));
      const uint64_t id = document_.AddMaster(host);
      if (id != 0) nodes_.push_back(document_.FindHostNode(id));
      answers.push_back({true, kUser, kPassword});
    }
    ui_.AnswerDialogs(std::move(answers));
  }
  size_t HostCount() const { return nodes_.size(); }

  // Queues every host and samples until each was refreshed once more and the document is
  // idle; false at kRoundBound.
  bool Round(Peak& peak) {
    std::vector<size_t> before;
    for (const uint32_t node : nodes_) before.push_back(ui_.RefreshCount(node));
    document_.QueueAllHosts();
    const Clock::time_point bound = Clock::now() + kRoundBound;
    for (;;) {
      peak.Sample();
      bool done = document_.IsIdle();
      for (size_t n = 0; done && n < nodes_.size(); ++n) done = ui_.RefreshCount(nodes_[n]) > before[n];
      if (done) return true;
      if (Clock::now() > bound) return false;
      std::this_thread::sleep_for(kSample);
    }
  }

  // The background check of the silent game servers, asked to look every pauseMs.
  void CheckSilentEvery(uint32_t pauseMs) { document_.SetSilentRecheckMs(pauseMs); }
  void CheckSilentAsUsual() { document_.SetSilentRecheckMs(kSilentRecheckMs); }

  int Errors() const {
    return static_cast<int>(ui_.ErrorStrings().size() + ui_.ProtocolErrors().size() + ui_.Announced().size());
  }

 private:
  CMasterConnection connection_;
  console_test::FakeDocumentUi ui_;
  CTolviDoc document_;
  std::vector<uint32_t> nodes_;
};

void BM_ConsoleThreads(benchmark::State& state) {
  const int hosts = EnvNumber("ZV_BENCH_THREAD_HOSTS", 100, 500);
  const int silentMs = EnvNumber("ZV_BENCH_SILENT_QUERY_MS", 3000, 60000);
  AgentFarm farm(hosts, silentMs);
  if (!farm.ok()) {
    state.SkipWithError("cannot start the fake agents");
    return;
  }
  const int baseline = Threads();
  int idle = 0;
  int after = 0;
  double roundMs = 0;
  double againMs = 0;
  Peak round;
  Peak again;
  Peak check;
  for (auto _ : state) {
    DocumentRound document;
    idle = Threads();
    document.AddHosts(farm.ports());
    const Clock::time_point start = Clock::now();
    if (!document.Round(round)) {
      state.SkipWithError("the round did not end");
      return;
    }
    roundMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    const Clock::time_point next = Clock::now();
    if (!document.Round(again)) {
      state.SkipWithError("the second round did not end");
      return;
    }
    againMs = std::chrono::duration<double, std::milli>(Clock::now() - next).count();
    if (document.Errors() != 0) {
      state.SkipWithError("the rounds met errors");
      return;
    }
    // The check's look at the silent game servers, each waiting out its query.
    document.CheckSilentEvery(100);
    const Clock::time_point checkEnd = Clock::now() + std::chrono::milliseconds(2 * silentMs + 1000);
    while (Clock::now() < checkEnd) {
      check.Sample();
      std::this_thread::sleep_for(kSample);
    }
    // Its usual pause again, and the look in progress left to end.
    document.CheckSilentAsUsual();
    // A look asks each host's silent game servers in turn, at least kLookWidth hosts at a time.
    const int queriesPerLook = (hosts / 2 + kLookWidth - 1) / kLookWidth;
    const Clock::time_point afterBound = Clock::now() + std::chrono::milliseconds((queriesPerLook + 1) * silentMs + 2000);
    while (Threads() > idle && Clock::now() < afterBound) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    after = Threads();
  }
  state.counters["hosts"] = hosts;
  state.counters["baseline_threads"] = baseline;
  state.counters["idle_threads"] = idle;
  state.counters["idle_ratio"] = baseline > 0 ? static_cast<double>(idle) / baseline : 0;
  state.counters["round_threads"] = round.threads;
  state.counters["round_ratio"] = baseline > 0 ? static_cast<double>(round.threads) / baseline : 0;
  state.counters["round_ms"] = roundMs;
  state.counters["round_sockets"] = round.sockets;
  state.counters["again_threads"] = again.threads;
  state.counters["again_ms"] = againMs;
  state.counters["check_threads"] = check.threads;
  state.counters["after_threads"] = after;
}
BENCHMARK(BM_ConsoleThreads)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

#endif
