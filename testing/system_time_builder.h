// SYSTEMTIME values for tests, written as one call instead of field by field.
#pragma once

#include <cstdint>

#include "platform/win_types.h"

// The given date and time of day; wDayOfWeek is 0 (the conversions of
// platform/system_time.h ignore it on input and fill it on output). Values are taken as
// they are, out of range or not, so that tests can build wrong times too.
inline SYSTEMTIME MakeSystemTime(int year, int month, int day, int hour = 0, int minute = 0,
                                 int second = 0, int milliseconds = 0) {
  SYSTEMTIME st{};
  st.wYear = static_cast<uint16_t>(year);
  st.wMonth = static_cast<uint16_t>(month);
  st.wDay = static_cast<uint16_t>(day);
  st.wHour = static_cast<uint16_t>(hour);
  st.wMinute = static_cast<uint16_t>(minute);
  st.wSecond = static_cast<uint16_t>(second);
  st.wMilliseconds = static_cast<uint16_t>(milliseconds);
  return st;
}
