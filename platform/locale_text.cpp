#include "platform/locale_text.h"

#include <cctype>
#include <climits>
#include <cstring>
#include <ctime>
#include <langinfo.h>
#include <locale.h>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <type_traits>
#include <vector>

namespace {

// A locale shared by the formatting calls that use it; freed when the last one is done,
// so SetUserLocaleName never pulls a locale from under another thread.
using LocalePtr = std::shared_ptr<std::remove_pointer_t<locale_t>>;

LocalePtr MakeLocale(const char* name) {
  locale_t locale = newlocale(LC_ALL_MASK, name, static_cast<locale_t>(nullptr));
  if (locale == static_cast<locale_t>(nullptr)) return nullptr;
  return LocalePtr(locale, &freelocale);
}

// Guards g_userLocale and g_namedLocales.
std::mutex g_localeMutex;
// The user's locale; null until first used (then the environment's) or after it was set
// back to the environment's.
LocalePtr g_userLocale;
// Locales that VarDateFromStr was asked for by name.
std::map<std::string, LocalePtr, std::less<>> g_namedLocales;
constexpr size_t kMaxNamedLocales = 16;

LocalePtr UserLocale() {
  std::lock_guard<std::mutex> lock(g_localeMutex);
  if (!g_userLocale) {
    g_userLocale = MakeLocale("");
    // An environment naming a locale that is not installed: fall back as setlocale does.
    if (!g_userLocale) g_userLocale = MakeLocale("C");
  }
  return g_userLocale;
}

LocalePtr NamedLocale(const char* name) {
  std::lock_guard<std::mutex> lock(g_localeMutex);
  const auto found = g_namedLocales.find(std::string_view(name));
  if (found != g_namedLocales.end()) return found->second;
  LocalePtr locale = MakeLocale(name);
  if (!locale) return nullptr;
  if (g_namedLocales.size() >= kMaxNamedLocales) g_namedLocales.clear();
  g_namedLocales.emplace(name, locale);
  return locale;
}

// Makes a locale the calling thread's for the lifetime of the object (strptime reads the
// thread's locale and has no _l form).
class ScopedThreadLocale {
 public:
  explicit ScopedThreadLocale(locale_t locale) : previous_(uselocale(locale)) {}
  ~ScopedThreadLocale() { uselocale(previous_); }
  ScopedThreadLocale(const ScopedThreadLocale&) = delete;
  ScopedThreadLocale& operator=(const ScopedThreadLocale&) = delete;

