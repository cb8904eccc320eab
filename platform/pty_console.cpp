#include "platform/pty_console.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <poll.h>
#include <string>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <system_error>
#include <unistd.h>
#include <vector>

#include "platform/last_error.h"
#include "platform/utf8.h"
#include "platform/win_errors.h"

namespace {

// Reads per wake-up before the engine looks at its queue and Close again, so a program
// that never stops printing cannot starve typing or closing.
constexpr int kReadsPerRound = 8;
constexpr size_t kReadSize = 16384;

// What may be typed of text: see PtyConsole::Type.
std::string KeyboardBytes(std::string_view text) {
  std::string keys;
  keys.reserve(text.size());
  size_t position = 0;
  while (position < text.size()) {
    char32_t c = 0;
    if (!DecodeUtf8(text, &position, &c)) continue;  // no character: nothing to type
    if (c == U'\n') {
      keys.push_back('\r');  // the Enter key
    } else if (c == U'\t' || (c >= 0x20 && c != 0x7F && !(c >= 0x80 && c <= 0x9F))) {
      AppendUtf8(c, &keys);
    }
  }
  return keys;
}

}  // namespace

std::shared_ptr<PtyConsole> PtyConsole::Start(int masterFd) {
  if (masterFd < 0) return nullptr;
  const int flags = fcntl(masterFd, F_GETFL);
  const int wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (flags < 0 || fcntl(masterFd, F_SETFL, flags | O_NONBLOCK) != 0 ||
      fcntl(masterFd, F_SETFD, FD_CLOEXEC) != 0 || wakeFd < 0) {
    close(masterFd);
    if (wakeFd >= 0) close(wakeFd);
    return nullptr;
  }
  std::shared_ptr<PtyConsole> console(new PtyConsole(masterFd, wakeFd));
  try {
    console->thread_ = std::thread(&PtyConsole::Run, console.get());
  } catch (const std::system_error&) {
    return nullptr;  // the destructor closes both descriptors
  }
  return console;
}

PtyConsole::PtyConsole(int masterFd, int wakeFd) : masterFd_(masterFd), wakeFd_(wakeFd) {}

PtyConsole::~PtyConsole() { Close(); }

int PtyConsole::Type(std::string_view text) {
  const std::string keys = KeyboardBytes(text);
  std::lock_guard<std::mutex> lock(mutex_);
  if (ended_ || stopping_) return 0;
  if (keys.empty()) return 1;
  if (keys.size() > kMaxPendingInput - pending_.size()) return 0;
  pending_ += keys;
  const uint64_t one = 1;
  // Under the lock: once Close has set stopping_, it may close wakeFd_ at any time. The
  // eventfd is non-blocking, and a full counter means the engine is woken already.
  [[maybe_unused]] const ssize_t ignored = write(wakeFd_, &one, sizeof one);
  return 1;
}

std::string PtyConsole::Text(size_t maxCharacters) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return screen_.Text(maxCharacters);
}

uint64_t PtyConsole::generation() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return generation_;
}

uint64_t PtyConsole::WaitForChange(uint64_t seen, uint32_t milliseconds) const {
  std::unique_lock<std::mutex> lock(mutex_);
  const auto changed = [&] { return generation_ != seen; };
  if (milliseconds == 0xFFFFFFFFu) {
    changed_.wait(lock, changed);
  } else {
    changed_.wait_for(lock, std::chrono::milliseconds(milliseconds), changed);
  }
  return generation_;
}

bool PtyConsole::ended() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return ended_;
}

void PtyConsole::Close() {
  std::lock_guard<std::mutex> closeLock(closeMutex_);
  if (closed_) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t ignored = write(wakeFd_, &one, sizeof one);
  if (thread_.joinable()) thread_.join();
  // The terminal may take another console now (the mark of AttachProcessConsole).
  const int flags = fcntl(masterFd_, F_GETFL);
  if (flags >= 0) fcntl(masterFd_, F_SETFL, flags & ~O_NONBLOCK);
  close(masterFd_);
  close(wakeFd_);
  closed_ = true;
  MarkEnded();  // also when the thread never ran
}

void PtyConsole::MarkEnded() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (ended_) return;
  ended_ = true;
  pending_.clear();
  ++generation_;
  changed_.notify_all();
}

void PtyConsole::Run() {
  for (;;) {
    bool wantWrite = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) break;
      wantWrite = !pending_.empty();
    }
    pollfd fds[2] = {{masterFd_, static_cast<short>(POLLIN | (wantWrite ? POLLOUT : 0)), 0},
                     {wakeFd_, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if ((fds[1].revents & POLLIN) != 0) {
      uint64_t count = 0;
      [[maybe_unused]] const ssize_t ignored = read(wakeFd_, &count, sizeof count);
    }
    if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      if (!Drain()) break;
    }
    if ((fds[0].revents & POLLOUT) != 0) WritePending();
    if ((fds[0].revents & POLLNVAL) != 0) break;
  }
  MarkEnded();
}

