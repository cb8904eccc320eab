// CTolviDoc: the console's document, an open master list of hosts. It owns the hosts, the
// nodes that name hosts and game servers to the user interface, the refresh queue, the
// scheduler of units of work (CUnitScheduler) with its connections, the logon flow that
// every unit passes through, the status text and the sort state of the list view.
//
// The document knows no window: it speaks to the user interface only through
// IDocumentUi, which the Qt front end implements with queued and blocking-queued calls
// and the tests with a fake.
//
// Ownership: hosts are held by shared_ptr and named by ids; nodes are values named by ids.
// A unit takes a node's description and its host's pointer under the document's lock and
// works on them without it, so emptying the document or deleting a node while a unit
// refreshes one only drops the document's references: the unit finishes on its own copy,
// and its refresh notice names an id that the interface then no longer finds and ignores.
//
// Units of work: each refresh of a node, each command, each dialog's exchange and each
// look at a silent game server is one unit (StartUnit, RunUnit), run by the document's
// scheduler: the units of one host one after another in the order they came, each holding
// the host and a connection from its logon check to its last reply, so no other unit puts
// requests for that host in between or reads its status; units of different hosts side by
// side on connections of their own (at most kMaxUnitThreads at once), so a silent game
// server or a hung agent holds up its own host only. A logon prompt lets the unit's host
// and connection go while it is open; prompts come one at a time, and a unit whose prompt
// waited for another's uses the password that one entered instead of asking again.
//
// Reachability: a host whose agent could not be reached is looked at again by the
// document's clock thread every few seconds, through a connection of its own
// (ProbeAgent: no logon, so no prompt, and no unit waits for it). An agent that answers
// again makes the host reachable (HostReachabilityChanged), and the selected host is
// refreshed at once; others at their next refresh. So does an agent that let a unit's
// request go unanswered within the reply bound (a hung agent, NoteAgentSilent): it is
// marked before that unit lets its host go, and named once (HungHostText), in the box of
// the command that met it or else in the host's own; until the probe hears it, no unit of
// work waits for it (its refreshes, logon checks and commands end at once).
//
// Silent game servers: a game server whose query brought no answer is not queried by the
// refreshes again (each query would wait out the game's query bounds at every round), and
// once one query of a host's refresh went unanswered, the game servers that the refresh
// meets for the first time are not asked in it either: they are left to the check. The
// clock asks the hosts' silent game servers every few seconds, and the ones left unasked
// as soon as their refresh has ended, the hosts side by side, each game server in a unit
// of its own (with the same logon flow, never a prompt), and refreshes those that answer.
// A game server just started is not silent while it loads its map: its start's grace has
// the clock refresh it about every second until it answers (FollowStart).
//
// Sessions: the scheduler logs a connection off once it has been idle a few seconds
// (kIdleLogoffMs), but the selected host's, so an agent sees the console's session only
// while a unit works there or while its host is selected.
//
// Selection: the window tells the document which node the administrator chose
// (SelectNode) and which game server row of the list is selected; the document refreshes
// that at once, on F5 and every refresh period (the clock), and announces each refresh's
// end (NodeRefreshed) and each change of its hosts (HostAdded, HostRemoving,
// HostsReplaced). The panes only show what it announces.
//
// Threads: the clock thread (ProbeUnreachableHosts, the periodic looks) and the
// scheduler's threads, which run the units (RefreshUnit, the silent queries, commands);
// an idle document runs the clock thread alone. EnsureLogon and Logon run in units, never
// on the window thread, which must not wait for a connection; the other operations belong
// to the UI thread but are guarded for any. Locks: see console/lock_order.h.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "console/unit_scheduler.h"
#include "console/master_connection.h"
#include "console/zentavel_server.h"
#include "platform/thread_annotations.h"

// The console's profile key and its value of the last user name entered at a logon.
inline constexpr char kConsoleProfileKey[] = "SOFTWARE\\Ulvena\\Zentavel Console";
inline constexpr char kDefaultUsernameValue[] = "Default Username";
inline constexpr char kDefaultLogonUser[] = "admin";

