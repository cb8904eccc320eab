// What the settings utility's General page reads and writes, without any window: the
// games of games.ini with their folders, and the admin user's password.
//
// Read: games.ini of the game data folder (agent/game_ini.h: the program folder, which
// holds both zentavel and zvsetup): the entries of [Games], whose values are game ids in
// file order, and each game's "Default Folder".
// Written (HKEY_LOCAL_MACHINE): "SOFTWARE\Ulvena\Zentavel\GameFolders", one REG_SZ per
// game named by its id; and the "admin" user's "Password" in the stored form of
// agent/user_store.h.
//
// The default admin password is a setting of this utility: the value "Default Admin
// Password" of section [Settings] of zvsetup.ini beside it (in the game data folder). It is
// written only when the admin user has no "Password" value yet, and only when the settings
// are saved; a missing or empty setting writes nothing.
//
// Threads: the UI thread; nothing here keeps state between calls.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/password_hash.h"

inline constexpr char kSetupSettingsFileName[] = "zvsetup.ini";
inline constexpr char kSetupSettingsSection[] = "Settings";
inline constexpr char kDefaultAdminPasswordKey[] = "Default Admin Password";
inline constexpr char kAdminUserName[] = "admin";
inline constexpr char kDefaultFolderKey[] = "Default Folder";

// How much of games.ini is looked at: the [Games] entry names (1023 characters in all), a
// game id (255), a "Default Folder" (259).
inline constexpr size_t kGameKeyListSize = 1024;
inline constexpr size_t kGameIdSize = 256;
inline constexpr size_t kDefaultFolderSize = 260;

// One row of the General page's list.
struct GameFolderRow {
  std::string gameId;
  std::string folder;
  // The folder is the administrator's: read from "GameFolders", or chosen on the page. A
  // row that is not shows the game's "Default Folder", which is only a suggestion.
  bool chosen = false;
};

// What the General page's "Status" column says of a row.
enum class GameFolderState {
  kInstalled,      // the folder is a folder of this host
  kNotInstalled,   // no folder, or a suggested one that this host does not have
  kFolderMissing,  // the administrator's folder, which this host does not have (yet)
};
GameFolderState GetGameFolderState(const GameFolderRow& row);
// "Installed", "Not installed", "Folder not found".
const char* GameFolderStateText(GameFolderState state);

// The games of games.ini in file order, each with its "GameFolders" value (chosen), or its
// "Default Folder" when that value cannot be read, else "" (not chosen). Entries with an empty value give no
// row. 0 (and no rows) when [Games] has no entries (games.ini missing); else 1.
int LoadGameFolderRows(std::vector<GameFolderRow>* rows);

// The default admin password setting; "" when zvsetup.ini or the value is missing.
std::string ReadDefaultAdminPassword();

enum class SaveOutcome {
  kSaved,
  kPasswordMismatch,  // the password and its confirmation differ: nothing written
  kPasswordTooLong,   // longer than a logon can carry (kMaxAdminPassword): nothing written
  kWriteFailed,       // a registry write failed; the writes before it stay
};

// The longest password that the console's credential block carries to the agent.
size_t MaxAdminPassword();

// Saves the General page: the folder of every row under "GameFolders" (an empty one
// included), except a suggested "Default Folder" that this host does not have, which
// leaves its game without a value; then the password when one was entered; with none entered, the default admin password
// when the admin user has no password yet. hashCost: as HashPassword takes it.
SaveOutcome SaveGeneralSettings(const std::vector<GameFolderRow>& rows, const std::string& password,
                                const std::string& confirmation,
                                unsigned long hashCost = kDefaultPasswordHashCost);

// 1 when the admin user has a "Password" value (of any form), else 0.
int AdminHasPassword();
