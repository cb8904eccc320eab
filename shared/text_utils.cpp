#include "shared/text_utils.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <strings.h>
#include <system_error>
#include <vector>

#include "platform/file_info.h"
#include "platform/file_version.h"
#include "platform/local_host.h"
#include "platform/locale_text.h"
#include "platform/os_info.h"
#include "platform/process_affinity.h"
#include "platform/system_time.h"
#include "platform/trace.h"

namespace {

// Copies text into out when it fits with its NUL; otherwise out becomes "".
// Returns true when it fitted.
bool CopyWhole(std::string_view text, char* out, size_t outSize) {
  if (outSize == 0) return false;
  if (text.size() >= outSize) {
    out[0] = '\0';
    return false;
  }
  std::memcpy(out, text.data(), text.size());
  out[text.size()] = '\0';
  return true;
}

// Copies at most outSize - 1 characters of text into out, always NUL-terminated.
void CopyCut(std::string_view text, char* out, size_t outSize) {
  if (outSize == 0) return;
  size_t n = text.size() < outSize - 1 ? text.size() : outSize - 1;
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

bool IsBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

}  // namespace

// Paths ----------------------------------------------------------------------------------

char* GetProgramFolder(ModuleHandle module, char* buffer, size_t size) {
  if (size == 0) return nullptr;
  size_t length = GetModuleFileName(module, buffer, size);
  if (length == 0) {
    buffer[0] = '\0';
    return nullptr;
  }
  char* slash = std::strrchr(buffer, kPathSeparator);
  char* end = slash ? slash + 1 : buffer;
  *end = '\0';
  return end;
}

char* JoinPath(const char* folder, const char* name, char* output, size_t outSize) {
  constexpr size_t kMaxFolder = 254;
  std::string_view f(folder);
  std::string_view n(name);
  if (!n.empty() && n.front() == kPathSeparator) n.remove_prefix(1);
  if (f.size() > kMaxFolder) {
    if (outSize > 0) output[0] = '\0';
    return output;
  }
  std::string joined(f);
  if (joined.empty() || joined.back() != kPathSeparator) joined += kPathSeparator;
  joined += n;
  CopyWhole(joined, output, outSize);
  return output;
}

// Text -----------------------------------------------------------------------------------

std::string ErrnoText(int error) { return std::system_category().message(error); }

char* TrimWhiteSpace(char* text) {
  size_t length = std::strlen(text);
  size_t start = 0;
  while (start < length && IsBlank(text[start])) ++start;
  size_t end = length;
  while (end > start && IsBlank(text[end - 1])) --end;
  std::memmove(text, text + start, end - start);
  text[end - start] = '\0';
  return text;
}

int ReplaceAll(char* text, size_t textSize, const char* key, const char* replacement) {
  std::string_view k(key);
  if (k.empty()) return 1;
  std::string_view source(text);
  std::string result;
  size_t from = 0;
  for (size_t at = source.find(k); at != std::string_view::npos; at = source.find(k, from)) {
    result.append(source, from, at - from);
    result += replacement;
    from = at + k.size();
  }
  if (from == 0) return 1;  // no occurrence
  result.append(source, from, std::string_view::npos);
  if (result.size() >= textSize) return 0;
  std::memcpy(text, result.c_str(), result.size() + 1);
  return 1;
}

int ReplaceNumber(char* text, size_t textSize, const char* key, long number) {
  char digits[24];
  std::snprintf(digits, sizeof digits, "%ld", number);
  return ReplaceAll(text, textSize, key, digits);
}

int FormatMessageText(char* output, size_t outSize, const char* tmpl,
                      std::initializer_list<FormatInsert> inserts) {
  std::optional<std::string> text =
      FormatMessageFromString(tmpl, std::span<const FormatInsert>(inserts.begin(), inserts.size()));
  if (!text) {
    if (outSize > 0) output[0] = '\0';
    return 0;
  }
  CopyCut(*text, output, outSize);
  return 1;
}

char* CTokenizer::Next(char* text, const char* separators) {
  if (text != nullptr) {
    position_ = text;
    end_ = text + std::strlen(text);
  }
  if (position_ == nullptr || position_ >= end_) return nullptr;
  char* token = position_;
  char* stop = token + std::strcspn(token, separators);
  if (stop < end_) {
    *stop = '\0';
    position_ = stop + 1;
    while (position_ < end_ && std::strchr(separators, *position_) != nullptr) ++position_;
  } else {
    position_ = end_;
  }
  return token;
}

size_t SplitCommandLine(const char* text, char** parts, size_t count, char separator) {
  constexpr size_t kBufferSize = 1024;
  // The parts point into this buffer until the thread's next call.
  static thread_local char buffer[kBufferSize];

  for (size_t i = 0; i < count; ++i) parts[i] = nullptr;
  CopyCut(text, buffer, kBufferSize);
  if (count < 2) return 0;

  // Removes the character at p by moving the rest of the text one to the left.
  auto remove_char = [](char* p) { std::memmove(p, p + 1, std::strlen(p + 1) + 1); };

  char* p = buffer;
  for (size_t i = 0; i + 1 < count; ++i) {
    while (*p == ' ') ++p;
    char* sep = std::strchr(p, separator);
    char* quote = std::strchr(p, '"');
    bool last = false;
    if (quote == nullptr || (sep != nullptr && sep < quote)) {
      // A separator (or the end) ends the part.
      if (sep != nullptr) {
        *sep = '\0';
      } else {
        last = true;
      }
      parts[i] = p;
      if (last) return i + 1;
      p = sep + 1;
      continue;
    }
    // A quoted stretch: it may begin inside the part, and the part ends at the first
    // separator behind its closing quote.
    char* close = std::strchr(quote + 1, '"');
    if (close == nullptr) {
      remove_char(quote);
      parts[i] = p;
      return i + 1;
    }
    char* end_sep = std::strchr(close + 1, separator);
    remove_char(close);  // the closing quote first, so the opening one is still at quote
    remove_char(quote);
    parts[i] = p;
    if (end_sep == nullptr) return i + 1;
    end_sep -= 2;  // the text before it moved two to the left
    *end_sep = '\0';
    p = end_sep + 1;
  }
  // count - 1 parts are stored; any text left over is dropped.
  return count - 1;
}

// Versions and platform --------------------------------------------------------------------

int GetFileVersionText(const char* path, char* output, size_t outSize) {
  std::string version;
  if (ReadEmbeddedFileVersion(path, &version) == 0) return 0;
  for (char& c : version) {
    if (c == '(') c = '{';
    if (c == ')') c = '}';
  }
  CopyCut(version, output, outSize);
  return 1;
}

int IsWindowsNT() {
  OSVERSIONINFO info;
  return GetVersionEx(&info) != 0 && info.dwPlatformId == VER_PLATFORM_WIN32_NT ? 1 : 0;
}

int IsWindows9x() {
  OSVERSIONINFO info;
  return GetVersionEx(&info) != 0 && info.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS ? 1 : 0;
}

int IsNtServer(const char* serverName) {
  if (!IsWindowsNT()) return 0;
  return IsServerMachine(serverName);
}

int GetFileTimeAndSize(const char* path, FILETIME* lastWrite, uint32_t* size) {
  return GetFileLastWriteAndSize(path, lastWrite, size);
}

int SetAffinityIfSupported(pid_t process, uint32_t mask) {
  return SetProcessAffinityMask(process, mask);
}

// Debugger traces ---------------------------------------------------------------------------

void TraceDebug(const char* format, ...) {
  if (!IsTraceEnabled()) return;
  char text[511 + 1];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, 511, format, args);  // at most 510 characters
  va_end(args);
  std::strcat(text, "\n");
  OutputDebugString(text);
}

