/*
 * Turns settings replies and ping strings into a locked in-memory record of one game server, and
 * turns that record back into a settings request. Incoming text is cut into name and value pairs,
 * looked up in the game type's GOF document and kept in two maps, one for start-up properties and
 * one for rules; BuildSettings walks the first map the other way. Because the lookup happens at
 * the moment of storing, the game type has to be in place before properties or rules are added.
 * Public methods take the lock and lean on the Locked helpers, so that a compound step such as
 * parsing a reply is seen whole.
 */
#include "console/game_server_item.h"

#include <strings.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <utility>

#include "console/game_type_entry.h"
#include "shared/game_ini.h"
#include "shared/gof_values.h"
#include "shared/key_value_list.h"

namespace {

using Lock = MutexLock;

// Used as a key in both maps: the configured name among the properties and the reported name among
// the rules. GetDisplayName chooses between the two.
constexpr char kHostName[] = "Host Name";
constexpr char kCurrentLevel[] = "Current Level";
constexpr char kCurrentPlayers[] = "Current Players";
constexpr char kMaximumPlayers[] = "Maximum Players";
// The leading "__" makes this a hidden property, which ClearStartupProperties keeps for a mode
// other than 0.
constexpr char kUseUserCommandLine[] = "__UseUserCL";

// The sizes are compared first because a string_view need not end in a NUL; strncasecmp then stays
// within both views.
bool EqualNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// The number at the start of text as atoi reads it, held to the i32 range.
int32_t ReadNumber(std::string_view text) {
  // Skips the same white space as atoi: the space and the characters from TAB to carriage return.
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  // The increment inside the comparison also steps over the sign, so the digit loop starts behind
  // it for both '-' and '+'.
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    // Capping at 2147483648, one above INT32_MAX, keeps a long run of digits from overflowing and
    // still lets "-2147483648" come out exactly. "99999999999" stops at the cap and the final
    // clamp makes it 2147483647. Text without digits gives 0, and "12abc" gives 12.
    value = std::min<int64_t>(value * 10 + (text[i] - '0'), int64_t{INT32_MAX} + 1);
  }
  if (negative) value = -value;
  return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

// The strings of a ping string, one after the other, never beyond its end. A last string
// without its NUL runs to the end of the data.
class PingReader {
 public:
  // Borrows the bytes: the views handed out point into data and are valid only as long as that
  // buffer is.
  PingReader(const uint8_t* data, size_t size) : data_(reinterpret_cast<const char*>(data)), size_(size) {}
  bool AtEnd() const { return position_ >= size_; }
  // An empty view means either an empty string or the end of the data; callers that must tell them
  // apart ask AtEnd.
  std::string_view Peek() const {
    if (AtEnd()) return {};
    const void* nul = std::memchr(data_ + position_, 0, size_ - position_);
    const size_t end = nul != nullptr ? static_cast<size_t>(static_cast<const char*>(nul) - data_) : size_;
    return std::string_view(data_ + position_, end - position_);
  }
  std::string_view Next() {
    const std::string_view text = Peek();
    // The extra 1 steps over the NUL. For the five bytes "a=1", NUL, "b", the first call moves to
    // 4; the second would reach 6 and is held at 5, so that AtEnd and the size arithmetic in Peek
    // stay right.
    position_ = std::min(size_, position_ + text.size() + 1);
    return text;
  }

 private:
  const char* data_;
  size_t size_;
  size_t position_ = 0;
};

// Where a field of a player row goes. Skipped holds the place of a column with an unknown heading,
// so that the fields after it still meet their own columns.
enum class Column { Name, Address, Id, Score, Ping, Skipped };

Column ColumnKind(std::string_view name) {
  if (EqualNoCase(name, "Name")) return Column::Name;
  if (EqualNoCase(name, "Address")) return Column::Address;
  if (EqualNoCase(name, "ID")) return Column::Id;
  if (EqualNoCase(name, "Score")) return Column::Score;
  if (EqualNoCase(name, "Ping")) return Column::Ping;
  return Column::Skipped;
}

}  // namespace

