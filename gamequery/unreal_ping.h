// The Unreal Tournament query: UTPing sends the 8 bytes "\status\" and collects the
// answer, which arrives as several datagrams of text: backslash-separated names and
// values, each datagram carrying "\queryid\<query id>.<packet number>", the last one also
// "\final\" (before or after the query id), its packet number being the number of packets
// of the answer. "queryid" and "final" count only as names of the text's name/value pairs:
// a value or a player's name "final" is text, and the answer is complete only when every
// packet up to the final one's number has come. A datagram whose text begins with
// "\player_" carries player values ("name_<index>"), the others server values. A text ends
// at a NUL or the datagram's end.
//
// The answer (a ping string, shared/key_value_list.h): the server values as name=value in
// arrival order, "HOSTNAME", "HOSTPORT", "LISTENSERVER" and "TOURNAMENT" (any letter case)
// renamed "ServerName", "port", "bEnabled" and "bTournament"; then, when "NUMPLAYERS" is
// not 0, "*PVARS*", the header of every column name that a player value had ("PLAYER" as
// "Name", "FRAGS" as "Score"), in ascending order of their bytes, and one row per player
// index below the count, a single blank where a player has no value.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <string>

#include "gamequery/game_ping.h"

class CKeyValueList;

inline constexpr size_t kUnrealTextSize = 64000;   // per text: server and player values
inline constexpr uint32_t kUnrealMaxPackets = 100;  // packet numbers 1 to 100
inline constexpr int kUnrealMaxPlayers = 256;       // player rows at most
inline constexpr int kUnrealMaxAttempts = 10;       // nRetries above this counts as this
inline constexpr size_t kUnrealHeaderSize = 1024;   // the header: 1023 characters at most

// One request's answer, put together from its datagrams.
class CUnrealAnswer {
 public:
  enum Offer {
    kIgnored,  // no query id, another query's id, a copy of a packet, no packet number
    kTaken,
    kBroken,   // a final packet without its number: this attempt cannot complete
  };

  Offer Take(const uint8_t* datagram, size_t length);

  // Every packet up to the final one's number has come.
  bool IsComplete() const;

  // Appends the answer's strings (the final NUL excepted). REQUIRES: IsComplete().
  void Write(CKeyValueList& list) const;

 private:
  bool haveQueryId_ = false;
  uint64_t queryId_ = 0;
  uint32_t expected_ = 0;  // the final packet's number; 0 until it came
  std::bitset<kUnrealMaxPackets + 1> packets_;  // by packet number
  std::string serverText_;
  std::string playerText_;
};

// Up to nRetries attempts (at most kUnrealMaxAttempts), each a new request whose packets
// are collected until all have come, a wait times out, or datagrams that add nothing kept
// coming for one time-out. S_OK with the answer of the first complete attempt; E_FAIL with
// nothing written otherwise, and at once for nRetries 0 or less.
HRESULT QueryUnreal(PingQuery& query);

class UTPing : public CGamePing {
 public:
  UTPing();

 protected:
  ~UTPing() = default;
};