 private:
  const locale_t previous_;
};

// Formats ---------------------------------------------------------------------------------

// One piece of a strftime format: a conversion ("%H", "%OS", "%-d") or literal text.
struct FormatPiece {
  std::string text;
  bool conversion;
  char letter;  // the conversion's letter; 0 for literal text
};

std::vector<FormatPiece> SplitFormat(std::string_view format) {
  std::vector<FormatPiece> pieces;
  size_t i = 0;
  while (i < format.size()) {
    if (format[i] != '%' || i + 1 >= format.size()) {
      const size_t next = format.find('%', i + 1);
      const size_t end = next == std::string_view::npos ? format.size() : next;
      if (!pieces.empty() && !pieces.back().conversion) {
        pieces.back().text.append(format.substr(i, end - i));
      } else {
        pieces.push_back({std::string(format.substr(i, end - i)), false, 0});
      }
      i = end;
      continue;
    }
    size_t j = i + 1;
    // glibc's flags, field width and the E / O modifiers come before the letter.
    while (j < format.size() && std::strchr("_-0^#", format[j]) != nullptr) ++j;
    while (j < format.size() && std::isdigit(static_cast<unsigned char>(format[j]))) ++j;
    if (j < format.size() && (format[j] == 'E' || format[j] == 'O')) ++j;
    if (j >= format.size()) {  // a cut conversion at the end: keep it as text
      pieces.push_back({std::string(format.substr(i)), false, 0});
      break;
    }
    pieces.push_back({std::string(format.substr(i, j + 1 - i)), true, format[j]});
    i = j + 1;
  }
  return pieces;
}

// The format with the composite conversions written out (%T, %r, %R, %X, %D, %F, %x), so
// that the seconds and the year can be found in it.
std::string ExpandFormat(std::string_view format, locale_t locale, int depth = 0) {
  std::string out;
  for (const FormatPiece& piece : SplitFormat(format)) {
    std::string_view replacement;
    std::string nested;
    if (piece.conversion && depth < 3) {
      switch (piece.letter) {
        case 'T': replacement = "%H:%M:%S"; break;
        case 'R': replacement = "%H:%M"; break;
        case 'D': replacement = "%m/%d/%y"; break;
        case 'F': replacement = "%Y-%m-%d"; break;
        case 'r':
          nested = nl_langinfo_l(T_FMT_AMPM, locale);
          if (nested.empty()) nested = "%I:%M:%S %p";
          break;
        case 'X': nested = nl_langinfo_l(T_FMT, locale); break;
        case 'x': nested = nl_langinfo_l(D_FMT, locale); break;
        default: break;
      }
    }
    if (!nested.empty()) out += ExpandFormat(nested, locale, depth + 1);
    else if (!replacement.empty()) out += replacement;
    else out += piece.text;
  }
  return out;
}

// Removes the seconds and their separator: the unit after them when one follows directly
// ("%Hh%Mm%Ss" -> "%Hh%Mm"), else the separator before them ("%I:%M:%S %p" -> "%I:%M %p").
std::string RemoveSeconds(std::string_view format) {
  std::vector<FormatPiece> pieces = SplitFormat(format);
  for (size_t k = 0; k < pieces.size(); ++k) {
    if (!pieces[k].conversion || pieces[k].letter != 'S') continue;
    const bool literalAfter = k + 1 < pieces.size() && !pieces[k + 1].conversion;
    const bool literalBefore = k > 0 && !pieces[k - 1].conversion;
    bool unitAfter = false;
    if (literalAfter) {
      const auto first = static_cast<unsigned char>(pieces[k + 1].text[0]);
      unitAfter = std::isalnum(first) || first >= 0x80;
    }
    size_t from = k;
    size_t to = k + 1;
    if (unitAfter || (!literalBefore && literalAfter)) to = k + 2;
    else if (literalBefore) from = k - 1;
    pieces.erase(pieces.begin() + static_cast<std::ptrdiff_t>(from),
                 pieces.begin() + static_cast<std::ptrdiff_t>(to));
    break;
  }
  std::string out;
  for (const FormatPiece& piece : pieces) out += piece.text;
  // "%H시 %M분 %S초" loses its last field: no blank is left hanging at the end.
  while (!out.empty() && std::isspace(static_cast<unsigned char>(out.back()))) out.pop_back();
  return out;
}

std::string TimeFormat(locale_t locale, bool noSeconds) {
  const std::string full = ExpandFormat(nl_langinfo_l(T_FMT, locale), locale);
  return noSeconds ? RemoveSeconds(full) : full;
}

// The short date: the locale's date form, with a two-digit year widened to four so that
// the text names one date only and reads back to it.
std::string ShortDateFormat(locale_t locale) {
  std::string out;
  for (const FormatPiece& piece : SplitFormat(ExpandFormat(nl_langinfo_l(D_FMT, locale), locale))) {
    out += piece.conversion && piece.letter == 'y' ? std::string("%Y") : piece.text;
  }
  return out;
}

constexpr char kLongDateFormat[] = "%A %d %B %Y";

// Calendar ---------------------------------------------------------------------------------

// True when year-month-day is a date of the proleptic Gregorian calendar; fills the
// weekday (0 = Sunday) and the day of the year.
bool CalendarDate(int year, int month, int day, int* weekday, int* yearDay) {
  if (month < 1 || month > 12 || day < 1 || day > 31) return false;
  tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = 12;
  t.tm_yday = -1;  // stays so when timegm fails
  timegm(&t);
  if (t.tm_yday < 0) return false;
  // timegm moves 31 April to 1 May; a date that moved did not exist.
  if (t.tm_year != year - 1900 || t.tm_mon != month - 1 || t.tm_mday != day) return false;
  *weekday = t.tm_wday;
  *yearDay = t.tm_yday;
  return true;
}

// strftime_l of one format into out. Returns as GetTimeFormat.
int FormatInto(const char* format, const tm& t, locale_t locale, char* out, size_t size) {
  if (out == nullptr || size == 0) return 0;
  out[0] = '\0';
  // The text may be longer than out; format into a growing buffer first.
  std::string buffer(256, '\0');
  size_t length = 0;
  for (;;) {
    length = strftime_l(buffer.data(), buffer.size(), format, &t, locale);
    if (length > 0 || buffer.size() >= 16384) break;
    buffer.resize(buffer.size() * 4);
  }
  if (length == 0 || length + 1 > size) return 0;
  std::memcpy(out, buffer.data(), length + 1);
  return static_cast<int>(length + 1);
}

// Parsing --------------------------------------------------------------------------------

struct ParseCandidate {
  std::string format;
  bool hasDate;
  bool checksWeekday;  // the format reads a weekday name, which must fit the date
};

bool HasWeekday(std::string_view format) {
  for (const FormatPiece& piece : SplitFormat(format)) {
    if (piece.conversion && (piece.letter == 'A' || piece.letter == 'a')) return true;
  }
  return false;
}

void AddUnique(std::vector<std::string>* list, std::string format) {
  for (const std::string& known : *list) {
    if (known == format) return;
  }
  list->push_back(std::move(format));
}

// Every form the locale writes, and the ISO forms, alone and as date-then-time.
std::vector<ParseCandidate> ParseCandidates(locale_t locale) {
  std::vector<std::string> dates;
  AddUnique(&dates, ShortDateFormat(locale));
  // The locale's own short form too, for a two-digit year typed in.
  AddUnique(&dates, ExpandFormat(nl_langinfo_l(D_FMT, locale), locale));
  AddUnique(&dates, kLongDateFormat);
  AddUnique(&dates, "%Y-%m-%d");

  std::vector<std::string> times;
  AddUnique(&times, TimeFormat(locale, false));
  AddUnique(&times, TimeFormat(locale, true));
  // A locale with AM and PM words also reads the 12-hour forms (a locale without them
  // would read "12:30" as half past midnight).
  const bool hasDayHalves = nl_langinfo_l(AM_STR, locale)[0] != '\0' &&
                            nl_langinfo_l(PM_STR, locale)[0] != '\0';
  if (hasDayHalves) {
    const std::string twelve = ExpandFormat("%r", locale);
    AddUnique(&times, twelve);
    AddUnique(&times, RemoveSeconds(twelve));
  }
  AddUnique(&times, "%H:%M:%S");
  AddUnique(&times, "%H:%M");

  std::vector<ParseCandidate> candidates;
  for (const std::string& date : dates) candidates.push_back({date, true, HasWeekday(date)});
  for (const std::string& time : times) candidates.push_back({time, false, false});
  for (const std::string& date : dates) {
    for (const std::string& time : times) {
      candidates.push_back({date + " " + time, true, HasWeekday(date)});
    }
  }
  candidates.push_back({"%Y-%m-%dT%H:%M:%S", true, false});
  candidates.push_back({"%Y-%m-%dT%H:%M", true, false});
  return candidates;
}

bool IsBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// Reads text with one candidate; the whole text must be used.
bool TryParse(const std::string& text, const ParseCandidate& candidate, SYSTEMTIME* out) {
  tm t{};
  t.tm_wday = -1;
  const char* end = strptime(text.c_str(), candidate.format.c_str(), &t);
  if (end == nullptr) return false;
  while (IsBlank(*end)) ++end;
  if (*end != '\0') return false;
  if (t.tm_hour < 0 || t.tm_hour > 23 || t.tm_min < 0 || t.tm_min > 59 || t.tm_sec < 0 ||
      t.tm_sec > 59) {
    return false;
  }
  SYSTEMTIME st{};
  int year = 1899, month = 12, day = 30;  // the date of a text without one
  if (candidate.hasDate) {
    year = t.tm_year + 1900;
    month = t.tm_mon + 1;
    day = t.tm_mday;
    // The years a four-digit field holds, as for VarDateFromStr's date type.
    if (year < 100 || year > 9999) return false;
  }
  int weekday = 0;
  int yearDay = 0;
  if (!CalendarDate(year, month, day, &weekday, &yearDay)) return false;
  if (candidate.checksWeekday && t.tm_wday != weekday) return false;
  st.wYear = static_cast<uint16_t>(year);
  st.wMonth = static_cast<uint16_t>(month);
  st.wDay = static_cast<uint16_t>(day);
  st.wDayOfWeek = static_cast<uint16_t>(weekday);
  st.wHour = static_cast<uint16_t>(t.tm_hour);
  st.wMinute = static_cast<uint16_t>(t.tm_min);
  st.wSecond = static_cast<uint16_t>(t.tm_sec);
  *out = st;
  return true;
}

}  // namespace

