/*
 * Publishes service status in small text files of the run folder, tells whether the process behind
 * a status still runs, and builds the control messages and socket addresses used to reach it. A
 * status is written whole under a temporary name and renamed into place, then read back with
 * strict checks. The pid, start time and boot id stored in it separate the publishing process from
 * a later one that got the same pid. File names are built from folded service names, so callers
 * fold first. Many failures leave their reason in errno, which must be read before another call
 * changes it.
 */
#include "platform/service/service_runtime.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/machine_root.h"

namespace zvservice {
namespace {

constexpr char kStatusFirstLine[] = "zvservice 1";
// Shared by status, lock, temporary and socket names. Status and lock files end in a suffix that
// the other two lack, so a service called "tmp-1-0" cannot collide with a temporary file.
constexpr char kFilePrefix[] = "service-";

std::string StatusFile(std::string_view fold) {
  return kFilePrefix + std::string(fold) + ".status";
}

// Reads at most limit bytes of a file; false when it cannot be opened or read. A file
// longer than limit comes back cut to limit + 1 bytes, so the caller can tell.
bool ReadSmallFile(int dirFd, const char* path, size_t limit, std::string* out) {
  // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link.
  const int fd = openat(dirFd, path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  out->assign(limit + 1, '\0');
  size_t have = 0;
  bool ok = true;
  // One read may return less than was asked for, so this goes on until the end of the file or the
  // extra byte past limit is filled.
  while (have < out->size()) {
    const ssize_t n = read(fd, out->data() + have, out->size() - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ok = false;
      break;
    }
    if (n == 0) break;
    have += static_cast<size_t>(n);
  }
  close(fd);
  out->resize(have);
  return ok;
}

// A decimal number of digits only, at most max.
bool ParseDecimal(std::string_view text, uint64_t max, uint64_t* out) {
  if (text.empty() || text.size() > 20) return false;
  uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tests value * 10 + digit > max without overflowing; max must be at least 9. For max
    // 4294967295 and value 429496729, digit 5 gives the bound 429496729 and passes, while digit 6
    // gives 429496728 and is refused.
    if (value > (max - digit) / 10) return false;
    value = value * 10 + digit;
  }
  *out = value;
  return true;
}

// Threads that call this at once share one initialisation. A failed read is kept too, as an empty
// id, and is not tried again.
const std::string& BootId() {
  // Read once: the boot does not change while this process runs. Never freed, so that
  // threads still running at exit may use it.
  static const std::string* const bootId = [] {
    std::string text;
    if (!ReadSmallFile(AT_FDCWD, "/proc/sys/kernel/random/boot_id", 64, &text)) text.clear();
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    // Still over 64 bytes after trimming means the file was longer than the limit. The id then
    // counts as unknown.
    if (text.size() > 64) text.clear();
    return new std::string(text);
  }();
  return *bootId;
}

}  // namespace

// The name becomes part of a file name and of a registry path, hence no slash, backslash, "." or
// "..". Control characters are out as well, and with them the line breaks that would split the
// name= line of a status file.
int IsValidServiceName(const char* name) {
  if (name == nullptr) return 0;
  const size_t length = std::strlen(name);
  if (length == 0 || length > kMaxServiceNameLength) return 0;
  if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return 0;
  for (size_t i = 0; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (c < 0x20 || c == 0x7F || c == '/' || c == '\\') return 0;
  }
  return 1;
}

// Changes ASCII letters alone, whatever the locale, so the same name gives the same files in each
// process. Other bytes stay: names that differ in the case of an accented letter remain different.
std::string FoldServiceName(std::string_view name) {
  std::string fold(name);
  for (char& c : fold) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return fold;
}

LSTATUS ErrorFromErrno(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
    // ELOOP is what an open with O_NOFOLLOW gives for a symbolic link, so a link in place of a
    // file is reported as no file.
    case ELOOP:
      return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
      return ERROR_ACCESS_DENIED;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case ENOEXEC:
    case ELIBBAD:
    case E2BIG:
      return ERROR_BAD_EXE_FORMAT;
    default:
      return ERROR_GEN_FAILURE;
  }
}