inline constexpr uint32_t kMasterInfoFailedString = 148;
inline constexpr char kMasterInfoFailedText[] = "Failed to get Zentavel master information.";
inline constexpr char kLogonSuccessfulText[] = "Logon successful";
inline constexpr char kAlreadyLoggedOnText[] = "User already logged on.";
inline constexpr char kReadyText[] = "Ready";
// The one message of a host whose agent does not take connections (its address and port).
inline constexpr char kUnreachableFormat[] = "Cannot reach the Zentavel master at %s.";
std::string UnreachableText(const CSockAddr& host);
// The one message of a host whose agent took the connection but let a request go
// unanswered within the reply bound: the unreachable message and why.
std::string HungHostText(const CSockAddr& host);
// The message of a host that the list holds already (same address and port).
inline constexpr char kAlreadyListedFormat[] = "The Zentavel master at %s is in the list already.";
std::string AlreadyListedText(const CSockAddr& host);

// How often the probe (on the clock thread) looks at the hosts whose agents could not be reached, and how long
// one look waits for an agent.
inline constexpr uint32_t kReachabilityRetryMs = 5000;
inline constexpr uint32_t kReachabilityProbeMs = 2000;

// How often the game servers that did not answer their last query are asked again, beside
// the refreshes.
inline constexpr uint32_t kSilentRecheckMs = 10000;
// A game server just started is asked again this often until it answers, while its start's
// grace lasts: a game answers its queries only once it has loaded its map, which a slow
// machine takes several seconds for.
inline constexpr uint32_t kStartFollowUpMs = 1000;
inline constexpr uint32_t kStartGraceMs = 30000;
// How often the selection is refreshed (CTolviDoc::SetRefreshPeriodMs) in the console.
inline constexpr uint32_t kSelectionRefreshMs = 20000;

// A master list larger than this is not a master list (a host record is a few dozen bytes).
inline constexpr size_t kMaxMasterListFileSize = 16u << 20;

enum class NodeKind : uint32_t { Root = 0, Host = 1, GameServer = 2 };

// What a tree item stands for.
struct ServerTreeNode {
  uint32_t id = 0;
  NodeKind kind = NodeKind::Root;
  uint64_t hostId = 0;      // hosts and game servers
  std::string serverKey;    // game servers: the ServerId's key text
};

// What the document asks of the user interface.
class IDocumentUi {
 public:
  virtual ~IDocumentUi() = default;
  // A thread of the scheduler, in the unit that holds the node's host: make sure the host is logged
  // on, normally by running CTolviDoc::EnsureLogon(unit, ...) on the calling thread (it
  // asks for a password through AskLogon). 0 skips the node. Must not wait for the
  // document's end (the document joins the scheduler's threads then).
  virtual int EnsureNodeLogon(CHostSession& unit, const ServerTreeNode& node) = 0;
  // A thread of the scheduler, waits (its unit has let the host go): a message box with
  // the string table's text.
  virtual void ShowErrorString(uint32_t stringId, const std::string& text) = 0;
  // A thread of the scheduler, does not wait: the node was refreshed; ids no longer known
  // are ignored.
  virtual void NodeRefreshed(uint32_t nodeId) = 0;
  // Any thread, does not wait: the status bar's idle text.
  virtual void StatusTextChanged(const std::string& text) = 0;
  // Any thread, does not wait: the progress bar's position, 0 to 100.
  virtual void ProgressChanged(int percent) = 0;
  // Any thread, waits for the answer (the logon dialog runs on the window thread): the
  // logon dialog with the user name preset and an empty password. 1 when it was closed
  // with OK, and the name and password entered.
  virtual int AskLogon(const std::string& presetUser, std::string* user, std::string* password) = 0;
  // Any thread: the box "Error: %s" with the text.
  virtual void ShowProtocolError(const std::string& text) = 0;
  // Any thread, does not wait (its caller may hold the connection): an information box.
  virtual void ShowInformation(const std::string& text) = 0;
  // Any thread, does not wait: the host's agent could not be reached (text names its
  // address and port; shown once, as the host's state, until it is reached again), or was
  // reached again (text empty). announce false: a command's or a page's own box says it
  // already, so only the host's state shows it.
  virtual void HostReachabilityChanged(uint64_t hostId, bool reachable, const std::string& text,
                                       bool announce) = 0;
  // The thread that changed the hosts (the UI thread in the console), before the call that
  // changed them returns: a host and its node were added (AddMaster), are about to be
  // removed with their game server nodes (RemoveMaster: nothing is removed yet), or the
  // document holds another list of hosts (NewDocument, OpenMasterList, ClearAll).
  virtual void HostAdded(uint64_t hostId, uint32_t hostNode) = 0;
  virtual void HostRemoving(uint64_t hostId, uint32_t hostNode) = 0;
  virtual void HostsReplaced() = 0;
};

