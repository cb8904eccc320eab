// The file version that the build writes into each program and library (cmake function
// zv_embed_version). It lies in the ELF section ".zv_version" as the bytes "FileVersion",
// NUL, the version text, NUL. It is read from the file on disk, so one program can read
// another's.
#pragma once

#include <string>

// 1 and the version text when the file is an ELF file with that section and record;
// 0 otherwise (missing file, not ELF, truncated or inconsistent headers, no section).
// Every offset read from the file is checked against the file's size.
int ReadEmbeddedFileVersion(const char* path, std::string* version);
