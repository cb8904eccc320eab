#include "platform/process.h"

#include <algorithm>
#include <arpa/inet.h>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/last_error.h"
#include "platform/process_affinity.h"
#include "platform/pty_console.h"
#include "platform/tests/console_test_support.h"
#include "platform/tests/probe/hex_text.h"
#include "platform/tests/scoped_temp_dir.h"
#include "platform/win_errors.h"

namespace {

using console_test::kGenerousMs;
using console_test::kProbe;
using console_test::WaitForText;

// The probe's report: every "name=value" line, in order.
struct Report {
  std::multimap<std::string, std::string> values;
  std::vector<std::string> hexArgs;  // each argument's bytes in hexadecimal

  std::string Get(const std::string& name) const {
    const auto it = values.find(name);
    return it == values.end() ? "(missing)" : it->second;
  }
};

Report ReadReport(const std::string& file) {
  Report report;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    const size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    const std::string name = line.substr(0, equals);
    const std::string value = line.substr(equals + 1);
    report.values.emplace(name, value);
    if (name == "hex") report.hexArgs.push_back(value);
  }
  return report;
}

// Holds a started process and ends it at the end of the test, whatever happened.
class Started {
 public:
  Started() = default;
  ~Started() {
    if (info.hProcess != nullptr) {
      TerminateProcess(info.hProcess, 1);
      WaitForSingleObject(info.hProcess, kGenerousMs);
      CloseHandle(info.hProcess);
    }
  }
  Started(const Started&) = delete;
  Started& operator=(const Started&) = delete;

  PROCESS_INFORMATION info;
};

// Runs the probe in report mode with the command line's arguments after "report FILE",
// waits for it to end and reads its report.
Report RunReport(const ScopedTempDir& temp, const std::string& arguments, uint32_t flags = 0,
                 const char* folder = nullptr, const char* environment = nullptr) {
  const std::string file = temp.File("report.txt");
  std::filesystem::remove(file);
  const std::string line = " report " + file + (arguments.empty() ? "" : " " + arguments);
  Started child;
  EXPECT_EQ(CreateProcess(kProbe.c_str(), line.c_str(), false, flags, environment, folder,
                          nullptr, &child.info),
            1)
      << GetLastError();
  EXPECT_EQ(WaitForSingleObject(child.info.hProcess, kGenerousMs), WAIT_OBJECT_0);
  uint32_t code = 99;
  EXPECT_EQ(GetExitCodeProcess(child.info.hProcess, &code), 1);
  EXPECT_EQ(code, 0u);
  return ReadReport(file);
}

// Starts the probe in a mode with a console of its own and waits for its first words.
std::shared_ptr<PtyConsole> StartWithConsole(Started* child, const std::string& arguments,
                                             const std::string& firstWords) {
  const std::string line = " " + arguments;
  EXPECT_EQ(CreateProcess(kProbe.c_str(), line.c_str(), false, CREATE_NEW_CONSOLE, nullptr,
                          nullptr, nullptr, &child->info),
            1)
      << GetLastError();
  std::shared_ptr<PtyConsole> console = AttachProcessConsole(child->info.dwProcessId);
  EXPECT_NE(console, nullptr);
  if (console != nullptr) {
    EXPECT_THAT(WaitForText(*console, firstWords), testing::HasSubstr(firstWords));
  }
  return console;
}

bool HasCapSysNice() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("CapEff:", 0) == 0) {
      return ((std::stoull(line.substr(7), nullptr, 16) >> 23) & 1) != 0;  // CAP_SYS_NICE
    }
  }
  return false;
}

// Command lines -------------------------------------------------------------------------

struct ArgvCase {
  const char* name;
  std::string arguments;              // after " report FILE"
  std::vector<std::string> expected;  // the program's arguments after the file
};

