/*
 * Keeps per-user settings in the registry, one key per user under kUsersKeyPath, holding the
 * password hash, rights and allowed servers. The functions that read or write one user's values
 * check the name first, so a rejected name never becomes part of a key path. Nothing is cached:
 * each call opens the registry afresh.
 */
#include "shared/user_store.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "shared/message_buffer.h"
#include "shared/registry_key.h"

int IsValidUserName(const char* name) {
  // The scan stops one byte past the limit, enough to tell a name that is too long from one of
  // exactly kMaxUserName bytes.
  if (name == nullptr || strnlen(name, kMaxUserName + 1) > kMaxUserName) return 0;
  return CRegistryKey::IsValidKeyName(name);
}

int IsAdminName(const char* name) { return name != nullptr && strcasecmp(name, "admin") == 0 ? 1 : 0; }

std::string UserKeyPath(const char* name) {
  // An empty path stands for an invalid name.
  if (!IsValidUserName(name)) return std::string();
  return std::string(kUsersKeyPath) + "\\" + name;
}

int ReadUserPassword(const char* name, std::string* stored) {
  const std::string path = UserKeyPath(name);
  if (path.empty()) return 0;
  std::string value;
  CRegistryKey key(HKEY_LOCAL_MACHINE);
  // An oversized value fails like a missing one, and *stored is left untouched.
  if (!key.OpenAndQueryString(HKEY_LOCAL_MACHINE, path.c_str(), kPasswordValue, value) ||
      value.size() > kMaxStoredPassword) {
    explicit_bzero(value.data(), value.size());
    return 0;
  }
  *stored = value;
  explicit_bzero(value.data(), value.size());
  return 1;
}

int WriteUserPassword(const char* name, std::string_view password, unsigned long cost) {
  const std::string path = UserKeyPath(name);
  if (path.empty()) return 0;
  std::string stored;
  // Hashing comes before the key is created, so a failed hash leaves the registry unchanged.
  if (!HashPassword(password, &stored, cost)) return 0;
  CRegistryKey key(HKEY_LOCAL_MACHINE);
  return key.CreateAndSetString(HKEY_LOCAL_MACHINE, path.c_str(), kPasswordValue, stored.c_str());
}

int ReadUserRights(const char* name, uint32_t* rights) {
  if (!IsValidUserName(name)) return 0;
  // The admin's rights don't depend on the registry; a stored rights value for that name is
  // ignored.
  if (IsAdminName(name)) {
    *rights = RightsAll;
    return 1;
  }
  CRegistryKey key(HKEY_LOCAL_MACHINE);
  return key.OpenAndQueryDword(HKEY_LOCAL_MACHINE, UserKeyPath(name).c_str(), kRightsValue, rights);
}

int ReadAllowedServers(const char* name, size_t maxCount, std::vector<ServerId>* servers) {
  // Cleared first, so a failure leaves an empty list rather than old entries.
  servers->clear();
  const std::string path = UserKeyPath(name);
  if (path.empty()) return 0;
  uint8_t* block = nullptr;
  uint32_t size = 0;
  CRegistryKey key(HKEY_LOCAL_MACHINE);
  if (!key.OpenAndQueryAlloc(HKEY_LOCAL_MACHINE, path.c_str(), kPortsAllowedValue, &block, &size)) {
    return 0;
  }
  size_t count = size / kServerIdSize;  // a trailing partial record is dropped
  // Records beyond maxCount are dropped silently; the call still returns 1.
  if (count > maxCount) count = maxCount;
  CMessageBuffer reader(block, count * kServerIdSize);
  for (size_t i = 0; i < count; ++i) {
    ServerId server;
    server.Decode(reader);
    servers->push_back(server);
  }
  std::free(block);
  return 1;
}

std::vector<uint8_t> EncodeAllowedServers(const std::vector<ServerId>& servers) {
  std::vector<uint8_t> bytes(servers.size() * kServerIdSize);
  // The block is sized for every record, so the puts never move the writer off it.
  CMessageBuffer writer(bytes.data(), bytes.size());
  for (const ServerId& server : servers) server.Encode(writer);
  return bytes;
}

// The limit counts bytes of the listing, terminators included, not names.
std::vector<std::string> ListUserNames(size_t limit) {
  std::vector<std::string> names;
  // A missing key leaves the area all NUL: no names. A listing that failed part way holds
  // the names read so far, properly ended.
  std::vector<char> list(limit == 0 ? 1 : limit, '\0');
  EnumSubkeyNames(HKEY_LOCAL_MACHINE, kUsersKeyPath, list.data(), list.size());
  // Names lie end to end and an empty one ends the list: "ab\0cd\0\0" gives "ab", steps 3 bytes to
  // "cd", then stops.
  for (const char* name = list.data(); *name != '\0'; name += std::strlen(name) + 1) {
    names.emplace_back(name);
  }
  return names;
}
