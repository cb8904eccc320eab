// zvsc: drives the service manager from the command line, in the manner of sc.exe, for
// administrators, installation steps, a system's init and tests.
//
//   zvsc create NAME binPath= COMMAND [DisplayName= TEXT] [start= auto|demand|disabled]
//                    [depend= NAME/NAME...] [type= own|interact]
//   zvsc config NAME [binPath= COMMAND] [DisplayName= TEXT] [start= ...] [depend= ...]
//                    [type= ...]
//   zvsc delete NAME
//   zvsc start NAME          starts it and waits until it runs
//   zvsc stop NAME           asks it to stop and waits until it has stopped
//   zvsc query [NAME]        its status; without NAME, every service's
//   zvsc qc NAME             its configuration
//   zvsc start-auto          starts every service whose start type is auto (for init)
//
// Exit code 0 on success, 1 when an operation fails, 2 when the command line is wrong;
// every error is one line on standard error that begins with "zvsc: ERROR: ". The command
// line and the texts printed come from platform/service/tools/zvsc_options.h.

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "platform/last_error.h"
#include "platform/registry/tool_main.h"
#include "platform/service/service_manager.h"
#include "platform/service/tools/zvsc_options.h"

namespace {

// Failed throws with this code to end the program at once, while StartAuto returns it only after
// its whole pass, having printed an error line for each failed start itself.
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

constexpr const char kHelp[] =
    "Usage:\n"
    "  zvsc create NAME binPath= COMMAND [DisplayName= TEXT] [start= auto|demand|disabled]\n"
    "                   [depend= NAME/NAME...] [type= own|interact]\n"
    "  zvsc config NAME [binPath= COMMAND] [DisplayName= TEXT] [start= ...] [depend= ...]\n"
    "                   [type= ...]\n"
    "  zvsc delete NAME\n"
    "  zvsc start NAME\n"
    "  zvsc stop NAME\n"
    "  zvsc query [NAME]\n"
    "  zvsc qc NAME\n"
    "  zvsc start-auto\n"
    "  zvsc --help\n"
    "\n"
    "COMMAND is the command line the service runs, program first; double quotes group\n"
    "and backslashes escape them as on Windows, and no shell is involved. An option\n"
    "name ends with '=' and its value is the next argument (\"start= auto\"); create\n"
    "defaults to start= demand and DisplayName= NAME. depend= with an empty value\n"
    "removes the dependencies. start waits until the service runs, stop until it has\n"
    "stopped. start-auto starts every service with start= auto that does not run, as a\n"
    "system's init does at boot. Records live in the machine registry under\n"
    "HKLM\\SYSTEM\\CurrentControlSet\\Services, state under $ZENTAVEL_ROOT/run\n"
    "(default /var/lib/zentavel).\n";

// A failure that ends the program with one message line.
using Failure = ToolFailure;

// Appends the pointer to the help text here because the messages ParseZvscCommandLine hands back
// come without one.
[[noreturn]] void Usage(const std::string& message) {
  throw Failure{kExitUsage, message + " (zvsc --help shows the syntax)"};
}

// Reads GetLastError itself, so call it straight after the call that failed: a system or service
// call in between could replace the code. It leaves by throwing, which also runs the destructors
// of the Handle objects the commands hold.
[[noreturn]] void Failed(const std::string& what) {
  throw Failure{kExitFailed, ZvscFailureText(what, GetLastError())};
}

// Keeps "not given" (null) apart from "given but empty" (a pointer to an empty text). The
// difference matters for depend=: null leaves the dependencies alone, while a lone NUL clears
// them. The pointer belongs to the option's string, so the option must outlive the call and stay
// unchanged.
const char* TextOrNull(const std::optional<std::string>& text) {
  return text ? text->c_str() : nullptr;
}

// Writes the bytes as they are, so a percent sign in a service name or path is never taken as a
// format.
void Print(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }

// A handle closed when it goes out of scope.
class Handle {
 public:
  // Takes over the handle, which may be null: Create wraps its result first and tests get()
  // afterwards.
  explicit Handle(SC_HANDLE handle) : handle_(handle) {}
  ~Handle() {
    if (handle_ != nullptr) CloseServiceHandle(handle_);
  }
  // Two copies would both close the same handle, so copying is ruled out and functions pass Handle
  // by reference.
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  SC_HANDLE get() const { return handle_; }

