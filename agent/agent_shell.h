// The shell of the agent program: its command-line switches, the single-instance rule
// kept by the named terminate event, and the order in which the one CAgentServer is
// started and stopped.
//
// Application mode (no "SVC"): the agent runs in the foreground; SIGINT, SIGTERM and
// SIGHUP, and "KILL" from a second instance, signal the terminate event, and the agent
// then shuts down and the program ends with exit code 0. An agent that cannot create its
// listener (port 27777 taken) shuts down at once and ends with exit code 1. A second
// instance ends at once with exit code 0, after signalling the first when given "KILL".
// Service mode ("SVC") and the service's installation ("INSTALL", "REMOVE") are not in
// this build: the program says so and ends with exit code 2.
#pragma once

#include <cstddef>

class CAgentServer;

inline constexpr char kTerminateEventName[] = "Zentavel_Terminate_Event";
inline constexpr size_t kMaxAgentArguments = 8;  // arguments looked at after the program

// The switches found among the first kMaxAgentArguments arguments: leading characters
// that are neither letters nor digits are skipped and letter case is ignored, so "-kill"
// and "/KILL" are "KILL". Anything else is ignored.
struct AgentSwitches {
  bool service = false;  // "SVC"
  bool kill = false;     // "KILL"
  bool install = false;  // "INSTALL"
  bool remove = false;   // "REMOVE"
};
AgentSwitches ParseAgentSwitches(int argc, const char* const* argv);

// Appends ":" and the program folder (without its trailing slash) to PATH, so that game
// servers find what lies beside the agent. PATH is left as it is when the result would
// exceed 4095 characters.
void AddProgramFolderToPath(const char* programFolder);

// Starts the agent's listener and, when that succeeded, its housekeeping thread. 1, or 0
// when the listener failed.
int StartAgent(CAgentServer& agent);
// CAgentServer::Shutdown.
void StopAgent(CAgentServer& agent);

// The program: returns the process's exit code.
int AgentProgramMain(int argc, const char* const* argv);