bool ReadProcessIdentity(pid_t pid, ProcessIdentity* out) {
  if (pid <= 0) return false;
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  std::string stat;
  if (!ReadSmallFile(AT_FDCWD, path, 4096, &stat) || stat.size() > 4096) return false;
  // "pid (comm) state ppid ...": the name may hold anything, so fields count from the
  // last ')'. After it: field 3 (state) is token 0, field 22 (start time) token 19.
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return false;
  std::vector<std::string_view> tokens;
  std::string_view rest(stat);
  rest.remove_prefix(close + 1);
  while (!rest.empty() && tokens.size() < 20) {
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    const size_t end = rest.find(' ');
    tokens.push_back(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end);
  }
  if (tokens.size() < 20 || tokens[0].size() != 1) return false;
  // A zombie or dead process still has its entry in /proc until its parent collects it, but it
  // runs no more, so it counts as gone.
  if (tokens[0][0] == 'Z' || tokens[0][0] == 'X' || tokens[0][0] == 'x') return false;
  uint64_t startTime = 0;
  if (!ParseDecimal(tokens[19], UINT64_MAX, &startTime)) return false;
  out->pid = pid;
  out->startTime = startTime;
  // The start time counts from boot, so after a restart another process could match in both pid
  // and start time. The boot id tells the two apart.
  out->bootId = BootId();
  return true;
}

// A pid alone proves nothing, since the system reuses it: if pid 500 was published with start time
// 9000 and now shows 12000, the published process has ended.
bool IsProcessAlive(const ProcessIdentity& identity) {
  ProcessIdentity now;
  if (!ReadProcessIdentity(identity.pid, &now)) return false;
  if (now.startTime != identity.startTime) return false;
  // An unknown boot id on either side is no mismatch; pid and start time then decide alone.
  return identity.bootId.empty() || now.bootId.empty() || identity.bootId == now.bootId;
}

// On success the caller owns the descriptor and *error is not written. A folder that does not
// exist is kept apart from other failures, which all become ERROR_ACCESS_DENIED.
int OpenRunFolder(bool create, LSTATUS* error) {
  int fd = -1;
  if (OpenRuntimeFolder(create, &fd) == 0) {
    *error = errno == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED;
    return -1;
  }
  return fd;
}

// A missing, oversized or malformed file gives 0 alike, and *out changes only on success. Unknown
// keys and lines without '=' are skipped; when a key is repeated, the last value wins.
int ReadPublishedStatus(int runFd, std::string_view fold, PublishedStatus* out) {
  const std::string file = StatusFile(fold);
  std::string text;
  if (!ReadSmallFile(runFd, file.c_str(), kMaxStatusFileSize, &text)) return 0;
  if (text.size() > kMaxStatusFileSize) return 0;

  PublishedStatus result;
  // words and wordKeys run in parallel: entry i of one belongs to entry i of the other, so change
  // both together.
  uint32_t* const words[] = {&result.status.dwServiceType, &result.status.dwCurrentState,
                             &result.status.dwControlsAccepted, &result.status.dwWin32ExitCode,
                             &result.status.dwServiceSpecificExitCode,
                             &result.status.dwCheckPoint, &result.status.dwWaitHint};
  const char* const wordKeys[] = {"type", "state", "controls", "exit", "specific",
                                  "checkpoint", "waithint"};
  constexpr size_t kWords = sizeof(wordKeys) / sizeof(wordKeys[0]);
  bool seen[kWords + 2] = {};  // the words, then pid and start

  std::string_view rest(text);
  bool first = true;
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    // The last line may lack its newline; rest is then emptied, which ends the loop.
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    if (first) {
      if (line != kStatusFirstLine) return 0;
      first = false;
      continue;
    }
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, equals);
    const std::string_view value = line.substr(equals + 1);
    uint64_t number = 0;
    if (key == "name") {
      result.name = std::string(value);
    } else if (key == "boot") {
      result.process.bootId = std::string(value);
    } else if (key == "pid") {
      if (!ParseDecimal(value, INT32_MAX, &number) || number == 0) return 0;
      result.process.pid = static_cast<pid_t>(number);
      seen[kWords] = true;
    } else if (key == "start") {
      if (!ParseDecimal(value, UINT64_MAX, &number)) return 0;
      result.process.startTime = number;
      seen[kWords + 1] = true;
    } else {
      for (size_t i = 0; i < kWords; ++i) {
        if (key != wordKeys[i]) continue;
        // A number that does not fit 32 bits rejects the whole file, as a cut value would pass for
        // a real status.
        if (!ParseDecimal(value, UINT32_MAX, &number)) return 0;
        *words[i] = static_cast<uint32_t>(number);
        seen[i] = true;
      }
    }
  }
  if (first) return 0;
  // All seven words, pid and start must have been seen. name and boot may be missing and then stay
  // empty.
  for (const bool s : seen) {
    if (!s) return 0;
  }
  if (result.status.dwCurrentState < SERVICE_STOPPED ||
      result.status.dwCurrentState > SERVICE_PAUSED) {
    return 0;
  }
  *out = std::move(result);
  return 1;
}