uint32_t SplitPropertyFlags(std::string* value) {
  // Text without a TAB is left as it is and has no flags. "abc" TAB "xS" becomes "abc" and returns
  // kBrowserVisibleFlag, the x being ignored.
  const size_t tab = value->find('\t');
  if (tab == std::string::npos) return 0;
  uint32_t flags = 0;
  for (size_t i = tab + 1; i < value->size(); ++i) {
    if ((*value)[i] == 's' || (*value)[i] == 'S') flags |= kBrowserVisibleFlag;
  }
  // The cut comes after the loop because the flag letters stand in the part being removed.
  value->resize(tab);
  return flags;
}

// The inverse of SplitPropertyFlags for the one flag that has a letter; other bits of flags are
// not written and so do not survive storing.
void AppendPropertyFlags(std::string* value, uint32_t flags) {
  if (flags & kBrowserVisibleFlag) *value += "\ts";
}

StoredProperty ToStoredProperty(const CGofDocument& gof, const std::string& display,
                                const std::string& value, uint32_t flags) {
  // Begins with the display name and value unchanged, which is the result for a property the GOF
  // document does not know.
  StoredProperty stored{display, value, flags};
  std::shared_ptr<const CGofProperty> property;
  if (gof.FindPropertyByDisplayPtr(display, &property)) {
    stored.name = property->name;
    std::string translated;
    ToStoredValue(*property, value, &translated);
    stored.value = std::move(translated);
    // The game marks it visible itself; the agent need not be told.
    if (property->flags & GofAlwaysBrowserVisible) stored.flags &= ~kBrowserVisibleFlag;
  }
  return stored;
}

bool FitsConfigFile(const GameTypeEntry& gameType, const std::string& display,
                    const std::string& value, uint32_t flags) {
  const auto& properties = gameType.gof.GetProperties();
  const bool iniForm = std::any_of(properties.begin(), properties.end(),
                                   [](const auto& property) { return !property->iniSection.empty(); });
  // A single property with an INI section is enough to take the whole game as configured by INI
  // file, and no length is checked.
  if (iniForm) return true;
  // Measures the translated name and value, not what was typed, since BuildSettings sends this
  // same form and its length can differ.
  const StoredProperty stored = ToStoredProperty(gameType.gof, display, value, flags);
  return CGameIni::FitsTextConfigLine(gameType.gof, stored.name, stored.value,
                                      (stored.flags & kBrowserVisibleFlag) != 0 ? "s" : "");
}

std::shared_ptr<const GameTypeEntry> EmptyGameType() {
  // Made once, on first use, and shared by the records without a known game type. It lets callers
  // follow the pointer without a null test, and being const it cannot be changed through one of
  // them.
  static const std::shared_ptr<const GameTypeEntry> empty = std::make_shared<GameTypeEntry>();
  return empty;
}

CGameServerItem::CGameServerItem(uint32_t address, uint16_t port, const std::string& gameTypeId)
    : address_(address), port_(port), gameTypeId_(gameTypeId) {}

// The record being made is one no other thread reaches yet: holding its lock with the
// source's cannot deadlock.
CGameServerItem::CGameServerItem(const CGameServerItem& other) {
  Lock source(other.lock_);
  Lock target(lock_);
  AssignLocked(other);
}

// Through a copy of its own, so that this record's lock is never held with the lock of
// another record that some other thread may be copying into.
CGameServerItem& CGameServerItem::operator=(const CGameServerItem& other) {
  if (this == &other) return *this;
  // The copy constructor holds other's lock only while it runs, so that lock is free again before
  // this record's own is taken.
  const CGameServerItem copy(other);
  Lock target(lock_);
  // No other thread can reach the copy, so this lock never waits; it is taken because AssignLocked
  // requires both locks.
  Lock source(copy.lock_);
  AssignLocked(copy);
  return *this;
}

// Copies identity, console text and the pending start too, which TakeRefresh does not take over. A
// new member has to be added here or copies silently lose it. The game type entry itself is
// shared, not duplicated.
void CGameServerItem::AssignLocked(const CGameServerItem& other) {
  gameType_ = other.gameType_;
  state_ = other.state_;
  answering_ = other.answering_;
  starting_ = other.starting_;
  consoleText_ = other.consoleText_;
  startPending_ = other.startPending_;
  address_ = other.address_;
  port_ = other.port_;
  gameTypeId_ = other.gameTypeId_;
  properties_ = other.properties_;
  rules_ = other.rules_;
  players_ = other.players_;
  autoStart_ = other.autoStart_;
  processorMask_ = other.processorMask_;
  priorityClass_ = other.priorityClass_;
}

