// zvsc's command line and the texts it prints, in-process: every command and option,
// every wrong command line, and each status, configuration and error as zvsc shows it.
#include "platform/service/tools/zvsc_options.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/service/service_manager.h"

namespace {

// Builds the label that a failing row is traced with. The separator is added only once text holds
// something, so {"query", "Probe"} gives "query Probe". An empty list, or one holding a single
// empty word, gives "(nothing)" and not a blank trace.
std::string Joined(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words) text += (text.empty() ? "" : " ") + word;
  return text.empty() ? "(nothing)" : text;
}

// A parsed command line in one line: the command, the name, then each option given
// (dependencies with '|' for each NUL).
std::string Described(const ZvscCommandLine& line) {
  // Indexed by the numeric value of the command, so the order here has to match the enumerators of
  // the command type, from help at 0 to start-auto at 8. A command added there needs its word at
  // the same place here, or the lookup below names the wrong one or reads past the end.
  static const char* const kNames[] = {"help",  "create", "config", "delete",    "start",
                                       "stop",  "query",  "qc",     "start-auto"};
  std::string text = kNames[static_cast<int>(line.command)];
  // The brackets keep an empty name visible: {"query", ""} becomes "query []", while a bare query
  // has hasService false and stays "query".
  if (line.hasService) text += " [" + line.service + "]";
  const ZvscServiceOptions& o = line.options;
  // Tests that the option was given, not that it has text: binPath= with an empty value still
  // prints " bin=".
  if (o.binPath) text += " bin=" + *o.binPath;
  if (o.displayName) text += " display=" + *o.displayName;
  // SERVICE_NO_CHANGE stands for an option that was not given. Other values print as numbers, so
  // auto shows as 2, demand as 3 and disabled as 4.
  if (o.start != SERVICE_NO_CHANGE) text += " start=" + std::to_string(o.start);
  if (o.type != SERVICE_NO_CHANGE) text += " type=" + std::to_string(o.type);
  if (o.dependencies) {
    // Works on a copy, as the options are const here. The string's length covers its embedded
    // NULs, so each one is turned into a visible mark: A/B is held as A, NUL, B, NUL, NUL and
    // prints "A|B||".
    std::string list = *o.dependencies;
    for (char& c : list) c = c == '\0' ? '|' : c;
    text += " depend=" + list;
  }
  return text;
}

