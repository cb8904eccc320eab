// CGameServer: identity, the stored record and the process of one game server.

#include "agent/game_server.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <strings.h>
#include <system_error>

#include "platform/registry/registry.h"
#include "platform/system_time.h"
#include "platform/tick_count.h"
#include "shared/registry_key.h"

namespace {

constexpr size_t kStampSize = sizeof(FILETIME);  // 8 bytes

// The value's text up to its first NUL, within the size bytes read; size when it has none.
size_t TextLength(const char* bytes, size_t size) { return strnlen(bytes, size); }

std::atomic<uint64_t> nextSerial{1};

// The six priority classes a record may name.
bool IsPriorityClass(uint32_t value) {
  switch (value) {
    case NORMAL_PRIORITY_CLASS:
    case IDLE_PRIORITY_CLASS:
    case HIGH_PRIORITY_CLASS:
    case REALTIME_PRIORITY_CLASS:
    case BELOW_NORMAL_PRIORITY_CLASS:
    case ABOVE_NORMAL_PRIORITY_CLASS:
      return true;
    default:
      return false;
  }
}

// Joins the calling thread to COM for one creation: agent threads do not all join COM for
// their whole life, and a join counts per thread.
class CComJoin {
 public:
  CComJoin() : joined_(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {}
  ~CComJoin() {
    if (joined_) CoUninitialize();
  }
  CComJoin(const CComJoin&) = delete;
  CComJoin& operator=(const CComJoin&) = delete;

 private:
  const bool joined_;
};

}  // namespace

CGameServer::CGameServer(int running)
    : running_(running ? 1 : 0), serial_(nextSerial.fetch_add(1)) {}

CGameServer::~CGameServer() {
  Stop();
  if (process_ != nullptr) CloseHandle(process_);
  console_.Reset();
}

void CGameServer::SetIdentity(uint32_t address, uint16_t port) {
  address_ = address;
  port_ = port;
}

char* CGameServer::GetRegistryPath(char* output, size_t outSize) const {
  if (outSize == 0) return output;
  output[0] = '\0';
  if (outSize < kServerRecordPathSize) return output;
  char key[kServerAddressTextSize];
  GetId().FormatKey(key, sizeof key);
  if (key[0] == '\0' || !CRegistryKey::IsValidKeyName(key)) return output;
  std::snprintf(output, outSize, "%s\\%s", kServersKeyPath, key);
  return output;
}

int CGameServer::SaveSettings(const ServerSettingsRequest& request, int autoStartAllowed) const {
  if (request.operation == SettingsDelete) return DeleteSettings();
  if (request.operation != SettingsWrite) return 1;

  char path[kServerRecordPathSize];
  if (GetRegistryPath(path, sizeof path)[0] == '\0') return 0;
  CRegistryKey key(HKEY_LOCAL_MACHINE);
  if (!key.Open(HKEY_LOCAL_MACHINE, path, 1)) return 0;

  int written = 1;
  if (autoStartAllowed && !key.SetDword(kAutoStartValue, request.autoStart)) written = 0;
  if (!key.SetDword(kPriorityClassValue, request.priorityClass)) written = 0;
  if (!key.SetDword(kAffinityValue, request.affinityMask)) written = 0;

  // The reader stops the text at its NUL, so the start-up properties are stored up to it
  // and with it: nothing of the request beyond the text reaches the record.
  const std::string& text = request.text;
  const size_t lineFeed = text.find('\n');
  size_t paramsStart = 0;
  if (lineFeed != std::string::npos) {
    if (!key.SetString(kGameValue, text.substr(0, lineFeed).c_str())) written = 0;
    paramsStart = lineFeed + 1;
  }
  const uint32_t paramsSize = static_cast<uint32_t>(text.size() - paramsStart + 1);
  if (!key.SetBinary(kStartupParamsValue, text.c_str() + paramsStart, paramsSize)) written = 0;
  return written;
}

int CGameServer::LoadSettings(ServerSettingsReply* reply) const {
  char path[kServerRecordPathSize];
  if (GetRegistryPath(path, sizeof path)[0] == '\0') return 0;
  CRegistryKey key(HKEY_LOCAL_MACHINE);
  if (!key.Open(HKEY_LOCAL_MACHINE, path, 0)) return 0;

  ServerSettingsReply read;
  read.running = reply->running;
  if (!key.QueryDword(kAutoStartValue, &read.autoStart)) read.autoStart = 0;
  if (!key.QueryDword(kPriorityClassValue, &read.priorityClass)) {
    read.priorityClass = kDefaultPriorityClass;
  }
  uint32_t affinity = kDefaultAffinityMask;
  key.QueryDword(kAffinityValue, &affinity);
  read.affinityMask = static_cast<uint16_t>(affinity);

  // "Game": room for its longest text and a NUL; a longer value reads as "".
  char game[kMaxServerGameText + 1] = {};
  size_t gameLength = 0;
  if (key.QueryValue(kGameValue, game, sizeof game)) {
    gameLength = TextLength(game, sizeof game);
    if (gameLength > kMaxServerGameText) gameLength = 0;
  }
  read.text.assign(game, gameLength);
  read.text += '\n';

  // "Startup Params": whatever room the reply's text has left, its NUL included; a value
  // that does not fit (or fills the room without a NUL) reads as none.
  const size_t room = kServerSettingsTextRoom - read.text.size();
  std::string params(room, '\0');
  if (key.QueryValue(kStartupParamsValue, params.data(), static_cast<uint32_t>(room))) {
    const size_t length = TextLength(params.data(), room);
    if (length < room) read.text.append(params.data(), length);
  }
  *reply = std::move(read);
  return 1;
}

int CGameServer::DeleteSettings() const {
  char key[kServerAddressTextSize];
  GetId().FormatKey(key, sizeof key);
  CRegistryKey servers(HKEY_LOCAL_MACHINE);
  if (servers.DeleteSubKey(HKEY_LOCAL_MACHINE, kServersKeyPath, key)) return 1;
  // Not deleted: fine when there is no such record (or no "Servers" at all).
  char path[kServerRecordPathSize];
  if (GetRegistryPath(path, sizeof path)[0] == '\0') return 0;
  HKEY record = nullptr;
  const LSTATUS rc = RegOpenKeyEx(HKEY_LOCAL_MACHINE, path, 0, KEY_QUERY_VALUE, &record);
  if (rc == ERROR_SUCCESS) RegCloseKey(record);
  return rc == ERROR_FILE_NOT_FOUND ? 1 : 0;
}

int CGameServer::StampStarted() const { return Stamp(kLastStartedValue); }
int CGameServer::StampStopped() const { return Stamp(kLastStoppedValue); }
int CGameServer::GetLastStarted(FILETIME* time) const { return ReadStamp(kLastStartedValue, time); }
int CGameServer::GetLastStopped(FILETIME* time) const { return ReadStamp(kLastStoppedValue, time); }

int CGameServer::Stamp(const char* valueName) const {
  char path[kServerRecordPathSize];
  if (GetRegistryPath(path, sizeof path)[0] == '\0') return 0;
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  uint8_t bytes[kStampSize];
  std::memcpy(bytes, &now, sizeof bytes);
  // Opened for setting values, never created: a record deleted meanwhile (even between
  // this open and the write, which then fails) stays deleted.
  HKEY record = nullptr;
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, path, 0, KEY_SET_VALUE, &record) != ERROR_SUCCESS) return 0;
  const LSTATUS rc = RegSetValueEx(record, valueName, 0, REG_BINARY, bytes, sizeof bytes);
  RegCloseKey(record);
  return rc == ERROR_SUCCESS ? 1 : 0;
}

