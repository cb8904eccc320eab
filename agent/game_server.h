// CGameServer: the agent's object for one game server, named by its address and port, the
// game server's stored record, and its process with the console control that types into
// and reads the process's console.
//
// Every game server that a host offers is one key of the machine registry:
// HKEY_LOCAL_MACHINE kServersKeyPath, a backslash and the server's key form
// (ServerId::FormatKey: "a.b.c.d:port", "0.0.0.0:port" for the host's default address).
// The key name is only ever made from a ServerId, never taken from text a console sent,
// so no request can name another key. Its values, each optional (a reader applies the
// default shown):
//   "Start At Ornix Start"  REG_DWORD   not 0: started with the agent               0
//   "Priority Class"        REG_DWORD   priority class of the process                32
//   "CPU"                   REG_DWORD   processor affinity mask, low 16 bits used    1
//   "Game"                  REG_SZ      game id (its games.ini section), at most
//                                       kMaxServerGameText characters                 ""
//   "Startup Params"        REG_BINARY  start-up property lines ("name=value", an
//                                       optional TAB and flag letters, "\n" each) as
//                                       the console sent them, with the text's NUL    none
//   "Last Started At"       REG_BINARY  FILETIME (UTC) of the last launch, 8 bytes    none
//   "Last Stopped At"       REG_BINARY  FILETIME (UTC) of the last stop, 8 bytes      none
// The agent keeps no list of records in memory: every request reads the registry anew.
// Every value read is bounded: a "Game" longer than kMaxServerGameText reads as "", and
// "Startup Params" that do not fit a ReqServerSettings reply read as none.
//
// Record operations take no lock: each value is written atomically by the registry, and
// connection threads, the housekeeping thread and watch threads may touch one record at
// once. Only a write of the settings and nothing else creates a record; the time stamps
// write only into a record that exists, so stopping a server whose record was deleted (or
// whose launch failed after a delete) never brings back a key holding only a stamp.
//
// The process (Start, Stop and the console operations): an object made with running 1 is
// launched once by Start: the game's configuration file is written, the game's dedicated
// server program ("Exe" of games.ini in the game's folder, game_ini.h) runs with a console
// of its own, in the game folder, with the record's priority class and processor mask,
// and one console-control object "Vornalex.GameSrvCom" (gamesrvcom/game_srv_com.h) is
// attached to that console. Stop types the game's exit command, waits for the process
// and terminates it when it does not end. An object whose launch failed never ran: it is
// not stopped, so discarding it writes nothing into the record.
//
// Threads: launch and stop are not locked here; the agent calls them on objects that no
// other thread can reach yet, or under its servers lock. SendConsoleText and
// GetConsoleText are called under the object's own lock (CGameServerLock), so that the
// console control sees one call at a time. Lock order: the agent's servers lock, then one
// game server's lock, then the log lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string_view>
#include <vector>

#include "agent/game_ini.h"
#include "gamesrvcom/game_srv_com.h"
#include "platform/process.h"
#include "platform/win_types.h"
#include "shared/console_protocol.h"
#include "shared/protocol_records.h"
#include "shared/text_utils.h"

inline constexpr char kServersKeyPath[] = "SOFTWARE\\Ulvena\\Zentavel\\Servers";
inline constexpr char kAutoStartValue[] = "Start At Ornix Start";
inline constexpr char kPriorityClassValue[] = "Priority Class";
inline constexpr char kAffinityValue[] = "CPU";
inline constexpr char kGameValue[] = "Game";
inline constexpr char kStartupParamsValue[] = "Startup Params";
inline constexpr char kLastStartedValue[] = "Last Started At";
inline constexpr char kLastStoppedValue[] = "Last Stopped At";

inline constexpr uint32_t kDefaultPriorityClass = 32;  // normal
inline constexpr uint16_t kDefaultAffinityMask = 1;
inline constexpr size_t kMaxServerGameText = 255;
// The text of a ReqServerSettings reply with its NUL: game id, "\n", start-up properties.
inline constexpr size_t kServerSettingsTextRoom = 64000;
// kServersKeyPath, a backslash and the longest key form, with the NUL.
inline constexpr size_t kServerRecordPathSize = sizeof kServersKeyPath + kServerAddressTextSize;

