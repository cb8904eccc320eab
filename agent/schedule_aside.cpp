// Copies of a damaged schedule.bin beside it.

#include "agent/schedule_aside.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "platform/file_write.h"
#include "platform/system_time.h"

namespace {

constexpr char kAsideMark[] = ".damaged-";
constexpr size_t kStampLength = 15;  // "YYYYMMDD-HHMMSS"
constexpr uint64_t kMaxAttempt = 1000000000;
constexpr int kCreateTries = 100;  // names taken meanwhile by others

// When a copy was kept: its stamp, then the number after it (1 without one).
struct AsideKey {
  std::string stamp;
  uint64_t attempt = 1;
  bool operator<(const AsideKey& other) const {
    return stamp != other.stamp ? stamp < other.stamp : attempt < other.attempt;
  }
};

bool AllDigits(const char* text, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

// 1 and *key when name is a copy's name of the file base, else 0.
int ReadAsideName(const std::string& base, const char* name, AsideKey* key) {
  const size_t prefix = base.size() + sizeof kAsideMark - 1;
  const size_t length = std::strlen(name);
  if (length < prefix + kStampLength || base.compare(0, base.size(), name, base.size()) != 0 ||
      std::memcmp(name + base.size(), kAsideMark, sizeof kAsideMark - 1) != 0) {
    return 0;
  }
  const char* const stamp = name + prefix;
  if (!AllDigits(stamp, 8) || stamp[8] != '-' || !AllDigits(stamp + 9, 6)) return 0;
  AsideKey read;
  read.stamp.assign(stamp, kStampLength);
  const char* rest = stamp + kStampLength;
  if (*rest != '\0') {
    // "-<n>", n from 2 up without leading zeros.
    const size_t digits = std::strlen(rest + 1);
    if (rest[0] != '-' || digits == 0 || digits > 10 || rest[1] == '0' || !AllDigits(rest + 1, digits)) {
      return 0;
    }
    read.attempt = std::strtoull(rest + 1, nullptr, 10);
    if (read.attempt < 2 || read.attempt > kMaxAttempt) return 0;
  }
  *key = read;
  return 1;
}

struct Aside {
  std::string name;
  AsideKey key;
};

// The regular files of folder that are copies of base.
std::vector<Aside> ListAsides(int folder, const std::string& base) {
  std::vector<Aside> found;
  const int listed = fcntl(folder, F_DUPFD_CLOEXEC, 0);
  if (listed < 0) return found;
  DIR* const entries = fdopendir(listed);
  if (entries == nullptr) {
    close(listed);
    return found;
  }
  rewinddir(entries);
  while (const dirent* entry = readdir(entries)) {
    Aside aside;
    struct stat info {};
    if (ReadAsideName(base, entry->d_name, &aside.key) &&
        fstatat(folder, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode)) {
      aside.name = entry->d_name;
      found.push_back(std::move(aside));
    }
  }
  closedir(entries);
  return found;
}

// Copies the bytes of base into the new file aside (never following a link at either
// name). 0 when aside was taken (errno EEXIST) or anything failed (nothing left behind).
int CopyAside(int folder, const std::string& base, const std::string& aside) {
  const int from = openat(folder, base.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (from < 0) return 0;
  const int to = openat(folder, aside.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (to < 0) {
    const int error = errno;
    close(from);
    errno = error;
    return 0;
  }
  bool copied = true;
  char buffer[16384];
  for (;;) {
    const ssize_t got = read(from, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      copied = got == 0;
      break;
    }
    if (!WriteAll(to, buffer, static_cast<size_t>(got))) {
      copied = false;
      break;
    }
  }
  close(from);
  if (close(to) != 0) copied = false;
  if (!copied) {
    unlinkat(folder, aside.c_str(), 0);
    errno = EIO;
    return 0;
  }
  return 1;
}

// The folder of path, opened, and the file's name in it; -1 when it cannot be opened.
int OpenFolderOf(const std::string& path, std::string* base) {
  std::string folder;
  std::tie(folder, *base) = SplitPath(path);
  if (base->empty()) return -1;
  return open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

}  // namespace

std::string KeepDamagedSchedule(const std::string& path) {
  std::string base;
  const int folder = OpenFolderOf(path, &base);
  if (folder < 0) return std::string();
  SYSTEMTIME now;
  GetLocalTime(&now);
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04u%02u%02u-%02u%02u%02u", now.wYear, now.wMonth, now.wDay,
                now.wHour, now.wMinute, now.wSecond);
  // One above the highest copy of this second, so the new copy is the newest by its name.
  uint64_t attempt = 1;
  for (const Aside& aside : ListAsides(folder, base)) {
    if (aside.key.stamp == stamp) attempt = std::max(attempt, aside.key.attempt + 1);
  }
  std::string made;
  for (int tries = 0; made.empty() && tries < kCreateTries && attempt <= kMaxAttempt; ++tries, ++attempt) {
    std::string name = base + kAsideMark + stamp;
    if (attempt > 1) name += "-" + std::to_string(attempt);
    if (linkat(folder, base.c_str(), folder, name.c_str(), 0) == 0 ||
        (errno != EEXIST && CopyAside(folder, base, name))) {
      made = name;
    } else if (errno != EEXIST) {
      break;
    }
  }
  close(folder);
  if (made.empty()) return std::string();
  return path.substr(0, path.size() - base.size()) + made;
}

void RemoveOldDamagedSchedules(const std::string& path, const std::string& kept) {
  std::string base;
  const int folder = OpenFolderOf(path, &base);
  if (folder < 0) return;
  const std::string keptName = kept.substr(kept.rfind('/') + 1);
  std::vector<Aside> asides = ListAsides(folder, base);
  std::erase_if(asides, [&](const Aside& aside) { return aside.name == keptName; });
  std::sort(asides.begin(), asides.end(),
            [](const Aside& a, const Aside& b) { return b.key < a.key; });  // newest first
  for (size_t i = kKeptDamagedSchedules - 1; i < asides.size(); ++i) {
    unlinkat(folder, asides[i].name.c_str(), 0);
  }
  close(folder);
}
