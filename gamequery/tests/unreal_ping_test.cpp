// UTPing against an Unreal Tournament server played by the fake game server on
// 127.0.0.1: answers of several packets in any order, "\final\" before or after the query
// id, duplicates, other queries' packets, missing packets and the attempts that follow,
// nRetries, and hostile values.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gamequery/tests/query_cases.h"

namespace {

using namespace gqprobe_test;
using std::chrono::milliseconds;
using From = FakeGameServer::From;

const Bytes kRequest = ToBytes("\\status\\");

// A packet: the values, then "\queryid\<id>.<number>", "\final\" where asked.
enum class Final { kNo, kBefore, kAfter };
Bytes Packet(const std::string& values, int id, int number, Final final = Final::kNo) {
  const std::string queryId = "\\queryid\\" + std::to_string(id) + "." + std::to_string(number);
  switch (final) {
    case Final::kBefore:
      return ToBytes(values + "\\final\\" + queryId);
    case Final::kAfter:
      return ToBytes(values + queryId + "\\final\\");
    case Final::kNo:
      break;
  }
  return ToBytes(values + queryId);
}

const std::string kServerValues1 = "\\hostname\\Facing Worlds\\hostport\\7777\\maptitle\\Facing Worlds";
const std::string kServerValues2 = "\\gametype\\CTFGame\\numplayers\\2\\maxplayers\\16\\listenserver\\False"
                                   "\\tournament\\True";
const std::string kPlayerValues = "\\player_0\\Ranger\\frags_0\\12\\ping_0\\ 48\\team_0\\0"
                                  "\\player_1\\Grunt\\frags_1\\-3\\team_1\\1";

const Strings kServerStrings = {"ServerName=Facing Worlds", "port=7777", "maptitle=Facing Worlds",
                                "gametype=CTFGame", "numplayers=2", "maxplayers=16",
                                "bEnabled=False", "bTournament=True"};
const Strings kPlayerStrings = {"*PVARS*", "Name,Score,ping,team", "*P*", "Ranger", "12", " 48", "0",
                                "*P*", "Grunt", "-3", " ", "1"};
const Strings kComplete = Join({kServerStrings, kPlayerStrings, {""}});

// Every request answered with these packets (delays keep their order of arrival).
std::function<void(FakeGameServer&)> Serve(std::vector<Bytes> packets) {
  return [packets](FakeGameServer& server) {
    std::vector<FakeGameServer::Reply> replies;
    for (size_t i = 0; i < packets.size(); ++i) {
      replies.push_back({.data = packets[i], .delay = milliseconds(5 * static_cast<int>(i))});
    }
    server.AddRule(FakeGameServer::Exact(kRequest, replies));
  };
}

// Request n (from 1) answered by answers[min(n, size) - 1].
std::function<void(FakeGameServer&)> ServeInTurn(std::vector<std::vector<Bytes>> answers) {
  return [answers](FakeGameServer& server) {
    server.AddRule(FakeGameServer::Answering(
        [](const Bytes& r) { return r == kRequest; },
        [answers, calls = std::make_shared<size_t>(0)](const Bytes&) {
          const std::vector<Bytes>& packets = answers[std::min(++*calls, answers.size()) - 1];
          std::vector<FakeGameServer::Reply> replies;
          for (size_t i = 0; i < packets.size(); ++i) {
            replies.push_back({.data = packets[i], .delay = milliseconds(5 * static_cast<int>(i))});
          }
          return replies;
        }));
  };
}

std::function<void(const FakeGameServer&, const PingResult&)> Requests(size_t count) {
  return [count](const FakeGameServer& server, const PingResult&) {
    EXPECT_EQ(server.ReceivedCount(), count);
    for (const FakeGameServer::Received& r : server.GetReceived()) EXPECT_EQ(r.data, kRequest);
  };
}

TEST(UnrealPingTest, Answers) {
  const Bytes p1 = Packet(kServerValues1, 40, 1);
  const Bytes p2 = Packet(kServerValues2, 40, 2);
  const Bytes p3 = Packet(kPlayerValues, 40, 3, Final::kBefore);
  std::vector<QueryCase> cases = {
      {.name = "three packets in the order 2, 3 (final), 1",
       .className = "UTPing",
       .install = Serve({p2, p3, p1}),
       .expected = Join({{"gametype=CTFGame", "numplayers=2", "maxplayers=16", "bEnabled=False",
                          "bTournament=True", "ServerName=Facing Worlds", "port=7777",
                          "maptitle=Facing Worlds"},
                         kPlayerStrings,
                         {""}}),
       .check = Requests(1)},
      {.name = "\\final\\ after the query id",
       .className = "UTPing",
       .install = Serve({p1, p2, Packet(kPlayerValues, 40, 3, Final::kAfter)}),
       .expected = kComplete},
      {.name = "every packet twice: copies are no new packets",
       .className = "UTPing",
       .install = Serve({p1, p1, p2, p3, p2, p3}),
       .expected = kComplete,
       .check = Requests(1)},
      {.name = "the first query id counts; another query's packets are ignored",
       .className = "UTPing",
       .install = Serve({p1, Packet("\\hostname\\Impostor\\numplayers\\9", 41, 2), p2,
                         Packet("\\player_0\\Impostor", 41, 3, Final::kBefore), p3}),
       .expected = kComplete},
      {.name = "datagrams without a query id are ignored",
       .className = "UTPing",
       .install = Serve({ToBytes("\\hostname\\Nobody"), p1, ToBytes("\\queryid\\"), p2, p3}),
       .expected = kComplete},
      {.name = "no players: no player part",
       .className = "UTPing",
       .install = Serve({Packet("\\hostname\\Empty\\numplayers\\0", 7, 1, Final::kBefore)}),
       .expected = {"ServerName=Empty", "numplayers=0", ""}},
      {.name = "empty values keep their place",
       .className = "UTPing",
       .install = Serve({Packet("\\hostname\\\\gametype\\DM\\numplayers\\1", 7, 1),
                         Packet("\\player_0\\\\frags_0\\3", 7, 2, Final::kAfter)}),
       .expected = {"ServerName=", "gametype=DM", "numplayers=1", "*PVARS*", "Name,Score", "*P*",
                    " ", "3", ""}},
      {.name = "player values beyond the count, without an index, or with a bad one",
       .className = "UTPing",
       .install = Serve({Packet("\\numplayers\\1", 7, 1),
                         Packet("\\player_0\\A\\player_1\\B\\frags\\9\\ping_x\\1\\ping_-1\\2"
                                "\\ping_00\\ 7",
                                7, 2, Final::kBefore)}),
       .expected = {"numplayers=1", "*PVARS*", "Name,ping", "*P*", "A", " 7", ""}},
      {.name = "a player count beyond 256 gives 256 rows",
       .className = "UTPing",
       .install = Serve({Packet("\\numplayers\\99999999999999999999", 7, 1),
                         Packet("\\player_0\\A", 7, 2, Final::kBefore)}),
       .expected =
           [] {
             Strings out = {"numplayers=99999999999999999999", "*PVARS*", "Name", "*P*", "A"};
             for (int i = 1; i < 256; ++i) {
               out.push_back("*P*");
               out.push_back(" ");
             }
             out.push_back("");
             return out;
           }(),
       .capacity = 65536},
      {.name = "a packet cut by a NUL",
       .className = "UTPing",
       .install = Serve({FakeGameServer::Text("\\hostname\\Cut\0\\numplayers\\5\\queryid\\7.1\\final\\")}),
       .hr = E_FAIL},  // the query id lies behind the NUL: no packet counts
  };
  RunQueryCases(cases);
}

// "final" and "queryid" are keys only where a name stands: as a value or a player name
// they are text like any other, and the answer is collected by its packet numbers.
TEST(UnrealPingTest, KeyWordsAsValues) {
  const Bytes p1 = Packet("\\hostname\\final\\numplayers\\3\\mapname\\final", 60, 1);
  const Bytes p2 = Packet("\\player_0\\final\\frags_0\\7\\player_1\\queryid\\frags_1\\2", 60, 2);
  const Bytes p3 = Packet("\\player_2\\Ranger\\frags_2\\final", 60, 3, Final::kBefore);
  const Strings whole = {"ServerName=final", "numplayers=3", "mapname=final", "*PVARS*", "Name,Score",
                         "*P*", "final", "7", "*P*", "queryid", "2", "*P*", "Ranger", "final", ""};
  std::vector<QueryCase> cases = {
      {.name = "in the order 1, 2, 3 (final)", .className = "UTPing", .install = Serve({p1, p2, p3}),
       .expected = whole, .check = Requests(1)},
      {.name = "in the order 2, 3 (final), 1", .className = "UTPing", .install = Serve({p2, p3, p1}),
       .expected = whole,
       .check = Requests(1)},
      {.name = "in the order 3 (final, after the query id), 1, 2",
       .className = "UTPing",
       .install = Serve({Packet("\\player_2\\Ranger\\frags_2\\final", 60, 3, Final::kAfter), p1, p2}),
       .expected = whole,
       .check = Requests(1)},
      {.name = "a value \"final\" right before the query id is no final packet",
       .className = "UTPing",
       .install = Serve({Packet("\\hostname\\final", 61, 1),
                         Packet("\\numplayers\\0\\mapname\\DM-Deck16", 61, 2, Final::kBefore)}),
       .expected = {"ServerName=final", "numplayers=0", "mapname=DM-Deck16", ""}},
      {.name = "without its final packet the answer is not complete",
       .className = "UTPing",
       .install = Serve({p1, p2}),
       .hr = E_FAIL, .check = Requests(3)},
  };
  RunQueryCases(cases);
}

TEST(UnrealPingTest, AttemptsAndFailures) {
  const Bytes p1 = Packet(kServerValues1, 40, 1);
  const Bytes p2 = Packet(kServerValues2, 40, 2);
  const Bytes p3 = Packet(kPlayerValues, 40, 3, Final::kBefore);
  std::vector<QueryCase> cases = {
      {.name = "silent server: one request per attempt", .className = "UTPing", .hr = E_FAIL,
       .check = Requests(3)},
      {.name = "nRetries 0: nothing sent", .className = "UTPing", .install = Serve({p1, p2, p3}),
       .hr = E_FAIL, .retries = 0, .check = Requests(0)},
      {.name = "nRetries -1: nothing sent", .className = "UTPing", .install = Serve({p1, p2, p3}),
       .hr = E_FAIL, .retries = -1, .check = Requests(0)},
      {.name = "nRetries 1: one attempt", .className = "UTPing", .install = Serve({p1, p3}),
       .hr = E_FAIL, .retries = 1, .check = Requests(1)},
      {.name = "a packet missing every time", .className = "UTPing", .install = Serve({p1, p3}),
       .hr = E_FAIL, .check = Requests(3)},
      {.name = "a packet missing the first time: the second attempt completes",
       .className = "UTPing",
       .install = ServeInTurn({{p1, p3}, {Packet(kServerValues1, 41, 1), Packet(kServerValues2, 41, 2),
                                          Packet(kPlayerValues, 41, 3, Final::kBefore)}}),
       .expected = kComplete, .check = Requests(2)},
      {.name = "a final packet without its number ends the attempt",
       .className = "UTPing",
       .install = ServeInTurn({{p1, ToBytes("\\numplayers\\0\\final\\\\queryid\\40")}, {p1, p2, p3}}),
       .expected = kComplete, .check = Requests(2)},
      {.name = "without a final packet no answer is complete",
       .className = "UTPing",
       .install = Serve({p1, p2, Packet(kPlayerValues, 40, 3)}),
       .hr = E_FAIL, .check = Requests(3)},
      {.name = "a flood of one packet's copies",
       .className = "UTPing",
       .install =
           [=](FakeGameServer& server) {
             server.AddRule(FakeGameServer::Exact(
                 kRequest, {{.data = p1, .duplicates = 2000, .duplicateGap = milliseconds(1)}}));
           },
       .hr = E_FAIL, .retries = 2, .check = Requests(2)},
  };
  RunQueryCases(cases);
}

TEST(UnrealPingTest, AnotherHostsPacketsAreIgnored) {
  FakeGameServer probe;
  ASSERT_EQ(probe.Start(), 1);
  if (probe.OtherAddress() == 0) GTEST_SKIP() << "127.0.0.2 cannot be bound here";
  RunQueryCase({.name = "another host answers first",
                .className = "UTPing",
                .install =
                    [](FakeGameServer& server) {
                      server.AddRule(FakeGameServer::Exact(
                          kRequest,
                          {{.data = Packet("\\hostname\\Impostor\\numplayers\\0", 40, 1, Final::kBefore),
                            .from = From::kOtherAddress},
                           {.data = Packet(kServerValues1, 40, 1), .delay = milliseconds(20)},
                           {.data = Packet(kServerValues2, 40, 2), .delay = milliseconds(25)},
                           {.data = Packet(kPlayerValues, 40, 3, Final::kBefore), .delay = milliseconds(30)}}));
                    },
                .expected = kComplete});
}

}  // namespace
