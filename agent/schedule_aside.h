// Copies of a damaged schedule.bin, kept beside it so that what its events leave out is
// not lost when the events read from it replace it.
//
// A copy is named "<file>.damaged-<local date>-<time>" ("schedule.bin.damaged-20260302-
// 090500"), with "-2", "-3", ... added when copies were kept within the same second, the
// number one above the highest there: so the names order the copies by when they were
// kept. Only the newest kKeptDamagedSchedules copies stay; a folder, a link or any other
// name beside the file is never removed.
#pragma once

#include <cstddef>
#include <string>

inline constexpr size_t kKeptDamagedSchedules = 5;

// Keeps the file at path aside under a new copy's name beside it: a hard link to it or,
// where its file system makes none, a copy of its bytes (mode 0600). The new copy's path,
// or "" when none could be kept.
std::string KeepDamagedSchedule(const std::string& path);

// Removes the oldest copies of the file at path beyond kKeptDamagedSchedules: regular
// files of exactly the copies' name form beside it. The copy kept (a path that
// KeepDamagedSchedule gave) always stays, whatever its name says (a clock set back).
// Everything is done relative to one descriptor of the folder, so a folder renamed
// meanwhile is not mixed up with another.
void RemoveOldDamagedSchedules(const std::string& path, const std::string& kept);