int SetUserLocaleName(const char* name) {
  if (name == nullptr || name[0] == '\0') {
    std::lock_guard<std::mutex> lock(g_localeMutex);
    g_userLocale.reset();
    return 1;
  }
  LocalePtr locale = MakeLocale(name);
  if (!locale) return 0;
  std::lock_guard<std::mutex> lock(g_localeMutex);
  g_userLocale = std::move(locale);
  return 1;
}

int GetTimeFormat(const SYSTEMTIME& st, bool noSeconds, char* out, size_t size) {
  if (out != nullptr && size > 0) out[0] = '\0';
  if (st.wHour > 23 || st.wMinute > 59 || st.wSecond > 59) return 0;
  const LocalePtr locale = UserLocale();
  tm t{};
  t.tm_year = 70;
  t.tm_mday = 1;
  t.tm_wday = 4;
  t.tm_hour = st.wHour;
  t.tm_min = st.wMinute;
  t.tm_sec = st.wSecond;
  const std::string format = TimeFormat(locale.get(), noSeconds);
  return FormatInto(format.c_str(), t, locale.get(), out, size);
}

int GetDateFormat(const SYSTEMTIME& st, bool shortDate, char* out, size_t size) {
  if (out != nullptr && size > 0) out[0] = '\0';
  int weekday = 0;
  int yearDay = 0;
  if (st.wYear < 1601 || st.wYear > 30827 ||
      !CalendarDate(st.wYear, st.wMonth, st.wDay, &weekday, &yearDay)) {
    return 0;
  }
  const LocalePtr locale = UserLocale();
  tm t{};
  t.tm_year = st.wYear - 1900;
  t.tm_mon = st.wMonth - 1;
  t.tm_mday = st.wDay;
  t.tm_wday = weekday;
  t.tm_yday = yearDay;
  const std::string format = shortDate ? ShortDateFormat(locale.get()) : kLongDateFormat;
  return FormatInto(format.c_str(), t, locale.get(), out, size);
}

