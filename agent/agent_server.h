// CAgentServer: the agent itself, one object for the whole process. It listens for
// consoles on TCP port 27777, serves each on one of its connection threads, checks every
// request's logon, signature, rights and access and routes it to its handler, keeps the
// logged-on users, the agent log, the scheduler and the host's facts, and runs the
// housekeeping thread. The game servers it runs are its CRunningServers'
// (running_servers.h), which the request handlers, the scheduler and shut-down call.
//
// Files: agent_server.cpp starts and stops it (listener, connection threads, logon
// bound, housekeeping); agent_server_dispatch.cpp holds the route table, which decodes
// each request once (agent_request.h), and the checks; the handlers of each family of
// requests have a file named after them, listed with the handlers below.
//
// Serving a console:
//   - the reception (reception.h) accepts every console at once and reads its first
//     request without a thread of its own; a console that has not logged on holds no
//     thread and no session place. Its first request must be whole within the logon bound
//     of its arrival; one address holds at most connectionsPerAddress connections that
//     sent nothing whole yet; a client that leaves while it waits is dropped at once.
//   - after failed logons from an address, its next logons wait their turn there, without
//     a thread, before they are checked (CLogonGuard, logon_guard.h); a credential block
//     seen before is refused. The checks run on receptionThreads checker threads, logons
//     from addresses that waited no turn first.
//   - session places (session_places.h): connectionThreads consoles are served at once,
//     each on the thread of its place. A checked logon takes a free place, or that of the
//     logged-on session of fewest rights whose rights are a strict part of its own (the
//     least lately active, the oldest among equals), which gives way with "'%s' logged
//     off to make room for another console."; with no such session it waits for a free
//     place. Any other first request waits for a free place after the logons and is
//     answered there. So a console that has not logged on never ends a session, ten
//     consoles of one account are all served, no account pushes out one of more rights,
//     and never more sessions are logged on than there are places;
//   - on a place a request is received whole into the thread's own kAgentRequestRoom-byte
//     area and is read only within its own length: one shorter than its record is
//     refused; exactly one reply goes back for every request;
//   - a connection that is not logged on after its reply (no logon, a failed logon, a
//     logoff) is closed; so is one whose receive fails (the console left, a message
//     longer than the area or shorter than a header, the socket shut down by another
//     thread), which logs "'%s' disconnected." and logs the user off;
//   - a logged-on user idle for the idle bound is logged off by the housekeeping thread,
//     which looks every idleLogoffWakes wakes: 10 to 20 minutes after it fell silent.
// Only the thread that holds a connection closes its socket. Every other thread that ends
// a connection (a logoff on behalf of someone else, giving way, shut-down) shuts the
// socket down, which makes the owning thread's receive fail; so a descriptor that the
// system hands out again never carries a reply meant for another console.
//
// Locks, in the order they may nest: the reception's lock and the places' lock never
// nest, and each may take a socket's close lock and the log lock; the logon guard's own
// lock is taken alone or under the reception's; the users lock, then the log lock or a
// socket's close lock; the schedule lock, then the running game servers' locks
// (running_servers.h says how they nest). The log lock is innermost everywhere
// (agent_log.h). The users lock is never held around a call of the places, the
// reception or the running game servers. The dispatcher takes no lock itself.
//
// Shutdown refuses every game server start from its beginning on, and stops every
// running game server as "Zentavel Shutdown".
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "agent/agent_log.h"
#include "agent/agent_request.h"
#include "agent/console_user.h"
#include "agent/logon_guard.h"
#include "agent/reception.h"
#include "agent/session_places.h"
#include "agent/cpu_usage.h"
#include "agent/running_servers.h"
#include "platform/os_info.h"
#include "platform/system_info.h"
#include "platform/win_types.h"
#include "shared/console_protocol.h"
#include "shared/pointer_list.h"
#include "shared/tcp_socket.h"
#include "platform/thread_annotations.h"

class CScheduledEvent;
class CScheduleList;
struct ServerSettingsReply;

inline constexpr size_t kAgentConnectionThreads = 10;
// Threads that check the credentials of logons (a password hash each).
inline constexpr size_t kAgentReceptionThreads = 4;
// Room for connections not yet accepted; the reception takes them at once.
inline constexpr int kAgentListenBacklog = 128;
// Connections held before their session place: well within the descriptors of a process.
inline constexpr size_t kAgentReceptionRoom = 256;

