// The agent tests' own query class, ScriptedPing, in the test library
// libagent_test_ping_server.so: an IGamePing whose answer depends on the query port, so
// that a test can watch what the agent passes and make the object misbehave.
//   kStalePort     E_FAIL, the whole buffer filled with 'S' and the size left as given
//   kOversizePort  S_OK, the whole buffer filled with 'L' and a size of the capacity
//                  plus kOversizeExcess
//   any other      S_OK with one string, the call's arguments as ScriptedPingEcho writes
//                  them, and its NUL
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/com/com.h"

inline constexpr char kScriptedPingClsid[] = "{5E0C6B1A-2F4D-4B8E-9A63-7D1C2B3A4F50}";
// The same class under a second CLSID, for a game that must have an object of its own.
inline constexpr char kScriptedPingOtherClsid[] = "{5E0C6B1A-2F4D-4B8E-9A63-7D1C2B3A4F51}";
inline constexpr uint16_t kStalePort = 1;
inline constexpr uint16_t kOversizePort = 2;
inline constexpr uint32_t kOversizeExcess = 1000;

// The echo of one call: the address, the query port, the flags, the retries, the
// capacity, whether a time pointer came, and the module's live objects.
inline std::string ScriptedPingEcho(uint32_t address, uint16_t port, uint32_t flags,
                                    int32_t retries, uint32_t capacity, bool time,
                                    uint32_t liveObjects) {
  char text[160];
  std::snprintf(text, sizeof text, "addr=%u port=%u flags=%u retries=%d capacity=%u time=%d live=%u",
                address, port, flags, retries, capacity, time ? 1 : 0, liveObjects);
  return text;
}