const ArgvCase kArgvCases[] = {
    {"Nothing", "", {}},
    {"GameServerLine", "+set dedicated 2 +set net_port 27960 +map \"oa_dm1\"",
     {"+set", "dedicated", "2", "+set", "net_port", "27960", "+map", "oa_dm1"}},
    {"BlanksAndTabs", "a \t b\t\tc  ", {"a", "b", "c"}},
    {"QuotedBlanks", "\"two words\" x\"y z\"w", {"two words", "xy zw"}},
    {"EmptyArgument", "\"\" after", {"", "after"}},
    {"EscapedQuote", "a\\\"b", {"a\"b"}},
    {"BackslashesBeforeAClosingQuote", "\"dir\\\\\" next", {"dir\\", "next"}},
    {"OddBackslashesBeforeAQuote", "\\\\\\\"x", {"\\\"x"}},
    {"PlainBackslashes", "C:\\games\\oa\\ \\\\server", {"C:\\games\\oa\\", "\\\\server"}},
    {"DoubledQuotesInsideQuotes", "\"say \"\"hi\"\"\"", {"say \"hi\""}},
    {"NoShell", "$HOME 'x y' ; | * >out `id` &",
     {"$HOME", "'x", "y'", ";", "|", "*", ">out", "`id`", "&"}},
    {"NonAsciiBytes", "Z\xc3\xbcrich caf\xe9", {"Z\xc3\xbcrich", "caf\xe9"}},
};

// How the line is cut is tested in-process (command_line_test.cpp); here that the
// arguments reach the program as cut, bytes and all, with no shell between. Each case ends
// outside quotes, so the cases go one after another on one command line: one start of the
// probe for all, and one for the empty line alone.
TEST(CommandLineArguments, ReachTheProgramAsWindowsCutsThem) {
  ScopedTempDir temp;
  const std::vector<std::string> before = {HexText(kProbe), HexText("report"),
                                           HexText(temp.File("report.txt"))};
  EXPECT_EQ(RunReport(temp, "").hexArgs, before);
  std::string line;
  std::vector<std::string> expected = before;
  for (const ArgvCase& c : kArgvCases) {
    if (!line.empty() && !c.arguments.empty()) line += ' ';
    line += c.arguments;
    for (const std::string& arg : c.expected) expected.push_back(HexText(arg));
  }
  EXPECT_EQ(RunReport(temp, line).hexArgs, expected);
}

TEST(CreateProcess, ACommandLineWithAProgramNameGivesItAsArgvZero) {
  ScopedTempDir temp;
  const std::string file = temp.File("named.txt");
  const std::string line = "\"shown name\" report " + file + " x";
  Started child;
  ASSERT_EQ(CreateProcess(kProbe.c_str(), line.c_str(), false, 0, nullptr, nullptr, nullptr,
                          &child.info),
            1);
  ASSERT_EQ(WaitForSingleObject(child.info.hProcess, kGenerousMs), WAIT_OBJECT_0);
  EXPECT_EQ(ReadReport(file).hexArgs,
            (std::vector<std::string>{HexText("shown name"), HexText("report"), HexText(file),
                                      HexText("x")}));
}

TEST(CreateProcess, WithoutAnApplicationNameFindsTheProgramInThePath) {
  ScopedTempDir temp;
  const char* saved = std::getenv("PATH");
  const std::string oldPath = saved != nullptr ? saved : "";
  const std::string folder = std::filesystem::path(kProbe).parent_path().string();
  setenv("PATH", "/nonexistent-folder", 1);
  ASSERT_EQ(AppendFolderToPath((folder + "/").c_str()), 1);
  EXPECT_EQ(std::string(std::getenv("PATH")), "/nonexistent-folder:" + folder);

  const std::string name = std::filesystem::path(kProbe).filename().string();
  const std::string file = temp.File("found.txt");
  const std::string line = name + " report " + file;
  Started child;
  const int created =
      CreateProcess(nullptr, line.c_str(), false, 0, nullptr, nullptr, nullptr, &child.info);
  setenv("PATH", oldPath.c_str(), 1);
  ASSERT_EQ(created, 1) << GetLastError();
  ASSERT_EQ(WaitForSingleObject(child.info.hProcess, kGenerousMs), WAIT_OBJECT_0);
  const Report report = ReadReport(file);
  ASSERT_FALSE(report.hexArgs.empty());
  EXPECT_EQ(report.hexArgs[0], HexText(name));
  EXPECT_EQ(report.Get("PATH"), "/nonexistent-folder:" + folder);  // inherited as extended
}

