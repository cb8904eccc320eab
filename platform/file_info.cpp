#include "platform/file_info.h"

#include <sys/stat.h>

#include "platform/system_time.h"

int GetFileLastWriteAndSize(const char* path, FILETIME* lastWrite, uint32_t* sizeLow) {
  struct stat st{};
  if (path == nullptr || ::stat(path, &st) != 0) return 0;
  if (lastWrite != nullptr) *lastWrite = TimespecToFileTime(st.st_mtim);
  if (sizeLow != nullptr) *sizeLow = static_cast<uint32_t>(static_cast<uint64_t>(st.st_size));
  return 1;
}