class CTolviDoc {
 public:
  // Starts the clock thread; units run on at most maxUnitThreads threads (at least one).
  // connection (the first of the scheduler's, whose settings its other connections take)
  // and ui must outlive the document.
  CTolviDoc(CMasterConnection& connection, IDocumentUi& ui, size_t maxUnitThreads = kMaxUnitThreads);
  // Stop.
  ~CTolviDoc();
  CTolviDoc(const CTolviDoc&) = delete;
  CTolviDoc& operator=(const CTolviDoc&) = delete;

  // Ends the clock thread (within kReachabilityProbeMs) and the units: queued units run
  // unheld (refreshes skip their node without a notice), exchanges in progress are
  // aborted, and the scheduler's threads are joined. The connection serves again
  // afterwards; units started later run unheld at once.
  void Stop();
  // The probe's pause between looks (kReachabilityRetryMs at start; at least 10 ms); a
  // new pause starts with a look.
  void SetReachabilityRetryMs(uint32_t ms);
  // The pause between two background queries of the game servers that did not answer
  // (kSilentRecheckMs at start; at least 10 ms); a new pause starts with a query.
  void SetSilentRecheckMs(uint32_t ms);

  // Documents -----------------------------------------------------------------------------

  // Empties the document (hosts, nodes but the root, queue).
  void NewDocument();
  // Reads a master list. On success the document holds its hosts and sort keys; on
  // failure it is untouched and *error (may be null) says why. 1 or 0.
  int OpenMasterList(const std::string& path, std::string* error);
  // Writes the master list whole (a crash leaves the old file or the new one). 1 or 0.
  int SaveMasterList(const std::string& path, std::string* error);
  void ClearAll();

  // Hosts and nodes -----------------------------------------------------------------------

  // Appends a copy of host unless a listed host has the same address and port, with a
  // node of its own and nodes for the game servers it lists; then HostAdded. The new
  // host's id, or 0 when it was listed already.
  uint64_t AddMaster(const CZentavelServer& host);
  // HostRemoving, then the host, its nodes and their queued refreshes go.
  void RemoveMaster(uint64_t hostId);
  // Renames a host (the master list stores the name). 1 when the name changed; an empty
  // name is refused (the host would show as nothing).
  int RenameHost(uint64_t hostId, const std::string& name);
  std::shared_ptr<CZentavelServer> GetHost(uint64_t hostId) const;
  std::vector<uint64_t> GetHostIds() const;

  uint32_t GetRootNode() const { return kRootNodeId; }
  uint32_t FindHostNode(uint64_t hostId) const;
  // The node of the host's game server with that key text, or 0.
  uint32_t FindGameServerNode(uint64_t hostId, const std::string& key) const;
  // The nodes of the host's game servers in the order of the host's list when its nodes
  // were last made: when the host was added and at the end of each of its refreshes,
  // before the refresh's notice (nodes of game servers no longer listed go then).
  std::vector<uint32_t> GetGameServerNodes(uint64_t hostId) const;
  int FindNode(uint32_t nodeId, ServerTreeNode* node) const;
  // The game server that a game server node names, or null.
  std::shared_ptr<CGameServerItem> GetNodeGameServer(uint32_t nodeId) const;
  // The node whose console text a game server refresh reads (SelectNode sets it).
  void SetSelectedNode(uint32_t nodeId) { selectedNode_.store(nodeId); }