// What a test may change; a real agent keeps the defaults.
struct AgentOptions {
  uint16_t port = kAgentPort;
  uint32_t listenAddress = 0;  // 0: every local address
  // Consoles served at once (the session places, each with its thread), and the threads
  // that check the credentials of logons.
  size_t connectionThreads = kAgentConnectionThreads;
  size_t receptionThreads = kAgentReceptionThreads;
  int backlog = kAgentListenBacklog;
  // Connections held before their place at once; one that takes the last room makes
  // another give way (reception.h).
  size_t receptionRoom = kAgentReceptionRoom;
  // A connection whose first request is not whole this long after its arrival is closed
  // (a console sends its logon at once).
  uint32_t logonBoundMs = 5000;
  // Connections from one address that may wait for their first request at once; more
  // are closed at their accept.
  size_t connectionsPerAddress = 3;
  // The wait before a logon from an address whose logons failed lately: this for the
  // first failure, doubled for each further one, at most kLogonDelaySteps doublings.
  uint32_t logonDelayBaseMs = 500;
  // A logged-on user silent this long is logged off by the housekeeping thread...
  uint32_t idleLogoffSeconds = 600;
  // ...which wakes this often, and looks for idle users on every idleLogoffWakes-th wake.
  uint32_t housekeepingWakeMs = 30000;
  uint32_t idleLogoffWakes = 20;
  // A game server whose process ended by itself is started again when it had run this
  // long.
  uint32_t restartMinimumRunMs = 15000;
  // A stop waits this long for the game to end on its exit command before terminating it.
  uint32_t stopWaitMs = 3000;
  // schedule.bin; "" for the program folder's.
  std::string schedulePath;
  // The kernel's processor-time counters, which the CPU usage sampler reads every period.
  std::string procStatPath = "/proc/stat";
  uint32_t cpuSamplePeriodMs = 1000;
};

// The environment variables that let a test run the real program on a port of its own
// and shorten its two game server bounds, the wait after failed logons and the
// housekeeping thread's wake. Each is ignored unless it lies within the bounds given
// here; a real agent leaves them unset.
//   port: a decimal number, 1024-65535, so that tests run side by side
inline constexpr char kTestPortEnv[] = "ZENTAVEL_TEST_PORT";
//   listen address: a dotted loopback address (127.x.x.x), never one of the network
inline constexpr char kTestAddressEnv[] = "ZENTAVEL_TEST_ADDRESS";
//   milliseconds
inline constexpr char kTestRestartMinimumEnv[] = "ZENTAVEL_TEST_RESTART_MS";  // 1000-15000
inline constexpr char kTestStopWaitEnv[] = "ZENTAVEL_TEST_STOP_WAIT_MS";       // 100-30000
inline constexpr char kTestLogonDelayEnv[] = "ZENTAVEL_TEST_LOGON_DELAY_MS";   // 10-500
// The wake of the housekeeping thread (its first wake starts the automatic game servers,
// every wake runs the due events); idle users are still looked for every
// idleLogoffWakes-th wake and logged off only after the idle bound.
inline constexpr char kTestHousekeepingWakeEnv[] = "ZENTAVEL_TEST_HOUSEKEEPING_MS";  // 100-30000
// options with the environment's test settings in place of its own.
AgentOptions WithTestSettings(const AgentOptions& options);

// What a user may do with an event's script (CAgentServer::JudgeScript).
enum class ScriptVerdict {
  kAllowed,    // read, save, delete and run
  kDenied,     // beyond the user's rights or reach: none of them
  kUntypable,  // within them, but a statement cannot be typed: all but run
};

// The command that sets a property of the game server through its console (FormatSetProperty
// with its game's GOF file) into *command. 1 when made; 0 when the record's game or its GOF
// file cannot be had; -1 when the name or value could close its quotes or start another
// command, or the command would be cut, which is never typed.
int FormatServerProperty(const ServerId& server, const char* name, const char* value,
                         uint32_t browserFlag, std::string* command);

class CAgentServer {
 public:
  explicit CAgentServer(const AgentOptions& options = AgentOptions());
  // Shutdown.
  virtual ~CAgentServer();
  CAgentServer(const CAgentServer&) = delete;  // one agent per process
  CAgentServer& operator=(const CAgentServer&) = delete;

  // Start and stop --------------------------------------------------------------------