TEST(AppendFolderToPath, StartsAnEmptyPathAndRefusesWhatPathCannotHold) {
  const char* saved = std::getenv("PATH");
  const std::string oldPath = saved != nullptr ? saved : "";
  unsetenv("PATH");
  EXPECT_EQ(AppendFolderToPath("/opt/zentavel//"), 1);
  EXPECT_EQ(std::string(std::getenv("PATH")), "/opt/zentavel");
  EXPECT_EQ(AppendFolderToPath("/a:b"), 0);
  EXPECT_EQ(GetLastError(), static_cast<uint32_t>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(AppendFolderToPath(""), 0);
  EXPECT_EQ(AppendFolderToPath(nullptr), 0);
  EXPECT_EQ(std::string(std::getenv("PATH")), "/opt/zentavel");
  setenv("PATH", oldPath.c_str(), 1);
}

// Where and how the process runs ----------------------------------------------------------

TEST(CreateProcess, RunsInTheGivenFolderInASessionOfItsOwn) {
  ScopedTempDir temp;
  const std::string folder = temp.File("game folder");
  std::filesystem::create_directory(folder);
  const Report report = RunReport(temp, "", 0, folder.c_str());
  EXPECT_EQ(report.Get("cwd"), std::filesystem::canonical(folder).string());
  EXPECT_EQ(report.Get("sid"), report.Get("pid"));
  EXPECT_EQ(report.Get("pgid"), report.Get("pid"));
  EXPECT_EQ(report.Get("ZV_PROBE_VALUE"), "(unset)");
}

TEST(CreateProcess, TakesAnEnvironmentBlock) {
  ScopedTempDir temp;
  const char block[] = "ZV_PROBE_VALUE=from the block\0PATH=/x\0";
  const Report report = RunReport(temp, "", 0, nullptr, block);
  EXPECT_EQ(report.Get("ZV_PROBE_VALUE"), "from the block");
  EXPECT_EQ(report.Get("PATH"), "/x");
}

TEST(CreateProcess, ResetsTheSignalsThatTheStarterBlocksOrIgnores) {
  // The agent blocks its terminate signals and a program might ignore others; a game
  // that inherited either would not stop on Ctrl+C or SIGTERM of its own.
  ScopedTempDir temp;
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGINT);
  sigaddset(&block, SIGTERM);
  sigaddset(&block, SIGHUP);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &block, &old), 0);
  const auto oldPipe = std::signal(SIGPIPE, SIG_IGN);
  const auto oldQuit = std::signal(SIGQUIT, SIG_IGN);
  const Report report = RunReport(temp, "");
  std::signal(SIGQUIT, oldQuit);
  std::signal(SIGPIPE, oldPipe);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  EXPECT_EQ(report.Get("blocked"), "");
  EXPECT_EQ(report.Get("ignored"), "");
}

struct NiceCase {
  uint32_t priorityClass;
  int nice;
};

TEST(CreateProcess, GivesEachPriorityClassItsNiceValue) {
  const NiceCase cases[] = {{IDLE_PRIORITY_CLASS, 19},        {BELOW_NORMAL_PRIORITY_CLASS, 10},
                            {NORMAL_PRIORITY_CLASS, 0},       {ABOVE_NORMAL_PRIORITY_CLASS, -5},
                            {HIGH_PRIORITY_CLASS, -10},       {REALTIME_PRIORITY_CLASS, -20}};
  errno = 0;
  const int own = getpriority(PRIO_PROCESS, 0);
  const bool privileged = HasCapSysNice();
  ScopedTempDir temp;
  for (const NiceCase& c : cases) {
    EXPECT_EQ(NiceValueOfPriorityClass(c.priorityClass), c.nice);
    const int got = std::stoi(RunReport(temp, "", c.priorityClass).Get("nice"));
    if (c.nice >= own || privileged) {
      EXPECT_EQ(got, c.nice) << "class " << c.priorityClass;
    } else {
      // Refused: the strongest the system allows, never weaker than the starter's own.
      EXPECT_GE(got, c.nice) << "class " << c.priorityClass;
      EXPECT_LE(got, own) << "class " << c.priorityClass;
    }
  }
  EXPECT_EQ(std::stoi(RunReport(temp, "", 0).Get("nice")), own);  // no class: inherited
}

