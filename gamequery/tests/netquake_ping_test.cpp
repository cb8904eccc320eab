// QuakePing and H2Ping against a NetQuake server played by the fake game server on
// 127.0.0.1: complete answers, the request bytes, every failure case with its result,
// the bounds against servers that never finish, short buffers, and one object called
// from eight threads at once.

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "gamequery/netquake_ping.h"
#include "gamequery/tests/gqprobe_test_support.h"

namespace {

using namespace gqprobe_test;
using From = FakeGameServer::From;

Bytes Hex(std::initializer_list<uint8_t> bytes) { return Bytes(bytes); }

// The datagrams the server received whose command byte is command.
std::vector<Bytes> RequestsOf(const FakeGameServer& server, uint8_t command) {
  std::vector<Bytes> out;
  for (const FakeGameServer::Received& r : server.GetReceived()) {
    if (IsRequest(r.data, command)) out.push_back(r.data);
  }
  return out;
}

FakeNetQuakeServer ThreePlayers() {
  FakeNetQuakeServer script;
  script.hostname = "Frag Hall";
  script.map = "dm4";
  script.currentPlayers = 3;
  script.maxPlayers = 16;
  script.rules = {{"sv_gravity", "800"}, {"deathmatch", "1"}, {"noexit", ""}};
  script.players = {
      {.slot = 0, .name = "Ranger", .colours = 0x4D, .frags = 12, .connectTime = 340,
       .address = "10.0.0.5:26001"},
      {.slot = 1, .name = "Grunt", .colours = 0x00, .frags = -2, .connectTime = 5,
       .address = "10.0.0.6:26001"},
      {.slot = 2, .name = "Ogre", .colours = 0xFF, .frags = 0, .connectTime = 7200,
       .address = "local"},
  };
  return script;
}

class NetQuakePingTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(server_.Start(), 1); }

  PingResult Ask(const char* className, DWORD capacity = 2024) {
    const ComPtr<IGamePing> ping = CreatePing(className);
    if (!ping) return {};
    return CallPing(ping.get(), kLoopback, server_.Port(), capacity);
  }

  FakeGameServer server_;
};

// Complete answers ---------------------------------------------------------------------------

TEST_F(NetQuakePingTest, CompleteAnswers) {
  struct Case {
    const char* name;
    const char* className;
    FakeNetQuakeServer script;
  };
  std::vector<Case> cases;
  cases.push_back({"three players", "QuakePing", ThreePlayers()});
  {
    FakeNetQuakeServer hexen;
    hexen.hostname = "Cathedral";
    hexen.map = "demo1";
    hexen.protocol = 4;
    hexen.rules = {{"coop", "0"}};
    cases.push_back({"no players (Hexen II)", "H2Ping", hexen});
  }
  {
    FakeNetQuakeServer noRules = ThreePlayers();
    noRules.rules.clear();
    cases.push_back({"no rules", "H2Ping", noRules});
  }
  {
    FakeNetQuakeServer longTexts;
    longTexts.currentPlayers = 2;
    longTexts.players = {
        {.slot = 0, .name = std::string(300, 'n'), .colours = -17, .frags = -2147483647 - 1,
         .connectTime = 2147483647, .address = std::string(150, 'a')},
        {.slot = 1, .name = "", .colours = 3, .frags = 1, .connectTime = 1,
         .address = "no final NUL", .addressWithoutNul = true},
    };
    cases.push_back({"long texts, extreme numbers, an address ending the datagram", "QuakePing",
                     longTexts});
  }
  {
    FakeNetQuakeServer crowded;
    crowded.currentPlayers = 70;  // more than the 64 slots kept
    crowded.maxPlayers = 80;
    for (uint8_t slot = 0; slot < 70; ++slot) {
      crowded.players.push_back({.slot = slot, .name = "p" + std::to_string(slot),
                                 .colours = slot, .frags = slot, .connectTime = slot,
                                 .address = "x"});
    }
    cases.push_back({"70 players, 64 slots", "QuakePing", crowded});
  }

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeGameServer server;
    ASSERT_EQ(server.Start(), 1);
    InstallNetQuake(server, c.script);
    const ComPtr<IGamePing> ping = CreatePing(c.className);
    ASSERT_TRUE(ping);
    const PingResult result = CallPing(ping.get(), kLoopback, server.Port(), 8192);
    EXPECT_EQ(result.hr, S_OK);
    EXPECT_TRUE(result.guardIntact);
    const Strings expected = ExpectedNetQuakeAnswer(c.script);
    EXPECT_EQ(result.strings, expected);
    EXPECT_EQ(result.size, AnswerSize(expected));
  }
}

