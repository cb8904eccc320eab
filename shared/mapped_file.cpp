#include "shared/mapped_file.h"

CMappedFile::CMappedFile(const char* path) { Open(path); }

CMappedFile::~CMappedFile() { Close(); }

int CMappedFile::Open(const char* path) {
  Close();
  file_ = OpenMappableFile(path);
  if (file_ == kInvalidMappableFile) return 0;
  uint64_t length = 0;
  if (GetMappableFileSize(file_, &length) == 0) {
    Close();
    return 0;
  }
  const void* view = MapFileView(file_, length);
  if (view == nullptr) {
    Close();
    return 0;
  }
  view_ = static_cast<const unsigned char*>(view);
  mappedLength_ = length;
  size_ = static_cast<uint32_t>(length);  // low 32 bits: never more than is mapped
  return 1;
}

void CMappedFile::Close() {
  size_ = 0;
  if (view_ != nullptr) {
    UnmapFileView(view_, mappedLength_);
    view_ = nullptr;
    mappedLength_ = 0;
  }
  if (file_ != kInvalidMappableFile) {
    CloseMappableFile(file_);
    file_ = kInvalidMappableFile;
  }
}
