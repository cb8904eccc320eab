#include "platform/ini_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_write.h"
#include "platform/last_error.h"
#include "platform/win_errors.h"

namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

char FoldCase(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (FoldCase(a[i]) != FoldCase(b[i])) return false;
  }
  return true;
}

// One line of the file, as offsets into its text.
struct IniLine {
  enum Kind { kOther, kSection, kEntry };
  Kind kind = kOther;
  size_t begin = 0;        // first byte of the line
  size_t next = 0;         // first byte of the next line (the text's size for the last)
  bool hasEnd = false;     // the line ends with LF (the last line may not)
  std::string_view name;   // trimmed section or entry name
  std::string_view value;  // trimmed value of an entry
};

std::vector<IniLine> ParseLines(std::string_view text) {
  std::vector<IniLine> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    IniLine line;
    line.begin = pos;
    const size_t lf = text.find('\n', pos);
    line.hasEnd = lf != std::string_view::npos;
    line.next = line.hasEnd ? lf + 1 : text.size();
    // The CR of a CR LF ending is a blank and goes with the trimming.
    const std::string_view content =
        Trim(text.substr(pos, (line.hasEnd ? lf : text.size()) - pos));
    if (!content.empty() && content.front() == '[') {
      line.kind = IniLine::kSection;
      const std::string_view inner = content.substr(1);
      line.name = Trim(inner.substr(0, inner.find(']')));
    } else if (!content.empty() && content.front() != ';') {
      const size_t equals = content.find('=');
      if (equals != std::string_view::npos) {
        line.kind = IniLine::kEntry;
        line.name = Trim(content.substr(0, equals));
        line.value = Trim(content.substr(equals + 1));
      }
    }
    lines.push_back(line);
    pos = line.next;
  }
  return lines;
}

constexpr size_t kNone = static_cast<size_t>(-1);

size_t FindSection(const std::vector<IniLine>& lines, std::string_view name) {
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].kind == IniLine::kSection && SameName(lines[i].name, name)) return i;
  }
  return kNone;
}

// The index after the last line of the section whose header is at index header.
size_t SectionEnd(const std::vector<IniLine>& lines, size_t header) {
  size_t i = header + 1;
  while (i < lines.size() && lines[i].kind != IniLine::kSection) ++i;
  return i;
}

size_t FindEntry(const std::vector<IniLine>& lines, size_t header, std::string_view name) {
  const size_t end = SectionEnd(lines, header);
  for (size_t i = header + 1; i < end; ++i) {
    if (lines[i].kind == IniLine::kEntry && SameName(lines[i].name, name)) return i;
  }
  return kNone;
}

enum class ReadResult { kRead, kMissing, kUnusable };

// The whole file into text. kMissing: no such file; kUnusable: not a regular file, too
// large or unreadable (text is then empty).
ReadResult ReadWholeFile(const char* path, std::string* text) {
  text->clear();
  // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused below.
  const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return errno == ENOENT ? ReadResult::kMissing : ReadResult::kUnusable;
  struct stat info {};
  const bool read = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
                    ReadToEnd(fd, kIniMaxFileSize, text);
  close(fd);
  return read ? ReadResult::kRead : ReadResult::kUnusable;
}

// The file as text; a file that cannot be read is an empty one.
std::string ReadForLookup(const char* path) {
  std::string text;
  if (path == nullptr || ReadWholeFile(path, &text) != ReadResult::kRead) text.clear();
  return text;
}

// The value of section/key with its quotes stripped; false when either is missing.
bool LookUp(const std::vector<IniLine>& lines, const char* section, const char* key,
            std::string_view* value) {
  const size_t header = FindSection(lines, Trim(section));
  if (header == kNone) return false;
  const size_t entry = FindEntry(lines, header, Trim(key));
  if (entry == kNone) return false;
  std::string_view found = lines[entry].value;
  found = found.substr(0, found.find('\0'));  // the text a C caller can see
  if (found.size() >= 2 && (found.front() == '"' || found.front() == '\'') &&
      found.back() == found.front()) {
    found = found.substr(1, found.size() - 2);
  }
  *value = found;
  return true;
}

uint32_t CopyValue(std::string_view value, char* out, uint32_t size) {
  const size_t n = std::min<size_t>(value.size(), size - 1);
  std::memcpy(out, value.data(), n);
  out[n] = '\0';
  return static_cast<uint32_t>(n);
}