bool PtyConsole::Drain() {
  char buffer[kReadSize];
  for (int round = 0; round < kReadsPerRound; ++round) {
    const ssize_t got = read(masterFd_, buffer, sizeof buffer);
    if (got > 0) {
      std::lock_guard<std::mutex> lock(mutex_);
      screen_.Feed(buffer, static_cast<size_t>(got));
      ++generation_;
      changed_.notify_all();
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno == EAGAIN) {
      // Nothing more for now. A hang-up with nothing to read is the end; waiting for it
      // again would only spin.
      if (round > 0) return true;
      pollfd fd = {masterFd_, POLLIN, 0};
      return !(poll(&fd, 1, 0) == 1 && (fd.revents & POLLHUP) != 0 && (fd.revents & POLLIN) == 0);
    }
    return false;  // EIO: every process on the other side has gone and all was read
  }
  return true;
}

void PtyConsole::WritePending() {
  std::string chunk;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    chunk = pending_;
  }
  const ssize_t written = write(masterFd_, chunk.data(), chunk.size());
  std::lock_guard<std::mutex> lock(mutex_);
  if (written > 0) {
    pending_.erase(0, static_cast<size_t>(written));  // Type only appends behind it
  } else if (written < 0 && errno != EAGAIN && errno != EINTR) {
    pending_.clear();  // the terminal refuses input for good
  }
}

// Attaching ----------------------------------------------------------------------------------

namespace {


// The terminals the process uses: its controlling terminal and the terminals behind its
// standard descriptors, as device numbers.
std::vector<dev_t> TerminalsOf(uint32_t processId) {
  std::vector<dev_t> devices;
  const std::string folder = "/proc/" + std::to_string(processId);
  std::ifstream statFile(folder + "/stat");
  std::string line;
  if (std::getline(statFile, line)) {
    // After the command's closing parenthesis: state, ppid, pgrp, session, tty_nr.
    const size_t close = line.rfind(')');
    if (close != std::string::npos) {
      std::istringstream fields(line.substr(close + 1));
      std::string state;
      long long parent = 0, group = 0, session = 0, tty = 0;
      if (fields >> state >> parent >> group >> session >> tty && tty > 0) {
        const auto encoded = static_cast<unsigned long long>(tty);
        // The kernel's encoding: minor bits 0-7 and 20-31, major bits 8-19.
        devices.push_back(makedev(static_cast<unsigned>((encoded >> 8) & 0xFFF),
                                  static_cast<unsigned>((encoded & 0xFF) |
                                                        ((encoded >> 12) & 0xFFF00))));
      }
    }
  }
  for (int fd = 0; fd < 3; ++fd) {
    struct stat info {};
    if (::stat((folder + "/fd/" + std::to_string(fd)).c_str(), &info) == 0 &&
        S_ISCHR(info.st_mode)) {
      devices.push_back(info.st_rdev);
    }
  }
  return devices;
}

// Whether fd is the master side of a pseudo-terminal whose other side is one of devices.
bool IsMasterOf(int fd, const std::vector<dev_t>& devices) {
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISCHR(info.st_mode) || major(info.st_rdev) != 5 ||
      minor(info.st_rdev) != 2) {
    return false;  // not /dev/ptmx
  }
  const int peer = ioctl(fd, TIOCGPTPEER, O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (peer < 0) return false;
  const bool found = fstat(peer, &info) == 0 &&
                     std::find(devices.begin(), devices.end(), info.st_rdev) != devices.end();
  close(peer);
  return found;
}

}  // namespace

std::shared_ptr<PtyConsole> AttachProcessConsole(uint32_t processId) {
  const std::vector<dev_t> devices = TerminalsOf(processId);
  int master = -1;
  if (!devices.empty()) {
    if (DIR* dir = opendir("/proc/self/fd")) {
      const int own = dirfd(dir);
      while (const dirent* entry = readdir(dir)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || fd == own) continue;
        if (IsMasterOf(static_cast<int>(fd), devices)) {
          master = static_cast<int>(fd);
          break;
        }
      }
      closedir(dir);
    }
  }
  if (master < 0) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  // One attach at a time in this module; the mark itself lives in the kernel, where every
  // module sees it.
  static std::mutex attachMutex;
  std::lock_guard<std::mutex> lock(attachMutex);
  const int flags = fcntl(master, F_GETFL);
  if (flags < 0 || (flags & O_NONBLOCK) != 0) {
    SetLastError(ERROR_BUSY);
    return nullptr;
  }
  const int own = fcntl(master, F_DUPFD_CLOEXEC, 3);
  std::shared_ptr<PtyConsole> console = own >= 0 ? PtyConsole::Start(own) : nullptr;
  if (console == nullptr) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return console;
}
