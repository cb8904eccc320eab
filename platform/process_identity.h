// What tells one process from every other, also after the program that started it has
// ended and a new one runs: its id, when it began (in clock ticks since the system
// booted) and the boot it began in. A process id is given out again once its process has
// gone; the three together never are. So a program may note the processes it runs and,
// in a later run, find the ones its earlier run left behind and end them, without ever
// touching a process that merely got the same id.
//
// A process's family is what it started, however that left it: the processes in its
// process group or its session; the processes whose environment carries its mark (the
// variable kProcessMarkVariable, which its starter gives it and which every program it
// starts inherits through forks, setsid and double forks); and every process descended
// from one of these, or from the process itself while it runs. Each began no earlier
// than the process. Ending a process ends its family with it.
//
// The mark rather than a control group per process: a control group needs a writable
// cgroup v2 tree delegated to the program, which many machines and containers do not
// give, while the mark needs nothing but /proc. A process that drops or changes its mark
// (an empty environment, or the mark's variable removed or rewritten with the rest kept)
// is still found while it stays in the group, the session or the descent (its parent,
// or its parent's parent and so on, still of the family when it is looked for); one that
// also leaves all three (a double fork into a session of its own) escapes, as does a
// process whose environment the program may not read.
//
// Text form (NoteProcessIdentity): "<pid> <start ticks> <boot id>[ <mark>]\n", decimal
// numbers, the boot id of /proc/sys/kernel/random/boot_id (36 characters of hexadecimal
// digits and dashes) and the mark, when there is one (32 hexadecimal digits).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/process.h"

// The environment variable that carries a mark, and a mark's length.
inline constexpr char kProcessMarkVariable[] = "ZENTAVEL_JOB";
inline constexpr size_t kProcessMarkLength = 32;

struct ProcessIdentity {
  uint32_t pid = 0;
  uint64_t startTicks = 0;
  std::string bootId;
  std::string mark;  // the mark its starter gave it; "" when none
};

// A new mark: 128 random bits as 32 lower-case hexadecimal digits, so that no two starts
// share one. "" when the system gives no random bytes.
std::string NewProcessMark();

// The starter's environment with kProcessMarkVariable set to mark (in place of one it
// had), as an environment block for CreateProcess: "NAME=value" strings, each ended by a
// NUL, and one more NUL. REQUIRES: no other thread changes the environment meanwhile.
std::string EnvironmentWithProcessMark(const std::string& mark);

// The identity of the process that the handle names (without a mark). 1, or 0 when it
// cannot be read (a null handle, a process that has ended and been reaped).
int GetProcessIdentity(HPROCESS process, ProcessIdentity* identity);

// 1 when the process that identity names runs now: a process of that id, begun at that
// time in this boot, that has not ended (a process that has ended and waits to be reaped
// does not run). Else 0.
int IsProcessRunning(const ProcessIdentity& identity);

// 1 when the process that identity names or one of its family runs now, with the id of
// one of them in *pid (the process's own when it runs). Else 0.
int IsProcessFamilyRunning(const ProcessIdentity& identity, uint32_t* pid);

// The processes of the family of the process that identity names that run now, each
// named by its own identity (without a mark). Taken while the process runs, it holds its
// children, also one that left its group and session with an empty environment, which
// are no longer its own once it has ended (for EndProcessByIdentity's known).
std::vector<ProcessIdentity> FindProcessFamily(const ProcessIdentity& identity);

// Ends the process that identity names, when it still runs, together with its family
// (what it started and left behind, also after it has ended, found before the first
// signal) and the processes of known: SIGTERM first, up to milliseconds for them to end,
// then SIGKILL and up to killWaitMs more. Every signal goes to the process that was
// checked, through a descriptor of it: a process that only has the same id is never
// signalled. 1 when none of them runs any more (also when the process had ended
// already); 0 when some still runs after both waits.
int EndProcessByIdentity(const ProcessIdentity& identity, uint32_t milliseconds,
                         uint32_t killWaitMs, const std::vector<ProcessIdentity>& known = {});

// The text form of identity.
std::string FormatProcessIdentity(const ProcessIdentity& identity);

// Reads the text form from size bytes at text (a NUL or the end of the bytes ends it;
// nothing but one line feed may follow). 1 and *identity, or 0 for anything else (*identity
// unchanged).
int ParseProcessIdentity(const char* text, size_t size, ProcessIdentity* identity);

// What /proc says of one process: its state letter, parent, process group, session and
// start time in clock ticks since boot. 1, or 0 when there is no such process or its
// line cannot be read.
struct ProcessStat {
  char state = 0;
  int64_t parent = 0;
  int64_t group = 0;
  int64_t session = 0;
  uint64_t startTicks = 0;
};
int ReadProcessStat(uint32_t pid, ProcessStat* stat);
