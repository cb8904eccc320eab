// Game descriptions: games.ini, the "GameFolders" values, a game server's command line and
// its configuration file.
//
// games.ini lies in the game data folder (the agent's program folder) and is read through
// the private-profile functions (platform/ini_file.h) anew at every use; nothing in the
// system writes it.
//   [Games]     one entry per game; the entry's value is the game id, the name of the
//               game's own section (the entry names only list them, in file order).
//   [<game id>] the keys below; a missing key has its default.
//     "Exe"             the dedicated server program, a path inside the game folder
//     "GOF"             the game's GOF file (shared/gof_document.h), a file name in the
//                       game data folder
//     "CmdLine"         the server's arguments: "%port%", "%addr%" and "%<property>%"
//                       stand for the port, the dotted address and start-up property values
//     "CfgDir"          folder of the configuration file, a path inside the game folder
//     "CfgExt"          ("cfg") extension of the configuration file
//     "TemplateINI"     file name, in the configuration folder, of an INI template; when
//                       set the configuration file is an INI file made from it
//     "exit"            ("quit") console command that stops the game server
//     "Ping"            CLSID text, with braces, of the game's query class
//     "QueryPortOffset" (0) added to the game server's port to reach its query port
//     "Engine"          name of the game's engine, passed to consoles
//     "BMP"             ("default.bmp") the game's icon, a file name in the data folder
//     "Default Folder"  suggested installation folder (read by the settings utility only)
// Paths that games.ini gives are confined: a file name holds no '/' and is neither "." nor
// ".."; a path inside a folder is not absolute and has no ".." component. A value that
// breaks this is treated as unusable (the operation that needs it fails), never joined.
//
// HKEY_LOCAL_MACHINE "SOFTWARE\Ulvena\Zentavel\GameFolders" holds one REG_SZ per game,
// named by the game id: the game's installation folder on this host (the game folder), at
// most kMaxGameFolder characters. A game without a non-empty value is not installed here.
//
// Start-up properties text (the text a game server's settings reply carries): the game
// id and a line feed, then one line per property: a name, "=", a value, optionally a TAB
// and flag letters ("s": visible to server browsers), and a line feed. Names beginning
// with "__" are the agent's own: "__UseUserCL" (a number; not 0 selects the user command
// line) and "__UserCL" (the user command line). A property is found by its whole name on
// a line of its own; the game id line is never a property.
//
// Threads: CGameIni objects are local to one operation on one thread. SetGameDataFolder
// is called before any thread uses this file; everything else may run on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/file_write.h"

class CGofDocument;

inline constexpr char kGamesIniName[] = "games.ini";
inline constexpr char kGamesSection[] = "Games";
inline constexpr char kGameFoldersKeyPath[] = "SOFTWARE\\Ulvena\\Zentavel\\GameFolders";

// games.ini keys and the defaults the agent gives them.
inline constexpr char kGameExeKey[] = "Exe";
inline constexpr char kGameGofKey[] = "GOF";
inline constexpr char kGameCmdLineKey[] = "CmdLine";
inline constexpr char kGameCfgDirKey[] = "CfgDir";
inline constexpr char kGameCfgExtKey[] = "CfgExt";
inline constexpr char kGameTemplateIniKey[] = "TemplateINI";
inline constexpr char kGameExitKey[] = "exit";
inline constexpr char kGamePingKey[] = "Ping";
inline constexpr char kGameQueryPortOffsetKey[] = "QueryPortOffset";
inline constexpr char kGameEngineKey[] = "Engine";
inline constexpr char kGameBmpKey[] = "BMP";
inline constexpr char kDefaultCfgExt[] = "cfg";
inline constexpr char kDefaultExitCommand[] = "quit";
inline constexpr char kDefaultBitmap[] = "default.bmp";
inline constexpr int kDefaultQueryPortOffset = 0;

inline constexpr size_t kGameNameSize = 100;        // game id, "Exe", "GOF" with the NUL
inline constexpr size_t kGameValueMax = 511;        // any games.ini text value
inline constexpr size_t kMaxExitCommand = 98;       // "exit" before its line feed
inline constexpr size_t kMaxGameFolder = 259;       // a "GameFolders" value
inline constexpr size_t kCommandLineSize = 1040;    // a command line with its NUL
inline constexpr size_t kSubfolderListSize = 1024;  // ListGameSubfolders with its NUL