std::string GetNumberFormat(long long value) {
  const LocalePtr locale = UserLocale();
  std::string separator = nl_langinfo_l(THOUSEP, locale.get());
  std::string grouping = nl_langinfo_l(GROUPING, locale.get());
  if (separator.empty() || grouping.empty() || grouping[0] <= 0 || grouping[0] == CHAR_MAX) {
    separator = ",";
    grouping = "\3";
  }
  const unsigned long long magnitude =
      value < 0 ? 0ULL - static_cast<unsigned long long>(value)
                : static_cast<unsigned long long>(value);
  const std::string digits = std::to_string(magnitude);

  // Groups from the right: each grouping byte is one group's size; the last one repeats,
  // and CHAR_MAX (or a negative byte) ends the grouping.
  std::vector<std::string_view> groups;
  size_t end = digits.size();
  size_t index = 0;
  int groupSize = grouping[0];
  while (end > 0) {
    if (groupSize <= 0 || groupSize == CHAR_MAX || static_cast<size_t>(groupSize) >= end) {
      groups.emplace_back(digits.data(), end);
      break;
    }
    groups.emplace_back(digits.data() + end - static_cast<size_t>(groupSize),
                        static_cast<size_t>(groupSize));
    end -= static_cast<size_t>(groupSize);
    if (index + 1 < grouping.size()) groupSize = grouping[++index];
  }
  std::string out = value < 0 ? "-" : "";
  for (size_t i = groups.size(); i > 0; --i) {
    out.append(groups[i - 1]);
    if (i > 1) out += separator;
  }
  return out;
}

int VarDateFromStr(const char* text, const char* localeName, uint32_t flags, SYSTEMTIME* out) {
  if (text == nullptr || out == nullptr) return 0;
  std::string_view trimmed(text);
  while (!trimmed.empty() && IsBlank(trimmed.front())) trimmed.remove_prefix(1);
  while (!trimmed.empty() && IsBlank(trimmed.back())) trimmed.remove_suffix(1);
  if (trimmed.empty()) return 0;
  const LocalePtr locale = localeName != nullptr ? NamedLocale(localeName) : UserLocale();
  if (!locale) return 0;

  const std::string input(trimmed);
  SYSTEMTIME result{};
  bool found = false;
  {
    const ScopedThreadLocale threadLocale(locale.get());
    for (const ParseCandidate& candidate : ParseCandidates(locale.get())) {
      if (TryParse(input, candidate, &result)) {
        found = true;
        break;
      }
    }
  }
  if (!found) return 0;
  if (flags & VAR_TIMEVALUEONLY) {
    result.wYear = 1899;
    result.wMonth = 12;
    result.wDay = 30;
    result.wDayOfWeek = 6;  // a Saturday
  }
  if (flags & VAR_DATEVALUEONLY) {
    result.wHour = 0;
    result.wMinute = 0;
    result.wSecond = 0;
  }
  result.wMilliseconds = 0;
  *out = result;
  return 1;
}
