// The real zentavel for the benchmarks that run it: a store of its own in a scratch folder,
// a user with every right, the agent started on an address of 127.0.0.x and this
// process's test port, and connections that log on to it.
//
// Several agents can live in one benchmark program (each on an address of its own): an
// agent's store is this process's store only while a StoreScope of it lives, and the
// agent is started inside one.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/password_hash.h"
#include "shared/console_protocol.h"
#include "testing/framed_connection.h"

namespace bench {

inline constexpr uint32_t kBenchLoopback = 0x0100007F;  // 127.0.0.1 in socket byte order
inline constexpr char kBenchUser[] = "bench";
inline constexpr char kBenchPassword[] = "bench-password";

// A folder of its own under /tmp, "/tmp/zv-bench-<name>-XXXXXX", removed with the object.
class ScratchFolder {
 public:
  explicit ScratchFolder(const char* name);
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  // "" when no folder could be made.
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Sets an environment variable for the life of the object.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const std::string& value);
  ~ScopedVariable();
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// While it lives, this process's registry calls and the programs it starts use the store
// of folder: ZENTAVEL_ROOT folder/root and XDG_CONFIG_HOME folder/config.
class StoreScope {
 public:
  explicit StoreScope(const std::string& folder);
  ~StoreScope();

 private:
  ScopedVariable root_;
  ScopedVariable config_;
};

// A connection to the agent (testing/framed_connection.h) that asks as a benchmark's
// client does: each request sent at once, every wait bounded.
class BenchConnection : public FramedConnection {
 public:
  bool Connect(uint32_t address, uint16_t port);  // address in socket byte order
  // One framed message into *message.
  bool Receive(std::vector<uint8_t>* message);
  bool Exchange(const void* request, size_t size, std::vector<uint8_t>* reply);
  // The reply's result; -1 when the exchange failed.
  int64_t Result(const CMessageBuffer& request);
  // ReqLogon with a credential block of its own; true when the agent accepted it.
  bool Logon(const char* user, const char* password);
};

class RealAgent {
 public:
  // A scratch folder "zv-bench-<name>-..." with the agent's store; the agent will listen
  // on address (socket byte order) and TestPort().
  explicit RealAgent(const char* name, uint32_t address = kBenchLoopback);
  ~RealAgent();  // Stop(), then the folder goes
  RealAgent(const RealAgent&) = delete;
  RealAgent& operator=(const RealAgent&) = delete;

  // What went wrong last; "" while nothing did.
  const std::string& error() const { return error_; }
  const std::string& folder() const { return folder_.path(); }
  uint32_t address() const { return address_; }
  uint16_t port() const { return port_; }
  pid_t pid() const { return pid_; }

  // The agent's store, for this process's registry calls while the scope lives.
  StoreScope UseStore() const { return StoreScope(folder()); }
  // The user, with every right and its password hashed at hashCost: the quick test cost,
  // or kDefaultPasswordHashCost where a benchmark's logons must cost what real ones do.
  bool WriteUser(const char* name = kBenchUser, const char* password = kBenchPassword,
                 unsigned long hashCost = kQuickPasswordHashCost);
  // Starts program (the built zentavel by default; ZV_BENCH_ZENTAVEL names another) with
  // the store, the address and the port, and waits until kBenchUser can log on.
  bool Start(std::string program = "");
  bool LogOn(BenchConnection& connection, const char* user = kBenchUser,
             const char* password = kBenchPassword) const;
  // SIGTERM and the wait for its end; nothing when it does not run.
  void Stop();

 private:
  bool Fail(const std::string& what);

  ScratchFolder folder_;
  uint32_t address_;
  uint16_t port_;
  pid_t pid_ = -1;
  std::string error_;
};

// Resident memory of a process in kB, all of it and its anonymous part (heaps and stacks,
// without the pages of its program and libraries), from /proc; 0 when unknown.
struct ResidentMemory {
  long totalKb = 0;
  long anonymousKb = 0;
};
ResidentMemory ResidentMemoryOf(pid_t pid);

}  // namespace bench
