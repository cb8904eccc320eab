// The real zentavel answers the host information and schedule requests: ReqSystemInfo and
// ReqDiagnostics with this host's facts, and ReqListSchedule, ReqGetEvent, ReqSaveEvent,
// ReqDeleteEvent and ReqRunEvent with their record layouts, schedule.bin surviving a
// restart of the agent and a kill in the middle of saves.
//
// The agent keeps schedule.bin in its program folder, so each test runs a copy of zentavel
// placed in a folder of its own.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agent/tests/program/agent_process.h"
#include "platform/os_info.h"
#include "platform/system_info.h"
#include "platform/system_time.h"
#include "shared/processor_info.h"
#include "shared/scheduled_event.h"
#include "testing/system_time_builder.h"

namespace {

using testing::HasSubstr;

// Polls until done() holds; false when it still does not after a generous while.
bool WaitUntilTrue(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Lines of the log that end with message.
size_t CountLines(const std::string& log, const std::string& message) {
  size_t count = 0;
  for (const std::string& line : LogLines(log)) {
    if (line.size() >= message.size() + 1 &&
        line.compare(line.size() - message.size() - 1, message.size(), message) == 0) {
      ++count;
    }
  }
  return count;
}

class ZentavelSchedule : public AgentProgram {
 protected:
  void SetUp() override {
    AgentProgram::SetUp();
    const std::string bin = folder_ + "/bin";
    std::filesystem::create_directories(bin);
    program_ = bin + "/zentavel";
    std::filesystem::copy_file(ZV_ZENTAVEL_PATH, program_);
    schedule_ = bin + "/schedule.bin";
    WriteHashedUser("admin", "AdminPw", 0);
  }

  void Start() {
    ASSERT_NO_FATAL_FAILURE(StartAgent());
    ASSERT_NO_FATAL_FAILURE(LogOn(admin_, "admin", "AdminPw"));
  }

  MessageHeader Plain(uint32_t code, std::vector<uint8_t>* reply) {
    CMessageBuffer request;
    EXPECT_EQ(BuildPlainRequest(code, request), 1);
    return ExchangeOrFail(admin_, request, reply);
  }
  MessageHeader ById(uint32_t code, uint32_t id, std::vector<uint8_t>* reply = nullptr,
                     TestConsole* console = nullptr) {
    CMessageBuffer request;
    EXPECT_EQ(BuildEventIdRequest(code, id, request), 1);
    return ExchangeOrFail(console != nullptr ? *console : admin_, request, reply);
  }
  MessageHeader Save(const CScheduledEvent& event, TestConsole* console = nullptr) {
    CMessageBuffer request;
    EXPECT_EQ(BuildSaveEventRequest(event, request), 1);
    return ExchangeOrFail(console != nullptr ? *console : admin_, request);
  }

  // A daily event a year ahead, so no pass runs it.
  static CScheduledEvent Event(const char* name, const char* script, uint32_t id = kNewEventId) {
    CScheduledEvent event;
    event.id = id;
    event.SetName(name);
    event.type = RecurDaily;
    event.interval = 1;
    SYSTEMTIME now;
    GetLocalTime(&now);
    event.start = MakeSystemTime(now.wYear + 1, 1, 1, 9, 0, 0);
    event.SetScript(script);
    return event;
  }

  std::vector<CScheduledEvent> List() {
    std::vector<uint8_t> reply;
    const MessageHeader header = Plain(ReqListSchedule, &reply);
    EXPECT_EQ(header.result, 1u);
    CScheduleList list;
    EXPECT_EQ(ReadListScheduleReply(reply.data(), reply.size(), &list), 1);
    return std::vector<CScheduledEvent>(list.begin(), list.end());
  }

  TestConsole admin_;
  std::string schedule_;
};

TEST_F(ZentavelSchedule, SystemInfoCarriesThisHostsFacts) {
  ASSERT_NO_FATAL_FAILURE(Start());
  std::vector<uint8_t> reply;
  const MessageHeader header = Plain(ReqSystemInfo, &reply);
  ASSERT_EQ(header.result, 1u);
  EXPECT_EQ(header.status, StatusOk);
  SystemInfoReply info;
  ASSERT_EQ(ReadSystemInfoReply(reply.data(), reply.size(), &info), 1);
  EXPECT_EQ(reply.size(), 71 + info.computerName.size() + 1 + info.processorName.size());

  OSVERSIONINFO version{};
  ASSERT_EQ(GetVersionEx(&version), 1);
  EXPECT_EQ(info.majorVersion, version.dwMajorVersion);
  EXPECT_EQ(info.minorVersion, version.dwMinorVersion);
  EXPECT_EQ(info.buildNumber, version.dwBuildNumber);
  EXPECT_EQ(info.platformId, 2u);
  SYSTEM_INFO system{};
  GetSystemInfo(&system);
  EXPECT_EQ(info.processorCount, system.dwNumberOfProcessors);
  MEMORYSTATUS memory{};
  ASSERT_EQ(GlobalMemoryStatus(&memory), 1);
  EXPECT_EQ(info.totalMemory, memory.dwTotalPhys);
  char host[256];
  GetComputerName(host, sizeof host);
  EXPECT_EQ(info.computerName, host);

  char vendor[kProcessorVendorText + 1];
  EXPECT_STREQ(info.vendor, GetProcessorVendor(vendor));
  char name[kProcessorNameSize];
  EXPECT_EQ(info.processorName, GetProcessorName(name, sizeof name));
  uint32_t signature = 0;
  uint32_t features = 0;
  GetProcessorSignature(nullptr, &signature, &features);
  EXPECT_EQ(info.processorSignature, signature);
  EXPECT_EQ(info.featureBits, features);
  if (HasCpuid() && (features & kFeatureTimeStampCounter) != 0) {
    EXPECT_GT(info.clockMhz, 0u);
  }
}

TEST_F(ZentavelSchedule, DiagnosticsShowMemoryAndALoadPerProcessor) {
  ASSERT_NO_FATAL_FAILURE(Start());
  SYSTEM_INFO system{};
  GetSystemInfo(&system);
  std::vector<uint8_t> reply;
  MessageHeader header = Plain(ReqDiagnostics, &reply);
  ASSERT_EQ(header.result, 1u);
  EXPECT_EQ(header.status, StatusOk);
  EXPECT_EQ(reply.size(), 30 + 4 * system.dwNumberOfProcessors);
  DiagnosticsReply diagnostics;
  ASSERT_EQ(ReadDiagnosticsReply(reply.data(), reply.size(), &diagnostics), 1);
  MEMORYSTATUS memory{};
  GlobalMemoryStatus(&memory);
  EXPECT_EQ(diagnostics.totalMemory, memory.dwTotalPhys);
  EXPECT_GT(diagnostics.availableMemory, 0u);
  EXPECT_LE(diagnostics.availableMemory, diagnostics.totalMemory);
  ASSERT_EQ(diagnostics.usage.size(), system.dwNumberOfProcessors);
  // Before the sampler's second sample every processor reads 0; later figures are
  // percentages. (/proc/stat lists every processor that is on line.)
  for (int attempt = 0; attempt < 3; ++attempt) {
    header = Plain(ReqDiagnostics, &reply);
    ASSERT_EQ(ReadDiagnosticsReply(reply.data(), reply.size(), &diagnostics), 1);
    for (const uint32_t usage : diagnostics.usage) EXPECT_LE(usage, 100u);
  }
}

TEST_F(ZentavelSchedule, EventsAreSavedListedReadDeletedAndSurviveARestart) {
  ASSERT_NO_FATAL_FAILURE(Start());
  EXPECT_TRUE(List().empty());

  ASSERT_EQ(Save(Event("first", "Start(\"27960\")")).result, 1u);
  ASSERT_EQ(Save(Event("second", "Stop(\"(All Servers)\")")).result, 1u);
  std::vector<CScheduledEvent> events = List();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].id, 1u);
  EXPECT_STREQ(events[0].name, "first");
  EXPECT_FALSE(events[0].HasScript());  // the list carries no scripts
  EXPECT_TRUE(events[0].IsActive());
  EXPECT_EQ(events[1].id, 2u);