CGameServerItem::~CGameServerItem() = default;

void CGameServerItem::SetServerId(uint32_t address, uint16_t port) {
  Lock lock(lock_);
  address_ = address;
  port_ = port;
}

// Reads both halves under one lock. GetAddress followed by GetPort could fall on either side of a
// SetServerId and give a pair that never existed.
ServerId CGameServerItem::GetServerId() const {
  Lock lock(lock_);
  return ServerId{address_, port_};
}

uint32_t CGameServerItem::GetAddress() const {
  Lock lock(lock_);
  return address_;
}

uint16_t CGameServerItem::GetPort() const {
  Lock lock(lock_);
  return port_;
}

int CGameServerItem::HasKey(const char* text) const {
  ServerId id;
  if (!id.FromText(text)) return 0;
  // GetServerId takes the lock itself, so this method must not hold it here. Text that does not
  // parse has already given 0.
  return id == GetServerId() ? 1 : 0;
}

// gameType_ is null in a new record and after SetGameType with null; this is where null turns into
// the shared empty entry.
std::shared_ptr<const GameTypeEntry> CGameServerItem::GameTypeLocked() const {
  return gameType_ != nullptr ? gameType_ : EmptyGameType();
}

std::shared_ptr<const GameTypeEntry> CGameServerItem::GetGameType() const {
  Lock lock(lock_);
  return GameTypeLocked();
}

// Changes the entry alone: the game type id stays, and stored properties and rules keep the names
// and values translated under the former entry.
void CGameServerItem::SetGameType(std::shared_ptr<const GameTypeEntry> entry) {
  Lock lock(lock_);
  gameType_ = std::move(entry);
}

std::string CGameServerItem::GetGameTypeId() const {
  Lock lock(lock_);
  return gameTypeId_;
}

void CGameServerItem::SetGameTypeId(const std::string& id) {
  Lock lock(lock_);
  gameTypeId_ = id;
}

uint32_t CGameServerItem::GetState() const {
  Lock lock(lock_);
  return state_;
}
bool CGameServerItem::IsAnswering() const {
  Lock lock(lock_);
  return answering_;
}
// With state_ other than 0 and no answer, starting_ decides between this and IsStarting, so the
// two are never true for the same state of the record.
bool CGameServerItem::IsRunningSilent() const {
  Lock lock(lock_);
  return state_ != 0 && !answering_ && !starting_;
}
bool CGameServerItem::IsStarting() const {
  Lock lock(lock_);
  return state_ != 0 && !answering_ && starting_;
}
std::string CGameServerItem::GetNoAnswerText() const {
  Lock lock(lock_);
  if (state_ == 0 || answering_) return "";
  return starting_ ? kStartingServerText : kNotAnsweringText;
}
// Changes the two flags together with the lists, so that no reader finds players of an answer
// already given up. state_ is left to the caller.
void CGameServerItem::ForgetAnswerLocked(bool answering, bool starting) {
  answering_ = answering;
  starting_ = starting;
  rules_.clear();
  players_.clear();
}
void CGameServerItem::SetNotAnswering() {
  Lock lock(lock_);
  ForgetAnswerLocked(false, false);
}
void CGameServerItem::SetStopped() {
  Lock lock(lock_);
  state_ = 0;
  // Answering is set to true although nothing runs: it is the value a new record starts with, so a
  // stopped record looks like one that was never asked.
  ForgetAnswerLocked(true, false);
}
void CGameServerItem::SetStarting() {
  Lock lock(lock_);
  // Keeps a running state already known and only replaces 0, because IsStarting and
  // GetNoAnswerText treat 0 as stopped whatever starting_ says.
  if (state_ == 0) state_ = 1;
  ForgetAnswerLocked(false, true);
}
// Touches neither the flags nor the rules and players; SetStopped and SetStarting are the calls
// that change these along with the state.
void CGameServerItem::SetState(uint32_t state) {
  Lock lock(lock_);
  state_ = state;
}
std::string CGameServerItem::GetConsoleText() const {
  Lock lock(lock_);
  return consoleText_;
}
void CGameServerItem::SetConsoleText(const std::string& text) {
  Lock lock(lock_);
  consoleText_ = text;
}
bool CGameServerItem::IsStartPending() const {
  Lock lock(lock_);
  return startPending_;
}
void CGameServerItem::SetStartPending(bool pending) {
  Lock lock(lock_);
  startPending_ = pending;
}
uint32_t CGameServerItem::GetAutoStart() const {
  Lock lock(lock_);
  return autoStart_;
}
void CGameServerItem::SetAutoStart(uint32_t value) {
  Lock lock(lock_);
  autoStart_ = value;
}
uint16_t CGameServerItem::GetProcessorMask() const {
  Lock lock(lock_);
  return processorMask_;
}
void CGameServerItem::SetProcessorMask(uint16_t mask) {
  Lock lock(lock_);
  processorMask_ = mask;
}
uint32_t CGameServerItem::GetPriorityClass() const {
  Lock lock(lock_);
  return priorityClass_;
}
void CGameServerItem::SetPriorityClass(uint32_t value) {
  Lock lock(lock_);
  priorityClass_ = value;
}

