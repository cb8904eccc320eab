// The configuration file that a game server reads at its start, written by the agent
// before every start from the server's start-up properties (game_ini.h) and the game's
// GOF file. It lies in the game's configuration folder and is named by the port and
// "CfgExt" (CGameIni::GetConfigFilePath). Two forms:
//
// Text mode (the game has no "TemplateINI"): console commands, one per line, each ended
// with CR LF, written whole over any older file:
//   the GOF method "SetAddress" with the dotted address and the port (when the GOF has it)
//   "SetPort" with the port (when the GOF has it)
//   an empty line
//   "SetProperty" with name, value and the varflag text (stored form of "True" for a
//     property with the flag "s", else of "False"; empty without a GOF property "varflag"),
//     or "<name> <value>" without the method; one line per property, in text order
//   "SetLevel", else "ChangeLevel", else "map <level>", with the last "initlevel" value
//     (any letter case), when there is one
//
// INI mode (the game has a "TemplateINI", which the launch has copied over the file): each
// property that the GOF declares with an IniSection is set as key=value in that section;
// "%<property>%" in the IniSection stands for that property's value. "initlevel" is an
// ordinary property here.
//
// Neither form is written outside the game folder or through a link, whatever is swapped
// in meanwhile: the folder is opened once, "CfgDir" beneath the game folder with only the
// links that stay inside it followed (OpenConfigTarget), and every file is reached through
// it. The file is never written into: its new contents go into a new copy created
// exclusively and renamed over it, so a link or a hard link at its name loses only the
// name. The template and the INI file that the values go into are read only when they are
// regular files, opened without following a link; the INI file only when it has no other
// name, the template whatever its number of names.
//
// In both modes the game id line, properties with an empty value, "extraparam" (any letter
// case) and the agent's own "__" properties are never written. Control characters of
// names and values become blanks, so that no start-up property can add a line (and so a
// console command of its own) to the file. In text mode a property whose name is not one
// word, or whose value (or the initial level) could close its quotes or start another
// command within its line, fails the write: the game would run that command at its start.
// So does a line whose command would not fit whole (kGofCommandTextMax characters): cut,
// it would lose its closing quote and the game would read the next line into it.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <strings.h>

#include "shared/game_ini.h"
#include "platform/file_write.h"
#include "platform/ini_file.h"
#include "shared/gof_document.h"
#include "shared/gof_values.h"
#include "shared/text_utils.h"

namespace {

bool EqualsIgnoringCase(std::string_view text, const char* word) {
  return text.size() == std::strlen(word) && strncasecmp(text.data(), word, text.size()) == 0;
}


// The property lines of a start-up properties text, without the game id line and without
// lines whose value is empty.
class CPropertyLines {
 public:
  explicit CPropertyLines(std::string_view properties) : rest_(properties) {
    Skip();  // the game id
  }

  // The next line's name, value and flags; false at the end.
  bool Next(std::string_view* name, std::string_view* value, std::string_view* flags) {
    while (!rest_.empty()) {
      const std::string_view line = rest_.substr(0, rest_.find('\n'));
      Skip();
      SplitPropertyLine(line, name, value, flags);
      if (!value->empty()) return true;
    }
    return false;
  }

 private:
  void Skip() {
    const size_t end = rest_.find('\n');
    rest_ = end == std::string_view::npos ? std::string_view() : rest_.substr(end + 1);
  }

  std::string_view rest_;
};

// A method whose template is built in, for games whose GOF does not give one.
CGofMethod BuiltInMethod(const char* consoleCommand) {
  CGofMethod method;
  method.consoleCommand = consoleCommand;
  return method;
}

std::string WithoutControlCharacters(std::string_view text) {
  std::string clean(text);
  for (char& c : clean) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) c = ' ';
  }
  return clean;
}

using CommandText = char[kGofCommandSize];

// Appends a command; every line feed goes to the file as CR LF.
void AppendCommand(std::string* file, const CommandText& command) {
  for (const char* c = command; *c != '\0'; ++c) {
    if (*c == '\n') *file += '\r';
    *file += *c;
  }
}

// Appends a formatted command. false (nothing appended) when the command would be cut:
// the line would lose its closing quote, and the game would read the next line's text
// inside it.
bool AppendLine(std::string* file, const CGofMethod& method,
                std::initializer_list<std::string_view> inserts) {
  CommandText command;
  if (!FormatCall(method, command, sizeof command, inserts)) return false;
  AppendCommand(file, command);
  return true;
}

