// Plain Windows records and constants that the system's code and files use as they are.
// Layouts are fixed: SYSTEMTIME travels inside scheduled-event records on the wire and in
// schedule.bin, FILETIME inside the game list reply.
#pragma once

#include <cstdint>

// 100-nanosecond intervals since 1601-01-01 00:00 UTC, split in two little-endian halves.
struct FILETIME {
  uint32_t dwLowDateTime;
  uint32_t dwHighDateTime;
};
static_assert(sizeof(FILETIME) == 8);

// A calendar date and time, eight u16 fields. wDayOfWeek: 0 = Sunday.
struct SYSTEMTIME {
  uint16_t wYear;
  uint16_t wMonth;
  uint16_t wDayOfWeek;
  uint16_t wDay;
  uint16_t wHour;
  uint16_t wMinute;
  uint16_t wSecond;
  uint16_t wMilliseconds;
};
static_assert(sizeof(SYSTEMTIME) == 16);
