/*
 * Reads one game's section of games.ini and turns it into checked values: paths, names, the exit
 * command and the server's command line. SelectGame comes first, because it fills the section name
 * that GetString and GetInt look under and the "Exe" and "GOF" that GetExe and LoadGof use later.
 * Text values pass through GetString, which reports a cut value so that callers can refuse it;
 * names and paths are also checked before they are joined to a folder. The data folder is the one
 * piece of state shared between objects, and its lock guards it. Start-up properties are handled
 * as views into the caller's text, which must outlive them.
 */
#include "shared/game_ini.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <strings.h>
#include <system_error>
#include <vector>

#include "platform/ini_file.h"
#include "platform/thread_annotations.h"
#include "shared/gof_document.h"
#include "shared/registry_key.h"
#include "shared/text_utils.h"

namespace {

Mutex dataFolderLock;
// Ends with '/'; empty until set or first asked for.
std::string dataFolder GUARDED_BY(dataFolderLock);

// "" stays "": no folder known, rather than the root folder.
std::string WithSeparator(std::string folder) {
  // The empty test also guards back(), which must not be called on an empty string.
  if (!folder.empty() && folder.back() != kPathSeparator) folder += kPathSeparator;
  return folder;
}

// Copies text into out when it fits with its NUL; otherwise out becomes "".
int CopyWhole(std::string_view text, char* out, size_t outSize) {
  if (outSize == 0) return 0;
  // Equal sizes are refused too, since the NUL needs a byte: 4 characters need outSize 5.
  if (text.size() >= outSize) {
    out[0] = '\0';
    return 0;
  }
  std::memcpy(out, text.data(), text.size());
  out[text.size()] = '\0';
  return 1;
}

// The reading of "__UseUserCL": blanks, an optional sign, then digits; not 0 when any of
// those digits is not 0 (so no overflow can make a large number read as 0).
bool LeadingNumberIsNotZero(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  // The scan stops at the first character that is no digit: "007" is not 0 because of its 7, while
  // "0.5" and "0x1" read as 0 and an empty text does too.
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    if (text[i] != '0') return true;
  }
  return false;
}

}  // namespace

// Game data folder ----------------------------------------------------------------------

void SetGameDataFolder(const char* folder) {
  MutexLock hold(dataFolderLock);
  // Null or "" leaves the folder empty, which makes the next GetGameDataFolder look up the program
  // folder again.
  dataFolder = WithSeparator(folder != nullptr ? folder : "");
}

std::string GetGameDataFolder() {
  MutexLock hold(dataFolderLock);
  // The lookup is done once and kept. If it fails the folder stays empty, so a later call tries
  // again. The lock is held throughout because this getter may write, and the returned copy is
  // made before the lock is released.
  if (dataFolder.empty()) {
    char folder[4096];
    if (GetProgramFolder(nullptr, folder, sizeof folder) != nullptr) {
      dataFolder = WithSeparator(folder);
    }
  }
  return dataFolder;
}

std::string GetGamesIniPath() {
  const std::string folder = GetGameDataFolder();
  return folder.empty() ? std::string() : folder + kGamesIniName;
}

// Paths from games.ini ----------------------------------------------------------------------

int IsPlainFileName(std::string_view text) {
  if (text.empty() || text == "." || text == "..") return 0;
  return text.find(kPathSeparator) == std::string_view::npos ? 1 : 0;
}

// Looks at one component at a time and refuses any that is exactly "..", even where the path would
// come back inside: "maps/../x" is refused, "..maps/x" is accepted.
int IsPathInsideFolder(std::string_view text) {
  if (!text.empty() && text.front() == kPathSeparator) return 0;
  while (!text.empty()) {
    const size_t slash = text.find(kPathSeparator);
    // Without a further separator slash is npos, and substr then gives the whole rest, so the last
    // component is checked before the loop ends.
    if (text.substr(0, slash) == "..") return 0;
    if (slash == std::string_view::npos) break;
    text.remove_prefix(slash + 1);
  }
  return 1;
}

// Start-up properties -------------------------------------------------------------------------

void SplitPropertyLine(std::string_view line, std::string_view* name, std::string_view* value,
                       std::string_view* flags) {
  // Only the first "=" separates, so "a=b=c" has the value "b=c". The TAB is looked for in the
  // value alone; a line without "=" keeps its TAB in the name.
  const size_t equals = line.find('=');
  *name = line.substr(0, equals);
  *value = equals == std::string_view::npos ? std::string_view() : line.substr(equals + 1);
  *flags = std::string_view();
  const size_t tab = value->find('\t');
  if (tab != std::string_view::npos) {
    *flags = value->substr(tab + 1);
    *value = value->substr(0, tab);
  }
}

