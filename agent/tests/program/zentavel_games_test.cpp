// The real zentavel, run from a program folder of the test's own that holds its games.ini
// and bitmaps, with the real libgqprobe.so registered into the test's store: ReqListGames
// (the time, the processor count, the host's addresses and every installed game) and
// ReqPingServer of a stored game server whose game uses the NetQuake class, answered by
// the fake NetQuake server on the server's port plus the game's query port offset.

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "agent/tests/games_test_support.h"
#include "agent/tests/program/agent_process.h"
#include "agent/tests/server_records.h"
#include "gamequery/tests/gqprobe_test_support.h"
#include "shared/text_utils.h"

namespace {

using namespace games_test;
using namespace gqprobe_test;

constexpr int kQuakeQueryOffset = 5;

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << path;
}

std::string GamesIni(const std::string& more = "") {
  return "[Games]\nGame1=Quake\nGame2=Hexen II\nGame3=Unreal\n" + more +
         "[Quake]\nExe=squake\nGOF=quake.gof\nPing=" + QueryClsid("QuakePing") +
         "\nQueryPortOffset=" + std::to_string(kQuakeQueryOffset) +
         "\nEngine=Quake\nBMP=quake.bmp\n"
         "[Hexen II]\nExe=h2ded\nGOF=hexen2.gof\nPing=" + QueryClsid("H2Ping") + "\nEngine=Quake\n"
         "[Unreal]\nExe=ucc\nGOF=ut.gof\nPing=" + QueryClsid("UTPing") + "\nEngine=Unreal\n";
}

class ZentavelGames : public AgentProgram {
 protected:
  void SetUp() override {
    AgentProgram::SetUp();
    // The agent reads games.ini beside itself: a copy of it runs from a program folder
    // of the test's own.
    programFolder_ = folder_ + "/program";
    std::filesystem::create_directories(programFolder_);
    program_ = programFolder_ + "/zentavel";
    std::filesystem::copy_file(ZV_ZENTAVEL_PATH, program_);
    chmod(program_.c_str(), 0755);
    WriteFile(programFolder_ + "/games.ini", GamesIni());
    WriteFile(programFolder_ + "/quake.bmp", quakeBitmap_);
    WriteFile(programFolder_ + "/default.bmp", defaultBitmap_);

    for (const char* sub : {"quake/id1", "quake/maps", "hexen/data1"}) {
      std::filesystem::create_directories(folder_ + "/games/" + sub);
    }
    SetGameFolder("Quake", folder_ + "/games/quake");
    SetGameFolder("Hexen II", folder_ + "/games/hexen");
    RegisterQueryServers();

    WriteHashedUser("admin", "AdminPw", 0);
    WriteHashedUser("outsider", "pw", 0, {ServerId{0, 1}});
  }

  std::vector<uint8_t> ListGames(TestConsole& console, const FILETIME& known, GameListReply* reply) {
    CMessageBuffer request;
    EXPECT_EQ(BuildListGamesRequest(known, request), 1);
    std::vector<uint8_t> bytes;
    const MessageHeader header = ExchangeOrFail(console, request, &bytes);
    EXPECT_EQ(header.result, 1u);
    EXPECT_EQ(header.status, StatusOk);
    EXPECT_EQ(ReadListGamesReply(bytes.data(), bytes.size(), reply), 1);
    return bytes;
  }

  std::vector<uint8_t> Ping(TestConsole& console, const ServerId& server, MessageHeader* header) {
    CMessageBuffer request;
    EXPECT_EQ(BuildServerRequest(ReqPingServer, server, request), 1);
    std::vector<uint8_t> reply;
    *header = ExchangeOrFail(console, request, &reply);
    return reply;
  }

  std::string programFolder_;
  const std::string quakeBitmap_ = BitmapFile(200);
  const std::string defaultBitmap_ = BitmapFile(60);
};