TEST_F(NetQuakePingTest, ColoursSplitIntoPantsAndShirt) {
  InstallNetQuake(server_, ThreePlayers());
  const PingResult result = Ask("QuakePing");
  ASSERT_EQ(result.hr, S_OK);
  // Slot 0: colours 0x4D are shirt 4, pants 13; the row is name, frags, pants, shirt,
  // connect time, address.
  const auto row = std::find(result.strings.begin(), result.strings.end(), "*P*");
  ASSERT_NE(row, result.strings.end());
  EXPECT_EQ(Strings(row, row + 7),
            (Strings{"*P*", "Ranger", "12", "13", "4", "340", "10.0.0.5:26001"}));
}

TEST_F(NetQuakePingTest, AddressZeroAsksTheLoopback) {
  InstallNetQuake(server_, ThreePlayers());
  const ComPtr<IGamePing> ping = CreatePing("QuakePing");
  ASSERT_TRUE(ping);
  const PingResult result = CallPing(ping.get(), 0, server_.Port());
  EXPECT_EQ(result.hr, S_OK);
  EXPECT_EQ(result.strings, ExpectedNetQuakeAnswer(ThreePlayers()));
}

TEST_F(NetQuakePingTest, FlagsAndTimePointerChangeNothing) {
  InstallNetQuake(server_, ThreePlayers());
  const ComPtr<IGamePing> ping = CreatePing("H2Ping");
  ASSERT_TRUE(ping);
  DWORD time = 0x12345678;
  const PingResult result = CallPing(ping.get(), kLoopback, server_.Port(), 2024, 0xFFFFFFFF, &time);
  EXPECT_EQ(result.hr, S_OK);
  EXPECT_EQ(result.strings, ExpectedNetQuakeAnswer(ThreePlayers()));
  EXPECT_EQ(time, 0x12345678u);
}

TEST_F(NetQuakePingTest, OneObjectAnswersCallAfterCall) {
  InstallNetQuake(server_, ThreePlayers());
  const ComPtr<IGamePing> ping = CreatePing("QuakePing");
  ASSERT_TRUE(ping);
  for (int i = 0; i < 3; ++i) {
    const PingResult result = CallPing(ping.get(), kLoopback, server_.Port());
    EXPECT_EQ(result.hr, S_OK);
    EXPECT_EQ(result.strings, ExpectedNetQuakeAnswer(ThreePlayers()));
  }
}

// Request bytes ---------------------------------------------------------------------------------

TEST_F(NetQuakePingTest, RequestBytesOfEachClass) {
  struct Case {
    const char* className;
    Bytes infoRequest;
  };
  const Case cases[] = {
      {"QuakePing", Hex({0x80, 0x00, 0x00, 0x0C, 0x02, 'Q', 'U', 'A', 'K', 'E', 0x00, 0x03})},
      {"H2Ping", Hex({0x80, 0x00, 0x00, 0x0E, 0x02, 'H', 'E', 'X', 'E', 'N', 'I', 'I', 0x00,
                      0x04})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.className);
    FakeGameServer server;
    ASSERT_EQ(server.Start(), 1);
    FakeNetQuakeServer script = ThreePlayers();
    script.currentPlayers = 2;
    script.rules = {{"sv_gravity", "800"}};
    InstallNetQuake(server, script);
    const ComPtr<IGamePing> ping = CreatePing(c.className);
    ASSERT_TRUE(ping);
    ASSERT_EQ(CallPing(ping.get(), kLoopback, server.Port()).hr, S_OK);

    const std::vector<FakeGameServer::Received> received = server.GetReceived();
    ASSERT_FALSE(received.empty());
    EXPECT_EQ(received[0].data, c.infoRequest);
    EXPECT_EQ(RequestsOf(server, 0x02).size(), 1u);
    // The first rule request carries no name; the next one the rule just answered.
    EXPECT_EQ(RequestsOf(server, 0x04),
              (std::vector<Bytes>{Hex({0x80, 0x00, 0x00, 0x05, 0x04}),
                                  ControlPacket(0x04, ToBytes("sv_gravity"))}));
    EXPECT_EQ(RequestsOf(server, 0x03),
              (std::vector<Bytes>{Hex({0x80, 0x00, 0x00, 0x06, 0x03, 0x00}),
                                  Hex({0x80, 0x00, 0x00, 0x06, 0x03, 0x01})}));
  }
}

// Failure cases and their results ----------------------------------------------------------

