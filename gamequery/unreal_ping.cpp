#include "gamequery/unreal_ping.h"

#include <algorithm>
#include <map>
#include <set>
#include <string_view>
#include <vector>

#include "platform/tick_count.h"
#include "shared/key_value_list.h"
#include "shared/udp_socket.h"

namespace {

constexpr char kRequest[] = "\\status\\";
constexpr std::string_view kQueryIdKey = "queryid";
constexpr std::string_view kFinalKey = "final";
constexpr std::string_view kPlayerPrefix = "\\player_";

// The digits at text[pos...] as a number held at limit; false without a digit.
bool ReadDecimal(std::string_view text, size_t pos, uint64_t limit, uint64_t* value) {
  if (pos >= text.size() || text[pos] < '0' || text[pos] > '9') return false;
  uint64_t number = 0;
  for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos) {
    number = std::min(number * 10 + static_cast<uint64_t>(text[pos] - '0'), limit);
  }
  *value = number;
  return true;
}

std::string_view Renamed(std::string_view name) {
  static constexpr std::pair<std::string_view, std::string_view> kNames[] = {
      {"HOSTNAME", "ServerName"}, {"HOSTPORT", "port"},   {"LISTENSERVER", "bEnabled"},
      {"TOURNAMENT", "bTournament"}, {"PLAYER", "Name"}, {"FRAGS", "Score"},
  };
  for (const auto& [from, to] : kNames) {
    if (EqualsNoCase(name, from)) return to;
  }
  return name;
}

// The player count of a "NUMPLAYERS" value: its leading digits, at most kUnrealMaxPlayers.
int PlayerCount(std::string_view value) {
  size_t pos = value.find_first_not_of(' ');
  uint64_t count = 0;
  if (pos == std::string_view::npos || !ReadDecimal(value, pos, kUnrealMaxPlayers, &count)) return 0;
  return static_cast<int>(count);
}

// Where a datagram's own keys stand. Only a name of its "\\name\\value" pairs counts: the
// same words as a value or a player's name ("\\player_0\\final") are text like any other.
struct PacketKeys {
  size_t queryIdAt = std::string_view::npos;  // the backslash before the first "queryid" name
  std::string_view queryIdValue;              // "<query id>.<packet number>"
  size_t finalAt = std::string_view::npos;    // the backslash before the first "final" name
};

PacketKeys FindPacketKeys(std::string_view text) {
  PacketKeys keys;
  ForEachBackslashPair(text, [&](std::string_view name, std::string_view value) {
    const size_t nameAt = static_cast<size_t>(name.data() - text.data());
    const size_t at = nameAt > 0 ? nameAt - 1 : 0;
    if (name == kQueryIdKey && keys.queryIdAt == std::string_view::npos) {
      keys.queryIdAt = at;
      keys.queryIdValue = value;
    } else if (name == kFinalKey && keys.finalAt == std::string_view::npos) {
      keys.finalAt = at;
    }
  });
  return keys;
}

}  // namespace

CUnrealAnswer::Offer CUnrealAnswer::Take(const uint8_t* datagram, size_t length) {
  const char* chars = reinterpret_cast<const char*>(datagram);
  std::string_view text(chars, length);
  text = text.substr(0, std::min(text.find('\0'), text.size()));

  const PacketKeys keys = FindPacketKeys(text);
  if (keys.queryIdAt == std::string_view::npos) return kIgnored;
  uint64_t id = 0;
  if (!ReadDecimal(keys.queryIdValue, 0, UINT32_MAX, &id)) return kIgnored;
  if (!haveQueryId_) {
    haveQueryId_ = true;
    queryId_ = id;
  } else if (id != queryId_) {
    return kIgnored;
  }
  const bool final = keys.finalAt != std::string_view::npos;
  const size_t dot = keys.queryIdValue.find('.');
  uint64_t number = 0;
  if (dot == std::string_view::npos || !ReadDecimal(keys.queryIdValue, dot + 1, UINT32_MAX, &number)) {
    return final ? kBroken : kIgnored;
  }
  if (number == 0 || number > kUnrealMaxPackets || packets_[number]) return kIgnored;
  if (final) {
    if (expected_ != 0) return kIgnored;  // a second final packet
    expected_ = static_cast<uint32_t>(number);
  }
  packets_.set(number);

  const std::string_view values = text.substr(0, std::min(keys.queryIdAt, keys.finalAt));
  std::string& target = values.substr(0, kPlayerPrefix.size()) == kPlayerPrefix ? playerText_ : serverText_;
  if (target.size() + values.size() <= kUnrealTextSize) target.append(values);
  return kTaken;
}

