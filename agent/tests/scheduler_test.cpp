// The scheduler and the host information of CAgentServer in this process: the
// housekeeping thread running due events by a fixed clock, a schedule.bin that cannot be
// read, the rights a script needs, and ReqDiagnostics over fixture processor counters,
// with many consoles asking at once.

#include "agent/agent_server.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "agent/schedule_pass.h"
#include "agent/tests/running_game_support.h"
#include "testing/test_console.h"
#include "platform/registry/tests/temp_hives.h"
#include "platform/system_time.h"
#include "shared/scheduled_event.h"
#include "testing/system_time_builder.h"

namespace {

using running_test::WaitUntil;

// A local wall-clock time as a FILETIME for the fake system clock.
FILETIME LocalAt(int year, int month, int day, int hour, int minute = 0) {
  const SYSTEMTIME st = MakeSystemTime(year, month, day, hour, minute);
  FILETIME local{};
  FILETIME utc{};
  SystemTimeToFileTime(&st, &local);
  LocalFileTimeToFileTime(&local, &utc);
  return utc;
}

SYSTEMTIME At(int year, int month, int day, int hour, int minute = 0) {
  SYSTEMTIME st = MakeSystemTime(year, month, day, hour, minute);
  FILETIME ft;
  SystemTimeToFileTime(&st, &ft);
  FileTimeToSystemTime(&ft, &st);
  return st;
}

// A daily event whose script types text into the agent's own console, which echoes it
// into the agent log.
CScheduledEvent Echo(uint32_t id, const char* name, const SYSTEMTIME& next, const char* text) {
  CScheduledEvent event;
  event.id = id;
  event.SetName(name);
  event.type = RecurDaily;
  event.interval = 1;
  event.start = next;
  event.next = next;
  event.SetActive(true);
  event.SetScript((std::string("WriteConsole(\"255.255.255.255\", \"") + text + "\")").c_str());
  return event;
}

class Scheduler : public TempHives {
 protected:
  void SetUp() override {
    TempHives::SetUp();
    options_.schedulePath = folder_ + "/schedule.bin";
    options_.procStatPath = folder_ + "/stat";
  }

  CAgentServer& Agent() {
    if (!agent_) agent_ = std::make_unique<CAgentServer>(options_);
    return *agent_;
  }
  std::string Log() { return Agent().GetLog().GetText(); }

  void SaveSchedule(const std::vector<CScheduledEvent>& events) {
    CScheduleList list;
    for (const CScheduledEvent& event : events) ASSERT_EQ(list.Append(event), 1);
    ASSERT_EQ(list.Save(options_.schedulePath.c_str()), 1);
  }
  std::vector<CScheduledEvent> LoadSchedule() {
    CScheduleList list;
    EXPECT_EQ(list.Load(options_.schedulePath.c_str()), 1);
    return std::vector<CScheduledEvent>(list.begin(), list.end());
  }

