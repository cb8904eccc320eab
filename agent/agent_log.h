// CAgentLog: the agent's short log, kept in memory only, which consoles read like the
// console of a game server (ReqReadConsole on the agent's own address).
//
// The text is lines, each ended by a line feed, the oldest first; text after the last
// line feed counts as one more line. It holds at most kAgentLogMaxLines lines and at most
// kAgentLogTextSize - 1 bytes: an append drops the oldest whole lines first, as many as
// the new text needs, and text longer than the whole log keeps only its newest part.
//
// Threads: every thread of the agent writes the log. The lock guards the text; it is the
// innermost lock of the agent: it may be taken while any other agent lock is held, and
// nothing else is taken while it is held.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>

#include "platform/thread_annotations.h"

// text with every control character (below 0x20, and 0x7F) and backslash written as an
// escape ("\n", "\r", "\t", "\\", else "\xNN"), so that text from the network put into a
// log line can neither end that line nor forge another.
// Null gives "".
std::string EscapeLogText(const char* text);

// The local date in the short form and the local time, with or without seconds, in the
// user's locale. A part that cannot be formatted is "".
void FormatLocalNow(char* date, size_t dateSize, char* time, size_t timeSize, bool noSeconds);

inline constexpr size_t kAgentLogMaxLines = 40;
inline constexpr size_t kAgentLogEventRoom = 1023;  // characters of one event line's message
inline constexpr size_t kAgentLogTextSize = 3200;  // the text area, its NUL included
inline constexpr size_t kAgentLogPrintfRoom = 2079;  // characters one Printf appends

class CAgentLog {
 public:
  CAgentLog() = default;
  CAgentLog(const CAgentLog&) = delete;  // one log per agent
  CAgentLog& operator=(const CAgentLog&) = delete;

  // Appends text (null: nothing) as it stands, dropping the oldest lines as said above.
  void Append(const char* text);

  // Formats printf-style, cut to kAgentLogPrintfRoom characters, and appends.
  void Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));

  // One event line: "%s %s: %s\n" with the local short date, the local time without
  // seconds and the message formatted printf-style (cut to kAgentLogEventRoom characters).
  void Event(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void EventV(const char* format, va_list args) __attribute__((format(printf, 2, 0)));

  // A copy of the whole text.
  std::string GetText() const;

  // The text becomes empty.
  void Clear();

  // Removes the first n whole lines, or all when there are fewer.
  void DropOldestLines(size_t n);

  // The number of lines of text by the rule above (0 for null or "").
  static size_t CountLines(const char* text);

 private:
  void DropOldestLinesLocked(size_t n) REQUIRES(lock_);

  mutable Mutex lock_;
  char text_[kAgentLogTextSize] GUARDED_BY(lock_) = {};  // always NUL-terminated
  size_t used_ GUARDED_BY(lock_) = 0;                    // characters before the NUL
};