int CGameServer::ReadStamp(const char* valueName, FILETIME* time) const {
  char path[kServerRecordPathSize];
  if (GetRegistryPath(path, sizeof path)[0] == '\0') return 0;
  CRegistryKey key(HKEY_LOCAL_MACHINE);
  if (!key.Open(HKEY_LOCAL_MACHINE, path, 0)) return 0;
  uint8_t bytes[kStampSize];
  uint32_t size = sizeof bytes;
  if (RegQueryValueEx(key.GetKey(), valueName, nullptr, nullptr, bytes, &size) != ERROR_SUCCESS ||
      size != sizeof bytes) {
    return 0;
  }
  std::memcpy(time, bytes, sizeof bytes);
  return 1;
}

int CGameServer::LoadGameId(char* output, size_t outSize) const {
  if (outSize == 0) return 0;
  output[0] = '\0';
  char path[kServerRecordPathSize];
  if (GetRegistryPath(path, sizeof path)[0] == '\0') return 0;
  CRegistryKey key(HKEY_LOCAL_MACHINE);
  if (!key.Open(HKEY_LOCAL_MACHINE, path, 0)) return 0;
  // One byte more than a game id may have tells a longer value, which names no game.
  char game[kGameNameSize + 1] = {};
  if (!key.QueryValue(kGameValue, game, sizeof game)) return 0;
  const size_t length = TextLength(game, sizeof game);
  if (length == 0 || length >= kGameNameSize || length >= outSize) return 0;
  std::memcpy(output, game, length + 1);
  return 1;
}

