// CZentavelServer: the console's record of one host of the master list: where its agent
// listens, what the administrator entered to log on to it, what the agent told about
// itself (games, processors, addresses, log, game servers), and the requests that the
// console sends about it in the unit of work that the caller hands each of them (a unit
// for this host, on the connection it holds).
//
// Game servers are held by shared_ptr: a refresh builds the new list aside and swaps it
// in whole when it succeeded, so the list a view holds stays valid, and a failed refresh
// leaves the last good list. Game types likewise: each refresh builds new entries with
// freshly loaded GOF documents and replaces the list, while records keep the entries they
// point to.
//
// Threads: the units of the document's scheduler run the Refresh operations and the
// others, one unit per host at a time (the scheduler's gate); each request goes over
// the connection that the unit it is handed holds. dataLock_ guards what the host record
// says of itself (every member declared after it); listLock_ guards the list of game
// servers, not the records in it: each record guards itself with its own lock (CGameServerItem). The
// console's GOF folder has a lock of its own (SetConsoleGofFolder). Lock order:
// console/lock_order.h.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "console/game_server_item.h"
#include "console/game_type_entry.h"
#include "console/master_connection.h"
#include "console/master_list_file.h"
#include "platform/thread_annotations.h"
#include "platform/win_types.h"

// The user name and password of a host before anything was entered for it in this run:
// a line feed, 17 printable characters, a line feed, which no one can type in the dialog.
inline constexpr char kNotEnteredMarker[] = "\n<not-entered-yet>\n";
static_assert(sizeof kNotEnteredMarker - 1 == 19);

inline constexpr uint16_t kAgentPortDefault = kAgentPort;

// The folder where the console keeps its GOF files: its program folder unless a caller
// (a test) chose another; "" chooses the program folder again.
void SetConsoleGofFolder(const std::string& folder);
std::string GetConsoleGofFolder();

// The console's path of a GOF file that an agent named: the GOF folder joined with the
// name when it is a plain file name, else "" (never a path that leads elsewhere).
std::string ConsoleGofPath(const std::string& gofFile);

// What refuses a new game server at the address and port of a listed one: that one's
// name (its stored "Host Name") and address text.
std::string GameServerInUseText(const CGameServerItem& existing);

class CZentavelServer {
 public:
  using GameServerList = std::vector<std::shared_ptr<CGameServerItem>>;
  using GameTypeList = std::vector<std::shared_ptr<const GameTypeEntry>>;

  CZentavelServer();
  // A copy carries the address, names, user name and password, sort key and direction, the
  // logged-on flag, the own user and the addresses; not the game servers, game types, log,
  // games.ini time or processor count.
  CZentavelServer(const CZentavelServer& other);
  CZentavelServer& operator=(const CZentavelServer&) = delete;
  ~CZentavelServer();

  void SetAddress(uint32_t address, uint16_t port);
  CSockAddr GetAddress() const;
  static int SameAddress(const CZentavelServer& a, const CZentavelServer& b);
  int HasAddress(const CZentavelServer& other) const { return SameAddress(*this, other); }

  std::string GetName() const;
  void SetName(const std::string& name);
  std::string GetResolvedName() const;
  void SetResolvedName(const std::string& name);
  std::string GetUserName() const;
  void SetUserName(const std::string& name);
  std::string GetPassword() const;
  void SetPassword(const std::string& password);
  std::string GetAgentLog() const;
  void SetAgentLog(const std::string& text);
  bool IsLoggedOn() const;
  void SetLoggedOn(bool on);
  // False once a connection to the agent failed, until one succeeds again.
  bool IsReachable() const;
  // True when this changed the state. Reachable again, the agent no longer counts as silent.
  bool SetReachable(bool reachable);
  // True once the agent took a logon and then let an exchange go unanswered within the
  // reply bound, until it is reachable again: no unit of work waits for it meanwhile.
  bool IsAgentSilent() const;
  void SetAgentSilent();

  // Game servers whose last query brought no answer. The refreshes do not query them
  // again (each would cost the query's bounds at every round); the document's background
  // check does, and forgets those that answer.
  bool IsKnownSilent(const ServerId& id) const;
  void SetKnownSilent(const ServerId& id, bool silent);
  std::vector<ServerId> GetKnownSilent() const;
  // Game servers started a moment ago: until it answers, is seen stopped or ms have
  // passed, a game server whose query goes unanswered is loading its map, shown starting
  // and not taken for a silent one. A start forgets that the game server was silent.
  void BeginStartGrace(const ServerId& id, uint32_t ms);
  void EndStartGrace(const ServerId& id);
  bool InStartGrace(const ServerId& id) const;
  // Those in their grace now; those whose grace has ended are forgotten, and added to
  // *ended.
  std::vector<ServerId> GetStarting(std::vector<ServerId>* ended);
  // Of those, the ones a refresh of the list did not ask (see RefreshGameServerList) and
  // the check has not asked yet; taking them empties the list.
  std::vector<ServerId> TakeUnasked();
  ZentavelUser GetOwnUser() const;
  void SetOwnUser(const ZentavelUser& user);
  void SetSort(uint32_t key, int32_t direction);
  std::vector<uint32_t> GetHostAddresses() const;
  uint32_t GetProcessorCount() const;
  FILETIME GetGamesIniTime() const;

  GameTypeList GetGameTypes() const;
  // The host's entry whose game id equals the id exactly, or null.
  std::shared_ptr<const GameTypeEntry> FindGameType(const std::string& gameId) const;

  GameServerList GetGameServers() const;
  size_t GetGameServerCount() const;
  // The first game server whose ServerId equals the one the key text parses to, or null.
  std::shared_ptr<CGameServerItem> FindGameServer(const std::string& key) const;
  // Appends a game server (a command's new one) to the list.
  void AddGameServer(std::shared_ptr<CGameServerItem> item);

