/*
 * Keeps a bounded text log in one fixed array and formats the lines that go into it. Event formats
 * its message, puts the local date and time before it and goes through Printf to Append, where the
 * text is trimmed and room is made under the lock. Dropping lines moves the rest to the front, so
 * the oldest line starts at offset 0 and new text goes in at used_.
 */
#include "agent/agent_log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/system_time.h"
#include "shared/text_utils.h"

namespace {

// The position just after the n-th line feed of text[0, length), or length when the text
// has fewer line feeds (the rest is at most one unfinished line).
size_t SkipLines(const char* text, size_t length, size_t n) {
  size_t position = 0;
  while (n > 0 && position < length) {
    const void* feed = std::memchr(text + position, '\n', length - position);
    if (feed == nullptr) return length;
    position = static_cast<size_t>(static_cast<const char*>(feed) - text) + 1;
    --n;
  }
  return position;
}

}  // namespace

// The last character decides whether an unfinished line is added: "a\nb\n" and "a\nb" both count
// 2.
size_t CAgentLog::CountLines(const char* text) {
  if (text == nullptr || text[0] == '\0') return 0;
  size_t lines = 0;
  const char* last = text;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p == '\n') ++lines;
    last = p;
  }
  return *last == '\n' ? lines : lines + 1;
}

void CAgentLog::Append(const char* text) {
  if (text == nullptr || text[0] == '\0') return;
  size_t length = std::strlen(text);
  size_t textLines = CountLines(text);
  // A text of more lines than the log holds keeps its newest lines.
  if (textLines > kAgentLogMaxLines) {
    // With 43 lines and room for 40, the first 3 are skipped.
    const size_t skip = SkipLines(text, length, textLines - kAgentLogMaxLines);
    text += skip;
    length -= skip;
    textLines = kAgentLogMaxLines;
  }
  // And one longer than the whole area keeps its newest bytes.
  if (length > kAgentLogTextSize - 1) {
    // textLines is not counted again: a text this long fills the area, so the loop below empties
    // the log anyway.
    text += length - (kAgentLogTextSize - 1);
    length = kAgentLogTextSize - 1;
  }

  MutexLock guard(lock_);
  const size_t logLines = CountLines(text_);
  // An unfinished last line and the text continuing it count as two lines, so a line may be
  // dropped early but the bound holds.
  if (logLines + textLines > kAgentLogMaxLines) {
    DropOldestLinesLocked(logLines + textLines - kAgentLogMaxLines);
  }
  while (used_ > 0 && used_ + length > kAgentLogTextSize - 1) DropOldestLinesLocked(1);
  std::memcpy(text_ + used_, text, length);
  used_ += length;
  text_[used_] = '\0';
}

void CAgentLog::Printf(const char* format, ...) {
  char text[kAgentLogPrintfRoom + 1];
  va_list args;
  va_start(args, format);
  const int written = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  // Only a negative result is a failure; a larger one than the buffer means the text was cut, and
  // the cut text is appended.
  if (written < 0) return;
  Append(text);
}

void FormatLocalNow(char* date, size_t dateSize, char* time, size_t timeSize, bool noSeconds) {
  // One clock reading serves both parts, so they agree even at midnight.
  SYSTEMTIME now;
  GetLocalTime(&now);
  if (!FormatDateText(now, date, dateSize, true)) date[0] = '\0';
  if (!FormatTimeText(now, time, timeSize, noSeconds)) time[0] = '\0';
}

void CAgentLog::Event(const char* format, ...) {
  va_list args;
  va_start(args, format);
  EventV(format, args);
  va_end(args);
}

void CAgentLog::EventV(const char* format, va_list args) {
  char message[kAgentLogEventRoom + 1];
  const int written = std::vsnprintf(message, sizeof message, format, args);
  if (written < 0) return;
  char date[128];
  char time[128];
  FormatLocalNow(date, sizeof date, time, sizeof time, true);
  // At most 127 + 1 + 127 + 2 + 1023 + 1 = 1281 characters, within Printf's room, so the line feed
  // is not cut off.
  Printf("%s %s: %s\n", date, time, message);
}

std::string CAgentLog::GetText() const {
  MutexLock guard(lock_);
  return std::string(text_, used_);
}

void CAgentLog::Clear() {
  MutexLock guard(lock_);
  used_ = 0;
  text_[0] = '\0';
}

void CAgentLog::DropOldestLines(size_t n) {
  MutexLock guard(lock_);
  DropOldestLinesLocked(n);
}

void CAgentLog::DropOldestLinesLocked(size_t n) {
  // With fewer line feeds than n the unfinished last line goes too.
  const size_t drop = SkipLines(text_, used_, n);
  // The extra byte moves the NUL along with the remaining text.
  std::memmove(text_, text_ + drop, used_ - drop + 1);
  used_ -= drop;
}

std::string EscapeLogText(const char* text) {
  std::string escaped;
  if (text == nullptr) return escaped;
  for (const char* c = text; *c != '\0'; ++c) {
    // Unsigned, so that bytes from 0x80 up are not taken for control characters where char is
    // signed; they pass unchanged.
    const auto byte = static_cast<unsigned char>(*c);
    switch (byte) {
      case '\n':
        escaped += "\\n";
        break;
      case '\r':
        escaped += "\\r";
        break;
      case '\t':
        escaped += "\\t";
        break;
      case '\\':
        // Doubling the backslash keeps a typed "\n" distinct from an escaped line feed.
        escaped += "\\\\";
        break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          char hex[8];
          std::snprintf(hex, sizeof hex, "\\x%02X", byte);
          escaped += hex;
        } else {
          escaped.push_back(*c);
        }
    }
  }
  return escaped;
}
