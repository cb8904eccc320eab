// The service manager and the service side, against real service processes (the probe)
// under a machine root of the test's own.
#include "platform/service/service_manager.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/last_error.h"
#include "platform/machine_root.h"
#include "platform/registry/registry.h"
#include "platform/service/service_dispatcher.h"
#include "platform/service/service_manager_internal.h"
#include "platform/service/service_runtime.h"
#include "platform/service/tests/service_fixture.h"

namespace {

// "key=value" lines of a probe report; repeated keys ("arg") are joined with '|'.
std::map<std::string, std::string> ParseReport(const std::string& text) {
  // Lines without '=' are skipped. The value is what follows the first '=', so it may hold more of
  // them. With "arg=a\narg=b\n" the second line finds "a" stored and makes it "a|b"; an empty
  // stored value gets no separator, so a repeated key whose first value is empty loses that place
  // in the list.
  std::map<std::string, std::string> report;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // A last line without a newline still counts: end becomes the text's size, and start then
    // lands one past it, which ends the loop.
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    const size_t equals = line.find('=');
    if (equals != std::string::npos) {
      std::string& value = report[line.substr(0, equals)];
      if (!value.empty()) value += "|";
      value += line.substr(equals + 1);
    }
    start = end + 1;
  }
  return report;
}

// Reads the value straight from the registry, past the service calls, so a test can check what was
// really stored. Numbers come back in decimal. Text comes back with its stored terminators, so a
// plain string ends in "|" and a multi-string in "||". The bracketed results tell a missing record
// from a value that could not be read.
std::string QueryText(const char* valueName, const std::string& service) {
  HKEY key = nullptr;
  const std::string path = std::string(kServicesKeyPath) + "\\" + service;
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
    return "<no key>";
  }
  // One byte is held back from the size passed on. A value that does not fit makes the query fail
  // and so reads as "<no value>", like a missing one.
  char data[1024] = {};
  uint32_t size = sizeof data - 1;
  uint32_t type = 0;
  const LSTATUS rc = RegQueryValueEx(key, valueName, nullptr, &type,
                                     reinterpret_cast<uint8_t*>(data), &size);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS) return "<no value>";
  if (type == REG_DWORD) {
    uint32_t number = 0;
    // The char buffer has no alignment promise for a uint32_t, so the number is copied out instead
    // of being read through a cast pointer.
    std::memcpy(&number, data, sizeof number);
    return std::to_string(number);
  }
  // Built with the explicit size, because a construction from the bare pointer would stop at the
  // first null and hide the later strings of a multi-string.
  std::string text(data, size);
  for (char& c : text) {
    if (c == '\0') c = '|';  // multi-string separators made visible
  }
  return text;
}

// The configuration through the size question, in a buffer aligned for the record.
std::vector<uint64_t> ReadConfig(SC_HANDLE service) {
  // Asking with no buffer has to fail, and the failure carries the size. The handle needs the
  // right to query the configuration; with less, the call is refused with ERROR_ACCESS_DENIED and
  // the checks here fail.
  uint32_t needed = 0;
  EXPECT_EQ(QueryServiceConfig(service, nullptr, 0, &needed), 0);
  EXPECT_EQ(GetLastError(), static_cast<uint32_t>(ERROR_INSUFFICIENT_BUFFER));
  // Rounds up to whole 8-byte words: 100 bytes needed give 100 / 8 + 1 = 13 words, or 104 bytes.
  // An exact multiple gets one spare word, which does no harm because the calls below pass needed,
  // not the buffer's size.
  std::vector<uint64_t> buffer(needed / sizeof(uint64_t) + 1);
  // One byte short is refused, with the same size asked for.
  uint32_t again = 0;
  EXPECT_EQ(QueryServiceConfig(service, reinterpret_cast<QUERY_SERVICE_CONFIG*>(buffer.data()),
                               needed - 1, &again),
            0);
  EXPECT_EQ(again, needed);
  EXPECT_EQ(QueryServiceConfig(service, reinterpret_cast<QUERY_SERVICE_CONFIG*>(buffer.data()),
                               needed, &again),
            1);
  // Callers read the record through a cast pointer into this storage, so they must keep the vector
  // for as long as they use the pointer. Returning it hands over the same heap block instead of
  // copying it.
  return buffer;
}

// Walks a list of null-terminated strings that ends with an empty one. For "Alpha\0Beta\0\0" the
// pointer moves on by 6, then by 5, and meets the closing null. A list that starts with a null
// gives no names; a null pointer may not be passed.
std::vector<std::string> NameList(const char* list) {
  std::vector<std::string> names;
  for (const char* p = list; *p != '\0'; p += std::strlen(p) + 1) names.emplace_back(p);
  return names;
}

// Records ---------------------------------------------------------------------------------------

class ServiceRecordTest : public ServiceFixture {};

// Checks one record from both sides: the raw registry values that CreateService wrote, and the
// same facts as QueryServiceConfig rebuilds them.
TEST_F(ServiceRecordTest, CreateWritesTheRecordAndConfigReadsItBack) {
  ScHandle manager = Manager();
  ASSERT_NE(manager, nullptr);
  // The dependency literal writes out the null after "Beta", and the compiler adds its own, so the
  // list ends in the two nulls that a multi-string needs.
  ScHandle service(CreateService(manager.get(), "Zentavel", "Zentavel Agent", SERVICE_ALL_ACCESS,
                                 SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS,
                                 SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                                 "\"/opt/zentavel/zentavel\" SVC", nullptr, nullptr,
                                 "Alpha\0Beta\0", nullptr, nullptr));
  ASSERT_NE(service, nullptr) << GetLastError();

  // The closing "|" is the string's stored terminator, made visible by QueryText.
  EXPECT_EQ(QueryText("ImagePath", "Zentavel"), "\"/opt/zentavel/zentavel\" SVC|");
  EXPECT_EQ(QueryText("DisplayName", "Zentavel"), "Zentavel Agent|");
  EXPECT_EQ(QueryText("Start", "Zentavel"), "2");
  // The two type flags added up: 16 for a process of its own and 256 for interactive.
  EXPECT_EQ(QueryText("Type", "Zentavel"), "272");  // 0x110
  EXPECT_EQ(QueryText("ErrorControl", "Zentavel"), "1");
  // One "|" ends each name and the last one ends the list.
  EXPECT_EQ(QueryText("DependOnService", "Zentavel"), "Alpha|Beta||");

  const std::vector<uint64_t> buffer = ReadConfig(service.get());
  const auto* config = reinterpret_cast<const QUERY_SERVICE_CONFIG*>(buffer.data());
  EXPECT_EQ(config->dwServiceType, SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS);
  EXPECT_EQ(config->dwStartType, SERVICE_AUTO_START);
  EXPECT_EQ(config->dwErrorControl, SERVICE_ERROR_NORMAL);
  EXPECT_STREQ(config->lpBinaryPathName, "\"/opt/zentavel/zentavel\" SVC");
  EXPECT_STREQ(config->lpDisplayName, "Zentavel Agent");
  // No account and no load order group were given: the account reads back as LocalSystem and the
  // group as an empty string, not as null.
  EXPECT_STREQ(config->lpServiceStartName, "LocalSystem");
  EXPECT_STREQ(config->lpLoadOrderGroup, "");
  EXPECT_EQ(NameList(config->lpDependencies), (std::vector<std::string>{"Alpha", "Beta"}));

  // Never started.
  const SERVICE_STATUS status = Status(service.get());
  EXPECT_EQ(status.dwCurrentState, SERVICE_STOPPED);
  // No process has published a status file yet, so StatusOf returns its starting value: stopped,
  // with this exit code.
  EXPECT_EQ(status.dwWin32ExitCode, static_cast<uint32_t>(ERROR_SERVICE_NEVER_STARTED));
}

// Create was given no display name, so the display name is the service name as it was written
// then. Reading "Zentavel" through a handle opened as "zENTAVEL" therefore shows that the lookup
// ignores case and that the stored spelling wins.
TEST_F(ServiceRecordTest, NamesAreFoundInAnyLetterCaseAndKeptAsWritten) {
  // The handle returned here closes at the end of the statement; the record outlives it.
  ASSERT_NE(Create("Zentavel", "/bin/true"), nullptr);
  ScHandle other = Open("zENTAVEL");
  ASSERT_NE(other, nullptr);
  const std::vector<uint64_t> buffer = ReadConfig(other.get());
  EXPECT_STREQ(reinterpret_cast<const QUERY_SERVICE_CONFIG*>(buffer.data())->lpDisplayName,
               "Zentavel");
  ScHandle manager = Manager();
  EXPECT_EQ(OpenService(manager.get(), "Missing", SERVICE_ALL_ACCESS), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<uint32_t>(ERROR_SERVICE_DOES_NOT_EXIST));
}

