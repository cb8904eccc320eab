#include "platform/file_write.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <unistd.h>
#if defined(SYS_openat2) && __has_include(<linux/openat2.h>)
#include <linux/openat2.h>
#define ZV_HAS_OPENAT2 1
#endif

#include <atomic>
#include <cerrno>
#include <string>
#include <utility>
#include <vector>

namespace {

std::atomic<bool> useKernelBeneathOpen{true};

// Opens path beneath the folder dirFd, each part resolved by the kernel: a link or ".."
// that stays beneath dirFd is followed, one that would leave it fails (EXDEV), in the
// same lookup, so nothing swapped in meanwhile leads out. -1 with errno; ENOSYS where the
// kernel has no openat2 (glibc may lack its wrapper, hence the system call), EPERM where
// a sandbox refuses it.
int OpenBeneath(int dirFd, const std::string& path, int flags) {
#ifdef ZV_HAS_OPENAT2
  if (useKernelBeneathOpen) {
    struct open_how how {};
    how.flags = static_cast<uint64_t>(flags);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    // EAGAIN: a rename somewhere raced a ".." of the lookup, which the kernel will not
    // vouch for; a new lookup sees the folders as they are now.
    for (int attempt = 0; attempt < 100; ++attempt) {
      const long fd = syscall(SYS_openat2, dirFd, path.c_str(), &how, sizeof how);
      if (fd >= 0) return static_cast<int>(fd);
      if (errno != EAGAIN) return -1;
    }
    return -1;
  }
#else
  (void)dirFd;
  (void)path;
  (void)flags;
#endif
  errno = ENOSYS;
  return -1;
}

// Closes fd without losing the errno of the failure that is being reported.
void CloseKeepingErrno(int fd) {
  const int error = errno;
  close(fd);
  errno = error;
}

int LockWholly(int fd) {
  while (flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) return 0;
  }
  return 1;
}

