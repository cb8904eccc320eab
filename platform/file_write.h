// Replacing a whole file so that a crash or a full disk never leaves it half written.
#pragma once

#include <cstddef>

// Writes size bytes into a new file beside path (path + ".new", mode 0600 when created),
// flushes it to the disk, renames it over path and flushes the folder, so path holds
// either its old bytes or all the new ones. 1 on success; 0 on any failure, with path
// unchanged and the new file removed (a link at path + ".new" is never followed: the
// write then fails and leaves the link and its target alone). Writers of one path, in this process or others, take
// turns on the new file (a lock on it), so each replacement is one writer's bytes whole.
int WriteFileAtomically(const char* path, const void* data, size_t size);
