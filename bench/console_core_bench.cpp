// The console's core:
//  - ParseQueryReply on a ping string of every game (its shipped GOF file giving names and
//    value forms; 8 players), beside the baseline of a bare split of the same string into
//    its strings. Counters: the baseline's time per string and the ratio parse / split.
//  - A full refresh of a host holding 200 stored game servers (the games, the agent log,
//    the list and every server's settings, through the GOF file), by the real zentavel on
//    127.0.0.2, beside the baseline of the same requests sent by a bare client that only
//    frames them. Counters: the baseline's time per refresh and the ratio refresh / bare.
//
// The refresh is built where the build has the agent (bench/CMakeLists.txt defines
// ZV_ZENTAVEL_PATH); the agent runs with a store of its own under a temporary folder.
#if defined(ZV_CONSOLE_CORE)

#include <benchmark/benchmark.h>


#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "console/game_server_item.h"
#include "console/game_type_entry.h"
#include "console/master_connection.h"
#include "console/zentavel_server.h"
#include "platform/registry/registry.h"
#include "shared/gof_document.h"
#include "shared/registry_key.h"

#if defined(ZV_ZENTAVEL_PATH)
#include "agent/agent_server.h"
#include "shared/game_ini.h"
#include "agent/game_server.h"
#include "bench/real_agent_fixture.h"
#endif

namespace {

using Clock = std::chrono::steady_clock;

// Ping strings ------------------------------------------------------------------------------

struct Game {
  const char* gof;
  const char* header;  // the engine's player columns
};

constexpr Game kGames[] = {
    {"quake.gof", "Name,Score,Pants,Shirt,Connect,Address"},
    {"hexen2.gof", "Name,Score,Pants,Shirt,Connect,Address"},
    {"quakeworld.gof", "ID,Name,Score,Time,Ping,Skin,Top,Bottom"},
    {"quake2.gof", "Score,Ping,Name"},
    {"sin.gof", "Score,Ping,Name"},
    {"quake3.gof", "Score,Ping,Name"},
    {"halflife.gof", "Name,Score,Time"},
    {"tribes.gof", "Name,Team,Score,Ping,PL"},
    {"tribes2.gof", "Name,Team,Score"},
    {"ut.gof", "Name,Score,Ping,Team,Mesh,Skin,Face,ID"},
};

// The game's entry with its shipped GOF file.
std::shared_ptr<const GameTypeEntry> LoadGame(const Game& game) {
  auto entry = std::make_shared<GameTypeEntry>();
  entry->gofPath = std::string(ZV_SHIPPED_GAME_DATA) + "/" + game.gof;
  entry->gof.Load(entry->gofPath.c_str());
  return entry;
}

// What a running server of the game reports: every property of its GOF file as a server
// variable (the count of players 8), then 8 player rows of the engine's columns.
std::vector<uint8_t> PingStringOf(const Game& game, const GameTypeEntry& entry) {
  std::vector<uint8_t> bytes;
  const auto add = [&](const std::string& text) {
    bytes.insert(bytes.end(), text.begin(), text.end());
    bytes.push_back(0);
  };
  for (const auto& property : entry.gof.GetProperties()) {
    std::string value = property->defaultValue.empty() ? "1" : property->defaultValue;
    if (property->display == "Current Players") value = "8";
    add(property->name + "=" + value);
  }
  add("*PVARS*");
  add(game.header);
  size_t columns = 1;
  for (const char* c = game.header; *c != '\0'; ++c) columns += *c == ',';
  for (int player = 0; player < 8; ++player) {
    add("*P*");
    for (size_t column = 0; column < columns; ++column) add(column == 0 ? "Player" + std::to_string(player) : "42");
  }
  add("");
  return bytes;
}

// The baseline: the strings of the ping string, as views, and nothing more.
size_t SplitStrings(const std::vector<uint8_t>& bytes, std::vector<std::string_view>* strings) {
  strings->clear();
  const char* text = reinterpret_cast<const char*>(bytes.data());
  size_t start = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == 0) {
      strings->emplace_back(text + start, i - start);
      start = i + 1;
    }
  }
  return strings->size();
}

void BM_ParseQueryReply(benchmark::State& state) {
  const Game& game = kGames[state.range(0)];
  const auto entry = LoadGame(game);
  if (entry->gof.GetProperties().empty()) {
    state.SkipWithError("cannot load the shipped GOF file");
    return;
  }
  const std::vector<uint8_t> bytes = PingStringOf(game, *entry);
  CGameServerItem item;
  item.SetGameType(entry);
  const Clock::time_point start = Clock::now();
  for (auto _ : state) {
    item.ParseQueryReply(bytes.data(), bytes.size());
    benchmark::DoNotOptimize(item.GetPlayerCount());
  }
  const double parseNs = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
  if (item.GetPlayerCount() != 8) state.SkipWithError("the players were not parsed");

  std::vector<std::string_view> strings;
  const Clock::time_point baseStart = Clock::now();
  for (int64_t i = 0; i < state.iterations(); ++i) {
    benchmark::DoNotOptimize(SplitStrings(bytes, &strings));
    benchmark::ClobberMemory();
  }
  const double splitNs = std::chrono::duration<double, std::nano>(Clock::now() - baseStart).count();
  const double iterations = static_cast<double>(state.iterations());
  state.SetLabel(game.gof);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
  state.counters["split_ns"] = splitNs / iterations;
  state.counters["ratio"] = splitNs > 0 ? parseNs / splitNs : 0;
}
BENCHMARK(BM_ParseQueryReply)->DenseRange(0, sizeof kGames / sizeof kGames[0] - 1);