  // A change keeps the id.
  ASSERT_EQ(Save(Event("second, renamed", "Stop(\"27961\")", 2)).result, 1u);
  std::vector<uint8_t> reply;
  MessageHeader header = ById(ReqGetEvent, 2, &reply);
  ASSERT_EQ(header.result, 1u);
  CScheduledEvent read;
  ASSERT_EQ(ReadGetEventReply(reply.data(), reply.size(), &read), 1);
  EXPECT_STREQ(read.name, "second, renamed");
  EXPECT_STREQ(read.GetScriptText(), "Stop(\"27961\")");

  EXPECT_THAT(EventMessages(ReadAgentLog(admin_)), testing::Contains("'admin' modified event 'first'."));

  // The agent ends and starts again: schedule.bin holds both.
  ASSERT_EQ(StopAgent(), 0);
  ASSERT_NO_FATAL_FAILURE(Start());
  events = List();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_STREQ(events[1].name, "second, renamed");

  header = ById(ReqDeleteEvent, 1);
  EXPECT_EQ(header.result, 1u);
  EXPECT_EQ(header.status, StatusOk);
  events = List();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].id, 2u);

  // Unknown ids: a header only, result 0.
  header = ById(ReqGetEvent, 77, &reply);
  EXPECT_EQ(header.result, 0u);
  EXPECT_EQ(reply.size(), kMessageHeaderSize);
  EXPECT_EQ(ById(ReqRunEvent, 77).result, 0u);
  EXPECT_EQ(ById(ReqDeleteEvent, 77).result, 1u);  // the file was written all the same

  const std::vector<std::string> log = EventMessages(ReadAgentLog(admin_));
  EXPECT_THAT(log, testing::Contains("'admin' deleted event 'first'."));
  EXPECT_THAT(log, testing::Contains("Failed to execute scheduled item for 'admin' because item not found."));
}