TEST_F(NetQuakePingTest, NoReplyFailsWithSizeZero) {
  // No rule: the server stays silent; two requests, 1500 ms each.
  const PingResult result = Ask("QuakePing");
  EXPECT_EQ(result.hr, E_FAIL);
  EXPECT_EQ(result.size, 0u);
  EXPECT_EQ(RequestsOf(server_, 0x02).size(), 2u);
  EXPECT_TRUE(result.guardIntact);
}

TEST_F(NetQuakePingTest, FirstReplyThatIsNoServerInformation) {
  FakeNetQuakeServer script = ThreePlayers();
  Bytes shortInfo = InfoReply(script);
  // erase, not resize: GCC 12 -O3 with the sanitizers reports a false -Wstringop-overflow
  // on the growing branch of a shrinking resize.
  shortInfo.erase(shortInfo.end() - 2, shortInfo.end());  // maxplayers and protocol cut off
  struct Case {
    const char* name;
    Bytes reply;
    Strings expected;
  };
  const Case cases[] = {
      {"another command", RuleReply("sv_gravity", "800"), {""}},
      {"no control packet", ToBytes("\xFF\xFF\xFF\xFFinfoResponse"), {""}},
      {"length field below the header", Hex({0x80, 0x00, 0x00, 0x04, 0x83}), {""}},
      {"cut short", shortInfo,
       {"Address=" + script.address, "hostname=" + script.hostname, "mapname=" + script.map,
        "currentclients=3", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeGameServer server;
    ASSERT_EQ(server.Start(), 1);
    server.AddRule(AnswerInfo(c.reply));
    const ComPtr<IGamePing> ping = CreatePing("QuakePing");
    ASSERT_TRUE(ping);
    const PingResult result = CallPing(ping.get(), kLoopback, server.Port());
    EXPECT_EQ(result.hr, S_OK);
    EXPECT_EQ(result.strings, c.expected);
    EXPECT_EQ(result.size, AnswerSize(c.expected));
    // Nothing more is asked.
    EXPECT_EQ(server.ReceivedCount(), 1u);
  }
}

TEST_F(NetQuakePingTest, RulesWithoutReplyKeepTheInformation) {
  FakeNetQuakeServer script = ThreePlayers();
  server_.AddRule(AnswerInfo(InfoReply(script)));  // rule and player requests go unanswered
  const PingResult result = Ask("QuakePing");
  EXPECT_EQ(result.hr, S_OK);
  // The six information variables and the final NUL.
  Strings expected = ExpectedNetQuakeAnswer(script);
  expected.resize(6);
  expected.push_back("");
  EXPECT_EQ(result.strings, expected);
  EXPECT_EQ(result.size, AnswerSize(expected));
  EXPECT_EQ(RequestsOf(server_, 0x04).size(), 2u);
  EXPECT_TRUE(RequestsOf(server_, 0x03).empty());
}

TEST_F(NetQuakePingTest, SlotThatNeverAnswersIsABareRow) {
  FakeNetQuakeServer script = ThreePlayers();
  script.players.erase(script.players.begin() + 1);  // slot 1 stays silent
  InstallNetQuake(server_, script);
  const PingResult result = Ask("QuakePing");
  EXPECT_EQ(result.hr, S_OK);
  const Strings expected = ExpectedNetQuakeAnswer(script);
  EXPECT_EQ(result.strings, expected);
  EXPECT_EQ(std::count(expected.begin(), expected.end(), "*P*"), 3);
  // Two passes: every slot asked once, then only slot 1 again.
  EXPECT_EQ(RequestsOf(server_, 0x03),
            (std::vector<Bytes>{Hex({0x80, 0x00, 0x00, 0x06, 0x03, 0x00}),
                                Hex({0x80, 0x00, 0x00, 0x06, 0x03, 0x01}),
                                Hex({0x80, 0x00, 0x00, 0x06, 0x03, 0x02}),
                                Hex({0x80, 0x00, 0x00, 0x06, 0x03, 0x01})}));
}

TEST_F(NetQuakePingTest, PlayersPhaseIgnoresStrayDatagrams) {
  FakeNetQuakeServer script = ThreePlayers();
  server_.AddRule(AnswerInfo(InfoReply(script)));
  server_.AddRule(FakeGameServer::Matching([](const Bytes& r) { return IsRequest(r, 0x04); },
                                           {{.data = ControlPacket(0x85, {})}}));
  FakeNetQuakePlayer impostor = script.players[0];
  impostor.name = "Impostor";
  FakeNetQuakePlayer outOfRange = script.players[0];
  outOfRange.slot = 5;  // above the current players count
  FakeNetQuakePlayer beyondTable = script.players[0];
  beyondTable.slot = 200;
  Bytes cutShort = PlayerReply(script.players[1]);
  cutShort.erase(cutShort.end() - 20, cutShort.end());  // the numbers and the address missing
  const auto players = script.players;
  server_.AddRule(FakeGameServer::Answering(
      [](const Bytes& r) { return IsRequest(r, 0x03); },
      [=](const Bytes& request) {
        std::vector<FakeGameServer::Reply> replies;
        const FakeNetQuakePlayer& player = players[request[5]];
        if (request[5] == 0) {
          // Another host's reply, stray slots and a rule reply before the real one.
          replies.push_back({.data = PlayerReply(impostor), .from = From::kOtherAddress});
          replies.push_back({.data = PlayerReply(outOfRange)});
          replies.push_back({.data = PlayerReply(beyondTable)});
          replies.push_back({.data = RuleReply("late", "rule")});
          replies.push_back({.data = cutShort});
        }
        // The real reply, twice, a little later; a repeated slot is ignored.
        replies.push_back({.data = PlayerReply(player), .delay = std::chrono::milliseconds(20),
                           .duplicates = 1});
        if (request[5] == 2) {
          FakeNetQuakePlayer again = players[0];
          again.name = "Again";
          replies.push_back({.data = PlayerReply(again), .delay = std::chrono::milliseconds(40)});
        }
        return replies;
      }));
  const PingResult result = Ask("QuakePing");
  EXPECT_EQ(result.hr, S_OK);
  FakeNetQuakeServer expectedScript = script;
  expectedScript.rules.clear();
  EXPECT_EQ(result.strings, ExpectedNetQuakeAnswer(expectedScript));
  // Every slot answered in the first pass.
  EXPECT_EQ(RequestsOf(server_, 0x03).size(), 3u);
}

// Rules that never end ---------------------------------------------------------------------

TEST_F(NetQuakePingTest, RulesLoopIsBounded) {
  FakeNetQuakeServer script;
  script.currentPlayers = 1;
  script.players = {{.slot = 0, .name = "Solo", .address = "local"}};
  struct Case {
    const char* name;
    FakeGameServer::Responder rules;
    Strings rulesWritten;
    size_t ruleRequests;
  };
  const Case cases[] = {
      {"replies of another kind for ever",
       [](const Bytes&) {
         return std::vector<FakeGameServer::Reply>{{.data = ControlPacket(0x83, {})}};
       },
       {}, 1 + static_cast<size_t>(kNetQuakeMaxRuleResends)},
      {"the same rule for ever",
       [](const Bytes&) {
         return std::vector<FakeGameServer::Reply>{{.data = RuleReply("a", "1")}};
       },
       {"a=1"}, 2},
      {"a cycle of two rules",
       [](const Bytes& request) {
         const bool afterA = RequestedRule(request) == "a";
         return std::vector<FakeGameServer::Reply>{
             {.data = afterA ? RuleReply("b", "2") : RuleReply("a", "1")}};
       },
       {"a=1", "b=2"}, 3},
      {"an empty rule name",
       [](const Bytes&) {
         return std::vector<FakeGameServer::Reply>{{.data = RuleReply("", "x")}};
       },
       {}, 1},
      {"a rule reply without its value",
       [](const Bytes& request) {
         const Bytes cut = ControlPacket(0x85, ToBytes("name-only"));
         return std::vector<FakeGameServer::Reply>{
             {.data = RequestedRule(request).empty() ? RuleReply("a", "1") : cut}};
       },
       {"a=1"}, 2},
      {"other kinds, then a rule, then the end",
       [calls = std::make_shared<int>(0)](const Bytes& request) {
         const std::string previous = RequestedRule(request);
         if (previous.empty() && ++*calls == 1) {
           return std::vector<FakeGameServer::Reply>{{.data = ControlPacket(0x84, {0})}};
         }
         return std::vector<FakeGameServer::Reply>{
             {.data = previous.empty() ? RuleReply("a", "1") : ControlPacket(0x85, {})}};
       },
       {"a=1"}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeGameServer server;
    ASSERT_EQ(server.Start(), 1);
    server.AddRule(AnswerInfo(InfoReply(script)));
    server.AddRule(FakeGameServer::Answering([](const Bytes& r) { return IsRequest(r, 0x04); },
                                             c.rules));
    server.AddRule(FakeGameServer::Matching(
        [](const Bytes& r) { return IsRequest(r, 0x03); },
        {{.data = PlayerReply(script.players[0])}}));
    const ComPtr<IGamePing> ping = CreatePing("QuakePing");
    ASSERT_TRUE(ping);
    const PingResult result = CallPing(ping.get(), kLoopback, server.Port());
    EXPECT_EQ(result.hr, S_OK);
    FakeNetQuakeServer expectedScript = script;
    for (const std::string& rule : c.rulesWritten) {
      const size_t eq = rule.find('=');
      expectedScript.rules.emplace_back(rule.substr(0, eq), rule.substr(eq + 1));
    }
    EXPECT_EQ(result.strings, ExpectedNetQuakeAnswer(expectedScript));
    EXPECT_EQ(RequestsOf(server, 0x04).size(), c.ruleRequests);
  }
}

// Short buffers ---------------------------------------------------------------------------------

TEST_F(NetQuakePingTest, CapacitySmallerThanTheAnswer) {
  FakeNetQuakeServer script = ThreePlayers();
  for (int i = 0; i < 40; ++i) {
    script.rules.emplace_back("rule" + std::to_string(i), std::string(60, static_cast<char>('a' + i % 26)));
  }
  InstallNetQuake(server_, script);
  const Strings full = ExpectedNetQuakeAnswer(script);
  const size_t fullSize = AnswerSize(full);
  ASSERT_GT(fullSize, 2024u);

  const ComPtr<IGamePing> ping = CreatePing("QuakePing");
  ASSERT_TRUE(ping);
  for (const size_t capacity : {size_t{0}, size_t{1}, size_t{2}, size_t{30}, size_t{100},
                                size_t{2024}, fullSize - 1, fullSize, fullSize + 3}) {
    SCOPED_TRACE("capacity " + std::to_string(capacity));
    const PingResult result =
        CallPing(ping.get(), kLoopback, server_.Port(), static_cast<DWORD>(capacity));
    EXPECT_EQ(result.hr, S_OK);
    EXPECT_TRUE(result.guardIntact);
    ASSERT_LE(result.size, capacity);
    if (capacity == 0) {
      EXPECT_EQ(result.size, 0u);
      continue;
    }
    // Whole strings from the start of the full answer, then the final NUL.
    ASSERT_FALSE(result.strings.empty());
    EXPECT_EQ(result.strings.back(), "");
    const size_t kept = result.strings.size() - 1;
    ASSERT_LE(kept, full.size() - 1);
    EXPECT_EQ(Strings(result.strings.begin(), result.strings.begin() + kept),
              Strings(full.begin(), full.begin() + kept));
    EXPECT_EQ(result.size, AnswerSize(result.strings));
    // Only as many strings are dropped as did not fit.
    if (kept < full.size() - 1) {
      EXPECT_GT(result.size + full[kept].size() + 1, capacity);
    }
    if (capacity >= fullSize) {
      EXPECT_EQ(result.strings, full);
    }
  }
}

// Threads ---------------------------------------------------------------------------------------

TEST_F(NetQuakePingTest, OneObjectFromEightThreadsAtOnce) {
  constexpr int kThreads = 8;
  constexpr int kCallsPerThread = 4;
  std::vector<std::unique_ptr<FakeGameServer>> servers;
  std::vector<FakeNetQuakeServer> scripts;
  for (int i = 0; i < kThreads; ++i) {
    FakeNetQuakeServer script = ThreePlayers();
    script.hostname = "Server " + std::to_string(i);
    script.currentPlayers = static_cast<uint8_t>(i % 4);
    script.rules.emplace_back("index", std::to_string(i));
    servers.push_back(std::make_unique<FakeGameServer>());
    ASSERT_EQ(servers.back()->Start(), 1);
    InstallNetQuake(*servers.back(), script);
    scripts.push_back(script);
  }
  const ComPtr<IGamePing> ping = CreatePing("QuakePing");
  ASSERT_TRUE(ping);
  std::vector<std::vector<PingResult>> results(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      for (int call = 0; call < kCallsPerThread; ++call) {
        results[i].push_back(CallPing(ping.get(), kLoopback, servers[i]->Port()));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int i = 0; i < kThreads; ++i) {
    SCOPED_TRACE("thread " + std::to_string(i));
    ASSERT_EQ(results[i].size(), static_cast<size_t>(kCallsPerThread));
    for (const PingResult& result : results[i]) {
      EXPECT_EQ(result.hr, S_OK);
      EXPECT_EQ(result.strings, ExpectedNetQuakeAnswer(scripts[i]));
    }
  }
}

}  // namespace
