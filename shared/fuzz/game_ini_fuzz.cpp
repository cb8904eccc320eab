// games.ini as the agent reads it to offer, start and query games: every game of its
// [Games] list selected, its paths built, and its command line expanded with start-up
// properties. The input is games.ini, a NUL, then the start-up properties text. Paths that
// games.ini names must stay inside their folders; every text ends inside its buffer.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "shared/game_ini.h"
#include "shared/gof_document.h"
#include "platform/ini_file.h"
#include "testing/fuzz_input.h"

namespace {

constexpr size_t kMaxGames = 8;  // games selected per input
constexpr char kGameFolder[] = "/srv/games/quake";

// A built path: empty (refused), the folder itself, or below it with no ".." component.
// folder ends with '/'.
void CheckConfined(const char* path, std::string_view folder) {
  const std::string_view text(path);
  if (text.empty() || text == folder.substr(0, folder.size() - 1)) return;
  FuzzCheck(text.substr(0, folder.size()) == folder, "a path stays below its folder");
  FuzzCheck(IsPathInsideFolder(text.substr(folder.size())) == 1, "a path stays inside");
}

void CheckEnds(const char* text, size_t size) {
  FuzzCheck(strnlen(text, size) < size, "a text ends inside its buffer");
}

void UseGame(const CGameIni& game, const std::string& properties) {
  char text[kCommandLineSize];
  for (const char* key : {kGameCmdLineKey, kGameEngineKey, kGamePingKey, "Default Folder"}) {
    game.GetString(key, "", text, sizeof text);
    CheckEnds(text, sizeof text);
    game.GetString(key, "default", text, 3);
    CheckEnds(text, 3);
  }
  game.GetInt(kGameQueryPortOffsetKey, 0);
  game.GetQueryPortOffset();
  game.GetExe(text, sizeof text);

  const std::string folder = std::string(kGameFolder) + "/";
  game.GetConfigFolder(kGameFolder, text, sizeof text);
  CheckConfined(text, folder);
  if (game.GetConfigFilePath(kGameFolder, 27960, text, sizeof text) == 1) {
    CheckConfined(text, folder);
  }
  if (game.GetTemplatePath(kGameFolder, text, sizeof text) == 1) CheckConfined(text, folder);
  if (game.GetBitmapPath(text, sizeof text) == 1) {
    const std::string data = GetGameDataFolder();
    CheckConfined(text, data);
    FuzzCheck(std::strchr(text + data.size(), '/') == nullptr, "a bitmap is a file of the folder");
  }
  if (game.GetExitCommand(text, sizeof text) == 1) {
    FuzzCheck(std::strlen(text) <= kMaxExitCommand, "an exit command within its limit");
  }

  for (const size_t size : {sizeof text, size_t{32}, size_t{2}}) {
    if (game.BuildCommandLine(0x0100007F, 27960, text, size, properties.c_str()) == 1) {
      CheckEnds(text, size);
      FuzzCheck(text[0] == ' ', "a command line begins with a blank");
    } else {
      FuzzCheck(text[0] == '\0', "a command line that does not fit is empty");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput input(data, size);
  const std::string_view nul("\0", 1);
  const std::string ini = input.TakeUntil(nul);
  const std::string properties = input.TakeUntil(nul);

  static const bool folderSet = [] {
    SetGameDataFolder(FuzzScratchFolder().c_str());
    return true;
  }();
  (void)folderSet;
  WriteFuzzFile(kGamesIniName, ini.data(), ini.size());
  const std::string path = GetGamesIniPath();

  std::vector<char> entries(4096);
  GetPrivateProfileString(kGamesSection, nullptr, "", entries.data(),
                          static_cast<uint32_t>(entries.size()), path.c_str());
  size_t games = 0;
  for (const char* entry = entries.data(); *entry != '\0' && games < kMaxGames;
       entry += std::strlen(entry) + 1, ++games) {
    char gameId[512];
    GetPrivateProfileString(kGamesSection, entry, "", gameId, sizeof gameId, path.c_str());
    CGameIni game;
    if (game.SelectGame(gameId) == 1) {
      FuzzCheck(std::strcmp(game.GetGameId(), gameId) == 0, "the selected game is the one asked");
      UseGame(game, properties);
    }
  }

  // The properties text on its own, as the settings requests carry it.
  char expanded[kCommandLineSize];
  const size_t copied = properties.copy(expanded, sizeof expanded - 1);
  expanded[copied] = '\0';
  CGameIni::ExpandProperties(expanded, sizeof expanded, properties.c_str());
  CheckEnds(expanded, sizeof expanded);
  char value[64];
  FindPropertyValue(properties.c_str(), "sv_hostname", "none", value, sizeof value);
  CheckEnds(value, sizeof value);
  std::string_view name;
  std::string_view found;
  std::string_view flags;
  SplitPropertyLine(properties, &name, &found, &flags);
  // That line judged alone, as the console judges a typed value, by the built-in forms.
  const CGofDocument noGof;
  CGameIni::FitsTextConfigLine(noGof, name, found, flags);
  if (!name.empty()) FindPropertyValue(properties, name, &found);
  return 0;
}
