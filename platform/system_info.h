// The host's processors, memory and computer name, in the form of GetSystemInfo,
// GlobalMemoryStatus and GetComputerName. Byte counts that do not fit the 32-bit fields
// are clamped to 0xFFFFFFFF; GlobalMemoryStatusEx gives them whole.
#pragma once

#include <cstddef>
#include <cstdint>

struct SYSTEM_INFO {
  uint32_t dwNumberOfProcessors;  // processors configured on the host, at least 1
};

struct MEMORYSTATUS {
  uint32_t dwTotalPhys;  // bytes of physical memory
  uint32_t dwAvailPhys;  // bytes available to new work (free and reclaimable)
};

// The same figures whole, for readers that are not bound to the 32-bit fields.
struct MEMORYSTATUSEX {
  uint64_t ullTotalPhys;  // bytes of physical memory
  uint64_t ullAvailPhys;  // bytes available to new work (free and reclaimable)
};

void GetSystemInfo(SYSTEM_INFO* info);

// Total from sysinfo; available from "MemAvailable" of the meminfo file at path (null:
// /proc/meminfo), or sysinfo's free and buffer memory when the file has none. 1, or 0
// when sysinfo fails (both 0).
int GlobalMemoryStatus(MEMORYSTATUS* status, const char* meminfoPath = nullptr);
// The same, not clamped.
int GlobalMemoryStatusEx(MEMORYSTATUSEX* status, const char* meminfoPath = nullptr);

// The byte count clamped to 32 bits.
uint32_t ClampToU32(uint64_t value);

// The host name cut to size - 1 characters (at most 100, as GetComputerName gives it),
// always NUL-terminated; "" when it cannot be had. 1 when a name was had.
int GetComputerName(char* buffer, size_t size);
