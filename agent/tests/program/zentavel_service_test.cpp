// The real zentavel as the service "Zentavel": installed and removed by its own switches,
// started by the service manager, answering a console, stopped by STOP and by "KILL" (through
// its event, or through the service manager when the event does not answer), and ending
// with its own exit code when it cannot listen. Each test has its own machine root, so the
// service records and the terminate event are the test's own.

#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent/agent_shell.h"
#include "agent/tests/program/agent_process.h"
#include "shared/tcp_socket.h"
#include "shared/service_control.h"

// The service fixture's probe is not used here: zentavel itself is the service.
#ifndef ZV_SERVICE_PROBE_PATH
#define ZV_SERVICE_PROBE_PATH ZV_ZENTAVEL_PATH
#endif
#include "platform/service/tests/service_fixture.h"

namespace {

struct ServiceConfig {
  uint32_t serviceType = 0;
  uint32_t startType = 0;
  std::string command;
  std::string displayName;
};

class ZentavelService : public ServiceFixture {
 protected:
  void SetUp() override {
    ServiceFixture::SetUp();
    UseTestAgentPort();
    // Services run with the starter's environment: the test's own locales stay with the
    // test, as SpawnAgent keeps them from the agents it starts.
    unsetenv("LOCPATH");
  }

  void TearDown() override {
    if (agentPid_ > 0) {
      kill(agentPid_, SIGKILL);
      WaitForExit(agentPid_);
    }
    ServiceFixture::TearDown();  // kills the service processes left running
  }

  // Runs zentavel with these arguments to its end; its exit code (-1: it did not end).
  static int RunZentavel(const std::vector<std::string>& arguments) {
    RegCloseHives();  // zentavel writes the store; nothing stays open here meanwhile
    const pid_t pid = SpawnAgent(arguments);
    if (pid <= 0) return -1;
    return WaitForExit(pid);
  }

  // "INSTALL", then a start through the service manager until the service runs.
  void InstallAndStart(ScHandle* service) {
    ASSERT_EQ(RunZentavel({"INSTALL"}), 0);
    *service = Open(kAgentServiceName);
    ASSERT_NE(*service, nullptr);
    ASSERT_EQ(StartService(service->get(), 0, nullptr), 1) << GetLastError();
    SERVICE_STATUS status{};
    ASSERT_TRUE(WaitForState(service->get(), SERVICE_RUNNING, &status))
        << "state " << status.dwCurrentState << ", exit " << status.dwWin32ExitCode;
    EXPECT_EQ(status.dwControlsAccepted & SERVICE_ACCEPT_STOP, SERVICE_ACCEPT_STOP);
  }

