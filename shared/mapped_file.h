// CMappedFile: a whole file mapped read-only, so its bytes are read in place.
//
// Used to read GOF files (through CGofLexer), schedule.bin and game bitmaps whole.
// The view stays valid until Close or destruction; nothing that points into it may outlive
// the object. A file that another process shortens while it is mapped cannot be read past
// its new end safely: map only files that nobody shortens meanwhile (the program's own data).
#pragma once

#include <cstdint>

#include "platform/file_mapping.h"

class CMappedFile {
 public:
  CMappedFile() = default;
  // Opens the file at once; the result is not reported: a null View() tells of a failure.
  explicit CMappedFile(const char* path);
  ~CMappedFile();  // Close

  // A copy would unmap the same view twice.
  CMappedFile(const CMappedFile&) = delete;
  CMappedFile& operator=(const CMappedFile&) = delete;

  // 1 when the whole existing file is mapped read-only, else 0 and the object stays
  // closed. An empty file cannot be mapped. An object that is open is closed first.
  int Open(const char* path);

  // Unmaps the view and closes the file; harmless on a closed object.
  void Close();

  // The mapped bytes, null when closed. NOT NUL-terminated: read Size() bytes at most.
  const unsigned char* View() const { return view_; }

  // The file's size in bytes (its low 32 bits), 0 when closed.
  uint32_t Size() const { return size_; }

 private:
  const unsigned char* view_ = nullptr;
  uint32_t size_ = 0;
  uint64_t mappedLength_ = 0;  // the whole mapped length, which unmapping needs
  MappableFile file_ = kInvalidMappableFile;
};
