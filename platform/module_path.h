// The file name of the running program or of a loaded shared library.
#pragma once

#include <cstddef>

// Stands for a module: null is the running program; otherwise any address inside a
// loaded shared library (a function or variable of that library) names that library.
using ModuleHandle = const void*;

// Writes the module's absolute file path with its NUL. Returns the path's length, or 0
// when it cannot be had or does not fit in size bytes (out then holds "").
size_t GetModuleFileName(ModuleHandle module, char* out, size_t size);