// Whether the name in the folder still is the file that fd holds open.
bool NameHolds(int folder, const char* name, int fd) {
  struct stat held {};
  struct stat named {};
  return fstat(fd, &held) == 0 && fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

// Removes a new file that another writer left, once no writer is filling it: a writer
// holds its lock from the exclusive creation to the rename, so a file at the name that can
// be locked and still holds the name is nobody's. It is opened to be locked, never written.
// 1 when the name may be tried again; 0 with errno when it cannot be cleared (ELOOP: a link).
int RemoveLeftover(int folder, const char* temporary) {
  // O_NONBLOCK: a FIFO there must not wait for a writer.
  const int fd = openat(folder, temporary,
                        O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? 1 : 0;
  if (!LockWholly(fd)) {
    CloseKeepingErrno(fd);
    return 0;
  }
  if (NameHolds(folder, temporary, fd) && unlinkat(folder, temporary, 0) != 0 &&
      errno != ENOENT) {
    CloseKeepingErrno(fd);  // a folder there, or no right to remove it
    return 0;
  }
  close(fd);
  return 1;
}

// Creates the new file exclusively and locked against every other writer of the name, in
// this process or another: without the lock a second writer would take the first one's
// file for a leftover. A file that another writer removed as a leftover before this one
// had locked it is tried again.
int CreateLockedNewFile(int folder, const char* temporary, mode_t mode) {
  // Each round either finds the name taken by a file that another writer then renames or
  // removes, or clears a leftover; a bound stops a name that is re-planted without end.
  for (int round = 0; round < 1000; ++round) {
    const int fd = openat(folder, temporary,
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode & 0777);
    if (fd < 0) {
      if (errno != EEXIST || !RemoveLeftover(folder, temporary)) return -1;
      continue;
    }
    if (!LockWholly(fd)) {
      CloseKeepingErrno(fd);
      return -1;
    }
    if (NameHolds(folder, temporary, fd)) {
      // The creation's mode went through the umask; the caller's bits are the file's.
      if (fchmod(fd, mode & 0777) == 0) return fd;
      const int error = errno;
      unlinkat(folder, temporary, 0);
      close(fd);
      errno = error;
      return -1;
    }
    close(fd);
  }
  errno = EBUSY;
  return -1;
}

}  // namespace

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

std::pair<std::string, std::string> SplitPath(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

int WriteFileAtomically(const char* path, const void* data, size_t size) {
  const auto [folderPath, name] = SplitPath(path);
  CFolder folder;
  if (name.empty() || name == "." || name == "..") {
    errno = EISDIR;
    return 0;
  }
  if (!folder.Open(folderPath.c_str())) return 0;
  return folder.ReplaceFile(name.c_str(), data, size);
}

int ReadToEnd(int fd, size_t limit, std::string* text) {
  text->clear();
  std::string buffer(4096, '\0');
  size_t used = 0;
  for (;;) {
    if (used == buffer.size()) {
      if (buffer.size() > limit) {
        errno = EFBIG;
        return 0;
      }
      buffer.resize(buffer.size() * 2 > limit + 1 ? limit + 1 : buffer.size() * 2);
    }
    const ssize_t n = read(fd, buffer.data() + used, buffer.size() - used);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return 0;
    if (n == 0) break;
    used += static_cast<size_t>(n);
  }
  if (used > limit) {
    errno = EFBIG;
    return 0;
  }
  buffer.resize(used);
  *text = std::move(buffer);
  return 1;
}

void UseKernelBeneathOpen(bool use) { useKernelBeneathOpen = use; }

// CFolder ------------------------------------------------------------------------------------------

CFolder::~CFolder() { Close(); }

CFolder::CFolder(CFolder&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

CFolder& CFolder::operator=(CFolder&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void CFolder::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

int CFolder::Open(const char* path) {
  Close();
  fd_ = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return fd_ >= 0 ? 1 : 0;
}

int CFolder::OpenBelow(const char* base, std::string_view relative, std::string* stoppedAt) {
  if (!Open(base)) {
    if (stoppedAt != nullptr) stoppedAt->clear();
    return 0;
  }
  // Where each part of relative ends, empty parts and "." left out.
  std::vector<size_t> ends;
  for (size_t start = 0; start <= relative.size();) {
    const size_t slash = relative.find('/', start);
    const size_t end = slash == std::string_view::npos ? relative.size() : slash;
    const std::string_view part = relative.substr(start, end - start);
    if (!part.empty() && part != ".") ends.push_back(end);
    start = end + 1;
  }
  if (ends.empty()) return 1;
  // Leading '/'s are empty parts too, not a way from the root.
  const size_t lead = relative.find_first_not_of('/');
  const int next = OpenBeneath(fd_, std::string(relative.substr(lead)),
                               O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (next >= 0) {
    close(fd_);
    fd_ = next;
    return 1;
  }
  // No openat2, or a sandbox that refuses it: the stricter walk, which needs none.
  if (errno == ENOSYS || errno == EPERM) return WalkBelow(relative, stoppedAt);
  const int error = errno;
  if (stoppedAt != nullptr) {
    // For the message only: the first part whose way fails now (the whole when none does,
    // things having changed meanwhile).
    *stoppedAt = std::string(relative);
    for (const size_t end : ends) {
      const int fd = OpenBeneath(fd_, std::string(relative.substr(lead, end - lead)),
                                 O_PATH | O_DIRECTORY | O_CLOEXEC);
      if (fd < 0) {
        *stoppedAt = std::string(relative.substr(0, end));
        break;
      }
      close(fd);
    }
  }
  Close();
  errno = error;
  return 0;
}

int CFolder::WalkBelow(std::string_view relative, std::string* stoppedAt) {
  size_t start = 0;
  while (start <= relative.size()) {
    const size_t slash = relative.find('/', start);
    const size_t end = slash == std::string_view::npos ? relative.size() : slash;
    const std::string part(relative.substr(start, end - start));
    start = end + 1;
    if (part.empty() || part == ".") continue;
    int next = -1;
    if (part == "..") {
      errno = EINVAL;  // it would leave the folder that the caller vouched for
    } else {
      next = openat(fd_, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (next < 0) {
      // A link fails as "not a folder"; say what it is.
      struct stat info {};
      if (errno == ENOTDIR && fstatat(fd_, part.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISLNK(info.st_mode)) {
        errno = ELOOP;
      }
      const int error = errno;
      if (stoppedAt != nullptr) *stoppedAt = std::string(relative.substr(0, end));
      Close();
      errno = error;
      return 0;
    }
    close(fd_);
    fd_ = next;
  }
  return 1;
}

int CFolder::StatName(const char* name, struct stat* info) const {
  return fstatat(fd_, name, info, AT_SYMLINK_NOFOLLOW) == 0 ? 1 : 0;
}

CFolder::ReadStatus CFolder::ReadFile(const char* name, size_t limit, std::string* text,
                                      struct stat* status, OtherNames otherNames) const {
  text->clear();
  // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused below.
  const int fd = openat(fd_, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return ReadStatus::kMissing;
    struct stat info {};
    if (errno == ELOOP && StatName(name, &info) && S_ISLNK(info.st_mode)) return ReadStatus::kLink;
    return ReadStatus::kFailed;
  }
  struct stat info {};
  ReadStatus read = ReadStatus::kRead;
  if (fstat(fd, &info) != 0) {
    read = ReadStatus::kFailed;
  } else if (!S_ISREG(info.st_mode)) {
    read = ReadStatus::kNotRegular;
  } else if (info.st_nlink > 1 && otherNames == OtherNames::kRefused) {
    read = ReadStatus::kManyNames;
  } else if (!ReadToEnd(fd, limit, text)) {
    read = ReadStatus::kFailed;
  } else if (status != nullptr) {
    *status = info;
  }
  CloseKeepingErrno(fd);
  return read;
}

int CFolder::ReplaceFile(const char* name, const void* data, size_t size, mode_t mode) const {
  const std::string temporary = std::string(name) + ".new";
  const int fd = CreateLockedNewFile(fd_, temporary.c_str(), mode);
  if (fd < 0) return 0;
  // Renamed or removed while still locked, so that no other writer takes it for a leftover
  // first. The fsync has already reported any failure to store the bytes.
  const bool ok = WriteAll(fd, static_cast<const char*>(data), size) && fsync(fd) == 0 &&
                  renameat(fd_, temporary.c_str(), fd_, name) == 0;
  if (!ok) {
    const int error = errno;
    unlinkat(fd_, temporary.c_str(), 0);
    close(fd);
    errno = error;
    return 0;
  }
  close(fd);
  // The rename is durable only once the folder that holds the name is flushed too.
  fsync(fd_);
  return 1;
}