  // Selection and its refresh schedule -----------------------------------------------------

  // The administrator chose a node (a game server, a host, the root; 0: none): its game
  // server's refreshes read the console text, its host is the one the connection moves to
  // (SelectHostOnConnection), the list's selected row is none again, and the node's
  // refresh target is queued at once.
  void SelectNode(uint32_t nodeId);
  uint32_t GetSelectedNode() const { return chosenNode_.load(); }
  // The list's first selected game server row (0: none), refreshed in place of a host or
  // of the root. While the chosen node is not a game server, the row's refreshes read its
  // console text (the console pane shows it); a newly selected row is queued at once.
  void SetListServerNode(uint32_t nodeId);
  // What a refresh of the selection queues: the chosen game server, else the list's
  // selected game server, else the chosen host, or the host of a chosen game server that
  // went from the host's list; 0 for none (the root alone, or nothing).
  uint32_t GetRefreshTarget() const;
  // Queues the refresh target now (F5, and each refresh period).
  void RefreshSelection();
  // Queues the refresh target every ms milliseconds from now on (0: never, the start).
  void SetRefreshPeriodMs(uint32_t ms);
  // The agent started the host's game server id: it is in its start's grace
  // (CZentavelServer::BeginStartGrace), and its node is queued for refresh about every
  // kStartFollowUpMs until it answers, is seen stopped or the grace ends.
  void FollowStart(uint64_t hostId, const ServerId& id);
  // The grace of the starts from now on (kStartGraceMs at start).
  void SetStartGraceMs(uint32_t ms);

  // Refresh queue -------------------------------------------------------------------------

  // Queues the node unless it is queued or in work already; then UpdateProgress.
  void QueueRefresh(uint32_t nodeId);
  // Queues every host.
  void QueueAllHosts();
  void UpdateProgress();
  size_t GetQueueLength() const;
  uint32_t GetQueuedTotal() const;
  // Refresh notices sent and not yet handled; the UI takes one off per notice.
  uint32_t GetPendingNotices() const { return pendingNotices_.load(); }
  void NoticeHandled();
  // True when nothing is queued or in work.
  bool IsIdle() const;

  // Logon ---------------------------------------------------------------------------------

  // A unit of work for the host (see the top and CUnitScheduler): body runs on a thread of
  // the scheduler, after the host's units submitted before it, with the session that
  // holds the host and a connection (not held when it was cancelled, or the document
  // stopped, before it began). False, and nothing queued, when the host is not listed.
  bool StartUnit(uint64_t hostId, std::shared_ptr<CUnitCancel> cancel, CUnitScheduler::Body body);
  // StartUnit, waited for. False at once (body not run) when the host is not listed, or
  // when called on a thread of the scheduler, which could wait for itself.
  bool RunUnit(uint64_t hostId, std::shared_ptr<CUnitCancel> cancel, const CUnitScheduler::Body& body);
  // The scheduler's threads now (an idle document has none).
  size_t GetUnitThreadCount() const { return units_.GetThreadCount(); }
  // The scheduler's connections so far.
  size_t GetConnectionCount() const { return units_.GetConnectionCount(); }
  // How long an idle thread of the scheduler waits before it ends (for tests).
  void SetUnitThreadIdleMs(uint32_t ms) { units_.SetThreadIdleMs(ms); }
  // Not on the window thread. In the caller's unit for this host: 1 when its connection
  // serves this host and its session still answers; else Logon. 0 when the unit is not
  // held or serves another host, or when the host's agent fell silent.
  int EnsureLogon(CHostSession& unit, uint64_t hostId);
  // Not on the window thread. In the caller's unit for the host: logs on to it silently
  // with the password entered for it in this run, else (once the agent takes a
  // connection) through the logon dialog, which releases the unit's connection and host
  // while it is open. An agent that takes no connection is reported as unreachable and
  // asks for nothing. 0 when the unit serves another host. Its success says "Logon
  // successful" in the status bar, however the password came.
  int Logon(CHostSession& unit, CZentavelServer& host);
  // An agent at address let a unit's request go unanswered within the reply bound: its
  // host is hung, shown as one that cannot be reached (HungHostText), and no unit waits
  // for it again until the probe hears it. announce false when the caller shows the
  // message in a box of its own. Called before the unit lets the host go, so that the
  // units that wait for the host fail at once instead of waiting again.
  void NoteAgentSilent(const CSockAddr& address, bool announce = true);
  // The selected host (0: none). The connection moves to it when the host's own unit of
  // work (the refresh that the selection queues) begins: the window thread never waits
  // for it.
  void SelectHostOnConnection(uint64_t hostId);