void TraceBox(const char* format, ...) {
  if (!IsTraceEnabled()) return;
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);  // at most 511 characters
  va_end(args);
  std::string line = "TRACE: ";
  line += text;
  line += '\n';
  OutputDebugString(line.c_str());
}

// Game server addresses ------------------------------------------------------------------------

char* FormatServerAddress(uint32_t address, uint16_t port, char* output, size_t outSize) {
  // The address is in socket byte order: the first octet is the lowest byte in memory.
  unsigned char octets[4];
  std::memcpy(octets, &address, 4);
  char text[kServerAddressTextSize];
  if (port != 0) {
    std::snprintf(text, sizeof text, "%d.%d.%d.%d:%d", octets[0], octets[1], octets[2],
                  octets[3], port);
  } else {
    std::snprintf(text, sizeof text, "%d.%d.%d.%d", octets[0], octets[1], octets[2], octets[3]);
  }
  CopyWhole(text, output, outSize);
  return output;
}

namespace {

// The decimal value of an all-digit token, or -1 when it holds anything else or exceeds
// max. An empty token counts as 0.
long ParseDecimalToken(const char* token, long max) {
  long value = 0;
  for (const char* p = token; *p; ++p) {
    if (*p < '0' || *p > '9') return -1;
    value = value * 10 + (*p - '0');
    if (value > max) return -1;  // checked per digit, so long runs never overflow
  }
  return value;
}

}  // namespace