  // Starts zentavel in application mode and waits until it answers on its port.
  void StartApplicationAgent() {
    RegCloseHives();
    agentPid_ = SpawnAgent();
    ASSERT_GT(agentPid_, 0);
    for (int i = 0; i < 1000 && !AnswersPeerAddress(); ++i) {
      int status = 0;
      ASSERT_EQ(waitpid(agentPid_, &status, WNOHANG), 0) << "the agent ended before it answered";
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(AnswersPeerAddress()) << "the agent does not answer";
  }

  // A console on the agent's port of 127.0.0.1 asks for its own address and is told
  // 127.0.0.1.
  static bool AnswersPeerAddress() {
    TestConsole console;
    CMessageBuffer request;
    std::vector<uint8_t> reply;
    uint32_t address = 0;
    return console.Connect() && BuildPeerAddressRequest(request) == 1 && console.Send(request) &&
           console.ReceiveReply(&reply) &&
           ReadPeerAddressReply(reply.data(), reply.size(), &address) == 1 &&
           address == kLoopbackAddress;
  }

  static bool ReadConfig(SC_HANDLE service, ServiceConfig* out) {
    uint32_t needed = 0;
    QueryServiceConfig(service, nullptr, 0, &needed);
    std::vector<uint64_t> buffer(needed / sizeof(uint64_t) + 1);
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIG*>(buffer.data());
    if (QueryServiceConfig(service, config, static_cast<uint32_t>(buffer.size() * sizeof(uint64_t)),
                           &needed) == 0) {
      return false;
    }
    out->serviceType = config->dwServiceType;
    out->startType = config->dwStartType;
    out->command = config->lpBinaryPathName;
    out->displayName = config->lpDisplayName;
    return true;
  }

  // Waits until the process has taken the signal sent to it (it is no longer pending:
  // every thread blocks it, so only the agent's signal thread takes it).
  static bool WaitUntilSignalTaken(pid_t pid, int signalNumber) {
    const std::string path = "/proc/" + std::to_string(pid) + "/status";
    for (int i = 0; i < 2000; ++i) {
      std::ifstream status(path);
      std::string line;
      bool pending = false;
      while (std::getline(status, line)) {
        if (line.rfind("ShdPnd:", 0) == 0) {
          pending = (std::stoull(line.substr(7), nullptr, 16) >> (signalNumber - 1)) & 1;
        }
      }
      if (!pending) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // The socket through which other processes signal the running agent's terminate event.
  std::string TerminateEventSocket() const {
    return machineFolder_ + "/run/event-" + kTerminateEventName + ".sock";
  }

  pid_t agentPid_ = -1;  // an agent in application mode, when a test started one
};

TEST_F(ZentavelService, InstallAndRemoveGoThroughTheServiceManager) {
  // An older record of the name is replaced whole.
  ASSERT_NE(Create(kAgentServiceName, "/bin/false old"), nullptr);
  ASSERT_EQ(RunZentavel({"INSTALL"}), 0);
  ScHandle service = Open(kAgentServiceName);
  ASSERT_NE(service, nullptr);
  ServiceConfig config;
  ASSERT_TRUE(ReadConfig(service.get(), &config));
  const std::string program = std::filesystem::canonical(ZV_ZENTAVEL_PATH).string();
  EXPECT_EQ(config.command, "\"" + program + "\" SVC");
  EXPECT_EQ(config.displayName, "Zentavel");
  EXPECT_EQ(config.startType, SERVICE_AUTO_START);
  EXPECT_EQ(config.serviceType & SERVICE_WIN32, SERVICE_WIN32_OWN_PROCESS);
  service.reset();

  EXPECT_EQ(RunZentavel({"remove"}), 0);
  EXPECT_EQ(ServiceExists(nullptr, kAgentServiceName), 0);
  EXPECT_EQ(RunZentavel({"REMOVE"}), kAgentExitFailure) << "nothing was there to delete";

  // In the order given: created, then deleted...
  EXPECT_EQ(RunZentavel({"/install", "-REMOVE"}), 0);
  EXPECT_EQ(ServiceExists(nullptr, kAgentServiceName), 0);
  // ...or deleted (which fails: there was none), then created.
  EXPECT_EQ(RunZentavel({"remove", "install"}), kAgentExitFailure);
  EXPECT_EQ(ServiceExists(nullptr, kAgentServiceName), 1);
}

TEST_F(ZentavelService, SvcWithoutTheServiceManagerEndsWithAFailure) {
  EXPECT_EQ(RunZentavel({"SVC"}), kAgentExitFailure);
}

TEST_F(ZentavelService, RunsUnderTheServiceManagerAndStopsOnStop) {
  ScHandle service;
  ASSERT_NO_FATAL_FAILURE(InstallAndStart(&service));
  EXPECT_TRUE(AnswersPeerAddress());

  SERVICE_STATUS status{};
  ASSERT_EQ(ControlService(service.get(), SERVICE_CONTROL_INTERROGATE, &status), 1);
  EXPECT_EQ(status.dwCurrentState, SERVICE_RUNNING);
  EXPECT_EQ(status.dwCheckPoint, 0u);

  ASSERT_EQ(ControlService(service.get(), SERVICE_CONTROL_STOP, &status), 1) << GetLastError();
  EXPECT_TRUE(status.dwCurrentState == SERVICE_STOP_PENDING ||
              status.dwCurrentState == SERVICE_STOPPED)
      << status.dwCurrentState;
  ASSERT_TRUE(WaitForState(service.get(), SERVICE_STOPPED, &status));
  EXPECT_EQ(status.dwWin32ExitCode, 0u);
  EXPECT_EQ(status.dwServiceSpecificExitCode, 0u);
  EXPECT_FALSE(TestConsole().Connect()) << "the listener should be closed";

  // Nothing of the stopped agent stands in the way of the next start.
  ASSERT_EQ(StartService(service.get(), 0, nullptr), 1) << GetLastError();
  ASSERT_TRUE(WaitForState(service.get(), SERVICE_RUNNING, &status))
      << "state " << status.dwCurrentState << ", exit " << status.dwWin32ExitCode;
  EXPECT_TRUE(AnswersPeerAddress());
  EXPECT_EQ(StopServiceAndWait(nullptr, kAgentServiceName, INFINITE), 1);
}

TEST_F(ZentavelService, KillStopsTheServiceThroughItsEvent) {
  ScHandle service;
  ASSERT_NO_FATAL_FAILURE(InstallAndStart(&service));
  EXPECT_EQ(RunZentavel({"KILL"}), 0);
  SERVICE_STATUS status{};
  ASSERT_TRUE(WaitForState(service.get(), SERVICE_STOPPED, &status));
  EXPECT_EQ(status.dwWin32ExitCode, 0u);
}

TEST_F(ZentavelService, KillStopsTheServiceThroughTheManagerWhenItsEventDoesNotAnswer) {
  ScHandle service;
  ASSERT_NO_FATAL_FAILURE(InstallAndStart(&service));
  // The service still holds the event's name but can no longer be signalled through it.
  ASSERT_EQ(unlink(TerminateEventSocket().c_str()), 0);

  EXPECT_EQ(RunZentavel({"Kill"}), 0);
  // "KILL" waited for the stop, so the service has stopped by now.
  const SERVICE_STATUS status = Status(service.get());
  EXPECT_EQ(status.dwCurrentState, SERVICE_STOPPED);
  EXPECT_EQ(status.dwWin32ExitCode, 0u);
}

TEST_F(ZentavelService, SigtermStopsTheServiceButSighupDoesNot) {
  ScHandle service;
  ASSERT_NO_FATAL_FAILURE(InstallAndStart(&service));
  zvservice::PublishedStatus published;
  ASSERT_TRUE(ReadPublished("zentavel", &published));
  const pid_t pid = published.process.pid;

  // A service outlives the logon whose end SIGHUP stands for. The signal thread takes one
  // signal at a time, so once the second SIGHUP has been taken the first one's handling
  // is over.
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(kill(pid, SIGHUP), 0);
    ASSERT_TRUE(WaitUntilSignalTaken(pid, SIGHUP));
  }
  EXPECT_TRUE(AnswersPeerAddress());
  EXPECT_EQ(Status(service.get()).dwCurrentState, SERVICE_RUNNING);

  // The system's shut-down ends it in order.
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  SERVICE_STATUS status{};
  ASSERT_TRUE(WaitForState(service.get(), SERVICE_STOPPED, &status));
  EXPECT_EQ(status.dwWin32ExitCode, 0u);
}

TEST_F(ZentavelService, ASecondInstanceOnlyCarriesOutItsSwitches) {
  ASSERT_NO_FATAL_FAILURE(StartApplicationAgent());

  EXPECT_EQ(RunZentavel({"INSTALL"}), 0);
  EXPECT_EQ(ServiceExists(nullptr, kAgentServiceName), 1);
  EXPECT_EQ(RunZentavel({"SVC"}), 0) << "another agent runs: nothing to do";
  EXPECT_EQ(RunZentavel({"REMOVE"}), 0);
  EXPECT_EQ(ServiceExists(nullptr, kAgentServiceName), 0);
  EXPECT_TRUE(AnswersPeerAddress()) << "the first agent should still serve";

  // With its event silent and no service to stop, "KILL" cannot end it, and says so.
  ASSERT_EQ(unlink(TerminateEventSocket().c_str()), 0);
  EXPECT_EQ(RunZentavel({"KILL"}), kAgentExitFailure);
  EXPECT_TRUE(AnswersPeerAddress());

  kill(agentPid_, SIGTERM);
  EXPECT_EQ(WaitForExit(agentPid_), 0);
  agentPid_ = -1;
}

TEST_F(ZentavelService, AServiceThatCannotListenStopsWithItsOwnExitCode) {
  // A listener on the agent's port of every local address keeps the agent off it.
  CTcpSocket taken;
  ASSERT_EQ(taken.Create(TestPort()), 1);
  ASSERT_EQ(taken.Listen(1), 1);

  ASSERT_EQ(RunZentavel({"INSTALL"}), 0);
  ScHandle service = Open(kAgentServiceName);
  ASSERT_NE(service, nullptr);
  ASSERT_EQ(StartService(service.get(), 0, nullptr), 1) << GetLastError();
  SERVICE_STATUS status{};
  ASSERT_TRUE(WaitForState(service.get(), SERVICE_STOPPED, &status));
  EXPECT_EQ(status.dwWin32ExitCode, kServiceSpecificError);
  EXPECT_EQ(status.dwServiceSpecificExitCode, static_cast<uint32_t>(kAgentExitFailure));
}

}  // namespace
