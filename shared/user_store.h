// The agent's users in the machine registry.
//
// HKEY_LOCAL_MACHINE "SOFTWARE\Ulvena\Zentavel\Users" holds one sub-key per user, named by
// the user name, with the values:
//   "Password"       REG_SZ     the stored form of the password (platform/password_hash.h);
//                               at most kMaxStoredPassword characters are read
//   "Rights"         REG_DWORD  UserRights
//   "Ports Allowed"  REG_BINARY the game servers the user may touch: records of 6 bytes,
//                               u32 address (socket byte order) and u16 port, little-endian;
//                               bytes after the last whole record are ignored
// The user "admin" (any letter case) has RightsAll whatever "Rights" holds.
//
// A user name reaches a key path only when IsValidUserName accepts it, so no name names
// another key (a backslash) or carries a control character (a forged log line).
//
// Registry reads and writes take no agent lock; any thread may call these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/password_hash.h"
#include "shared/console_protocol.h"

inline constexpr char kUsersKeyPath[] = "SOFTWARE\\Ulvena\\Zentavel\\Users";
inline constexpr char kPasswordValue[] = "Password";
inline constexpr char kRightsValue[] = "Rights";
inline constexpr char kPortsAllowedValue[] = "Ports Allowed";
inline constexpr size_t kMaxStoredPassword = 255;
// Longest user name the agent keeps (the registry key name of a user is at most this).
inline constexpr size_t kMaxUserName = 99;
// How many allowed game servers the access test looks at.
inline constexpr size_t kMaxAccessServers = 100;

// 1 when name can name a user's key: 1 to 99 characters, no backslash, no control
// character; else 0.
int IsValidUserName(const char* name);

// 1 when name is the built-in administrator "admin" (letter case ignored).
int IsAdminName(const char* name);

// The user's stored "Password" into *stored. 0 when the name is not valid, the key or the
// value is missing, or the value is longer than kMaxStoredPassword (*stored unchanged).
int ReadUserPassword(const char* name, std::string* stored);

// Writes the stored form of password (platform/password_hash.h, made with cost) as the
// user's "Password", creating the user's key when needed. 0 when the name is not valid,
// the password cannot be hashed or the store cannot be written (the earlier value stays).
int WriteUserPassword(const char* name, std::string_view password,
                      unsigned long cost = kDefaultPasswordHashCost);

// RightsAll for "admin"; otherwise the user's "Rights". 0 when the name is not valid or
// the key or the value is missing (*rights unchanged).
int ReadUserRights(const char* name, uint32_t* rights);

// The first maxCount records of the user's "Ports Allowed" into *servers (replaced). 0
// when the name is not valid or the key or the value is missing (*servers then empty).
int ReadAllowedServers(const char* name, size_t maxCount, std::vector<ServerId>* servers);

// The sub-key path of a user: kUsersKeyPath, a backslash, the name. "" when the name is
// not valid.
std::string UserKeyPath(const char* name);

// Encodes servers as a "Ports Allowed" value.
std::vector<uint8_t> EncodeAllowedServers(const std::vector<ServerId>& servers);

// The user names under kUsersKeyPath, in the store's order, as EnumSubkeyNames lists them
// within limit bytes (names, each with its NUL, and the final empty name). An empty list
// when the key is missing.
std::vector<std::string> ListUserNames(size_t limit);