int FindPropertyValue(std::string_view properties, std::string_view name,
                      std::string_view* value) {
  if (name.empty()) return 0;
  // The first line is the game id, never a property.
  size_t start = properties.find('\n');
  // ++start steps over the line feed. In "id\nmap=dm1\ts\n" the search for "map" starts at 3,
  // finds the line's end at 12 and yields "dm1". A text without a line feed holds only the game
  // id, so nothing is found.
  while (start != std::string_view::npos && ++start < properties.size()) {
    const size_t end = properties.find('\n', start);
    // On a last line without a line feed end is npos; substr limits the length to what is left,
    // and start then becomes npos and ends the loop.
    const std::string_view line = properties.substr(start, end - start);
    std::string_view lineName, lineValue, flags;
    SplitPropertyLine(line, &lineName, &lineValue, &flags);
    if (lineName == name && line.size() > name.size()) {  // the line has its "="
      *value = lineValue;
      return 1;
    }
    start = end;
  }
  return 0;
}

int FindPropertyValue(const char* properties, const char* name, const char* defaultValue,
                      char* output, size_t outSize) {
  // The default is put in first and survives a failed search, because the other overload leaves
  // value alone unless it finds the property.
  std::string_view value = defaultValue != nullptr ? defaultValue : "";
  const int found = FindPropertyValue(properties != nullptr ? properties : "",
                                      name != nullptr ? name : "", &value);
  // With outSize 0, outSize - 1 would wrap round to a huge length. A cut value still returns 1, so
  // the result tells only whether the property exists.
  if (outSize > 0) {
    const size_t n = std::min(value.size(), outSize - 1);
    std::memcpy(output, value.data(), n);
    output[n] = '\0';
  }
  return found;
}

// CGameIni ----------------------------------------------------------------------------------------

CGameIni::CGameIni() : gofFile_{}, gameId_{}, exeName_{} {}

int CGameIni::SelectGame(const char* gameId) {
  // Clearing all three first keeps a failed selection from leaving the previous game's values
  // behind.
  gofFile_[0] = gameId_[0] = exeName_[0] = '\0';
  // A cut id would name another section.
  if (gameId == nullptr || !CopyWhole(gameId, gameId_, sizeof gameId_)) return 0;
  // gameId_ must be set by now, since GetString reads the section it names. A missing "Exe" passes
  // both tests as "", so the return below checks for it. When "Exe" is unusable the game id stays
  // selected, and the section's other keys can still be read.
  if (!GetString(kGameExeKey, "", exeName_, sizeof exeName_) || !IsPathInsideFolder(exeName_)) {
    exeName_[0] = '\0';
  }
  if (!GetString(kGameGofKey, "", gofFile_, sizeof gofFile_)) gofFile_[0] = '\0';
  return exeName_[0] != '\0' ? 1 : 0;
}

int CGameIni::GetString(const char* key, const char* defaultValue, char* output,
                        size_t outSize) const {
  if (outSize == 0) return 0;
  // One byte more than kept tells a value that is too long from one that just fits.
  char value[kGameValueMax + 2];
  const std::string path = GetGamesIniPath();
  const size_t n = GetPrivateProfileString(gameId_, key, defaultValue, value, sizeof value,
                                           path.c_str());
  // A value of 511 characters gives n = 511 and is kept whole when output has room. A longer one
  // fills the buffer with 512, so kept differs from n and the result is 0. The same comparison
  // catches a value that is too long for output: with outSize 100 at most 99 characters are kept.
  const size_t kept = std::min({n, kGameValueMax, outSize - 1});
  std::memcpy(output, value, kept);
  output[kept] = '\0';
  return kept == n ? 1 : 0;
}

int CGameIni::GetInt(const char* key, int defaultValue) const {
  const std::string path = GetGamesIniPath();
  return static_cast<int>(GetPrivateProfileInt(gameId_, key, defaultValue, path.c_str()));
}

int CGameIni::GetExe(char* output, size_t outSize) const {
  // Without a usable "Exe" output is not written at all, so callers must go by the result before
  // reading it.
  return exeName_[0] != '\0' && CopyWhole(exeName_, output, outSize) ? 1 : 0;
}

int CGameIni::GetGameFolder(char* output, size_t outSize) const {
  if (outSize > 0) output[0] = '\0';
  if (gameId_[0] == '\0') return 0;  // the unnamed value is not a game's
  std::string folder;
  CRegistryKey key(HKEY_LOCAL_MACHINE);
  // The length limit holds however large output is, so a buffer of kMaxGameFolder + 1 bytes, as in
  // ListGameSubfolders, has room for every accepted folder.
  if (!key.OpenAndQueryString(HKEY_LOCAL_MACHINE, kGameFoldersKeyPath, gameId_, folder) ||
      folder.empty() || folder.size() > kMaxGameFolder) {
    return 0;
  }
  return CopyWhole(folder, output, outSize);
}

