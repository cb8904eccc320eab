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
// every error is one line on standard error that begins with "zvsc: ERROR: ".

#include <strings.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/last_error.h"
#include "platform/registry/registry.h"
#include "platform/registry/tool_main.h"
#include "platform/service_manager.h"

namespace {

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

[[noreturn]] void Usage(const std::string& message) {
  throw Failure{kExitUsage, message + " (zvsc --help shows the syntax)"};
}

std::string ErrorText(uint32_t code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
      return "the command's program was not found";
    case ERROR_ACCESS_DENIED:
      return "access is denied (the service manager needs the rights of the owner of "
             "the machine root)";
    case ERROR_INVALID_PARAMETER:
      return "an argument is not valid";
    case ERROR_INVALID_NAME:
      return "the name is not valid (1 to 240 characters without '/', '\\' or control "
             "characters)";
    case ERROR_BAD_EXE_FORMAT:
      return "the command's program cannot be run";
    case ERROR_SERVICE_REQUEST_TIMEOUT:
      return "the service did not respond in time";
    case ERROR_SERVICE_ALREADY_RUNNING:
      return "the service is already running";
    case ERROR_SERVICE_DISABLED:
      return "the service is disabled";
    case ERROR_CIRCULAR_DEPENDENCY:
      return "the service's dependencies form a circle";
    case ERROR_SERVICE_DOES_NOT_EXIST:
      return "the service does not exist";
    case ERROR_SERVICE_CANNOT_ACCEPT_CTRL:
      return "the service cannot take controls now";
    case ERROR_SERVICE_NOT_ACTIVE:
      return "the service has not been started";
    case ERROR_INVALID_SERVICE_CONTROL:
      return "the service does not accept this control";
    case ERROR_PROCESS_ABORTED:
      return "the service's process ended unexpectedly";
    case ERROR_SERVICE_DEPENDENCY_FAIL:
      return "a service it depends on failed to start";
    case ERROR_SERVICE_DEPENDENCY_DELETED:
      return "a service it depends on does not exist";
    case ERROR_SERVICE_MARKED_FOR_DELETE:
      return "the service has been marked for deletion";
    case ERROR_SERVICE_EXISTS:
      return "the service exists already";
    case ERROR_DUPLICATE_SERVICE_NAME:
      return "the display name is in use as a service name or display name";
    case ERROR_INVALID_SERVICE_ACCOUNT:
      return "the account is not valid";
    case ERROR_REGISTRY_IO_FAILED:
      return "the registry store failed: " + RegStoreErrorText();
    default:
      return "error " + std::to_string(code);
  }
}

[[noreturn]] void Failed(const std::string& what) {
  const uint32_t code = GetLastError();
  throw Failure{kExitFailed, what + ": " + ErrorText(code) + " (" + std::to_string(code) + ")"};
}

