// The agent's memory over game server starts and stops: the real zentavel (a copy in a
// folder of its own, beside its games.ini) starts and stops the tests' game program,
// printing without a pause, through the real console-control component, asked in turn by
// ten consoles (so each of the agent's connection threads starts some), and the agent's
// resident memory is read after 1, 10, 100 and 200 starts: all of it (rss_kb_after_N)
// and its anonymous part (anon_kb_after_N: heaps and stacks, without the pages of its
// program and libraries, which the kernel maps in and out as it likes). The first starts
// of each connection thread cost its own caches; from 10 starts on the memory should not
// grow (growth_kb_10_to_100, growth_kb_100_to_200: a few pages at most).
//
// Built where the build has the agent, the component and the test game
// (bench/CMakeLists.txt defines ZV_ZENTAVEL_PATH, ZV_TEST_GAME_PATH and the others then).
#if defined(ZV_ZENTAVEL_PATH) && defined(ZV_TEST_GAME_PATH)

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "shared/game_ini.h"
#include "agent/game_server_record.h"
#include "bench/real_agent_fixture.h"
#include "bench/test_game_install.h"
#include "platform/registry/registry.h"
#include "shared/protocol_records.h"
#include "shared/registry_key.h"
#include "testing/run_program.h"

namespace {

using bench::BenchConnection;
using bench::RealAgent;

constexpr uint32_t kAgentAddress = 0x0300007F;  // 127.0.0.3, beside other benchmarks' agents
constexpr ServerId kGame{0, 27990};
constexpr int kConsoles = 10;  // one per connection thread of the agent
constexpr int kCounts[] = {1, 10, 100, 200};

// The tests' game installed for the agent: a copy of zentavel beside games.ini and the GOF
// file in folder/data, the game program in folder/game, its folder and one game server
// record in the store, and the console-control component registered there.
bool InstallGame(const RealAgent& agent, std::string* program) {
  if (!bench::InstallTestGame(agent,
                              "[Games]\nGame1=Test Game\n\n[Test Game]\nExe=bin/testded\nGOF=testgame.gof\n"
                              "CmdLine=+exit stop +flood -port %port%\nCfgDir=cfg\nexit=stop\n",
                              "class TestGame\n{\n    [Display(\"Host Name\"), Default(\"Bench\")]\n"
                              "    string hostname;\n};\n",
                              {ZV_GAMESRVCOM_PATH}, program)) {
    return false;
  }
  {
    const auto store = agent.UseStore();
    CRegistryKey key(HKEY_LOCAL_MACHINE);
    const std::string record = std::string(kServersKeyPath) + "\\0.0.0.0:" + std::to_string(kGame.port);
    if (!key.Open(HKEY_LOCAL_MACHINE, record.c_str(), 1) || !key.SetString(kGameValue, "Test Game")) return false;
  }
  RegCloseHives();
  return true;
}

void BM_AgentMemoryOverGameStarts(benchmark::State& state) {
  RealAgent agent("memory", kAgentAddress);
  std::string program;
  if (!InstallGame(agent, &program) || !agent.WriteUser() || !agent.Start(program)) {
    state.SkipWithError(agent.error().empty() ? "cannot install the game" : agent.error().c_str());
    return;
  }
  BenchConnection consoles[kConsoles];
  for (BenchConnection& console : consoles) {
    if (!agent.LogOn(console)) {
      state.SkipWithError("cannot log on to the agent");
      return;
    }
  }
  CMessageBuffer start;
  CMessageBuffer stop;
  BuildServerRequest(ReqStartServer, kGame, start);
  BuildServerRequest(ReqStopServer, kGame, stop);
  std::vector<bench::ResidentMemory> memory;
  int starts = 0;
  for (auto _ : state) {
    for (const int target : kCounts) {
      for (; starts < target; ++starts) {
        BenchConnection& console = consoles[starts % kConsoles];
        if (console.Result(start) != 1 || console.Result(stop) != 1) {
          state.SkipWithError("a start or a stop failed");
          return;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the watch thread ends
      memory.push_back(bench::ResidentMemoryOf(agent.pid()));
    }
  }
  for (size_t i = 0; i < memory.size(); ++i) {
    const std::string after = "_after_" + std::to_string(kCounts[i]);
    state.counters["rss_kb" + after] = static_cast<double>(memory[i].totalKb);
    state.counters["anon_kb" + after] = static_cast<double>(memory[i].anonymousKb);
  }
  if (memory.size() == std::size(kCounts)) {
    state.counters["growth_kb_10_to_100"] = static_cast<double>(memory[2].totalKb - memory[1].totalKb);
    state.counters["growth_kb_100_to_200"] = static_cast<double>(memory[3].totalKb - memory[2].totalKb);
  }
}
BENCHMARK(BM_AgentMemoryOverGameStarts)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

#endif
