// CAgentServer: the running list's answers while the agent starts no game servers yet.
// Nothing is ever running, so no server is listed and there is nothing to stop. The
// running game servers replace this file whole with the real list and its stop.

#include "agent/agent_server.h"

int CAgentServer::IsServerRunning(uint32_t, uint16_t) { return 0; }

// The hook "stop this server if it runs" (a deleted record's server goes first): today it
// finds nothing running.
int CAgentServer::StopServer(uint32_t, uint16_t, CConsoleUser&) { return 1; }
