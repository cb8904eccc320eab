#include "platform/machine_root.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* kDefaultMachineRoot = "/var/lib/zentavel";

// mkdir -p with mode 0700 for every folder it makes. 1, or 0 with errno.
int MakeFolders(const std::string& folder) {
  for (size_t slash = folder.find('/', 1); ; slash = folder.find('/', slash + 1)) {
    const std::string part = folder.substr(0, slash);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return 0;
    if (slash == std::string::npos) return 1;
  }
}

}  // namespace

std::string GetMachineRootFolder() {
  const char* root = std::getenv("ZENTAVEL_ROOT");
  std::string folder = root != nullptr && root[0] != '\0' ? root : kDefaultMachineRoot;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

std::string GetRuntimeFolder() {
  const std::string root = GetMachineRootFolder();
  return root == "/" ? "/run" : root + "/run";
}

int OpenRuntimeFolder(bool create, int* folderFd) {
  *folderFd = -1;
  const std::string folder = GetRuntimeFolder();
  if (create && MakeFolders(folder) == 0) return 0;
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return 0;
  struct stat info {};
  int reason = 0;
  if (fstat(fd, &info) != 0) {
    reason = errno;
  } else if (!S_ISDIR(info.st_mode)) {
    reason = ENOTDIR;
  } else if (info.st_uid != geteuid()) {
    // Another user could swap the files in it under us.
    reason = EACCES;
  } else if (create && (info.st_mode & 077) != 0 && fchmod(fd, 0700) != 0) {
    reason = errno;
  }
  if (reason != 0) {
    close(fd);
    errno = reason;
    return 0;
  }
  *folderFd = fd;
  return 1;
}

int CheckRuntimeFolder(bool create) {
  int fd = -1;
  if (!OpenRuntimeFolder(create, &fd)) return 0;
  close(fd);
  return 1;
}