// The start-up property names of the agent's own.
inline constexpr char kUseUserCommandLineProperty[] = "__UseUserCL";
inline constexpr char kUserCommandLineProperty[] = "__UserCL";

// The folder that holds games.ini, the GOF files and the bitmaps: the program folder
// unless SetGameDataFolder chose another (null or "": the program folder again). The
// agent keeps the program folder; tests point it at a folder of their own. Call before
// any thread uses a CGameIni.
void SetGameDataFolder(const char* folder);
// The folder with a trailing '/'; "" when the program folder cannot be had (games.ini
// then reads as missing, and no GOF file or bitmap is found).
std::string GetGameDataFolder();
std::string GetGamesIniPath();  // the folder joined with "games.ini"; "" without a folder

// 1 when text can name a file in a folder: not empty, no '/', not "." or "..".
int IsPlainFileName(std::string_view text);
// 1 when text is a path that stays inside the folder it is joined to: not absolute and no
// ".." component (empty names the folder itself).
int IsPathInsideFolder(std::string_view text);

// The value of the property line named name (letter case as written) in a start-up
// properties text; the first such line counts, the game id line is skipped. The value
// ends at the line's TAB (its flags are not part of it) or line feed. An empty name names
// no property. 1 and *value (a view into properties) when found; else 0, *value untouched.
int FindPropertyValue(std::string_view properties, std::string_view name,
                      std::string_view* value);
// The same into a buffer: the value, or defaultValue when the property is missing, cut to
// outSize - 1 characters. 1 when the property was found.
int FindPropertyValue(const char* properties, const char* name, const char* defaultValue,
                      char* output, size_t outSize);

// Splits one property line (without its line feed): the name is the text up to the first
// "="; the value the rest (empty without "="), up to a TAB; the flags follow the TAB
// (empty without one). The views point into line.
void SplitPropertyLine(std::string_view line, std::string_view* name, std::string_view* value,
                       std::string_view* flags);

// Where a game server's configuration file is written: the configuration folder, opened
// once below the game folder (CGameIni::OpenConfigTarget), and the names of the file and
// of the INI template in it. Every file is reached through folder; the path is kept for
// messages only.
struct CConfigTarget {
  CFolder folder;
  std::string folderPath;    // the configuration folder's path, for messages
  std::string fileName;      // "<port>.<CfgExt>"
  std::string templateName;  // "TemplateINI"; "" when the game has none (text mode)
};

// Reader of one game's section of games.ini, and builder of a game server's command line
// and configuration file.
class CGameIni {
 public:
  CGameIni();  // no game selected

  // Selects the game's section and reads its "Exe" and "GOF". 1 when the game id is at
  // most 99 characters and the section has an "Exe" of at most 99 characters that is a
  // path inside the game folder; otherwise 0 (the game can neither be offered, started nor
  // queried). "GOF" is kept only when it is at most 99 characters (else empty).
  int SelectGame(const char* gameId);

  // The selected section's value of key, or defaultValue when it is missing, cut to
  // min(kGameValueMax, outSize - 1) characters. 1 when it fitted whole, 0 when cut.
  // REQUIRES: outSize >= 1.
  int GetString(const char* key, const char* defaultValue, char* output, size_t outSize) const;
  // The selected section's value of key read as a decimal number, or defaultValue.
  int GetInt(const char* key, int defaultValue) const;

  // "Exe" as SelectGame read it. 1 when it is not empty and fits outSize.
  int GetExe(char* output, size_t outSize) const;
  // The game's "GameFolders" value. 1 when it is set, not empty and fits outSize (at most
  // kMaxGameFolder characters); output is "" on failure.
  int GetGameFolder(char* output, size_t outSize) const;
  // The game folder joined with "CfgDir". Returns output; "" when "CfgDir" is not a path
  // inside the game folder or the path does not fit.
  char* GetConfigFolder(const char* gameFolder, char* output, size_t outSize) const;
  // The configuration file of a game server: the configuration folder joined with the
  // port, "." and "CfgExt" ("cfg" when missing). 1 on success; 0 (output "") when the
  // folder is refused, "CfgExt" holds '/' or the path does not fit.
  int GetConfigFilePath(const char* gameFolder, uint16_t port, char* output,
                        size_t outSize) const;
  // The INI template: 1 and the configuration folder joined with "TemplateINI", or 1 and
  // "" when the game has none (text mode); 0 (output "") when "TemplateINI" is not a plain
  // file name or the path does not fit.
  int GetTemplatePath(const char* gameFolder, char* output, size_t outSize) const;