  // Status and sorting --------------------------------------------------------------------

  void SetStatusText(const std::string& text);  // "" shows kReadyText
  std::string GetStatusText() const;
  void SetSortKey(uint32_t key, bool keep);
  uint32_t GetPlayerSortKey() const;
  uint32_t GetServerSortKey() const;
  int32_t GetSortDirection() const;
  void ApplyServerSort(CZentavelServer& host) const;
  // The player list's key and direction, as ComparePlayers takes them, in one read.
  void GetPlayerSort(uint32_t* key, int32_t* direction) const;

 private:
  static constexpr uint32_t kRootNodeId = 1;

  // A look at a host's silent game servers: one unit per query, each submitting the next.
  struct SilentLook {
    uint64_t hostId = 0;
    std::shared_ptr<CZentavelServer> host;
    std::vector<ServerId> servers;
    size_t next = 0;       // the query of the unit that runs (one at a time)
    bool regular = false;  // a regular look, not one of the game servers left unasked
  };
  // The refresh of a queued node, in its unit.
  void RefreshUnit(uint32_t nodeId, CHostSession& session);
  // The clock thread: the probe every retry pause, the silent check every recheck pause
  // or at once on CheckUnaskedSoon, the selection each refresh period, and the started
  // game servers each kStartFollowUpMs while any is in its grace.
  void ClockThread();
  // One background query of every game server known to be silent (unaskedOnly: of those
  // that a refresh left unasked), the hosts side by side, each query in a unit of its own;
  // a game server that answers is refreshed.
  void RecheckSilentServers(bool unaskedOnly);
  void SubmitSilentQuery(const std::shared_ptr<SilentLook>& look);
  // The look's query in its unit; false when the rest of the look is left to the next.
  bool AskSilentServer(const SilentLook& look, CHostSession& session);
  // The check looks at the game servers left unasked now, not after its pause.
  void CheckUnaskedSoon();
  // One look at every host whose agent could not be reached (on the clock thread: no
  // unit, no connection of the scheduler's; ProbeAgent makes its own).
  void ProbeUnreachableHosts();
  // Queues the node of every game server in its start's grace; false when there is none.
  bool QueueStartingServers();
  // Makes the nodes of the host's game servers in list order: new ones for game servers
  // new to the list; those of game servers no longer listed go.
  void SyncGameServerNodes(uint64_t hostId);
  uint64_t AddMasterQuietly(const CZentavelServer& host);
  // Empties the queue and the hosts with their nodes (the root stays); announces nothing.
  void EmptyQuietly();
  // In the node's unit. True when it left game servers unasked for the check; *failed
  // when the host's information could not be read (the caller's box, once the unit ended).
  bool RefreshHost(const ServerTreeNode& node, CHostSession& session, bool* failed);
  void RefreshGameServerNode(const ServerTreeNode& node, CHostSession& session);
  uint32_t AddNodeLocked(NodeKind kind, uint64_t hostId, const std::string& key) REQUIRES(lock_);
  uint64_t HostIdOf(const CZentavelServer& host) const;
  // The logon flow within the caller's unit for host; without mayAsk it only logs on
  // silently, with the password entered in this run, and never prompts.
  int CheckOrLogon(CHostSession& session, CZentavelServer& host, bool mayAsk = true);
  // announce: "Logon successful" in the status bar also for a logon with the password
  // entered earlier (the Logon command); the document's own checks say it only for a
  // logon the administrator typed. mayAsk as for CheckOrLogon.
  int LogonInUnit(CHostSession& session, CZentavelServer& host, bool announce, bool mayAsk = true);
  // Reports a change of the host's state: said once until it changes back. message, when
  // given, replaces the unreachable message; announce as for NoteAgentSilent.
  void NoteReachable(CZentavelServer& host, bool reachable, const std::string& message = "", bool announce = true);
  std::string ProfileUserName() const;