bool SameText(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

// A handle closed when it goes out of scope.
class Handle {
 public:
  explicit Handle(SC_HANDLE handle) : handle_(handle) {}
  ~Handle() {
    if (handle_ != nullptr) CloseServiceHandle(handle_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  SC_HANDLE get() const { return handle_; }

 private:
  SC_HANDLE handle_;
};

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

// The options of create and config.
struct Options {
  const char* binPath = nullptr;
  const char* displayName = nullptr;
  uint32_t start = SERVICE_NO_CHANGE;
  uint32_t type = SERVICE_NO_CHANGE;
  bool hasDepend = false;
  std::string depend;  // NUL-separated, with the closing NUL
};

Options ParseOptions(const std::vector<std::string>& words, size_t first,
                     std::vector<std::string>* storage) {
  Options options;
  storage->reserve(words.size());
  for (size_t i = first; i < words.size(); ++i) {
    std::string name = words[i];
    std::string value;
    const size_t equals = name.find('=');
    if (equals == std::string::npos) Usage("\"" + name + "\" is not an option such as binPath=");
    if (equals + 1 < name.size()) {  // also "name=value" in one word
      value = name.substr(equals + 1);
    } else if (i + 1 < words.size()) {
      value = words[++i];
    } else {
      Usage("the option " + name + " has no value");
    }
    name.resize(equals);
    storage->push_back(value);
    const char* text = storage->back().c_str();
    if (SameText(name, "binPath")) {
      options.binPath = text;
    } else if (SameText(name, "DisplayName")) {
      options.displayName = text;
    } else if (SameText(name, "start")) {
      if (SameText(value, "auto")) {
        options.start = SERVICE_AUTO_START;
      } else if (SameText(value, "demand")) {
        options.start = SERVICE_DEMAND_START;
      } else if (SameText(value, "disabled")) {
        options.start = SERVICE_DISABLED;
      } else {
        Usage("start= takes auto, demand or disabled");
      }
    } else if (SameText(name, "type")) {
      if (SameText(value, "own")) {
        options.type = SERVICE_WIN32_OWN_PROCESS;
      } else if (SameText(value, "interact")) {
        options.type = SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS;
      } else {
        Usage("type= takes own or interact");
      }
    } else if (SameText(name, "depend")) {
      options.hasDepend = true;
      options.depend.clear();
      size_t start = 0;
      while (start <= value.size()) {
        size_t slash = value.find('/', start);
        if (slash == std::string::npos) slash = value.size();
        if (slash > start) options.depend += value.substr(start, slash - start) + '\0';
        start = slash + 1;
      }
      options.depend += '\0';
    } else {
      Usage("unknown option " + name + "=");
    }
  }
  return options;
}

const char* StateName(uint32_t state) {
  switch (state) {
    case SERVICE_STOPPED:
      return "STOPPED";
    case SERVICE_START_PENDING:
      return "START_PENDING";
    case SERVICE_STOP_PENDING:
      return "STOP_PENDING";
    case SERVICE_RUNNING:
      return "RUNNING";
    case SERVICE_CONTINUE_PENDING:
      return "CONTINUE_PENDING";
    case SERVICE_PAUSE_PENDING:
      return "PAUSE_PENDING";
    case SERVICE_PAUSED:
      return "PAUSED";
    default:
      return "UNKNOWN";
  }
}

const char* TypeName(uint32_t type) {
  return (type & SERVICE_INTERACTIVE_PROCESS) != 0 ? "WIN32_OWN_PROCESS INTERACTIVE"
                                                   : "WIN32_OWN_PROCESS";
}

void PrintStatus(const std::string& name, const SERVICE_STATUS& s) {
  std::string accepts;
  if (s.dwControlsAccepted & SERVICE_ACCEPT_STOP) accepts += " STOPPABLE";
  if (s.dwControlsAccepted & SERVICE_ACCEPT_PAUSE_CONTINUE) accepts += " PAUSABLE";
  if (s.dwControlsAccepted & SERVICE_ACCEPT_SHUTDOWN) accepts += " ACCEPTS_SHUTDOWN";
  std::printf("SERVICE_NAME       : %s\n", name.c_str());
  std::printf("TYPE               : 0x%x %s\n", s.dwServiceType, TypeName(s.dwServiceType));
  std::printf("STATE              : %u %s\n", s.dwCurrentState, StateName(s.dwCurrentState));
  std::printf("ACCEPTS            :%s\n", accepts.empty() ? " (none)" : accepts.c_str());
  std::printf("WIN32_EXIT_CODE    : %u\n", s.dwWin32ExitCode);
  std::printf("SERVICE_EXIT_CODE  : %u\n", s.dwServiceSpecificExitCode);
  std::printf("CHECKPOINT         : %u\n", s.dwCheckPoint);
  std::printf("WAIT_HINT          : %u\n", s.dwWaitHint);
}

const char* StartName(uint32_t start) {
  switch (start) {
    case SERVICE_AUTO_START:
      return "AUTO_START";
    case SERVICE_DEMAND_START:
      return "DEMAND_START";
    case SERVICE_DISABLED:
      return "DISABLED";
    default:
      return "UNKNOWN";
  }
}

// The configuration through QueryServiceConfig's size question.
std::vector<uint64_t> ReadConfig(const Handle& service, const std::string& name) {
  uint32_t needed = 0;
  std::vector<uint64_t> buffer;  // 8-byte elements keep the record aligned
  QueryServiceConfig(service.get(), nullptr, 0, &needed);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) Failed("cannot read \"" + name + "\"");
  buffer.resize(needed / sizeof(uint64_t) + 1);
  if (QueryServiceConfig(service.get(), reinterpret_cast<QUERY_SERVICE_CONFIG*>(buffer.data()),
                         static_cast<uint32_t>(buffer.size() * sizeof(uint64_t)), &needed) == 0) {
    Failed("cannot read \"" + name + "\"");
  }
  return buffer;
}

int Create(const std::vector<std::string>& words) {
  if (words.size() < 2) Usage("create needs a service name");
  std::vector<std::string> storage;
  const Options options = ParseOptions(words, 2, &storage);
  if (options.binPath == nullptr) Usage("create needs binPath=");
  const Handle manager(OpenManager(SC_MANAGER_ALL_ACCESS));
  const Handle service(CreateService(
      manager.get(), words[1].c_str(), options.displayName, SERVICE_ALL_ACCESS,
      options.type != SERVICE_NO_CHANGE ? options.type : SERVICE_WIN32_OWN_PROCESS,
      options.start != SERVICE_NO_CHANGE ? options.start : SERVICE_DEMAND_START,
      SERVICE_ERROR_NORMAL, options.binPath, nullptr, nullptr,
      options.hasDepend ? options.depend.c_str() : nullptr, nullptr, nullptr));
  if (service.get() == nullptr) Failed("cannot create \"" + words[1] + "\"");
  std::printf("Created the service %s.\n", words[1].c_str());
  return 0;
}

int Config(const std::vector<std::string>& words) {
  if (words.size() < 2) Usage("config needs a service name");
  std::vector<std::string> storage;
  const Options options = ParseOptions(words, 2, &storage);
  const Handle manager(OpenManager(SC_MANAGER_CONNECT));
  const Handle service(Open(manager, words[1], SERVICE_CHANGE_CONFIG));
  if (ChangeServiceConfig(service.get(), options.type, options.start, SERVICE_NO_CHANGE,
                          options.binPath, nullptr, nullptr,
                          options.hasDepend ? options.depend.c_str() : nullptr, nullptr,
                          nullptr, options.displayName) == 0) {
    Failed("cannot change \"" + words[1] + "\"");
  }
  std::printf("Changed the service %s.\n", words[1].c_str());
  return 0;
}

int Delete(const std::vector<std::string>& words) {
  if (words.size() != 2) Usage("delete takes one service name");
  const Handle manager(OpenManager(SC_MANAGER_CONNECT));
  const Handle service(Open(manager, words[1], DELETE | SERVICE_QUERY_STATUS));
  if (DeleteService(service.get()) == 0) Failed("cannot delete \"" + words[1] + "\"");
  SERVICE_STATUS status{};
  if (QueryServiceStatus(service.get(), &status) != 0 && status.dwCurrentState != SERVICE_STOPPED) {
    std::printf("Marked the service %s for deletion: it goes once it has stopped.\n",
                words[1].c_str());
  } else {
    std::printf("Deleted the service %s.\n", words[1].c_str());
  }
  return 0;
}

// Waits for the target state after a start or stop; the final status is printed.
int WaitAndReport(const Handle& service, const std::string& name, uint32_t pending,
                  uint32_t target) {
  SERVICE_STATUS status{};
  const int reached = WaitForServiceState(service.get(), pending, target, &status);
  const uint32_t error = GetLastError();
  PrintStatus(name, status);
  if (reached == 0) {
    if (error != ERROR_SERVICE_REQUEST_TIMEOUT) {
      SetLastError(error);
      Failed("cannot query \"" + name + "\"");
    }
    throw Failure{kExitFailed, "\"" + name + "\" did not reach " + StateName(target) +
                                   ": it is " + StateName(status.dwCurrentState) +
                                   (status.dwWin32ExitCode != 0
                                        ? " (" + ErrorText(status.dwWin32ExitCode) + ")"
                                        : std::string())};
  }
  return 0;
}

int Start(const std::vector<std::string>& words) {
  if (words.size() != 2) Usage("start takes one service name");
  const Handle manager(OpenManager(SC_MANAGER_CONNECT));
  const Handle service(Open(manager, words[1], SERVICE_START | SERVICE_QUERY_STATUS));
  if (StartService(service.get(), 0, nullptr) == 0) Failed("cannot start \"" + words[1] + "\"");
  return WaitAndReport(service, words[1], SERVICE_START_PENDING, SERVICE_RUNNING);
}

int Stop(const std::vector<std::string>& words) {
  if (words.size() != 2) Usage("stop takes one service name");
  const Handle manager(OpenManager(SC_MANAGER_CONNECT));
  const Handle service(Open(manager, words[1], SERVICE_STOP | SERVICE_QUERY_STATUS));
  SERVICE_STATUS status{};
  if (ControlService(service.get(), SERVICE_CONTROL_STOP, &status) == 0) {
    Failed("cannot stop \"" + words[1] + "\"");
  }
  return WaitAndReport(service, words[1], SERVICE_STOP_PENDING, SERVICE_STOPPED);
}

// Every service's name and status, through EnumServicesStatus's size question (asked
// again when services came meanwhile).
std::vector<uint64_t> ListServices(const Handle& manager, uint32_t* count) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    uint32_t needed = 0;
    uint32_t resume = 0;
    if (EnumServicesStatus(manager.get(), SERVICE_WIN32, SERVICE_STATE_ALL, nullptr, 0, &needed,
                           count, &resume) != 0) {
      return {};  // there are none
    }
    if (GetLastError() != ERROR_MORE_DATA) break;
    std::vector<uint64_t> buffer(needed / sizeof(uint64_t) + 1);  // aligned for the entries
    resume = 0;
    if (EnumServicesStatus(manager.get(), SERVICE_WIN32, SERVICE_STATE_ALL,
                           reinterpret_cast<ENUM_SERVICE_STATUS*>(buffer.data()),
                           static_cast<uint32_t>(buffer.size() * sizeof(uint64_t)), &needed,
                           count, &resume) != 0) {
      return buffer;
    }
    if (GetLastError() != ERROR_MORE_DATA) break;
  }
  Failed("cannot list the services");
}

