#include "platform/file_mapping.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <limits>

MappableFile OpenMappableFile(const char* path) {
  if (path == nullptr) return kInvalidMappableFile;
  int fd;
  do {
    fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  return fd < 0 ? kInvalidMappableFile : fd;
}

int GetMappableFileSize(MappableFile file, uint64_t* size) {
  struct stat st;
  if (file == kInvalidMappableFile || ::fstat(file, &st) != 0) return 0;
  if (!S_ISREG(st.st_mode) || st.st_size < 0) return 0;
  *size = static_cast<uint64_t>(st.st_size);
  return 1;
}

const void* MapFileView(MappableFile file, uint64_t length) {
  if (file == kInvalidMappableFile || length == 0) return nullptr;
  if (length > std::numeric_limits<size_t>::max()) return nullptr;
  void* view = ::mmap(nullptr, static_cast<size_t>(length), PROT_READ, MAP_PRIVATE, file, 0);
  return view == MAP_FAILED ? nullptr : view;
}

void UnmapFileView(const void* view, uint64_t length) {
  if (view == nullptr) return;
  ::munmap(const_cast<void*>(view), static_cast<size_t>(length));
}

void CloseMappableFile(MappableFile file) {
  if (file == kInvalidMappableFile) return;
  // Linux releases the descriptor even when close reports EINTR: no retry.
  ::close(file);
}