bool CUnrealAnswer::IsComplete() const {
  if (expected_ == 0) return false;
  for (uint32_t n = 1; n <= expected_; ++n) {
    if (!packets_[n]) return false;
  }
  return true;
}

void CUnrealAnswer::Write(CKeyValueList& list) const {
  int count = 0;
  std::string name;
  std::string value;
  ForEachBackslashPair(serverText_, [&](std::string_view n, std::string_view v) {
    if (EqualsNoCase(n, "NUMPLAYERS")) count = PlayerCount(v);
    name.assign(Renamed(n));
    value.assign(v);
    list.AddString(name.c_str(), value.c_str());
  });
  if (count == 0) return;

  std::vector<std::map<std::string, std::string, std::less<>>> players(static_cast<size_t>(count));
  std::set<std::string, std::less<>> columns;
  ForEachBackslashPair(playerText_, [&](std::string_view n, std::string_view v) {
    const size_t underscore = n.rfind('_');
    if (underscore == std::string_view::npos) return;
    const std::string_view indexText = n.substr(underscore + 1);
    uint64_t index = 0;
    if (indexText.empty() || indexText.size() > 9 ||
        indexText.find_first_not_of("0123456789") != std::string_view::npos ||
        !ReadDecimal(indexText, 0, UINT32_MAX, &index) || index >= static_cast<uint64_t>(count)) {
      return;
    }
    const std::string column(Renamed(n.substr(0, underscore)));
    players[index][column] = std::string(v);
    columns.insert(column);
  });

  // The header holds the columns that fit; the rows hold the same ones.
  std::string header;
  std::vector<const std::string*> written;
  for (const std::string& column : columns) {
    const size_t length = header.size() + (header.empty() ? 0 : 1) + column.size();
    if (column.empty() || length >= kUnrealHeaderSize) continue;
    if (!header.empty()) header += ',';
    header += column;
    written.push_back(&column);
  }
  // No column: nothing to show in rows, and an empty header would end the answer.
  if (written.empty()) return;
  list.PutString(kPingVarsMarker);
  list.PutString(header.c_str());
  for (const auto& player : players) {
    list.AddPlayerMarker();
    for (const std::string* column : written) {
      const auto found = player.find(*column);
      PutPlayerField(list, found != player.end() ? found->second.c_str() : "");
    }
  }
}

HRESULT QueryUnreal(PingQuery& query) {
  const int attempts = std::min(query.retries, kUnrealMaxAttempts);
  UdpDatagram record;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    if (query.socket.Send(query.address, query.port, kRequest, sizeof kRequest - 1) == 0) return E_FAIL;
    CUnrealAnswer answer;
    uint32_t lastTaken = GetTickCount();
    while (!answer.IsComplete()) {
      if (query.socket.WaitDatagram(&record) <= 0) break;
      const CUnrealAnswer::Offer offer = record.sender == query.address
                                             ? answer.Take(record.data, record.length)
                                             : CUnrealAnswer::kIgnored;
      if (offer == CUnrealAnswer::kBroken) break;
      if (offer == CUnrealAnswer::kTaken) {
        lastTaken = GetTickCount();
      } else if (GetTickCount() - lastTaken > CUdpSocket::kDefaultTimeout) {
        break;  // datagrams that add nothing must not keep the attempt alive for ever
      }
    }
    if (answer.IsComplete()) {
      try {
        answer.Write(query.list);
      } catch (...) {
        // Out of memory while the answer is put together: what was written stands.
      }
      return S_OK;
    }
  }
  return E_FAIL;
}

UTPing::UTPing() : CGamePing(&QueryUnreal) {}