// Process ------------------------------------------------------------------------------------

int CGameServer::Start() {
  if (!LaunchProcess(address_, port_)) {
    // It never ran: nothing to stop, and no "Last Stopped At" for a start that failed.
    running_ = 0;
    return 0;
  }
  startTick_ = GetTickCount();
  StampStarted();
  return 1;
}

int CGameServer::CreateConsoleControl() {
  console_.Reset();
  CLSID clsid = CLSID_NULL;
  if (FAILED(CLSIDFromProgID(kGameSrvComProgId, &clsid))) return 0;
  const CComJoin join;
  ComPtr<IUnknown> unknown;
  if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IUnknown, unknown.Receive())) ||
      FAILED(OleRun(unknown.get())) ||
      FAILED(unknown->QueryInterface(IID_IGameSrvCom, console_.Receive()))) {
    console_.Reset();
    return 0;
  }
  return 1;
}

int CGameServer::LaunchProcess(uint32_t address, uint16_t port) {
  if (process_ != nullptr) return 0;  // one launch per object

  // The record, its game and the game's description.
  if (!LoadGameId(gameId_, sizeof gameId_)) return 0;
  CGameIni game;
  if (!game.SelectGame(gameId_)) return 0;
  char gameFolder[kMaxGameFolder + 1];
  if (!game.GetGameFolder(gameFolder, sizeof gameFolder)) return 0;
  char exe[kGameNameSize];
  if (!game.GetExe(exe, sizeof exe)) return 0;

  if (!CreateConsoleControl()) return 0;

  char exePath[kCommandLineSize];
  if (JoinPath(gameFolder, exe, exePath, sizeof exePath)[0] == '\0') return 0;

  ServerSettingsReply settings;
  if (!LoadSettings(&settings)) return 0;
  // The game id line and the start-up properties.
  const char* const properties = settings.text.c_str();

  char commandLine[kCommandLineSize];
  if (!game.BuildCommandLine(address, port, commandLine, sizeof commandLine, properties)) return 0;

  char configPath[kCommandLineSize];
  char templatePath[kCommandLineSize];
  if (!game.GetConfigFilePath(gameFolder, port, configPath, sizeof configPath) ||
      !game.GetTemplatePath(gameFolder, templatePath, sizeof templatePath)) {
    return 0;
  }
  const int iniMode = templatePath[0] != '\0' ? 1 : 0;
  if (iniMode) {
    // A missing template leaves the INI file to be written from nothing.
    std::error_code ignored;
    std::filesystem::copy_file(templatePath, configPath,
                               std::filesystem::copy_options::overwrite_existing, ignored);
  }
  if (!game.WriteServerConfig(configPath, properties, address, port, iniMode)) return 0;

  uint32_t flags = CREATE_NEW_CONSOLE;
  if (settings.priorityClass != 0) {
    if (!IsPriorityClass(settings.priorityClass)) return 0;
    flags |= settings.priorityClass;
  }
  char title[sizeof kConsoleTitleFormat + kGameNameSize + 8];
  std::snprintf(title, sizeof title, kConsoleTitleFormat, gameId_, static_cast<int>(port));
  STARTUPINFO startup;
  GetStartupInfo(&startup);
  startup.lpTitle = title;
  PROCESS_INFORMATION info;
  // The game inherits the error mode: it shows no fault dialogs.
  const uint32_t oldMode = SetErrorMode(SEM_NOGPFAULTERRORBOX);
  const int created = CreateProcess(exePath, commandLine, false, flags, nullptr, gameFolder,
                                    &startup, &info);
  SetErrorMode(oldMode);
  if (!created) {
    process_ = nullptr;
    return 0;
  }
  process_ = info.hProcess;
  // Until the console control is attached nobody drains the game's terminal.
  console_->AttachProcess(info.dwProcessId);
  const uint16_t mask = settings.affinityMask != 0 ? settings.affinityMask : 1;
  SetAffinityIfSupported(static_cast<pid_t>(info.dwProcessId), mask);
  return 1;
}