// Whole names only: a name cut short could name another section or entry.
uint32_t CopyList(const std::vector<std::string_view>& names, char* out, uint32_t size) {
  if (size < 2) {
    out[0] = '\0';
    return 0;
  }
  size_t pos = 0;
  for (const std::string_view name : names) {
    if (pos + name.size() + 2 > size) {  // the name, its NUL and the list's last NUL
      std::memset(out + pos, 0, size - pos);
      return size - 2;
    }
    std::memcpy(out + pos, name.data(), name.size());
    pos += name.size();
    out[pos++] = '\0';
  }
  out[pos] = '\0';
  if (pos == 0) out[1] = '\0';  // an empty list reads as "" and as a list ended at once
  return static_cast<uint32_t>(pos);
}

// Names of the given kind in [first, end), each once, without empty ones or ones that a
// NUL would cut.
std::vector<std::string_view> ListNames(const std::vector<IniLine>& lines, IniLine::Kind kind,
                                        size_t first, size_t end) {
  std::vector<std::string_view> names;
  for (size_t i = first; i < end; ++i) {
    const std::string_view name = lines[i].name;
    if (lines[i].kind != kind || name.empty() || name.find('\0') != std::string_view::npos) {
      continue;
    }
    const bool seen = std::any_of(names.begin(), names.end(),
                                  [&](std::string_view other) { return SameName(other, name); });
    if (!seen) names.push_back(name);
  }
  return names;
}

bool HoldsAny(std::string_view text, const char* characters) {
  return text.find_first_of(characters) != std::string_view::npos;
}

bool IsWritableSection(std::string_view name) {
  return !name.empty() && !HoldsAny(name, "]\r\n");
}

bool IsWritableKey(std::string_view name) {
  return !name.empty() && !HoldsAny(name, "=\r\n") && name.front() != ';' &&
         name.front() != '[';
}

// Serialises the read-change-replace of every write in this process.
std::mutex& WriteLock() {
  static std::mutex lock;
  return lock;
}

// The file that a write replaces: the target of a symbolic link, else the path itself.
std::string WriteTarget(const char* path) {
  struct stat info {};
  if (lstat(path, &info) == 0 && S_ISLNK(info.st_mode)) {
    const std::unique_ptr<char, decltype(&std::free)> resolved(realpath(path, nullptr),
                                                               &std::free);
    if (resolved) return resolved.get();
  }
  return path;
}

// The new text of the file after the change; unchanged text means there is nothing to do.
std::string ChangedText(const std::string& text, std::string_view section, const char* key,
                        const char* value) {
  const std::vector<IniLine> lines = ParseLines(text);
  const size_t header = FindSection(lines, section);
  if (key == nullptr || value == nullptr) {  // a deletion
    if (header == kNone) return text;
    size_t from = 0;
    size_t to = 0;
    if (key == nullptr) {
      from = lines[header].begin;
      const size_t end = SectionEnd(lines, header);
      to = end < lines.size() ? lines[end].begin : text.size();
    } else {
      const size_t entry = FindEntry(lines, header, Trim(key));
      if (entry == kNone) return text;
      from = lines[entry].begin;
      to = lines[entry].next;
    }
    return text.substr(0, from) + text.substr(to);
  }

  const std::string lineEnd =
      !lines.empty() && lines[0].hasEnd && (lines[0].next < 2 || text[lines[0].next - 2] != '\r')
          ? "\n"
          : "\r\n";
  const std::string_view name = Trim(key);
  if (header == kNone) {
    std::string changed = text;
    if (!changed.empty()) {
      if (changed.back() != '\n') changed += lineEnd;
      const IniLine& last = lines.back();
      if (!Trim(std::string_view(text).substr(last.begin, last.next - last.begin)).empty()) {
        changed += lineEnd;  // an empty line before the new section
      }
    }
    changed.append("[").append(section).append("]").append(lineEnd);
    changed.append(name).append("=").append(value).append(lineEnd);
    return changed;
  }
  const size_t entry = FindEntry(lines, header, name);
  if (entry != kNone) {
    // The line keeps its own ending and the name's spelling in the file.
    const IniLine& line = lines[entry];
    size_t contentEnd = line.next;
    if (line.hasEnd) {
      --contentEnd;
      if (contentEnd > line.begin && text[contentEnd - 1] == '\r') --contentEnd;
    }
    return text.substr(0, line.begin) + std::string(line.name) + "=" + value +
           text.substr(contentEnd);
  }
  size_t after = header;
  for (size_t i = header + 1; i < SectionEnd(lines, header); ++i) {
    if (lines[i].kind == IniLine::kEntry) after = i;
  }
  const IniLine& previous = lines[after];
  std::string inserted = previous.hasEnd ? "" : lineEnd;
  inserted.append(name).append("=").append(value).append(lineEnd);
  return text.substr(0, previous.next) + inserted + text.substr(previous.next);
}

int Refuse(uint32_t error) {
  SetLastError(error);
  return 0;
}

