#include "bench/real_agent_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "agent/agent_server.h"
#include "shared/user_store.h"
#include "platform/password_hash.h"
#include "platform/registry/registry.h"
#include "shared/protocol_records.h"
#include "shared/registry_key.h"
#include "testing/spawn_agent.h"
#include "testing/test_port.h"

namespace bench {

namespace {

using Clock = std::chrono::steady_clock;

// Far beyond any honest reply or start on a busy machine; only a hang meets them.
constexpr int kReplyTimeoutMs = 60000;
constexpr auto kStartTimeout = std::chrono::seconds(30);
constexpr auto kStopTimeout = std::chrono::seconds(60);

}  // namespace

// ScratchFolder --------------------------------------------------------------------------

ScratchFolder::ScratchFolder(const char* name) {
  std::string pattern = std::string("/tmp/zv-bench-") + name + "-XXXXXX";
  if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

ScratchFolder::~ScratchFolder() {
  std::error_code ignored;
  if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

// ScopedVariable, StoreScope -----------------------------------------------------------------

ScopedVariable::ScopedVariable(const char* name, const std::string& value) : name_(name) {
  if (const char* old = std::getenv(name)) old_ = old;
  setenv(name, value.c_str(), 1);
}

ScopedVariable::~ScopedVariable() {
  if (old_) {
    setenv(name_, old_->c_str(), 1);
  } else {
    unsetenv(name_);
  }
}

StoreScope::StoreScope(const std::string& folder)
    : root_("ZENTAVEL_ROOT", folder + "/root"), config_("XDG_CONFIG_HOME", folder + "/config") {
  RegCloseHives();  // the hives open anew, in this store
}

StoreScope::~StoreScope() { RegCloseHives(); }

// BenchConnection -------------------------------------------------------------------------

bool BenchConnection::Connect(uint32_t address, uint16_t port) {
  return ConnectTo(address, port, 0, true);
}

bool BenchConnection::Receive(std::vector<uint8_t>* message) {
  return ReceiveMessage(message, kReplyTimeoutMs);
}

bool BenchConnection::Exchange(const void* request, size_t size, std::vector<uint8_t>* reply) {
  return SendBytes(request, size) && Receive(reply);
}

int64_t BenchConnection::Result(const CMessageBuffer& request) {
  std::vector<uint8_t> reply;
  if (!Exchange(request.GetBase(), request.GetUsed(), &reply)) return -1;
  MessageHeader header;
  ReadMessageHeader(reply.data(), reply.size(), &header);
  return header.result;
}

bool BenchConnection::Logon(const char* user, const char* password) {
  CredentialBlock block;
  CMessageBuffer request;
  return BuildFreshCredentialBlock(user, password, &block) && BuildLogonRequest(block, request) &&
         Result(request) == 1;
}

// RealAgent ----------------------------------------------------------------------------------

RealAgent::RealAgent(const char* name, uint32_t address)
    : folder_(name), address_(address), port_(TestPort()) {
  if (folder_.path().empty()) Fail("no temporary folder");
  if (port_ == 0) Fail("no free test port");
}

RealAgent::~RealAgent() { Stop(); }

bool RealAgent::Fail(const std::string& what) {
  if (error_.empty()) error_ = what;
  return false;
}

bool RealAgent::WriteUser(const char* name, const char* password, unsigned long hashCost) {
  std::string stored;
  if (HashPassword(password, &stored, hashCost) != 1) return Fail("cannot hash the password");
  const StoreScope store = UseStore();
  CRegistryKey key(HKEY_LOCAL_MACHINE);
  const std::string path = std::string(kUsersKeyPath) + "\\" + name;
  if (key.Open(HKEY_LOCAL_MACHINE, path.c_str(), 1) != 1 || key.SetString(kPasswordValue, stored.c_str()) != 1 ||
      key.SetDword(kRightsValue, 0xFFFFFFFF) != 1) {
    return Fail("cannot write the user");
  }
  return true;
}

bool RealAgent::Start(std::string program) {
  if (!error_.empty()) return false;
  if (program.empty()) {
    const char* other = std::getenv("ZV_BENCH_ZENTAVEL");
    program = other != nullptr && *other != '\0' ? other : ZV_ZENTAVEL_PATH;
  }
  char addressText[INET_ADDRSTRLEN] = {};
  const in_addr inAddress{address_};
  inet_ntop(AF_INET, &inAddress, addressText, sizeof addressText);
  {
    const StoreScope store = UseStore();
    const ScopedVariable portVariable(kTestPortEnv, std::to_string(port_));
    const ScopedVariable addressVariable(kTestAddressEnv, addressText);
    pid_ = SpawnAgent({}, program);
  }
  if (pid_ <= 0) {
    pid_ = -1;
    return Fail("cannot start " + program);
  }
  const Clock::time_point deadline = Clock::now() + kStartTimeout;
  for (;;) {
    BenchConnection probe;
    if (LogOn(probe)) return true;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return Fail("the agent ended before it answered");
    }
    if (Clock::now() > deadline) return Fail("cannot log on to the agent");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

bool RealAgent::LogOn(BenchConnection& connection, const char* user, const char* password) const {
  return connection.Connect(address_, port_) && connection.Logon(user, password);
}

void RealAgent::Stop() {
  if (pid_ <= 0) return;  // never a signal to a pid that is not the agent's
  kill(pid_, SIGTERM);
  const Clock::time_point deadline = Clock::now() + kStopTimeout;
  int status = 0;
  while (waitpid(pid_, &status, WNOHANG) == 0) {
    if (Clock::now() > deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  pid_ = -1;
}

// Memory ---------------------------------------------------------------------------------------

ResidentMemory ResidentMemoryOf(pid_t pid) {
  ResidentMemory memory;
  if (pid <= 0) return memory;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) memory.totalKb = std::atol(line.c_str() + 6);
    if (line.rfind("RssAnon:", 0) == 0) memory.anonymousKb = std::atol(line.c_str() + 8);
  }
  return memory;
}

}  // namespace bench
