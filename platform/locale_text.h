// Date, time and number text in the user's locale, as GetTimeFormat, GetDateFormat,
// GetNumberFormat and VarDateFromStr make and read it. The user's locale is the
// environment's (LC_ALL, LC_TIME / LC_NUMERIC, LANG); SetUserLocaleName replaces it.
// Every function may be called from any thread; a locale change applies to the calls that
// start after it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/win_types.h"

// Uses the named locale ("de_DE.UTF-8") as the user's locale from now on; null or "" goes
// back to the environment's. 1 on success, 0 when the locale does not exist (unchanged).
int SetUserLocaleName(const char* name);

// The time of day of st in the locale's time format (seconds left out when noSeconds).
// Like GetTimeFormat: the number of bytes written with the NUL, 0 when it does not fit
// (out then holds "" when size > 0).
int GetTimeFormat(const SYSTEMTIME& st, bool noSeconds, char* out, size_t size);

// The date of st (year 1601-30827): the locale's short date form, with a two-digit year
// widened to four digits so that the text names one date only, or the long form
// ("%A %d %B %Y": weekday, day, month name, year in the locale's words). Return as
// GetTimeFormat.
int GetDateFormat(const SYSTEMTIME& st, bool shortDate, char* out, size_t size);

// The integer's decimal text with the locale's digit grouping. A locale that defines no
// grouping (C, POSIX) groups by three with ",".
std::string GetNumberFormat(long long value);

// VarDateFromStr flags.
inline constexpr uint32_t VAR_TIMEVALUEONLY = 0x1;
inline constexpr uint32_t VAR_DATEVALUEONLY = 0x2;

// Reads a date, a time, or a date and a time, as the locale writes them (the forms that
// GetTimeFormat and GetDateFormat produce, with or without seconds, 12- or 24-hour) and
// the ISO forms "YYYY-MM-DD" and "HH:MM[:SS]". White space around the text is ignored;
// anything else left over rejects it, as does a weekday name that does not fit the date.
// Years have at most four digits (100-9999); the locale's own two-digit short form is read
// too. A text with no date gives 1899-12-30; one with no time gives 00:00:00.
// VAR_TIMEVALUEONLY drops the date read (1899-12-30), VAR_DATEVALUEONLY the time.
// localeName null means the user's locale.
// 1 and the fields (wDayOfWeek filled, wMilliseconds 0); 0 when the text is rejected.
int VarDateFromStr(const char* text, const char* localeName, uint32_t flags, SYSTEMTIME* out);