  // Binds the listener to the options' port and address (every local address unless a
  // test says otherwise), listens, writes the banner "Zentavel version %s\n" into the log
  // when the program's file version can be read, and starts the session threads and the
  // reception.
  // 1, or 0 when binding or listening fails (no thread is then running).
  int StartListener();
  // The port the listener is bound to (the options' port, or the one chosen for port 0);
  // 0 when not listening.
  uint16_t GetListenPort() const;
  // Connections that have not reached a session place yet (for tests).
  size_t CountConnectionsBeforeLogon();
  // Stops accepting, closes the connections of the reception, shuts down every served
  // connection and waits until every session thread and the reception have ended.
  // Nothing when not listening.
  void StopListener();

  // Starts the housekeeping thread. 1, or 0 when it runs already.
  int StartHousekeeping();
  // Signals the housekeeping thread and waits until it has ended.
  void StopHousekeeping();

  // Once: refuses game server starts, then stops the CPU usage sampler, the housekeeping
  // thread, every running game server with its watch thread (CRunningServers::ShutDown)
  // and the listener. Later calls do nothing.
  void Shutdown();

  // Schedule (requests_schedule.cpp) ------------------------------------------------

  // One due-event pass at the local time now, under the schedule lock, scripts included:
  // reads schedule.bin (LoadSchedule), runs every active event whose next occurrence has
  // come (see RunDueEventsPass) and writes schedule.bin back when some event was due. An
  // event with a statement that cannot be typed as one whole command (CanTypeScript) is
  // not run ("Skipped '%s': a statement cannot be typed as one whole command.") and moves
  // on like one that ran. A schedule.bin that cannot be opened at all is reported and
  // left as it is. The number of scripts run.
  size_t RunDueEvents(const SYSTEMTIME& now);
  // Runs the event's script as SchedulerUser, statement by statement, and logs
  // "Finished executing '%s'" (not for an event without a script). Always 1.
  int RunEventScript(const CScheduledEvent& event);
  // What user may do with the script (null: none). kDenied unless user holds each acting
  // statement's right (Start: RightStartGames, Stop: RightStopGames, WriteConsole and
  // SetProperty: RightSendConsole) and access to each of its targets ("(All Servers)"
  // needs RightAllServers), and, without RightStopGames, unless nothing the whole script
  // types into one game server (its WriteConsole lines and property commands, in order)
  // could make that game run its exit command (TypesServerExitCommand). Otherwise
  // kUntypable when a SetProperty cannot be typed as one whole command now (its name or
  // value could start another command, or the command would be cut; such a script is
  // read, replaced and deleted by who may reach it, and run by nobody), else kAllowed.
  // REQUIRES: the caller is the user's connection thread.
  ScriptVerdict JudgeScript(const char* script, const CConsoleUser& user);
  // 1 when every SetProperty of the script can be typed as one whole command now.
  int CanTypeScript(const char* script);
  const std::string& GetSchedulePath() const { return schedulePath_; }

  // Log ------------------------------------------------------------------------------------

  // One event line: "%s %s: %s\n" with the local short date, the local time without
  // seconds and the message (cut to 1023 characters).
  void Log(const char* format, ...) __attribute__((format(printf, 2, 3)));
  CAgentLog& GetLog() { return log_; }

  // The agent's own console: echoes text into the log, then runs the command it names
  // ("clr", "cls" or "clear", "logons", "time" or "date", each ended by a line feed) or
  // appends "Unknown command.\n". Always 1.
  int RunAgentCommand(const char* text);

  // Users -------------------------------------------------------------------------------------

  // ReqLogon on connection for user (the connection's record): checks the credential
  // block against the user store and, on success, sets the user's name and rights, lists
  // it as logged on and logs "'%s' logged on.". 1 when logged on. On failure the record is
  // not logged on (and leaves the list when an earlier logon had put it there).
  virtual int Logon(CTcpSocket& connection, const AgentRequest& request, CConsoleUser& user);

