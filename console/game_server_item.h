// CGameServerItem: the console's record of one game server of a host: its identity, game
// type, running state, start-up properties, rules and players from the last query, console
// text and the agent's three start-up settings.
//
// The agent sends and stores settings under the GOF property names in stored form; the
// console keeps and shows them under the Display names in display form, translated
// through the game type's GOF document (shared/gof_values.h).
//
// Property value form: the display value, then, when the property is visible to server
// browsers, a TAB and "s". Flags read back are the letters after the first TAB, without
// regard to letter case; "s" is the flag kBrowserVisibleFlag, other letters are ignored.
//
// Threads: the refresh worker fills records while the UI thread reads and changes them;
// every public operation takes the record's lock (not re-entrant: what runs under it calls
// the private ...Locked helpers, never a public operation). A refresh builds a record of
// its own aside and takes it into the shared one in one step (TakeRefresh), so a reader
// sees a record before or after a refresh, never settings and an answer of two. Lock
// order: a host's game server list lock, then a record's lock, then the connection's
// lock. A record's lock is held together with another record's only when that other is
// one no other thread reaches (a copy being made, a refresh's own record), so two copies
// in opposite directions cannot deadlock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/thread_annotations.h"
#include "shared/console_protocol.h"
#include "shared/gof_document.h"
#include "shared/protocol_records.h"

struct GameTypeEntry;

inline constexpr uint32_t kBrowserVisibleFlag = 1;
inline constexpr uint16_t kPortWithoutGofPort = 25555;  // a new game server without "Port"
inline constexpr uint32_t kNormalPriorityClass = 0x20;
inline constexpr size_t kMaxPingColumns = 100;
// What the views show of a running game server whose query went unanswered.
inline constexpr char kNotAnsweringText[] = "Not Answering";
// What they show instead while the game server has just been started: a game answers its
// queries only once it has loaded its map.
inline constexpr char kStartingServerText[] = "Starting";

// Splits the flags after the first TAB off value (value keeps the text before it) and
// returns them.
uint32_t SplitPropertyFlags(std::string* value);
// Appends a TAB and "s" to value when flags has kBrowserVisibleFlag.
void AppendPropertyFlags(std::string* value, uint32_t flags);

// One start-up property as the agent gets it (CGameServerItem::BuildSettings): the GOF
// property's name and the stored form of the display value for a Display name (the name
// and the value as they stand when the GOF document has no such property), and the flags
// the agent is told (not the browser flag of a property the game shows to browsers itself).
struct StoredProperty {
  std::string name;
  std::string value;
  uint32_t flags = 0;
};
StoredProperty ToStoredProperty(const CGofDocument& gof, const std::string& display,
                                const std::string& value, uint32_t flags);

// Whether a start-up property typed under its Display name, with its display value and
// flags, can be written whole into its game's configuration file, as the agent judges it
// when the settings are saved: CGameIni::FitsTextConfigLine of what the agent gets. Only
// the text form of the file has a line to fit. The console does not learn the form: a game
// whose GOF document places properties in INI sections is taken as configured from an INI
// file, whose values fit whatever their length.
bool FitsConfigFile(const GameTypeEntry& gameType, const std::string& display,
                    const std::string& value, uint32_t flags);

// Whether a ping string of size bytes holds a variable before its players. Several query
// classes answer for a game server that said nothing with an empty string: no answer.
bool PingStringHasVariables(const uint8_t* data, size_t size);

struct PlayerInfo {
  std::string name;
  std::string address;
  int32_t id = -1;
  int32_t score = 0;
  int32_t ping = 0;
};

// One property or rule as an iteration gives it.
struct PropertyEntry {
  std::string name;
  std::string value;   // without flags
  uint32_t flags = 0;
};

class CGameServerItem {
 public:
  CGameServerItem(uint32_t address = 0, uint16_t port = 0, const std::string& gameTypeId = "");
  CGameServerItem(const CGameServerItem& other);
  CGameServerItem& operator=(const CGameServerItem& other);
  ~CGameServerItem();

  void SetServerId(uint32_t address, uint16_t port) EXCLUDES(lock_);
  ServerId GetServerId() const EXCLUDES(lock_);
  uint32_t GetAddress() const EXCLUDES(lock_);
  uint16_t GetPort() const EXCLUDES(lock_);
  // 1 when the text parses (ServerId::FromText) to this record's address and port.
  int HasKey(const char* text) const EXCLUDES(lock_);

  // The game type's entry (never null: the shared empty entry when none is known).
  std::shared_ptr<const GameTypeEntry> GetGameType() const EXCLUDES(lock_);
  void SetGameType(std::shared_ptr<const GameTypeEntry> entry) EXCLUDES(lock_);
  std::string GetGameTypeId() const EXCLUDES(lock_);
  void SetGameTypeId(const std::string& id) EXCLUDES(lock_);

