// Whether the kernel can keep a way beneath a folder (openat2, Linux 5.6 and later; a
// sandbox may refuse it too): tests of what it follows skip where it cannot.
#pragma once

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

inline bool KernelOpensBeneath() {
#ifdef SYS_openat2
  // No arguments to act on: a kernel with it answers EINVAL, one without ENOSYS, a
  // sandbox that refuses it EPERM.
  errno = 0;
  const long fd = syscall(SYS_openat2, -1, nullptr, nullptr, 0);
  if (fd >= 0) close(static_cast<int>(fd));
  return fd >= 0 || (errno != ENOSYS && errno != EPERM);
#else
  return false;
#endif
}
