// Process identities from /proc: id, start time and boot.

#include "platform/process_identity.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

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

// The processes, other than the leader, that run in the process group or the session
// that the leader's id names and began no earlier than it.
std::vector<pid_t> Members(const ProcessIdentity& leader) {
  std::vector<pid_t> members;
  DIR* const folder = opendir("/proc");
  if (folder == nullptr) return members;
  while (const dirent* entry = readdir(folder)) {
    char* end = nullptr;
    const unsigned long id = std::strtoul(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || id == 0 || id > 0x7FFFFFFF || id == leader.pid) {
      continue;
    }
    ProcessStat stat;
    if (!ReadProcessStat(static_cast<uint32_t>(id), &stat) || Ended(stat.state)) continue;
    const int64_t leaderId = static_cast<int64_t>(leader.pid);
    if ((stat.group == leaderId || stat.session == leaderId) && stat.startTicks >= leader.startTicks) {
      members.push_back(static_cast<pid_t>(id));
    }
  }
  closedir(folder);
  return members;
}

// Signals the leader (when it is still the process named) and its members; true when
// none of them ran.
bool SignalAll(const ProcessIdentity& leader, int signalNumber) {
  bool any = false;
  if (IsProcessRunning(leader)) {
    kill(static_cast<pid_t>(leader.pid), signalNumber);
    any = true;
  }
  for (const pid_t member : Members(leader)) {
    kill(member, signalNumber);
    any = true;
  }
  return !any;
}

// Signals every wait step until none runs or milliseconds have passed; true when none
// runs.
bool SignalUntilGone(const ProcessIdentity& leader, int signalNumber, uint32_t milliseconds) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
  for (;;) {
    if (SignalAll(leader, signalNumber)) return true;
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

int EndProcessByIdentity(const ProcessIdentity& identity, uint32_t milliseconds,
                         uint32_t killWaitMs) {
  // Another boot's process ran no more since that boot ended; its id names nothing of it.
  if (identity.bootId != BootId() || BootId().empty()) return 1;
  if (SignalUntilGone(identity, SIGTERM, milliseconds)) return 1;
  return SignalUntilGone(identity, SIGKILL, killWaitMs) ? 1 : 0;
}

std::string FormatProcessIdentity(const ProcessIdentity& identity) {
  char text[96];
  std::snprintf(text, sizeof text, "%u %llu %s\n", static_cast<unsigned>(identity.pid),
                static_cast<unsigned long long>(identity.startTicks), identity.bootId.c_str());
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
  if (!IsBootId(text + at, size - at)) return 0;
  identity->pid = static_cast<uint32_t>(numbers[0]);
  identity->startTicks = numbers[1];
  identity->bootId.assign(text + at, size - at);
  return 1;
}
