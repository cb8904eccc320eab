// Private-profile (INI) files, read and written with the rules of Windows' private-profile
// functions (ANSI forms). Nothing is cached: every call reads the file anew.
//
// File format, as read:
//   - Lines end with LF or CR LF; the last line needs no line end.
//   - "[name]" starts a section; the name runs to the first "]" (or the line's end) and
//     text after the "]" is ignored. Lines before the first section belong to none.
//   - "name=value" is an entry of the section above it; the name runs to the first "=".
//   - A line whose first non-blank character is ";" is a comment; so is any other line
//     without "=" (it is kept by the writer but names nothing).
//   - Blanks (spaces, tabs, CR, VT, FF) around section names, entry names and values are
//     not part of them. A value that begins and ends with the same quote character (" or
//     ') of at least two characters loses those two quotes when read by key.
//   - Section and entry names are compared without letter case (A-Z = a-z, other bytes
//     exactly). The first section of a name is the one that counts (later ones of the same
//     name are never read or changed), and within it the first entry of a name.
//   - Any bytes are accepted; a name that holds a NUL byte can never be asked for and is
//     left out of the name lists, and a value is read up to its first NUL.
//   - Files larger than kIniMaxFileSize, and paths that are no regular file (a folder, a
//     FIFO, a device), read as a file without sections and are never written.
//
// Threads: any thread may call any function. Writes inside this process are serialised,
// so two threads changing one file lose neither change; a reader sees the file before or
// after a write, never half of one. Writers in other processes are not coordinated with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

inline constexpr size_t kIniMaxFileSize = 4 * 1024 * 1024;

// GetPrivateProfileString: reads from the file at path into out (size bytes).
//   section and key given: the entry's value (quotes stripped), or, when the section or
//     entry is missing, defaultValue (null: "") without its trailing blanks. The text is
//     cut to size - 1 characters. Returns its length without the NUL.
//   key null: the names of the section's entries; section null: the names of the file's
//     sections. Each name once (first spelling, file order), each followed by a NUL, the
//     list ended by one more NUL. Only whole names go in: when the next name does not fit,
//     the list stops there, the rest of out is NULs and the result is size - 2. Otherwise
//     the result is the list's length without its last NUL (0 for an empty list).
// Returns 0 and writes nothing when out is null or size is 0; with size 1 a list is "".
// A missing or unreadable file reads as a file without sections.
uint32_t GetPrivateProfileString(const char* section, const char* key, const char* defaultValue,
                                 char* out, uint32_t size, const char* path);

// GetPrivateProfileInt: the entry's value read as a decimal integer: blanks, an optional
// sign, digits up to the first non-digit ("12abc" is 12, "abc" is 0); values beyond the
// int range are clamped to it. A negative value comes back as its two's complement (cast
// the result to int). defaultValue when the section, the entry or its value is missing or
// empty, or when section or key is null.
uint32_t GetPrivateProfileInt(const char* section, const char* key, int defaultValue,
                              const char* path);

// WritePrivateProfileString: changes the file at path, creating it (mode 0600) when
// missing, by replacing it whole (platform/file_write.h: a crash leaves the old file or
// the new one, never a mix). Every byte outside the changed lines stays as it was;
// an existing file keeps its mode, and a symbolic link is followed to the file it names.
//   value given: sets the entry. An existing entry's line becomes its name as written in
//     the file, "=" and the value; a new entry goes after the section's last entry (after
//     its header when it has none); a missing section is appended at the end of the file
//     after an empty line, then the entry. New lines end like the file's first line (CR LF
//     for a new file or one without line ends).
//   value null: deletes the entry's line; key null: deletes the section's header and every
//     line up to the next section. Deleting what is not there succeeds and writes nothing.
//   section, key and value all null: nothing to do (Windows flushes its cache); returns 1.
// Names are taken without their surrounding blanks. Refused (0, last error
// ERROR_INVALID_PARAMETER), so that a write can never add lines or change the meaning of
// others: a null or empty path, a missing section with anything else given, a section
// name that is empty or holds "]", CR or LF; a key that is empty, holds "=", CR or LF, or
// begins with ";" or "["; a value that holds CR or LF.
// 1 on success; 0 when refused or when the file cannot be read whole (too large, not a
// regular file: last error ERROR_ACCESS_DENIED) or written (ERROR_ACCESS_DENIED; the file
// is then unchanged), or when the change would make it larger than kIniMaxFileSize
// (ERROR_ACCESS_DENIED, the file unchanged).
int WritePrivateProfileString(const char* section, const char* key, const char* value,
                              const char* path);

// The change that WritePrivateProfileString makes, made to a file's text in memory: the
// same rules, refusals and last errors, for a caller that reads and replaces the file
// itself (through a folder it holds open). 1 with *text changed (or as it was when there
// is nothing to change); 0 when refused or when the text would grow beyond kIniMaxFileSize,
// *text then unchanged.
int ChangePrivateProfileText(std::string* text, const char* section, const char* key,
                             const char* value);