TEST_F(ZentavelGames, ListsTheInstalledGamesAndTellsWhenGamesIniChanged) {
  StartAgent();
  TestConsole console;
  LogOn(console, "admin", "AdminPw");

  GameListReply reply;
  ListGames(console, FILETIME{}, &reply);
  FILETIME onDisk{};
  ASSERT_EQ(GetFileTimeAndSize((programFolder_ + "/games.ini").c_str(), &onDisk, nullptr), 1);
  EXPECT_TRUE(reply.changed);
  EXPECT_EQ(reply.iniTime.dwLowDateTime, onDisk.dwLowDateTime);
  EXPECT_EQ(reply.iniTime.dwHighDateTime, onDisk.dwHighDateTime);
  EXPECT_EQ(reply.processorCount, std::max(1u, std::thread::hardware_concurrency()));
  uint32_t addresses[kMaxHostAddresses] = {};
  uint32_t count = kMaxHostAddresses;
  GetLocalAddresses(addresses, &count);
  EXPECT_EQ(reply.addresses, std::vector<uint32_t>(addresses, addresses + count));
  // Unreal is not installed on this host.
  ASSERT_EQ(reply.games.size(), 2u);
  EXPECT_EQ(reply.games[0].gameId, "Quake");
  EXPECT_EQ(reply.games[0].engine, "Quake");
  EXPECT_EQ(reply.games[0].gofFile, "quake.gof");
  EXPECT_EQ(reply.games[0].subfolders, "id1,maps");
  EXPECT_EQ(reply.games[0].bitmap, IconOf(quakeBitmap_));
  EXPECT_EQ(reply.games[1].gameId, "Hexen II");
  EXPECT_EQ(reply.games[1].engine, "Quake");
  EXPECT_EQ(reply.games[1].gofFile, "hexen2.gof");
  EXPECT_EQ(reply.games[1].subfolders, "data1");
  EXPECT_EQ(reply.games[1].bitmap, IconOf(defaultBitmap_));

  // The time the console holds, games.ini unchanged: the time alone.
  const FILETIME known = reply.iniTime;
  std::vector<uint8_t> bytes = ListGames(console, known, &reply);
  EXPECT_EQ(bytes.size(), kGameListUnchangedSize);
  EXPECT_FALSE(reply.changed);

  // games.ini changed: its new time and the list as it now stands.
  const std::string ini = programFolder_ + "/games.ini";
  WriteFile(ini, GamesIni("Game4=Tribes\n") + "[Tribes]\nExe=tribes\nGOF=tribes.gof\n");
  std::filesystem::last_write_time(ini, std::filesystem::last_write_time(ini) + std::chrono::seconds(5));
  SetGameFolder("Tribes", folder_ + "/games/hexen");
  ListGames(console, known, &reply);
  EXPECT_TRUE(reply.changed);
  EXPECT_FALSE(reply.iniTime.dwLowDateTime == known.dwLowDateTime &&
               reply.iniTime.dwHighDateTime == known.dwHighDateTime);
  ASSERT_EQ(reply.games.size(), 3u);
  EXPECT_EQ(reply.games[2].gameId, "Tribes");
  EXPECT_EQ(reply.games[2].engine, "");
  EXPECT_EQ(reply.games[2].gofFile, "tribes.gof");
}

