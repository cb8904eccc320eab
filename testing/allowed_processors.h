// The processors that the test process may run on. A run may be limited to some of the
// machine's processors (taskset, a container's cpuset), and its children inherit the
// limit, so a test of processor affinity names only these.
#pragma once

#include <sched.h>

#include <vector>

// The processors the calling thread may run on, lowest first (empty when the system does
// not say).
inline std::vector<int> AllowedProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> cpus;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
  }
  return cpus;
}