int CGameServer::Stop() {
  if (!running_) return 1;
  StampStopped();
  running_ = 0;
  if (!IsProcessAlive()) return 1;
  char exitCommand[kMaxExitCommand + 2];
  GetGameExitCommand(gameId_, exitCommand, sizeof exitCommand - 1);
  std::strcat(exitCommand, "\n");
  // A game that does not take it is terminated all the same.
  SendConsoleText(exitCommand);
  WaitOrTerminate();
  return 1;
}

int CGameServer::IsProcessAlive() const {
  return process_ != nullptr && WaitForSingleObject(process_, 1) == WAIT_TIMEOUT ? 1 : 0;
}

int CGameServer::WaitOrTerminate() {
  if (process_ == nullptr) return 1;
  if (WaitForSingleObject(process_, stopWaitMs_) != WAIT_TIMEOUT) return 1;
  const int terminated = TerminateProcess(process_, kTerminatedExitCode);
  // SIGKILL ends it at once; waiting a little means no stopped game outlives its stop.
  WaitForSingleObject(process_, kTerminateWaitMs);
  return terminated;
}

int CGameServer::SendConsoleText(const char* text) {
  if (!console_ || text == nullptr) return 0;
  const ComBstr typed(AnsiToBstr(text));
  if (typed.get() == nullptr) return 0;
  return SUCCEEDED(console_->WriteConsoleText(typed.get())) ? 1 : 0;
}

int CGameServer::GetConsoleText(ComBstr* text) {
  if (console_ && SUCCEEDED(console_->ReadConsoleText(text->Receive()))) return 1;
  *text = ComBstr();
  return 0;
}

// Exit commands ---------------------------------------------------------------------------------

void GetGameExitCommand(const char* gameId, char* output, size_t outSize) {
  CGameIni game;
  if (gameId == nullptr || gameId[0] == '\0' || !game.SelectGame(gameId) ||
      !game.GetExitCommand(output, outSize) || output[0] == '\0') {
    std::snprintf(output, outSize, "%s", kDefaultExitCommand);
  }
}