int Query(const std::vector<std::string>& words) {
  if (words.size() > 2) Usage("query takes at most one service name");
  const Handle manager(OpenManager(GENERIC_READ));
  if (words.size() == 2) {
    const Handle service(Open(manager, words[1], SERVICE_QUERY_STATUS));
    SERVICE_STATUS status{};
    if (QueryServiceStatus(service.get(), &status) == 0) {
      Failed("cannot query \"" + words[1] + "\"");
    }
    PrintStatus(words[1], status);
    return 0;
  }
  uint32_t count = 0;
  const std::vector<uint64_t> buffer = ListServices(manager, &count);
  const ENUM_SERVICE_STATUS* entries = reinterpret_cast<const ENUM_SERVICE_STATUS*>(buffer.data());
  for (uint32_t i = 0; i < count; ++i) {
    if (i > 0) std::printf("\n");
    PrintStatus(entries[i].lpServiceName, entries[i].ServiceStatus);
    std::printf("DISPLAY_NAME       : %s\n", entries[i].lpDisplayName);
  }
  return 0;
}

int QueryConfig(const std::vector<std::string>& words) {
  if (words.size() != 2) Usage("qc takes one service name");
  const Handle manager(OpenManager(GENERIC_READ));
  const Handle service(Open(manager, words[1], SERVICE_QUERY_CONFIG));
  const std::vector<uint64_t> buffer = ReadConfig(service, words[1]);
  const QUERY_SERVICE_CONFIG& c = *reinterpret_cast<const QUERY_SERVICE_CONFIG*>(buffer.data());
  std::string depend;
  for (const char* p = c.lpDependencies; *p != '\0'; p += std::strlen(p) + 1) {
    depend += (depend.empty() ? "" : "/") + std::string(p);
  }
  std::printf("SERVICE_NAME       : %s\n", words[1].c_str());
  std::printf("TYPE               : 0x%x %s\n", c.dwServiceType, TypeName(c.dwServiceType));
  std::printf("START_TYPE         : %u %s\n", c.dwStartType, StartName(c.dwStartType));
  std::printf("ERROR_CONTROL      : %u\n", c.dwErrorControl);
  std::printf("BINARY_PATH_NAME   : %s\n", c.lpBinaryPathName);
  std::printf("LOAD_ORDER_GROUP   : %s\n", c.lpLoadOrderGroup);
  std::printf("DEPENDENCIES       : %s\n", depend.c_str());
  std::printf("DISPLAY_NAME       : %s\n", c.lpDisplayName);
  std::printf("SERVICE_START_NAME : %s\n", c.lpServiceStartName);
  return 0;
}