TEST_F(ZentavelSchedule, RefusedEventsAndScriptsBeyondTheUsersReach) {
  // Schedules, and may start the one game server it may reach.
  WriteHashedUser("planner", "pw", RightSchedule | RightStartGames, {ServerId{0, 27960}});
  ASSERT_NO_FATAL_FAILURE(Start());
  TestConsole planner;
  ASSERT_NO_FATAL_FAILURE(LogOn(planner, "planner", "pw"));

  EXPECT_EQ(Save(Event("mine", "Start(\"(Default):27960\")"), &planner).result, 1u);
  const struct {
    const char* script;
    const char* why;
  } kRefused[] = {
      {"Start(\"27961\")", "a server it may not reach"},
      {"Start(\"10.0.0.1:27960\")", "another address"},
      {"Start(\"(All Servers)\")", "every server, those stored later too"},
      {"Stop(\"27960\")", "no right to stop"},
      {"WriteConsole(\"27960\", \"say hi\")", "no right to type"},
      {"SetProperty(\"27960\", \"hostname\", \"x\")", "no right to change a server"},
  };
  for (const auto& row : kRefused) {
    const MessageHeader header = Save(Event("theirs", row.script), &planner);
    EXPECT_EQ(header.result, 0u) << row.why;
    EXPECT_EQ(header.status, StatusAccessDenied) << row.why;
  }
  // An event stored by the administrator may not be run by the planner either.
  ASSERT_EQ(Save(Event("admin's", "Stop(\"27960\")")).result, 1u);
  EXPECT_EQ(ById(ReqRunEvent, 2, nullptr, &planner).status, StatusAccessDenied);

  // Events without an occurrence the stepping can reach are refused.
  CScheduledEvent endless = Event("endless", "");
  endless.interval = 0;
  EXPECT_EQ(Save(endless).result, 0u);
  endless = Event("no day", "");
  endless.type = RecurWeekly;
  endless.weekdayMask = 0;
  EXPECT_EQ(Save(endless).result, 0u);
  // A line feed in a name forges no log line.
  EXPECT_EQ(Save(Event("x.\n01/01/70 0:00: 'admin' logged on.", "")).result, 1u);

  EXPECT_EQ(List().size(), 3u);
  const std::string log = ReadAgentLog(admin_);
  EXPECT_EQ(CountLines(log, "'admin' logged on."), 1u) << log;
  EXPECT_THAT(log, HasSubstr("Failed to modify event 'theirs' for 'planner'."));
  EXPECT_THAT(log, HasSubstr("Failed to modify event 'endless' for 'admin'."));
}

