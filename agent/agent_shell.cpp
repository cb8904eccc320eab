#include "agent/agent_shell.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "agent/agent_server.h"
#include "platform/named_event.h"
#include "platform/terminate_signals.h"
#include "shared/text_utils.h"

namespace {

constexpr size_t kMaxPathVariable = 4095;

const char* SkipToAlphanumeric(const char* text) {
  while (*text != '\0' && !std::isalnum(static_cast<unsigned char>(*text))) ++text;
  return text;
}

}  // namespace

AgentSwitches ParseAgentSwitches(int argc, const char* const* argv) {
  AgentSwitches switches;
  for (int i = 1; i < argc && static_cast<size_t>(i) <= kMaxAgentArguments; ++i) {
    if (argv[i] == nullptr) break;
    const char* const word = SkipToAlphanumeric(argv[i]);
    if (strcasecmp(word, "SVC") == 0) {
      switches.service = true;
    } else if (strcasecmp(word, "KILL") == 0) {
      switches.kill = true;
    } else if (strcasecmp(word, "INSTALL") == 0) {
      switches.install = true;
    } else if (strcasecmp(word, "REMOVE") == 0) {
      switches.remove = true;
    }
  }
  return switches;
}

void AddProgramFolderToPath(const char* programFolder) {
  if (programFolder == nullptr || programFolder[0] == '\0') return;
  std::string folder = programFolder;
  while (folder.size() > 1 && folder.back() == kPathSeparator) folder.pop_back();
  const char* const current = std::getenv("PATH");
  std::string path = current != nullptr ? current : "";
  path += ':';
  path += folder;
  if (path.size() > kMaxPathVariable) return;
  setenv("PATH", path.c_str(), 1);
}

int StartAgent(CAgentServer& agent) {
  if (!agent.StartListener()) return 0;
  agent.StartHousekeeping();
  return 1;
}

void StopAgent(CAgentServer& agent) { agent.Shutdown(); }

int AgentProgramMain(int argc, const char* const* argv) {
  // Before any thread starts, so that every thread inherits the blocked signals and only
  // the signal thread takes them.
  BlockTerminateSignals();

  char programFolder[4096];
  GetProgramFolder(nullptr, programFolder, sizeof programFolder);
  AddProgramFolderToPath(programFolder);

  LSTATUS error = ERROR_SUCCESS;
  HEVENT terminate = CreateEvent(kTerminateEventName, true, false, &error);
  const bool otherInstance = error == ERROR_ALREADY_EXISTS || error == ERROR_ACCESS_DENIED;
  const AgentSwitches switches = ParseAgentSwitches(argc, argv);

  // A second instance only carries out its switches.
  if (switches.kill && terminate != nullptr && otherInstance) SetEvent(terminate);
  if (switches.service || switches.install || switches.remove) {
    // The service shell is not part of this build: say so rather than end as if done.
    std::fprintf(stderr, "zentavel: the switches SVC, INSTALL and REMOVE are not available.\n");
    if (terminate != nullptr) CloseHandle(terminate);
    return 2;
  }
  if (otherInstance || switches.kill) {
    if (terminate != nullptr) CloseHandle(terminate);
    return 0;
  }
  if (terminate == nullptr) {
    // No runtime folder for the named event: the agent still runs and ends on its
    // signals, but a second instance cannot reach it.
    TraceDebug("Cannot create the terminate event (error %ld).", static_cast<long>(error));
    terminate = CreateEvent(nullptr, true, false, nullptr);
    if (terminate == nullptr) return 1;
  }

  TerminateSignalThread signals;
  signals.Start([terminate](int) { SetEvent(terminate); });

  int exitCode = 0;
  {
    CAgentServer agent;
    if (StartAgent(agent)) {
      WaitForSingleObject(terminate, INFINITE);
    } else {
      TraceDebug("The agent cannot listen for consoles; it ends.");
      exitCode = 1;
    }
    StopAgent(agent);
  }
  signals.Stop();
  CloseHandle(terminate);
  return exitCode;
}