int StartAuto(const std::vector<std::string>& words) {
  if (words.size() != 1) Usage("start-auto takes no arguments");
  const Handle manager(OpenManager(SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE));
  uint32_t count = 0;
  const std::vector<uint64_t> buffer = ListServices(manager, &count);
  const ENUM_SERVICE_STATUS* entries = reinterpret_cast<const ENUM_SERVICE_STATUS*>(buffer.data());
  std::vector<std::string> failures;
  for (uint32_t i = 0; i < count; ++i) {
    const std::string name = entries[i].lpServiceName;
    const SC_HANDLE opened = OpenService(manager.get(), name.c_str(),
                                         SERVICE_START | SERVICE_QUERY_CONFIG);
    if (opened == nullptr) continue;  // deleted meanwhile
    const Handle service(opened);
    uint32_t needed = 0;
    QueryServiceConfig(service.get(), nullptr, 0, &needed);
    std::vector<uint64_t> config(needed / sizeof(uint64_t) + 1);
    if (QueryServiceConfig(service.get(), reinterpret_cast<QUERY_SERVICE_CONFIG*>(config.data()),
                           static_cast<uint32_t>(config.size() * sizeof(uint64_t)),
                           &needed) == 0 ||
        reinterpret_cast<const QUERY_SERVICE_CONFIG*>(config.data())->dwStartType !=
            SERVICE_AUTO_START) {
      continue;
    }
    // A dependency started earlier in this pass runs already: that is no failure.
    if (StartService(service.get(), 0, nullptr) != 0) {
      std::printf("Started the service %s.\n", name.c_str());
    } else if (GetLastError() != ERROR_SERVICE_ALREADY_RUNNING) {
      const uint32_t code = GetLastError();
      std::string line = "cannot start \"" + name + "\": " + ErrorText(code) + " (" +
                         std::to_string(code) + ")";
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
  std::vector<std::string> words(argv + 1, argv + argc);
  if (words.empty()) Usage("no command given");
  const std::string command = words[0];
  if (command == "--help" || command == "-h" || command == "help") {
    std::fputs(kHelp, stdout);
    return 0;
  }
  if (SameText(command, "create")) return Create(words);
  if (SameText(command, "config")) return Config(words);
  if (SameText(command, "delete")) return Delete(words);
  if (SameText(command, "start")) return Start(words);
  if (SameText(command, "stop")) return Stop(words);
  if (SameText(command, "query")) return Query(words);
  if (SameText(command, "qc")) return QueryConfig(words);
  if (SameText(command, "start-auto")) return StartAuto(words);
  Usage("unknown command \"" + command + "\"");
}

}  // namespace

int main(int argc, char** argv) { return RunTool("zvsc", Main, argc, argv); }