std::string CGameServerItem::GetProperty(const std::string& display, uint32_t* flags) const {
  Lock lock(lock_);
  return GetPropertyLocked(display, flags);
}

std::string CGameServerItem::GetPropertyLocked(const std::string& display, uint32_t* flags) const {
  // Uses find because operator[] would add an empty property for a missing name, and BuildSettings
  // would then send it. The split works on a copy, so the stored text keeps its flags.
  const auto found = properties_.find(display);
  std::string value = found != properties_.end() ? found->second : std::string();
  const uint32_t split = SplitPropertyFlags(&value);
  if (flags != nullptr) *flags = split;
  return value;
}

void CGameServerItem::SetProperty(const std::string& display, const std::string& value, uint32_t flags) {
  Lock lock(lock_);
  SetPropertyLocked(display, value, flags);
}

void CGameServerItem::SetPropertyLocked(const std::string& display, const std::string& value, uint32_t flags) {
  std::shared_ptr<const CGofProperty> property;
  // The flag is added on storing, so GetProperty and GetProperties report it; ToStoredProperty
  // takes it off again before sending.
  if (GameTypeLocked()->gof.FindPropertyByDisplayPtr(display, &property) &&
      (property->flags & GofAlwaysBrowserVisible)) {
    flags |= kBrowserVisibleFlag;
  }
  std::string stored = value;
  AppendPropertyFlags(&stored, flags);
  // Replaces the value and its flags together: a flag set earlier is gone unless flags has it or
  // the GOF property forces it.
  properties_[display] = std::move(stored);
}

void CGameServerItem::SetPropertyNumber(const std::string& display, int number, uint32_t flags) {
  SetProperty(display, std::to_string(number), flags);
}

void CGameServerItem::SetStartupPropertyByName(const std::string& name, const std::string& storedWithFlags) {
  Lock lock(lock_);
  SetStartupPropertyByNameLocked(name, storedWithFlags);
}

void CGameServerItem::SetStartupPropertyByNameLocked(const std::string& name, const std::string& storedWithFlags) {
  std::shared_ptr<const CGofProperty> property;
  if (GameTypeLocked()->gof.FindPropertyPtr(name, &property)) {
    std::string stored = storedWithFlags;
    // The flags come off first so that ToDisplayValue sees the bare value; SetPropertyLocked puts
    // them back behind the translated one.
    const uint32_t flags = SplitPropertyFlags(&stored);
    std::string display;
    ToDisplayValue(*property, stored, &display);
    SetPropertyLocked(property->display, display, flags);
  } else {
    // The text already has the map's form, value then TAB and letters, so it can go in whole and
    // be split when read.
    properties_[name] = storedWithFlags;
  }
}

void CGameServerItem::ClearStartupProperties(int mode) {
  Lock lock(lock_);
  if (mode == 0) {
    properties_.clear();
    return;
  }
  // rfind with position 0 tests the beginning only: "__UseUserCL" stays, while a name such as
  // "My__Name" is erased.
  std::erase_if(properties_, [](const auto& entry) { return entry.first.rfind("__", 0) != 0; });
}

