// A game server's stored record: reads and writes of its registry key.

#include "agent/game_server_record.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "shared/game_ini.h"
#include "platform/registry/registry.h"
#include "platform/system_time.h"
#include "shared/registry_key.h"

namespace {

constexpr size_t kStampSize = sizeof(FILETIME);  // 8 bytes

// The value's text up to its first NUL, within the size bytes read; size when it has none.
size_t TextLength(const char* bytes, size_t size) { return strnlen(bytes, size); }

int Stamp(const ServerId& server, const char* valueName) {
  char path[kServerRecordPathSize];
  if (GetServerRecordPath(server, path, sizeof path)[0] == '\0') return 0;
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  uint8_t bytes[kStampSize];
  std::memcpy(bytes, &now, sizeof bytes);
  // Opened for setting values, never created: a record deleted meanwhile (even between
  // this open and the write, which then fails) stays deleted.
  HKEY record = nullptr;
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, path, 0, KEY_SET_VALUE, &record) != ERROR_SUCCESS) return 0;
  const LSTATUS rc = RegSetValueEx(record, valueName, 0, REG_BINARY, bytes, sizeof bytes);
  RegCloseKey(record);
  return rc == ERROR_SUCCESS ? 1 : 0;
}

// The settings of the record at path into *out (running as given); 0 when there is no
// record. Run inside one read transaction, so that its values belong to one save.
int ReadSettings(const char* path, uint32_t running, ServerSettingsReply* out);

int ReadStamp(const ServerId& server, const char* valueName, FILETIME* time) {
  char path[kServerRecordPathSize];
  if (GetServerRecordPath(server, path, sizeof path)[0] == '\0') return 0;
  CRegistryKey key(HKEY_LOCAL_MACHINE);
  if (!key.Open(HKEY_LOCAL_MACHINE, path, 0)) return 0;
  uint8_t bytes[kStampSize];
  uint32_t size = sizeof bytes;
  if (RegQueryValueEx(key.GetKey(), valueName, nullptr, nullptr, bytes, &size) != ERROR_SUCCESS ||
      size != sizeof bytes) {
    return 0;
  }
  std::memcpy(time, bytes, sizeof bytes);
  return 1;
}

}  // namespace

char* GetServerRecordPath(const ServerId& server, char* output, size_t outSize) {
  if (outSize == 0) return output;
  output[0] = '\0';
  if (outSize < kServerRecordPathSize) return output;
  char key[kServerAddressTextSize];
  server.FormatKey(key, sizeof key);
  if (key[0] == '\0' || !CRegistryKey::IsValidKeyName(key)) return output;
  std::snprintf(output, outSize, "%s\\%s", kServersKeyPath, key);
  return output;
}

LSTATUS GetServerRecordStatus(const ServerId& server) {
  char path[kServerRecordPathSize];
  if (GetServerRecordPath(server, path, sizeof path)[0] == '\0') return ERROR_INVALID_PARAMETER;
  HKEY record = nullptr;
  const LSTATUS rc = RegOpenKeyEx(HKEY_LOCAL_MACHINE, path, 0, KEY_QUERY_VALUE, &record);
  if (rc == ERROR_SUCCESS) RegCloseKey(record);
  return rc;
}

int SaveServerSettings(const ServerId& server, const ServerSettingsRequest& request,
                       int autoStartAllowed) {
  if (request.operation == SettingsDelete) return DeleteServerSettings(server);
  if (request.operation != SettingsWrite) return 1;

  char path[kServerRecordPathSize];
  if (GetServerRecordPath(server, path, sizeof path)[0] == '\0') return 0;

  // The reader stops the text at its NUL, so the start-up properties are stored up to it
  // and with it: nothing of the request beyond the text reaches the record.
  const std::string& text = request.text;
  const size_t lineFeed = text.find('\n');
  const size_t paramsStart = lineFeed != std::string::npos ? lineFeed + 1 : 0;
  const uint32_t paramsSize = static_cast<uint32_t>(text.size() - paramsStart + 1);

  // One transaction: a reader, and the next start after a crash, sees the record as it
  // was or as it is now, never some values of each; a value that cannot be written
  // leaves the record as it was.
  const LSTATUS rc = RegRunTransaction(HKEY_LOCAL_MACHINE, true, [&]() -> LSTATUS {
    CRegistryKey key(HKEY_LOCAL_MACHINE);
    if (!key.Open(HKEY_LOCAL_MACHINE, path, 1)) return ERROR_FILE_NOT_FOUND;
    bool written = !autoStartAllowed || key.SetDword(kAutoStartValue, request.autoStart);
    written = written && key.SetDword(kPriorityClassValue, request.priorityClass);
    written = written && key.SetDword(kAffinityValue, request.affinityMask);
    if (lineFeed != std::string::npos) {
      written = written && key.SetString(kGameValue, text.substr(0, lineFeed).c_str());
    }
    written = written && key.SetBinary(kStartupParamsValue, text.c_str() + paramsStart, paramsSize);
    return written ? ERROR_SUCCESS : ERROR_GEN_FAILURE;
  });
  return rc == ERROR_SUCCESS ? 1 : 0;
}

int LoadServerSettings(const ServerId& server, ServerSettingsReply* reply) {
  char path[kServerRecordPathSize];
  if (GetServerRecordPath(server, path, sizeof path)[0] == '\0') return 0;
  // One look at the store: the values of one save, never some of an earlier one.
  ServerSettingsReply read;
  const LSTATUS rc = RegRunTransaction(HKEY_LOCAL_MACHINE, false, [&]() -> LSTATUS {
    return ReadSettings(path, reply->running, &read) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
  });
  if (rc != ERROR_SUCCESS) return 0;
  *reply = std::move(read);
  return 1;
}