TEST(CreateProcess, RefusesWhatItCannotDo) {
  ScopedTempDir temp;
  const std::string text = temp.Write("text", "not a program\n");
  chmod(text.c_str(), 0755);
  const std::string plain = temp.Write("plain", "#!/bin/sh\n");
  chmod(plain.c_str(), 0644);
  const std::string missing = temp.File("missing");
  struct Case {
    const char* name;
    const char* application;
    const char* commandLine;
    bool inherit;
    uint32_t flags;
    const char* folder;
    uint32_t error;
  };
  const Case cases[] = {
      {"missing program", missing.c_str(), " x", false, 0, nullptr, ERROR_FILE_NOT_FOUND},
      {"missing in PATH", nullptr, "zv-no-such-program-here x", false, 0, nullptr,
       ERROR_FILE_NOT_FOUND},
      {"not executable", plain.c_str(), nullptr, false, 0, nullptr, ERROR_ACCESS_DENIED},
      {"a folder", temp.path().c_str(), nullptr, false, 0, nullptr, ERROR_ACCESS_DENIED},
      {"no program format", text.c_str(), nullptr, false, 0, nullptr, 193},
      {"missing folder", kProbe.c_str(), " exit 0", false, 0, missing.c_str(),
       ERROR_FILE_NOT_FOUND},
      {"folder is a file", kProbe.c_str(), " exit 0", false, 0, text.c_str(), 267},
      {"unknown flag", kProbe.c_str(), " exit 0", false, 0x4 /* CREATE_SUSPENDED */, nullptr,
       ERROR_INVALID_PARAMETER},
      {"two classes", kProbe.c_str(), " exit 0", false, IDLE_PRIORITY_CLASS | HIGH_PRIORITY_CLASS,
       nullptr, ERROR_INVALID_PARAMETER},
      {"inherited handles", kProbe.c_str(), " exit 0", true, 0, nullptr, ERROR_INVALID_PARAMETER},
      {"nothing to run", nullptr, nullptr, false, 0, nullptr, ERROR_INVALID_PARAMETER},
      {"empty command", nullptr, "   ", false, 0, nullptr, ERROR_INVALID_PARAMETER},
      {"overlong line", kProbe.c_str(), nullptr, false, 0, nullptr, ERROR_INVALID_PARAMETER},
  };
  const std::string overlong(40000, 'x');
  for (const Case& c : cases) {
    PROCESS_INFORMATION info;
    const char* line = std::string(c.name) == "overlong line" ? overlong.c_str() : c.commandLine;
    SetLastError(0);
    EXPECT_EQ(CreateProcess(c.application, line, c.inherit, c.flags, nullptr, c.folder, nullptr,
                            &info),
              0)
        << c.name;
    EXPECT_EQ(GetLastError(), c.error) << c.name;
    EXPECT_EQ(info.hProcess, nullptr) << c.name;
    EXPECT_EQ(info.dwProcessId, 0u) << c.name;
  }
}

// Descriptors -----------------------------------------------------------------------------

std::vector<std::string> DescriptorLinks(uint32_t pid) {
  std::vector<std::string> links;
  for (const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    std::error_code error;
    links.push_back(entry.path().filename().string() + " -> " +
                    std::filesystem::read_symlink(entry.path(), error).string());
  }
  std::sort(links.begin(), links.end());
  return links;
}

TEST(CreateProcess, LeavesTheStartersDescriptorsBehind) {
  // A listening socket and a pipe, both inheritable: the game must not keep the agent's
  // port open after the agent has gone.
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  struct stat socketInfo {};
  ASSERT_EQ(fstat(listener, &socketInfo), 0);
  const std::string socketLink = "socket:[" + std::to_string(socketInfo.st_ino) + "]";

  // Seen from inside, without a console of its own.
  ScopedTempDir temp;
  EXPECT_EQ(RunReport(temp, "").Get("fds"), "0,1,2");

  // Seen from outside, with one: the three standard descriptors, all on its terminal.
  {
    Started child;
    const auto console = StartWithConsole(&child, "wait", "waiting");
    const std::vector<std::string> links = DescriptorLinks(child.info.dwProcessId);
    ASSERT_EQ(links.size(), 3u) << testing::PrintToString(links);
    for (const std::string& link : links) {
      EXPECT_THAT(link, testing::MatchesRegex("[0-2] -> /dev/pts/[0-9]+"));
      EXPECT_THAT(link, testing::Not(testing::HasSubstr(socketLink)));
    }
  }
  close(pipeEnds[0]);
  close(pipeEnds[1]);
  close(listener);
}

// The console ------------------------------------------------------------------------------