 private:
  SC_HANDLE handle_;
};

// Returns a bare handle that is not null, or throws. The caller owns it and wraps it in a Handle
// at once. The commands declare the manager before the service, so the service handle is closed
// first.
SC_HANDLE OpenManager(uint32_t access) {
  const SC_HANDLE manager = OpenSCManager(nullptr, nullptr, access);
  if (manager == nullptr) Failed("cannot open the service manager");
  return manager;
}

SC_HANDLE Open(const Handle& manager, const std::string& name, uint32_t access) {
  const SC_HANDLE service = OpenService(manager.get(), name.c_str(), access);
  if (service == nullptr) Failed("cannot open the service \"" + name + "\"");
  return service;
}

// The configuration through QueryServiceConfig's size question.
std::vector<uint64_t> ReadConfig(const Handle& service, const std::string& name) {
  uint32_t needed = 0;
  std::vector<uint64_t> buffer;  // 8-byte elements keep the record aligned
  // Asks only for the size, so this call is meant to fail: ERROR_INSUFFICIENT_BUFFER says that
  // needed now holds the byte count, and any other code is a real failure.
  QueryServiceConfig(service.get(), nullptr, 0, &needed);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) Failed("cannot read \"" + name + "\"");
  // The division rounds down and the added element makes up for it: 100 bytes give 13 elements, or
  // 104 bytes, and 104 bytes give 14, or 112.
  buffer.resize(needed / sizeof(uint64_t) + 1);
  if (QueryServiceConfig(service.get(), reinterpret_cast<QUERY_SERVICE_CONFIG*>(buffer.data()),
                         static_cast<uint32_t>(buffer.size() * sizeof(uint64_t)), &needed) == 0) {
    Failed("cannot read \"" + name + "\"");
  }
  // The record's text pointers lead into this same buffer. Returning the vector keeps its storage
  // in place, so they stay valid for as long as the caller keeps it.
  return buffer;
}

int Create(const ZvscCommandLine& line) {
  const ZvscServiceOptions& options = line.options;
  const Handle manager(OpenManager(SC_MANAGER_ALL_ACCESS));
  // Options that were not given get their defaults here, because SERVICE_NO_CHANGE is meant for
  // changing an existing record and a new one has nothing to keep. A null display name makes the
  // service name serve as the display name.
  const Handle service(CreateService(
      manager.get(), line.service.c_str(), TextOrNull(options.displayName), SERVICE_ALL_ACCESS,
      options.type != SERVICE_NO_CHANGE ? options.type : SERVICE_WIN32_OWN_PROCESS,
      options.start != SERVICE_NO_CHANGE ? options.start : SERVICE_DEMAND_START,
      SERVICE_ERROR_NORMAL, TextOrNull(options.binPath), nullptr, nullptr,
      TextOrNull(options.dependencies), nullptr, nullptr));
  if (service.get() == nullptr) Failed("cannot create \"" + line.service + "\"");
  Print("Created the service " + line.service + ".\n");
  return 0;
}

int Config(const ZvscCommandLine& line) {
  const ZvscServiceOptions& options = line.options;
  const Handle manager(OpenManager(SC_MANAGER_CONNECT));
  const Handle service(Open(manager, line.service, SERVICE_CHANGE_CONFIG));
  // Passes the parsed options on without defaults: SERVICE_NO_CHANGE and null both mean "leave as
  // it is", so only what the command line named is changed. The nulls written out here and the
  // error control have no option in this tool.
  if (ChangeServiceConfig(service.get(), options.type, options.start, SERVICE_NO_CHANGE,
                          TextOrNull(options.binPath), nullptr, nullptr,
                          TextOrNull(options.dependencies), nullptr, nullptr,
                          TextOrNull(options.displayName)) == 0) {
    Failed("cannot change \"" + line.service + "\"");
  }
  Print("Changed the service " + line.service + ".\n");
  return 0;
}

int Delete(const std::string& name) {
  const Handle manager(OpenManager(SC_MANAGER_CONNECT));
  // DELETE is the right to remove the service; SERVICE_QUERY_STATUS is needed for the question
  // asked after the removal.
  const Handle service(Open(manager, name, DELETE | SERVICE_QUERY_STATUS));
  if (DeleteService(service.get()) == 0) Failed("cannot delete \"" + name + "\"");
  SERVICE_STATUS status{};
  // The handle is still open after DeleteService, so the state can be asked for through it. Only a
  // service known to be in another state than stopped gets the "marked" message; a stopped one, or
  // one whose status can't be read any more, is reported as deleted.
  if (QueryServiceStatus(service.get(), &status) != 0 && status.dwCurrentState != SERVICE_STOPPED) {
    Print("Marked the service " + name + " for deletion: it goes once it has stopped.\n");
  } else {
    Print("Deleted the service " + name + ".\n");
  }
  return 0;
}

