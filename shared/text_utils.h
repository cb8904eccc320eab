// Text and system utilities: program folder and paths, trimming and replacing, version
// text, platform tests, debugger traces, the text form of a game server's address, message
// inserts, processor affinity, command-line splitting, the local host's addresses, and
// date, time and number text.
//
// Functions work on caller-supplied single-byte buffers and return 1 for success and 0
// for failure unless said otherwise. Every function that writes into a buffer takes its
// size and never writes past it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <sys/types.h>

#include "platform/format_message.h"
#include "platform/module_path.h"
#include "platform/win_types.h"

// Paths ----------------------------------------------------------------------------------

inline constexpr char kPathSeparator = '/';

// The module's full file name cut after its last '/'; the trailing '/' stays, so joining a
// file name gives a full path. Returns the position of the new end (the NUL in buffer), or
// null when the name cannot be had or does not fit (buffer then holds "").
char* GetProgramFolder(ModuleHandle module, char* buffer, size_t size);

// output = folder, a '/' unless the folder already ends with one, then the name without
// one leading '/'. The folder is at most 254 characters. Returns output; when the folder
// is too long or the result does not fit in outSize, output holds "" (a cut path would
// name another file).
char* JoinPath(const char* folder, const char* name, char* output, size_t outSize);

// Text -----------------------------------------------------------------------------------

// Removes leading and trailing white space in place; returns text.
char* TrimWhiteSpace(char* text);

// The system's text of an errno value ("No such file or directory"), for the reasons that
// log lines and error boxes give.
std::string ErrnoText(int error);

// Replaces every occurrence of key in text (a buffer of textSize bytes) by replacement,
// in one pass from left to right: text that a replacement brings in is not searched
// again, so a replacement that holds its own key ends like any other. 1 on success; 0 when
// the result would not fit, and text is then unchanged. An empty key changes nothing.
int ReplaceAll(char* text, size_t textSize, const char* key, const char* replacement);

// ReplaceAll with the number's decimal text.
int ReplaceNumber(char* text, size_t textSize, const char* key, long number);

// Message text with inserts (see platform/format_message.h for the template rules). The
// result is cut to outSize - 1 characters. 1 on success; 0 when the template is malformed,
// and output is then "".
int FormatMessageText(char* output, size_t outSize, const char* tmpl,
                      std::initializer_list<FormatInsert> inserts);

// Cuts text into tokens in place. The text belongs to the caller and each token's end is
// overwritten with a NUL.
class CTokenizer {
 public:
  // The next token, or null at the end. With text non-null the walk starts over text.
  // The token runs up to the first separator (or the end); the walk then moves over every
  // further separator. Separators at the very start are not skipped, so the first token
  // is then empty; runs of separators between tokens give no empty tokens.
  char* Next(char* text, const char* separators);

 private:
  char* position_ = nullptr;
  char* end_ = nullptr;
};

// Splits a command line (at most 1023 characters are taken) into parts at the separator;
// double quotes group and are removed, and blanks before each part are skipped. At most
// count - 1 parts are stored in parts[0..]; every other entry is null. The parts point
// into one static buffer per thread and stay valid until that thread's next call.
// Returns the number of parts stored: parts[0 .. result - 1] are never null. Text left
// over when count - 1 parts are stored is dropped.
size_t SplitCommandLine(const char* text, char** parts, size_t count, char separator);

// Versions and platform --------------------------------------------------------------------

// 1 and the file's embedded file version with every '(' changed into '{' and every ')'
// into '}', cut to outSize - 1 characters; 0 when the file has none.
int GetFileVersionText(const char* path, char* output, size_t outSize);

int IsWindowsNT();  // 1: Linux counts as the Windows NT platform
int IsWindows9x();  // 0

// 1 when the named machine reports itself as a server, else 0.
int IsNtServer(const char* serverName);

// 1 when the path exists: its last-write time and the low 32 bits of its size (each out
// may be null); 0 when nothing is found.
int GetFileTimeAndSize(const char* path, FILETIME* lastWrite, uint32_t* size);

// Limits the process to the processors of mask (bit 0 = processor 0). 1 on success.
int SetAffinityIfSupported(pid_t process, uint32_t mask);

// Debugger traces ---------------------------------------------------------------------------

// The formatted text (cut to 510 characters) and "\n" to the debugger's output.
void TraceDebug(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The formatted text (cut to 511 characters) to the same output, as "TRACE: " and the
// text and "\n": the stand-in for a message box captioned "TRACE" on a host with no desktop.
void TraceBox(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Game server addresses ------------------------------------------------------------------------

// The word that stands for the host's default address (address 0).
inline constexpr const char kDefaultAddressWord[] = "(Default)";

// Longest key form: "255.255.255.255:65535" and its NUL.
inline constexpr size_t kServerAddressTextSize = 22;

// output = the four address bytes in memory order as "%d.%d.%d.%d", then ":%d" with the
// port when the port is not 0. Address 0 gives 0.0.0.0. Returns output ("" when outSize
// is too small).
char* FormatServerAddress(uint32_t address, uint16_t port, char* output, size_t outSize);

// Reads four dotted decimal numbers, or the default-address word (letter case ignored),
// optionally followed by a colon and the port. 1 with the address (and the port when port
// is not null and the text has one; otherwise the port is left as it was); 0 when the
// text is longer than 99 characters, has fewer than four numbers, a token that is not
// all digits, a number above 255 or a port above 65535. Tokens after the port are ignored.
int ParseServerAddress(const char* text, uint32_t* address, uint16_t* port);

// Local host ----------------------------------------------------------------------------------

// Copies up to *count of the host's IPv4 addresses (socket byte order; non-loopback
// addresses first) into addresses; *count becomes the number copied.
void GetLocalAddresses(uint32_t* addresses, uint32_t* count);

// Date, time and numbers -------------------------------------------------------------------------

// The time of day in the user's locale, without seconds when noSeconds. Returns the bytes
// written with the NUL, 0 on failure.
int FormatTimeText(const SYSTEMTIME& st, char* output, size_t outSize, bool noSeconds);

// The date in the user's locale: short form when shortDate, else long. Return as above.
int FormatDateText(const SYSTEMTIME& st, char* output, size_t outSize, bool shortDate);

// The number with the user's digit grouping, never with decimals.
std::string FormatThousands(long long value);

// Reads a date and/or time text (at most 299 characters) in the locale (null: the
// user's). 0 when it is rejected, and out is unchanged. Otherwise 1: when wantDate, the
// year, month, day of week and day are set; when wantTime, hour, minute and second, and
// milliseconds 0. Fields not asked for stay as they were.
int ParseDateTimeText(const char* text, uint32_t flags, const char* localeName, SYSTEMTIME* out,
                      bool wantTime, bool wantDate);