// The keys must match those ReadPublishedStatus looks for, and published.name must hold no line
// break. Returns 0 with errno set on failure, leaving the earlier status file in place.
int WritePublishedStatus(int runFd, std::string_view fold, const PublishedStatus& published) {
  const SERVICE_STATUS& s = published.status;
  std::string text = std::string(kStatusFirstLine) + "\n";
  text += "name=" + published.name + "\n";
  text += "boot=" + published.process.bootId + "\n";
  text += "pid=" + std::to_string(published.process.pid) + "\n";
  text += "start=" + std::to_string(published.process.startTime) + "\n";
  text += "type=" + std::to_string(s.dwServiceType) + "\n";
  text += "state=" + std::to_string(s.dwCurrentState) + "\n";
  text += "controls=" + std::to_string(s.dwControlsAccepted) + "\n";
  text += "exit=" + std::to_string(s.dwWin32ExitCode) + "\n";
  text += "specific=" + std::to_string(s.dwServiceSpecificExitCode) + "\n";
  text += "checkpoint=" + std::to_string(s.dwCheckPoint) + "\n";
  text += "waithint=" + std::to_string(s.dwWaitHint) + "\n";

  // A name of its own per writer, so that two writers never share a temporary file.
  static std::atomic<uint64_t> counter{0};
  char temp[64];
  // At most 12 characters of prefix, 10 of pid, a dash, 20 of counter and the NUL: 44 of the 64
  // bytes.
  std::snprintf(temp, sizeof temp, "%stmp-%d-%llu", kFilePrefix, static_cast<int>(getpid()),
                static_cast<unsigned long long>(counter.fetch_add(1)));
  constexpr int kTempFlags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW;
  int fd = openat(runFd, temp, kTempFlags, 0600);
  if (fd < 0 && errno == EEXIST) {
    // Left by an earlier process with our id that died while writing: no live process but
    // us can own a name with our id, so it is stale and would block this write forever.
    if (unlinkat(runFd, temp, 0) == 0) fd = openat(runFd, temp, kTempFlags, 0600);
  }
  if (fd < 0) return 0;
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // close and unlinkat may change errno, so the cause of the failure is kept across them.
      const int saved = errno;
      close(fd);
      unlinkat(runFd, temp, 0);
      // A write that returns 0 need not set errno; EIO keeps the caller from seeing a failure with
      // no error.
      errno = saved != 0 ? saved : EIO;
      return 0;
    }
    done += static_cast<size_t>(n);
  }
  // close can report a write error that came late, so its result is checked before the file takes
  // the public name.
  if (close(fd) != 0) {
    const int saved = errno;
    unlinkat(runFd, temp, 0);
    errno = saved;
    return 0;
  }
  const std::string file = StatusFile(fold);
  // The rename replaces the old file in one step: a reader opens either the old status or the new
  // one, never a half-written file.
  if (renameat(runFd, temp, runFd, file.c_str()) != 0) {
    const int saved = errno;
    unlinkat(runFd, temp, 0);
    errno = saved;
    return 0;
  }
  return 1;
}

// The result is ignored, so a file that is already gone is no failure.
void RemovePublishedStatus(int runFd, std::string_view fold) {
  const std::string file = StatusFile(fold);
  unlinkat(runFd, file.c_str(), 0);
}

// Waits without a time limit. The caller owns the descriptor, and closing it frees the lock. The
// lock belongs to this open of the file, so two calls in one process also shut each other out. The
// file stays after use: if it were removed, a waiter could lock the old file while a newcomer
// locks a new one.
int LockService(int runFd, std::string_view fold) {
  const std::string file = kFilePrefix + std::string(fold) + ".lock";
  const int fd = openat(runFd, file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return -1;
  while (flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) {
      const int saved = errno;
      close(fd);
      errno = saved;
      return -1;
    }
  }
  return fd;
}

std::string ControlSocketName(pid_t pid) {
  return kFilePrefix + std::string("ctl-") + std::to_string(pid);
}

