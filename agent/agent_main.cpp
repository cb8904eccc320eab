// zentavel: the agent program.

#include <malloc.h>

#include "agent/agent_shell.h"

// The agent's threads come and go with its game servers (watch threads, console engines)
// and each would otherwise settle in an allocation arena of its own, which keeps its
// memory for good: with a few shared arenas the agent's memory after many game server
// starts stays what it was after the first. Small allocations stay in each thread's own
// cache, so the request threads hardly meet in them.
constexpr int kMallocArenas = 2;
// Blocks from this size up are mapped apart from the heap and given back when freed: a
// console's scroll-back and the text of a console read. Set, the size no longer moves up
// after the first such block is freed (glibc's default), which would put each console's
// scroll-back into the shared heap, where the agent's small allocations settle around it.
constexpr int kMallocMapThreshold = 128 * 1024;

int main(int argc, char** argv) {
  mallopt(M_ARENA_MAX, kMallocArenas);
  mallopt(M_MMAP_THRESHOLD, kMallocMapThreshold);
  return AgentProgramMain(argc, argv);
}