  // "exit" ("quit" when missing). 1 when it fits in kMaxExitCommand characters and
  // outSize; else 0 and output "" (a cut command would type another one).
  int GetExitCommand(char* output, size_t outSize) const;
  int GetQueryPortOffset() const;  // "QueryPortOffset" (0 when missing)
  // The data folder joined with "BMP" ("default.bmp" when missing). 1 on success; 0
  // (output "") when "BMP" is not a plain file name or the path does not fit.
  int GetBitmapPath(char* output, size_t outSize) const;

  // Loads the game's GOF file from the data folder into document (CGofDocument::Load).
  // 0 when the game has no GOF file name, it is not a plain file name, or the load fails.
  int LoadGof(CGofDocument& document) const;

  // The names of the game folder's sub-folders (not "." and ".."), in name order (letter
  // case ignored), joined by ","; only whole names, as many as fit in outSize (at most
  // kSubfolderListSize). 1 when the folder was listed; 0 and "" when it cannot be.
  int ListGameSubfolders(char* output, size_t outSize) const;

  // The game server's command line: a blank, then either the start-up property
  // "__UserCL" as it stands (when the number at the start of "__UseUserCL" is not 0), or
  // "CmdLine" with "%port%" replaced by the port, "%addr%" by the dotted address (address
  // 0 gives 0.0.0.0) and then every other placeholder by ExpandProperties. 1 on success;
  // 0 when the command line (or "CmdLine") does not fit in outSize, and output is then "".
  // address: the four address bytes in memory order. properties: as described above.
  int BuildCommandLine(uint32_t address, uint16_t port, char* output, size_t outSize,
                       const char* properties) const;

  // Replaces, in one pass from left to right, each name between two "%" signs (the text
  // from one "%" to the next) by the value of that start-up property, or by nothing when
  // there is none. Values are inserted as they stand: a value that holds a placeholder
  // (even its own) is not expanded again. 1 on success; 0 when the result does not fit in
  // textSize, and text is then unchanged.
  static int ExpandProperties(char* text, size_t textSize, const char* properties);

  // Opens where a game server's configuration file is written. The agent runs with full
  // rights and the configuration folder may be writable by others, so nothing below the
  // game folder is ever looked up by its path again: the game folder is opened by its path
  // (the administrator's, links on the way allowed), then "CfgDir" beneath it, the kernel
  // following links on the way only while they stay inside the game folder
  // (CFolder::OpenBelow; without openat2, no link at all). 1; or 0 with *reason: "CfgDir",
  // "CfgExt" or "TemplateINI" unusable, a link on the way that leads outside the game
  // folder or is absolute (without openat2: any link), a folder that cannot be reached, or
  // a file or its new copy (name + ".new") that is a link.
  int OpenConfigTarget(const char* gameFolder, uint16_t port, CConfigTarget* target,
                       std::string* reason) const;

  // The INI form's start: the template, read through the target's folder, replaces the
  // configuration file whole (keeping the file's permission bits, or taking the
  // template's for a new file; a template with other names, whose bytes may be another
  // file's, lets no more read its copy than itself). Read whatever its number of names (an
  // install shared by hard links). 1 when it was copied or there is none to copy (the
  // values are then written into the file as it is); 0 with *reason when the template is
  // a link, is no regular file or cannot be read, or the file cannot be written (errno
  // says why). Never reads or writes through a link.
  static int CopyTemplate(const CConfigTarget& target, std::string* reason);

