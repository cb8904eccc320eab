// What FindFirstFile tells of one path.
#pragma once

#include <cstdint>

#include "platform/win_types.h"

// 1 when the path exists: its last-write time and the low 32 bits of its size (each out
// may be null); 0 otherwise.
int GetFileLastWriteAndSize(const char* path, FILETIME* lastWrite, uint32_t* sizeLow);
