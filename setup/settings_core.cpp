/*
 * Turns the ini files and the registry into rows for the settings page, and writes the edited rows
 * and the admin password back. Loading walks the entry names of [Games]; each entry's value is a
 * game id, which then names both the registry value and the ini section to look in. The chosen
 * flag set while loading comes back with the row on saving, where it and a look at the disk decide
 * whether the folder is written.
 */
#include "setup/settings_core.h"

#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/ini_file.h"
#include "shared/credential_block.h"
#include "shared/game_ini.h"
#include "shared/registry_key.h"
#include "shared/user_store.h"

namespace {

bool IsFolderOfThisHost(const std::string& folder) {
  std::error_code error;
  // The error_code overload does not throw; a path that cannot be examined counts as no folder.
  return !folder.empty() && std::filesystem::is_directory(folder, error);
}

// A suggested "Default Folder" that this host does not have is no installation: writing
// it would make the agent offer a game whose every start fails.
bool IsWritten(const GameFolderRow& row) {
  return row.chosen || row.folder.empty() || IsFolderOfThisHost(row.folder);
}

}  // namespace

int LoadGameFolderRows(std::vector<GameFolderRow>* rows) {
  rows->clear();
  const std::string ini = GetGamesIniPath();
  char keys[kGameKeyListSize] = {};
  // A null key name asks for the names of all entries, packed one after another, each ended by a
  // null, with an empty name as the end.
  GetPrivateProfileString(kGamesSection, nullptr, "", keys, sizeof keys, ini.c_str());
  if (keys[0] == '\0') return 0;

  // For "Game1\0Game2\0\0" the steps of length plus one go from 0 to 6 to 12, where the empty name
  // ends the loop.
  for (const char* key = keys; *key != '\0'; key += std::strlen(key) + 1) {
    char gameId[kGameIdSize] = {};
    GetPrivateProfileString(kGamesSection, key, "", gameId, sizeof gameId, ini.c_str());
    if (gameId[0] == '\0') continue;
    GameFolderRow row;
    row.gameId = gameId;
    CRegistryKey folders(HKEY_LOCAL_MACHINE);
    // A stored but empty folder counts as chosen too, so a cleared folder does not fall back to
    // the suggestion.
    row.chosen = folders.OpenAndQueryString(HKEY_LOCAL_MACHINE, kGameFoldersKeyPath, gameId, row.folder) != 0;
    if (!row.chosen) {
      char folder[kDefaultFolderSize] = {};
      GetPrivateProfileString(gameId, kDefaultFolderKey, "", folder, sizeof folder, ini.c_str());
      row.folder = folder;
    }
    rows->push_back(std::move(row));
  }
  return 1;
}

std::string ReadDefaultAdminPassword() {
  const std::string folder = GetGameDataFolder();
  if (folder.empty()) return std::string();
  const std::string path = folder + kSetupSettingsFileName;
  char value[kMaxPasswordLength + 2] = {};
  GetPrivateProfileString(kSetupSettingsSection, kDefaultAdminPasswordKey, "", value,
                          sizeof value, path.c_str());
  std::string password = value;
  // Unlike memset, this wipe of a dying buffer is not optimised away.
  explicit_bzero(value, sizeof value);
  return password;
}

size_t MaxAdminPassword() { return kMaxCredentialPassword; }

int AdminHasPassword() {
  std::string stored;
  CRegistryKey key(HKEY_LOCAL_MACHINE);
  const int found = key.OpenAndQueryString(HKEY_LOCAL_MACHINE, UserKeyPath(kAdminUserName).c_str(),
                                           kPasswordValue, stored);
  explicit_bzero(stored.data(), stored.size());
  return found;
}

SaveOutcome SaveGeneralSettings(const std::vector<GameFolderRow>& rows, const std::string& password,
                                const std::string& confirmation, unsigned long hashCost) {
  // Both refusals come before the first write, so they leave the registry as it was.
  if (password != confirmation) return SaveOutcome::kPasswordMismatch;
  // A longer password could be stored but never typed into a logon.
  if (password.size() > MaxAdminPassword()) return SaveOutcome::kPasswordTooLong;

  if (!rows.empty()) {
    CRegistryKey folders(HKEY_LOCAL_MACHINE);
    if (!folders.Open(HKEY_LOCAL_MACHINE, kGameFoldersKeyPath, 1)) return SaveOutcome::kWriteFailed;
    for (const GameFolderRow& row : rows) {
      if (!IsWritten(row)) continue;
      if (!folders.SetString(row.gameId.c_str(), row.folder.c_str())) {
        return SaveOutcome::kWriteFailed;
      }
    }
  }

  // The folders are already stored here; a failure from now on does not undo them.
  if (!password.empty()) {
    if (!WriteUserPassword(kAdminUserName, password, hashCost)) return SaveOutcome::kWriteFailed;
  } else if (!AdminHasPassword()) {
    std::string fallback = ReadDefaultAdminPassword();
    // An empty setting counts as success without a write. The result is kept so that the wipe
    // below happens on failure too.
    const int written = fallback.empty() || WriteUserPassword(kAdminUserName, fallback, hashCost);
    explicit_bzero(fallback.data(), fallback.size());
    if (!written) return SaveOutcome::kWriteFailed;
  }
  return SaveOutcome::kSaved;
}

GameFolderState GetGameFolderState(const GameFolderRow& row) {
  if (IsFolderOfThisHost(row.folder)) return GameFolderState::kInstalled;
  return row.chosen && !row.folder.empty() ? GameFolderState::kFolderMissing
                                           : GameFolderState::kNotInstalled;
}

const char* GameFolderStateText(GameFolderState state) {
  switch (state) {
    case GameFolderState::kInstalled:
      return "Installed";
    case GameFolderState::kFolderMissing:
      return "Folder not found";
    case GameFolderState::kNotInstalled:
      // Leaves the switch for the final return, which also answers for a value outside the enum.
      break;
  }
  return "Not installed";
}
