#include "platform/file_write.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace {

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

// The rename is durable only once the folder that holds the name is flushed too.
void SyncFolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

// Opens the new file locked against every other writer of path, in this process or
// another: without the lock a second writer would truncate and refill the file the first
// is still writing, and the first would rename a mix of both. A lock taken on a file that
// meanwhile was renamed over path or removed belongs to nobody's new file: try again.
int OpenLockedNewFile(const std::string& temporary) {
  for (;;) {
    // Never through a link planted at the new file's name: it would write elsewhere.
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return -1;
    if (flock(fd, LOCK_EX) != 0) {
      const bool interrupted = errno == EINTR;
      close(fd);
      if (interrupted) continue;
      return -1;
    }
    struct stat held {};
    struct stat named {};
    if (fstat(fd, &held) == 0 && stat(temporary.c_str(), &named) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
      if (ftruncate(fd, 0) == 0) return fd;
      close(fd);
      return -1;
    }
    close(fd);
  }
}

}  // namespace

int WriteFileAtomically(const char* path, const void* data, size_t size) {
  const std::string target(path);
  const std::string temporary = target + ".new";
  const int fd = OpenLockedNewFile(temporary);
  if (fd < 0) return 0;
  bool ok = WriteAll(fd, static_cast<const char*>(data), size) && fsync(fd) == 0;
  // Renamed or removed while still locked, so that no other writer reuses the file first.
  // The fsync has already reported any failure to store the bytes.
  ok = ok && rename(temporary.c_str(), target.c_str()) == 0;
  if (!ok) unlink(temporary.c_str());
  close(fd);
  if (!ok) return 0;
  SyncFolderOf(target);
  return 1;
}