TEST_F(ZentavelGames, PingsAStoredServerThroughItsGamesQueryObject) {
  FakeGameServer game;
  ASSERT_EQ(game.Start(), 1);
  FakeNetQuakeServer script;
  script.hostname = "Through the agent";
  script.currentPlayers = 1;
  script.rules = {{"sv_gravity", "800"}};
  script.players = {{.slot = 0, .name = "Ranger", .colours = 0x4D, .frags = 12, .connectTime = 60,
                     .address = "10.1.2.3:26000"}};
  InstallNetQuake(game, script);
  // The game server's port: its query port less the game's offset.
  const ServerId server{0, static_cast<uint16_t>(game.Port() - kQuakeQueryOffset)};
  const std::string quake = "Quake";
  WriteStoredValue(RecordPath(server), kGameValue, REG_SZ, quake.c_str(), quake.size() + 1);
  const ServerId silent{0, 9};  // nothing answers on 9 + 5
  WriteStoredValue(RecordPath(silent), kGameValue, REG_SZ, quake.c_str(), quake.size() + 1);
  StartAgent();

  TestConsole console;
  LogOn(console, "admin", "AdminPw");
  MessageHeader header;
  std::vector<uint8_t> reply = Ping(console, server, &header);
  const Strings expected = ExpectedNetQuakeAnswer(script);
  EXPECT_EQ(header.result, 1u);
  EXPECT_EQ(header.status, StatusOk);  // as the request carried it
  ASSERT_EQ(reply.size(), kPingStringOffset + AnswerSize(expected));
  EXPECT_EQ(header.length, reply.size());
  EXPECT_EQ(SplitPingString(reply.data() + kPingStringOffset, reply.size() - kPingStringOffset), expected);
  ServerId echoed;
  ASSERT_EQ(ReadServerRequest(reply.data(), reply.size(), &echoed), 1);
  EXPECT_TRUE(echoed.IsEqual(server));
  EXPECT_GT(game.ReceivedCount(), 0u);

  // No answer: result 0 and nothing after the 24 bytes.
  reply = Ping(console, silent, &header);
  EXPECT_EQ(header.result, 0u);
  EXPECT_EQ(reply.size(), kPingStringOffset);

  // A user who may not reach that game server gets no ping of it.
  TestConsole outsider;
  LogOn(outsider, "outsider", "pw");
  const size_t asked = game.ReceivedCount();
  reply = Ping(outsider, server, &header);
  EXPECT_EQ(header.result, 0u);
  EXPECT_EQ(header.status, StatusAccessDenied);
  EXPECT_EQ(reply.size(), kMessageHeaderSize);
  EXPECT_EQ(game.ReceivedCount(), asked);
}

// A session whose user is deleted while its thread still answers a long request (a query
// that no game server answers) is logged off at once, but its thread serves it until that
// request ends. Such a session is no connection before its logon: three of them from one
// address do not make that address's next console count as one too many and be closed at
// its accept.
TEST_F(ZentavelGames, SessionsLoggedOffDuringALongRequestKeepNoConsoleOfTheirAddressOut) {
  FakeGameServer quiet;  // records every query and answers none
  ASSERT_EQ(quiet.Start(), 1);
  const ServerId server{0, static_cast<uint16_t>(quiet.Port() - kQuakeQueryOffset)};
  const std::string quake = "Quake";
  WriteStoredValue(RecordPath(server), kGameValue, REG_SZ, quake.c_str(), quake.size() + 1);
  WriteHashedUser("doomed", "pw", RightAllServers);
  StartAgent();

  TestConsole admin;
  LogOn(admin, "admin", "AdminPw");
  constexpr size_t kSessions = 3;
  std::vector<std::unique_ptr<TestConsole>> doomed;
  std::vector<std::thread> pings;
  for (size_t i = 0; i < kSessions; ++i) {
    doomed.push_back(std::make_unique<TestConsole>());
    LogOn(*doomed.back(), "doomed", "pw");
    pings.emplace_back([console = doomed.back().get(), server] {
      CMessageBuffer request;
      if (BuildServerRequest(ReqPingServer, server, request) != 1) return;
      MessageHeader header;
      console->Exchange(request, &header);  // cut off by the deletion
    });
  }
  // Every session's thread is inside its query: each has sent its first datagram.
  const auto begin = std::chrono::steady_clock::now();
  for (;;) {
    std::set<uint16_t> senders;
    for (const FakeGameServer::Received& received : quiet.GetReceived()) senders.insert(received.port);
    if (senders.size() >= kSessions) break;
    ASSERT_LT(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(kReplyTimeoutMs))
        << "the queries do not reach the game server";
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

  SetUserRequest deletion;
  deletion.flags = SetUserDelete;
  ASSERT_EQ(BuildCredentialBlock("doomed", "", "", &deletion.credentials), 1);
  CMessageBuffer request;
  ASSERT_EQ(BuildSetUserRequest(deletion, request), 1);
  EXPECT_EQ(ExchangeOrFail(admin, request).result, 1u);

  TestConsole next;
  ASSERT_TRUE(next.Connect());
  MessageHeader header;
  EXPECT_TRUE(next.Logon("admin", "AdminPw", &header))
      << "result " << header.result << ", status " << header.status;
  for (std::thread& ping : pings) ping.join();
}

}  // namespace