std::vector<PropertyEntry> CGameServerItem::GetProperties() const {
  Lock lock(lock_);
  std::vector<PropertyEntry> entries;
  for (const auto& [name, value] : properties_) {
    PropertyEntry entry{name, value, 0};
    entry.flags = SplitPropertyFlags(&entry.value);
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::string CGameServerItem::GetStartupHostName() const { return GetProperty(kHostName); }

// A missing property reads as empty text and therefore gives 0.
int CGameServerItem::GetUseUserCommandLine() const { return ReadNumber(GetProperty(kUseUserCommandLine)); }

std::string CGameServerItem::GetRule(const std::string& display) const {
  Lock lock(lock_);
  return GetRuleLocked(display);
}

std::string CGameServerItem::GetRuleLocked(const std::string& display) const {
  const auto found = rules_.find(display);
  return found != rules_.end() ? found->second : std::string();
}

void CGameServerItem::SetRule(const std::string& name, const std::string& stored) {
  Lock lock(lock_);
  SetRuleLocked(name, stored);
}

void CGameServerItem::SetRuleLocked(const std::string& name, const std::string& stored) {
  std::shared_ptr<const CGofProperty> property;
  // Once a GOF name is found, the rule is kept under its Display name only, so that readers such
  // as GetRuleCurrentPlayers find it under their fixed keys. If two names lead to one Display
  // name, the later one wins.
  if (GameTypeLocked()->gof.FindPropertyPtr(name, &property)) {
    std::string display;
    ToDisplayValue(*property, stored, &display);
    rules_[property->display] = std::move(display);
  } else {
    rules_[name] = stored;
  }
}

// Bypasses the GOF lookup: the key and value must already be in the form GetRule is to return.
void CGameServerItem::SetRuleRaw(const std::string& key, const std::string& value) {
  Lock lock(lock_);
  rules_[key] = value;
}

void CGameServerItem::ClearRules() {
  Lock lock(lock_);
  rules_.clear();
}

std::vector<PropertyEntry> CGameServerItem::GetRules() const {
  Lock lock(lock_);
  std::vector<PropertyEntry> entries;
  for (const auto& [name, value] : rules_) entries.push_back(PropertyEntry{name, value, 0});
  return entries;
}

std::string CGameServerItem::GetRuleHostName() const { return GetRule(kHostName); }
std::string CGameServerItem::GetRuleCurrentLevel() const { return GetRule(kCurrentLevel); }
int CGameServerItem::GetRuleMaxPlayers() const { return ReadNumber(GetRule(kMaximumPlayers)); }
int CGameServerItem::GetRuleCurrentPlayers() const { return ReadNumber(GetRule(kCurrentPlayers)); }

size_t CGameServerItem::GetPlayerCount() const {
  Lock lock(lock_);
  return players_.size();
}

PlayerInfo CGameServerItem::GetPlayerAt(size_t index) const {
  Lock lock(lock_);
  // The bound is checked under the lock that covers the read, since a count fetched earlier may be
  // out of date after a refresh.
  return index < players_.size() ? players_[index] : PlayerInfo();
}

std::vector<PlayerInfo> CGameServerItem::GetPlayers() const {
  Lock lock(lock_);
  return players_;
}

std::string CGameServerItem::FormatAddress(bool withAddress, bool withPort, bool zeroPadding) const {
  Lock lock(lock_);
  return FormatAddressLocked(withAddress, withPort, zeroPadding);
}

std::string CGameServerItem::FormatAddressLocked(bool withAddress, bool withPort, bool zeroPadding) const {
  std::string text;
  if (withAddress) {
    if (address_ == 0) {
      text = "(Default)";
    } else {
      char dotted[32];
      std::snprintf(dotted, sizeof dotted, zeroPadding ? "%03u.%03u.%03u.%03u" : "%u.%u.%u.%u",
                    address_ & 0xFF, address_ >> 8 & 0xFF, address_ >> 16 & 0xFF, address_ >> 24 & 0xFF);
      text = dotted;
    }
  }
  if (withPort) {
    if (!text.empty()) text += ":";
    text += std::to_string(port_);
  }
  return text;
}

std::string CGameServerItem::GetDisplayName(bool withAddress, bool withPort) const {
  Lock lock(lock_);
  const std::string name =
      state_ != 0 && answering_ ? GetRuleLocked(kHostName) : GetPropertyLocked(kHostName, nullptr);
  if (!withAddress && !withPort) return name;
  const std::string address = FormatAddressLocked(withAddress, withPort, true);
  return name.empty() ? address : address + " - " + name;
}

void CGameServerItem::InitFromGameType(std::shared_ptr<const GameTypeEntry> entry) {
  Lock lock(lock_);
  // Has to come before the loop, because SetPropertyLocked looks in gameType_ for properties that
  // are always visible to browsers.
  gameType_ = entry != nullptr ? std::move(entry) : EmptyGameType();
  bool hasPort = false;
  for (const auto& property : gameType_->gof.GetProperties()) {
    // Stands before the flag test, so a read-only "Port" still supplies the port even though it is
    // not stored as a property.
    if (EqualNoCase(property->display, "Port")) {
      hasPort = true;
      port_ = static_cast<uint16_t>(ReadNumber(property->defaultValue));
    }
    if (!(property->flags & (GofReadonly | GofMethodVarFlag))) {
      SetPropertyLocked(property->display, property->defaultValue, 0);
    }
  }
  gameTypeId_ = gameType_->gameId;
  if (!hasPort) port_ = kPortWithoutGofPort;
}

void CGameServerItem::BuildSettings(ServerSettingsRequest* request) const {
  Lock lock(lock_);
  request->autoStart = autoStart_;
  request->affinityMask = processorMask_;
  request->priorityClass = priorityClass_;
  std::string text = gameTypeId_ + "\n";
  // The pointer returned by GameTypeLocked ends with this statement, but gof stays valid:
  // gameType_ or the static empty entry keeps the document alive, and the lock keeps gameType_
  // from being replaced.
  const CGofDocument& gof = GameTypeLocked()->gof;
  for (const auto& [display, valueWithFlags] : properties_) {
    std::string value = valueWithFlags;
    const uint32_t flags = SplitPropertyFlags(&value);
    StoredProperty stored = ToStoredProperty(gof, display, value, flags);
    AppendPropertyFlags(&stored.value, stored.flags);
    // ApplySettings reads this form back. It splits at the first '=', so a value may contain more
    // of them, while a line feed would begin a new entry.
    text += stored.name + "=" + stored.value + "\n";
  }
  request->text = std::move(text);
}

bool PingStringHasVariables(const uint8_t* data, size_t size) {
  // Null is turned away before a reader is made of it; a size of 0 needs no test, since Peek then
  // gives an empty view.
  if (data == nullptr) return false;
  const std::string_view first = PingReader(data, size).Peek();
  return !first.empty() && !EqualNoCase(first, kPingVarsMarker);
}

bool CGameServerItem::ParseQueryReply(const uint8_t* data, size_t size) {
  Lock lock(lock_);
  // Clears the former answer before parsing, so a rule missing from the new reply does not linger.
  // An empty reply, or one that begins with the variables marker, leaves the record not answering.
  ForgetAnswerLocked(PingStringHasVariables(data, size), false);
  if (!answering_) return false;
  PingReader reader(data, size);
  bool marker = false;
  while (!reader.AtEnd()) {
    const std::string_view text = reader.Next();
    if (text.empty()) break;
    if (EqualNoCase(text, kPingVarsMarker)) {
      marker = true;
      break;
    }
    // Splits at the first '=' only: "a=b=c" gives the rule "a" with the value "b=c".
    const size_t equals = text.find('=');
    if (equals == std::string_view::npos) {
      SetRuleLocked(std::string(text), "");
    } else {
      SetRuleLocked(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
    }
  }
  // The count serves only as a gate; the rows found decide how many players are stored. It is read
  // after the variables because the rule must first have been filed under its Display name. The
  // reply still counts as answered when no players follow.
  if (ReadNumber(GetRuleLocked(kCurrentPlayers)) == 0 || !marker || reader.AtEnd()) return true;

  std::vector<Column> columns;
  const std::string_view header = reader.Next();
  size_t start = 0;
  // The <= keeps an empty last heading as a column: "Name," gives Name and Skipped, and
  // "Name,,Score" gives Name, Skipped and Score. An empty header gives one Skipped column.
  while (columns.size() < kMaxPingColumns && start <= header.size()) {
    size_t comma = header.find(',', start);
    if (comma == std::string_view::npos) comma = header.size();
    columns.push_back(ColumnKind(header.substr(start, comma - start)));
    start = comma + 1;
  }

  while (!reader.AtEnd()) {
    const std::string_view text = reader.Next();
    if (text.empty()) break;
    // Passes over strings until a row's marker, including surplus fields of a row longer than the
    // header.
    if (!EqualNoCase(text, kPingPlayerMarker)) continue;
    // Fields the row does not supply keep their defaults: id -1, score 0 and ping 0.
    PlayerInfo player;
    for (const Column column : columns) {
      // A row ends at the end, an empty string or the next row's marker.
      const std::string_view field = reader.Peek();
      if (reader.AtEnd() || field.empty() || EqualNoCase(field, kPingPlayerMarker)) break;
      // Consumes the field only after the checks on the peeked text. A marker that ends a short
      // row thus stays for the outer loop, which begins the next player with it.
      reader.Next();
      switch (column) {
        case Column::Name: player.name = std::string(field); break;
        case Column::Address: player.address = std::string(field); break;
        case Column::Id: player.id = ReadNumber(field); break;
        case Column::Score: player.score = ReadNumber(field); break;
        case Column::Ping: player.ping = ReadNumber(field); break;
        case Column::Skipped: break;
      }
    }
    players_.push_back(std::move(player));
  }
  return true;
}

void CGameServerItem::ApplySettings(const ServerSettingsReply& reply, std::shared_ptr<const GameTypeEntry> entry) {
  Lock lock(lock_);
  autoStart_ = reply.autoStart;
  processorMask_ = reply.affinityMask;
  priorityClass_ = reply.priorityClass;
  state_ = reply.running;
  // Set before the lines are read, since each property is translated through this entry's GOF
  // document. Rules, players and the answering flags are not touched here; the query result
  // supplies them.
  gameType_ = entry != nullptr ? std::move(entry) : EmptyGameType();
  properties_.clear();
  size_t start = 0;
  bool first = true;
  const std::string& text = reply.text;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    // Empty lines are passed over before the first-line test, so the game type id is the first
    // line that has text.
    if (line.empty()) continue;
    if (first) {
      gameTypeId_ = line;
      first = false;
      continue;
    }
    const size_t equals = line.find('=');
    if (equals == std::string::npos) {
      SetStartupPropertyByNameLocked(line, "");
    } else {
      // For "name=16" TAB "s" this passes "name" and the rest with its flag; the callee splits the
      // flag off.
      SetStartupPropertyByNameLocked(line.substr(0, equals), line.substr(equals + 1));
    }
  }
  // A reply without any text clears the id, so that the one from before does not stay beside
  // emptied properties.
  if (first) gameTypeId_.clear();
}

// Leaves fresh with moved-from strings, maps and players, so it is not to be read afterwards. A
// new member that a refresh fills must be added here as well as in AssignLocked.
void CGameServerItem::TakeRefresh(CGameServerItem&& fresh) {
  // fresh is the refresh's own record: holding its lock with this one cannot deadlock.
  Lock target(lock_);
  Lock source(fresh.lock_);
  gameType_ = std::move(fresh.gameType_);
  gameTypeId_ = std::move(fresh.gameTypeId_);
  state_ = fresh.state_;
  autoStart_ = fresh.autoStart_;
  processorMask_ = fresh.processorMask_;
  priorityClass_ = fresh.priorityClass_;
  properties_ = std::move(fresh.properties_);
  answering_ = fresh.answering_;
  starting_ = fresh.starting_;
  // The refresh after the agent's answer shows how the start went.
  startPending_ = false;
  rules_ = std::move(fresh.rules_);
  players_ = std::move(fresh.players_);
}

int ComparePlayers(uint32_t key, int32_t direction, const PlayerInfo& a, const PlayerInfo& b) {
  int result = 0;
  // Compares instead of subtracting, because the difference of two int32_t values can overflow, as
  // with -2147483648 and 1.
  const auto compareNumbers = [](int32_t x, int32_t y) { return x < y ? -1 : (x > y ? 1 : 0); };
  switch (key) {
    case 0: result = strcasecmp(a.name.c_str(), b.name.c_str()); break;
    case 2: result = strcasecmp(a.address.c_str(), b.address.c_str()); break;
    case 1: result = compareNumbers(a.score, b.score); break;
    default: result = compareNumbers(a.ping, b.ping); break;
  }
  // strcasecmp promises only a sign, so the result is brought to -1, 0 or 1 before it is
  // multiplied. Scores 5 and 9 give -1; with direction -1 that becomes 1, and the higher score
  // comes first.
  result = result < 0 ? -1 : (result > 0 ? 1 : 0);
  return result * direction;
}