  uint32_t GetState() const EXCLUDES(lock_);
  void SetState(uint32_t state) EXCLUDES(lock_);
  // Whether the last query of the running game server was answered; a record that was
  // never asked counts as answering.
  bool IsAnswering() const EXCLUDES(lock_);
  // Running and its last query went unanswered, not while it starts (IsStarting).
  bool IsRunningSilent() const EXCLUDES(lock_);
  // Running, just started, and not answering yet.
  bool IsStarting() const EXCLUDES(lock_);
  // What the views show in place of a running game server's answer while it has none:
  // kStartingServerText while it starts, kNotAnsweringText after; "" while it answers and
  // while it is stopped.
  std::string GetNoAnswerText() const EXCLUDES(lock_);
  std::string GetConsoleText() const EXCLUDES(lock_);
  void SetConsoleText(const std::string& text) EXCLUDES(lock_);
  // The administrator chose Start and neither its failure nor a refresh of the game
  // server has come yet: its Start stays off (GetCommandStates), so a second click cannot
  // start it again. A refresh's record never holds it (TakeRefresh ends it).
  bool IsStartPending() const EXCLUDES(lock_);
  void SetStartPending(bool pending) EXCLUDES(lock_);

  uint32_t GetAutoStart() const EXCLUDES(lock_);
  void SetAutoStart(uint32_t value) EXCLUDES(lock_);
  uint16_t GetProcessorMask() const EXCLUDES(lock_);
  void SetProcessorMask(uint16_t mask) EXCLUDES(lock_);
  uint32_t GetPriorityClass() const EXCLUDES(lock_);
  void SetPriorityClass(uint32_t value) EXCLUDES(lock_);

  // Start-up properties ------------------------------------------------------------------

  // The value without its flags ("" when missing); *flags (may be null) its flags.
  std::string GetProperty(const std::string& display, uint32_t* flags = nullptr) const EXCLUDES(lock_);
  // Stores the display value under the Display name; a property whose GOF property is
  // AlwaysBrowserVisible gains kBrowserVisibleFlag.
  void SetProperty(const std::string& display, const std::string& value, uint32_t flags) EXCLUDES(lock_);
  void SetPropertyNumber(const std::string& display, int number, uint32_t flags) EXCLUDES(lock_);
  // As the settings reply delivers them: under the GOF property's Display in display form
  // when the game type's GOF document has the name, else as they came.
  void SetStartupPropertyByName(const std::string& name, const std::string& storedWithFlags) EXCLUDES(lock_);
  // mode 0: all; mode 1: all but the hidden ones (names beginning with "__").
  void ClearStartupProperties(int mode) EXCLUDES(lock_);
  // A copy of every start-up property, in the map's order.
  std::vector<PropertyEntry> GetProperties() const EXCLUDES(lock_);
  std::string GetStartupHostName() const EXCLUDES(lock_);
  int GetUseUserCommandLine() const EXCLUDES(lock_);

  // Rules ---------------------------------------------------------------------------------

  std::string GetRule(const std::string& display) const EXCLUDES(lock_);
  // Under the GOF property's Display with the display form when the GOF document has the
  // name, else as it came.
  void SetRule(const std::string& name, const std::string& stored) EXCLUDES(lock_);
  void SetRuleRaw(const std::string& key, const std::string& value) EXCLUDES(lock_);
  void ClearRules() EXCLUDES(lock_);
  std::vector<PropertyEntry> GetRules() const EXCLUDES(lock_);
  std::string GetRuleHostName() const EXCLUDES(lock_);
  std::string GetRuleCurrentLevel() const EXCLUDES(lock_);
  int GetRuleMaxPlayers() const EXCLUDES(lock_);
  int GetRuleCurrentPlayers() const EXCLUDES(lock_);

  // Players -------------------------------------------------------------------------------

  size_t GetPlayerCount() const EXCLUDES(lock_);
  // A copy of the player at index; a fresh PlayerInfo when index is not below the count.
  PlayerInfo GetPlayerAt(size_t index) const EXCLUDES(lock_);
  std::vector<PlayerInfo> GetPlayers() const EXCLUDES(lock_);

  // Forms ---------------------------------------------------------------------------------

