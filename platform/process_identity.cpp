// Process identities from /proc: id, start time and boot.

#include "platform/process_identity.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

extern char** environ;

namespace {

constexpr size_t kBootIdLength = 36;  // "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx"

// Up to size - 1 bytes of the file, NUL-ended; the count read, or -1.
ssize_t ReadSmallFile(const char* path, char* buffer, size_t size) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  ssize_t got = 0;
  do {
    got = read(fd, buffer, size - 1);
  } while (got < 0 && errno == EINTR);
  close(fd);
  if (got < 0) return -1;
  buffer[got] = '\0';
  return got;
}

bool IsBootId(const char* text, size_t length) {
  if (length != kBootIdLength) return false;
  for (size_t i = 0; i < length; ++i) {
    const char c = text[i];
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// This boot's id; "" when it cannot be read.
const std::string& BootId() {
  static const std::string id = [] {
    char text[64];
    const ssize_t got = ReadSmallFile("/proc/sys/kernel/random/boot_id", text, sizeof text);
    if (got < static_cast<ssize_t>(kBootIdLength) || !IsBootId(text, kBootIdLength)) {
      return std::string();
    }
    return std::string(text, kBootIdLength);
  }();
  return id;
}

bool Ended(char state) { return state == 'Z' || state == 'X'; }

bool IsMark(const char* text, size_t length) {
  if (length != kProcessMarkLength) return false;
  for (size_t i = 0; i < length; ++i) {
    const char c = text[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// True when the environment of process pid holds the entry "<kProcessMarkVariable>=mark",
// read from /proc as it stands, entry by entry.
bool CarriesMark(uint32_t pid, const std::string& mark) {
  char path[48];
  std::snprintf(path, sizeof path, "/proc/%u/environ", static_cast<unsigned>(pid));
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const std::string wanted = std::string(kProcessMarkVariable) + "=" + mark;
  size_t matched = 0;     // bytes of the entry so far that match wanted
  bool possible = true;   // the entry so far is a beginning of wanted
  bool found = false;
  char buffer[4096];
  while (!found) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    for (ssize_t i = 0; i < got && !found; ++i) {
      const char c = buffer[i];
      if (c == '\0') {
        found = possible && matched == wanted.size();
        matched = 0;
        possible = true;
      } else if (possible && matched < wanted.size() && c == wanted[matched]) {
        ++matched;
      } else {
        possible = false;
      }
    }
  }
  close(fd);
  return found;
}

// One process of the family: its id and when it began.
struct Member {
  pid_t pid;
  uint64_t startTicks;
};

// The family of the process that leader names, other than the process itself and the
// caller: see the header.
std::vector<Member> Family(const ProcessIdentity& leader) {
  struct Seen {
    pid_t pid;
    int64_t parent;
    uint64_t startTicks;
    bool member;   // marked, at first
    bool grouped;  // in the group or session of the leader's id
  };
  const int64_t leaderId = static_cast<int64_t>(leader.pid);
  // Its children are its own only while it runs; its group and session ids are its own
  // unless another process has its id now (given out again once both were left empty).
  bool leaderRuns = false;
  bool idTaken = false;
  std::vector<Seen> seen;
  std::unordered_map<pid_t, size_t> byPid;
  DIR* const folder = opendir("/proc");
  if (folder == nullptr) return {};
  const pid_t self = getpid();
  while (const dirent* entry = readdir(folder)) {
    char* end = nullptr;
    const unsigned long id = std::strtoul(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || id == 0 || id > 0x7FFFFFFF) continue;
    ProcessStat stat;
    if (!ReadProcessStat(static_cast<uint32_t>(id), &stat)) continue;
    if (id == leader.pid) {
      leaderRuns = stat.startTicks == leader.startTicks && !Ended(stat.state);
      idTaken = stat.startTicks != leader.startTicks;
      continue;
    }
    if (Ended(stat.state) || stat.startTicks < leader.startTicks || static_cast<pid_t>(id) == self) continue;
    const bool marked = !leader.mark.empty() && CarriesMark(static_cast<uint32_t>(id), leader.mark);
    const bool grouped = stat.group == leaderId || stat.session == leaderId;
    byPid[static_cast<pid_t>(id)] = seen.size();
    seen.push_back({static_cast<pid_t>(id), stat.parent, stat.startTicks, marked, grouped});
  }
  closedir(folder);
  for (Seen& process : seen) process.member = process.member || (process.grouped && !idTaken);
  // Descent: a child began no earlier than its parent.
  for (bool grew = true; grew;) {
    grew = false;
    for (Seen& process : seen) {
      if (process.member) continue;
      bool child = process.parent == leaderId && leaderRuns;
      if (!child) {
        const auto parent = byPid.find(static_cast<pid_t>(process.parent));
        child = parent != byPid.end() && seen[parent->second].member &&
                seen[parent->second].startTicks <= process.startTicks;
      }
      if (child) {
        process.member = true;
        grew = true;
      }
    }
  }
  std::vector<Member> members;
  for (const Seen& process : seen) {
    if (process.member) members.push_back({process.pid, process.startTicks});
  }
  return members;
}

// Sends the signal to pid when it is still the process that began at startTicks: a
// descriptor of the process holds it between the check and the signal. True when sent.
bool SignalIfSame(pid_t pid, uint64_t startTicks, int signalNumber) {
  const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return false;
  ProcessStat stat;
  const bool same = ReadProcessStat(static_cast<uint32_t>(pid), &stat) && stat.startTicks == startTicks &&
                    !Ended(stat.state);
  const bool sent = same && syscall(SYS_pidfd_send_signal, fd, signalNumber, nullptr, 0) == 0;
  close(fd);
  return sent;
}

// Signals the leader (when it is still the process named), its family (looked for anew
// when scan: a scan of every process) and the processes known to be of it that still
// run; true when none of them ran.
bool SignalAll(const ProcessIdentity& leader, const std::vector<Member>& known, int signalNumber, bool scan) {
  bool any = false;
  if (IsProcessRunning(leader)) {
    SignalIfSame(static_cast<pid_t>(leader.pid), leader.startTicks, signalNumber);
    any = true;
  }
  for (const Member& member : scan ? Family(leader) : std::vector<Member>{}) {
    SignalIfSame(member.pid, member.startTicks, signalNumber);
    any = true;
  }
  for (const Member& member : known) {
    if (SignalIfSame(member.pid, member.startTicks, signalNumber)) any = true;
  }
  return !any;
}

// Signals every wait step until none runs or milliseconds have passed; true when none
// runs. The first step looks for the family anew only when scanFirst: known holds a scan
// taken a moment before.
bool SignalUntilGone(const ProcessIdentity& leader, const std::vector<Member>& known, int signalNumber,
                     uint32_t milliseconds, bool scanFirst) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
  for (bool scan = scanFirst;; scan = true) {
    if (SignalAll(leader, known, signalNumber, scan)) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

int ReadProcessStat(uint32_t pid, ProcessStat* stat) {
  char path[48];
  std::snprintf(path, sizeof path, "/proc/%u/stat", static_cast<unsigned>(pid));
  char text[1024];
  if (ReadSmallFile(path, text, sizeof text) <= 0) return 0;
  // "pid (name) state ppid pgrp session tty tpgid flags minflt cminflt majflt cmajflt
  // utime stime cutime cstime priority nice threads itrealvalue starttime ...": the name
  // may hold anything but ends at the last ')'.
  const char* const nameEnd = std::strrchr(text, ')');
  if (nameEnd == nullptr) return 0;
  ProcessStat read;
  long long parent = 0;
  long long group = 0;
  long long session = 0;
  unsigned long long start = 0;
  if (std::sscanf(nameEnd + 1,
                  " %c %lld %lld %lld %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d %*d "
                  "%*d %llu",
                  &read.state, &parent, &group, &session, &start) != 5) {
    return 0;
  }
  read.parent = parent;
  read.group = group;
  read.session = session;
  read.startTicks = start;
  *stat = read;
  return 1;
}

int GetProcessIdentity(HPROCESS process, ProcessIdentity* identity) {
  const uint32_t pid = GetProcessId(process);
  ProcessStat stat;
  if (pid == 0 || BootId().empty() || !ReadProcessStat(pid, &stat)) return 0;
  identity->pid = pid;
  identity->startTicks = stat.startTicks;
  identity->bootId = BootId();
  identity->mark.clear();
  return 1;
}

int IsProcessRunning(const ProcessIdentity& identity) {
  ProcessStat stat;
  return identity.pid != 0 && !BootId().empty() && identity.bootId == BootId() &&
                 ReadProcessStat(identity.pid, &stat) && stat.startTicks == identity.startTicks &&
                 !Ended(stat.state)
             ? 1
             : 0;
}

int IsProcessFamilyRunning(const ProcessIdentity& identity, uint32_t* pid) {
  if (identity.bootId != BootId() || BootId().empty()) return 0;
  if (IsProcessRunning(identity)) {
    *pid = identity.pid;
    return 1;
  }
  const std::vector<Member> family = Family(identity);
  if (family.empty()) return 0;
  *pid = static_cast<uint32_t>(family.front().pid);
  return 1;
}

std::vector<ProcessIdentity> FindProcessFamily(const ProcessIdentity& identity) {
  std::vector<ProcessIdentity> found;
  if (identity.bootId != BootId() || BootId().empty()) return found;
  for (const Member& member : Family(identity)) {
    ProcessIdentity one;
    one.pid = static_cast<uint32_t>(member.pid);
    one.startTicks = member.startTicks;
    one.bootId = identity.bootId;
    found.push_back(std::move(one));
  }
  return found;
}

int EndProcessByIdentity(const ProcessIdentity& identity, uint32_t milliseconds,
                         uint32_t killWaitMs, const std::vector<ProcessIdentity>& known) {
  // Another boot's process ran no more since that boot ended; its id names nothing of it.
  if (identity.bootId != BootId() || BootId().empty()) return 1;
  // Its family as it is before the signals: once the process ends, its children are no
  // longer its own.
  std::vector<Member> members = Family(identity);
  for (const ProcessIdentity& one : known) {
    if (one.bootId == identity.bootId) members.push_back({static_cast<pid_t>(one.pid), one.startTicks});
  }
  // The first signals go to that scan; a game's stop, which finds nothing left, then
  // costs one scan of the processes, not two.
  if (SignalUntilGone(identity, members, SIGTERM, milliseconds, false)) return 1;
  return SignalUntilGone(identity, members, SIGKILL, killWaitMs, true) ? 1 : 0;
}

std::string NewProcessMark() {
  unsigned char bytes[kProcessMarkLength / 2];
  size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t now = getrandom(bytes + got, sizeof bytes - got, 0);
    if (now < 0 && errno == EINTR) continue;
    if (now <= 0) return std::string();
    got += static_cast<size_t>(now);
  }
  static const char kDigits[] = "0123456789abcdef";
  std::string mark;
  for (const unsigned char byte : bytes) {
    mark += kDigits[byte >> 4];
    mark += kDigits[byte & 15];
  }
  return mark;
}

std::string EnvironmentWithProcessMark(const std::string& mark) {
  const std::string name = std::string(kProcessMarkVariable) + "=";
  std::string block;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, name.c_str(), name.size()) == 0) continue;
    block.append(*entry);
    block.push_back('\0');
  }
  block.append(name + mark);
  block.push_back('\0');
  block.push_back('\0');
  return block;
}

std::string FormatProcessIdentity(const ProcessIdentity& identity) {
  char text[160];
  std::snprintf(text, sizeof text, "%u %llu %s%s%s\n", static_cast<unsigned>(identity.pid),
                static_cast<unsigned long long>(identity.startTicks), identity.bootId.c_str(),
                identity.mark.empty() ? "" : " ", identity.mark.c_str());
  return text;
}

int ParseProcessIdentity(const char* text, size_t size, ProcessIdentity* identity) {
  if (text == nullptr) return 0;
  size = strnlen(text, size);
  if (size != 0 && text[size - 1] == '\n') --size;
  // Two decimal numbers without signs or leading blanks, each followed by one blank.
  uint64_t numbers[2] = {0, 0};
  size_t at = 0;
  for (uint64_t& number : numbers) {
    const size_t first = at;
    while (at < size && text[at] >= '0' && text[at] <= '9') {
      const uint64_t digit = static_cast<uint64_t>(text[at] - '0');
      if (number > (UINT64_MAX - digit) / 10) return 0;
      number = number * 10 + digit;
      ++at;
    }
    if (at == first || at >= size || text[at] != ' ') return 0;
    ++at;
  }
  if (numbers[0] == 0 || numbers[0] > 0x7FFFFFFF) return 0;
  // The boot id, then one blank and the mark when there is one.
  const size_t bootEnd = size - at > kBootIdLength ? at + kBootIdLength : size;
  if (!IsBootId(text + at, bootEnd - at)) return 0;
  std::string mark;
  if (bootEnd != size) {
    if (text[bootEnd] != ' ' || !IsMark(text + bootEnd + 1, size - bootEnd - 1)) return 0;
    mark.assign(text + bootEnd + 1, size - bootEnd - 1);
  }
  identity->pid = static_cast<uint32_t>(numbers[0]);
  identity->startTicks = numbers[1];
  identity->bootId.assign(text + at, bootEnd - at);
  identity->mark = mark;
  return 1;
}
