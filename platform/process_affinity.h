// Processor affinity of a process (SetProcessAffinityMask).
#pragma once

#include <cstdint>
#include <sys/types.h>

// Limits the process (all its threads) to the processors whose bits are set in mask,
// bit 0 = processor 0; pid 0 is the calling process. Bits of processors that do not exist
// or are not available to the calling process (its own affinity, which the processes it
// starts inherit) are ignored, so a process started here never escapes the processors
// the administrator gave this one; a process that limited itself cannot widen itself
// again. 1 on success; 0 when no processor of the mask is available or the system refuses.
int SetProcessAffinityMask(pid_t pid, uint64_t mask);