// Each row is parsed and then flattened by Described, so an option that was set without being
// asked for shows up as extra text. The rows fix that case is ignored in CREATE, BINPATH= and
// DEMAND, and that a value may be joined to its option or be the next word. In depend=, empty
// parts are dropped: "A//B/" gives the same list as "A/B", and "/" the same single NUL as an empty
// value. The type interact adds a flag to own: 0x10 + 0x100 is 272.
TEST(ZvscOptions, CommandLines) {
  const struct {
    std::vector<std::string> words;
    const char* parsed;
  } cases[] = {
      {{"--help"}, "help"},
      {{"-h"}, "help"},
      {{"help", "more"}, "help"},
      {{"create", "Svc", "binPath=", "/bin/true"}, "create [Svc] bin=/bin/true"},
      {{"CREATE", "Svc", "BINPATH=/bin/true x"}, "create [Svc] bin=/bin/true x"},
      {{"create", "Probe", "binPath=", "\"/p\" --pausable", "DisplayName=", "Probe Service",
        "start=", "auto"},
       "create [Probe] bin=\"/p\" --pausable display=Probe Service start=2"},
      {{"create", "S", "binPath=", "x", "start=", "DEMAND"}, "create [S] bin=x start=3"},
      {{"create", "S", "binPath=", "x", "start=disabled"}, "create [S] bin=x start=4"},
      {{"create", "S", "binPath=", "x", "type=", "own"}, "create [S] bin=x type=16"},
      {{"create", "S", "binPath=", "x", "type=", "Interact"}, "create [S] bin=x type=272"},
      {{"create", "S", "binPath=", "x", "depend=", "A/B"}, "create [S] bin=x depend=A|B||"},
      {{"create", "S", "binPath=", "x", "binPath=", "y"}, "create [S] bin=y"},  // the last wins
      {{"create", "S", "binPath=", ""}, "create [S] bin="},
      {{"config", "Probe"}, "config [Probe]"},
      {{"config", "Probe", "binPath=", "/p", "start=", "demand", "depend=", "A/B"},
       "config [Probe] bin=/p start=3 depend=A|B||"},
      {{"config", "Probe", "depend=", ""}, "config [Probe] depend=|"},
      {{"config", "Probe", "depend=", "A//B/"}, "config [Probe] depend=A|B||"},
      {{"config", "Probe", "depend=/"}, "config [Probe] depend=|"},
      {{"config", "Probe", "displayname=", "New Name"}, "config [Probe] display=New Name"},
      {{"delete", "Probe"}, "delete [Probe]"},
      {{"Start", "Probe"}, "start [Probe]"},
      {{"stop", "Probe"}, "stop [Probe]"},
      {{"query"}, "query"},
      {{"query", "Probe"}, "query [Probe]"},
      {{"query", ""}, "query []"},  // a name, if an empty one: not the listing
      {{"QC", "probe"}, "qc [probe]"},
      {{"start-auto"}, "start-auto"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Joined(c.words));
    // Declared inside the loop so that no option or name of one row is carried into the next.
    ZvscCommandLine line;
    std::string error;
    // A row that does not parse ends the whole test, since its line has nothing worth describing;
    // a mere mismatch below lets the later rows run.
    ASSERT_TRUE(ParseZvscCommandLine(c.words, &line, &error)) << error;
    EXPECT_EQ(Described(line), c.parsed);
  }
}

// The messages are compared whole and bare: the "zvsc: ERROR: " in front and the hint about --help
// behind are seen only in the program's output. The rows mark some close borders: HELP is refused
// although CREATE is accepted, and binPath= as the last word has no value, whereas binPath=
// followed by an empty word is a valid, empty one. A word with no '=' is not an option at all, and
// "=x" is an option with an empty name.
TEST(ZvscOptions, WrongCommandLinesSayWhatIsWrong) {
  const struct {
    std::vector<std::string> words;
    const char* error;
  } cases[] = {
      {{}, "no command given"},
      {{"frobnicate"}, "unknown command \"frobnicate\""},
      {{"HELP"}, "unknown command \"HELP\""},
      {{"create"}, "create needs a service name"},
      {{"create", "Svc"}, "create needs binPath="},
      {{"create", "Svc", "DisplayName=", "x"}, "create needs binPath="},
      {{"create", "Svc", "binPath=", "/bin/true", "start=", "sometimes"},
       "start= takes auto, demand or disabled"},
      {{"create", "Svc", "binPath=", "/bin/true", "type=", "share"}, "type= takes own or interact"},
      {{"create", "Svc", "binPath="}, "the option binPath= has no value"},
      {{"create", "Svc", "binPath", "/bin/true"}, "\"binPath\" is not an option such as binPath="},
      {{"create", "Svc", "binPath=", "x", "obj=", "LocalSystem"}, "unknown option obj="},
      {{"create", "Svc", "=x", "binPath=", "x"}, "unknown option ="},
      {{"config"}, "config needs a service name"},
      {{"config", "Svc", "start=", "boot"}, "start= takes auto, demand or disabled"},
      {{"config", "Svc", "depend="}, "the option depend= has no value"},
      {{"delete"}, "delete takes one service name"},
      {{"delete", "a", "b"}, "delete takes one service name"},
      {{"start"}, "start takes one service name"},
      {{"start", "a", "b"}, "start takes one service name"},
      {{"stop"}, "stop takes one service name"},
      {{"qc"}, "qc takes one service name"},
      {{"qc", "a", "b"}, "qc takes one service name"},
      {{"query", "a", "b"}, "query takes at most one service name"},
      {{"start-auto", "a"}, "start-auto takes no arguments"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Joined(c.words));
    ZvscCommandLine line;
    std::string error;
    // Not an ASSERT, so that one row wrongly accepted does not hide the results of the rest.
    EXPECT_FALSE(ParseZvscCommandLine(c.words, &line, &error));
    EXPECT_EQ(error, c.error);
  }
}

