// zvsc's command line, and the text it prints about services, apart from the calls on
// the service manager: pure functions of their arguments (ZvscErrorText may read the
// registry store's last error), so that every case can be tested in-process.
//
// The command line (words: argv without the program's name):
//   --help | -h | help
//   create NAME OPTION...        binPath= is needed
//   config NAME [OPTION...]
//   delete NAME | start NAME | stop NAME | qc NAME
//   query [NAME]
//   start-auto
// Commands in any letter case. An OPTION is "name= value" (two words) or "name=value"
// (one), the name in any letter case:
//   binPath= COMMAND      the command line the service runs
//   DisplayName= TEXT
//   start= auto|demand|disabled
//   type= own|interact    own process, interact adding SERVICE_INTERACTIVE_PROCESS
//   depend= A/B/...       the services it depends on; "" for none
// A later option of the same name replaces an earlier one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/service/service_manager.h"

enum class ZvscCommand {
  kHelp,
  kCreate,
  kConfig,
  kDelete,
  kStart,
  kStop,
  kQuery,
  kQueryConfig,  // qc
  kStartAuto,
};

// The options of create and config; what is not given is absent (SERVICE_NO_CHANGE for
// the numbers), as ChangeServiceConfig leaves it.
struct ZvscServiceOptions {
  std::optional<std::string> binPath;
  std::optional<std::string> displayName;
  uint32_t start = SERVICE_NO_CHANGE;  // SERVICE_AUTO_START, ..._DEMAND_START, ..._DISABLED
  uint32_t type = SERVICE_NO_CHANGE;
  // The names of depend=, each ended by a NUL, then one more NUL (a lone NUL: none), as
  // CreateService takes them; empty names between slashes are dropped.
  std::optional<std::string> dependencies;
};

struct ZvscCommandLine {
  ZvscCommand command = ZvscCommand::kHelp;
  bool hasService = false;     // a NAME was given (query may go without)
  std::string service;         // the NAME as given; "" without one
  ZvscServiceOptions options;  // create and config only
};

// Parses words. On failure returns false with *error saying what is wrong (one line,
// without a hint where the syntax is shown); *line is then unspecified.
bool ParseZvscCommandLine(const std::vector<std::string>& words, ZvscCommandLine* line,
                          std::string* error);

// "STOPPED", "START_PENDING", "STOP_PENDING", "RUNNING", "CONTINUE_PENDING",
// "PAUSE_PENDING", "PAUSED"; "UNKNOWN" for any other number.
const char* ZvscStateName(uint32_t state);

// "AUTO_START", "DEMAND_START", "DISABLED"; "UNKNOWN" for any other number.
const char* ZvscStartName(uint32_t start);

// "WIN32_OWN_PROCESS", with " INTERACTIVE" when SERVICE_INTERACTIVE_PROCESS is set.
const char* ZvscTypeName(uint32_t type);

// A service's status as query prints it, one "LABEL<padding>: value" line each:
// SERVICE_NAME, TYPE (hex and name), STATE (number and name), ACCEPTS (STOPPABLE,
// PAUSABLE, ACCEPTS_SHUTDOWN or "(none)"), WIN32_EXIT_CODE, SERVICE_EXIT_CODE,
// CHECKPOINT, WAIT_HINT.
std::string ZvscStatusText(const std::string& name, const SERVICE_STATUS& status);

// One service of a listing: its status as above, then its DISPLAY_NAME line.
// REQUIRES: the entry's texts are NUL-terminated (null counts as "").
std::string ZvscListEntryText(const ENUM_SERVICE_STATUS& entry);

// A configuration as qc prints it: SERVICE_NAME, TYPE, START_TYPE, ERROR_CONTROL,
// BINARY_PATH_NAME, LOAD_ORDER_GROUP, DEPENDENCIES (joined by '/'), DISPLAY_NAME,
// SERVICE_START_NAME. REQUIRES: the texts as QueryServiceConfig writes them (null counts
// as "").
std::string ZvscConfigText(const std::string& name, const QUERY_SERVICE_CONFIG& config);

// What an error number of the service manager means, for a person; "error N" for
// numbers it does not know. For ERROR_REGISTRY_IO_FAILED it includes the store's own
// reason (RegStoreErrorText), so call it before anything else uses the store.
std::string ZvscErrorText(uint32_t code);

// "<what>: <ZvscErrorText(code)> (<code>)", the message of a failed call.
std::string ZvscFailureText(const std::string& what, uint32_t code);

// Why a start or stop that was waited for failed: "\"NAME\" did not reach <target>: it is
// <its state>", then the exit code's meaning in parentheses when it is not 0.
std::string ZvscNotReachedText(const std::string& name, uint32_t targetState,
                               const SERVICE_STATUS& status);
