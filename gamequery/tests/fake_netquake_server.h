// A NetQuake server played by the fake game server (testing/fake_game_server.h): the
// control packets it answers with, a script of its information, rules and players, and
// the answer QuakePing and H2Ping give for that script. For the tests and the benchmark.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "testing/fake_game_server.h"

namespace gqprobe_test {

using Bytes = FakeGameServer::Bytes;
using Strings = std::vector<std::string>;

constexpr uint32_t kLoopback = FakeGameServer::kLoopback;

inline Bytes ToBytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

inline void AppendText(Bytes& out, std::string_view text, bool withNul = true) {
  out.insert(out.end(), text.begin(), text.end());
  if (withNul) out.push_back(0);
}

inline void AppendI32(Bytes& out, int32_t value) {
  const uint32_t bits = static_cast<uint32_t>(value);
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(bits >> shift));
}

// A control packet: 0x80 0x00, the big-endian total length, the command and its data.
// Filled byte by byte: GCC 12 reports false -Warray-bounds in libstdc++'s block moves
// into a 5-byte header (vector::insert at -O3, std::copy of an empty tail at -O1).
inline Bytes ControlPacket(uint8_t command, const Bytes& data) {
  const size_t total = 5 + data.size();
  Bytes packet;
  packet.reserve(total);
  packet.push_back(0x80);
  packet.push_back(0x00);
  packet.push_back(static_cast<uint8_t>(total >> 8));
  packet.push_back(static_cast<uint8_t>(total & 0xFF));
  packet.push_back(command);
  for (const uint8_t byte : data) packet.push_back(byte);
  return packet;
}

struct FakeNetQuakePlayer {
  uint8_t slot = 0;
  std::string name;
  int32_t colours = 0;
  int32_t frags = 0;
  int32_t connectTime = 0;
  std::string address;
  bool addressWithoutNul = false;  // the reply ends with the address's last character
};

inline Bytes PlayerReply(const FakeNetQuakePlayer& player) {
  Bytes data = {player.slot};
  AppendText(data, player.name);
  AppendI32(data, player.colours);
  AppendI32(data, player.frags);
  AppendI32(data, player.connectTime);
  AppendText(data, player.address, !player.addressWithoutNul);
  return ControlPacket(0x84, data);
}

inline Bytes RuleReply(std::string_view name, std::string_view value) {
  Bytes data;
  AppendText(data, name);
  AppendText(data, value);
  return ControlPacket(0x85, data);
}

struct FakeNetQuakeServer {
  std::string address = "192.168.1.20:26000";
  std::string hostname = "Frag Hall";
  std::string map = "e1m1";
  uint8_t currentPlayers = 0;
  uint8_t maxPlayers = 8;
  uint8_t protocol = 3;
  std::vector<std::pair<std::string, std::string>> rules;
  std::vector<FakeNetQuakePlayer> players;  // the slots that answer
};

inline Bytes InfoReply(const FakeNetQuakeServer& script) {
  Bytes data;
  AppendText(data, script.address);
  AppendText(data, script.hostname);
  AppendText(data, script.map);
  data.push_back(script.currentPlayers);
  data.push_back(script.maxPlayers);
  data.push_back(script.protocol);
  return ControlPacket(0x83, data);
}

inline bool IsRequest(const Bytes& request, uint8_t command) {
  return request.size() >= 5 && request[0] == 0x80 && request[1] == 0x00 && request[4] == command;
}

// The rule request's name (the bytes after the command).
inline std::string RequestedRule(const Bytes& request) {
  return std::string(request.begin() + 5, request.end());
}

inline FakeGameServer::Rule AnswerInfo(Bytes reply) {
  return FakeGameServer::Matching([](const Bytes& r) { return IsRequest(r, 0x02); },
                                  {{.data = std::move(reply)}});
}

// Answers the server information request, the rules in order (then the empty rule reply)
// and the player requests of the slots that have a player.
inline void InstallNetQuake(FakeGameServer& server, const FakeNetQuakeServer& script) {
  server.AddRule(AnswerInfo(InfoReply(script)));
  const auto rules = script.rules;
  server.AddRule(FakeGameServer::Answering(
      [](const Bytes& r) { return IsRequest(r, 0x04); },
      [rules](const Bytes& request) {
        const std::string previous = RequestedRule(request);
        size_t next = 0;
        if (!previous.empty()) {
          next = rules.size();
          for (size_t i = 0; i < rules.size(); ++i) {
            if (rules[i].first == previous) next = i + 1;
          }
        }
        const Bytes reply =
            next < rules.size() ? RuleReply(rules[next].first, rules[next].second)
                                : ControlPacket(0x85, {});
        return std::vector<FakeGameServer::Reply>{{.data = reply}};
      }));
  const auto players = script.players;
  server.AddRule(FakeGameServer::Answering(
      [](const Bytes& r) { return IsRequest(r, 0x03) && r.size() == 6; },
      [players](const Bytes& request) {
        std::vector<FakeGameServer::Reply> replies;
        for (const FakeNetQuakePlayer& player : players) {
          if (player.slot == request[5]) replies.push_back({.data = PlayerReply(player)});
        }
        return replies;
      }));
}

// The answer a NetQuake class gives for the script: variables, rules, the player part
// (rows for slots 0 .. min(current players, 64) - 1; a slot without a player is bare),
// the final NUL. Names and addresses as the answer cuts them (255 and 99 characters); an
// empty one is a single blank, which readers do not take for the end of the answer.
inline Strings ExpectedNetQuakeAnswer(const FakeNetQuakeServer& script) {
  Strings out = {"Address=" + script.address,
                 "hostname=" + script.hostname,
                 "mapname=" + script.map,
                 "currentclients=" + std::to_string(script.currentPlayers),
                 "maxplayers=" + std::to_string(script.maxPlayers),
                 "protocol=" + std::to_string(script.protocol)};
  for (const auto& [name, value] : script.rules) out.push_back(name + "=" + value);
  out.push_back("*PVARS*");
  out.push_back("Name,Score,Pants,Shirt,Connect,Address");
  const size_t slots = std::min<size_t>(script.currentPlayers, 64);
  for (size_t slot = 0; slot < slots; ++slot) {
    out.push_back("*P*");
    for (const FakeNetQuakePlayer& player : script.players) {
      if (player.slot != slot) continue;
      out.push_back(player.name.empty() ? " " : player.name.substr(0, 255));
      out.push_back(std::to_string(player.frags));
      out.push_back(std::to_string(player.colours % 16));
      out.push_back(std::to_string(player.colours / 16));
      out.push_back(std::to_string(player.connectTime));
      out.push_back(player.address.empty() ? " " : player.address.substr(0, 99));
      break;
    }
  }
  out.push_back("");
  return out;
}

// The size of an answer made of these strings (each with its NUL).
inline size_t AnswerSize(const Strings& strings) {
  size_t size = 0;
  for (const std::string& s : strings) size += s.size() + 1;
  return size;
}

}  // namespace gqprobe_test