// A damaged schedule.bin: the agent keeps the file aside under a name of its own, names it
// in the log, and its readable events are listed, run and edited through the protocol.
TEST_F(ZentavelSchedule, ADamagedScheduleIsKeptAsideAndItsEventsListedRunAndEdited) {
  // A count of 3 and one whole record: cut short.
  CScheduleList one;
  CScheduledEvent kept = Event("kept", "WriteConsole(\"255.255.255.255\", \"kept event ran\")", 5);
  kept.SetActive(true);
  kept.next = kept.start;
  ASSERT_EQ(one.Append(kept), 1);
  std::vector<uint8_t> bytes(kScheduleFileMax);
  size_t used = bytes.size();
  ASSERT_EQ(one.Serialize(bytes.data(), &used, false), 1);
  bytes.resize(used);
  bytes[0] = 3;
  {
    std::FILE* file = std::fopen(schedule_.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
  }
  ASSERT_NO_FATAL_FAILURE(Start());
  std::vector<CScheduledEvent> events = List();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].id, 5u);
  EXPECT_STREQ(events[0].name, "kept");

  // The damaged file lies beside, whole, under the name the log gives.
  std::string aside;
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(schedule_).parent_path())) {
    if (entry.path().filename().string().rfind("schedule.bin.damaged-", 0) == 0) {
      EXPECT_TRUE(aside.empty()) << "kept twice";
      aside = entry.path().string();
    }
  }
  ASSERT_FALSE(aside.empty());
  EXPECT_EQ(CountLines(ReadAgentLog(admin_), schedule_ + " is damaged: kept as " + aside +
                                                  "; the 1 events that could be read from it stay scheduled."),
            1u);
  {
    std::FILE* file = std::fopen(aside.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    std::vector<uint8_t> kept_bytes(bytes.size() + 1);
    kept_bytes.resize(std::fread(kept_bytes.data(), 1, kept_bytes.size(), file));
    std::fclose(file);
    EXPECT_EQ(kept_bytes, bytes);
  }

  // The read event runs, and the schedule can be edited again.
  EXPECT_EQ(ById(ReqRunEvent, 5).result, 1u);
  EXPECT_TRUE(WaitUntilTrue([&] { return ReadAgentLog(admin_).find("kept event ran") != std::string::npos; }));
  CScheduledEvent renamed = Event("renamed", "", 5);
  EXPECT_EQ(Save(renamed).result, 1u);
  EXPECT_EQ(Save(Event("new", "")).result, 1u);
  events = List();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_STREQ(events[0].name, "renamed");
  EXPECT_EQ(events[1].id, 6u);
  EXPECT_EQ(ById(ReqDeleteEvent, 5).result, 1u);
  EXPECT_EQ(List().size(), 1u);
}

