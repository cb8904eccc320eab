// A game installed for a real agent of the benchmarks (the tests' game, or another such as
// OpenArena): a copy of zentavel in folder/data beside games.ini and the GOF files, the
// game's folder in the agent's store, and the libraries given registered there.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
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

// A game for a real agent: a copy of zentavel in folder/data (*program, the copy to start)
// beside the files given (name and text: games.ini, GOF files), the game's folder under
// gameId in the agent's store, and the libraries given registered there with zvregsvr.
inline bool InstallGame(const RealAgent& agent, const std::string& gameId, const std::string& gameFolder,
                        const std::vector<std::pair<std::string, std::string>>& dataFiles,
                        const std::vector<const char*>& libraries, std::string* program) {
  const std::string data = agent.folder() + "/data";
  std::error_code error;
  std::filesystem::create_directories(data, error);
  *program = data + "/zentavel";
  std::filesystem::copy_file(ZV_ZENTAVEL_PATH, *program, error);
  if (error) return false;
  for (const auto& [name, text] : dataFiles) {
    if (!WriteText(data + "/" + name, text)) return false;
  }
  // The store's scope also names the store to zvregsvr.
  const auto store = agent.UseStore();
  {
    CRegistryKey key(HKEY_LOCAL_MACHINE);
    if (!key.CreateAndSetString(HKEY_LOCAL_MACHINE, kGameFoldersKeyPath, gameId.c_str(), gameFolder.c_str())) {
      return false;
    }
  }
  RegCloseHives();  // zvregsvr writes into the store next
  for (const char* library : libraries) {
    if (RunProgram(ZVREGSVR_PATH, {"/s", library}).code != 0) return false;
  }
  return true;
}

// The tests' game: gamesIni and gof are the texts of games.ini and testgame.gof, the game
// program in folder/game.
inline bool InstallTestGame(const RealAgent& agent, const std::string& gamesIni, const std::string& gof,
                            const std::vector<const char*>& libraries, std::string* program) {
  const std::string game = agent.folder() + "/game";
  std::error_code error;
  std::filesystem::create_directories(game + "/bin", error);
  std::filesystem::create_directories(game + "/cfg", error);
  std::filesystem::create_symlink(ZV_TEST_GAME_PATH, game + "/bin/testded", error);
  return !error && InstallGame(agent, "Test Game", game, {{kGamesIniName, gamesIni}, {"testgame.gof", gof}},
                               libraries, program);
}

}  // namespace bench