// The text form's methods of a game, and the commands they make of property lines.
struct CTextMethods {
  explicit CTextMethods(const CGofDocument& gof) {
    if (!gof.FindMethod("SetProperty", &setProperty)) setProperty = BuiltInMethod("%1 %2");
    if (!gof.FindMethod("SetLevel", &setLevel) && !gof.FindMethod("ChangeLevel", &setLevel)) {
      setLevel = BuiltInMethod("map %1");
    }
    CGofProperty varflag;
    if (gof.FindProperty("varflag", &varflag)) {
      ToStoredValue(varflag, "True", &varflagTrue);
      ToStoredValue(varflag, "False", &varflagFalse);
    }
  }

  // A property's command: "SetProperty" with the name, the value and the varflag text of
  // its browser flag ("s"). false when it would be cut.
  bool PropertyCommand(std::string_view name, std::string_view value, std::string_view flags,
                       CommandText& command) const {
    const bool browserVisible = flags.find('s') != std::string_view::npos;
    return FormatCall(setProperty, command, sizeof command,
                      {name, value, browserVisible ? varflagTrue : varflagFalse}) != 0;
  }
  // The initial level's command. false when it would be cut.
  bool LevelCommand(std::string_view level, CommandText& command) const {
    return FormatCall(setLevel, command, sizeof command, {level}) != 0;
  }

  CGofMethod setProperty;  // "SetProperty", else "%1 %2"
  CGofMethod setLevel;     // "SetLevel", else "ChangeLevel", else "map %1"
  std::string varflagTrue, varflagFalse;
};

// Why a file that the writer reads from (named by what) was not read: CFolder::ReadFile's
// status, other than kRead and kMissing, in words.
std::string ReadRefusal(CFolder::ReadStatus status, const std::string& what) {
  switch (status) {
    case CFolder::ReadStatus::kLink:
      return what + " is a link";
    case CFolder::ReadStatus::kNotRegular:
      return what + " is not a regular file";
    case CFolder::ReadStatus::kManyNames:
      return what + " has more than one name (a hard link)";
    case CFolder::ReadStatus::kFailed:
      return what + " cannot be read (" + ErrnoText(errno) + ")";
    case CFolder::ReadStatus::kRead:
    case CFolder::ReadStatus::kMissing:
      break;
  }
  return std::string();
}

}  // namespace

int CGameIni::OpenConfigTarget(const char* gameFolder, uint16_t port, CConfigTarget* target,
                               std::string* reason) const {
  std::string configDir;
  if (!GetConfigDirValue(&configDir) || !GetConfigFileName(port, &target->fileName) ||
      !GetTemplateName(&target->templateName)) {
    *reason = "games.ini gives game '" + std::string(gameId_) +
              "' no usable \"CfgDir\", \"CfgExt\" or \"TemplateINI\"";
    return 0;
  }
  char folder[kCommandLineSize];
  if (JoinPath(gameFolder, configDir.c_str(), folder, sizeof folder)[0] == '\0') {
    *reason = "its folder does not fit in " + std::to_string(sizeof folder) + " bytes";
    return 0;
  }
  target->folderPath = folder;
  if (target->folderPath.back() != kPathSeparator) target->folderPath += kPathSeparator;
  std::string stoppedAt;
  if (!target->folder.OpenBelow(gameFolder, configDir, &stoppedAt)) {
    // EXDEV: a link leads out of the game folder; ELOOP: a link where the kernel cannot
    // keep the way inside, or links without end.
    if (errno == EXDEV || errno == ELOOP) {
      *reason = "its folder " + target->folderPath + " goes through the link " +
                JoinPath(gameFolder, stoppedAt.c_str(), folder, sizeof folder) +
                ", which could lead outside the game folder";
    } else {
      // A folder that is missing, or a file where it should be: the system says which.
      *reason = "its folder " + target->folderPath + " cannot be reached (" + ErrnoText(errno) + ")";
    }
    return 0;
  }
  // The writes below never follow these links; refused all the same, so that whoever
  // planted one learns that it is not used.
  for (const std::string& name : {target->fileName, target->fileName + ".new"}) {
    struct stat info {};
    if (target->folder.StatName(name.c_str(), &info) && S_ISLNK(info.st_mode)) {
      *reason = target->folderPath + name + " is a link";
      return 0;
    }
  }
  return 1;
}