  // Requests, each in the unit given, which must be a unit for this host ---------------------

  // ReqListGames for the whole list (a game installed since the last refresh is offered
  // though games.ini stayed as it was); every game type's GOF file is loaded again. 0 on
  // failure, nothing changed.
  int RefreshInfo(CHostSession& unit);
  // ReqListServers, then per game server its settings and, for running ones, its query
  // data. The list is replaced only on success; a game server whose settings cannot be
  // read is left out. Without details only the identities are listed. A game server
  // listed before keeps its console text in its new record.
  // Once a query of this refresh went unanswered, a running game server not heard before
  // (not running and answering at the last refresh) is not asked: it waits no second
  // query's bounds in this unit, and is left to the check as silent and unasked
  // (TakeUnasked) until the check hears it. *unasked (may be null): how many were left.
  int RefreshGameServerList(CHostSession& unit, bool withDetails, size_t* unasked = nullptr);
  // Its settings and, when it runs, its query data. A failed query is not reported, but
  // the record then says it does not answer and keeps nothing of an earlier answer; a
  // stopped server keeps none either. A game server known to be silent is not queried
  // (IsKnownSilent); one whose query the agent answered without a variable becomes so,
  // unless it is in its start's grace (InStartGrace): then it shows starting. An answer,
  // or a stopped state, ends the grace. What it reads is built aside and taken into item in one step at the end
  // (CGameServerItem::TakeRefresh): a reader sees item before or after the refresh, never
  // between; a failed settings read leaves item as it was.
  int RefreshGameServer(CHostSession& unit, CGameServerItem& item);
  void ParseSettings(CGameServerItem& item, const ServerSettingsReply& reply) const;
  int WriteSettings(CHostSession& unit, const CGameServerItem& item);
  enum class AddResult { Added, AlreadyListed, Failed };
  // Stores a new game server's settings, unless the agent already lists a game server at
  // its address and port: a write there would replace that one's record, so nothing is
  // written and *existing (may be null) receives the listed one with its settings.
  AddResult AddNewGameServer(CHostSession& unit, const CGameServerItem& item, CGameServerItem* existing);
  int DeleteSettings(CHostSession& unit, const CGameServerItem& item);
  // item null names the agent itself.
  int ConsoleCommand(CHostSession& unit, const CGameServerItem* item, const char* text);
  int ReadConsole(CHostSession& unit, const CGameServerItem* item, std::string* text);
  int StartGameServer(CHostSession& unit, const CGameServerItem& item);
  int StopGameServer(CHostSession& unit, const CGameServerItem& item);
  int GetSchedule(CHostSession& unit, CScheduleList* list);
  int GetScheduleEvent(CHostSession& unit, CScheduledEvent* event);
  int SaveScheduleEvent(CHostSession& unit, const CScheduledEvent& event);
  int DeleteScheduleEvent(CHostSession& unit, uint32_t id);
  int RunScheduleEvent(CHostSession& unit, uint32_t id);

  // Orders the game server list by the host's sort key and direction.
  void SortGameServers();
  int CompareGameServers(const CGameServerItem& a, const CGameServerItem& b) const;

  // The master-list record of this host, and a host made from one (user name and password
  // not entered, the last user name in the own user record, no game servers).
  HostRecord ToRecord() const;
  static std::unique_ptr<CZentavelServer> FromRecord(const HostRecord& record);

 private:
  ServerId TargetOf(const CGameServerItem* item) const;
  enum class QueryOutcome { NotAsked, Answered, Unanswered, LeftUnasked };
  // RefreshGameServer, whose query of a running game server not known to be silent is
  // left unasked when ask is false (*outcome says which; it stays NotAsked for a stopped
  // or known silent game server, and Answered is not told apart from a refused query).
  int RefreshOne(CHostSession& unit, CGameServerItem& item, bool ask, QueryOutcome* outcome);

  mutable Mutex dataLock_;  // every member below but the list
  CSockAddr address_ GUARDED_BY(dataLock_);
  std::string resolvedName_ GUARDED_BY(dataLock_);
  std::string name_ GUARDED_BY(dataLock_);
  std::string userName_ GUARDED_BY(dataLock_) = kNotEnteredMarker;
  std::string password_ GUARDED_BY(dataLock_) = kNotEnteredMarker;
  std::string agentLog_ GUARDED_BY(dataLock_);
  uint32_t sortKey_ GUARDED_BY(dataLock_) = 0;
  int32_t sortDirection_ GUARDED_BY(dataLock_) = 1;
  bool loggedOn_ GUARDED_BY(dataLock_) = false;
  bool reachable_ GUARDED_BY(dataLock_) = true;
  bool agentSilent_ GUARDED_BY(dataLock_) = false;
  std::vector<ServerId> knownSilent_ GUARDED_BY(dataLock_);
  struct StartGrace {
    ServerId id;
    std::chrono::steady_clock::time_point end;
  };
  std::vector<StartGrace> starting_ GUARDED_BY(dataLock_);
  std::vector<ServerId> unasked_ GUARDED_BY(dataLock_);
  GameTypeList gameTypes_ GUARDED_BY(dataLock_);
  FILETIME gamesIniTime_ GUARDED_BY(dataLock_){};
  ZentavelUser ownUser_ GUARDED_BY(dataLock_);
  std::vector<uint32_t> addresses_ GUARDED_BY(dataLock_);  // at most kMaxHostAddresses
  uint32_t processorCount_ GUARDED_BY(dataLock_) = 0;

  mutable Mutex listLock_ ACQUIRED_BEFORE(dataLock_);  // the game server list (each record guards itself)
  GameServerList gameServers_ GUARDED_BY(listLock_);
};
