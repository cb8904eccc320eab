// CGameServer: the agent's object for one game server, named by its address and port, and
// its process with the console control that types into and reads the process's console.
// The game server's stored record is game_server_record.h; the record members below are
// kept for the object's own identity and call the functions there.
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
// Threads: launch and stop are not locked here; the running game servers
// (CRunningServers, running_servers.h) call them on objects that no other thread can
// reach: not yet listed, or taken out of the running list. SendConsoleText and
// GetConsoleText are called under the object's own lock (CGameServerLock), so that the
// console control sees one call at a time, on an object borrowed from the running list
// (the running list's lock is not held meanwhile). Under a game server's lock only the log
// lock is taken.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "shared/game_ini.h"
#include "agent/game_server_record.h"
#include "gamesrvcom/game_srv_com.h"
#include "platform/process.h"
#include "platform/process_identity.h"
#include "platform/win_types.h"
#include "shared/console_protocol.h"
#include "shared/protocol_records.h"
#include "shared/text_utils.h"

// How long a stop waits for the game to end after its exit command, and then after
// terminating it.
inline constexpr uint32_t kDefaultStopWaitMs = 3000;
inline constexpr uint32_t kTerminateWaitMs = 1000;
// How long a stop waits for what the game started to end once it is killed.
inline constexpr uint32_t kGroupEndWaitMs = 5000;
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

  // The record functions of game_server_record.h for this object's identity (GetId()),
  // with their contracts; no lock is taken.
  char* GetRegistryPath(char* output, size_t outSize) const {
    return GetServerRecordPath(GetId(), output, outSize);
  }
  int SaveSettings(const ServerSettingsRequest& request, int autoStartAllowed) const {
    return SaveServerSettings(GetId(), request, autoStartAllowed);
  }
  int LoadSettings(ServerSettingsReply* reply) const { return LoadServerSettings(GetId(), reply); }
  int DeleteSettings() const { return DeleteServerSettings(GetId()); }
  int StampStarted() const { return StampServerStarted(GetId()); }
  int StampStopped() const { return StampServerStopped(GetId()); }
  int GetLastStarted(FILETIME* time) const { return GetServerLastStarted(GetId(), time); }
  int GetLastStopped(FILETIME* time) const { return GetServerLastStopped(GetId(), time); }
  int LoadGameId(char* output, size_t outSize) const {
    return LoadServerGameId(GetId(), output, outSize);
  }

  // Process ---------------------------------------------------------------------------------

  // LaunchProcess with the object's address and port; on success "Last Started At" is
  // stamped and the start's tick kept (GetStartTick). 1, or 0 when the launch failed: the
  // object then counts as never run (IsRunning 0), and nothing is stopped or stamped.
  // REQUIRES: a running object, launched at most once.
  int Start();
  // Starts the game server's process, step by step; any step that fails ends the launch
  // with 0 and logs nothing (the caller does), but keeps its reason (GetLaunchFailure)
  // and traces (TraceDebug) "Cannot start <display name>: <the reason>.", with the
  // system's error where there is one (a registry error, an HRESULT, errno's text, or
  // what CreateProcess's error means). A game folder that does not exist, a program that
  // does not exist or may not run are named as such before anything is written. The record,
  // read once so that the game and its start-up properties are of one save, must exist
  // and name a game of at most 99 characters whose games.ini section has an "Exe", with a
  // game folder; the console control is created; the configuration file is written
  // (from the game's "TemplateINI" in INI mode, else as text); the program runs in the
  // game folder with the command line of CGameIni::BuildCommandLine, a console of its
  // own, the record's priority class (0: the agent's own; any value but one of the six
  // classes fails the launch) and its processor mask (0 counts as 1); the console control
  // is attached to it. 1 when the process runs.
  int LaunchProcess(uint32_t address, uint16_t port);
  // Ends the game server: when the object runs, "Last Stopped At" is stamped; when its
  // process is still alive, the game's exit command and a line feed are typed, the stop
  // waits up to the stop wait for the process to end, and then terminates it (exit code
  // kTerminatedExitCode) and waits up to kTerminateWaitMs more. However the process ended
  // (its exit command, by itself, terminated), every process it started is then killed,
  // however it detached (its process family, platform/process_identity.h), and the stop
  // waits for them (up to kGroupEndWaitMs), so that nothing the game started holds its
  // port for the next start. Afterwards the object no longer runs. Always 1.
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
  // Why the launch failed, in words for an administrator ("the program /opt/q3/q3ded
  // does not exist"); "" before a launch and after one that succeeded.
  const std::string& GetLaunchFailure() const { return launchFailure_; }

  // The game id the launch read ("" before).
  const char* GetGameId() const { return gameId_; }

  // The object's own lock, for CGameServerLock.
  std::mutex& GetLock() { return lock_; }

 private:
  // Creates the console control; traces the failing call and its HRESULT when it cannot.
  int CreateConsoleControl();
  // Keeps (GetLaunchFailure) and traces the reason a launch failed, formatted; 0.
  int LaunchFailed(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // LaunchFailed with why WriteServerConfig failed: the GOF file, or the system's reason
  // (lastError: GetLastError of an INI-mode value that was refused; else error, the errno
  // of the write).
  int ConfigFailed(const CGameIni& game, const char* path, int iniMode, int error,
                   uint32_t lastError);

  uint32_t address_ = 0;  // socket byte order; 0 is the host's default address
  uint16_t port_ = 0;
  int running_;  // see the constructor
  const uint64_t serial_;

  // Carries no lock annotation: the stop types the exit command without it, by design.
  std::mutex lock_;  // the console operations, one at a time
  char gameId_[kGameNameSize] = {};
  HPROCESS process_ = nullptr;
  // The process as noted for the next agent, with the mark its family inherits (pid 0
  // when it could not be read).
  ProcessIdentity identity_;
  std::string processMark_;  // the mark the launch gave the process ("" when none)
  ComPtr<IGameSrvCom> console_;
  uint32_t startTick_ = 0;
  std::string launchFailure_;  // see GetLaunchFailure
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
