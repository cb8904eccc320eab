// What the game list and query object tests share: the query servers registered by
// zvregsvr into the test's own store (the real libgqprobe.so and the tests' ScriptedPing),
// once per test program and copied into each test's store (QueryServersTest); game
// folders in the registry, and bitmap files.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shared/game_ini.h"
#include "agent/tests/registered_store.h"
#include "gamequery/query_classes.h"
#include "platform/registry/registry.h"
#include "shared/registry_key.h"
#include "testing/run_program.h"

extern char** environ;

namespace games_test {

// The CLSID text of a gqprobe class ("QuakePing", ...).
inline std::string QueryClsid(std::string_view className) {
  const QueryClassInfo* info = FindQueryClass(className);
  EXPECT_NE(info, nullptr) << className;
  return info != nullptr ? std::string(info->clsid) : std::string();
}

// zvregsvr /s on the library, into the store of the test's ZENTAVEL_ROOT; its exit code.
inline int RegisterLibrary(const char* library) {
  const int code = RunProgram(ZVREGSVR_PATH, {"/s", library}).code;
  RegCloseHives();  // this process reads what the tool wrote anew
  return code;
}

inline void RegisterQueryServers() {
  ASSERT_EQ(RegisterLibrary(ZV_GQPROBE_PATH), 0);
  ASSERT_EQ(RegisterLibrary(ZV_SCRIPTED_PING_PATH), 0);
}

// The query servers, as RegisteredStoreTest takes them: QueryServersTest is a test with a
// store of its own in which they are registered.
struct QueryServers {
  static std::vector<std::string> Libraries() { return {ZV_GQPROBE_PATH, ZV_SCRIPTED_PING_PATH}; }
};
using QueryServersTest = RegisteredStoreTest<QueryServers>;

// The game's "GameFolders" value: the game is installed here, in folder.
inline void SetGameFolder(const std::string& gameId, const std::string& folder) {
  CRegistryKey key(HKEY_LOCAL_MACHINE);
  ASSERT_EQ(key.CreateAndSetString(HKEY_LOCAL_MACHINE, kGameFoldersKeyPath, gameId.c_str(),
                                   folder.c_str()),
            1);
}

// A bitmap file of size bytes (at least 2): "BM", then bytes that count up from 0.
inline std::string BitmapFile(size_t size) {
  std::string bytes = "BM";
  for (size_t i = 2; i < size; ++i) bytes.push_back(static_cast<char>(i & 0xFF));
  return bytes.substr(0, size);
}

// What a game list carries for such a file: everything after its 14-byte file header.
inline std::vector<uint8_t> IconOf(const std::string& file) {
  return file.size() > 14 ? std::vector<uint8_t>(file.begin() + 14, file.end())
                          : std::vector<uint8_t>();
}

}  // namespace games_test