// Waits for the target state after a start or stop; the final status is printed.
int WaitAndReport(const Handle& service, const std::string& name, uint32_t pending,
                  uint32_t target) {
  SERVICE_STATUS status{};
  const int reached = WaitForServiceState(service.get(), pending, target, &status);
  // Saved before Print, since formatting and writing may change the last error. It is put back
  // below for Failed, which reads it again.
  const uint32_t error = GetLastError();
  Print(ZvscStatusText(name, status));
  if (reached == 0) {
    // A timeout means the service answered but did not reach the target, so the message is built
    // from its last status. Other codes are treated as a failure of the query itself.
    if (error != ERROR_SERVICE_REQUEST_TIMEOUT) {
      SetLastError(error);
      Failed("cannot query \"" + name + "\"");
    }
    throw Failure{kExitFailed, ZvscNotReachedText(name, target, status)};
  }
  return 0;
}

int Start(const std::string& name) {
  const Handle manager(OpenManager(SC_MANAGER_CONNECT));
  const Handle service(Open(manager, name, SERVICE_START | SERVICE_QUERY_STATUS));
  // Success here only means that the start was accepted, hence the wait that follows. A service
  // that already runs makes this call fail, so starting it twice ends with exit code 1.
  if (StartService(service.get(), 0, nullptr) == 0) Failed("cannot start \"" + name + "\"");
  return WaitAndReport(service, name, SERVICE_START_PENDING, SERVICE_RUNNING);
}

int Stop(const std::string& name) {
  const Handle manager(OpenManager(SC_MANAGER_CONNECT));
  const Handle service(Open(manager, name, SERVICE_STOP | SERVICE_QUERY_STATUS));
  SERVICE_STATUS status{};
  // The status filled in here is not used, as it may still show the state before the stop takes
  // effect; WaitAndReport obtains its own.
  if (ControlService(service.get(), SERVICE_CONTROL_STOP, &status) == 0) {
    Failed("cannot stop \"" + name + "\"");
  }
  return WaitAndReport(service, name, SERVICE_STOP_PENDING, SERVICE_STOPPED);
}

// Every service's name and status, through EnumServicesStatus's size question (asked
// again when services came meanwhile).
std::vector<uint64_t> ListServices(const Handle& manager, uint32_t* count) {
  // The size can be out of date by the second call if services were added in between. Each attempt
  // therefore asks for the size anew and allocates a fresh buffer, at most three times.
  for (int attempt = 0; attempt < 3; ++attempt) {
    uint32_t needed = 0;
    uint32_t resume = 0;
    // An enumeration can succeed with no buffer at all only when it has nothing to deliver.
    if (EnumServicesStatus(manager.get(), SERVICE_WIN32, SERVICE_STATE_ALL, nullptr, 0, &needed,
                           count, &resume) != 0) {
      return {};  // there are none
    }
    if (GetLastError() != ERROR_MORE_DATA) break;
    std::vector<uint64_t> buffer(needed / sizeof(uint64_t) + 1);  // aligned for the entries
    // The size question may have moved the resume position; without the reset the second call
    // could skip the first services.
    resume = 0;
    if (EnumServicesStatus(manager.get(), SERVICE_WIN32, SERVICE_STATE_ALL,
                           reinterpret_cast<ENUM_SERVICE_STATUS*>(buffer.data()),
                           static_cast<uint32_t>(buffer.size() * sizeof(uint64_t)), &needed,
                           count, &resume) != 0) {
      return buffer;
    }
    if (GetLastError() != ERROR_MORE_DATA) break;
  }
  // Reached with the last error still set by the enumeration: an unexpected code that left the
  // loop, or ERROR_MORE_DATA after three attempts.
  Failed("cannot list the services");
}

int Query(const ZvscCommandLine& line) {
  const std::string& name = line.service;
  const Handle manager(OpenManager(GENERIC_READ));
  if (line.hasService) {
    const Handle service(Open(manager, name, SERVICE_QUERY_STATUS));
    SERVICE_STATUS status{};
    if (QueryServiceStatus(service.get(), &status) == 0) {
      Failed("cannot query \"" + name + "\"");
    }
    Print(ZvscStatusText(name, status));
    return 0;
  }
  uint32_t count = 0;
  const std::vector<uint64_t> buffer = ListServices(manager, &count);
  // The entries stand at the start of the buffer and their texts further on in it, so the buffer
  // has to live through the loop. With no services the pointer may be null, but count is 0 and it
  // is not followed.
  const ENUM_SERVICE_STATUS* entries = reinterpret_cast<const ENUM_SERVICE_STATUS*>(buffer.data());
  for (uint32_t i = 0; i < count; ++i) {
    if (i > 0) Print("\n");
    Print(ZvscListEntryText(entries[i]));
  }
  return 0;
}