int ParseServerAddress(const char* text, uint32_t* address, uint16_t* port) {
  constexpr size_t kMaxText = 99;
  if (std::strlen(text) > kMaxText) return 0;
  char copy[kMaxText + 1];
  std::strcpy(copy, text);

  unsigned char octets[4] = {0, 0, 0, 0};
  bool is_default = false;
  bool has_port = false;
  long port_value = 0;
  int number = 0;  // the next token's number: 0-3 address bytes, 4 the port
  CTokenizer tokenizer;
  for (char* token = tokenizer.Next(copy, ".:"); token != nullptr && number <= 4;
       token = tokenizer.Next(nullptr, ".:")) {
    if (number == 0 && strcasecmp(token, kDefaultAddressWord) == 0) {
      is_default = true;
      number = 4;
      continue;
    }
    long value = ParseDecimalToken(token, number == 4 ? 65535 : 255);
    if (value < 0) return 0;
    if (number == 4) {
      has_port = true;
      port_value = value;
    } else {
      octets[number] = static_cast<unsigned char>(value);
    }
    ++number;
  }
  if (number < 4) return 0;
  uint32_t value = 0;
  if (!is_default) std::memcpy(&value, octets, 4);
  *address = value;
  if (has_port && port != nullptr) *port = static_cast<uint16_t>(port_value);
  return 1;
}

// Local host ----------------------------------------------------------------------------------

void GetLocalAddresses(uint32_t* addresses, uint32_t* count) {
  std::vector<uint32_t> found = GetLocalIPv4Addresses();
  uint32_t n = 0;
  for (uint32_t a : found) {
    if (n >= *count) break;
    addresses[n++] = a;
  }
  *count = n;
}

// Date, time and numbers -------------------------------------------------------------------------

int FormatTimeText(const SYSTEMTIME& st, char* output, size_t outSize, bool noSeconds) {
  return GetTimeFormat(st, noSeconds, output, outSize);
}

int FormatDateText(const SYSTEMTIME& st, char* output, size_t outSize, bool shortDate) {
  return GetDateFormat(st, shortDate, output, outSize);
}

std::string FormatThousands(long long value) {
  // The grouped text of an integer carries no decimals in any locale; nothing is cut
  // (a cut at "." would lose every digit after the first group where "." groups digits).
  return GetNumberFormat(value);
}

int ParseDateTimeText(const char* text, uint32_t flags, const char* localeName, SYSTEMTIME* out,
                      bool wantTime, bool wantDate) {
  constexpr size_t kMaxText = 299;
  if (std::strlen(text) > kMaxText) return 0;
  SYSTEMTIME parsed;
  if (VarDateFromStr(text, localeName, flags, &parsed) == 0) return 0;
  if (wantDate) {
    out->wYear = parsed.wYear;
    out->wMonth = parsed.wMonth;
    out->wDayOfWeek = parsed.wDayOfWeek;
    out->wDay = parsed.wDay;
  }
  if (wantTime) {
    out->wHour = parsed.wHour;
    out->wMinute = parsed.wMinute;
    out->wSecond = parsed.wSecond;
    out->wMilliseconds = 0;
  }
  return 1;
}