// How long a stop waits for the game to end after its exit command, and then after
// terminating it.
inline constexpr uint32_t kDefaultStopWaitMs = 3000;
inline constexpr uint32_t kTerminateWaitMs = 1000;
// The exit code of a game server that was terminated.
inline constexpr uint32_t kTerminatedExitCode = 0xFFFFFFFF;
// The console window's title: the game id and the port.
inline constexpr char kConsoleTitleFormat[] = "%s server on port %d (Zentavel-powered)";

class CGameServer {
 public:
  // running: 1 for an object that is being started and will join the agent's running
  // list, 0 for a temporary object that only reads or writes the record. The identity is
  // address 0, port 0 until SetIdentity.
  explicit CGameServer(int running);
  // Stop; then closes the process handle and releases the console control.
  ~CGameServer();
  // One object per game server and purpose; a copy would be a second owner of the same
  // running game server.
  CGameServer(const CGameServer&) = delete;
  CGameServer& operator=(const CGameServer&) = delete;

  void SetIdentity(uint32_t address, uint16_t port);
  ServerId GetId() const { return ServerId{address_, port_}; }
  // 1 from the construction of a running object until Stop (or a failed Start).
  int IsRunning() const { return running_; }
  // A number no other object of this process has: tells a game server's object from a
  // later one of the same address and port.
  uint64_t GetSerial() const { return serial_; }

  // kServersKeyPath, a backslash and the key form. Returns output; "" when outSize is
  // below kServerRecordPathSize.
  char* GetRegistryPath(char* output, size_t outSize) const;

  // By the request's operation:
  //   SettingsWrite: opens the record, creating it, and writes "Start At Ornix Start"
  //     (only when autoStartAllowed), "Priority Class", "CPU" (the request's 16-bit mask),
  //     and the text split at its first line feed: the part before it as "Game", the part
  //     after it, with a NUL, as "Startup Params". A text without a line feed leaves
  //     "Game" as it was and is all start-up properties.
  //   SettingsDelete: DeleteSettings.
  //   anything else: nothing.
  // 1 when everything the operation asks for was done; 0 when the record could not be
  // opened or a value or the deletion failed (what was written before stays).
  int SaveSettings(const ServerSettingsRequest& request, int autoStartAllowed) const;

  // The record as stored, with the defaults for missing values; reply->running is left
  // as it was. reply->text is the game id (or ""), a line feed, then the start-up
  // properties up to their NUL (none when missing or too long for the reply). 1, or 0
  // when there is no record (the reply then unchanged).
  int LoadSettings(ServerSettingsReply* reply) const;

  // Deletes the record's key. 1 when no record is left (also when there was none); 0
  // when it could not be deleted (a store failure, or a key that holds sub-keys).
  int DeleteSettings() const;

  // Write the current system time (UTC FILETIME) as "Last Started At" / "Last Stopped At"
  // into the record when it exists. 1 when written; 0 without a record (nothing is
  // created) or when the write failed.
  int StampStarted() const;
  int StampStopped() const;

  // Read "Last Started At" / "Last Stopped At". 1 only when the record holds the value
  // and it is exactly 8 bytes long; otherwise 0 and *time unchanged.
  int GetLastStarted(FILETIME* time) const;
  int GetLastStopped(FILETIME* time) const;

  // The record's "Game" into output: 1 when it is set, not empty and at most
  // kGameNameSize - 1 (99) characters; else 0 and output "".
  int LoadGameId(char* output, size_t outSize) const;

  // Process ---------------------------------------------------------------------------------

  // LaunchProcess with the object's address and port; on success "Last Started At" is
  // stamped and the start's tick kept (GetStartTick). 1, or 0 when the launch failed: the
  // object then counts as never run (IsRunning 0), and nothing is stopped or stamped.
  // REQUIRES: a running object, launched at most once.
  int Start();
  // Starts the game server's process, step by step; any step that fails ends the launch
  // with 0 and logs nothing (the caller does). The record must exist and name a game
  // (LoadGameId) whose games.ini section has an "Exe", with a game folder; the console
  // control is created; the configuration file is written (from the game's "TemplateINI"
  // in INI mode, else as text); the program runs in the game folder with the command line
  // of CGameIni::BuildCommandLine, a console of its own, the record's priority class (0:
  // the agent's own; any value but one of the six classes fails the launch) and its
  // processor mask (0 counts as 1); the console control is attached to it. 1 when the
  // process runs.
  int LaunchProcess(uint32_t address, uint16_t port);
  // Ends the game server: when the object runs, "Last Stopped At" is stamped; when its
  // process is still alive, the game's exit command and a line feed are typed, the stop
  // waits up to the stop wait for the process to end, and then terminates it (exit code
  // kTerminatedExitCode) and waits up to kTerminateWaitMs more. Afterwards the object no
  // longer runs. Always 1.
  int Stop();
  // 1 when the process runs: a wait of 1 ms on it times out.
  int IsProcessAlive() const;
  // Waits up to the stop wait for the process to end; when it has not, terminates it and
  // returns TerminateProcess's result; else 1.
  int WaitOrTerminate();

