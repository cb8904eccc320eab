// What tells one process from every other, also after the program that started it has
// ended and a new one runs: its id, when it began (in clock ticks since the system
// booted) and the boot it began in. A process id is given out again once its process has
// gone; the three together never are. So a program may note the processes it runs and,
// in a later run, find the ones its earlier run left behind and end them, without ever
// touching a process that merely got the same id.
//
// Text form (NoteProcessIdentity): "<pid> <start ticks> <boot id>\n", decimal numbers and
// the boot id of /proc/sys/kernel/random/boot_id (36 characters of hexadecimal digits and
// dashes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/process.h"

struct ProcessIdentity {
  uint32_t pid = 0;
  uint64_t startTicks = 0;
  std::string bootId;
};

// The identity of the process that the handle names. 1, or 0 when it cannot be read (a
// null handle, a process that has ended and been reaped).
int GetProcessIdentity(HPROCESS process, ProcessIdentity* identity);

// 1 when the process that identity names runs now: a process of that id, begun at that
// time in this boot, that has not ended (a process that has ended and waits to be reaped
// does not run). Else 0.
int IsProcessRunning(const ProcessIdentity& identity);

// Ends the process that identity names, when it still runs, together with every process
// in its process group and its session (what a program started and left behind): SIGTERM
// first, up to milliseconds for them to end, then SIGKILL and up to killWaitMs more. A
// process that only has the same id is never signalled. 1 when none of them runs any
// more (also when the process had ended already); 0 when some still runs after both
// waits.
int EndProcessByIdentity(const ProcessIdentity& identity, uint32_t milliseconds,
                         uint32_t killWaitMs);

// The text form of identity.
std::string FormatProcessIdentity(const ProcessIdentity& identity);

// Reads the text form from size bytes at text (a NUL or the end of the bytes ends it;
// nothing but one line feed may follow). 1 and *identity, or 0 for anything else (*identity
// unchanged).
int ParseProcessIdentity(const char* text, size_t size, ProcessIdentity* identity);

// What /proc says of one process: its state letter, process group, session and start
// time in clock ticks since boot. 1, or 0 when there is no such process or its line
// cannot be read.
struct ProcessStat {
  char state = 0;
  int64_t group = 0;
  int64_t session = 0;
  uint64_t startTicks = 0;
};
int ReadProcessStat(uint32_t pid, ProcessStat* stat);
