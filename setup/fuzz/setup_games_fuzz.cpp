// games.ini as the settings utility reads it for its General page: the [Games] list, each
// game's stored folder (the game id names a registry value) or its "Default Folder". The
// input is games.ini. Every row has a game id within its limit, and reading never fails
// on what the file holds.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "setup/settings_core.h"
#include "shared/game_ini.h"
#include "shared/registry_key.h"
#include "testing/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool prepared = [] {
    SetGameDataFolder(FuzzScratchFolder().c_str());
    // A machine store of the target's own, with one stored folder to find.
    setenv("ZENTAVEL_ROOT", (FuzzScratchFolder() + "/root").c_str(), 1);
    CRegistryKey key(HKEY_LOCAL_MACHINE);
    key.CreateAndSetString(HKEY_LOCAL_MACHINE, kGameFoldersKeyPath, "Quake", "/srv/quake");
    return true;
  }();
  (void)prepared;
  WriteFuzzFile(kGamesIniName, data, size);

  std::vector<GameFolderRow> rows;
  const int found = LoadGameFolderRows(&rows);
  FuzzCheck(found == 1 || rows.empty(), "no rows without games");
  for (const GameFolderRow& row : rows) {
    FuzzCheck(!row.gameId.empty() && row.gameId.size() < kGameIdSize, "a game id within its limit");
    FuzzCheck(row.gameId != "Quake" || row.folder == "/srv/quake", "a stored folder comes first");
  }
  return 0;
}