  AgentOptions options_;
  std::unique_ptr<CAgentServer> agent_;
};

TEST_F(Scheduler, TheHousekeepingThreadRunsDueEventsByItsClock) {
  ScopedFakeSystemClock clock(LocalAt(2026, 3, 2, 9, 5));
  SaveSchedule({Echo(1, "five late", At(2026, 3, 2, 9, 0), "alpha"),
                Echo(2, "an hour late", At(2026, 3, 2, 8, 0), "beta"),
                Echo(3, "later today", At(2026, 3, 2, 12, 0), "gamma")});
  options_.housekeepingWakeMs = 5;
  ASSERT_EQ(Agent().StartHousekeeping(), 1);
  ASSERT_TRUE(WaitUntil([&] { return Log().find("Finished executing 'five late'") != std::string::npos; }));
  // More wakes pass: the event has moved on and runs no more.
  const auto wakes = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
  while (std::chrono::steady_clock::now() < wakes) std::this_thread::yield();
  Agent().StopHousekeeping();
  const std::string log = Log();
  EXPECT_EQ(running_test::CountLogged(log, "Finished executing 'five late'"), 1u) << log;
  EXPECT_NE(log.find("alpha\n"), std::string::npos);
  EXPECT_EQ(log.find("beta"), std::string::npos);
  EXPECT_EQ(log.find("gamma"), std::string::npos);

  const std::vector<CScheduledEvent> events = LoadSchedule();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(CompareSystemTimes(events[0].next, At(2026, 3, 3, 9, 0)), 0);
  EXPECT_EQ(CompareSystemTimes(events[1].next, At(2026, 3, 3, 8, 0)), 0);
  EXPECT_EQ(CompareSystemTimes(events[2].next, At(2026, 3, 2, 12, 0)), 0);

  // The clock moves on to noon: the third runs.
  clock.Set(LocalAt(2026, 3, 2, 12, 9));
  EXPECT_EQ(Agent().RunDueEvents(At(2026, 3, 2, 12, 9)), 1u);
  EXPECT_NE(Log().find("gamma\n"), std::string::npos);
}

// A damaged schedule.bin is read as far as it goes: the file is kept aside under a name
// of its own, which the log names, and the events read from it run and are stored again.
TEST_F(Scheduler, ADamagedScheduleIsKeptAsideAndItsReadableEventsRun) {
  ScopedFakeSystemClock clock(LocalAt(2026, 3, 2, 9, 5));
  SaveSchedule({Echo(1, "five late", At(2026, 3, 2, 9, 0), "alpha")});
  std::string damaged;
  {
    std::ifstream in(options_.schedulePath, std::ios::binary);
    damaged.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  damaged[0] = 2;  // two events promised, the second cut short
  damaged += std::string("\x07\x00\x00\x00half", 8);
  {
    std::ofstream out(options_.schedulePath, std::ios::binary | std::ios::trunc);
    out << damaged;
  }

  EXPECT_EQ(Agent().RunDueEvents(At(2026, 3, 2, 9, 5)), 1u);
  EXPECT_NE(Log().find("alpha\n"), std::string::npos);
  const std::string aside = options_.schedulePath + ".damaged-20260302-090500";
  EXPECT_EQ(running_test::CountLogged(Log(), options_.schedulePath + " is damaged: kept as " + aside +
                                                 "; the 1 events that could be read from it stay scheduled."),
            1u)
      << Log();
  {
    std::ifstream in(aside, std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), damaged);
  }
  // The events read are the schedule now: stored whole, moved on, and run no more.
  const std::vector<CScheduledEvent> events = LoadSchedule();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(CompareSystemTimes(events[0].next, At(2026, 3, 3, 9, 0)), 0);
  EXPECT_EQ(Agent().RunDueEvents(At(2026, 3, 2, 9, 6)), 0u);

  // A second damaged file a moment later is kept beside the first, under a name of its own.
  {
    std::ofstream out(options_.schedulePath, std::ios::binary | std::ios::trunc);
    out << damaged;
  }
  EXPECT_EQ(Agent().RunDueEvents(At(2026, 3, 2, 9, 5)), 1u);
  EXPECT_TRUE(std::ifstream(aside + "-2").good()) << Log();
  EXPECT_EQ(LoadSchedule().size(), 1u);
}

TEST_F(Scheduler, AScheduleThatCannotBeOpenedIsReportedOnceAndKept) {
  // A folder where the file should be: nothing can be read from it, and nothing is kept
  // aside or written.
  ASSERT_TRUE(std::filesystem::create_directory(options_.schedulePath));
  EXPECT_EQ(Agent().RunDueEvents(At(2026, 3, 2, 9)), 0u);
  EXPECT_EQ(Agent().RunDueEvents(At(2026, 3, 2, 9)), 0u);
  const std::string log = Log();
  EXPECT_EQ(running_test::CountLogged(
                log, "Cannot read " + options_.schedulePath +
                         ": scheduled events do not run until it is mended or replaced."),
            1u)
      << log;
  EXPECT_TRUE(std::filesystem::is_directory(options_.schedulePath));
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
    if (entry.path().filename().string().rfind("schedule.bin", 0) == 0) ++files;
  }
  EXPECT_EQ(files, 1u);

