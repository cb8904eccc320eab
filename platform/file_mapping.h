// Read-only mapping of a whole file: the stand-in for opening an existing file for reading
// (others may read it at the same time), taking its size, and mapping a read-only view of
// all of it.
//
// mmap needs no mapping object of its own: a view is released with the length it was
// mapped with, and it stays valid after its file is closed, until it is unmapped.
#pragma once

#include <cstdint>

// An open file descriptor.
using MappableFile = int;
inline constexpr MappableFile kInvalidMappableFile = -1;

// Opens an existing file for reading only; never creates one, and child processes do not
// inherit the descriptor. Returns kInvalidMappableFile on failure.
MappableFile OpenMappableFile(const char* path);

// 1 and the size in bytes of the open file; 0 when it cannot be had or the file is not a
// regular file (a folder or a device has no bytes to map).
int GetMappableFileSize(MappableFile file, uint64_t* size);

// Maps the first length bytes of the open file read-only and private. Returns null when
// length is 0 (an empty file cannot be mapped) or the mapping fails.
// The view must be released with UnmapFileView(view, length).
const void* MapFileView(MappableFile file, uint64_t length);

// Releases a view of MapFileView; null is ignored.
void UnmapFileView(const void* view, uint64_t length);

// Closes a descriptor of OpenMappableFile; kInvalidMappableFile is ignored.
void CloseMappableFile(MappableFile file);