int CGameIni::GetConfigDirValue(std::string* dir) const {
  char value[kGameNameSize];
  // A missing "CfgDir" reads as "", which counts as inside, so the configuration folder is then
  // the game folder itself.
  if (!GetString(kGameCfgDirKey, "", value, sizeof value) || !IsPathInsideFolder(value)) return 0;
  *dir = value;
  return 1;
}

int CGameIni::GetConfigFileName(uint16_t port, std::string* name) const {
  char extension[kGameNameSize];
  // A separator in the extension would make the name a path into another folder. Port 27015 with
  // the default extension gives "27015.cfg".
  if (!GetString(kGameCfgExtKey, kDefaultCfgExt, extension, sizeof extension) ||
      std::strchr(extension, kPathSeparator) != nullptr) {
    return 0;
  }
  *name = std::to_string(port) + "." + extension;
  return 1;
}

int CGameIni::GetTemplateName(std::string* name) const {
  char value[kGameNameSize];
  if (!GetString(kGameTemplateIniKey, "", value, sizeof value)) return 0;
  // The empty name is let through before the file name check, which would refuse it: here it means
  // that the game has no template.
  if (value[0] != '\0' && !IsPlainFileName(value)) return 0;
  *name = value;
  return 1;
}

char* CGameIni::GetConfigFolder(const char* gameFolder, char* output, size_t outSize) const {
  std::string configDir;
  if (!GetConfigDirValue(&configDir)) {
    if (outSize > 0) output[0] = '\0';
    return output;
  }
  return JoinPath(gameFolder, configDir.c_str(), output, outSize);
}

int CGameIni::GetConfigFilePath(const char* gameFolder, uint16_t port, char* output,
                                size_t outSize) const {
  char folder[kCommandLineSize];
  std::string name;
  if (outSize > 0) output[0] = '\0';
  // GetConfigFolder returns its own output buffer, so an empty first character is its sign of
  // failure.
  if (GetConfigFolder(gameFolder, folder, sizeof folder)[0] == '\0' ||
      !GetConfigFileName(port, &name)) {
    return 0;
  }
  return JoinPath(folder, name.c_str(), output, outSize)[0] != '\0' ? 1 : 0;
}

int CGameIni::GetTemplatePath(const char* gameFolder, char* output, size_t outSize) const {
  char folder[kCommandLineSize];
  std::string name;
  if (outSize > 0) output[0] = '\0';
  if (!GetTemplateName(&name)) return 0;
  // Decided before the folder is looked at, so a game without a template succeeds even when its
  // "CfgDir" is unusable. Callers tell the two kinds of success apart by whether output is empty.
  if (name.empty()) return 1;  // no template: a text-mode file
  if (GetConfigFolder(gameFolder, folder, sizeof folder)[0] == '\0') return 0;
  return JoinPath(folder, name.c_str(), output, outSize)[0] != '\0' ? 1 : 0;
}

int CGameIni::UsesTemplate() const {
  char name[kGameNameSize];
  // A name too long for the buffer still counts as a template. The game is then not taken for a
  // text-mode one, and GetTemplateName refuses the cut name.
  return GetString(kGameTemplateIniKey, "", name, sizeof name) == 0 || name[0] != '\0' ? 1 : 0;
}

int CGameIni::GetExitCommand(char* output, size_t outSize) const {
  char command[kGameNameSize];
  // The buffer holds 99 characters, one more than the limit, so a command of exactly 99 passes
  // GetString and is refused by the length test.
  if (!GetString(kGameExitKey, kDefaultExitCommand, command, sizeof command) ||
      std::strlen(command) > kMaxExitCommand) {
    if (outSize > 0) output[0] = '\0';
    return 0;
  }
  return CopyWhole(command, output, outSize);
}

int CGameIni::GetQueryPortOffset() const {
  return GetInt(kGameQueryPortOffsetKey, kDefaultQueryPortOffset);
}

int CGameIni::GetBitmapPath(char* output, size_t outSize) const {
  char name[256];
  if (!GetString(kGameBmpKey, kDefaultBitmap, name, sizeof name) || !IsPlainFileName(name)) {
    if (outSize > 0) output[0] = '\0';
    return 0;
  }
  const std::string folder = GetGameDataFolder();
  if (folder.empty()) {
    if (outSize > 0) output[0] = '\0';
    return 0;
  }
  return CopyWhole(folder + name, output, outSize);
}

int CGameIni::LoadGof(CGofDocument& document) const {
  const std::string folder = GetGameDataFolder();
  // The name is checked here because SelectGame keeps "GOF" unchecked. An empty name, as when no
  // game is selected, is not a plain file name and fails too.
  if (!IsPlainFileName(gofFile_) || folder.empty()) return 0;
  const std::string path = folder + gofFile_;
  return document.Load(path.c_str());
}