  // A missing file is an empty schedule, written by nobody.
  std::filesystem::remove(options_.schedulePath);
  EXPECT_EQ(Agent().RunDueEvents(At(2026, 3, 2, 9)), 0u);
  EXPECT_FALSE(std::ifstream(options_.schedulePath).good());
}

TEST_F(Scheduler, ARunLogsTheEventsNameWithItsControlCharactersEscaped) {
  CScheduledEvent event = Echo(1, "two\nlines", At(2026, 3, 2, 9), "x");
  EXPECT_EQ(Agent().RunEventScript(event), 1);
  EXPECT_NE(Log().find("Finished executing 'two\\nlines'\n"), std::string::npos);
  // An event without a script logs nothing.
  event.SetScript(nullptr);
  const std::string before = Log();
  EXPECT_EQ(Agent().RunEventScript(event), 1);
  EXPECT_EQ(Log(), before);
}

TEST_F(Scheduler, TheRightsAScriptNeeds) {
  constexpr ServerId kMine{0, 27960};
  const uint32_t kEvery = RightStartGames | RightStopGames | RightSendConsole | RightModifyServers;
  const struct {
    const char* script;
    uint32_t rights;
    bool allowed;
  } rows[] = {
      {"", 0, true},
      {"Nothing(\"27961\") Start(\"27961\", \"x\")", 0, true},  // skipped statements
      {"Start(\"27960\")", RightStartGames, true},
      {"Start(\"(Default):27960\")", RightStartGames, true},
      {"Start(\"0.0.0.0:27960\")", RightStartGames, true},
      {"Start(\"27960\")", RightStopGames, false},
      {"Start(\"27961\")", kEvery, false},
      {"Start(\"27960 27961\")", kEvery, false},
      {"Start(\"(All Servers)\")", kEvery, false},
      {"Start(\"(All Servers)\")", RightStartGames | RightAllServers, true},
      {"Start(\"27961\")", RightStartGames | RightAllServers, true},
      {"Stop(\"27960\")", RightStopGames, true},
      {"Stop(\"27960\")", RightStartGames, false},
      {"WriteConsole(\"27960\", \"say hi\")", RightSendConsole, true},
      {"WriteConsole(\"27960\", \"QUIT\")", RightSendConsole, false},
      // Chat that names the exit word is typed; the word as a command, now or kept, is not.
      {"WriteConsole(\"27960\", \"say I quit\")", RightSendConsole, true},
      {"WriteConsole(\"27960\", \"say hi; quit\")", RightSendConsole, false},
      {"WriteConsole(\"27960\", \"alias x \\\"say hi; quit\\\"\")", RightSendConsole, false},
      {"WriteConsole(\"27960\", \"quit\")", RightSendConsole | RightStopGames, true},
      // A property is changed by typing into the game's console, as the console does it.
      {"SetProperty(\"27960\", \"a\", \"b\")", RightSendConsole, true},
      {"SetProperty(\"27960\", \"a\", \"b\")", RightModifyServers, false},
      {"SetProperty(\"27960\", \"quit\", \"b\")", RightSendConsole, false},
      {"SetProperty(\"27960\", \"quit\", \"b\")", RightSendConsole | RightStopGames, true},
      {"SetProperty(\"27960\", \"a;quit\", \"b\")", kEvery, false},
      {"SetProperty(\"27960\", \"a\", \"b\\\"; quit\")", kEvery, false},
      // After a syntax error nothing runs, so nothing needs a right.
      {"Start(\"27960\"); Stop(\"27961\")", RightStartGames, true},
  };
  const uint32_t none = 0;
  WriteUser("planner", nullptr, &none, {kMine});
  for (const auto& row : rows) {
    CConsoleUser user("planner");
    user.SetRights(row.rights);
    EXPECT_EQ(Agent().JudgeScript(row.script, user) == ScriptVerdict::kAllowed, row.allowed)
        << row.script << " with rights 0x" << std::hex << row.rights;
  }
}

