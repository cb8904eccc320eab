/*
 * Turns the words of a command line into a ZvscCommandLine, and the service manager's numbers and
 * records into printable text. Parsing looks the command up in a table that bounds its word count,
 * then passes the words after the name through ParseOptions to SetOption; the first mistake ends
 * it with false and one message. On the output side, records are built from lines that Field
 * aligns, and error messages rest on ZvscErrorText. Nothing here calls the service manager; values
 * that only it can judge, such as service names and paths, pass through unchecked.
 */
#include "platform/service/tools/zvsc_options.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "platform/registry/registry.h"

namespace {

bool SameText(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

// The result is false in every case, so a parser can report and leave in one statement: return
// Fail(...).
bool Fail(std::string* error, const std::string& message) {
  *error = message;
  return false;
}

// "LABEL<padding>: value\n", the labels lined up.
std::string Field(const char* label, const std::string& value) {
  // Holds only the label part: 19 columns, the colon, a space and the NUL make 22 bytes. "TYPE" is
  // thus followed by 15 spaces before its colon. The value is joined on outside the array, so its
  // length has no limit here.
  char line[32];
  std::snprintf(line, sizeof line, "%-19s: ", label);
  return line + value + "\n";
}

// Building a std::string from a null pointer is undefined, so null is turned into an empty text
// first.
std::string Text(const char* text) { return text != nullptr ? text : ""; }

// depend='s value as CreateService takes it: each name with its NUL, then one more.
std::string DependencyList(const std::string& value) {
  std::string list;
  size_t start = 0;
  // The last name has no slash after it, so the end of the text stands in for one, and start then
  // moves past the end and stops the loop. "A//B" gives A, an empty piece that is dropped, and B,
  // stored as A NUL B NUL NUL. An empty value adds no name and leaves just the closing NUL.
  while (start <= value.size()) {
    size_t slash = value.find('/', start);
    if (slash == std::string::npos) slash = value.size();
    // The NUL has to be added as a char: a "\0" literal would count as an empty string and add
    // nothing, running the names together.
    if (slash > start) list += value.substr(start, slash - start) + '\0';
    start = slash + 1;
  }
  return list + '\0';
}

// Sets the option name to value.
bool SetOption(const std::string& name, const std::string& value, ZvscServiceOptions* options,
               std::string* error) {
  // The name arrives without its '='. Texts are stored as given, while start= and type= accept
  // only the listed words and leave the options as they were when they refuse one.
  if (SameText(name, "binPath")) {
    options->binPath = value;
  } else if (SameText(name, "DisplayName")) {
    options->displayName = value;
  } else if (SameText(name, "start")) {
    if (SameText(value, "auto")) {
      options->start = SERVICE_AUTO_START;
    } else if (SameText(value, "demand")) {
      options->start = SERVICE_DEMAND_START;
    } else if (SameText(value, "disabled")) {
      options->start = SERVICE_DISABLED;
    } else {
      return Fail(error, "start= takes auto, demand or disabled");
    }
  } else if (SameText(name, "type")) {
    if (SameText(value, "own")) {
      options->type = SERVICE_WIN32_OWN_PROCESS;
    } else if (SameText(value, "interact")) {
      // Interactive is a flag on top of the process type, not a type of its own; ZvscTypeName
      // tests the same bit when printing.
      options->type = SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS;
    } else {
      return Fail(error, "type= takes own or interact");
    }
  } else if (SameText(name, "depend")) {
    options->dependencies = DependencyList(value);
  } else {
    return Fail(error, "unknown option " + name + "=");
  }
  return true;
}

// The options of create and config, from words[first] on.
bool ParseOptions(const std::vector<std::string>& words, size_t first, ZvscServiceOptions* options,
                  std::string* error) {
  for (size_t i = first; i < words.size(); ++i) {
    const std::string& word = words[i];
    // Only the first '=' separates name and value, so a value may contain more of them:
    // "binPath=/bin/x --a=b" gives the value "/bin/x --a=b".
    const size_t equals = word.find('=');
    if (equals == std::string::npos) {
      return Fail(error, "\"" + word + "\" is not an option such as binPath=");
    }
    std::string value;
    // "start=auto" has its '=' at 5 and 10 characters, so 6 < 10 and the value is in the word.
    // "start=" has only 6, so the value is the next word.
    if (equals + 1 < word.size()) {  // also "name=value" in one word
      value = word.substr(equals + 1);
    } else if (i + 1 < words.size()) {
      // Takes the next word whatever it looks like, and the increment keeps the loop from reading
      // it again as an option. An empty word is a valid value, which is how depend= clears the
      // list. In "DisplayName= start= auto" the display name becomes "start=", and "auto" is then
      // refused as no option.
      value = words[++i];
    } else {
      return Fail(error, "the option " + word + " has no value");
    }
    if (!SetOption(word.substr(0, equals), value, options, error)) return false;
  }
  return true;
}

}  // namespace

bool ParseZvscCommandLine(const std::vector<std::string>& words, ZvscCommandLine* line,
                          std::string* error) {
  *line = ZvscCommandLine();
  if (words.empty()) return Fail(error, "no command given");
  const std::string& command = words[0];
  // Tested before the table, so words after a help request are ignored. Unlike the commands, these
  // spellings must match in letter case.
  if (command == "--help" || command == "-h" || command == "help") {
    line->command = ZvscCommand::kHelp;
    return true;
  }
  // Each command with the number of words it takes (its own included): at least, at most.
  static const struct {
    const char* name;
    ZvscCommand command;
    size_t least;
    // SIZE_MAX leaves the count open for create and config, whose further words ParseOptions
    // checks instead.
    size_t most;
    const char* wrongCount;
  } kCommands[] = {
      {"create", ZvscCommand::kCreate, 2, SIZE_MAX, "create needs a service name"},
      {"config", ZvscCommand::kConfig, 2, SIZE_MAX, "config needs a service name"},
      {"delete", ZvscCommand::kDelete, 2, 2, "delete takes one service name"},
      {"start", ZvscCommand::kStart, 2, 2, "start takes one service name"},
      {"stop", ZvscCommand::kStop, 2, 2, "stop takes one service name"},
      {"query", ZvscCommand::kQuery, 1, 2, "query takes at most one service name"},
      {"qc", ZvscCommand::kQueryConfig, 2, 2, "qc takes one service name"},
      {"start-auto", ZvscCommand::kStartAuto, 1, 1, "start-auto takes no arguments"},
  };
  for (const auto& known : kCommands) {
    // Compares whole names, so "start" does not match "start-auto" and the order of the table has
    // no influence.
    if (!SameText(command, known.name)) continue;
    if (words.size() < known.least || words.size() > known.most) {
      return Fail(error, known.wrongCount);
    }
    line->command = known.command;
    // False only for start-auto and for query on its own, since the other commands have a least
    // count of 2. The same check makes words[1] exist wherever it is read.
    line->hasService = words.size() > 1;
    if (line->hasService) line->service = words[1];
    if (known.command != ZvscCommand::kCreate && known.command != ZvscCommand::kConfig) {
      return true;
    }
    if (!ParseOptions(words, 2, &line->options, error)) return false;
    // Tests whether the option was given, not whether it has content: an empty binPath= passes
    // here and is left to the service manager.
    if (known.command == ZvscCommand::kCreate && !line->options.binPath) {
      return Fail(error, "create needs binPath=");
    }
    return true;
  }
  return Fail(error, "unknown command \"" + command + "\"");
}

const char* ZvscStateName(uint32_t state) {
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

const char* ZvscStartName(uint32_t start) {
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

// Looks at the interactive bit alone. The callers print the number in hex in front of this name,
// so the other bits remain visible.
const char* ZvscTypeName(uint32_t type) {
  return (type & SERVICE_INTERACTIVE_PROCESS) != 0 ? "WIN32_OWN_PROCESS INTERACTIVE"
                                                   : "WIN32_OWN_PROCESS";
}

std::string ZvscStatusText(const std::string& name, const SERVICE_STATUS& s) {
  std::string accepts;
  if (s.dwControlsAccepted & SERVICE_ACCEPT_STOP) accepts += " STOPPABLE";
  if (s.dwControlsAccepted & SERVICE_ACCEPT_PAUSE_CONTINUE) accepts += " PAUSABLE";
  if (s.dwControlsAccepted & SERVICE_ACCEPT_SHUTDOWN) accepts += " ACCEPTS_SHUTDOWN";
  // Enough for any 32-bit number: "0x", eight digits, the space and the NUL take 12 bytes. An
  // interactive service of its own process prints as "0x110 WIN32_OWN_PROCESS INTERACTIVE".
  char type[16];
  std::snprintf(type, sizeof type, "0x%x ", s.dwServiceType);
  // ACCEPTS' words bring their own leading space.
  return Field("SERVICE_NAME", name) +
         Field("TYPE", type + std::string(ZvscTypeName(s.dwServiceType))) +
         Field("STATE", std::to_string(s.dwCurrentState) + " " + ZvscStateName(s.dwCurrentState)) +
         Field("ACCEPTS", accepts.empty() ? "(none)" : accepts.substr(1)) +
         Field("WIN32_EXIT_CODE", std::to_string(s.dwWin32ExitCode)) +
         Field("SERVICE_EXIT_CODE", std::to_string(s.dwServiceSpecificExitCode)) +
         Field("CHECKPOINT", std::to_string(s.dwCheckPoint)) +
         Field("WAIT_HINT", std::to_string(s.dwWaitHint));
}

std::string ZvscListEntryText(const ENUM_SERVICE_STATUS& entry) {
  return ZvscStatusText(Text(entry.lpServiceName), entry.ServiceStatus) +
         Field("DISPLAY_NAME", Text(entry.lpDisplayName));
}

std::string ZvscConfigText(const std::string& name, const QUERY_SERVICE_CONFIG& c) {
  std::string depend;
  // Undoes DependencyList: each step skips a name and its NUL, and an empty name marks the end of
  // the list. A NUL B NUL NUL becomes "A/B"; a null pointer or a lone NUL gives an empty field.
  for (const char* p = c.lpDependencies; p != nullptr && *p != '\0'; p += std::strlen(p) + 1) {
    depend += (depend.empty() ? "" : "/") + std::string(p);
  }
  char type[16];
  std::snprintf(type, sizeof type, "0x%x ", c.dwServiceType);
  return Field("SERVICE_NAME", name) +
         Field("TYPE", type + std::string(ZvscTypeName(c.dwServiceType))) +
         Field("START_TYPE", std::to_string(c.dwStartType) + " " + ZvscStartName(c.dwStartType)) +
         Field("ERROR_CONTROL", std::to_string(c.dwErrorControl)) +
         Field("BINARY_PATH_NAME", Text(c.lpBinaryPathName)) +
         Field("LOAD_ORDER_GROUP", Text(c.lpLoadOrderGroup)) + Field("DEPENDENCIES", depend) +
         Field("DISPLAY_NAME", Text(c.lpDisplayName)) +
         Field("SERVICE_START_NAME", Text(c.lpServiceStartName));
}

// The wording fits service operations, so ERROR_FILE_NOT_FOUND speaks of the command's program.
// ZvscNotReachedText also passes a service's own exit code through here, so a text has to make
// sense for both uses.
std::string ZvscErrorText(uint32_t code) {
  switch (static_cast<LSTATUS>(code)) {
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

// The number always follows the text, so a disabled service gives "...: the service is disabled
// (1058)". For a code without a text of its own the number appears twice, as in "error 9999
// (9999)".
std::string ZvscFailureText(const std::string& what, uint32_t code) {
  return what + ": " + ZvscErrorText(code) + " (" + std::to_string(code) + ")";
}

std::string ZvscNotReachedText(const std::string& name, uint32_t targetState,
                               const SERVICE_STATUS& status) {
  std::string text = "\"" + name + "\" did not reach " + ZvscStateName(targetState) + ": it is " +
                     ZvscStateName(status.dwCurrentState);
  // An exit code of 0 carries no reason, so nothing is added. With ERROR_FILE_NOT_FOUND the
  // message ends in "it is STOPPED (the command's program was not found)".
  if (status.dwWin32ExitCode != 0) text += " (" + ZvscErrorText(status.dwWin32ExitCode) + ")";
  return text;
}
