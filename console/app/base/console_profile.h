// The console's profile: its settings in the user's registry hive under
// HKEY_CURRENT_USER "SOFTWARE\Ulvena\Zentavel Console", one sub-key per section
// ("Settings", "Recent File List", "Server Cols", "Player Cols"), integers as REG_DWORD
// and strings as REG_SZ. Reads give the default when the value is missing or has another
// form; writes report 1 or 0.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Integers are kept as REG_DWORD; -1 comes back as -1.
int GetProfileInt(const char* section, const char* entry, int defaultValue);
int WriteProfileInt(const char* section, const char* entry, int value);
std::string GetProfileString(const char* section, const char* entry,
                             const std::string& defaultValue = std::string());
int WriteProfileString(const char* section, const char* entry, const std::string& value);

// The most recently used master lists, newest first, at most kMaxRecentFiles; kept in the
// profile section "Recent File List" as "File1" to "File4".
inline constexpr size_t kMaxRecentFiles = 4;

class CRecentFileList {
 public:
  void Load();
  void Save() const;
  // path becomes the first entry (an equal entry further down is taken out).
  void Add(const std::string& path);
  void Remove(size_t index);
  const std::vector<std::string>& GetFiles() const { return files_; }
  std::string GetFirst() const { return files_.empty() ? std::string() : files_.front(); }

 private:
  std::vector<std::string> files_;
};

// The console's options: the section of the profile that holds them, and its nine values
// with their defaults.
inline constexpr char kSettingsSection[] = "Settings";

struct ConsoleSettings {
  uint32_t autoloadLastFile = 1;
  uint32_t rulesWindow = 1;
  uint32_t playersWindow = 1;
  uint32_t showPorts = 0;
  uint32_t showAddresses = 0;
  uint32_t refreshSeconds = 15;
  uint16_t udpPort = 27778;
  uint32_t confirmDeletion = 1;
  uint32_t confirmKick = 1;

  void Load();
  void Save() const;
};