TEST(ZvscOptions, Names) {
  // The position is the state's number. The real states are 1 to 7; the UNKNOWN at 0 and at 8
  // covers the values just outside both ends.
  const char* const states[] = {"UNKNOWN",       "STOPPED",          "START_PENDING",
                                "STOP_PENDING",  "RUNNING",          "CONTINUE_PENDING",
                                "PAUSE_PENDING", "PAUSED",           "UNKNOWN"};
  // The bound has to equal the number of entries in states, or the loop misses one or reads beyond
  // the array.
  for (uint32_t state = 0; state < 9; ++state) {
    EXPECT_STREQ(ZvscStateName(state), states[state]) << state;
  }
  // The largest 32-bit value has to be answered with a name too, not used as an index.
  EXPECT_STREQ(ZvscStateName(0xFFFFFFFF), "UNKNOWN");
  EXPECT_STREQ(ZvscStartName(SERVICE_AUTO_START), "AUTO_START");
  EXPECT_STREQ(ZvscStartName(SERVICE_DEMAND_START), "DEMAND_START");
  EXPECT_STREQ(ZvscStartName(SERVICE_DISABLED), "DISABLED");
  EXPECT_STREQ(ZvscStartName(0), "UNKNOWN");
  EXPECT_STREQ(ZvscStartName(SERVICE_NO_CHANGE), "UNKNOWN");
  EXPECT_STREQ(ZvscTypeName(SERVICE_WIN32_OWN_PROCESS), "WIN32_OWN_PROCESS");
  // The type is a set of flags, so the interactive bit adds a word to the name instead of
  // replacing it.
  EXPECT_STREQ(ZvscTypeName(SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS),
               "WIN32_OWN_PROCESS INTERACTIVE");
}

