// Test helpers: game server records read and written straight in the registry store, as
// a test's own view of what the agent stored, and ReqServerSettings requests.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent/game_server_record.h"
#include "platform/registry/registry.h"
#include "shared/console_protocol.h"
#include "shared/protocol_records.h"

inline std::string RecordPath(const char* key) { return std::string(kServersKeyPath) + "\\" + key; }
inline std::string RecordPath(const ServerId& id) {
  char key[kServerAddressTextSize];
  return RecordPath(id.FormatKey(key, sizeof key));
}

// Each look opens the hive anew, so it also sees what another process wrote.
inline bool KeyExists(const std::string& path) {
  RegCloseHives();
  HKEY key = nullptr;
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

// A value's bytes as stored; empty when it or its key is missing.
inline std::vector<uint8_t> StoredBytes(const std::string& path, const char* name) {
  RegCloseHives();
  HKEY key = nullptr;
  std::vector<uint8_t> bytes;
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return bytes;
  uint32_t size = 0;
  if (RegQueryValueEx(key, name, nullptr, nullptr, nullptr, &size) == ERROR_SUCCESS) {
    bytes.resize(size);
    RegQueryValueEx(key, name, nullptr, nullptr, bytes.data(), &size);
  }
  RegCloseKey(key);
  return bytes;
}

// Creates the key when missing and sets the value as given.
inline void WriteStoredValue(const std::string& path, const char* name, uint32_t type, const void* data,
                             size_t size) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                           nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(RegSetValueEx(key, name, 0, type, static_cast<const uint8_t*>(data), static_cast<uint32_t>(size)),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

// The bytes of a stored text with its NUL, and of a stored DWORD.
inline std::vector<uint8_t> TextBytes(const std::string& text) {
  std::vector<uint8_t> bytes(text.begin(), text.end());
  bytes.push_back(0);
  return bytes;
}
inline std::vector<uint8_t> DwordBytes(uint32_t value) {
  std::vector<uint8_t> bytes(4);
  std::memcpy(bytes.data(), &value, 4);
  return bytes;
}

inline ServerSettingsRequest SettingsRequest(const ServerId& id, uint32_t operation, const std::string& text = "",
                                             uint32_t autoStart = 0, uint16_t mask = 0, uint32_t priority = 0) {
  ServerSettingsRequest request;
  request.server = id;
  request.operation = operation;
  request.text = text;
  request.autoStart = autoStart;
  request.affinityMask = mask;
  request.priorityClass = priority;
  return request;
}
