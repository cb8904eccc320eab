#include "console/app/base/console_profile.h"

#include <algorithm>

#include "console/tolvi_doc.h"
#include "shared/registry_key.h"

namespace {

constexpr char kRecentFileSection[] = "Recent File List";

std::string SectionPath(const char* section) {
  return std::string(kConsoleProfileKey) + "\\" + section;
}

}  // namespace

int GetProfileInt(const char* section, const char* entry, int defaultValue) {
  CRegistryKey key(HKEY_CURRENT_USER);
  uint32_t value = 0;
  if (!key.OpenAndQueryDword(HKEY_CURRENT_USER, SectionPath(section).c_str(), entry, &value)) {
    return defaultValue;
  }
  return static_cast<int>(value);
}

int WriteProfileInt(const char* section, const char* entry, int value) {
  CRegistryKey key(HKEY_CURRENT_USER);
  if (!key.Open(HKEY_CURRENT_USER, SectionPath(section).c_str(), 1)) return 0;
  return key.SetDword(entry, static_cast<uint32_t>(value));
}

std::string GetProfileString(const char* section, const char* entry,
                             const std::string& defaultValue) {
  CRegistryKey key(HKEY_CURRENT_USER);
  std::string value;
  if (!key.OpenAndQueryString(HKEY_CURRENT_USER, SectionPath(section).c_str(), entry, value)) {
    return defaultValue;
  }
  return value;
}

int WriteProfileString(const char* section, const char* entry, const std::string& value) {
  CRegistryKey key(HKEY_CURRENT_USER);
  if (!key.Open(HKEY_CURRENT_USER, SectionPath(section).c_str(), 1)) return 0;
  return key.SetString(entry, value.c_str());
}

void CRecentFileList::Load() {
  files_.clear();
  for (size_t i = 1; i <= kMaxRecentFiles; ++i) {
    const std::string entry = "File" + std::to_string(i);
    std::string path = GetProfileString(kRecentFileSection, entry.c_str());
    if (!path.empty()) files_.push_back(std::move(path));
  }
}

void CRecentFileList::Save() const {
  for (size_t i = 1; i <= kMaxRecentFiles; ++i) {
    const std::string entry = "File" + std::to_string(i);
    WriteProfileString(kRecentFileSection, entry.c_str(),
                       i <= files_.size() ? files_[i - 1] : std::string());
  }
}

void CRecentFileList::Add(const std::string& path) {
  files_.erase(std::remove(files_.begin(), files_.end(), path), files_.end());
  files_.insert(files_.begin(), path);
  if (files_.size() > kMaxRecentFiles) files_.resize(kMaxRecentFiles);
}

void CRecentFileList::Remove(size_t index) {
  if (index < files_.size()) files_.erase(files_.begin() + static_cast<long>(index));
}

void ConsoleSettings::Load() {
  autoloadLastFile = static_cast<uint32_t>(GetProfileInt(kSettingsSection, "Autoload Last File", 1));
  rulesWindow = static_cast<uint32_t>(GetProfileInt(kSettingsSection, "Rules Window", 1));
  playersWindow = static_cast<uint32_t>(GetProfileInt(kSettingsSection, "Players Window", 1));
  showPorts = static_cast<uint32_t>(GetProfileInt(kSettingsSection, "Show Ports", 0));
  showAddresses = static_cast<uint32_t>(GetProfileInt(kSettingsSection, "Show Addresses", 0));
  refreshSeconds = static_cast<uint32_t>(GetProfileInt(kSettingsSection, "Refresh Seconds", 15));
  udpPort = static_cast<uint16_t>(GetProfileInt(kSettingsSection, "UDP Port", 27778));
  confirmDeletion = static_cast<uint32_t>(GetProfileInt(kSettingsSection, "Confirm Deletion", 1));
  confirmKick = static_cast<uint32_t>(GetProfileInt(kSettingsSection, "Confirm Kick", 1));
}

void ConsoleSettings::Save() const {
  WriteProfileInt(kSettingsSection, "Rules Window", static_cast<int>(rulesWindow));
  WriteProfileInt(kSettingsSection, "Players Window", static_cast<int>(playersWindow));
  WriteProfileInt(kSettingsSection, "Show Ports", static_cast<int>(showPorts));
  WriteProfileInt(kSettingsSection, "UDP Port", udpPort);
  WriteProfileInt(kSettingsSection, "Show Addresses", static_cast<int>(showAddresses));
  WriteProfileInt(kSettingsSection, "Refresh Seconds", static_cast<int>(refreshSeconds));
  WriteProfileInt(kSettingsSection, "Autoload Last File", static_cast<int>(autoloadLastFile));
  WriteProfileInt(kSettingsSection, "Confirm Deletion", static_cast<int>(confirmDeletion));
  WriteProfileInt(kSettingsSection, "Confirm Kick", static_cast<int>(confirmKick));
}