TEST(CreateProcess, GivesANewConsoleAsControllingTerminal) {
  ScopedTempDir temp;
  const char* savedTerm = std::getenv("TERM");
  const std::string oldTerm = savedTerm != nullptr ? savedTerm : "";
  setenv("COLUMNS", "132", 1);
  setenv("TERM", "xterm-256color", 1);
  const Report report = RunReport(temp, "", CREATE_NEW_CONSOLE);
  unsetenv("COLUMNS");
  EXPECT_EQ(report.Get("tty"), "1");
  EXPECT_EQ(report.Get("ctty"), "1");
  EXPECT_EQ(report.Get("winsize"), "80x25");
  EXPECT_EQ(report.Get("TERM"), "dumb");
  EXPECT_EQ(report.Get("COLUMNS"), "(unset)");
  EXPECT_EQ(report.Get("fds"), "0,1,2");

  // Without one, the terminal type is the starter's.
  EXPECT_EQ(RunReport(temp, "").Get("TERM"), "xterm-256color");
  if (savedTerm != nullptr) {
    setenv("TERM", oldTerm.c_str(), 1);
  } else {
    unsetenv("TERM");
  }
}

TEST(AttachProcessConsole, AttachesOneConsoleWhileAHandleIsOpen) {
  Started child;
  auto console = StartWithConsole(&child, "wait", "waiting");
  ASSERT_NE(console, nullptr);
  const uint32_t pid = child.info.dwProcessId;

  // One console at a time: a second would take half of the output.
  SetLastError(0);
  EXPECT_EQ(AttachProcessConsole(pid), nullptr);
  EXPECT_EQ(GetLastError(), 170u);  // ERROR_BUSY
  console->Close();
  EXPECT_THAT(console->Text(1000), testing::HasSubstr("waiting"));  // kept after Close
  auto again = AttachProcessConsole(pid);
  ASSERT_NE(again, nullptr);
  again->Close();

  // A process without a console of its own has none to attach.
  Started other;
  ASSERT_EQ(CreateProcess(kProbe.c_str(), " wait", false, 0, nullptr, nullptr, nullptr,
                          &other.info),
            1);
  SetLastError(0);
  EXPECT_EQ(AttachProcessConsole(other.info.dwProcessId), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<uint32_t>(ERROR_FILE_NOT_FOUND));

  // Once the process has ended and its last handle is closed, nothing is left to attach.
  ASSERT_EQ(TerminateProcess(child.info.hProcess, 5), 1);
  ASSERT_EQ(WaitForSingleObject(child.info.hProcess, kGenerousMs), WAIT_OBJECT_0);
  ASSERT_EQ(CloseHandle(child.info.hProcess), 1);
  child.info.hProcess = nullptr;
  EXPECT_EQ(AttachProcessConsole(pid), nullptr);
}

TEST(CreateProcess, FillsTheProcessInformation) {
  STARTUPINFO startup;
  GetStartupInfo(&startup);
  EXPECT_EQ(startup.lpTitle, nullptr);
  startup.lpTitle = "oa server on port 27960 (Zentavel-powered)";  // accepted, no window
  Started child;
  ASSERT_EQ(CreateProcess(kProbe.c_str(), " wait", false, CREATE_NEW_CONSOLE | IDLE_PRIORITY_CLASS,
                          nullptr, nullptr, &startup, &child.info),
            1);
  EXPECT_NE(child.info.hProcess, nullptr);
  EXPECT_EQ(child.info.hThread, nullptr);
  EXPECT_NE(child.info.dwProcessId, 0u);
  EXPECT_EQ(child.info.dwThreadId, child.info.dwProcessId);
  EXPECT_EQ(GetProcessId(child.info.hProcess), child.info.dwProcessId);
}

// Waiting, exit codes, termination --------------------------------------------------------