// Damaged schedules in a row: only the newest few copies stay beside schedule.bin, the
// one the log names last among them; files that only look like copies stay untouched.
TEST_F(ZentavelSchedule, OnlyTheNewestDamagedSchedulesAreKept) {
  CScheduleList one;
  ASSERT_EQ(one.Append(Event("kept", "", 5)), 1);
  std::vector<uint8_t> bytes(kScheduleFileMax);
  size_t used = bytes.size();
  ASSERT_EQ(one.Serialize(bytes.data(), &used, false), 1);
  bytes.resize(used);
  bytes[0] = 2;  // two events promised, one there
  const std::filesystem::path folder = std::filesystem::path(schedule_).parent_path();
  // Names of other things: a note, a folder and a link of the copies' form, an older copy
  // of another file.
  std::FILE* note = std::fopen((schedule_ + ".damaged-notes").c_str(), "w");
  ASSERT_NE(note, nullptr);
  std::fclose(note);
  std::filesystem::create_directory(schedule_ + ".damaged-20000101-000000");
  std::filesystem::create_symlink(folder_ + "/outside", schedule_ + ".damaged-20000101-000001");
  note = std::fopen((folder_ + "/outside").c_str(), "w");
  ASSERT_NE(note, nullptr);
  std::fclose(note);
  note = std::fopen((folder / "other.bin.damaged-20000101-000002").c_str(), "w");
  ASSERT_NE(note, nullptr);
  std::fclose(note);
  const auto damage = [&] {
    std::FILE* file = std::fopen(schedule_.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
  };
  const auto copies = [&] {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("schedule.bin.damaged-", 0) == 0 && entry.is_regular_file() &&
          !entry.is_symlink() && name != "schedule.bin.damaged-notes") {
        found.push_back(entry.path().string());
      }
    }
    return found;
  };

  // The name the log gives last (it holds only the latest lines).
  const std::string said = " is damaged: kept as ";
  const auto lastNamed = [&] {
    const std::string log = ReadAgentLog(admin_);
    const size_t at = log.rfind(said);
    const size_t end = at == std::string::npos ? at : log.find("; the ", at);
    return end == std::string::npos ? std::string() : log.substr(at + said.size(), end - at - said.size());
  };

  ASSERT_NO_FATAL_FAILURE(damage());
  ASSERT_NO_FATAL_FAILURE(Start());
  constexpr size_t kDamages = 40;
  std::vector<std::string> named;
  for (size_t i = 0; i < kDamages; ++i) {
    if (i != 0) {
      ASSERT_NO_FATAL_FAILURE(damage());
    }
    ASSERT_EQ(List().size(), 1u);
    named.push_back(lastNamed());
    ASSERT_FALSE(named.back().empty());
    ASSERT_TRUE(std::filesystem::is_regular_file(named.back())) << named.back();
  }
  ASSERT_EQ(std::set<std::string>(named.begin(), named.end()).size(), kDamages);
  std::vector<std::string> kept = copies();
  EXPECT_LE(kept.size(), 5u);
  EXPECT_GE(kept.size(), 1u);
  EXPECT_NE(std::find(kept.begin(), kept.end(), named.back()), kept.end()) << named.back();
  // The ones kept are the last ones named.
  for (const std::string& copy : kept) {
    const auto at = std::find(named.begin(), named.end(), copy);
    ASSERT_NE(at, named.end()) << copy;
    EXPECT_GE(at - named.begin(), static_cast<std::ptrdiff_t>(kDamages - kept.size())) << copy;
  }
  EXPECT_TRUE(std::filesystem::exists(schedule_ + ".damaged-notes"));
  EXPECT_TRUE(std::filesystem::is_directory(schedule_ + ".damaged-20000101-000000"));
  EXPECT_TRUE(std::filesystem::is_symlink(schedule_ + ".damaged-20000101-000001"));
  EXPECT_TRUE(std::filesystem::exists(folder_ + "/outside"));
  EXPECT_TRUE(std::filesystem::exists(folder / "other.bin.damaged-20000101-000002"));
}

TEST_F(ZentavelSchedule, AKillWhileSavingLeavesTheOldOrTheNewSchedule) {
  ASSERT_NO_FATAL_FAILURE(Start());
  // A long script makes every write take its time.
  const std::string script = "Start(\"" + std::string(200, '1') + "\")\n";
  std::string longScript;
  for (int i = 0; i < 5; ++i) longScript += script;
  std::atomic<int> saved{0};
  std::atomic<bool> stop{false};
  std::thread saver([&] {
    TestConsole console;
    if (!console.Connect() || !console.Logon("admin", "AdminPw")) return;
    while (!stop.load()) {
      CMessageBuffer request;
      if (!BuildSaveEventRequest(Event("load", longScript.c_str()), request)) return;
      MessageHeader header;
      if (!console.Exchange(request, &header) || header.result != 1) return;
      saved.fetch_add(1);
    }
  });
  ASSERT_TRUE(WaitUntilTrue([&] { return saved.load() >= 10; }));
  kill(pid_, SIGKILL);
  WaitForExit(pid_);
  pid_ = -1;
  stop.store(true);
  saver.join();

  CScheduleList list;
  ASSERT_EQ(list.Load(schedule_.c_str()), 1) << "schedule.bin is whole";
  const size_t count = list.GetCount();
  EXPECT_GE(count, static_cast<size_t>(saved.load()));
  EXPECT_LE(count, static_cast<size_t>(saved.load()) + 1);
  // The agent starts again over it.
  ASSERT_NO_FATAL_FAILURE(Start());
  EXPECT_EQ(List().size(), count);
}

}  // namespace