  // Under the users lock: lists the record unless it is listed already. 1 when it is
  // listed afterwards, 0 when no list entry could be made.
  int AddLoggedOnUser(CConsoleUser& user);
  // Under the users lock: when the record is listed, it is no longer logged on, leaves
  // the list, "'%s' logged off." is logged and its connection is shut down. A record
  // not listed is left alone, without a log line.
  void LogOffUser(CConsoleUser& user);
  // Under the users lock: 1 when the record is listed.
  int IsLoggedOn(const CConsoleUser& user);
  // The number of listed records.
  size_t CountLoggedOnUsers();
  // Deletes the user's key, then logs off every listed record of that name.
  void DeleteUser(const char* name);
  // Logs off every listed user whose last activity lies the idle bound or more before
  // now (seconds since 1970), with "%s logged off due to inactivity.".
  void LogOffIdleUsers(uint32_t now);

  // Requests ----------------------------------------------------------------------------------

  // Checks and routes one complete request; every path sends exactly one reply.
  void Dispatch(const AgentRequest& request, CTcpSocket& connection, CConsoleUser& user);

  // The request's 18 header bytes with length 18 and the given result and status.
  static int Reply(const AgentRequest& request, CTcpSocket& connection, uint32_t result,
                   uint32_t status);
  static int ReplyResult(const AgentRequest& request, CTcpSocket& connection, uint32_t result) {
    return Reply(request, connection, result, StatusOk);
  }
  // Sends the reply that out holds when built is 1; when the reply could not be built,
  // result 0 with StatusFailed instead, so the console still gets exactly one reply.
  static int ReplyBuilt(int built, CMessageBuffer& out, const AgentRequest& request,
                        CTcpSocket& connection);

  // Game servers --------------------------------------------------------------------------

  // The game servers this agent runs: their starts, stops, watch threads and consoles.
  CRunningServers& GetRunningServers() { return servers_; }
  // Types text into the console of the game server, or runs it as the agent's own
  // command for address kAgentServerAddress (whatever the port). 1 when delivered; 0 when
  // the game server is not running or its console refused the text.
  int SendConsoleText(uint32_t address, uint16_t port, const char* text);
  // Sets one property of a running game server through its console: the command that the
  // game's GOF file gives for it (FormatSetProperty), typed with SendConsoleText. 1 when
  // delivered; 0 when the record's game or its GOF file cannot be had, when the command
  // cannot be typed whole (the name or the value could close its quotes or start another
  // command, or the command would be cut: nothing is typed, and "Property '%s' of %s not
  // set: it cannot be typed as one whole command." is logged), or not delivered.
  int SetServerProperty(uint32_t address, uint16_t port, const char* name, const char* value,
                        uint32_t browserFlag);
  // The ReqServerSettings reply's fields for a game server: the running flag and its
  // stored record. 1, or 0 when it has no record (*reply then holds only the flag).
  int FillServerSettingsReply(uint32_t address, uint16_t port, ServerSettingsReply* reply);

 private:
  // A route: its code, the length below which the request cannot hold its record
  // (refused with StatusProtocolMismatch), the right its check asks for (when it asks for
  // one) and Serve<check, handler>, which decodes the record once and hands it to both.
  struct RequestRoute;
  using RouteServe = void (CAgentServer::*)(const RequestRoute& route, CTcpSocket& connection,
                                            const AgentRequest& request, CConsoleUser& user);
  struct RequestRoute {
    uint32_t code;
    size_t minimumLength;
    uint32_t right;
    RouteServe serve;
  };
  // Check: a check of the user alone, uint32_t (const CConsoleUser&, uint32_t right), runs
  // before the decode; a check of the record, uint32_t (const Record&, const
  // CConsoleUser&, uint32_t right), after it. Either gives StatusOk to go on, else the
  // status of the refusal (result 0). Handle: void (CTcpSocket&, const AgentRequest&,
  // Record&, CConsoleUser&), which sends exactly one reply; its Record type picks the
  // decoder (DecodeRequest, agent_request.h). A record that cannot be decoded is answered
  // with StatusProtocolMismatch. Defined and used in agent_server_dispatch.cpp only.
  template <auto Check, auto Handle>
  void Serve(const RequestRoute& route, CTcpSocket& connection, const AgentRequest& request,
             CConsoleUser& user);
  static const RequestRoute kRoutes[];

  // One session place's thread with what it owns: the socket of the console it serves,
  // its user record and its receive area.
  struct SessionSlot {
    CTcpSocket socket;
    CConsoleUser user;
    std::unique_ptr<uint8_t[]> area;
    std::thread thread;
  };