// ReqDiagnostics over a fixture of the kernel's processor counters.
class Diagnostics : public Scheduler {
 protected:
  void StartListener() {
    WriteHashedUser("admin", "AdminPw", 0);
    options_.port = 0;
    options_.listenAddress = kLoopbackAddress;
    options_.cpuSamplePeriodMs = 5;
    ASSERT_EQ(Agent().StartListener(), 1);
  }
  void WriteStat(uint64_t busy, uint64_t idle) {
    std::ofstream out(options_.procStatPath, std::ios::trunc);
    out << "cpu  0 0 0 0\n";
    for (int cpu = 0; cpu < 2; ++cpu) out << "cpu" << cpu << " " << busy << " 0 0 " << idle << " 0 0 0 0\n";
  }
  DiagnosticsReply Ask(TestConsole& console) {
    CMessageBuffer request;
    EXPECT_EQ(BuildPlainRequest(ReqDiagnostics, request), 1);
    std::vector<uint8_t> reply;
    const MessageHeader header = ExchangeOrFail(console, request, &reply);
    EXPECT_EQ(header.result, 1u);
    DiagnosticsReply diagnostics;
    EXPECT_EQ(ReadDiagnosticsReply(reply.data(), reply.size(), &diagnostics), 1);
    return diagnostics;
  }
};

TEST_F(Diagnostics, LoadsComeFromTheSamplerStartedByTheFirstRequest) {
  WriteStat(0, 1000);
  ASSERT_NO_FATAL_FAILURE(StartListener());
  TestConsole console(Agent().GetListenPort());
  ASSERT_TRUE(console.Connect());
  ASSERT_TRUE(console.Logon("admin", "AdminPw"));
  DiagnosticsReply first = Ask(console);
  SYSTEM_INFO system{};
  GetSystemInfo(&system);
  ASSERT_EQ(first.usage.size(), system.dwNumberOfProcessors);
  EXPECT_EQ(first.usage[0], 0u);

  // A quarter busy from now on.
  WriteStat(250, 1750);
  EXPECT_TRUE(WaitUntil([&] { return Ask(console).usage[0] == 25; }));
  const DiagnosticsReply later = Ask(console);
  if (later.usage.size() > 1) {
    EXPECT_EQ(later.usage[1], 25u);
  }
  for (size_t n = 2; n < later.usage.size(); ++n) EXPECT_EQ(later.usage[n], 0u) << "no line for it";
}

TEST_F(Diagnostics, ASamplerThatCannotStartIsNotStartedAgain) {
  ASSERT_NO_FATAL_FAILURE(StartListener());  // no statistics file
  TestConsole console(Agent().GetListenPort());
  ASSERT_TRUE(console.Connect());
  ASSERT_TRUE(console.Logon("admin", "AdminPw"));
  for (const uint32_t usage : Ask(console).usage) EXPECT_EQ(usage, kCpuUsageUnknown);
  WriteStat(0, 1000);
  for (const uint32_t usage : Ask(console).usage) EXPECT_EQ(usage, kCpuUsageUnknown);
}

TEST_F(Diagnostics, TenConsolesAskingAtOnceStartOneSampler) {
  WriteStat(0, 1000);
  ASSERT_NO_FATAL_FAILURE(StartListener());
  // Logged on one after another (the agent limits logons under way per address), then
  // all first requests at once.
  std::vector<std::unique_ptr<TestConsole>> logged(10);
  for (auto& console : logged) {
    console = std::make_unique<TestConsole>(Agent().GetListenPort());
    ASSERT_TRUE(console->Connect());
    ASSERT_TRUE(console->Logon("admin", "AdminPw"));
  }
  std::vector<std::thread> consoles;
  std::atomic<int> answered{0};
  std::atomic<bool> go{false};
  for (auto& console : logged) {
    consoles.emplace_back([&, raw = console.get()] {
      while (!go.load()) std::this_thread::yield();
      for (int round = 0; round < 5; ++round) {
        if (Ask(*raw).usage.empty()) return;
      }
      answered.fetch_add(1);
    });
  }
  go.store(true);
  for (std::thread& console : consoles) console.join();
  EXPECT_EQ(answered.load(), 10);
  WriteStat(500, 1500);
  EXPECT_TRUE(WaitUntil([&] { return Ask(*logged[0]).usage[0] == 50; }));
}

}  // namespace