namespace {

// A byte of a command word: what a game's console splits at is left out (blanks, control
// characters, quotes, ';', and bytes above '~', which some games take as blanks).
bool IsWordByte(char c) {
  const unsigned char byte = static_cast<unsigned char>(c);
  return byte > ' ' && byte < 0x7F && c != '"' && c != ';';
}

// What the console control types of a byte: TAB, line feed and printable characters (it
// drops other control characters, DEL and the C1 controls).
bool IsTyped(char c) {
  const unsigned char byte = static_cast<unsigned char>(c);
  if (c == '\t' || c == '\n') return true;
  return byte >= ' ' && byte != 0x7F && !(byte >= 0x80 && byte < 0xA0);
}

// The first word of a command, and whether anything follows it within the command.
std::string_view FirstWord(std::string_view command, bool* closed) {
  size_t start = 0;
  while (start < command.size() && !IsWordByte(command[start])) ++start;
  size_t end = start;
  while (end < command.size() && IsWordByte(command[end])) ++end;
  *closed = end < command.size();
  return command.substr(start, end - start);
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

bool StartsIgnoringCase(std::string_view text, std::string_view prefix) {
  return prefix.size() <= text.size() && strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

// The typed text with each "/* */" comment (to the end when not closed) and each "//"
// comment (to the line's end) as a blank: some games skip those before a command's first
// word and end a word where one begins.
std::string WithCommentsBlank(std::string_view typed) {
  std::string text;
  size_t i = 0;
  while (i < typed.size()) {
    if (typed.compare(i, 2, "/*") == 0) {
      const size_t close = typed.find("*/", i + 1);  // "/*/" is closed already
      i = close == std::string_view::npos ? typed.size() : close + 2;
      text += ' ';
    } else if (typed.compare(i, 2, "//") == 0) {
      i = std::min(typed.find('\n', i), typed.size());
      text += ' ';
    } else {
      text += typed[i++];
    }
  }
  return text;
}

int TypesExitWord(std::string_view typed, const std::string_view (&exitWords)[2]) {
  size_t start = 0;
  for (;;) {
    const size_t end = typed.find_first_of(";\n", start);
    const std::string_view command =
        typed.substr(start, end == std::string_view::npos ? end : end - start);
    bool closed = false;
    const std::string_view word = FirstWord(command, &closed);
    // The last command without a line feed after it stays in the game's line, where the
    // next text typed goes on with it.
    const bool open = end == std::string_view::npos && !closed;
    // A TAB right after the word asks the game to complete it.
    const size_t after = static_cast<size_t>(word.data() - command.data()) + word.size();
    const bool completed = after < command.size() && command[after] == '\t';
    for (const std::string_view exitWord : exitWords) {
      if (exitWord.empty() || word.empty()) continue;
      if (EqualsIgnoringCase(word, exitWord)) return 1;
      if ((open || completed) && StartsIgnoringCase(exitWord, word)) return 1;
    }
    if (end == std::string_view::npos) return 0;
    start = end + 1;
  }
}

}  // namespace

int TypesExitCommand(std::string_view text, const char* exitCommand) {
  bool closed = false;
  const std::string_view exitWords[] = {
      kDefaultExitCommand, FirstWord(exitCommand != nullptr ? exitCommand : "", &closed)};
  std::string typed;
  for (const char c : text) {
    if (IsTyped(c)) typed += c;
  }
  // A line left in a comment (or on a '/' that may start one) can have it closed by the
  // next text typed, right before an exit word.
  const std::string_view line = std::string_view(typed).substr(typed.rfind('\n') + 1);
  const size_t comment = line.rfind("/*");
  if ((!line.empty() && line.back() == '/') ||
      (comment != std::string_view::npos && line.find("*/", comment + 1) == std::string_view::npos)) {
    return 1;
  }
  // A game without comments takes the text as typed; either reading may run the exit.
  return TypesExitWord(typed, exitWords) || TypesExitWord(WithCommentsBlank(typed), exitWords)
             ? 1
             : 0;
}

int TypesServerExitCommand(const ServerId& server, std::string_view text) {
  CGameServer record(0);
  record.SetIdentity(server.address, server.port);
  char gameId[kGameNameSize];
  record.LoadGameId(gameId, sizeof gameId);  // none: only "quit"
  char exitCommand[kMaxExitCommand + 1];
  GetGameExitCommand(gameId, exitCommand, sizeof exitCommand);
  return TypesExitCommand(text, exitCommand);
}

int ParseServerKeyName(const char* name, ServerId* server) {
  ServerId parsed;
  if (name == nullptr || !parsed.FromText(name)) return 0;
  char key[kServerAddressTextSize];
  if (std::strcmp(parsed.FormatKey(key, sizeof key), name) != 0) return 0;
  *server = parsed;
  return 1;
}

int ListStoredServers(size_t maxCount, std::vector<ServerId>* servers) {
  servers->clear();
  // Room for maxCount key forms of the longest kind, each with its NUL, and the final NUL.
  std::string names(maxCount * kServerAddressTextSize + 1, '\0');
  const int listed = EnumSubkeyNames(HKEY_LOCAL_MACHINE, kServersKeyPath, names.data(), names.size());
  for (const char* name = names.data(); *name != '\0' && servers->size() < maxCount;
       name += std::strlen(name) + 1) {
    ServerId server;
    if (ParseServerKeyName(name, &server)) servers->push_back(server);
  }
  return listed;
}