bool ControlSocketAddress(int runFd, pid_t pid, sockaddr_un* address, socklen_t* length) {
  *address = sockaddr_un{};
  address->sun_family = AF_UNIX;
  // Going through /proc/self/fd keeps the path short wherever the run folder lies, as sun_path is
  // small. runFd must stay open until the address has been used. With runFd 5 and pid 1234 the
  // path is "/proc/self/fd/5/service-ctl-1234", 32 characters, and *length adds the NUL and the
  // offset of sun_path.
  const int n = std::snprintf(address->sun_path, sizeof address->sun_path,
                              "/proc/self/fd/%d/%s", runFd, ControlSocketName(pid).c_str());
  if (n < 0 || static_cast<size_t>(n) >= sizeof address->sun_path) return false;
  *length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + static_cast<size_t>(n) + 1);
  return true;
}

int ReadFully(int fd, void* data, size_t size, int timeoutMs) {
  using Clock = std::chrono::steady_clock;
  // One deadline covers the whole read, so a peer that sends a byte at a time cannot stretch it.
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  uint8_t* p = static_cast<uint8_t*>(data);
  size_t have = 0;
  while (have < size) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // Less than a whole millisecond left rounds to 0 and counts as over. This also keeps a
    // negative timeout from poll, which would wait for ever.
    if (left.count() <= 0) {
      errno = ETIMEDOUT;
      return 0;
    }
    pollfd one{fd, POLLIN, 0};
    const int ready = poll(&one, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return 0;
    if (ready == 0) continue;  // the deadline check above ends it
    const ssize_t n = read(fd, p + have, size - have);
    // On a non-blocking descriptor read may find nothing although poll reported it ready; the loop
    // then goes back to the deadline check.
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) return 0;
    if (n == 0) {
      // errno 0 marks a peer that closed before size bytes had come, as opposed to a timeout or a
      // read error.
      errno = 0;
      return 0;
    }
    have += static_cast<size_t>(n);
  }
  return 1;
}

// fd must be a socket, as send is used: MSG_NOSIGNAL turns a closed peer into an error where
// SIGPIPE could end the process. There is no deadline here, and after 0 part of the data may have
// gone out.
int WriteFully(int fd, const void* data, size_t size) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  size_t done = 0;
  while (done < size) {
    const ssize_t n = send(fd, p + done, size - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return 0;
    done += static_cast<size_t>(n);
  }
  return 1;
}

namespace {

// memcpy works at any alignment of the byte buffer. Words go in the machine's own byte order,
// which suits two processes on one machine.
void PutWord(uint8_t* at, uint32_t value) { std::memcpy(at, &value, sizeof value); }

uint32_t GetWord(const uint8_t* at) {
  uint32_t value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

}  // namespace

void EncodeControlRequest(uint32_t control, uint8_t (&out)[kControlRequestSize]) {
  PutWord(out, kControlMagic);
  PutWord(out + 4, kControlVersion);
  PutWord(out + 8, control);
}

// *control is written only when both magic and version match, so a caller must not use it after
// false.
bool DecodeControlRequest(const uint8_t (&in)[kControlRequestSize], uint32_t* control) {
  if (GetWord(in) != kControlMagic || GetWord(in + 4) != kControlVersion) return false;
  *control = GetWord(in + 8);
  return true;
}

void EncodeControlReply(uint32_t result, const SERVICE_STATUS& status,
                        uint8_t (&out)[kControlReplySize]) {
  // The order is the wire layout: word i lies at byte 4 * i, so dwControlsAccepted, word 3, is at
  // 12. DecodeControlReply reads by these same offsets, and both must change together.
  const uint32_t words[8] = {result,
                             status.dwServiceType,
                             status.dwCurrentState,
                             status.dwControlsAccepted,
                             status.dwWin32ExitCode,
                             status.dwServiceSpecificExitCode,
                             status.dwCheckPoint,
                             status.dwWaitHint};
  for (size_t i = 0; i < 8; ++i) PutWord(out + 4 * i, words[i]);
}

// A reply has no magic or version to check, so the bytes are taken as they are; pass a buffer that
// was filled completely.
void DecodeControlReply(const uint8_t (&in)[kControlReplySize], uint32_t* result,
                        SERVICE_STATUS* status) {
  *result = GetWord(in);
  status->dwServiceType = GetWord(in + 4);
  status->dwCurrentState = GetWord(in + 8);
  status->dwControlsAccepted = GetWord(in + 12);
  status->dwWin32ExitCode = GetWord(in + 16);
  status->dwServiceSpecificExitCode = GetWord(in + 20);
  status->dwCheckPoint = GetWord(in + 24);
  status->dwWaitHint = GetWord(in + 28);
}

}  // namespace zvservice
