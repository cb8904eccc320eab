// The tests' game installed for a real agent of the benchmarks: a copy of zentavel in
// folder/data beside games.ini and testgame.gof, the game program in folder/game, the
// game's folder in the agent's store, and the libraries given registered there.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/real_agent_fixture.h"
#include "testing/run_program.h"
#include "platform/registry/registry.h"
#include "shared/game_ini.h"
#include "shared/registry_key.h"

namespace bench {

inline bool WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return out.good();
}

// gamesIni and gof: the texts of games.ini and testgame.gof; libraries: paths for
// zvregsvr. *program: the copy of zentavel to start.
inline bool InstallTestGame(const RealAgent& agent, const std::string& gamesIni, const std::string& gof,
                            const std::vector<const char*>& libraries, std::string* program) {
  const std::string data = agent.folder() + "/data";
  const std::string game = agent.folder() + "/game";
  std::error_code error;
  std::filesystem::create_directories(data, error);
  std::filesystem::create_directories(game + "/bin", error);
  std::filesystem::create_directories(game + "/cfg", error);
  std::filesystem::create_symlink(ZV_TEST_GAME_PATH, game + "/bin/testded", error);
  *program = data + "/zentavel";
  std::filesystem::copy_file(ZV_ZENTAVEL_PATH, *program, error);
  if (error || !WriteText(data + "/" + kGamesIniName, gamesIni) || !WriteText(data + "/testgame.gof", gof)) {
    return false;
  }
  // The store's scope also names the store to zvregsvr.
  const auto store = agent.UseStore();
  {
    CRegistryKey key(HKEY_LOCAL_MACHINE);
    if (!key.CreateAndSetString(HKEY_LOCAL_MACHINE, kGameFoldersKeyPath, "Test Game", game.c_str())) return false;
  }
  RegCloseHives();  // zvregsvr writes into the store next
  for (const char* library : libraries) {
    if (RunProgram(ZVREGSVR_PATH, {"/s", library}).code != 0) return false;
  }
  return true;
}

}  // namespace bench