TEST(WaitForSingleObject, TimesOutWhileTheProcessRunsAndSeesItsEnd) {
  Started child;
  ASSERT_EQ(CreateProcess(kProbe.c_str(), " wait", false, 0, nullptr, nullptr, nullptr,
                          &child.info),
            1);
  EXPECT_EQ(WaitForSingleObject(child.info.hProcess, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(child.info.hProcess, 20), WAIT_TIMEOUT);
  uint32_t code = 0;
  EXPECT_EQ(GetExitCodeProcess(child.info.hProcess, &code), 1);
  EXPECT_EQ(code, STILL_ACTIVE);

  // A second handle waits on its own, after the first is closed.
  HPROCESS second = DuplicateProcessHandle(child.info.hProcess);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(GetProcessId(second), child.info.dwProcessId);
  EXPECT_EQ(CloseHandle(child.info.hProcess), 1);
  child.info.hProcess = second;
  ASSERT_EQ(kill(static_cast<pid_t>(child.info.dwProcessId), SIGTERM), 0);
  EXPECT_EQ(WaitForSingleObject(second, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_OBJECT_0);
  EXPECT_EQ(GetExitCodeProcess(second, &code), 1);
  EXPECT_EQ(code, 128u + SIGTERM);
}

TEST(GetExitCodeProcess, GivesTheExitStatus) {
  Started child;
  ASSERT_EQ(CreateProcess(kProbe.c_str(), " exit 7", false, 0, nullptr, nullptr, nullptr,
                          &child.info),
            1);
  ASSERT_EQ(WaitForSingleObject(child.info.hProcess, kGenerousMs), WAIT_OBJECT_0);
  uint32_t code = 0;
  EXPECT_EQ(GetExitCodeProcess(child.info.hProcess, &code), 1);
  EXPECT_EQ(code, 7u);
  // Terminating an ended process changes nothing.
  EXPECT_EQ(TerminateProcess(child.info.hProcess, 0xFFFFFFFF), 1);
  EXPECT_EQ(GetExitCodeProcess(child.info.hProcess, &code), 1);
  EXPECT_EQ(code, 7u);
}

// The probe in "spawn" mode on a console of its own, and a process descriptor of the
// grandchild it started (readable once the grandchild has ended) in *grandchildFd.
void StartSpawner(Started* child, std::shared_ptr<PtyConsole>* console, int* grandchildFd) {
  *console = StartWithConsole(child, "spawn", " spawned");
  ASSERT_NE(*console, nullptr);
  const std::string text = (*console)->Text(1000);
  const int grandchild = std::atoi(text.substr(text.find("grandchild ") + 11).c_str());
  ASSERT_GT(grandchild, 0);
  *grandchildFd = static_cast<int>(syscall(SYS_pidfd_open, grandchild, 0));
  ASSERT_GE(*grandchildFd, 0);
}

TEST(TerminateProcess, EndsTheWholeProcessGroup) {
  Started child;
  std::shared_ptr<PtyConsole> console;
  int grandchildFd = -1;
  ASSERT_NO_FATAL_FAILURE(StartSpawner(&child, &console, &grandchildFd));

  ASSERT_EQ(TerminateProcess(child.info.hProcess, 0xFFFFFFFF), 1);
  ASSERT_EQ(WaitForSingleObject(child.info.hProcess, kGenerousMs), WAIT_OBJECT_0);
  uint32_t code = 0;
  EXPECT_EQ(GetExitCodeProcess(child.info.hProcess, &code), 1);
  EXPECT_EQ(code, 0xFFFFFFFFu);
  pollfd ended = {grandchildFd, POLLIN, 0};  // readable once the grandchild has ended
  EXPECT_EQ(poll(&ended, 1, static_cast<int>(kGenerousMs)), 1);
  close(grandchildFd);

  // The terminal's other side has gone with them: the console ends.
  console_test::WaitForEnd(*console);
  EXPECT_TRUE(console->ended());
  EXPECT_EQ(console->Type("status\n"), 0);
}

// A process that has ended by itself leaves a child in its group that ignores SIGHUP:
// EndProcessGroup kills it and returns once it has ended.
TEST(EndProcessGroup, EndsWhatAnEndedProcessLeftInItsGroupAndWaitsForIt) {
  Started child;
  std::shared_ptr<PtyConsole> console;
  int grandchildFd = -1;
  ASSERT_NO_FATAL_FAILURE(StartSpawner(&child, &console, &grandchildFd));

  ASSERT_EQ(kill(static_cast<pid_t>(child.info.dwProcessId), SIGKILL), 0);
  ASSERT_EQ(WaitForSingleObject(child.info.hProcess, kGenerousMs), WAIT_OBJECT_0);
  pollfd ended = {grandchildFd, POLLIN, 0};  // readable once the grandchild has ended
  EXPECT_EQ(poll(&ended, 1, 0), 0) << "the hang-up alone ended the grandchild";

  EXPECT_EQ(EndProcessGroup(child.info.hProcess, kGenerousMs), 1);
  EXPECT_EQ(poll(&ended, 1, 0), 1) << "returned before the grandchild had ended";
  close(grandchildFd);
  // Nothing left: a second call finds nothing to do.
  EXPECT_EQ(EndProcessGroup(child.info.hProcess, 0), 1);
  EXPECT_EQ(EndProcessGroup(nullptr, 0), 0);
  EXPECT_EQ(GetLastError(), static_cast<uint32_t>(ERROR_INVALID_HANDLE));
}

// The process's state letter from /proc ('Z' for a zombie), or '-' once it has gone.
char ProcessState(uint32_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return '-';
  const size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() ? line[close + 2] : '?';
}

TEST(CloseHandle, LeavesTheProcessRunningAndReapsItOnceEnded) {
  PROCESS_INFORMATION info;
  ASSERT_EQ(CreateProcess(kProbe.c_str(), " wait", false, 0, nullptr, nullptr, nullptr, &info),
            1);
  const uint32_t pid = info.dwProcessId;
  const int watch = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  ASSERT_GE(watch, 0);
  ASSERT_EQ(CloseHandle(info.hProcess), 1);
  EXPECT_NE(ProcessState(pid), 'Z');  // closing a handle ends nothing
  EXPECT_NE(ProcessState(pid), '-');

  ASSERT_EQ(kill(static_cast<pid_t>(pid), SIGKILL), 0);
  pollfd ended = {watch, POLLIN, 0};
  ASSERT_EQ(poll(&ended, 1, static_cast<int>(kGenerousMs)), 1);
  close(watch);
  // The next call that looks after processes reaps it: no zombie stays behind.
  PROCESS_INFORMATION next;
  ASSERT_EQ(CreateProcess(kProbe.c_str(), " exit 0", false, 0, nullptr, nullptr, nullptr, &next),
            1);
  EXPECT_EQ(ProcessState(pid), '-');
  ASSERT_EQ(WaitForSingleObject(next.hProcess, kGenerousMs), WAIT_OBJECT_0);
  EXPECT_EQ(CloseHandle(next.hProcess), 1);
}

TEST(ProcessHandles, RefuseNullHandles) {
  uint32_t code = 0;
  EXPECT_EQ(WaitForSingleObject(static_cast<HPROCESS>(nullptr), 0), WAIT_FAILED);
  EXPECT_EQ(GetExitCodeProcess(nullptr, &code), 0);
  EXPECT_EQ(TerminateProcess(nullptr, 1), 0);
  EXPECT_EQ(CloseHandle(static_cast<HPROCESS>(nullptr)), 0);
  EXPECT_EQ(DuplicateProcessHandle(nullptr), nullptr);
  EXPECT_EQ(GetProcessId(nullptr), 0u);
}

TEST(SetProcessAffinityMask, LimitsAStartedProcessToProcessorsThatExist) {
  Started child;
  ASSERT_EQ(CreateProcess(kProbe.c_str(), " wait", false, 0, nullptr, nullptr, nullptr,
                          &child.info),
            1);
  const pid_t pid = static_cast<pid_t>(GetProcessId(child.info.hProcess));
  cpu_set_t own;
  ASSERT_EQ(sched_getaffinity(0, sizeof own, &own), 0);
  int first = 0;
  while (!CPU_ISSET(first, &own)) ++first;
  // The first processor we may use, and one far beyond any machine's count.
  ASSERT_EQ(SetProcessAffinityMask(pid, (uint64_t{1} << first) | (uint64_t{1} << 63)), 1);
  cpu_set_t set;
  ASSERT_EQ(sched_getaffinity(pid, sizeof set, &set), 0);
  EXPECT_EQ(CPU_COUNT(&set), 1);
  EXPECT_TRUE(CPU_ISSET(first, &set));
}

TEST(SetErrorMode, KeepsTheModeAndGivesBackTheOldOne) {
  const uint32_t before = SetErrorMode(SEM_NOGPFAULTERRORBOX);
  EXPECT_EQ(SetErrorMode(before), SEM_NOGPFAULTERRORBOX);
}

}  // namespace
