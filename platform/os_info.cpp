#include "platform/os_info.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <strings.h>
#include <sys/utsname.h>

#include "platform/local_host.h"

namespace {

// SMBIOS chassis types of servers: main server chassis, rack mount chassis, multi-system
// chassis, blade, blade enclosure.
bool IsServerChassisType(long type) {
  return type == 17 || type == 23 || type == 25 || type == 28 || type == 29;
}

// The chassis type number in the file ("23\n"); -1 when it cannot be read.
long ReadChassisType(const char* path) {
  FILE* file = std::fopen(path, "re");
  if (file == nullptr) return -1;
  char text[32] = {};
  const size_t n = std::fread(text, 1, sizeof(text) - 1, file);
  std::fclose(file);
  std::string_view value(text, n);
  while (!value.empty() && std::isspace(static_cast<unsigned char>(value.back()))) {
    value.remove_suffix(1);
  }
  while (!value.empty() && std::isspace(static_cast<unsigned char>(value.front()))) {
    value.remove_prefix(1);
  }
  if (value.empty() || value.size() > 6) return -1;
  long type = 0;
  for (const char c : value) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return -1;
    type = type * 10 + (c - '0');
  }
  return type;
}

// True when name is this host's name, letter case ignored: the full name, or its first
// label when one of the two is the short form. Leading backslashes ("\\host") are dropped.
bool IsLocalHostName(const char* name) {
  while (*name == '\\') ++name;
  const std::string host = GetLocalHostName();
  if (host.empty()) return false;
  if (strcasecmp(name, host.c_str()) == 0) return true;
  const std::string shortHost = host.substr(0, host.find('.'));
  const std::string_view given(name);
  const std::string shortGiven(given.substr(0, given.find('.')));
  return (shortGiven == given || shortHost == host) &&
         strcasecmp(shortGiven.c_str(), shortHost.c_str()) == 0;
}

}  // namespace

void ParseKernelRelease(const char* release, OSVERSIONINFO* info) {
  uint32_t* const fields[3] = {&info->dwMajorVersion, &info->dwMinorVersion,
                               &info->dwBuildNumber};
  for (uint32_t* field : fields) *field = 0;
  const char* p = release;
  for (uint32_t* field : fields) {
    if (!std::isdigit(static_cast<unsigned char>(*p))) return;
    uint64_t value = 0;
    for (; std::isdigit(static_cast<unsigned char>(*p)); ++p) {
      // Saturate above 32 bits; such a number is then reported as 0.
      if (value <= UINT32_MAX) value = value * 10 + static_cast<uint64_t>(*p - '0');
    }
    *field = value <= UINT32_MAX ? static_cast<uint32_t>(value) : 0;
    if (*p != '.') return;
    ++p;
  }
}

int GetVersionEx(OSVERSIONINFO* info) {
  utsname names{};
  if (uname(&names) != 0) return 0;
  ParseKernelRelease(names.release, info);
  info->dwPlatformId = VER_PLATFORM_WIN32_NT;
  std::snprintf(info->szCSDVersion, sizeof(info->szCSDVersion), "%s", names.version);
  return 1;
}

int IsServerMachine(const char* serverName, const char* dmiChassisTypePath) {
  if (serverName != nullptr && serverName[0] != '\0' && !IsLocalHostName(serverName)) return 0;
  const char* path =
      dmiChassisTypePath != nullptr ? dmiChassisTypePath : "/sys/class/dmi/id/chassis_type";
  return IsServerChassisType(ReadChassisType(path)) ? 1 : 0;
}
