#include "platform/system_info.h"

#include <sys/sysinfo.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/local_host.h"

namespace {

constexpr size_t kComputerNameMax = 100;

// "MemAvailable:   123456 kB" of the meminfo file, in bytes; false when it has none.
bool ReadAvailableMemory(const char* path, uint64_t* bytes) {
  FILE* file = std::fopen(path, "re");
  if (file == nullptr) return false;
  char line[256];
  bool found = false;
  while (std::fgets(line, sizeof line, file) != nullptr) {
    unsigned long long kilobytes = 0;
    if (std::sscanf(line, "MemAvailable: %llu kB", &kilobytes) == 1) {
      // Saturates rather than wraps; ClampToU32 then gives the field's largest value.
      *bytes = kilobytes > UINT64_MAX / 1024 ? UINT64_MAX : kilobytes * 1024;
      found = true;
      break;
    }
  }
  std::fclose(file);
  return found;
}

uint64_t Bytes(unsigned long count, unsigned int unit) {
  const uint64_t u = unit == 0 ? 1 : unit;
  return count > UINT64_MAX / u ? UINT64_MAX : static_cast<uint64_t>(count) * u;
}

}  // namespace

uint32_t ClampToU32(uint64_t value) {
  return value > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(value);
}

void GetSystemInfo(SYSTEM_INFO* info) {
  const long count = sysconf(_SC_NPROCESSORS_CONF);
  info->dwNumberOfProcessors = count < 1 ? 1u : ClampToU32(static_cast<uint64_t>(count));
}

int GlobalMemoryStatusEx(MEMORYSTATUSEX* status, const char* meminfoPath) {
  status->ullTotalPhys = 0;
  status->ullAvailPhys = 0;
  struct sysinfo facts {};
  if (sysinfo(&facts) != 0) return 0;
  status->ullTotalPhys = Bytes(facts.totalram, facts.mem_unit);
  uint64_t available = 0;
  if (!ReadAvailableMemory(meminfoPath != nullptr ? meminfoPath : "/proc/meminfo", &available)) {
    available = Bytes(facts.freeram, facts.mem_unit);
    const uint64_t buffers = Bytes(facts.bufferram, facts.mem_unit);
    available = available > UINT64_MAX - buffers ? UINT64_MAX : available + buffers;
  }
  status->ullAvailPhys = available;
  return 1;
}

int GlobalMemoryStatus(MEMORYSTATUS* status, const char* meminfoPath) {
  MEMORYSTATUSEX whole{};
  const int result = GlobalMemoryStatusEx(&whole, meminfoPath);
  status->dwTotalPhys = ClampToU32(whole.ullTotalPhys);
  status->dwAvailPhys = ClampToU32(whole.ullAvailPhys);
  return result;
}

int GetComputerName(char* buffer, size_t size) {
  if (size == 0) return 0;
  const std::string name = GetLocalHostName();
  const size_t room = std::min(size - 1, kComputerNameMax);
  const size_t n = std::min(name.size(), room);
  std::memcpy(buffer, name.data(), n);
  buffer[n] = '\0';
  return name.empty() ? 0 : 1;
}
