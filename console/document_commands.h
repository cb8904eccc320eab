// The document's commands on the selection, as far as they need no window: when each menu
// command is enabled (a start in progress and the rights of the host's user included) and
// which pages the host's sheet shows, the console commands that a rule change, a game
// method or a kick sends, and the requests of start, stop, console text and settings
// writes with the logon check in front of them and the refresh behind them. Each command
// queues the refresh of what it changed itself; the front end adds the boxes and dialogs,
// decides none of these rules again and queues nothing.
//
// Game servers are named by their node, never held across a call: every request looks
// the record up again, so a refresh that replaced the host's list during a dialog or a
// logon never leaves a command writing through a record that is gone.
//
// Each command is one unit of work (CTolviDoc::RunUnit): its body, the logon check and
// then its requests, runs on a thread of the document's scheduler, holding its host's gate
// and a connection from the logon check to its last reply. The synchronous form waits for
// that unit, so it is called neither on the window thread nor on a thread of the
// scheduler; the front end uses the form made with a unit's session instead
// (CHostUnit::Start submits the unit, and the commands run inside it). A host whose agent is known
// hung is not waited for: its commands end at once (NoLogon) with the words that name it
// (HungHostText), and a command that meets the hang names it so too (NamedHostHung).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "console/tolvi_doc.h"
#include "shared/gof_document.h"

// The pages of a host's property sheet that its user's rights allow, shown in this order.
struct HostSheetPages {
  bool diagnostics = false;  // "Diagnostics": RightDiagnostics
  bool system = false;       // "System": RightServerInfo
  bool users = false;        // "Zentavel Users": RightModifyUsers
  // False: no sheet, "insufficient rights" instead.
  bool Any() const { return diagnostics || system || users; }
};
HostSheetPages GetHostSheetPages(uint32_t rights);

// What the selection allows. A command that needs a right is off before the first logon
// to the host (its user record then holds no rights).
struct CommandStates {
  bool properties = false;    // a game server with RightModifyServers, or a host alone
  bool insertServer = false;  // a host
  bool start = false;         // a stopped game server, RightStartGames, a reachable host,
                              // and no start of it pending (IsStartPending)
  bool stop = false;          // a running game server, RightStopGames, a reachable host
  bool scheduler = false;     // a host and RightSchedule
  bool logon = false;         // a host
  bool execute = false;       // a running game server, RightSendConsole, a reachable host
  bool kick = false;          // player rows selected, RightSendConsole, a reachable host
  bool deleteItem = false;    // with the list's focus rows selected (players: as kick);
                              // else a game server with RightDeleteServers, or a host
  // What the commands check again when they run (the rights are the host's from its last
  // logon): a host whose user may store game servers' settings (RightModifyServers: Insert
  // Game Server, a game server's properties), or delete game servers (RightDeleteServers).
  bool storeServer = false;
  bool deleteServer = false;
  // The host's property sheet (Properties with a host alone); none without a host.
  HostSheetPages hostPages{};
};

// What the list holds beside the tree's selection.
struct PaneSelection {
  bool listFocus = false;    // the list has the focus: Delete acts on its rows
  bool listRows = false;     // rows of the list are selected
  bool listPlayers = false;  // the list's rows are players
};

// host: the selected host or null; server: the selected game server or null.
CommandStates GetCommandStates(const CZentavelServer* host, const CGameServerItem* server,
                               const PaneSelection& panes = {});

// The administrator chose Start for the game server of serverNode (not found: nothing):
// its Start is off from now on until the start fails (CDocumentCommands::StartGameServer)
// or a refresh reads the game server again. On the window thread, at the choice, so
// that the command is off before its unit runs.
void NoteStartChosen(CTolviDoc& document, uint32_t serverNode);

// The console command that kicks player through the game's method: "KickPlayerByNumber"
// (byNumber) with the player's id, else "KickPlayerByName" with the player's name (at
// most 255 characters), in at most 255 characters. 0, and no command, when the argument
// holds a line feed, a carriage return, a semicolon or a double quote: it would end the
// game's command early and start another one.
int BuildKickCommand(const CGofMethod& method, bool byNumber, const PlayerInfo& player,
                     std::string* command);