  // Types text (ANSI) into the game's console. 1 when the console control took all of
  // it; 0 when there is no console control or it refused (the game has ended, or does not
  // read its input). REQUIRES: the object's lock is held.
  int SendConsoleText(const char* text);
  // The console's whole current text into *text. 1, or 0 when there is no console control
  // or it failed (*text then empty). REQUIRES: the object's lock is held.
  int GetConsoleText(ComBstr* text);

  // How long Stop waits for the game to end on its own (kDefaultStopWaitMs unless set).
  void SetStopWait(uint32_t milliseconds) { stopWaitMs_ = milliseconds; }
  // GetTickCount at the end of the successful launch; 0 before.
  uint32_t GetStartTick() const { return startTick_; }
  // The process handle; null before the launch or after a failed one. Lives as long as
  // the object: a thread that waits beyond that waits on its own DuplicateProcessHandle.
  HPROCESS GetProcessHandle() const { return process_; }
  // The game id the launch read ("" before).
  const char* GetGameId() const { return gameId_; }

  // The object's own lock, for CGameServerLock.
  std::mutex& GetLock() { return lock_; }

 private:
  int Stamp(const char* valueName) const;
  int ReadStamp(const char* valueName, FILETIME* time) const;
  int CreateConsoleControl();

  uint32_t address_ = 0;  // socket byte order; 0 is the host's default address
  uint16_t port_ = 0;
  int running_;  // see the constructor
  const uint64_t serial_;

  std::mutex lock_;  // the console operations, one at a time
  char gameId_[kGameNameSize] = {};
  HPROCESS process_ = nullptr;
  ComPtr<IGameSrvCom> console_;
  uint32_t startTick_ = 0;
  uint32_t stopWaitMs_ = kDefaultStopWaitMs;
};

// Holds a game server's own lock for its lifetime; does nothing for null.
class CGameServerLock {
 public:
  explicit CGameServerLock(CGameServer* server) : server_(server) {
    if (server_ != nullptr) server_->GetLock().lock();
  }
  ~CGameServerLock() {
    if (server_ != nullptr) server_->GetLock().unlock();
  }
  CGameServerLock(const CGameServerLock&) = delete;
  CGameServerLock& operator=(const CGameServerLock&) = delete;

 private:
  CGameServer* const server_;
};

// The exit command of a game: its games.ini "exit", or "quit" when the game cannot be
// selected or its "exit" is missing, empty or longer than kMaxExitCommand characters.
// Without its line feed. REQUIRES: outSize > kMaxExitCommand.
void GetGameExitCommand(const char* gameId, char* output, size_t outSize);

// 1 when typing text into a game's console could run its exit command (exitCommand, as
// GetGameExitCommand gives it) or "quit", whatever letter case and blanks surround it.
// Only what the console control types counts (control characters other than TAB and line
// feed are dropped); a line may hold several commands separated by ";"; a command counts
// by its first word (bytes from '!' to '~' other than '"' and ';'); the exit command
// counts by its first word too. A command left unfinished at the end of text (no line
// feed after it) counts when its first word could still grow into an exit word, since the
// next text typed would finish it; so does a first word with a TAB right after it (which
// asks the game to complete the word), and a line left unfinished inside a "/*" comment or
// on a '/'. The text counts both as typed and with its "/* */" and "//" comments as
// blanks, as some games skip them.
int TypesExitCommand(std::string_view text, const char* exitCommand);
// TypesExitCommand with the exit command of the server's stored game.
int TypesServerExitCommand(const ServerId& server, std::string_view text);

// 1 when name is exactly the key form of a ServerId (the agent names records only so),
// with that id in *server; else 0 and *server unchanged.
int ParseServerKeyName(const char* name, ServerId* server);

// The stored game servers, in the store's order, at most maxCount of them; sub-keys of
// kServersKeyPath whose names are no key form are left out. 1, or 0 when the key cannot
// be listed (*servers then empty, or holding what was listed before a failure).
int ListStoredServers(size_t maxCount, std::vector<ServerId>* servers);