int CGameIni::CopyTemplate(const CConfigTarget& target, std::string* reason) {
  if (target.templateName.empty()) return 1;
  std::string text;
  // Read whatever its number of names: an install shared by hard links gives it several,
  // and it is only read.
  struct stat info {};
  const CFolder::ReadStatus read =
      target.folder.ReadFile(target.templateName.c_str(), kIniMaxFileSize, &text, &info,
                             CFolder::OtherNames::kRead);
  if (read == CFolder::ReadStatus::kMissing) return 1;  // the values go into the file as it is
  if (read != CFolder::ReadStatus::kRead) {
    *reason = ReadRefusal(read, "the template " + target.folderPath + target.templateName);
    return 0;
  }
  mode_t mode = info.st_mode & 07777;
  // An existing file keeps its permission bits, as a copy over it would; but the bytes of
  // a template with other names may be another file's, planted here as a hard link, so
  // its copy lets no more read them than the template itself does.
  struct stat existing {};
  if (target.folder.StatName(target.fileName.c_str(), &existing) && S_ISREG(existing.st_mode)) {
    mode = existing.st_mode & (info.st_nlink > 1 ? mode : 07777);
  }
  if (!target.folder.ReplaceFile(target.fileName.c_str(), text.data(), text.size(), mode)) {
    *reason = "the template cannot be copied to " + target.folderPath + target.fileName + " (" +
              ErrnoText(errno) + ")";
    return 0;
  }
  return 1;
}

int CGameIni::WriteServerConfig(const char* path, const char* properties, uint32_t address,
                                uint16_t port, int iniMode, std::string* refusal) const {
  if (path == nullptr) return 0;
  const std::string file(path);
  const size_t slash = file.rfind(kPathSeparator);
  CConfigTarget target;
  target.folderPath = slash == std::string::npos ? "" : file.substr(0, slash + 1);
  target.fileName = file.substr(slash == std::string::npos ? 0 : slash + 1);
  if (!target.folder.Open(target.folderPath.empty() ? "." : target.folderPath.c_str())) return 0;
  return WriteServerConfig(target, properties, address, port, iniMode, refusal);
}

int CGameIni::WriteServerConfig(const CConfigTarget& target, const char* properties,
                                uint32_t address, uint16_t port, int iniMode,
                                std::string* refusal) const {
  if (properties == nullptr || !IsPlainFileName(target.fileName)) return 0;
  CGofDocument gof;
  if (!LoadGof(gof)) return 0;  // before the file is touched
  std::string ignored;
  if (refusal == nullptr) refusal = &ignored;
  return iniMode != 0 ? WriteIniConfig(gof, target, properties, refusal)
                      : WriteTextConfig(gof, target, properties, address, port, refusal);
}

int CGameIni::WriteTextConfig(const CGofDocument& gof, const CConfigTarget& target,
                              std::string_view properties, uint32_t address,
                              uint16_t port, std::string* refusal) const {
  std::string file;
  if (!BuildTextConfig(gof, properties, address, port, &file, refusal)) return 0;
  return target.folder.ReplaceFile(target.fileName.c_str(), file.data(), file.size());
}

int CGameIni::BuildTextConfig(const CGofDocument& gof, std::string_view properties,
                              uint32_t address, uint16_t port, std::string* file,
                              std::string* refusal) {
  const CTextMethods methods(gof);
  const std::string portText = std::to_string(port);

  file->clear();
  CGofMethod method;
  if (gof.FindMethod("SetAddress", &method)) {
    char addressText[kServerAddressTextSize];
    FormatServerAddress(address, 0, addressText, sizeof addressText);
    if (!AppendLine(file, method, {addressText, portText})) {
      *refusal = "the address line is too long for one command";
      return 0;
    }
  }
  if (gof.FindMethod("SetPort", &method) && !AppendLine(file, method, {portText})) {
    *refusal = "the port line is too long for one command";
    return 0;
  }
  *file += "\r\n";

  std::string_view name, value, flags;
  std::string level;
  bool hasLevel = false;
  CPropertyLines lines(properties);
  while (lines.Next(&name, &value, &flags)) {
    if (EqualsIgnoringCase(name, "initlevel")) {
      level = value;  // the last one counts
      hasLevel = true;
    } else if (IsConfigProperty(name)) {
      // The game runs every line at its start: a property is one command of its own.
      if (!IsTypablePropertyName(name) ||
          !IsTypablePropertyValue(value, InsertIsQuoted(methods.setProperty.consoleCommand, '2'))) {
        *refusal = "property '" + std::string(name) + "' could start another command";
        return 0;
      }
      CommandText command;
      if (!methods.PropertyCommand(name, value, flags, command)) {
        *refusal = "property '" + std::string(name) + "' is too long for one command";
        return 0;
      }
      AppendCommand(file, command);
    }
  }
  if (hasLevel) {
    if (!IsTypablePropertyValue(level, InsertIsQuoted(methods.setLevel.consoleCommand, '1'))) {
      *refusal = "the initial level could start another command";
      return 0;
    }
    CommandText command;
    if (!methods.LevelCommand(level, command)) {
      *refusal = "the initial level is too long for one command";
      return 0;
    }
    AppendCommand(file, command);
  }
  return 1;
}