TEST(ZvscOptions, StatusText) {
  // The values go in by position: type, state, accepted controls, Win32 exit code, service exit
  // code, checkpoint, wait hint.
  const SERVICE_STATUS running{SERVICE_WIN32_OWN_PROCESS, SERVICE_RUNNING, SERVICE_ACCEPT_STOP,
                               0, 0, 0, 0};
  // Compared whole once, which fixes the order of the lines, the padding of the labels to a common
  // column and the newline after the last line. The searches further down can then look at single
  // lines.
  EXPECT_EQ(ZvscStatusText("Probe", running),
            "SERVICE_NAME       : Probe\n"
            "TYPE               : 0x10 WIN32_OWN_PROCESS\n"
            "STATE              : 4 RUNNING\n"
            "ACCEPTS            : STOPPABLE\n"
            "WIN32_EXIT_CODE    : 0\n"
            "SERVICE_EXIT_CODE  : 0\n"
            "CHECKPOINT         : 0\n"
            "WAIT_HINT          : 0\n");
  // The four numbers at the end all differ, so two fields printed in each other's place would be
  // noticed. 4294967295 also shows that the exit code is printed unsigned; as a signed number it
  // would read -1.
  const SERVICE_STATUS stopped{SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS,
                               SERVICE_STOPPED, 0, 1066, 4294967295u, 7, 2000};
  const std::string text = ZvscStatusText("Zentavel", stopped);
  EXPECT_NE(text.find("TYPE               : 0x110 WIN32_OWN_PROCESS INTERACTIVE\n"),
            std::string::npos);
  EXPECT_NE(text.find("STATE              : 1 STOPPED\n"), std::string::npos);
  EXPECT_NE(text.find("ACCEPTS            : (none)\n"), std::string::npos);
  EXPECT_NE(text.find("WIN32_EXIT_CODE    : 1066\n"), std::string::npos);
  EXPECT_NE(text.find("SERVICE_EXIT_CODE  : 4294967295\n"), std::string::npos);
  EXPECT_NE(text.find("CHECKPOINT         : 7\n"), std::string::npos);
  EXPECT_NE(text.find("WAIT_HINT          : 2000\n"), std::string::npos);

  // Each expected line includes its newline, so a word too many after the last one makes the
  // search fail. The three flags together fix the order of the words.
  const struct {
    uint32_t accepted;
    const char* line;
  } accepts[] = {
      {0, "ACCEPTS            : (none)\n"},
      {SERVICE_ACCEPT_PAUSE_CONTINUE, "ACCEPTS            : PAUSABLE\n"},
      {SERVICE_ACCEPT_SHUTDOWN, "ACCEPTS            : ACCEPTS_SHUTDOWN\n"},
      {SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PAUSE_CONTINUE | SERVICE_ACCEPT_SHUTDOWN,
       "ACCEPTS            : STOPPABLE PAUSABLE ACCEPTS_SHUTDOWN\n"},
      {0x80, "ACCEPTS            : (none)\n"},  // a bit zvsc has no name for
  };
  for (const auto& c : accepts) {
    // Changes a copy, because running is used again below as the status of the list entry.
    SERVICE_STATUS status = running;
    status.dwControlsAccepted = c.accepted;
    EXPECT_NE(ZvscStatusText("S", status).find(c.line), std::string::npos) << c.line;
  }

  // In the Win32 layout these members are pointers to non-const char, which a string literal
  // cannot initialise; hence the arrays, which have to live as long as the entry.
  char name[] = "Probe";
  char display[] = "Probe Service";
  const ENUM_SERVICE_STATUS entry{name, display, running};
  // An entry of the listing is the status text with one more line at its end. The expected text is
  // built with ZvscStatusText, whose own format is checked above.
  EXPECT_EQ(ZvscListEntryText(entry),
            ZvscStatusText("Probe", running) + "DISPLAY_NAME       : Probe Service\n");
}

// Checks the way back from the stored form to the one typed: the NUL-separated dependencies are
// printed as A/B again. An empty load order group still gets its line, with nothing after the
// colon.
TEST(ZvscOptions, ConfigText) {
  char path[] = "\"/opt/zentavel/zentavel\" SVC";
  char group[] = "";
  char depend[] = "A\0B\0";  // with the closing NUL of the literal: A, B, then the end
  char account[] = "LocalSystem";
  char display[] = "Zentavel Agent";
  // By position again; the 0 between group and depend is the tag, for which the expected text has
  // no line.
  QUERY_SERVICE_CONFIG config{SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                              path, group, 0, depend, account, display};
  EXPECT_EQ(ZvscConfigText("Zentavel", config),
            "SERVICE_NAME       : Zentavel\n"
            "TYPE               : 0x10 WIN32_OWN_PROCESS\n"
            "START_TYPE         : 2 AUTO_START\n"
            "ERROR_CONTROL      : 1\n"
            "BINARY_PATH_NAME   : \"/opt/zentavel/zentavel\" SVC\n"
            "LOAD_ORDER_GROUP   : \n"
            "DEPENDENCIES       : A/B\n"
            "DISPLAY_NAME       : Zentavel Agent\n"
            "SERVICE_START_NAME : LocalSystem\n");
  // An empty list is a NUL at the very start. The line must still be printed, with no name and no
  // stray '/'.
  char none[] = "";
  config.lpDependencies = none;
  config.dwStartType = SERVICE_DEMAND_START;
  const std::string text = ZvscConfigText("Zentavel", config);
  EXPECT_NE(text.find("DEPENDENCIES       : \n"), std::string::npos);
  EXPECT_NE(text.find("START_TYPE         : 3 DEMAND_START\n"), std::string::npos);
}

