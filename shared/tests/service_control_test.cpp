// The service-control helpers against real service processes (the service probe) under a
// machine root of the test's own.
#include "shared/service_control.h"

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/last_error.h"
#include "platform/service/service_manager.h"
#include "platform/service/tests/service_fixture.h"
#include "platform/window_messages.h"

namespace {

constexpr uint32_t kLongWaitMs = 20000;  // a bound for failures, not a measurement

struct RecordingTextWindow final : TextWindow {
  void SetWindowText(const char* text) override { shown = text; }
  std::string shown;
};

class ServiceControlTest : public ServiceFixture {
 protected:
  // The outcome the worker posted: "1126/0", "1127/8193", or "none".
  static std::string NextOutcome(PostedMessageQueue& queue) {
    PostedMessage posted;
    if (queue.Wait(&posted, kLongWaitMs) == 0) return "none";
    EXPECT_EQ(posted.lParam, 0);
    return std::to_string(posted.message) + "/" + std::to_string(posted.wParam);
  }

  std::shared_ptr<PostedMessageQueue> queue_ = std::make_shared<PostedMessageQueue>();
};

std::string Done() { return std::to_string(kServiceControlDone) + "/0"; }
std::string Failed(WPARAM code) {
  return std::to_string(kServiceControlFailed) + "/" + std::to_string(code);
}

TEST_F(ServiceControlTest, ActionTexts) {
  const struct {
    uint32_t code;
    const char* machine;
    const char* text;
  } cases[] = {
      {1, nullptr, "Attempting to stop the 'Zentavel' service."},
      {2, nullptr, "Attempting to pause the 'Zentavel' service."},
      {3, nullptr, "Attempting to continue the 'Zentavel' service."},
      {128, nullptr, "Attempting to start the 'Zentavel' service."},
      {77, nullptr, "Attempting to stop the 'Zentavel' service."},  // any other code: stop
      {1, "", "Attempting to stop the 'Zentavel' service."},
      {1, "HOST7", "Attempting to stop the 'Zentavel' service on HOST7."},
      {2, "HOST7", "Attempting to pause the 'Zentavel' service on HOST7."},
      {3, "HOST7", "Attempting to continue the 'Zentavel' service on HOST7."},
      {128, "HOST7", "Attempting to start the 'Zentavel' service on HOST7."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    char text[128];
    ASSERT_EQ(FormatServiceActionText(c.machine, "Zentavel", c.code, text, sizeof text), 1);
    EXPECT_STREQ(text, c.text);
  }
  char small[12];
  FormatServiceActionText(nullptr, "Zentavel", 1, small, sizeof small);
  EXPECT_STREQ(small, "Attempting ");
}

TEST_F(ServiceControlTest, InstallQueryReconfigureAndRemove) {
  EXPECT_EQ(ServiceExists(nullptr, "Zentavel"), 0);
  ASSERT_EQ(InstallService(nullptr, "Zentavel", "Zentavel Agent", "\"/opt/zentavel/zentavel\" SVC",
                           nullptr, 0),
            1);
  EXPECT_EQ(ServiceExists(nullptr, "Zentavel"), 1);
  EXPECT_EQ(IsServiceRunning(nullptr, "Zentavel"), 0);
  EXPECT_EQ(InstallService(nullptr, "Zentavel", "Zentavel Agent", "/x SVC", nullptr, 0), 0);
  EXPECT_EQ(GetLastError(), static_cast<uint32_t>(ERROR_SERVICE_EXISTS));

  ScHandle service = Open("Zentavel", SERVICE_QUERY_CONFIG);
  uint32_t needed = 0;
  QueryServiceConfig(service.get(), nullptr, 0, &needed);
  std::vector<uint64_t> buffer(needed / sizeof(uint64_t) + 1);
  auto* config = reinterpret_cast<QUERY_SERVICE_CONFIG*>(buffer.data());
  ASSERT_EQ(QueryServiceConfig(service.get(), config, needed, &needed), 1);
  EXPECT_EQ(config->dwStartType, SERVICE_AUTO_START);
  EXPECT_EQ(config->dwServiceType, SERVICE_WIN32_OWN_PROCESS);
  EXPECT_EQ(config->dwErrorControl, SERVICE_ERROR_NORMAL);
  EXPECT_STREQ(config->lpDisplayName, "Zentavel Agent");
  EXPECT_STREQ(config->lpServiceStartName, "LocalSystem");

  char path[256];
  ASSERT_EQ(GetServiceBinaryPath(nullptr, "Zentavel", path, sizeof path, 0), 1);
  EXPECT_STREQ(path, "\"/opt/zentavel/zentavel\" SVC");

  ASSERT_EQ(SetServiceBinaryPath(nullptr, "Zentavel", "/srv/zentavel/zentavel SVC", nullptr), 1);
  ASSERT_EQ(GetServiceBinaryPath(nullptr, "Zentavel", path, sizeof path, 0), 1);
  EXPECT_STREQ(path, "/srv/zentavel/zentavel SVC");
  // Folder only: the folder without its trailing separator.
  ASSERT_EQ(GetServiceBinaryPath(nullptr, "Zentavel", path, sizeof path, 1), 1);
  EXPECT_STREQ(path, "/srv/zentavel");
  // A path that does not fit is not cut.
  char tiny[8] = "old";
  EXPECT_EQ(GetServiceBinaryPath(nullptr, "Zentavel", tiny, sizeof tiny, 0), 0);
  EXPECT_STREQ(tiny, "");
  // No separator at all: the output stays as it was.
  ASSERT_EQ(SetServiceBinaryPath(nullptr, "Zentavel", "zentavel SVC", nullptr), 1);
  std::strcpy(path, "untouched");
  EXPECT_EQ(GetServiceBinaryPath(nullptr, "Zentavel", path, sizeof path, 1), 1);
  EXPECT_STREQ(path, "untouched");

  ASSERT_EQ(RemoveService(nullptr, "Zentavel"), 1);
  EXPECT_EQ(ServiceExists(nullptr, "Zentavel"), 0);
  EXPECT_EQ(RemoveService(nullptr, "Zentavel"), 0);
  EXPECT_EQ(GetServiceBinaryPath(nullptr, "Zentavel", path, sizeof path, 0), 0);
  EXPECT_EQ(SetServiceBinaryPath(nullptr, "Zentavel", "/x", nullptr), 0);
}

TEST_F(ServiceControlTest, StartAndStopReportToTheWindows) {
  ASSERT_EQ(InstallService(nullptr, "Probe", "Probe", Probe().c_str(), nullptr, 0), 1);
  RecordingTextWindow text;
  ASSERT_EQ(ControlServiceAndWait(nullptr, "Probe", queue_, &text, kServiceControlStart,
                                  kLongWaitMs),
            1);
  EXPECT_EQ(text.shown, "Attempting to start the 'Probe' service.");
  EXPECT_EQ(queue_->Count(), 1u) << "posted before the wait ends";
  EXPECT_EQ(NextOutcome(*queue_), Done());
  EXPECT_EQ(IsServiceRunning(nullptr, "Probe"), 1);

  ASSERT_EQ(ControlServiceAndWait(nullptr, "Probe", queue_, &text, SERVICE_CONTROL_STOP,
                                  kLongWaitMs),
            1);
  EXPECT_EQ(text.shown, "Attempting to stop the 'Probe' service.");
  EXPECT_EQ(NextOutcome(*queue_), Done());
  EXPECT_EQ(IsServiceRunning(nullptr, "Probe"), 0);
  EXPECT_EQ(ServiceExists(nullptr, "Probe"), 1);
}

TEST_F(ServiceControlTest, TargetsReachedAlreadyAreReachedAtOnce) {
  ASSERT_EQ(InstallService(nullptr, "Probe", "Probe", Probe().c_str(), nullptr, 0), 1);
  // Stopping a stopped service.
  ASSERT_EQ(StopServiceAndWait(nullptr, "Probe", kLongWaitMs), 1);
  auto request = std::make_shared<ServiceControlRequest>(nullptr, "Probe", SERVICE_CONTROL_STOP,
                                                         queue_);
  ServiceControlWorker(request);
  EXPECT_EQ(NextOutcome(*queue_), Done());
  EXPECT_EQ(request->Polls(), 0u);

  // Starting a running one.
  ASSERT_EQ(ControlServiceAndWait(nullptr, "Probe", nullptr, nullptr, kServiceControlStart,
                                  kLongWaitMs),
            1);
  request = std::make_shared<ServiceControlRequest>(nullptr, "Probe", kServiceControlStart, queue_);
  ServiceControlWorker(request);
  EXPECT_EQ(NextOutcome(*queue_), Done());
  EXPECT_EQ(request->Polls(), 0u);
  EXPECT_EQ(StopServiceAndWait(nullptr, "Probe", kLongWaitMs), 1);
}

TEST_F(ServiceControlTest, AServiceThatIgnoresStopIsFoundInTheWrongState) {
  ASSERT_EQ(InstallService(nullptr, "Stubborn", "Stubborn", Probe("--ignore-stop").c_str(),
                           nullptr, 0),
            1);
  ASSERT_EQ(ControlServiceAndWait(nullptr, "Stubborn", nullptr, nullptr, kServiceControlStart,
                                  kLongWaitMs),
            1);
  auto request = std::make_shared<ServiceControlRequest>(nullptr, "Stubborn",
                                                         SERVICE_CONTROL_STOP, queue_);
  ServiceControlWorker(request);
  EXPECT_EQ(NextOutcome(*queue_), Failed(kServiceUnexpectedState));
  EXPECT_EQ(request->Polls(), 0u) << "the first poll tells";
  EXPECT_EQ(StopServiceAndWait(nullptr, "Stubborn", kLongWaitMs), 0);
}

TEST_F(ServiceControlTest, AStalledStartIsGivenUpAfterThreePassesWithoutProgress) {
  ASSERT_EQ(InstallService(nullptr, "Stalled", "Stalled", Probe("--stall").c_str(), nullptr, 0),
            1);
  ScHandle service = Open("Stalled");
  ASSERT_EQ(StartService(service.get(), 0, nullptr), 1);
  // Wait for its one checkpoint (1, wait hint 2000 ms), so every poll sees the same.
  SERVICE_STATUS status{};
  for (int i = 0; i < 2000 && status.dwCheckPoint != 1; ++i) {
    status = Status(service.get());
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(status.dwCheckPoint, 1u);
  ASSERT_EQ(status.dwWaitHint, 2000u);

  auto request = std::make_shared<ServiceControlRequest>(nullptr, "Stalled", kServiceControlStart,
                                                         queue_);
  request->pollIntervalMs = 10;  // the count of polls, not their spacing, is what matters
  ServiceControlWorker(request);
  EXPECT_EQ(NextOutcome(*queue_), Failed(kServiceStalled));
  // One poll sees the first checkpoint, then three passes of 2000 / 1000 + 1 polls each.
  EXPECT_EQ(request->Polls(), 1u + 3u * 3u);
}

TEST_F(ServiceControlTest, FailuresAreReportedAsFailures) {
  ASSERT_EQ(InstallService(nullptr, "Broken", "Broken", "/nonexistent/program SVC", nullptr, 0),
            1);
  RecordingTextWindow text;
  EXPECT_EQ(ControlServiceAndWait(nullptr, "Broken", queue_, &text, kServiceControlStart,
                                  kLongWaitMs),
            0);
  EXPECT_EQ(NextOutcome(*queue_), Failed(ERROR_FILE_NOT_FOUND));

  EXPECT_EQ(ControlServiceAndWait(nullptr, "Missing", queue_, &text, kServiceControlStart,
                                  kLongWaitMs),
            0);
  EXPECT_EQ(NextOutcome(*queue_), Failed(0));
  EXPECT_EQ(text.shown, "Attempting to start the 'Missing' service.");

  // Pausing a service that does not accept it: the manager's error is passed on.
  ASSERT_EQ(InstallService(nullptr, "Plain", "Plain", Probe().c_str(), nullptr, 0), 1);
  ASSERT_EQ(ControlServiceAndWait(nullptr, "Plain", nullptr, nullptr, kServiceControlStart,
                                  kLongWaitMs),
            1);
  EXPECT_EQ(ControlServiceAndWait(nullptr, "Plain", queue_, nullptr, SERVICE_CONTROL_PAUSE,
                                  kLongWaitMs),
            0);
  EXPECT_EQ(NextOutcome(*queue_), Failed(ERROR_INVALID_SERVICE_CONTROL));
}

TEST_F(ServiceControlTest, PauseAndContinue) {
  ASSERT_EQ(InstallService(nullptr, "Pausable", "Pausable", Probe("--pausable").c_str(), nullptr,
                           0),
            1);
  ASSERT_EQ(ControlServiceAndWait(nullptr, "Pausable", nullptr, nullptr, kServiceControlStart,
                                  kLongWaitMs),
            1);
  EXPECT_EQ(ControlServiceAndWait(nullptr, "Pausable", queue_, nullptr, SERVICE_CONTROL_PAUSE,
                                  kLongWaitMs),
            1);
  EXPECT_EQ(NextOutcome(*queue_), Done());
  EXPECT_EQ(IsServiceRunning(nullptr, "Pausable"), 0);
  EXPECT_EQ(ControlServiceAndWait(nullptr, "Pausable", queue_, nullptr, SERVICE_CONTROL_CONTINUE,
                                  kLongWaitMs),
            1);
  EXPECT_EQ(NextOutcome(*queue_), Done());
  EXPECT_EQ(IsServiceRunning(nullptr, "Pausable"), 1);
}

TEST_F(ServiceControlTest, AWorkerThatOutlastsTheWaitStillReports) {
  ASSERT_EQ(InstallService(nullptr, "Probe", "Probe", Probe().c_str(), nullptr, 0), 1);
  // No time to wait: the caller returns 0 at once and gives up its share of the request.
  EXPECT_EQ(ControlServiceAndWait(nullptr, "Probe", queue_, nullptr, kServiceControlStart, 0), 0);
  EXPECT_EQ(NextOutcome(*queue_), Done());
  EXPECT_EQ(IsServiceRunning(nullptr, "Probe"), 1);
  // The notify window may go before the worker is done with it.
  std::weak_ptr<PostedMessageQueue> watched = queue_;
  EXPECT_EQ(ControlServiceAndWait(nullptr, "Probe", std::move(queue_), nullptr,
                                  SERVICE_CONTROL_STOP, 0),
            0);
  for (int i = 0; i < 2000 && !watched.expired(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(watched.expired()) << "the worker lets go of the window once it has posted";
  EXPECT_EQ(IsServiceRunning(nullptr, "Probe"), 0);
}

TEST_F(ServiceControlTest, ControlsOfTwoServicesAtOnceKeepTheirOwnOutcomes) {
  ASSERT_EQ(InstallService(nullptr, "Good", "Good", Probe().c_str(), nullptr, 0), 1);
  ASSERT_EQ(InstallService(nullptr, "Bad", "Bad", "/nonexistent/program", nullptr, 0), 1);
  auto goodQueue = std::make_shared<PostedMessageQueue>();
  auto badQueue = std::make_shared<PostedMessageQueue>();
  int good = -1;
  int bad = -1;
  std::thread first([&] {
    good = ControlServiceAndWait(nullptr, "Good", goodQueue, nullptr, kServiceControlStart,
                                 kLongWaitMs);
  });
  std::thread second([&] {
    bad = ControlServiceAndWait(nullptr, "Bad", badQueue, nullptr, kServiceControlStart,
                                kLongWaitMs);
  });
  first.join();
  second.join();
  EXPECT_EQ(good, 1);
  EXPECT_EQ(bad, 0);
  EXPECT_EQ(NextOutcome(*goodQueue), Done());
  EXPECT_EQ(NextOutcome(*badQueue), Failed(ERROR_FILE_NOT_FOUND));
}

}  // namespace