int QueryConfig(const std::string& name) {
  const Handle manager(OpenManager(GENERIC_READ));
  const Handle service(Open(manager, name, SERVICE_QUERY_CONFIG));
  const std::vector<uint64_t> buffer = ReadConfig(service, name);
  Print(ZvscConfigText(name, *reinterpret_cast<const QUERY_SERVICE_CONFIG*>(buffer.data())));
  return 0;
}

// Works through all services in the order the manager lists them and goes on after a failed start,
// so one bad service does not hold back those after it. It does not wait for a service to run, as
// Start does.
int StartAuto() {
  const Handle manager(OpenManager(SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE));
  uint32_t count = 0;
  const std::vector<uint64_t> buffer = ListServices(manager, &count);
  const ENUM_SERVICE_STATUS* entries = reinterpret_cast<const ENUM_SERVICE_STATUS*>(buffer.data());
  std::vector<std::string> failures;
  for (uint32_t i = 0; i < count; ++i) {
    const std::string name = entries[i].lpServiceName;
    // Calls OpenService directly because Open throws, which would end the whole pass over a single
    // service.
    const SC_HANDLE opened = OpenService(manager.get(), name.c_str(),
                                         SERVICE_START | SERVICE_QUERY_CONFIG);
    if (opened == nullptr) continue;  // deleted meanwhile
    const Handle service(opened);
    uint32_t needed = 0;
    QueryServiceConfig(service.get(), nullptr, 0, &needed);
    std::vector<uint64_t> config(needed / sizeof(uint64_t) + 1);
    // The order of the two tests matters: the start type is read only once the call has filled the
    // buffer. If the size question failed and left needed at 0, the buffer is one element, too
    // small for the record, and the service is skipped.
    if (QueryServiceConfig(service.get(), reinterpret_cast<QUERY_SERVICE_CONFIG*>(config.data()),
                           static_cast<uint32_t>(config.size() * sizeof(uint64_t)),
                           &needed) == 0 ||
        reinterpret_cast<const QUERY_SERVICE_CONFIG*>(config.data())->dwStartType !=
            SERVICE_AUTO_START) {
      continue;
    }
    // A dependency started earlier in this pass runs already: that is no failure.
    if (StartService(service.get(), 0, nullptr) != 0) {
      Print("Started the service " + name + ".\n");
    } else if (GetLastError() != ERROR_SERVICE_ALREADY_RUNNING) {
      std::string line = ZvscFailureText("cannot start \"" + name + "\"", GetLastError());
      // Keeps the message on one line: a newline in it becomes '?'. The cast matters where char is
      // signed, since bytes from 0x80 up, as in UTF-8 text, would otherwise be negative and be
      // replaced too.
      for (char& c : line) {
        if (static_cast<unsigned char>(c) < 0x20) c = '?';
      }
      std::fprintf(stderr, "zvsc: ERROR: %s\n", line.c_str());
      failures.push_back(name);
    }
  }
  return failures.empty() ? 0 : kExitFailed;
}

int Main(int argc, char** argv) {
  ZvscCommandLine line;
  std::string error;
  if (!ParseZvscCommandLine(std::vector<std::string>(argv + 1, argv + argc), &line, &error)) {
    Usage(error);
  }
  // Create, Config and Query get the whole parsed line because they need the options or
  // hasService; the others need only the name, whose presence the parser has already checked.
  switch (line.command) {
    case ZvscCommand::kHelp:
      Print(kHelp);
      return 0;
    case ZvscCommand::kCreate:
      return Create(line);
    case ZvscCommand::kConfig:
      return Config(line);
    case ZvscCommand::kDelete:
      return Delete(line.service);
    case ZvscCommand::kStart:
      return Start(line.service);
    case ZvscCommand::kStop:
      return Stop(line.service);
    case ZvscCommand::kQuery:
      return Query(line);
    case ZvscCommand::kQueryConfig:
      return QueryConfig(line.service);
    case ZvscCommand::kStartAuto:
      return StartAuto();
  }
  return kExitUsage;  // not reached: every command is handled above
}

}  // namespace

// Nothing in Main catches a Failure, so those thrown by Usage, Failed and WaitAndReport travel
// through it to RunTool.
int main(int argc, char** argv) { return RunTool("zvsc", Main, argc, argv); }
