// zentavel: the agent program.

#include "agent/agent_shell.h"

int main(int argc, char** argv) { return AgentProgramMain(argc, argv); }