  // "(Default)" for address 0, else the dotted address ("%03d" per byte with zeroPadding);
  // then ":" (when the text is not empty) and the port.
  std::string FormatAddress(bool withAddress, bool withPort, bool zeroPadding) const EXCLUDES(lock_);
  // The rule "Host Name" when running and answering, else the start-up property; with
  // address or port,
  // the address text first and " - " and the name when it is not empty.
  std::string GetDisplayName(bool withAddress, bool withPort) const EXCLUDES(lock_);
  // For a new game server: every property of the entry's GOF document that is neither
  // Readonly nor MethodVar with its Default; the port from "Port" (25555 without one).
  void InitFromGameType(std::shared_ptr<const GameTypeEntry> entry) EXCLUDES(lock_);
  // The body of a settings write: the three start-up settings and the text (game type id,
  // a line feed, then "name=value\n" per property under GOF names in stored form).
  void BuildSettings(ServerSettingsRequest* request) const EXCLUDES(lock_);
  // Rules and players from a ping string of size bytes; never reads beyond data + size.
  // The record answers from now on when the string holds a variable; one without any is
  // no answer, as with SetNotAnswering. True when it answered.
  bool ParseQueryReply(const uint8_t* data, size_t size) EXCLUDES(lock_);
  // The query of the running server failed: no rules or players (what it said before is
  // no longer current), and the record does not answer until a query succeeds.
  void SetNotAnswering() EXCLUDES(lock_);
  // The agent stopped the game server: stopped, with nothing of its last answer, as a
  // refresh would find it.
  void SetStopped() EXCLUDES(lock_);
  // The game server was just started and has not answered yet: running, no rules or
  // players, shown starting (not silent) until a query succeeds or SetNotAnswering.
  void SetStarting() EXCLUDES(lock_);
  // Fills the record from a settings reply: the start-up settings, the state, the game
  // type (the entry for the text's first line, or the empty entry) and the properties.
  void ApplySettings(const ServerSettingsReply& reply, std::shared_ptr<const GameTypeEntry> entry) EXCLUDES(lock_);
  // Takes in one step what a refresh read into fresh (ApplySettings, then ParseQueryReply,
  // SetNotAnswering or SetStarting; a stopped server's fresh record holds no answer and
  // counts as answering): the start-up settings, the state, the game type and its id, the
  // properties and the answer (rules, players, answering, starting); a pending start
  // ends. Identity and console text stay this record's. REQUIRES: fresh is the
  // caller's own record, which no other thread reaches, and not this one.
  void TakeRefresh(CGameServerItem&& fresh) EXCLUDES(lock_);

 private:
  // Copies every field of other. REQUIRES: other is not this.
  void AssignLocked(const CGameServerItem& other) REQUIRES(lock_, other.lock_);
  std::shared_ptr<const GameTypeEntry> GameTypeLocked() const REQUIRES(lock_);
  // No rules or players; answering and starting as given.
  void ForgetAnswerLocked(bool answering, bool starting) REQUIRES(lock_);
  std::string GetPropertyLocked(const std::string& display, uint32_t* flags) const REQUIRES(lock_);
  void SetPropertyLocked(const std::string& display, const std::string& value, uint32_t flags) REQUIRES(lock_);
  void SetStartupPropertyByNameLocked(const std::string& name, const std::string& storedWithFlags)
      REQUIRES(lock_);
  std::string GetRuleLocked(const std::string& display) const REQUIRES(lock_);
  void SetRuleLocked(const std::string& name, const std::string& stored) REQUIRES(lock_);
  std::string FormatAddressLocked(bool withAddress, bool withPort, bool zeroPadding) const REQUIRES(lock_);

  mutable Mutex lock_;  // the record lock: every member below
  std::shared_ptr<const GameTypeEntry> gameType_ GUARDED_BY(lock_);
  uint32_t state_ GUARDED_BY(lock_) = 0;
  bool answering_ GUARDED_BY(lock_) = true;
  bool starting_ GUARDED_BY(lock_) = false;  // no answer yet because it starts
  std::string consoleText_ GUARDED_BY(lock_);
  bool startPending_ GUARDED_BY(lock_) = false;
  uint32_t address_ GUARDED_BY(lock_) = 0;
  uint16_t port_ GUARDED_BY(lock_) = 0;
  std::string gameTypeId_ GUARDED_BY(lock_);
  std::map<std::string, std::string> properties_ GUARDED_BY(lock_);  // Display name -> value with flags
  std::map<std::string, std::string> rules_ GUARDED_BY(lock_);
  std::vector<PlayerInfo> players_ GUARDED_BY(lock_);
  uint32_t autoStart_ GUARDED_BY(lock_) = 0;
  uint16_t processorMask_ GUARDED_BY(lock_) = 1;
  uint32_t priorityClass_ GUARDED_BY(lock_) = kNormalPriorityClass;
};

// Orders two players: key 0 names and key 2 addresses as text without regard to letter
// case, key 1 scores and any other key pings as numbers; times direction.
int ComparePlayers(uint32_t key, int32_t direction, const PlayerInfo& a, const PlayerInfo& b);