// The words are compared as the beginning of the text, because the one for
// ERROR_REGISTRY_IO_FAILED goes on after its colon. Codes without words of their own fall back to
// "error" and the unsigned number.
TEST(ZvscOptions, ErrorTexts) {
  const struct {
    uint32_t code;
    const char* words;
  } cases[] = {
      {ERROR_FILE_NOT_FOUND, "the command's program was not found"},
      {ERROR_ACCESS_DENIED, "access is denied"},
      {ERROR_INVALID_PARAMETER, "an argument is not valid"},
      {ERROR_INVALID_NAME, "the name is not valid"},
      {ERROR_BAD_EXE_FORMAT, "the command's program cannot be run"},
      {ERROR_SERVICE_REQUEST_TIMEOUT, "the service did not respond in time"},
      {ERROR_SERVICE_ALREADY_RUNNING, "the service is already running"},
      {ERROR_SERVICE_DISABLED, "the service is disabled"},
      {ERROR_CIRCULAR_DEPENDENCY, "the service's dependencies form a circle"},
      {ERROR_SERVICE_DOES_NOT_EXIST, "the service does not exist"},
      {ERROR_SERVICE_CANNOT_ACCEPT_CTRL, "the service cannot take controls now"},
      {ERROR_SERVICE_NOT_ACTIVE, "the service has not been started"},
      {ERROR_INVALID_SERVICE_CONTROL, "the service does not accept this control"},
      {ERROR_PROCESS_ABORTED, "the service's process ended unexpectedly"},
      {ERROR_SERVICE_DEPENDENCY_FAIL, "a service it depends on failed to start"},
      {ERROR_SERVICE_DEPENDENCY_DELETED, "a service it depends on does not exist"},
      {ERROR_SERVICE_MARKED_FOR_DELETE, "the service has been marked for deletion"},
      {ERROR_SERVICE_EXISTS, "the service exists already"},
      {ERROR_DUPLICATE_SERVICE_NAME, "the display name is in use"},
      {ERROR_INVALID_SERVICE_ACCOUNT, "the account is not valid"},
      {ERROR_REGISTRY_IO_FAILED, "the registry store failed: "},
      {4242, "error 4242"},
      {0xFFFFFFFF, "error 4294967295"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    const std::string text = ZvscErrorText(c.code);
    // Searching backwards from position 0 can match only at the start, so this asks whether text
    // begins with the words.
    EXPECT_EQ(text.rfind(c.words, 0), 0u) << text;
    // The failure text wraps the complete error text, tail included, and adds the number: for 4242
    // it reads cannot start "S": error 4242 (4242).
    EXPECT_EQ(ZvscFailureText("cannot start \"S\"", c.code),
              "cannot start \"S\": " + text + " (" + std::to_string(c.code) + ")");
  }

  // With an exit code of 0 the message ends at the state and gives no reason.
  SERVICE_STATUS status{SERVICE_WIN32_OWN_PROCESS, SERVICE_RUNNING, SERVICE_ACCEPT_STOP, 0, 0,
                        0, 0};
  EXPECT_EQ(ZvscNotReachedText("Stubborn", SERVICE_STOPPED, status),
            "\"Stubborn\" did not reach STOPPED: it is RUNNING");
  // Now a service that stopped while RUNNING was awaited: its nonzero exit code adds the reason in
  // parentheses, in the same words as in the table above.
  status.dwCurrentState = SERVICE_STOPPED;
  status.dwWin32ExitCode = ERROR_PROCESS_ABORTED;
  EXPECT_EQ(ZvscNotReachedText("Probe", SERVICE_RUNNING, status),
            "\"Probe\" did not reach RUNNING: it is STOPPED (the service's process ended "
            "unexpectedly)");
}

}  // namespace
