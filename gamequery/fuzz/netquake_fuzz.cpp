// The NetQuake query (QuakePing, H2Ping) against a server that answers with the input's
// datagrams: the whole exchange of the real code, over real sockets on 127.0.0.1. The
// input is a game byte (even: Quake, odd: Hexen II), then datagrams, each a u16
// little-endian length and its bytes; each request of the query gets the next one. Once
// they are used up the server still answers at once (an empty rule list, every player
// slot asked for), so that no query ever waits out a time-out; player requests get their
// own answer after the input's datagram as well. The answer must stay in the caller's
// buffer and be a list of strings ended by an empty one.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "gamequery/netquake_ping.h"
#include "shared/key_value_list.h"
#include "shared/protocol_records.h"
#include "shared/udp_socket.h"
#include "testing/fake_game_server.h"
#include "testing/fuzz_input.h"

namespace {

using Bytes = FakeGameServer::Bytes;

constexpr uint8_t kInfoRequest = 0x02;
constexpr uint8_t kPlayerRequest = 0x03;
constexpr uint8_t kRuleRequest = 0x04;

Bytes Packet(uint8_t command, const Bytes& payload) {
  const size_t total = 5 + payload.size();
  // Room for all of it first: GCC 12 at -O3 misreads an insert that grows a vector built
  // from a brace list as a copy out of bounds.
  Bytes packet;
  packet.reserve(total);
  packet.assign({0x80, 0x00, static_cast<uint8_t>(total >> 8), static_cast<uint8_t>(total), command});
  packet.insert(packet.end(), payload.begin(), payload.end());
  return packet;
}

// A whole player reply for a slot: name "p", colours, frags, time, address.
Bytes PlayerReply(uint8_t slot) {
  Bytes payload = {slot, 'p', 0, 0x23, 0, 0, 0, 5, 0, 0, 0, 60, 0, 0, 0};
  const char address[] = "127.0.0.1:26000";
  payload.insert(payload.end(), address, address + sizeof address);
  return Packet(0x84, payload);
}

// What the server sends for one request.
struct Script {
  std::vector<Bytes> datagrams;
  size_t next = 0;

  std::vector<FakeGameServer::Reply> Answer(const Bytes& request) {
    std::vector<FakeGameServer::Reply> replies;
    if (request.size() < 5) return replies;
    const uint8_t command = request[4];
    if (next < datagrams.size()) {
      replies.push_back({.data = datagrams[next++]});
    } else if (command == kInfoRequest) {
      replies.push_back({.data = Bytes{'x'}});  // no control packet: the query ends
    } else if (command == kRuleRequest) {
      replies.push_back({.data = Packet(0x85, {})});  // the end of the rules
    }
    if (command == kPlayerRequest && request.size() >= 6) {
      replies.push_back({.data = PlayerReply(request[5])});
    }
    return replies;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput input(data, size);
  const NetQuakeGame& game = (input.TakeU8() & 1) != 0 ? kHexen2Game : kQuakeGame;
  Script script;
  while (!input.Empty() && script.datagrams.size() < 1024) {
    const size_t length = input.TakeU16();
    script.datagrams.push_back(input.TakeBytes(length < kUdpDatagramSize ? length : kUdpDatagramSize));
  }

  FakeGameServer server;
  FuzzCheck(server.Start() == 1, "the scripted server starts");
  server.AddRule(FakeGameServer::Answering([](const Bytes&) { return true; },
                                           [&script](const Bytes& request) {
                                             return script.Answer(request);
                                           }));
  CUdpSocket socket;
  FuzzCheck(socket.Open(FakeGameServer::kLoopback) == 1, "the query socket opens");
  // Should an answer go missing after all, the query goes on soon.
  socket.SetTimeout(100);
  socket.SetAttempts(1);
  // Exactly the agent's buffer, so that a write past it is seen.
  const std::unique_ptr<uint8_t[]> buffer(new uint8_t[kMaxPingString]);
  CKeyValueList list(buffer.get(), kMaxPingString);
  PingQuery query{socket, FakeGameServer::kLoopback, server.Port(), 2, list};
  QueryNetQuake(game, query);
  const size_t answer = list.Finish();
  server.Stop();

  FuzzCheck(answer >= 1 && answer <= kMaxPingString, "the answer fits the buffer");
  FuzzCheck(buffer[answer - 1] == '\0', "the answer ends with its final NUL");
  // Strings, each with its NUL, then the empty one.
  size_t at = 0;
  while (at < answer && buffer[at] != '\0') {
    at += strnlen(reinterpret_cast<const char*>(buffer.get()) + at, answer - at) + 1;
  }
  FuzzCheck(at < answer, "the answer is a list of strings");
  return 0;
}
