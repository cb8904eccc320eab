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
// every operation takes the record's lock (re-entrant). Lock order: a host's game server
// list lock, then a record's lock, then the connection's lock. Copying takes both
// records' locks at once, so two copies in opposite directions cannot deadlock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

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

// Splits the flags after the first TAB off value (value keeps the text before it) and
// returns them.
uint32_t SplitPropertyFlags(std::string* value);
// Appends a TAB and "s" to value when flags has kBrowserVisibleFlag.
void AppendPropertyFlags(std::string* value, uint32_t flags);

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

  void SetServerId(uint32_t address, uint16_t port);
  ServerId GetServerId() const;
  uint32_t GetAddress() const;
  uint16_t GetPort() const;
  // 1 when the text parses (ServerId::FromText) to this record's address and port.
  int HasKey(const char* text) const;

  // The game type's entry (never null: the shared empty entry when none is known).
  std::shared_ptr<const GameTypeEntry> GetGameType() const;
  void SetGameType(std::shared_ptr<const GameTypeEntry> entry);
  std::string GetGameTypeId() const;
  void SetGameTypeId(const std::string& id);

  uint32_t GetState() const;
  void SetState(uint32_t state);
  // Whether the last query of the running game server was answered; a record that was
  // never asked counts as answering.
  bool IsAnswering() const;
  // Running and its last query went unanswered.
  bool IsRunningSilent() const;
  std::string GetConsoleText() const;
  void SetConsoleText(const std::string& text);
  uint32_t GetImageIndex() const;
  void SetImageIndex(uint32_t index);

  uint32_t GetAutoStart() const;
  void SetAutoStart(uint32_t value);
  uint16_t GetProcessorMask() const;
  void SetProcessorMask(uint16_t mask);
  uint32_t GetPriorityClass() const;
  void SetPriorityClass(uint32_t value);

  // Start-up properties ------------------------------------------------------------------

  // The value without its flags ("" when missing); *flags (may be null) its flags.
  std::string GetProperty(const std::string& display, uint32_t* flags = nullptr) const;
  // Stores the display value under the Display name; a property whose GOF property is
  // AlwaysBrowserVisible gains kBrowserVisibleFlag.
  void SetProperty(const std::string& display, const std::string& value, uint32_t flags);
  void SetPropertyNumber(const std::string& display, int number, uint32_t flags);
  // As the settings reply delivers them: under the GOF property's Display in display form
  // when the game type's GOF document has the name, else as they came.
  void SetStartupPropertyByName(const std::string& name, const std::string& storedWithFlags);
  // mode 0: all; mode 1: all but the hidden ones (names beginning with "__").
  void ClearStartupProperties(int mode);
  // A copy of every start-up property, in the map's order.
  std::vector<PropertyEntry> GetProperties() const;
  std::string GetStartupHostName() const;
  int GetUseUserCommandLine() const;

  // Rules ---------------------------------------------------------------------------------

  std::string GetRule(const std::string& display) const;
  // Under the GOF property's Display with the display form when the GOF document has the
  // name, else as it came.
  void SetRule(const std::string& name, const std::string& stored);
  void SetRuleRaw(const std::string& key, const std::string& value);
  void ClearRules();
  std::vector<PropertyEntry> GetRules() const;
  std::string GetRuleHostName() const;
  std::string GetRuleCurrentLevel() const;
  int GetRuleMaxPlayers() const;
  int GetRuleCurrentPlayers() const;

  // Players -------------------------------------------------------------------------------

  size_t GetPlayerCount() const;
  // A copy of the player at index; a fresh PlayerInfo when index is not below the count.
  PlayerInfo GetPlayerAt(size_t index) const;
  std::vector<PlayerInfo> GetPlayers() const;
  // The key and direction that ComparePlayers uses for this record's players.
  void SetPlayerSort(uint32_t key, int32_t direction);
  void GetPlayerSort(uint32_t* key, int32_t* direction) const;

  // Forms ---------------------------------------------------------------------------------

  // "(Default)" for address 0, else the dotted address ("%03d" per byte with zeroPadding);
  // then ":" (when the text is not empty) and the port.
  std::string FormatAddress(bool withAddress, bool withPort, bool zeroPadding) const;
  // The rule "Host Name" when running and answering, else the start-up property; with
  // address or port,
  // the address text first and " - " and the name when it is not empty.
  std::string GetDisplayName(bool withAddress, bool withPort) const;
  // For a new game server: every property of the entry's GOF document that is neither
  // Readonly nor MethodVar with its Default; the port from "Port" (25555 without one).
  void InitFromGameType(std::shared_ptr<const GameTypeEntry> entry);
  // The body of a settings write: the three start-up settings and the text (game type id,
  // a line feed, then "name=value\n" per property under GOF names in stored form).
  void BuildSettings(ServerSettingsRequest* request) const;
  // Rules and players from a ping string of size bytes; never reads beyond data + size.
  // The record answers from now on when the string holds a variable; one without any is
  // no answer, as with SetNotAnswering. True when it answered.
  bool ParseQueryReply(const uint8_t* data, size_t size);
  // The query of the running server failed: no rules or players (what it said before is
  // no longer current), and the record does not answer until a query succeeds.
  void SetNotAnswering();
  // No rules or players, as after a stop; the record counts as answering again.
  void ClearQueryData();
  // Fills the record from a settings reply: the start-up settings, the state, the game
  // type (the entry for the text's first line, or the empty entry) and the properties.
  void ApplySettings(const ServerSettingsReply& reply, std::shared_ptr<const GameTypeEntry> entry);

 private:
  std::shared_ptr<const GameTypeEntry> GameTypeLocked() const;

  mutable std::recursive_mutex lock_;  // the record lock: every member below
  std::shared_ptr<const GameTypeEntry> gameType_;
  uint32_t state_ = 0;
  bool answering_ = true;
  std::string consoleText_;
  uint32_t imageIndex_ = 0;
  uint32_t address_ = 0;
  uint16_t port_ = 0;
  std::string gameTypeId_;
  std::map<std::string, std::string> properties_;  // Display name -> value with flags
  std::map<std::string, std::string> rules_;
  std::vector<PlayerInfo> players_;
  uint32_t autoStart_ = 0;
  uint16_t processorMask_ = 1;
  uint32_t priorityClass_ = kNormalPriorityClass;
  uint32_t playerSortKey_ = 0;
  int32_t playerSortDirection_ = 1;
};

// Orders two players: key 0 names and key 2 addresses as text without regard to letter
// case, key 1 scores and any other key pings as numbers; times direction.
int ComparePlayers(uint32_t key, int32_t direction, const PlayerInfo& a, const PlayerInfo& b);