bool CGameIni::FitsTextConfigLine(const CGofDocument& gof, std::string_view name,
                                  std::string_view value, std::string_view flags) {
  if (value.empty() || !IsConfigProperty(name)) return true;  // no line of the file
  const CTextMethods methods(gof);
  CommandText command;
  return EqualsIgnoringCase(name, "initlevel") ? methods.LevelCommand(value, command)
                                               : methods.PropertyCommand(name, value, flags, command);
}

int CGameIni::CheckServerProperties(const CGofDocument& gof, std::string_view properties,
                                    int iniMode, std::string* refusal) {
  refusal->clear();
  std::string_view name, value, flags;
  CPropertyLines lines(properties);
  if (iniMode == 0) {
    // The lines of the properties whose names the file can take, as the writer reads them.
    std::string valued(properties.substr(0, properties.find('\n')));
    valued += '\n';
    while (lines.Next(&name, &value, &flags)) {
      if (!IsTypablePropertyName(name)) continue;
      valued.append(name).append("=").append(value);
      if (!flags.empty()) valued.append("\t").append(flags);
      valued += '\n';
    }
    std::string file;
    return BuildTextConfig(gof, valued, 0, 0, &file, refusal);
  }
  while (lines.Next(&name, &value, &flags)) {
    // Quoted, a value may hold anything but what would close the quotes.
    if (IsConfigProperty(name) && !IsTypablePropertyValue(value, true)) {
      *refusal = "property '" + std::string(name) + "' holds a double quote or a backslash";
      return 0;
    }
  }
  return 1;
}

bool CGameIni::IsConfigProperty(std::string_view name) {
  return !EqualsIgnoringCase(name, "extraparam") && name.substr(0, 2) != "__";
}

int CGameIni::WriteIniConfig(const CGofDocument& gof, const CConfigTarget& target,
                             std::string_view properties, std::string* refusal) const {
  // The file as the template's copy left it, read through the folder: the values are set
  // in memory and the file replaced once, whole.
  std::string before;
  struct stat info {};
  info.st_mode = 0600;
  const CFolder::ReadStatus read =
      target.folder.ReadFile(target.fileName.c_str(), kIniMaxFileSize, &before, &info);
  if (read != CFolder::ReadStatus::kRead && read != CFolder::ReadStatus::kMissing) {
    *refusal = ReadRefusal(read, target.folderPath + target.fileName);
    return 0;
  }
  std::string file = before;
  const std::string text(properties);  // ExpandProperties takes a NUL-ended text
  std::string_view name, value, flags;
  CPropertyLines lines(properties);
  while (lines.Next(&name, &value, &flags)) {
    if (!IsConfigProperty(name)) continue;
    CGofProperty property;
    if (!gof.FindProperty(name, &property) || property.iniSection.empty()) continue;
    char section[kGameValueMax + 1];
    if (property.iniSection.size() >= sizeof section) return 0;
    std::memcpy(section, property.iniSection.c_str(), property.iniSection.size() + 1);
    if (!ExpandProperties(section, sizeof section, text.c_str())) return 0;
    const std::string cleanSection = WithoutControlCharacters(section);
    const std::string key(name);
    const std::string cleanValue = WithoutControlCharacters(value);
    if (cleanSection.find_first_not_of(' ') == std::string::npos) {
      continue;  // the section's placeholders named no value: nowhere to write
    }
    // A refused value means the game would start without this setting.
    if (!ChangePrivateProfileText(&file, cleanSection.c_str(), key.c_str(), cleanValue.c_str())) {
      return 0;
    }
  }
  if (file == before) return 1;  // nothing to change (and no new file for nothing)
  return target.folder.ReplaceFile(target.fileName.c_str(), file.data(), file.size(),
                                   info.st_mode & 07777);
}