#if defined(ZV_ZENTAVEL_PATH)

constexpr uint32_t kAgentAddress = 0x0200007F;  // 127.0.0.2, beside other benchmarks' agents
constexpr int kStoredServers = 200;

// The agent with 200 stored Quake servers, and a console logged on to it.
struct RefreshFixture {
  bench::RealAgent agent{"console", kAgentAddress};
  CMasterConnection connection;
  std::unique_ptr<CHostSession> unit;  // the bench's one unit of work, held throughout
  std::string error;

  RefreshFixture() {
    if (!agent.WriteUser() || !WriteServers() || !agent.Start()) {
      error = agent.error().empty() ? "cannot write the store" : agent.error();
      return;
    }
    connection.SetLocalPort(0);
    unit = std::make_unique<CHostSession>(connection, CSockAddr(kAgentAddress, agent.port()));
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(20);
    while (!connection.Logon(*unit, bench::kBenchUser, bench::kBenchPassword)) {
      if (Clock::now() > deadline) {
        error = "cannot log on to the agent";
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  ~RefreshFixture() {
    if (unit != nullptr) connection.Disconnect(*unit);
  }

  bool WriteServers() {
    const auto store = agent.UseStore();
    // Quake installed, so that the game list names it and its GOF file is read.
    CRegistryKey folders(HKEY_LOCAL_MACHINE);
    if (folders.CreateAndSetString(HKEY_LOCAL_MACHINE, kGameFoldersKeyPath, "Quake", agent.folder().c_str()) != 1) {
      return false;
    }
    for (int i = 0; i < kStoredServers; ++i) {
      CGameServer server(0);
      const uint16_t port = static_cast<uint16_t>(26000 + i);
      server.SetIdentity(0, port);
      ServerSettingsRequest request;
      request.server = ServerId{0, port};
      request.operation = SettingsWrite;
      request.affinityMask = 1;
      request.priorityClass = 0x20;
      request.text = "Quake\nhostname=Bench server " + std::to_string(i) +
                     "\ts\nmaxplayers=16\nsv_gravity=800\ninitlevel=e1m1\nextraparam=\n";
      if (server.SaveSettings(request, 1) != 1) return false;
    }
    return true;
  }
};

RefreshFixture& Refresh() {
  static RefreshFixture* const fixture = [] {
    auto* made = new RefreshFixture();
    std::atexit([] { delete &Refresh(); });
    return made;
  }();
  return *fixture;
}

// The bare client's refresh: the same requests, each framed and its reply received whole.
bool BareRefresh(CMasterConnection& connection, CHostSession& unit, const FILETIME& iniTime,
                 const std::vector<ServerId>& servers) {
  CMessageBuffer reply(kGeneralReplyRoom);
  CMessageBuffer request;
  const auto exchange = [&]() { return connection.Exchange(unit, request, reply, true) == 1; };
  if (!BuildListGamesRequest(iniTime, request) || !exchange()) return false;
  if (!BuildServerRequest(ReqReadConsole, ServerId{kAgentServerAddress, 0}, request) || !exchange()) return false;
  if (!BuildPlainRequest(ReqListServers, request) || !exchange()) return false;
  for (const ServerId& server : servers) {
    ServerSettingsRequest read;
    read.server = server;
    if (!BuildServerSettingsRequest(read, request) || !exchange()) return false;
  }
  return true;
}

void BM_RefreshHost200(benchmark::State& state) {
  RefreshFixture& fixture = Refresh();
  if (!fixture.error.empty()) {
    state.SkipWithError(fixture.error.c_str());
    return;
  }
  CZentavelServer host;
  host.SetAddress(kAgentAddress, fixture.agent.port());
  CHostSession& unit = *fixture.unit;
  const Clock::time_point start = Clock::now();
  for (auto _ : state) {
    std::string log;
    // As a worker refreshes a host: games (GOF files read again), log, list with settings.
    if (!host.RefreshInfo(unit) || !host.ReadConsole(unit, nullptr, &log) ||
        !host.RefreshGameServerList(unit, true)) {
      state.SkipWithError("the refresh failed");
      return;
    }
    host.SetAgentLog(log);
  }
  const double refreshNs = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
  if (host.GetGameServerCount() != kStoredServers || host.GetGameTypes().empty() ||
      host.GetGameServers()[0]->GetProperty("Host Name").rfind("Bench server", 0) != 0) {
    state.SkipWithError("the refresh did not find the stored servers through the GOF file");
    return;
  }
  std::vector<ServerId> servers;
  for (const auto& item : host.GetGameServers()) servers.push_back(item->GetServerId());
  const Clock::time_point bareStart = Clock::now();
  for (int64_t i = 0; i < state.iterations(); ++i) {
    // The console asks for the whole game list every time (no time of its own).
    if (!BareRefresh(fixture.connection, *fixture.unit, FILETIME{}, servers)) {
      state.SkipWithError("the bare refresh failed");
      return;
    }
  }
  const double bareNs = std::chrono::duration<double, std::nano>(Clock::now() - bareStart).count();
  state.counters["bare_ms"] = bareNs / static_cast<double>(state.iterations()) / 1e6;
  state.counters["ratio"] = bareNs > 0 ? refreshNs / bareNs : 0;
  state.counters["servers"] = static_cast<double>(host.GetGameServerCount());
}
BENCHMARK(BM_RefreshHost200)->Unit(benchmark::kMillisecond)->UseRealTime();

#endif  // ZV_ZENTAVEL_PATH

}  // namespace

#endif  // ZV_CONSOLE_CORE