TEST_F(ServiceRecordTest, CreateRefusesWhatCannotBeARecord) {
  // The two duplicate cases below collide with this record, one by its service name and one by its
  // display name.
  ASSERT_NE(Create("Taken", "/bin/true"), nullptr);
  ScHandle manager = Manager();
  struct Case {
    const char* what;
    const char* name;
    const char* display;
    uint32_t type;
    uint32_t start;
    const char* command;
    const char* account;
    LSTATUS error;
  };
  // One character over the limit. The table keeps a pointer into this string, so it has to outlive
  // the cases.
  const std::string longName(kMaxServiceNameLength + 1, 'n');
  // Each case departs from an acceptable call in one argument, so the expected error can be put
  // down to that argument.
  const Case cases[] = {
      {"taken name, other case", "TAKEN", nullptr, SERVICE_WIN32_OWN_PROCESS,
       SERVICE_DEMAND_START, "/bin/true", nullptr, ERROR_SERVICE_EXISTS},
      {"display name is a service name", "Other", "taken", SERVICE_WIN32_OWN_PROCESS,
       SERVICE_DEMAND_START, "/bin/true", nullptr, ERROR_DUPLICATE_SERVICE_NAME},
      {"empty name", "", nullptr, SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, "/bin/true",
       nullptr, ERROR_INVALID_NAME},
      {"slash", "a/b", nullptr, SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, "/bin/true",
       nullptr, ERROR_INVALID_NAME},
      {"backslash", "a\\b", nullptr, SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START,
       "/bin/true", nullptr, ERROR_INVALID_NAME},
      {"dot dot", "..", nullptr, SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, "/bin/true",
       nullptr, ERROR_INVALID_NAME},
      {"control character", "a\nb", nullptr, SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START,
       "/bin/true", nullptr, ERROR_INVALID_NAME},
      {"too long", longName.c_str(), nullptr, SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START,
       "/bin/true", nullptr, ERROR_INVALID_NAME},
      {"shared process", "Other", nullptr, SERVICE_WIN32_SHARE_PROCESS, SERVICE_DEMAND_START,
       "/bin/true", nullptr, ERROR_INVALID_PARAMETER},
      {"boot start", "Other", nullptr, SERVICE_WIN32_OWN_PROCESS, 0, "/bin/true", nullptr,
       ERROR_INVALID_PARAMETER},
      {"empty command", "Other", nullptr, SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, "",
       nullptr, ERROR_INVALID_PARAMETER},
      {"account", "Other", nullptr, SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START,
       "/bin/true", "someone", ERROR_INVALID_SERVICE_ACCOUNT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(CreateService(manager.get(), c.name, c.display, SERVICE_ALL_ACCESS, c.type, c.start,
                            SERVICE_ERROR_NORMAL, c.command, nullptr, nullptr, nullptr, c.account,
                            nullptr),
              nullptr);
    // Read directly after the refused call, before another service call can replace the error.
    EXPECT_EQ(GetLastError(), static_cast<uint32_t>(c.error));
  }
  // Several refused cases use the name "Other", so a record written before its arguments were
  // checked would be found here.
  ScHandle other = Open("Other");
  EXPECT_EQ(other, nullptr) << "no refused call may leave a record behind";
}

// SERVICE_NO_CHANGE for a number and null for a string leave that part of the record alone. The
// first change gives the command and nothing else; the second gives the start type, the
// dependencies and the display name, and must keep the new command.
TEST_F(ServiceRecordTest, ChangeConfigChangesOnlyWhatIsGiven) {
  ScHandle service = Create("Svc", "/bin/true", SERVICE_DEMAND_START, "Dep\0");
  ASSERT_NE(service, nullptr);
  ASSERT_EQ(ChangeServiceConfig(service.get(), SERVICE_NO_CHANGE, SERVICE_NO_CHANGE,
                                SERVICE_NO_CHANGE, "\"/new place/svc\" SVC", nullptr, nullptr,
                                nullptr, nullptr, nullptr, nullptr),
            1);
  std::vector<uint64_t> buffer = ReadConfig(service.get());
  auto* config = reinterpret_cast<const QUERY_SERVICE_CONFIG*>(buffer.data());
  EXPECT_STREQ(config->lpBinaryPathName, "\"/new place/svc\" SVC");
  EXPECT_EQ(config->dwStartType, SERVICE_DEMAND_START);
  EXPECT_EQ(NameList(config->lpDependencies), std::vector<std::string>{"Dep"});
  // Still the service name, which Create took for want of a display name.
  EXPECT_STREQ(config->lpDisplayName, "Svc");

  // The empty dependency string is not the same as null: it clears the list, where null in the
  // first change kept "Dep".
  ASSERT_EQ(ChangeServiceConfig(service.get(), SERVICE_NO_CHANGE, SERVICE_AUTO_START,
                                SERVICE_NO_CHANGE, nullptr, nullptr, nullptr, "", nullptr, nullptr,
                                "Shown Name"),
            1);
  // The assignment replaces the storage that config points into, so config has to be taken again
  // from the new buffer before it is used.
  buffer = ReadConfig(service.get());
  config = reinterpret_cast<const QUERY_SERVICE_CONFIG*>(buffer.data());
  EXPECT_STREQ(config->lpBinaryPathName, "\"/new place/svc\" SVC");
  EXPECT_EQ(config->dwStartType, SERVICE_AUTO_START);
  EXPECT_TRUE(NameList(config->lpDependencies).empty());
  EXPECT_STREQ(config->lpDisplayName, "Shown Name");

  // 9 is not a start type that a service can have, so the call is refused as a whole.
  EXPECT_EQ(ChangeServiceConfig(service.get(), SERVICE_NO_CHANGE, 9, SERVICE_NO_CHANGE, nullptr,
                                nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
            0);
  EXPECT_EQ(GetLastError(), static_cast<uint32_t>(ERROR_INVALID_PARAMETER));
}

TEST_F(ServiceRecordTest, HandlesCarryTheirRights) {
  ASSERT_NE(Create("Svc", Probe()), nullptr);
  // The rights are fixed when the handle is opened. This one may query the status and nothing
  // else, although the same caller could open the service with all rights.
  ScHandle queryOnly = Open("Svc", SERVICE_QUERY_STATUS);
  ASSERT_NE(queryOnly, nullptr);
  SERVICE_STATUS status{};
  // The granted right works, so the refusals below come from the missing rights and not from a bad
  // handle.
  EXPECT_EQ(QueryServiceStatus(queryOnly.get(), &status), 1);
  // The lambdas hold references to queryOnly and status, so they may run only while both are in
  // scope, as the loop below does.
  const struct {
    const char* what;
    std::function<int()> call;
  } refused[] = {
      {"start", [&] { return StartService(queryOnly.get(), 0, nullptr); }},
      {"stop", [&] { return ControlService(queryOnly.get(), SERVICE_CONTROL_STOP, &status); }},
      {"delete", [&] { return DeleteService(queryOnly.get()); }},
      {"change",
       [&] {
         return ChangeServiceConfig(queryOnly.get(), SERVICE_NO_CHANGE, SERVICE_AUTO_START,
                                    SERVICE_NO_CHANGE, nullptr, nullptr, nullptr, nullptr,
                                    nullptr, nullptr, nullptr);
       }},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(r.call(), 0);
    EXPECT_EQ(GetLastError(), static_cast<uint32_t>(ERROR_ACCESS_DENIED));
  }
  uint32_t needed = 0;
  // With the right to query, this same call answers ERROR_INSUFFICIENT_BUFFER, as ReadConfig
  // expects. Here the rights are judged first, so not even the size is told.
  EXPECT_EQ(QueryServiceConfig(queryOnly.get(), nullptr, 0, &needed), 0);
  EXPECT_EQ(GetLastError(), static_cast<uint32_t>(ERROR_ACCESS_DENIED));

  // A manager handle for reading can be opened, but it lacks the right to create services, even
  // though the service handle asked for would have all rights.
  ScHandle reader = Manager(GENERIC_READ);
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(CreateService(reader.get(), "New", nullptr, SERVICE_ALL_ACCESS,
                          SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                          "/bin/true", nullptr, nullptr, nullptr, nullptr, nullptr),
            nullptr);
  EXPECT_EQ(GetLastError(), static_cast<uint32_t>(ERROR_ACCESS_DENIED));
}

TEST_F(ServiceRecordTest, BadHandlesAndOtherMachinesAreRefused) {
  ScHandle manager = Manager();
  SERVICE_STATUS status{};
  // A manager handle is not a service handle, and a closed handle is no handle.
  EXPECT_EQ(QueryServiceStatus(manager.get(), &status), 0);
  EXPECT_EQ(GetLastError(), static_cast<uint32_t>(ERROR_INVALID_HANDLE));
  // A plain handle instead of ScHandle, because ScHandle would close it once more when the test
  // ends.
  const SC_HANDLE closed = OpenSCManager(nullptr, nullptr, SC_MANAGER_CONNECT);
  ASSERT_EQ(CloseServiceHandle(closed), 1);
  // The second close passes a value that was valid a moment ago. It has to be recognised as closed
  // and refused.
  EXPECT_EQ(CloseServiceHandle(closed), 0);
  EXPECT_EQ(GetLastError(), static_cast<uint32_t>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(OpenService(closed, "Svc", SERVICE_ALL_ACCESS), nullptr);

  EXPECT_EQ(OpenSCManager("\\\\elsewhere.example", nullptr, SC_MANAGER_CONNECT), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<uint32_t>(RPC_S_SERVER_UNAVAILABLE));
  EXPECT_EQ(OpenSCManager(nullptr, "OtherDatabase", SC_MANAGER_CONNECT), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<uint32_t>(ERROR_DATABASE_DOES_NOT_EXIST));
  // "localhost" counts as this machine and SERVICES_ACTIVE_DATABASE is the one database, so both
  // spelled out must work like the two nulls used elsewhere.
  ScHandle local(OpenSCManager("localhost", SERVICES_ACTIVE_DATABASE, SC_MANAGER_CONNECT));
  EXPECT_NE(local, nullptr);
}

TEST_F(ServiceRecordTest, EnumerationPagesThroughAllServicesInNameOrder) {
  // Created out of order and in mixed case. Sorted by bytes the capitals would come first (Bravo,
  // Charlie, alpha); the order expected below ignores case.
  for (const char* name : {"Charlie", "alpha", "Bravo"}) ASSERT_NE(Create(name, Probe()), nullptr);
  ScHandle bravo = Open("Bravo");
  // One started service, so that the SERVICE_ACTIVE filter at the end has exactly one to find.
  ASSERT_EQ(StartService(bravo.get(), 0, nullptr), 1);
  ScHandle manager = Manager();

  uint32_t needed = 0;
  uint32_t count = 0;
  uint32_t resume = 0;
  // With no buffer the call reports ERROR_MORE_DATA and hands out no entry.
  EXPECT_EQ(EnumServicesStatus(manager.get(), SERVICE_WIN32, SERVICE_STATE_ALL, nullptr, 0,
                               &needed, &count, &resume),
            0);
  EXPECT_EQ(GetLastError(), static_cast<uint32_t>(ERROR_MORE_DATA));
  EXPECT_EQ(count, 0u);

  // Room for two entries only: the first call gives two, the resumed one the third.
  const size_t entry = sizeof(ENUM_SERVICE_STATUS);
  // The 32 bytes beyond the two entries are for their strings. "alpha" and "Bravo" each serve as
  // service and display name, 6 bytes with the terminator, so 24 bytes are needed; a third entry
  // with its names does not fit in what is left. The uint64_t elements give the alignment that the
  // entries' pointers need.
  std::vector<uint64_t> buffer((2 * entry + 32) / sizeof(uint64_t));
  auto* entries = reinterpret_cast<ENUM_SERVICE_STATUS*>(buffer.data());
  const uint32_t size = static_cast<uint32_t>(buffer.size() * sizeof(uint64_t));
  std::vector<std::string> seen;
  EXPECT_EQ(EnumServicesStatus(manager.get(), SERVICE_WIN32, SERVICE_STATE_ALL, entries, size,
                               &needed, &count, &resume),
            0);
  EXPECT_EQ(GetLastError(), static_cast<uint32_t>(ERROR_MORE_DATA));
  EXPECT_EQ(count, 2u);
  // The names are copied before the next call, which writes its entries over the same buffer.
  for (uint32_t i = 0; i < count; ++i) seen.emplace_back(entries[i].lpServiceName);
  // The place to go on from: two services were handed out, so the next call starts with the third.
  EXPECT_EQ(resume, 2u);
  EXPECT_EQ(EnumServicesStatus(manager.get(), SERVICE_WIN32, SERVICE_STATE_ALL, entries, size,
                               &needed, &count, &resume),
            1);
  for (uint32_t i = 0; i < count; ++i) seen.emplace_back(entries[i].lpServiceName);
  EXPECT_EQ(seen, (std::vector<std::string>{"alpha", "Bravo", "Charlie"}));

  // A new enumeration has to start from zero again, or it would go on from where the last one left
  // the value.
  resume = 0;
  EXPECT_EQ(EnumServicesStatus(manager.get(), SERVICE_WIN32, SERVICE_ACTIVE, entries, size,
                               &needed, &count, &resume),
            1);
  ASSERT_EQ(count, 1u);
  EXPECT_STREQ(entries[0].lpServiceName, "Bravo");
  // The start may not have reached SERVICE_RUNNING yet, so the check asks only that the service is
  // not stopped.
  EXPECT_NE(entries[0].ServiceStatus.dwCurrentState, SERVICE_STOPPED);
}

// Running services -----------------------------------------------------------------------------

class ServiceRunTest : public ServiceFixture {};

// The second round starts the service over the SERVICE_STOPPED status that the first one left in
// the run folder, which must not stand in its way.
TEST_F(ServiceRunTest, StartRunStopAndStartAgain) {
  ScHandle service = Create("Probe", Probe());
  ASSERT_NE(service, nullptr);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(StartService(service.get(), 0, nullptr), 1) << GetLastError();
    // StartService returns once the process has connected, not once it runs, and the probe spends
    // two short checkpoints in SERVICE_START_PENDING, so either state may be seen.
    const uint32_t state = Status(service.get()).dwCurrentState;
    EXPECT_TRUE(state == SERVICE_START_PENDING || state == SERVICE_RUNNING) << state;
    SERVICE_STATUS status{};
    ASSERT_TRUE(WaitForState(service.get(), SERVICE_RUNNING, &status));
    // The probe was started without --pausable, so stop is the one control it accepts.
    EXPECT_EQ(status.dwControlsAccepted, SERVICE_ACCEPT_STOP);

    EXPECT_EQ(StartService(service.get(), 0, nullptr), 0);
    EXPECT_EQ(GetLastError(), static_cast<uint32_t>(ERROR_SERVICE_ALREADY_RUNNING));

    // The answer is the status the handler left: stopping or stopped already.
    ASSERT_EQ(ControlService(service.get(), SERVICE_CONTROL_STOP, &status), 1);
    EXPECT_TRUE(status.dwCurrentState == SERVICE_STOP_PENDING ||
                status.dwCurrentState == SERVICE_STOPPED);
    // Passes while the state is SERVICE_STOP_PENDING and returns 1 at SERVICE_STOPPED. The probe
    // needs about 20 ms from its handler's answer to its last report.
    ASSERT_EQ(WaitForServiceState(service.get(), SERVICE_STOP_PENDING, SERVICE_STOPPED, &status),
              1);
    EXPECT_EQ(status.dwWin32ExitCode, 0u);

    EXPECT_EQ(ControlService(service.get(), SERVICE_CONTROL_STOP, &status), 0);
    EXPECT_EQ(GetLastError(), static_cast<uint32_t>(ERROR_SERVICE_NOT_ACTIVE));
    // The refused control still fills in the status, so a caller learns why the service could not
    // take it.
    EXPECT_EQ(status.dwCurrentState, SERVICE_STOPPED);
  }
}

TEST_F(ServiceRunTest, TheProcessRunsDetachedWithTheCommandLineSplitAsWindowsDoes) {
  const std::string report = folder_ + "/report";
  // A descriptor the starter holds without close-on-exec must not reach the service.
  const int leaked = open("/dev/zero", O_RDONLY);
  ASSERT_GE(leaked, 0);
  ScHandle service = Create("Split Probe", Probe("--report \"" + report +
                                                 "\" \"two words\" a\\\"b c:\\dir\\ \"x\"\"y\""));
  ASSERT_NE(service, nullptr);
  ASSERT_EQ(StartService(service.get(), 0, nullptr), 1) << GetLastError();
  close(leaked);
  // The probe renames its report into place, so a file that can be seen is complete. If none comes
  // in time the text is empty and the map with it, which the next line catches before at() would
  // throw.
  const std::map<std::string, std::string> facts = ParseReport(WaitForFile(report));
  ASSERT_FALSE(facts.empty());

  // ParseReport joined the repeated "arg" lines with "|", so this one comparison checks the
  // number, the order and the text of the arguments.
  EXPECT_EQ(facts.at("arg"), std::string(ZV_SERVICE_PROBE_PATH) + "|--report|" + report +
                                 "|two words|a\"b|c:\\dir\\|x\"y");
  // ServiceMain gets the service name alone, because StartService was given no arguments. The name
  // is the record's, "Split Probe", and not the "probe" that the program wrote in its own table.
  EXPECT_EQ(facts.at("main_argc"), "1");
  EXPECT_EQ(facts.at("main_arg0"), "Split Probe");
  EXPECT_EQ(facts.at("cwd"), "/");
  EXPECT_EQ(facts.at("stdin"), "/dev/null");
  EXPECT_EQ(facts.at("stdout"), "/dev/null");
  EXPECT_EQ(facts.at("stderr"), "/dev/null");
  EXPECT_NE(facts.at("sid"), std::to_string(getsid(0)));  // a session of its own
  EXPECT_NE(facts.at("pgid"), std::to_string(getpgid(0)));
  EXPECT_EQ(facts.at("name_variable"), "");  // taken out for the service's own children
  // The service has to work under the same machine root as its starter, or its status file would
  // land in another run folder.
  EXPECT_EQ(facts.at("root"), machineFolder_);
  // Only the start socket reached the program, as descriptor 3.
  const std::string fds = facts.at("inherited_fds");
  // ListDescriptors writes "fd->target " for each descriptor above 2, so the list has to begin
  // with the socket at 3.
  EXPECT_EQ(fds.rfind("3->socket:", 0), 0u) << fds;
  // Each entry ends in one space. If the first space is also the last character there is one
  // entry, and the /dev/zero descriptor was not passed on.
  EXPECT_EQ(fds.find(' '), fds.size() - 1) << fds;
}

TEST_F(ServiceRunTest, StartFailuresLeaveTheServiceStopped) {
  const std::string plain = folder_ + "/not-a-program";
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // file is used as a program.
  std::ofstream(plain) << "text\n";
  chmod(plain.c_str(), 0600);
  const std::string script = folder_ + "/no-interpreter";
  std::ofstream(script) << "#!/nonexistent/interpreter\n";
  // This file may be executed, but the interpreter in its first line does not exist. The system
  // then reports a missing file, which is why the case expects ERROR_FILE_NOT_FOUND although the
  // script is there.
  chmod(script.c_str(), 0700);
  struct Case {
    const char* what;
    std::string command;
    uint32_t start;
    LSTATUS error;
  };
  // The cases fail at different points: before a process exists, after it was started, or before
  // trying at all for the disabled service. Of the two probe cases, --exit-at-once ends the
  // process, while --no-dispatcher closes its end of the start socket and lives on; the errors
  // must tell these apart.
  const Case cases[] = {
      {"missing program", "/nonexistent/program --x", SERVICE_DEMAND_START, ERROR_FILE_NOT_FOUND},
      {"not executable", "\"" + plain + "\"", SERVICE_DEMAND_START, ERROR_ACCESS_DENIED},
      {"missing interpreter", "\"" + script + "\"", SERVICE_DEMAND_START, ERROR_FILE_NOT_FOUND},
      {"blank command", "   ", SERVICE_DEMAND_START, ERROR_FILE_NOT_FOUND},
      {"ends before its dispatcher", Probe("--exit-at-once"), SERVICE_DEMAND_START,
       ERROR_PROCESS_ABORTED},
      {"never enters its dispatcher", Probe("--no-dispatcher"), SERVICE_DEMAND_START,
       ERROR_SERVICE_REQUEST_TIMEOUT},
      {"disabled", Probe(), SERVICE_DISABLED, ERROR_SERVICE_DISABLED},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A name for each case, so that no case reads the status that an earlier one left behind.
    const std::string name = "Failing" + std::to_string(n++);
    ScHandle service = Create(name, c.command, c.start);
    ASSERT_NE(service, nullptr);
    EXPECT_EQ(StartService(service.get(), 0, nullptr), 0);
    EXPECT_EQ(GetLastError(), static_cast<uint32_t>(c.error));
    EXPECT_EQ(Status(service.get()).dwCurrentState, SERVICE_STOPPED);
    zvservice::PublishedStatus published;
    // Where no status was published there is no process to look for, and the check is passed over.
    if (ReadPublished(zvservice::FoldServiceName(name), &published)) {
      // A process that was given up on is not left running.
      for (int i = 0; i < 2000 && zvservice::IsProcessAlive(published.process); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      EXPECT_FALSE(zvservice::IsProcessAlive(published.process));
    }
  }
  // The same record starts once its command is mended.
  ScHandle service = Open("Failing0");
  // "Failing0" is the first case, the missing program. A failed start must not leave anything that
  // blocks a later one.
  ASSERT_EQ(ChangeServiceConfig(service.get(), SERVICE_NO_CHANGE, SERVICE_NO_CHANGE,
                                SERVICE_NO_CHANGE, Probe().c_str(), nullptr, nullptr, nullptr,
                                nullptr, nullptr, nullptr),
            1);
  EXPECT_EQ(StartService(service.get(), 0, nullptr), 1) << GetLastError();
}

TEST_F(ServiceRunTest, AProcessThatDiesIsSeenStopped) {
  ScHandle service = Create("Dying", Probe());
  ASSERT_NE(service, nullptr);
  ASSERT_EQ(StartService(service.get(), 0, nullptr), 1);
  ASSERT_TRUE(WaitForState(service.get(), SERVICE_RUNNING));
  // Control 200 ends the probe inside its handler: the control cannot be answered.
  SERVICE_STATUS status{};
  // The probe calls _exit in the handler, so the connection ends without a reply and the control
  // fails, although the process did receive it.
  EXPECT_EQ(ControlService(service.get(), 200, &status), 0);
  ASSERT_TRUE(WaitForState(service.get(), SERVICE_STOPPED, &status));
  // The last published state is still SERVICE_RUNNING. StatusOf finds the process gone, reads the
  // file once more, sees no SERVICE_STOPPED there, and reports this exit code itself.
  EXPECT_EQ(status.dwWin32ExitCode, static_cast<uint32_t>(ERROR_PROCESS_ABORTED));
  EXPECT_EQ(ControlService(service.get(), SERVICE_CONTROL_STOP, &status), 0);
  EXPECT_EQ(GetLastError(), static_cast<uint32_t>(ERROR_SERVICE_NOT_ACTIVE));

  // Killed from outside, the same; and it starts again.
  ASSERT_EQ(StartService(service.get(), 0, nullptr), 1) << GetLastError();
  ASSERT_TRUE(WaitForState(service.get(), SERVICE_RUNNING));
  zvservice::PublishedStatus published;
  // The files of the run folder go by the folded name, hence "dying" for the service "Dying". The
  // status file is also where the test learns the process id.
  ASSERT_TRUE(ReadPublished("dying", &published));
  ASSERT_EQ(kill(published.process.pid, SIGKILL), 0);
  ASSERT_TRUE(WaitForState(service.get(), SERVICE_STOPPED, &status));
  EXPECT_EQ(status.dwWin32ExitCode, static_cast<uint32_t>(ERROR_PROCESS_ABORTED));
  EXPECT_EQ(StartService(service.get(), 0, nullptr), 1) << GetLastError();
}

// A process id alone does not prove that a service runs, as ids are used again. The id, the start
// time and the boot id must all match, and the two last cases each spoil one of them while the id
// belongs to a live process, this test.
TEST_F(ServiceRunTest, AReusedProcessIdIsNotTakenForTheService) {
  ScHandle service = Create("Forged", Probe());
  ASSERT_NE(service, nullptr);
  int runFd = -1;
  // No service has been started yet, so the run folder may be missing and has to be created.
  ASSERT_EQ(OpenRuntimeFolder(true, &runFd), 1);
  zvservice::PublishedStatus forged;
  forged.name = "Forged";
  ASSERT_TRUE(zvservice::ReadProcessIdentity(getpid(), &forged.process));  // this test runs
  forged.status = SERVICE_STATUS{SERVICE_WIN32_OWN_PROCESS, SERVICE_RUNNING, SERVICE_ACCEPT_STOP,
                                 0, 0, 0, 0};
  struct Case {
    const char* what;
    uint64_t startTimeDelta;
    std::string bootId;
    uint32_t state;
  };
  const Case cases[] = {
      {"same process", 0, forged.process.bootId, SERVICE_RUNNING},
      {"same id, other start time", 1, forged.process.bootId, SERVICE_STOPPED},
      {"same id and time, other boot", 0, "00000000-0000-0000-0000-000000000000",
       SERVICE_STOPPED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    zvservice::PublishedStatus published = forged;
    // A delta of 1 is one clock tick, the smallest difference there is: a start at 5000 is
    // published as 5001 and must already count as another process.
    published.process.startTime += c.startTimeDelta;
    published.process.bootId = c.bootId;
    // Replaces whatever the round before left, including the last status of the probe that it
    // started and stopped.
    ASSERT_EQ(zvservice::WritePublishedStatus(runFd, "forged", published), 1);
    const SERVICE_STATUS status = Status(service.get());
    EXPECT_EQ(status.dwCurrentState, c.state);
    if (c.state == SERVICE_STOPPED) {
      EXPECT_EQ(status.dwWin32ExitCode, static_cast<uint32_t>(ERROR_PROCESS_ABORTED));
      // A dead service can be started; the forged live one could not.
      ASSERT_EQ(StartService(service.get(), 0, nullptr), 1) << GetLastError();
      ASSERT_TRUE(WaitForState(service.get(), SERVICE_RUNNING));
      // The status pointer may be null when the caller does not want the answer.
      ASSERT_EQ(ControlService(service.get(), SERVICE_CONTROL_STOP, nullptr), 1);
      ASSERT_TRUE(WaitForState(service.get(), SERVICE_STOPPED));
    } else {
      // The forged status names a live process in SERVICE_RUNNING, so the start is refused and no
      // probe runs in this round.
      EXPECT_EQ(StartService(service.get(), 0, nullptr), 0);
      EXPECT_EQ(GetLastError(), static_cast<uint32_t>(ERROR_SERVICE_ALREADY_RUNNING));
    }
  }
  close(runFd);
}

// What a status query meets when the service reports SERVICE_STOPPED and ends between the
// query's read of the run folder and its check of the process: a clean stop, never a
// process that ended without saying so. The check is where the process ends, for real.
struct RaceAtTheCheck {
  // StatusOf takes a plain function pointer, which cannot carry data of its own, so the case is
  // handed over in static members. They must be set before each call of StatusOf that uses
  // IsAlive.
  static inline int runFd = -1;
  static inline pid_t child = 0;
  static inline bool reportsStopped = false;
  static inline bool ends = true;

  // Called by StatusOf between its first and its second read of the status file. The order inside
  // follows a real service: the last report, then the end of the process, and then the honest
  // check.
  static bool IsAlive(const zvservice::ProcessIdentity& identity) {
    if (reportsStopped) {
      zvservice::PublishedStatus stopped;
      stopped.name = "Racing";
      // The identity is passed through unchanged, because StatusOf believes the second read only
      // if its process id and start time equal those of the first.
      stopped.process = identity;
      stopped.status = SERVICE_STATUS{SERVICE_WIN32_OWN_PROCESS, SERVICE_STOPPED, 0, 0, 0, 0, 0};
      EXPECT_EQ(zvservice::WritePublishedStatus(runFd, "racing", stopped), 1);
    }
    if (ends) {
      kill(child, SIGKILL);
      // Waits until the child has really ended, so the check below cannot still find it running.
      // The loop goes on when a signal interrupts the wait.
      while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
    return zvservice::IsProcessAlive(identity);
  }
};

TEST_F(ServiceRunTest, AServiceThatReportsItsStopAndEndsDuringAQueryIsSeenStoppedCleanly) {
  int runFd = -1;
  ASSERT_EQ(OpenRuntimeFolder(true, &runFd), 1);
  struct Case {
    const char* what;
    bool reportsStopped;
    bool ends;
    uint32_t state;
    uint32_t exitCode;
    bool active;
  };
  // In the first case the second read finds SERVICE_STOPPED with exit code 0, which is taken as
  // the last word. In the second it still finds SERVICE_STOP_PENDING, so the end counts as an
  // abort. In the third the process lives, and the status of the first read is returned as it is.
  const Case cases[] = {
      {"reports its stop, then ends", true, true, SERVICE_STOPPED, 0, false},
      {"ends without a word", false, true, SERVICE_STOPPED, ERROR_PROCESS_ABORTED, false},
      {"still stopping", false, false, SERVICE_STOP_PENDING, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The child does nothing; it is there to have a true process id and start time. The loop
      // keeps it waiting should a handled signal wake it.
      for (;;) pause();
    }
    zvservice::PublishedStatus stopping;
    stopping.name = "Racing";
    ASSERT_TRUE(zvservice::ReadProcessIdentity(child, &stopping.process));
    stopping.status =
        SERVICE_STATUS{SERVICE_WIN32_OWN_PROCESS, SERVICE_STOP_PENDING, 0, 0, 0, 1, 3000};
    ASSERT_EQ(zvservice::WritePublishedStatus(runFd, "racing", stopping), 1);
    RaceAtTheCheck::runFd = runFd;
    RaceAtTheCheck::child = child;
    RaceAtTheCheck::reportsStopped = c.reportsStopped;
    RaceAtTheCheck::ends = c.ends;

    // Set to the opposite of what is expected, so the check below fails if StatusOf leaves the
    // flag untouched.
    bool active = !c.active;
    const SERVICE_STATUS status = zvservice::StatusOf(
        runFd, "racing", SERVICE_WIN32_OWN_PROCESS, &active, nullptr, RaceAtTheCheck::IsAlive);
    EXPECT_EQ(status.dwCurrentState, c.state);
    EXPECT_EQ(status.dwWin32ExitCode, c.exitCode);
    EXPECT_EQ(active, c.active);
    // Where the check did not end the child, it is killed and reaped here, before the next case
    // forks its own.
    if (!c.ends) {
      kill(child, SIGKILL);
      waitpid(child, nullptr, 0);
    }
  }
  zvservice::RemovePublishedStatus(runFd, "racing");
  close(runFd);
}

TEST_F(ServiceRunTest, DamagedStatusFilesCountAsNoStatus) {
  ScHandle service = Create("Damaged", Probe());
  ASSERT_NE(service, nullptr);
  int runFd = -1;
  ASSERT_EQ(OpenRuntimeFolder(true, &runFd), 1);
  // The files name this test, a live process, in state 4 (running). If a damaged file were
  // believed, the service would show as running, so a missed check cannot pass unnoticed.
  const std::string pid = std::to_string(getpid());
  zvservice::ProcessIdentity self;
  ASSERT_TRUE(zvservice::ReadProcessIdentity(getpid(), &self));
  const std::string start = std::to_string(self.startTime);
  // Everything but the first line and the wait hint. The cases add these, leave them out or change
  // them, so that most texts are wrong in one place.
  const std::string good = "pid=" + pid + "\nstart=" + start +
                           "\ntype=16\nstate=4\ncontrols=1\nexit=0\nspecific=0\ncheckpoint=0\n";
  // 4294967296 is 2^32, one more than a 32-bit word can hold. The last text begins as a
  // well-formed file and is refused for its length, as 5000 more bytes take it past the 4096
  // allowed.
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"no first line", good + "waithint=0\n"},
      {"other version", "zvservice 2\n" + good + "waithint=0\n"},
      {"missing word", "zvservice 1\n" + good},
      {"state out of range", "zvservice 1\npid=" + pid + "\nstart=" + start +
                                 "\ntype=16\nstate=9\ncontrols=1\nexit=0\nspecific=0\n"
                                 "checkpoint=0\nwaithint=0\n"},
      {"number too big", "zvservice 1\n" + good + "waithint=4294967296\n"},
      {"signed number", "zvservice 1\n" + good + "waithint=-1\n"},
      {"pid zero", "zvservice 1\npid=0\nstart=" + start +
                       "\ntype=16\nstate=4\ncontrols=1\nexit=0\nspecific=0\ncheckpoint=0\n"
                       "waithint=0\n"},
      {"too long", "zvservice 1\n" + good + "waithint=0\n" + std::string(5000, 'x')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const int fd = openat(runFd, "service-damaged.status", O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, c.text.data(), c.text.size()), static_cast<ssize_t>(c.text.size()));
    close(fd);
    const SERVICE_STATUS status = Status(service.get());
    EXPECT_EQ(status.dwCurrentState, SERVICE_STOPPED);
    // A damaged file counts as missing. Had its process merely been found dead, the exit code
    // would be ERROR_PROCESS_ABORTED.
    EXPECT_EQ(status.dwWin32ExitCode, static_cast<uint32_t>(ERROR_SERVICE_NEVER_STARTED));
  }
  // The well-formed file is believed: the checks above refused only the damage.
  const std::string whole = "zvservice 1\n" + good + "waithint=0\nunknown=1\n";
  const int fd = openat(runFd, "service-damaged.status", O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_EQ(write(fd, whole.data(), whole.size()), static_cast<ssize_t>(whole.size()));
  close(fd);
  // This also covers the rule that unknown keys are skipped, as the text ends with one.
  EXPECT_EQ(Status(service.get()).dwCurrentState, SERVICE_RUNNING);
  // The file calls this test a running service, so it is taken away before the run folder is used
  // for anything else.
  zvservice::RemovePublishedStatus(runFd, "damaged");
  close(runFd);
}

// Temporary names hold the process id and a counter, so a process that gets a dead writer's id can
// meet that writer's file. The test learns the counter from one write, plants a file under the
// name that comes next, and writes again.
TEST_F(ServiceRunTest, ATemporaryFileLeftByADeadWriterWithOurIdDoesNotBlockPublishing) {
  int runFd = -1;
  ASSERT_EQ(OpenRuntimeFolder(true, &runFd), 1);
  zvservice::PublishedStatus published;
  published.name = "Stale";
  ASSERT_TRUE(zvservice::ReadProcessIdentity(getpid(), &published.process));
  published.status = SERVICE_STATUS{SERVICE_WIN32_OWN_PROCESS, SERVICE_RUNNING, 0, 0, 0, 0, 0};

  // The name of this process's next temporary file: the one after the write seen here.
  const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  ASSERT_GE(watch, 0);
  // The watch has to be in place before the write. IN_CREATE reports the making of the temporary
  // file, which carries the counter; the rename to the final name is another kind of event.
  ASSERT_GE(inotify_add_watch(watch, (machineFolder_ + "/run").c_str(), IN_CREATE), 0);
  ASSERT_EQ(zvservice::WritePublishedStatus(runFd, "stale", published), 1);
  alignas(inotify_event) char events[4096];
  // The events were queued while the write ran, so one read that does not block is enough.
  const ssize_t got = read(watch, events, sizeof events);
  close(watch);
  ASSERT_GT(got, 0);
  const std::string prefix = "service-tmp-" + std::to_string(getpid()) + "-";
  std::string next;
  for (ssize_t at = 0; at < got;) {
    const auto* event = reinterpret_cast<const inotify_event*>(events + at);
    const std::string name = event->len > 0 ? event->name : "";
    if (name.rfind(prefix, 0) == 0) {
      // After "service-tmp-<pid>-7" the next write will want "service-tmp-<pid>-8".
      next = prefix + std::to_string(std::stoull(name.substr(prefix.size())) + 1);
    }
    // Events vary in length: each is followed by len bytes of name, padding included, so the step
    // is the header plus len.
    at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
  }
  ASSERT_FALSE(next.empty());

  // An earlier process with our id died between making that file and renaming it.
  const int planted = openat(runFd, next.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(planted, 0);
  close(planted);
  // A state other than the first write's, so the read below shows that the second write took
  // effect.
  published.status.dwCurrentState = SERVICE_PAUSED;
  EXPECT_EQ(zvservice::WritePublishedStatus(runFd, "stale", published), 1) << errno;
  zvservice::PublishedStatus read;
  ASSERT_EQ(zvservice::ReadPublishedStatus(runFd, "stale", &read), 1);
  EXPECT_EQ(read.status.dwCurrentState, SERVICE_PAUSED);
  // The planted name must be gone as well: the write may not succeed by passing over it.
  EXPECT_NE(faccessat(runFd, next.c_str(), F_OK, 0), 0) << "the stale file stays";
  zvservice::RemovePublishedStatus(runFd, "stale");
  close(runFd);
}

TEST_F(ServiceRunTest, ControlsReachTheHandlerOnlyWhenAccepted) {
  ScHandle plain = Create("Plain", Probe());
  ScHandle pausable = Create("Pausable", Probe("--pausable"));
  ScHandle stalled = Create("Stalled", Probe("--stall"));
  ScHandle stubborn = Create("Stubborn", Probe("--ignore-stop"));
  // Borrowed handles; the four ScHandle objects above own them until the test ends.
  for (SC_HANDLE s : {plain.get(), pausable.get(), stalled.get(), stubborn.get()}) {
    ASSERT_EQ(StartService(s, 0, nullptr), 1) << GetLastError();
  }
  for (SC_HANDLE s : {plain.get(), pausable.get(), stubborn.get()}) {
    ASSERT_TRUE(WaitForState(s, SERVICE_RUNNING));
  }
  SERVICE_STATUS stallStatus{};
  ASSERT_TRUE(WaitForState(stalled.get(), SERVICE_START_PENDING, &stallStatus));
  ASSERT_TRUE(WaitForState(stalled.get(), SERVICE_START_PENDING, &stallStatus));

  struct Case {
    const char* what;
    SC_HANDLE service;
    uint32_t control;
    int result;
    LSTATUS error;
    uint32_t stateAfter;  // in the answer; 0: none is given
  };
  // The order matters: "continue" relies on the pause before it. A control that a running service
  // does not accept gives ERROR_INVALID_SERVICE_CONTROL, while a service that is still starting
  // accepts none and gives ERROR_SERVICE_CANNOT_ACCEPT_CTRL. An ignored stop counts as delivered,
  // so the call succeeds and the answer still says SERVICE_RUNNING.
  const Case cases[] = {
      {"pause not accepted", plain.get(), SERVICE_CONTROL_PAUSE, 0,
       ERROR_INVALID_SERVICE_CONTROL, SERVICE_RUNNING},
      {"reserved control (refused before it is sent)", plain.get(), 50, 0,
       ERROR_INVALID_SERVICE_CONTROL, 0},
      {"interrogate", plain.get(), SERVICE_CONTROL_INTERROGATE, 1, 0, SERVICE_RUNNING},
      {"pause", pausable.get(), SERVICE_CONTROL_PAUSE, 1, 0, SERVICE_PAUSED},
      {"continue", pausable.get(), SERVICE_CONTROL_CONTINUE, 1, 0, SERVICE_RUNNING},
      {"stop while starting", stalled.get(), SERVICE_CONTROL_STOP, 0,
       ERROR_SERVICE_CANNOT_ACCEPT_CTRL, SERVICE_START_PENDING},
      {"stop ignored", stubborn.get(), SERVICE_CONTROL_STOP, 1, 0, SERVICE_RUNNING},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Cleared for each case, so a state left by the one before cannot pass for an answer.
    SERVICE_STATUS status{};
    EXPECT_EQ(ControlService(c.service, c.control, &status), c.result);
    if (c.result == 0) {
      EXPECT_EQ(GetLastError(), static_cast<uint32_t>(c.error));
    }
    if (c.stateAfter != 0) {
      EXPECT_EQ(status.dwCurrentState, c.stateAfter);
    }
  }
  EXPECT_EQ(Status(stalled.get()).dwWaitHint, 2000u);
  // The refused controls, pause and 50, have not changed the state of the service.
  EXPECT_EQ(Status(plain.get()).dwCurrentState, SERVICE_RUNNING);

  // A control of the service's own: it stops with its own exit code.
  SERVICE_STATUS status{};
  ASSERT_EQ(ControlService(plain.get(), 201, &status), 1);
  ASSERT_TRUE(WaitForState(plain.get(), SERVICE_STOPPED, &status));
  // 1066 says that the reason is in the service-specific code, so both words have to come through
  // the status file.
  EXPECT_EQ(status.dwWin32ExitCode, 1066u);
  EXPECT_EQ(status.dwServiceSpecificExitCode, 77u);
}

TEST_F(ServiceRunTest, AControlEndsInTimeWhenTheServiceQueueIsFull) {
  // A short bound of the control's own: the control only connects within it, and fails.
  setenv(kTestServiceControlTimeoutEnv, "1000", 1);
  // Makes sure that the short bound is in force; without it the test would wait out the default.
  ASSERT_EQ(ServiceControlTimeoutMs(), 1000u);
  ScHandle service = Create("Jammed", Probe());
  ASSERT_NE(service, nullptr);
  int runFd = -1;
  ASSERT_EQ(OpenRuntimeFolder(true, &runFd), 1);
  // This process plays a service whose handler is stuck: its control socket listens but
  // never accepts, and the queue is full of callers that gave up.
  zvservice::PublishedStatus published;
  published.name = "Jammed";
  ASSERT_TRUE(zvservice::ReadProcessIdentity(getpid(), &published.process));
  published.status =
      SERVICE_STATUS{SERVICE_WIN32_OWN_PROCESS, SERVICE_RUNNING, SERVICE_ACCEPT_STOP, 0, 0, 0, 0};
  // The control reads this status first: the process is alive and accepts controls, so the control
  // goes on to connect to the socket made below.
  ASSERT_EQ(zvservice::WritePublishedStatus(runFd, "jammed", published), 1);
  sockaddr_un address{};
  socklen_t length = 0;
  // The address leads through /proc/self/fd/<runFd>, so runFd has to stay open as long as the
  // address is used for bind and connect.
  ASSERT_TRUE(zvservice::ControlSocketAddress(runFd, getpid(), &address, &length));
  const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&address), length), 0);
  // The smallest queue, so that a few connections fill it.
  ASSERT_EQ(listen(listener, 0), 0);
  std::vector<int> queued;
  // Connects without blocking until the queue takes no more, which a Unix socket reports as
  // EAGAIN. The connected sockets stay open to keep their places, and the limit of 64 stops the
  // loop if the queue never fills.
  for (;;) {
    const int sock = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    ASSERT_GE(sock, 0);
    if (connect(sock, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
      EXPECT_EQ(errno, EAGAIN);
      close(sock);
      break;
    }
    queued.push_back(sock);
    ASSERT_LT(queued.size(), 64u);
  }

  // A future can be waited for with a time limit, which joining the thread cannot, so a control
  // that hangs makes the test fail instead of hanging too.
  std::promise<std::pair<int, uint32_t>> outcome;
  std::future<std::pair<int, uint32_t>> done = outcome.get_future();
  std::thread controller([&] {
    const int ok = ControlService(service.get(), SERVICE_CONTROL_INTERROGATE, nullptr);
    // The error is read on the thread that made the call.
    outcome.set_value({ok, GetLastError()});
  });
  // The control's own time, and a margin, before the caller counts as hanging for ever.
  const bool ended =
      done.wait_for(std::chrono::milliseconds(ServiceControlTimeoutMs() + 15000)) ==
      std::future_status::ready;
  close(listener);  // lets a hanging caller go
  controller.join();
  EXPECT_TRUE(ended) << "the control waited past its time";
  const std::pair<int, uint32_t> result = done.get();
  EXPECT_EQ(result.first, 0);
  // If the caller was let go by the closing of the listener, its error says nothing about the
  // bound, so it is compared only when the control ended by itself.
  if (ended) {
    EXPECT_EQ(result.second, static_cast<uint32_t>(ERROR_SERVICE_REQUEST_TIMEOUT));
  }
  for (const int sock : queued) close(sock);
  // Closing a bound Unix socket leaves its file in place, so it is removed by name.
  unlinkat(runFd, zvservice::ControlSocketName(getpid()).c_str(), 0);
  zvservice::RemovePublishedStatus(runFd, "jammed");
  close(runFd);
}

TEST_F(ServiceRunTest, AProcessThatNeverAnswersIsGivenUpAfterTheConnectBound) {
  // The process keeps the start descriptor open and never enters a dispatcher, so only the
  // bound ends the start: a short one of the test's own.
  setenv(kTestServiceConnectTimeoutEnv, "1000", 1);
  ScHandle service = Create("Silent", "/bin/sleep 60");
  ASSERT_NE(service, nullptr);
  EXPECT_EQ(StartService(service.get(), 0, nullptr), 0);
  EXPECT_EQ(GetLastError(), static_cast<uint32_t>(ERROR_SERVICE_REQUEST_TIMEOUT));
  const SERVICE_STATUS status = Status(service.get());
  EXPECT_EQ(status.dwCurrentState, SERVICE_STOPPED);
  // The process never reported anything, so this status is the manager's own: it records that the
  // start was given up, not that the process died.
  EXPECT_EQ(status.dwWin32ExitCode, static_cast<uint32_t>(ERROR_SERVICE_REQUEST_TIMEOUT));
  zvservice::PublishedStatus published;
  // The status file still names the process, which lets the test check that it has ended.
  ASSERT_TRUE(ReadPublished("silent", &published));
  for (int i = 0; i < 2000 && zvservice::IsProcessAlive(published.process); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(zvservice::IsProcessAlive(published.process)) << "its process group is killed";
}

// The text must be plain decimal digits from 100 up to 30000. Whatever else is set gives the
// default of 30000: 99 is too small, a sign, a space or a unit spoils the text, and 0x3e8 is
// refused although it would be 1000.
TEST(ServiceBoundsTest, ATestBoundCountsOnlyWithinItsRange) {
  const struct {
    const char* text;  // null: unset
    uint32_t ms;
  } cases[] = {
      {nullptr, 30000}, {"1000", 1000}, {"100", 100},     {"30000", 30000}, {"99", 30000},
      {"30001", 30000}, {"0", 30000},   {"", 30000},      {"-1000", 30000}, {"+1000", 30000},
      {" 1000", 30000}, {"1000 ", 30000}, {"1000ms", 30000}, {"0x3e8", 30000},
      {"99999999999999999999", 30000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text != nullptr ? c.text : "(unset)");
    // Both variables get the same text, because the two bounds follow the same rules.
    for (const char* name : {kTestServiceConnectTimeoutEnv, kTestServiceControlTimeoutEnv}) {
      if (c.text != nullptr) {
        setenv(name, c.text, 1);
      } else {
        unsetenv(name);
      }
    }
    EXPECT_EQ(ServiceConnectTimeoutMs(), c.ms);
    EXPECT_EQ(ServiceControlTimeoutMs(), c.ms);
  }
  // This test does not use ServiceFixture, whose tear-down would unset the variables, so it does
  // so itself.
  unsetenv(kTestServiceConnectTimeoutEnv);
  unsetenv(kTestServiceControlTimeoutEnv);
  EXPECT_EQ(ServiceConnectTimeoutMs(), kServiceConnectTimeoutMs);
  EXPECT_EQ(ServiceControlTimeoutMs(), kServiceControlTimeoutMs);
}

TEST_F(ServiceRunTest, WaitingForAStateEndsWhenTheServiceGoesElsewhere) {
  ScHandle stubborn = Create("Stubborn", Probe("--ignore-stop"));
  ASSERT_EQ(StartService(stubborn.get(), 0, nullptr), 1);
  ASSERT_EQ(WaitForServiceState(stubborn.get(), SERVICE_START_PENDING, SERVICE_RUNNING, nullptr),
            1);
  // The control succeeds, because the handler answers it, but the handler reports SERVICE_RUNNING
  // again instead of stopping.
  ASSERT_EQ(ControlService(stubborn.get(), SERVICE_CONTROL_STOP, nullptr), 1);
  SERVICE_STATUS last{};
  // The first look finds SERVICE_RUNNING, which is neither the target nor the pending state, so
  // the wait fails at once instead of using up the wait hints. The caller still gets the state
  // that was seen.
  EXPECT_EQ(WaitForServiceState(stubborn.get(), SERVICE_STOP_PENDING, SERVICE_STOPPED, &last), 0);
  EXPECT_EQ(GetLastError(), static_cast<uint32_t>(ERROR_SERVICE_REQUEST_TIMEOUT));
  EXPECT_EQ(last.dwCurrentState, SERVICE_RUNNING);
}

// Four threads start the same service, each through a handle of its own. One start may win; the
// others have to find the service active and say so, not start a second process or fail in another
// way.
TEST_F(ServiceRunTest, ConcurrentStartsRunOneProcess) {
  ASSERT_NE(Create("Once", Probe()), nullptr);
  std::atomic<int> started{0};
  std::atomic<int> alreadyRunning{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      ScHandle service = Open("Once");
      if (StartService(service.get(), 0, nullptr) != 0) {
        ++started;
      } else if (GetLastError() == static_cast<uint32_t>(ERROR_SERVICE_ALREADY_RUNNING)) {
        ++alreadyRunning;
      }
    });
  }
  // All threads have to be done before the counters are compared.
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(started.load(), 1);
  EXPECT_EQ(alreadyRunning.load(), 3);
}

TEST_F(ServiceRunTest, ADeletedServiceThatRunsGoesWhenItStops) {
  ScHandle service = Create("Doomed", Probe());
  ASSERT_EQ(StartService(service.get(), 0, nullptr), 1);
  ASSERT_TRUE(WaitForState(service.get(), SERVICE_RUNNING));
  // The service still runs, so the call leaves the record in place and marks it with DeleteFlag.
  ASSERT_EQ(DeleteService(service.get()), 1);
  EXPECT_EQ(QueryText("DeleteFlag", "Doomed"), "1");

  EXPECT_EQ(DeleteService(service.get()), 0);
  EXPECT_EQ(GetLastError(), static_cast<uint32_t>(ERROR_SERVICE_MARKED_FOR_DELETE));
  EXPECT_EQ(Create("Doomed", Probe()), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<uint32_t>(ERROR_SERVICE_MARKED_FOR_DELETE));
  EXPECT_EQ(ChangeServiceConfig(service.get(), SERVICE_NO_CHANGE, SERVICE_AUTO_START,
                                SERVICE_NO_CHANGE, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr),
            0);
  EXPECT_EQ(GetLastError(), static_cast<uint32_t>(ERROR_SERVICE_MARKED_FOR_DELETE));
  // Still there to be stopped.
  ScHandle again = Open("Doomed");
  ASSERT_NE(again, nullptr);
  ASSERT_EQ(ControlService(again.get(), SERVICE_CONTROL_STOP, nullptr), 1);
  // More than a wait: QueryStatusByName collects a marked record as soon as it finds the service
  // inactive, so the look that sees SERVICE_STOPPED also tidies the service away.
  ASSERT_TRUE(WaitForState(again.get(), SERVICE_STOPPED));

  // The record is gone although service and again are still open; open handles do not keep it.
  EXPECT_EQ(Open("Doomed"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<uint32_t>(ERROR_SERVICE_DOES_NOT_EXIST));
  EXPECT_EQ(QueryText("Start", "Doomed"), "<no key>");
  EXPECT_NE(Create("Doomed", Probe()), nullptr) << GetLastError();
}

TEST_F(ServiceRunTest, DeletingAStoppedServiceRemovesItsRecordAndStatus) {
  ScHandle service = Create("Brief", Probe());
  ASSERT_EQ(StartService(service.get(), 0, nullptr), 1);
  ASSERT_TRUE(WaitForState(service.get(), SERVICE_RUNNING));
  ASSERT_EQ(ControlService(service.get(), SERVICE_CONTROL_STOP, nullptr), 1);
  ASSERT_TRUE(WaitForState(service.get(), SERVICE_STOPPED));
  zvservice::PublishedStatus published;
  // The status file is there before the delete, so its absence afterwards is the work of the
  // delete.
  ASSERT_TRUE(ReadPublished("brief", &published));
  ASSERT_EQ(DeleteService(service.get()), 1);
  EXPECT_EQ(QueryText("Start", "Brief"), "<no key>");
  EXPECT_FALSE(ReadPublished("brief", &published));
  // The old handle still refers to the deleted service. A start through it must be refused, and
  // with the error for a deleted service, not with that for an unknown name.
  EXPECT_EQ(StartService(service.get(), 0, nullptr), 0);
  EXPECT_EQ(GetLastError(), static_cast<uint32_t>(ERROR_SERVICE_MARKED_FOR_DELETE));
}

// Whether an open file waits for an flock of the file with this inode (a "->" line of
// /proc/locks).
bool SomeoneWaitsForLock(ino_t inode) {
  std::ifstream locks("/proc/locks");
  // The colon and the space enclose the whole number. A line of /proc/locks holds
  // major:minor:inode followed by a space, so ":567 " matches neither inode 5678 nor 1567.
  const std::string inodeField = ":" + std::to_string(inode) + " ";
  std::string line;
  while (std::getline(locks, line)) {
    if (line.find("->") != std::string::npos && line.find("FLOCK") != std::string::npos &&
        line.find(inodeField) != std::string::npos) {
      return true;
    }
  }
  return false;
}

// The start reads the record, then waits for the lock, and the record may be deleted in between.
// It therefore has to look again once it holds the lock, or it would start a process for a service
// that no longer exists.
TEST_F(ServiceRunTest, AServiceDeletedWhileItsStartWaitsForTheLockGetsNoProcess) {
  ASSERT_NE(Create("Raced", Probe()), nullptr);
  int runFd = -1;
  ASSERT_EQ(OpenRuntimeFolder(true, &runFd), 1);
  // An flock belongs to the open file, not to the process, so the starter thread has to wait for
  // it even though it runs in the same process.
  const int lock = zvservice::LockService(runFd, "raced");
  ASSERT_GE(lock, 0);
  struct stat info {};
  // The inode number is what finds this file's waiters in /proc/locks.
  ASSERT_EQ(fstat(lock, &info), 0);

  int started = -1;
  uint32_t error = 0;
  std::thread starter([&] {
    ScHandle service = Open("Raced");
    started = StartService(service.get(), 0, nullptr);
    error = GetLastError();
  });
  // The start has read the record and waits for the lock that another manager holds...
  bool waiting = false;
  // Polls for up to 20 s and keeps the last answer in waiting. Deleting earlier could let the
  // start read the record after it was gone, which would test something else.
  for (int i = 0; i < 2000 && !(waiting = SomeoneWaitsForLock(info.st_ino)); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // ... which deletes the stopped service meanwhile, as DeleteService does.
  HKEY services = nullptr;
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, kServicesKeyPath, 0, KEY_ALL_ACCESS, &services),
            ERROR_SUCCESS);
  // The key is removed directly, because the lock that a delete takes is already held here.
  EXPECT_EQ(RegDeleteTree(services, "Raced"), ERROR_SUCCESS);
  RegCloseKey(services);
  // Closing the descriptor releases the lock and lets the start go on; by now the record is gone.
  close(lock);
  starter.join();
  close(runFd);

  EXPECT_TRUE(waiting);
  EXPECT_EQ(started, 0);
  // started and error are plain variables; they are read only after the thread was joined.
  EXPECT_EQ(error, static_cast<uint32_t>(ERROR_SERVICE_MARKED_FOR_DELETE));
  zvservice::PublishedStatus published;
  EXPECT_FALSE(ReadPublished("raced", &published)) << "a process was started for it";
}

// Create has to clear the status that an earlier service of the name left, but a start of the new
// service may publish its own first. Create must therefore wait for the lock and then judge what
// the file holds by that time.
TEST_F(ServiceRunTest, CreateKeepsTheStatusOfAStartThatHoldsTheLock) {
  int runFd = -1;
  ASSERT_EQ(OpenRuntimeFolder(true, &runFd), 1);
  // Left by an earlier service of the name.
  zvservice::PublishedStatus published;
  published.name = "Reborn";
  ASSERT_TRUE(zvservice::ReadProcessIdentity(getpid(), &published.process));
  published.status = SERVICE_STATUS{SERVICE_WIN32_OWN_PROCESS, SERVICE_STOPPED, 0, 0, 0, 0, 0};
  ASSERT_EQ(zvservice::WritePublishedStatus(runFd, "reborn", published), 1);
  // Another manager starts the new service as soon as its record is there: it holds the
  // lock while it publishes.
  const int lock = zvservice::LockService(runFd, "reborn");
  ASSERT_GE(lock, 0);
  struct stat info {};
  ASSERT_EQ(fstat(lock, &info), 0);
  // Atomic, because the loop below reads it while the other thread may still be setting it.
  std::atomic<bool> created{false};
  std::thread creator([&] {
    created = Create("Reborn", Probe()) != nullptr;
  });
  bool waiting = false;
  // Ends early if Create returns without having waited; waiting then stays false and the check
  // below fails.
  for (int i = 0; i < 2000 && !created && !(waiting = SomeoneWaitsForLock(info.st_ino)); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  published.status.dwCurrentState = SERVICE_START_PENDING;  // this process stands for it
  // Written while the lock is still held, as a start does it, so that Create finds this status,
  // and not the old SERVICE_STOPPED one, when it gets the lock.
  ASSERT_EQ(zvservice::WritePublishedStatus(runFd, "reborn", published), 1);
  close(lock);
  creator.join();
  EXPECT_TRUE(created);
  EXPECT_TRUE(waiting) << "create did not wait for the start under way";
  zvservice::PublishedStatus now;
  // The status names a live process that is starting, so it must be kept.
  EXPECT_TRUE(ReadPublished("reborn", &now)) << "the start's status was removed";
  zvservice::RemovePublishedStatus(runFd, "reborn");
  close(runFd);
}

TEST_F(ServiceRunTest, DependenciesStartFirst) {
  ASSERT_NE(Create("Base", Probe()), nullptr);
  ScHandle top = Create("Top", Probe(), SERVICE_DEMAND_START, "Base\0");
  ASSERT_NE(top, nullptr);
  ASSERT_EQ(StartService(top.get(), 0, nullptr), 1) << GetLastError();
  ScHandle base = Open("Base");
  // Looked at once without polling: the start of Top returns after Base has reached
  // SERVICE_RUNNING.
  EXPECT_EQ(Status(base.get()).dwCurrentState, SERVICE_RUNNING);  // waited for before Top

  const struct {
    const char* what;
    const char* name;
    const char* dependencies;
    LSTATUS error;
  } cases[] = {
      {"missing", "NeedsMissing", "Missing\0", ERROR_SERVICE_DEPENDENCY_DELETED},
      {"failing", "NeedsBroken", "Broken\0", ERROR_SERVICE_DEPENDENCY_FAIL},
      {"circle", "Loop1", "Loop2\0", ERROR_CIRCULAR_DEPENDENCY},
  };
  // Can be created, because the program is not looked for until the service starts.
  ASSERT_NE(Create("Broken", "/nonexistent/program"), nullptr);
  // Loop1 does not exist yet, so creating a service does not check its dependencies. The circle
  // closes when the last case creates Loop1, and the start has to notice it.
  ASSERT_NE(Create("Loop2", Probe(), SERVICE_DEMAND_START, "Loop1\0"), nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScHandle service = Create(c.name, Probe(), SERVICE_DEMAND_START, c.dependencies);
    ASSERT_NE(service, nullptr);
    EXPECT_EQ(StartService(service.get(), 0, nullptr), 0);
    EXPECT_EQ(GetLastError(), static_cast<uint32_t>(c.error));
    EXPECT_EQ(Status(service.get()).dwCurrentState, SERVICE_STOPPED);
  }
}

TEST_F(ServiceRunTest, ARunFolderOfAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to hand the folder to another user";
  ScHandle service = Create("Svc", Probe());
  ASSERT_NE(service, nullptr);
  // The service runs, so the query and the stop below would both succeed if the folder's owner
  // were not checked.
  ASSERT_EQ(StartService(service.get(), 0, nullptr), 1);
  ASSERT_TRUE(WaitForState(service.get(), SERVICE_RUNNING));
  const std::string run = GetRuntimeFolder();
  ASSERT_EQ(chown(run.c_str(), 4242, 4242), 0);
  // Gives the folder back on every way out of the test body, and so before the tear-down, which
  // has to open the run folder to find and kill the probe.
  struct GiveBack {
    const std::string& folder;
    ~GiveBack() { EXPECT_EQ(chown(folder.c_str(), 0, 0), 0); }
  } giveBack{run};
  SERVICE_STATUS status{};
  EXPECT_EQ(QueryServiceStatus(service.get(), &status), 0);
  EXPECT_EQ(GetLastError(), static_cast<uint32_t>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(ControlService(service.get(), SERVICE_CONTROL_STOP, &status), 0);
  EXPECT_EQ(GetLastError(), static_cast<uint32_t>(ERROR_ACCESS_DENIED));
}

// The service side without a manager ------------------------------------------------------------

void NoHandler(uint32_t) {}
// The test below does not get this far: the dispatcher fails to connect before it would call an
// entry of the table.
void NoMain(uint32_t, char**) {}

class ServiceDispatcherTest : public ServiceFixture {};

TEST_F(ServiceDispatcherTest, AProcessNotStartedAsAServiceCannotConnect) {
  // As the probe started by hand, from a shell.
  std::string output;
  EXPECT_EQ(Run({ZV_SERVICE_PROBE_PATH}, &output), 10);
  // The probe prints the dispatcher's error as a number: 1063 is
  // ERROR_FAILED_SERVICE_CONTROLLER_CONNECT, the error checked by name below.
  EXPECT_EQ(output, "1063\n");

  const SERVICE_TABLE_ENTRY table[] = {{"x", NoMain}, {nullptr, nullptr}};
  // The same from inside the test process, which no manager started either. As no dispatcher runs,
  // registering a handler and reporting a status have to fail as well, each with its own error.
  EXPECT_EQ(StartServiceCtrlDispatcher(table), 0);
  EXPECT_EQ(GetLastError(), static_cast<uint32_t>(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT));
  EXPECT_EQ(RegisterServiceCtrlHandler("x", NoHandler), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<uint32_t>(ERROR_SERVICE_NOT_IN_EXE));
  const SERVICE_STATUS status{SERVICE_WIN32_OWN_PROCESS, SERVICE_RUNNING, 0, 0, 0, 0, 0};
  EXPECT_EQ(SetServiceStatus(nullptr, &status), 0);
  EXPECT_EQ(GetLastError(), static_cast<uint32_t>(ERROR_INVALID_HANDLE));
}

}  // namespace