// Why a change of section/key/value may not be made (0: it may), so that no write can
// add lines or change the meaning of others.
uint32_t ChangeRefusal(const char* section, const char* key, const char* value) {
  if (!IsWritableSection(Trim(section))) return ERROR_INVALID_PARAMETER;
  if (key != nullptr && !IsWritableKey(Trim(key))) return ERROR_INVALID_PARAMETER;
  if (key != nullptr && value != nullptr && HoldsAny(value, "\r\n")) return ERROR_INVALID_PARAMETER;
  return 0;
}

}  // namespace

uint32_t GetPrivateProfileString(const char* section, const char* key, const char* defaultValue,
                                 char* out, uint32_t size, const char* path) {
  if (out == nullptr || size == 0) return 0;
  const std::string text = ReadForLookup(path);
  const std::vector<IniLine> lines = ParseLines(text);
  if (section == nullptr) {
    return CopyList(ListNames(lines, IniLine::kSection, 0, lines.size()), out, size);
  }
  if (key == nullptr) {
    const size_t header = FindSection(lines, Trim(section));
    if (header == kNone) return CopyList({}, out, size);
    return CopyList(ListNames(lines, IniLine::kEntry, header + 1, SectionEnd(lines, header)),
                    out, size);
  }
  std::string_view value;
  if (LookUp(lines, section, key, &value)) return CopyValue(value, out, size);
  std::string_view fallback = defaultValue == nullptr ? "" : defaultValue;
  while (!fallback.empty() && (fallback.back() == ' ' || fallback.back() == '\t')) {
    fallback.remove_suffix(1);
  }
  return CopyValue(fallback, out, size);
}

uint32_t GetPrivateProfileInt(const char* section, const char* key, int defaultValue,
                              const char* path) {
  if (section == nullptr || key == nullptr) return static_cast<uint32_t>(defaultValue);
  const std::string text = ReadForLookup(path);
  const std::vector<IniLine> lines = ParseLines(text);
  std::string_view value;
  if (!LookUp(lines, section, key, &value)) return static_cast<uint32_t>(defaultValue);
  value = Trim(value);
  if (value.empty()) return static_cast<uint32_t>(defaultValue);
  bool negative = false;
  if (value.front() == '+' || value.front() == '-') {
    negative = value.front() == '-';
    value.remove_prefix(1);
  }
  long long number = 0;
  for (const char c : value) {
    if (c < '0' || c > '9') break;
    number = std::min<long long>(number * 10 + (c - '0'), static_cast<long long>(INT_MAX) + 1);
  }
  if (negative) number = -number;
  number = std::clamp<long long>(number, INT_MIN, INT_MAX);
  return static_cast<uint32_t>(static_cast<int>(number));
}

int ChangePrivateProfileText(std::string* text, const char* section, const char* key,
                             const char* value) {
  if (section == nullptr) {
    return key == nullptr && value == nullptr ? 1 : Refuse(ERROR_INVALID_PARAMETER);
  }
  const uint32_t refusal = ChangeRefusal(section, key, value);
  if (refusal != 0) return Refuse(refusal);
  std::string changed = ChangedText(*text, Trim(section), key, value);
  if (changed.size() > kIniMaxFileSize) return Refuse(ERROR_ACCESS_DENIED);
  *text = std::move(changed);
  return 1;
}

int WritePrivateProfileString(const char* section, const char* key, const char* value,
                              const char* path) {
  if (section == nullptr) {
    return key == nullptr && value == nullptr ? 1 : Refuse(ERROR_INVALID_PARAMETER);
  }
  if (path == nullptr || path[0] == '\0') return Refuse(ERROR_INVALID_PARAMETER);
  const uint32_t refusal = ChangeRefusal(section, key, value);
  if (refusal != 0) return Refuse(refusal);

  const std::lock_guard<std::mutex> hold(WriteLock());
  const std::string target = WriteTarget(path);
  std::string text;
  const ReadResult read = ReadWholeFile(target.c_str(), &text);
  if (read == ReadResult::kUnusable) return Refuse(ERROR_ACCESS_DENIED);
  std::string changed = text;
  if (!ChangePrivateProfileText(&changed, section, key, value)) return 0;
  if (read == ReadResult::kRead && changed == text) return 1;
  if (read == ReadResult::kMissing && (key == nullptr || value == nullptr)) return 1;

  struct stat before {};
  const bool existed = stat(target.c_str(), &before) == 0;
  if (!WriteFileAtomically(target.c_str(), changed.data(), changed.size())) {
    return Refuse(ERROR_ACCESS_DENIED);
  }
  // The replacement is a new file: give it the mode the old one had.
  if (existed) chmod(target.c_str(), before.st_mode & 07777);
  return 1;
}