// The message that names the players whose kick command was not sent (BuildKickCommand
// refused their names), one a line; a carriage return or line feed in a name shows as
// "\r" or "\n".
std::string KickRefusedText(const std::vector<std::string>& names);

// A kick of players of a game server of game.
struct KickCommands {
  bool hasMethod = false;              // the game has KickPlayerByNumber or KickPlayerByName
  std::vector<std::string> commands;   // one for each player kicked, in the players' order
  std::vector<std::string> refused;    // the names BuildKickCommand refused, in order
  std::string refusedText;             // KickRefusedText of refused; "" when none
};
// The commands of a kick of players, by number when the game has KickPlayerByNumber, else
// by name; without either method nothing is kicked (hasMethod false).
KickCommands BuildKickCommands(const CGofDocument& game, const std::vector<PlayerInfo>& players);

// 1 when the property row may be changed: not locked, the host reachable, and
// RightSendConsole for a running game server or RightModifyServers for a stopped one.
int CanModifyPropertyRow(const CZentavelServer& host, const CGameServerItem& server,
                         uint32_t rowFlags);

// Row flags of the properties pane.
inline constexpr uint32_t kRowBrowserVisible = 1;
inline constexpr uint32_t kRowLocked = 2;

// One row of the properties pane.
struct PropertyRow {
  std::string name;
  std::string value;
  uint32_t flags = 0;  // kRowBrowserVisible, kRowLocked
};

// The rows of a game server: its rules while it runs (always browser-visible), else its
// start-up properties with their browser flag; names beginning with "__" are left out,
// and a stopped server whose command line is the user's own lists nothing. A row is
// locked when its GOF property is Readonly, or CommandLineOnly while the server runs.
std::vector<PropertyRow> GetPropertyRows(const CGameServerItem& server);

// The console command that sets a rule of a running game server from the property
// editor's display value (translated to its stored form through property) and browser
// flag (dropped for an AlwaysBrowserVisible property). 0, and no command, when the stored
// value or the command is longer than the protocol's console text allows (a cut command
// would set another value than the one the administrator chose), or when the name or the
// value could close its quotes or start another command (FormatSetProperty).
int BuildRuleCommand(const CGofDocument& document, const CGofProperty& property,
                     const std::string& displayValue, uint32_t flags, std::string* command);

// The console command of a game method with its arguments in stored form. 0 when an
// argument or the command does not fit the console text.
int BuildMethodCommand(const CGofMethod& method, const std::vector<std::string>& storedArgs,
                       std::string* command);

// Why a start failed when the agent's status says no more than that it failed: the agent
// writes the reason (a missing program, a folder that is not set) into its log.
inline constexpr char kStartFailedSeeLogText[] =
    "The Zentavel master's log says why: select the host to read it in the console pane.";

// Outcome of a request command.
enum class CommandResult {
  Done,          // the agent did it
  NoLogon,       // the logon check failed or was cancelled (it showed its own message,
                 // unless GetErrorText says why the host could not be used)
  Failed,        // the agent refused or the connection failed
  Gone,          // the game server is no longer listed by its host
  Cancelled,     // the administrator cancelled it while it waited (nothing more is said)
};

class CDocumentCommands {
 public:
  // document must outlive this object; cancel (may be null) ends the commands' units early.
  // Each command runs in a unit of its own and waits for it (never on a thread of the
  // document's scheduler: the command then fails with NoLogon at once).
  explicit CDocumentCommands(CTolviDoc& document, std::shared_ptr<CUnitCancel> cancel = nullptr);
  // Inside a unit already (its body, on a thread of the scheduler): every command runs in
  // session, which must outlive this object; a command for another host fails (NoLogon).
  CDocumentCommands(CTolviDoc& document, CHostSession& session);

