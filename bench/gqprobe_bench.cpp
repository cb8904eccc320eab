// GetPingString of the real libgqprobe.so against a NetQuake server played by the fake
// game server on 127.0.0.1: whole queries (server information, three rules, three
// players) per second, from one thread and from eight sharing one object.
//
// Built only where the build has the library and the fake server (bench/CMakeLists.txt
// defines ZV_GQPROBE_PATH then).
#if defined(ZV_GQPROBE_PATH)

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "gamequery/tests/fake_netquake_server.h"
#include "gamequery/tests/gqprobe_library.h"

namespace {

using namespace gqprobe_test;

// One server and one QuakePing object for every run and thread.
struct QueryFixture {
  FakeGameServer server;
  ComPtr<IGamePing> ping;
  bool ready = false;

  QueryFixture() {
    FakeNetQuakeServer script;
    script.hostname = "Bench Hall";
    script.map = "dm3";
    script.currentPlayers = 3;
    script.maxPlayers = 16;
    script.rules = {{"sv_gravity", "800"}, {"deathmatch", "1"}, {"fraglimit", "30"}};
    for (uint8_t slot = 0; slot < 3; ++slot) {
      script.players.push_back({.slot = slot, .name = "Player", .colours = 0x4D, .frags = 7,
                                .connectTime = 120, .address = "10.0.0.9:26001"});
    }
    if (server.Start() != 1) return;
    InstallNetQuake(server, script);
    ready = CreatePingObject("QuakePing", &ping) == S_OK;
  }
};

QueryFixture& Fixture() {
  static QueryFixture fixture;
  return fixture;
}

void BM_QuakePingGetPingString(benchmark::State& state) {
  QueryFixture& fixture = Fixture();
  if (!fixture.ready) {
    state.SkipWithError("no fake server or no QuakePing object");
    return;
  }
  std::vector<uint8_t> buffer(2024);
  for (auto _ : state) {
    DWORD size = static_cast<DWORD>(buffer.size());
    const HRESULT hr = fixture.ping->GetPingString(kLoopback, fixture.server.Port(), 0, 3,
                                                   buffer.data(), &size, nullptr);
    if (hr != S_OK || size < 2) {
      state.SkipWithError("GetPingString failed");
      break;
    }
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_QuakePingGetPingString)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace

#endif  // ZV_GQPROBE_PATH