  // Writes the configuration file of a game server before its start (game_config_writer.cpp
  // says the forms) into the target's folder: properties: the start-up properties text;
  // address and port: the game server's; iniMode: not 0 when the game has a template,
  // which CopyTemplate has already copied over the file. The file is replaced whole, never
  // written into (a link or a hard link at its name loses only the name), so it holds its
  // old bytes or all the new ones. 1 when the file was written; 0 when the GOF file cannot
  // be loaded (nothing is touched), when the file cannot be written (errno says why), and
  // in INI mode when a value cannot be written (its section name is no valid one) or the
  // file that the values go into is a link, has another name or is no regular file
  // (*refusal says which); the file then stays as it was. In text mode a property whose
  // name is not one word, or whose value (the initial level's too) could close its quotes
  // or start another command (IsTypablePropertyName, IsTypablePropertyValue), or whose
  // command would not fit whole in its line, is refused: 0, nothing written, and *refusal
  // (when given) says which.
  int WriteServerConfig(const CConfigTarget& target, const char* properties, uint32_t address,
                        uint16_t port, int iniMode, std::string* refusal = nullptr) const;
  // The same for the file at path, whose folder is opened by its path, links on the way
  // followed: for a caller that vouches for the whole path.
  int WriteServerConfig(const char* path, const char* properties, uint32_t address,
                        uint16_t port, int iniMode, std::string* refusal = nullptr) const;

  // Whether the values of a start-up properties text (the game id line first) may be
  // stored for a game with this GOF document: 1; or 0 and *refusal saying which property's
  // value cannot. Text mode (iniMode 0): a value that WriteServerConfig refuses (one that
  // could close its quotes or start another command, or whose command would be cut). INI
  // mode: a value with a double quote or a backslash, which could close the quotes of a
  // game's command. Only properties the file gets count (IsConfigProperty), and only
  // their values: a name that is no single word is left to WriteServerConfig.
  static int CheckServerProperties(const CGofDocument& gof, std::string_view properties,
                                   int iniMode, std::string* refusal);
  // Whether one start-up property line (name, value, flags) fits whole into the text form
  // of the configuration file of a game with this GOF document: its command ("SetProperty"
  // with the name, the value and the varflag text, or for "initlevel" in any letter case
  // the level method with the value) within kGofCommandTextMax characters with the game's
  // template text, as WriteServerConfig writes it (it refuses the line otherwise: cut, the
  // command would lose its closing quote). Only the length is judged, not the characters
  // (IsTypablePropertyValue's); a line the file does not get (an empty value, a property
  // that is not IsConfigProperty) always fits. The console applies it where a value is
  // typed; the agent's judgement of a whole text is CheckServerProperties.
  static bool FitsTextConfigLine(const CGofDocument& gof, std::string_view name,
                                 std::string_view value, std::string_view flags);
  // Whether a start-up property of this name goes into the configuration file: not
  // "extraparam" (any letter case), which the command line takes, nor the agent's own
  // names beginning with "__".
  static bool IsConfigProperty(std::string_view name);
  // 1 when the selected game is configured from an INI template ("TemplateINI" given).
  int UsesTemplate() const;

  const char* GetGameId() const { return gameId_; }
  const char* GetGofFileName() const { return gofFile_; }

 private:
  // The games.ini values behind the configuration file's place: "CfgDir" when it is a path
  // inside the game folder; "<port>.<CfgExt>" when "CfgExt" holds no '/'; "TemplateINI"
  // ("" when missing) when it is a plain file name. 1, or 0 when unusable.
  int GetConfigDirValue(std::string* dir) const;
  int GetConfigFileName(uint16_t port, std::string* name) const;
  int GetTemplateName(std::string* name) const;

  int WriteTextConfig(const CGofDocument& gof, const CConfigTarget& target,
                      std::string_view properties, uint32_t address, uint16_t port,
                      std::string* refusal) const;
  // The text form's bytes into *file: 1; or 0 and *refusal as WriteServerConfig says.
  static int BuildTextConfig(const CGofDocument& gof, std::string_view properties,
                             uint32_t address, uint16_t port, std::string* file,
                             std::string* refusal);
  int WriteIniConfig(const CGofDocument& gof, const CConfigTarget& target,
                     std::string_view properties, std::string* refusal) const;

  char gofFile_[kGameNameSize];  // the game's "GOF"
  char gameId_[kGameNameSize];   // the selected section; "" when none
  char exeName_[kGameNameSize];  // the game's "Exe"
};