  // Serves, on slot, the consoles that place's tickets bring (CSessionPlaces::Next) until
  // the places close.
  void SessionThread(size_t place, SessionSlot* slot);
  // A checked logon's ticket on its claimed connection: the user is logged on and seated,
  // answered, and served until it leaves.
  void SeatLogon(SessionSlot& slot, size_t place, const PlaceTicket& ticket);
  // Serves the logged-on session of slot, request after request, until it is no longer
  // logged on or its receive fails.
  void ServeSession(SessionSlot& slot, size_t place, uint64_t order);
  void HousekeepingThread() EXCLUDES(housekeepingLock_);

  // Users, with usersLock_ held.
  bool IsListedLocked(const CConsoleUser& user) const REQUIRES(usersLock_);
  // Logs "'%s' logged off." or, when inactive, "%s logged off due to inactivity.".
  void LogOffUserLocked(CConsoleUser& user, bool inactive) REQUIRES(usersLock_);
  // Silently out of the list (a failed logon, the end of a connection).
  void ForgetUser(CConsoleUser& user) EXCLUDES(usersLock_);
  // A logon's credentials, its address's turn after failed logons already waited: a
  // replayed credential block refused, the password checked, the rights read; logs the
  // failures that have a log line and counts each failure against peer. 1 with name
  // (kCredentialTextSize bytes) and rights, else 0. Runs on the reception's checkers and
  // on a session's own thread (a logon again).
  int CheckLogon(uint32_t peer, const AgentRequest& request, char* name, uint32_t* rights);

  // Checks of the user alone.
  uint32_t CheckNothing(const CConsoleUser& user, uint32_t right);
  uint32_t CheckRight(const CConsoleUser& user, uint32_t right);
  // Checks of the record.
  uint32_t CheckServerAccess(const ServerId& server, const CConsoleUser& user, uint32_t right);
  uint32_t CheckConsoleCommand(const ConsoleCommandRecord& command, const CConsoleUser& user,
                               uint32_t right);
  uint32_t CheckReadConsole(const ServerId& server, const CConsoleUser& user, uint32_t right);
  uint32_t CheckServerSettings(const ServerSettingsRequest& settings, const CConsoleUser& user,
                               uint32_t right);
  uint32_t CheckGetUser(const GetUserRecord& get, const CConsoleUser& user, uint32_t right);

  // Handlers, one file per family of requests. A new request gets a line in kRoutes (the
  // one list of requests, agent_server_dispatch.cpp), with the length below which it
  // cannot hold its record, its right and its check, and a handler declared here under
  // its family and defined in that family's file; a new record type gets a DecodeRequest
  // (agent_request.h).
  //   agent_server_dispatch.cpp: what any connection may send.
  void OnPeerAddress(CTcpSocket& connection, const AgentRequest& request);
  //   requests_users.cpp: logon, logoff and users.
  void OnLogoff(CTcpSocket& connection, const AgentRequest& request, const NoRecord&,
                CConsoleUser& user);
  void OnSetUser(CTcpSocket& connection, const AgentRequest& request, SetUserRequest& set,
                 CConsoleUser& user);
  void OnGetUser(CTcpSocket& connection, const AgentRequest& request, const GetUserRecord& get,
                 CConsoleUser& user);
  void OnListUsers(CTcpSocket& connection, const AgentRequest& request, const NoRecord&,
                   CConsoleUser& user);
  //   requests_console.cpp: the consoles of game servers and the agent's own.
  void OnConsoleCommand(CTcpSocket& connection, const AgentRequest& request,
                        const ConsoleCommandRecord& command, CConsoleUser& user);
  void OnReadConsole(CTcpSocket& connection, const AgentRequest& request, const ServerId& server,
                     CConsoleUser& user);
  //   requests_game_servers.cpp: starting, stopping and listing game servers, and their
  //   stored records.
  void OnStartServer(CTcpSocket& connection, const AgentRequest& request, const ServerId& server,
                     CConsoleUser& user);
  void OnStopServer(CTcpSocket& connection, const AgentRequest& request, const ServerId& server,
                    CConsoleUser& user);
  void OnIsServerRunning(CTcpSocket& connection, const AgentRequest& request,
                         const ServerId& server, CConsoleUser& user);
  void OnListServers(CTcpSocket& connection, const AgentRequest& request, const NoRecord&,
                     CConsoleUser& user);
  void OnServerSettings(CTcpSocket& connection, const AgentRequest& request,
                        const ServerSettingsRequest& settings, CConsoleUser& user);
  //   requests_games.cpp: the game list and the ping of a game server.
  void OnListGames(CTcpSocket& connection, const AgentRequest& request,
                   const ListGamesRecord& games, CConsoleUser& user);
  void OnPingServer(CTcpSocket& connection, const AgentRequest& request, const ServerId& server,
                    CConsoleUser& user);
  //   requests_host.cpp: host information and the CPU usage sampler.
  void OnDiagnostics(CTcpSocket& connection, const AgentRequest& request, const NoRecord&,
                     CConsoleUser& user);
  void OnSystemInfo(CTcpSocket& connection, const AgentRequest& request, const NoRecord&,
                    CConsoleUser& user);
  //   requests_schedule.cpp: the schedule.
  void OnListSchedule(CTcpSocket& connection, const AgentRequest& request, const NoRecord&,
                      CConsoleUser& user);
  void OnGetEvent(CTcpSocket& connection, const AgentRequest& request, const EventIdRecord& get,
                  CConsoleUser& user);
  void OnSaveEvent(CTcpSocket& connection, const AgentRequest& request,
                   const SaveEventRecord& save, CConsoleUser& user);
  void OnDeleteEvent(CTcpSocket& connection, const AgentRequest& request,
                     const EventIdRecord& remove, CConsoleUser& user);
  void OnRunEvent(CTcpSocket& connection, const AgentRequest& request, const EventIdRecord& run,
                  CConsoleUser& user);

