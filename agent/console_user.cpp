/*
 * Fills and clears a console connection's user record and decides server access: the all-servers
 * right settles it without a lookup, otherwise the list stored for the user's name is read on each
 * call.
 */
#include "agent/console_user.h"

#include <cstring>
#include <vector>

#include "shared/user_store.h"
#include "platform/system_time.h"

CConsoleUser ShutdownUser("Zentavel Shutdown");
CConsoleUser AutoRestartUser("Auto-Restart Daemon");
CConsoleUser StartupUser("Zentavel Startup");
CConsoleUser SchedulerUser("Scheduler");

CConsoleUser::CConsoleUser(const char* name) { SetName(name); }

void CConsoleUser::Reset(CTcpSocket* connection, uint32_t now) {
  name_[0] = '\0';
  lastActivity_.store(now);
  rights_ = 0;
  rightsMark_ = RegStoreMark{};
  loggedOn_.store(0);
  connection_ = connection;
}

void CConsoleUser::SetName(const char* name) {
  if (name == nullptr) name = "";
  // At most 255, so the terminator written at name_[length] stays inside the buffer.
  const size_t length = strnlen(name, sizeof name_ - 1);
  std::memcpy(name_, name, length);
  name_[length] = '\0';
  rightsMark_ = RegStoreMark{};
}

uint32_t CurrentTimeSeconds() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  const uint64_t ticks = FileTimeToU64(now);
  // A clock set before 1970 would wrap the unsigned subtraction below into a huge count.
  if (ticks < kFileTimeUnixEpoch) return 0;
  // Ticks last 100 ns: 25,000,000 past the epoch give 2, the fraction dropped.
  return static_cast<uint32_t>((ticks - kFileTimeUnixEpoch) / 10000000ULL);
}

int CanAccessServer(const CConsoleUser& user, const ServerId& server) {
  if (user.HasRight(RightAllServers)) return 1;
  std::vector<ServerId> allowed;
  ReadAllowedServers(user.GetName(), kMaxAccessServers, &allowed);
  for (const ServerId& entry : allowed) {
    if (entry.IsEqual(server)) return 1;
  }
  return 0;
}
