// The housekeeping thread's due-event pass over a large schedule.bin, in this process:
// CAgentServer::RunDueEvents (read the file, walk every event, run and move on the due
// ones, write the file back when one was due) beside its baseline in the same run, the
// bare read of the same file (CScheduleList::Load). Each benchmark prints both times per
// pass in microseconds and their ratio (pass / read).
//
// schedule.bin holds at most 64000 bytes and a record takes 71 bytes or more, so a
// schedule of 1,000 events can be read but never written: the pass over 1,000 events has
// none due (nothing to write), and the pass that writes takes the 880 events that fit,
// ten of them due (their scripts are empty, so the pass's own cost is measured).
#if defined(ZV_ZENTAVEL_PATH)

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "agent/agent_server.h"
#include "bench/real_agent_fixture.h"
#include "platform/system_time.h"
#include "shared/scheduled_event.h"
#include "testing/system_time_builder.h"

namespace {

using Clock = std::chrono::steady_clock;

// A wall-clock time with its day of week.
SYSTEMTIME At(int year, int month, int day, int hour, int minute) {
  SYSTEMTIME st = MakeSystemTime(year, month, day, hour, minute);
  FILETIME ft;
  SystemTimeToFileTime(&st, &ft);
  FileTimeToSystemTime(&ft, &st);
  return st;
}

// count events, the first due ones at 09:00 on 2026-03-02, the rest at 09:00 a day later;
// written straight into the file (a schedule above 64000 bytes cannot be saved).
bool WriteSchedule(const std::string& path, int count, int due) {
  CScheduleList list;
  for (int i = 0; i < count; ++i) {
    CScheduledEvent event;
    event.id = static_cast<uint32_t>(i + 1);
    event.SetName("e");
    event.type = RecurDaily;
    event.interval = 1;
    event.start = At(2026, 3, i < due ? 2 : 3, 9, 0);
    event.next = event.start;
    event.SetActive(true);
    event.SetScript("");
    if (!list.Append(event)) return false;
  }
  std::vector<uint8_t> bytes(static_cast<size_t>(count) * 128 + 4);
  size_t used = bytes.size();
  if (!list.Serialize(bytes.data(), &used, false)) return false;
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool written = std::fwrite(bytes.data(), 1, used, file) == used;
  return std::fclose(file) == 0 && written;
}

void BM_HousekeepingPass(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const int due = static_cast<int>(state.range(1));
  // The agent's code runs in this process, with a store of its own.
  const bench::ScratchFolder folder("schedule");
  const bench::StoreScope store(folder.path());
  AgentOptions options;
  options.schedulePath = folder.path() + "/schedule.bin";
  auto agent = std::make_unique<CAgentServer>(options);
  const SYSTEMTIME now = At(2026, 3, 2, 9, 5);
  double passSeconds = 0;
  double readSeconds = 0;
  int64_t passes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (!WriteSchedule(options.schedulePath, count, due)) {
      state.SkipWithError("cannot write schedule.bin");
      return;
    }
    state.ResumeTiming();
    // The baseline: the same file read, in the same run.
    Clock::time_point start = Clock::now();
    CScheduleList list;
    benchmark::DoNotOptimize(list.Load(options.schedulePath.c_str()));
    readSeconds += std::chrono::duration<double>(Clock::now() - start).count();
    start = Clock::now();
    const size_t runs = agent->RunDueEvents(now);
    passSeconds += std::chrono::duration<double>(Clock::now() - start).count();
    if (runs != static_cast<size_t>(due)) {
      state.SkipWithError("the due events did not run");
      return;
    }
    // The agent log keeps its last lines only; clearing it keeps each pass alike.
    state.PauseTiming();
    agent->GetLog().Clear();
    state.ResumeTiming();
    ++passes;
  }
  if (passes == 0) return;
  state.counters["pass_us"] = passSeconds / static_cast<double>(passes) * 1e6;
  state.counters["read_us"] = readSeconds / static_cast<double>(passes) * 1e6;
  state.counters["ratio"] = readSeconds > 0 ? passSeconds / readSeconds : 0;
  state.counters["events"] = count;
}
BENCHMARK(BM_HousekeepingPass)
    ->Args({1000, 0})
    ->Args({880, 10})
    ->ArgNames({"events", "due"})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

#endif  // ZV_ZENTAVEL_PATH
