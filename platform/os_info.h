// Operating-system facts in the form of GetVersionEx. Linux counts as the Windows NT
// platform.
#pragma once

#include <cstdint>

inline constexpr uint32_t VER_PLATFORM_WIN32_WINDOWS = 1;
inline constexpr uint32_t VER_PLATFORM_WIN32_NT = 2;

struct OSVERSIONINFO {
  uint32_t dwMajorVersion;  // kernel release "6.1.0-..." gives 6, 1, 0
  uint32_t dwMinorVersion;
  uint32_t dwBuildNumber;
  uint32_t dwPlatformId;    // always VER_PLATFORM_WIN32_NT
  char szCSDVersion[128];   // the kernel's version string (uname -v), cut to fit
};

// 1 and the facts; 0 when uname fails.
int GetVersionEx(OSVERSIONINFO* info);

// The major, minor and build numbers of GetVersionEx from a kernel release text: up to
// three dot-separated numbers at its start ("6.1.0-18-amd64" gives 6, 1, 0); a number
// that is missing, or too large for 32 bits, is 0. Other fields are left alone.
void ParseKernelRelease(const char* release, OSVERSIONINFO* info);

// 1 when the named machine is the local host (its host name, letter case ignored, or
// null / "") and it reports itself as a server: a DMI chassis type of a server (main
// server chassis, rack mount, multi-system, blade, blade enclosure) read from
// dmiChassisTypePath (null: /sys/class/dmi/id/chassis_type). 0 otherwise.
int IsServerMachine(const char* serverName, const char* dmiChassisTypePath = nullptr);