  const AgentOptions options_;

  CTcpSocket listener_;
  std::atomic<bool> listening_{false};
  std::atomic<bool> running_{true};     // cleared by the first Shutdown

  std::vector<std::unique_ptr<SessionSlot>> sessions_;  // one per place, while listening

  Mutex housekeepingLock_;
  CondVar housekeepingWake_;
  bool housekeepingStop_ GUARDED_BY(housekeepingLock_) = false;
  std::thread housekeepingThread_;

  Mutex usersLock_;  // guards loggedOn_ and the names and rights of listed records
  CPointerList loggedOn_ GUARDED_BY(usersLock_);  // CConsoleUser*, in logon order

  // Schedule (requests_schedule.cpp). The schedule lock guards schedule.bin and every pass
  // over it. It is the outermost lock of the agent: a due-event pass holds it while its
  // scripts call the running game servers, which take their own locks and the rest.
  Mutex scheduleLock_;
  const std::string schedulePath_;
  bool scheduleUnreadable_ GUARDED_BY(scheduleLock_) = false;  // reported once per streak
  // Reads schedule.bin into *list as far as it goes. A damaged file (cut short, or with
  // a record that cannot be read) is first kept aside as "schedule.bin.damaged-<local
  // date and time>" (a number added when that name is taken), with a log line naming it,
  // and then replaced by the events that could be read, so that they run and can be
  // edited. 1 when *list is the schedule; 0 when the file cannot be read at all or kept
  // aside: *list then holds what could be read, and schedule.bin is left as it is (the
  // log says so once per streak).
  int LoadSchedule(CScheduleList* list) REQUIRES(scheduleLock_);

  // Host facts read at construction (requests_host.cpp).
  OSVERSIONINFO version_{};
  SYSTEM_INFO systemInfo_{};
  uint32_t totalMemory_ = 0;
  char computerName_[256] = {};
  std::atomic<uint32_t> serverEdition_{0xFFFFFFFF};  // asked once, then kept
  // The CPU usage sampler, started by the first ReqDiagnostics, once, under samplerLock_;
  // the flag is set under it too and read without it.
  Mutex samplerLock_;  // nests under no other lock
  std::atomic<bool> samplerStarted_{false};
  CCpuUsageSampler sampler_;
  void StartSamplerOnce();
  // At shut-down: stops the sampler for good (a first ReqDiagnostics after it starts none).
  void StopSampler();
  void ReadHostFacts();

  CAgentLog log_;
  // The running game servers; after log_, which they write to until they have stopped.
  CRunningServers servers_{log_, options_.stopWaitMs, options_.restartMinimumRunMs};
  // Credential blocks seen and failed logons per address (requests_users.cpp).
  CLogonGuard logonGuard_{options_.logonDelayBaseMs};
  // The session places and the reception that brings consoles to them.
  CSessionPlaces places_{options_.connectionThreads, log_};
  CReception reception_;
};