namespace {

int ReadSettings(const char* path, uint32_t running, ServerSettingsReply* out) {
  CRegistryKey key(HKEY_LOCAL_MACHINE);
  if (!key.Open(HKEY_LOCAL_MACHINE, path, 0)) return 0;

  ServerSettingsReply read;
  read.running = running;
  if (!key.QueryDword(kAutoStartValue, &read.autoStart)) read.autoStart = 0;
  if (!key.QueryDword(kPriorityClassValue, &read.priorityClass)) {
    read.priorityClass = kDefaultPriorityClass;
  }
  uint32_t affinity = kDefaultAffinityMask;
  key.QueryDword(kAffinityValue, &affinity);
  read.affinityMask = static_cast<uint16_t>(affinity);

  // "Game": room for its longest text and a NUL; a longer value reads as "".
  char game[kMaxServerGameText + 1] = {};
  size_t gameLength = 0;
  if (key.QueryValue(kGameValue, game, sizeof game)) {
    gameLength = TextLength(game, sizeof game);
    if (gameLength > kMaxServerGameText) gameLength = 0;
  }
  read.text.assign(game, gameLength);
  read.text += '\n';

  // "Startup Params": whatever room the reply's text has left, its NUL included; a value
  // that does not fit (or fills the room without a NUL) reads as none.
  const size_t room = kServerSettingsTextRoom - read.text.size();
  std::string params(room, '\0');
  if (key.QueryValue(kStartupParamsValue, params.data(), static_cast<uint32_t>(room))) {
    const size_t length = TextLength(params.data(), room);
    if (length < room) read.text.append(params.data(), length);
  }
  *out = std::move(read);
  return 1;
}

}  // namespace

int DeleteServerSettings(const ServerId& server) {
  char key[kServerAddressTextSize];
  server.FormatKey(key, sizeof key);
  CRegistryKey servers(HKEY_LOCAL_MACHINE);
  if (servers.DeleteSubKey(HKEY_LOCAL_MACHINE, kServersKeyPath, key)) return 1;
  // Not deleted: fine when there is no such record (or no "Servers" at all).
  return GetServerRecordStatus(server) == ERROR_FILE_NOT_FOUND ? 1 : 0;
}

int ServerStartsAutomatically(const ServerId& server) {
  char path[kServerRecordPathSize];
  if (GetServerRecordPath(server, path, sizeof path)[0] == '\0') return 0;
  CRegistryKey key(HKEY_LOCAL_MACHINE);
  uint32_t autoStart = 0;
  return key.OpenAndQueryDword(HKEY_LOCAL_MACHINE, path, kAutoStartValue, &autoStart) &&
                 autoStart != 0
             ? 1
             : 0;
}

int StampServerStarted(const ServerId& server) { return Stamp(server, kLastStartedValue); }
int StampServerStopped(const ServerId& server) { return Stamp(server, kLastStoppedValue); }

int GetServerLastStarted(const ServerId& server, FILETIME* time) {
  return ReadStamp(server, kLastStartedValue, time);
}
int GetServerLastStopped(const ServerId& server, FILETIME* time) {
  return ReadStamp(server, kLastStoppedValue, time);
}

int LoadServerGameId(const ServerId& server, char* output, size_t outSize) {
  if (outSize == 0) return 0;
  output[0] = '\0';
  char path[kServerRecordPathSize];
  if (GetServerRecordPath(server, path, sizeof path)[0] == '\0') return 0;
  CRegistryKey key(HKEY_LOCAL_MACHINE);
  if (!key.Open(HKEY_LOCAL_MACHINE, path, 0)) return 0;
  // One byte more than a game id may have tells a longer value, which names no game.
  char game[kGameNameSize + 1] = {};
  if (!key.QueryValue(kGameValue, game, sizeof game)) return 0;
  const size_t length = TextLength(game, sizeof game);
  if (length == 0 || length >= kGameNameSize || length >= outSize) return 0;
  std::memcpy(output, game, length + 1);
  return 1;
}

int ParseServerKeyName(const char* name, ServerId* server) {
  ServerId parsed;
  if (name == nullptr || !parsed.FromText(name)) return 0;
  char key[kServerAddressTextSize];
  if (std::strcmp(parsed.FormatKey(key, sizeof key), name) != 0) return 0;
  *server = parsed;
  return 1;
}

int ListStoredServers(size_t maxCount, std::vector<ServerId>* servers) {
  // A console lists the servers at every refresh: each thread keeps its last whole list
  // for as long as the store is unchanged (every commit of any process moves its mark).
  struct Kept {
    RegStoreMark mark;
    size_t maxCount = 0;
    std::vector<ServerId> servers;
  };
  thread_local Kept kept;
  RegStoreMark mark;
  RegGetStoreMark(HKEY_LOCAL_MACHINE, &mark);
  if (mark == kept.mark && maxCount == kept.maxCount) {
    *servers = kept.servers;
    return 1;
  }
  kept.mark = RegStoreMark{};
  servers->clear();
  // Room for maxCount key forms of the longest kind, each with its NUL, and the final NUL.
  std::string names(maxCount * kServerAddressTextSize + 1, '\0');
  const int listed = EnumSubkeyNames(HKEY_LOCAL_MACHINE, kServersKeyPath, names.data(), names.size());
  for (const char* name = names.data(); *name != '\0' && servers->size() < maxCount;
       name += std::strlen(name) + 1) {
    ServerId server;
    if (ParseServerKeyName(name, &server)) servers->push_back(server);
  }
  // A failed read is not kept: the next one tries the store again.
  if (listed) kept = Kept{mark, maxCount, *servers};
  return listed;
}