int CGameIni::ListGameSubfolders(char* output, size_t outSize) const {
  if (outSize > 0) output[0] = '\0';
  char folder[kMaxGameFolder + 1];
  if (!GetGameFolder(folder, sizeof folder)) return 0;
  std::error_code error;
  std::filesystem::directory_iterator listing(folder, error);
  if (error) return 0;
  std::vector<std::string> names;
  for (const std::filesystem::directory_entry& entry : listing) {
    std::error_code ignored;
    // is_directory follows links, so a link to a folder is listed as well. An entry whose type
    // cannot be read is left out without failing the listing.
    if (entry.is_directory(ignored)) names.push_back(entry.path().filename().string());
  }
  // A listing's own order means nothing here; consoles get the same list every time.
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    const int order = strcasecmp(a.c_str(), b.c_str());
    // Names that differ only in letter case compare as equal above; the exact comparison gives
    // them a fixed order too.
    return order != 0 ? order < 0 : a < b;
  });
  std::string list;
  const size_t limit = std::min(outSize, kSubfolderListSize);
  for (const std::string& name : names) {
    const size_t added = name.size() + (list.empty() ? 0 : 1);
    // Reaching the limit counts as too long, which leaves room for the NUL. With outSize 10,
    // "base" and "maps" make "base,maps" (9 characters); adding "x" would need 11, so the list
    // ends there, and later names are not tried.
    if (list.size() + added >= limit) break;  // whole names only
    if (!list.empty()) list += ',';
    list += name;
  }
  CopyWhole(list, output, outSize);
  return 1;
}

int CGameIni::BuildCommandLine(uint32_t address, uint16_t port, char* output, size_t outSize,
                               const char* properties) const {
  // Past this test output has at least one byte, which the failure paths below rely on to write
  // "".
  if (outSize == 0) return 0;
  const std::string_view text = properties != nullptr ? properties : "";
  std::string line = " ";  // the program gets its arguments after a blank
  std::string_view useUser;
  if (FindPropertyValue(text, kUseUserCommandLineProperty, &useUser) &&
      LeadingNumberIsNotZero(useUser)) {
    std::string_view user;
    FindPropertyValue(text, kUserCommandLineProperty, &user);
    line += user;
    // The user's line skips every replacement below, so a "%port%" in it reaches the program as
    // typed. Without "__UserCL" the result is the single blank.
    return CopyWhole(line, output, outSize);
  }
  char commandLine[kGameValueMax + 1];
  if (!GetString(kGameCmdLineKey, "", commandLine, sizeof commandLine)) {
    output[0] = '\0';
    return 0;  // a cut template would start the server with other arguments
  }
  line += commandLine;
  char addressText[kServerAddressTextSize];
  FormatServerAddress(address, 0, addressText, sizeof addressText);
  // ExpandProperties must come last: it removes each placeholder that names no property, so run
  // earlier it would look for properties called "port" and "addr" and drop both. It also means
  // that a "%port%" inside a property value stays as it is.
  if (!CopyWhole(line, output, outSize) ||
      !ReplaceNumber(output, outSize, "%port%", port) ||
      !ReplaceAll(output, outSize, "%addr%", addressText) ||
      !ExpandProperties(output, outSize, properties)) {
    output[0] = '\0';
    return 0;
  }
  return 1;
}

// Builds the result apart from text, which source still views, and copies it back only when it
// fits. With map=dm1, "+map %map% +x 5%" becomes "+map dm1 +x 5%": the last "%" has no partner and
// is kept with the rest. "%%" encloses an empty name, which matches no property, and vanishes.
int CGameIni::ExpandProperties(char* text, size_t textSize, const char* properties) {
  const std::string_view source = text;
  const std::string_view values = properties != nullptr ? properties : "";
  std::string result;
  size_t from = 0;
  while (from < source.size()) {
    const size_t open = source.find('%', from);
    // When no "%" is left open is npos, and open + 1 would wrap to 0 and search from the start
    // again; npos is passed on instead and ends the loop.
    const size_t close =
        open == std::string_view::npos ? open : source.find('%', open + 1);
    if (close == std::string_view::npos) break;
    result.append(source, from, open - from);
    std::string_view value;
    if (FindPropertyValue(values, source.substr(open + 1, close - open - 1), &value)) {
      result += value;  // not searched again, so no value can expand without end
    }
    from = close + 1;
  }
  if (from < source.size()) result.append(source, from);
  // Checked before anything is written, so on failure text is unchanged; the copy below includes
  // the NUL.
  if (result.size() >= textSize) return 0;  // text stays as it was
  std::memcpy(text, result.c_str(), result.size() + 1);
  return 1;
}