  IDocumentUi& ui_;
  CUnitScheduler units_;
  Mutex promptLock_;  // one logon prompt at a time

  mutable Mutex lock_;  // hosts_, nodes_, the ids and the sort state
  std::map<uint64_t, std::shared_ptr<CZentavelServer>> hosts_ GUARDED_BY(lock_);  // by id
  std::vector<uint64_t> hostOrder_ GUARDED_BY(lock_);                             // insertion order
  std::map<uint32_t, ServerTreeNode> nodes_ GUARDED_BY(lock_);
  std::map<uint64_t, std::vector<uint32_t>> serverNodes_ GUARDED_BY(lock_);  // by host, in list order
  uint64_t nextHostId_ GUARDED_BY(lock_) = 1;
  uint32_t nextNodeId_ GUARDED_BY(lock_) = kRootNodeId + 1;
  uint32_t serverSortKey_ GUARDED_BY(lock_) = 0;
  uint32_t playerSortKey_ GUARDED_BY(lock_) = 0;
  int32_t sortDirection_ GUARDED_BY(lock_) = 1;

  // A node to refresh and its host.
  struct QueuedNode {
    uint32_t node = 0;
    uint64_t host = 0;
  };
  mutable Mutex queueLock_;
  std::deque<QueuedNode> queue_ GUARDED_BY(queueLock_);
  std::vector<QueuedNode> inWork_ GUARDED_BY(queueLock_);
  uint32_t queuedTotal_ GUARDED_BY(queueLock_) = 0;

  mutable Mutex statusLock_ ACQUIRED_AFTER(lock_);
  std::string statusText_ GUARDED_BY(statusLock_) = kReadyText;

  mutable Mutex probeLock_;  // the clock's pauses and what it is asked to do; taken alone
  CondVar clockWake_;
  uint32_t retryMs_ GUARDED_BY(probeLock_) = kReachabilityRetryMs;
  uint32_t silentRecheckMs_ GUARDED_BY(probeLock_) = kSilentRecheckMs;
  bool probeNow_ GUARDED_BY(probeLock_) = false;  // a new probe pause: look at once
  bool checkNow_ GUARDED_BY(probeLock_) = false;  // a new recheck pause: look at once
  size_t silentLooks_ GUARDED_BY(probeLock_) = 0;   // regular looks whose units have not ended
  size_t unaskedLooks_ GUARDED_BY(probeLock_) = 0;  // looks of the game servers left unasked
  bool checkEnded_ GUARDED_BY(probeLock_) = false;  // the last of them ended: a new pause
  uint32_t refreshPeriodMs_ GUARDED_BY(probeLock_) = 0;
  uint64_t periodChanges_ GUARDED_BY(probeLock_) = 0;  // a new period starts a new wait
  uint32_t startGraceMs_ GUARDED_BY(probeLock_) = kStartGraceMs;
  bool followingStarts_ GUARDED_BY(probeLock_) = false;  // a game server may be in its grace
  uint64_t startsFollowed_ GUARDED_BY(probeLock_) = 0;   // FollowStart calls so far

  bool checkUnasked_ GUARDED_BY(probeLock_) = false;   // CheckUnaskedSoon was asked

  std::atomic<bool> running_{true};
  std::atomic<uint32_t> pendingNotices_{0};
  std::atomic<uint32_t> selectedNode_{0};  // the chosen game server (console text)
  std::atomic<uint32_t> chosenNode_{0};    // the chosen node of any kind
  std::atomic<uint64_t> chosenHost_{0};    // its host (0: the root or nothing)
  std::atomic<uint32_t> listNode_{0};      // the list's selected game server row
  std::atomic<uint64_t> selectedHost_{0};  // 0: no host selected
  std::thread clock_;
};