  // Console text to the game server of serverNode, or with serverNode 0 to the host's
  // agent itself. The node (the game server's, else the host's) is queued for refresh
  // whatever the agent answered, unless the logon check failed or the game server is gone.
  CommandResult WriteConsole(uint64_t hostId, uint32_t serverNode, const std::string& text);
  // Several console texts (a kick of several players) to the same target in one unit, in
  // order; the first that fails ends it.
  CommandResult WriteConsole(uint64_t hostId, uint32_t serverNode, const std::vector<std::string>& texts);
  // Start and stop; the node is queued for refresh once the agent did it, so the window
  // shows the state the agent's answer brought. At the agent's answer a started game
  // server's record shows it starting (CTolviDoc::FollowStart asks it again until it
  // answers), a stopped one's shows it stopped. A start that did not happen ends the
  // game server's pending start (NoteStartChosen).
  CommandResult StartGameServer(uint64_t hostId, uint32_t serverNode);
  CommandResult StopGameServer(uint64_t hostId, uint32_t serverNode);
  // Changes one start-up property of a stopped game server and stores its settings; the
  // console's record changes, and the node is queued for refresh, only when the agent
  // stored them.
  CommandResult SetStartupProperty(uint64_t hostId, uint32_t serverNode, const std::string& name,
                                   const std::string& value, uint32_t flags);
  // Stores the settings of the game server of serverNode from record (a changed copy of
  // its record). The node is queued for refresh whatever the agent answered, unless the
  // logon check failed.
  CommandResult WriteSettings(uint64_t hostId, uint32_t serverNode, const CGameServerItem& record);
  // Stores a new game server's settings, unless the agent lists one at its address and
  // port already (*added AlreadyListed, *existing that one; nothing written, Done). The
  // host's node is queued for refresh once it was added.
  CommandResult AddGameServer(uint64_t hostId, const CGameServerItem& record, CZentavelServer::AddResult* added,
                              CGameServerItem* existing);
  // Deletes a game server's stored settings; the host's node is then queued for refresh.
  CommandResult DeleteSettings(uint64_t hostId, uint32_t serverNode);
  // The logon check alone.
  CommandResult EnsureLogon(uint64_t hostId);
  // A logon to the host (silently with the password entered for it in this run, else
  // through the dialog), whether or not its session still answers; the host's node is
  // queued for refresh whatever the logon gave. A host known hung is left to the probe.
  CommandResult Logon(uint64_t hostId);
  // The exchanges of a page or dialog of the host (its diagnostics, system information,
  // users, schedule) as one unit of work for that host, whichever host the connection
  // served before: the logon check, then body with the host and the unit, in which its
  // requests go (CZentavelServer's, or CMasterConnection's on unit.Connection()). body's 1
  // is Done, its 0 Failed; on Failed GetErrorText says why, in the connection's words or
  // with the status text of the agent's refusal.
  CommandResult RunOnHost(uint64_t hostId,
                          const std::function<int(CZentavelServer& host, CHostSession& unit)>& body);

  // Why the last command failed or could not use its host: the connection's reason, or the
  // status text of the agent's refusal ("" when the unit was cancelled, or when the logon
  // flow showed its own message).
  const std::string& GetErrorText() const { return errorText_; }
  // True when GetErrorText names the host as hung (HungHostText).
  bool NamedHostHung() const { return hostHung_; }
  bool WasCancelled() const { return cancel_ != nullptr && cancel_->IsCancelled(); }

 private:
  // The unit of one command on one host, as its work gets it: the host and the connection
  // held, the logon checked when the command asked for it.
  struct Unit {
    CHostSession& session;
    CZentavelServer& host;
  };
  using Work = std::function<CommandResult(const Unit& unit)>;
  // Whether a command checks the logon before its work (Logon makes a logon of its own).
  enum class LogonCheck { First, None };
  // work in a unit for the host (session_'s, else one of its own, waited for), after the
  // logon check when check is First. NoLogon without a unit for a host that is not listed
  // or known hung (HungText); a failed check ends the command as Finish keeps it (NoLogon,
  // or Cancelled), without work.
  CommandResult InUnit(uint64_t hostId, LogonCheck check, const Work& work);
  // StartGameServer's unit, without the end of its pending start.
  CommandResult Start(uint64_t hostId, uint32_t serverNode);
  // Keeps why the unit failed: the connection's words, or the agent's status text.
  CommandResult Finish(const Unit& unit, CommandResult result);
  // The words of a hung host (HungHostText), noted for NamedHostHung.
  std::string HungText(const CSockAddr& host);
  // Queues the refresh of a node after a command (node 0, a host that is gone: nothing).
  void QueueRefreshAfter(uint32_t node);

  CTolviDoc& document_;
  std::shared_ptr<CUnitCancel> cancel_;
  CHostSession* const session_ = nullptr;  // the unit the commands run in, or null
  std::string errorText_;
  bool hostHung_ = false;
};
