// ReqListGames and ReqPingServer on CAgentServer in this process, on an ephemeral port of
// 127.0.0.1, with a data folder and games.ini of the test's own and the query servers
// registered into the test's own store: which games are listed and with what, the reply's
// time and room, and what a ping passes to the game's query object and makes of its
// answer (the tests' ScriptedPing echoes its arguments and misbehaves on demand).

#include "agent/agent_server.h"

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "agent/ping_cache.h"
#include "agent/tests/games_test_support.h"
#include "agent/tests/server/scripted_ping.h"
#include "agent/tests/server_records.h"
#include "testing/test_console.h"
#include "platform/registry/tests/temp_hives.h"
#include "platform/tests/scoped_temp_dir.h"
#include "shared/text_utils.h"

namespace {

using namespace games_test;

constexpr uint32_t kTenZeroZeroFive = 0x0500000A;  // 10.0.0.5 in socket byte order
constexpr uint32_t kSentStatus = 0x77;             // what the pings' status field carries
constexpr ServerId kAllowed{0, 27500};

uint32_t U32At(const std::vector<uint8_t>& bytes, size_t offset) {
  uint32_t value = 0;
  std::memcpy(&value, bytes.data() + offset, 4);
  return value;
}

class GamesRequests : public QueryServersTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(QueryServersTest::SetUp());
    WriteHashedUser("admin", "AdminPw", 0);
    WriteHashedUser("limited", "pw", 0, {kAllowed});
    std::filesystem::create_directories(gameDir_.path() + "/maps");
    std::filesystem::create_directories(gameDir_.path() + "/ID1");
    root_.Write("readme.txt", "not a folder");
    std::filesystem::create_directories(dataFolder_);
    SetGameDataFolder(dataFolder_.c_str());
  }

  void TearDown() override {
    console_.reset();
    agent_.reset();
    StopPingCache();
    SetGameDataFolder(nullptr);
    QueryServersTest::TearDown();
  }

  // Writes games.ini (every game of it installed in the test's game folder unless its id
  // begins with "NotInstalled"), builds the cache as the program's start does, starts the
  // agent and logs the console on as name.
  void Start(const std::string& gamesIni, const char* name = "admin", const char* password = "AdminPw") {
    WriteGamesIni(gamesIni);
    StartPingCache();
    AgentOptions options;
    options.port = 0;
    options.listenAddress = kLoopbackAddress;
    agent_ = std::make_unique<CAgentServer>(options);
    ASSERT_EQ(agent_->StartListener(), 1);
    console_ = std::make_unique<TestConsole>(agent_->GetListenPort());
    ASSERT_TRUE(console_->Connect());
    ASSERT_TRUE(console_->Logon(name, password));
  }

  void WriteGamesIni(const std::string& text) {
    Data("games.ini", text);
    for (const std::string& game : ListSections(text)) {
      if (game.rfind("NotInstalled", 0) != 0) SetGameFolder(game, gameDir_.path());
    }
  }

  // The section names of an INI text but [Games].
  static std::vector<std::string> ListSections(const std::string& text) {
    std::vector<std::string> names;
    for (size_t at = text.find('['); at != std::string::npos; at = text.find('[', at + 1)) {
      const size_t end = text.find(']', at);
      const std::string name = text.substr(at + 1, end - at - 1);
      if (name != "Games") names.push_back(name);
    }
    return names;
  }

  // A file of the program folder.
  void Data(const std::string& name, const std::string& bytes) { root_.Write("bin/" + name, bytes); }

  // ReqListGames with the time given; the reply's bytes and, read, its fields.
  std::vector<uint8_t> ListGames(const FILETIME& known, GameListReply* reply) {
    CMessageBuffer request;
    EXPECT_EQ(BuildListGamesRequest(known, request), 1);
    std::vector<uint8_t> bytes;
    const MessageHeader header = ExchangeOrFail(*console_, request, &bytes);
    EXPECT_EQ(header.result, 1u);
    EXPECT_EQ(header.status, StatusOk);
    EXPECT_EQ(ReadListGamesReply(bytes.data(), bytes.size(), reply), 1) << "a whole list";
    return bytes;
  }

  // ReqPingServer with kSentStatus in its status field; the reply's bytes.
  std::vector<uint8_t> Ping(const ServerId& server, std::vector<uint8_t>* request = nullptr) {
    CMessageBuffer built;
    EXPECT_EQ(BuildServerRequest(ReqPingServer, server, built), 1);
    const uint32_t status = kSentStatus;
    std::memcpy(built.GetBase() + 14, &status, 4);
    if (request != nullptr) request->assign(built.GetBase(), built.GetBase() + built.GetUsed());
    std::vector<uint8_t> reply;
    ExchangeOrFail(*console_, built, &reply);
    return reply;
  }

  static void StoreGame(const ServerId& id, const char* game) {
    WriteStoredValue(RecordPath(id), kGameValue, REG_SZ, game, std::strlen(game) + 1);
  }

  ScopedTempDir gameDir_;
  ScopedTempDir root_;  // the program folder is its "bin", so "../" still lies inside it
  const std::string dataFolder_ = root_.path() + "/bin";
  std::unique_ptr<CAgentServer> agent_;
  std::unique_ptr<TestConsole> console_;
};

// Game list ---------------------------------------------------------------------------------

TEST_F(GamesRequests, EachOfferedGameIsListedWithEngineGofSubfoldersAndIcon) {
  Data("full.bmp", BitmapFile(100));
  Data("short.bmp", BitmapFile(14));
  Data("exact.bmp", BitmapFile(15));
  Data("text.bmp", "XM" + BitmapFile(98));
  root_.Write("outside.bmp", BitmapFile(100));
  Start("[Games]\n"
        "g1=Full\ng2=Bare\ng3=Short\ng4=Exact\ng5=NotBitmap\ng6=Climber\ng7=Nested\ng8=Outside\n"
        "g9=NotInstalled\ng10=NoExe\ng11=\n"
        "[Full]\nExe=full\nGOF=full.gof\nEngine=Quake\nBMP=full.bmp\n"
        "[Bare]\nExe=bare\n"
        "[Short]\nExe=x\nGOF=short.gof\nBMP=short.bmp\n"
        "[Exact]\nExe=x\nBMP=exact.bmp\n"
        "[NotBitmap]\nExe=x\nBMP=text.bmp\n"
        "[Climber]\nExe=x\nGOF=../climber.gof\n"
        "[Nested]\nExe=x\nGOF=maps/nested.gof\n"
        "[Outside]\nExe=x\nBMP=../outside.bmp\n"
        "[NotInstalled]\nExe=x\nBMP=full.bmp\n"
        "[NoExe]\nBMP=full.bmp\n");

  struct Expected {
    const char* id;
    const char* engine;
    const char* gof;
    std::vector<uint8_t> icon;
  };
  const Expected expected[] = {
      {"Full", "Quake", "full.gof", IconOf(BitmapFile(100))},
      {"Bare", "", "", {}},            // no "BMP" and no default.bmp
      {"Short", "", "short.gof", {}},  // 14 bytes: the file header alone
      {"Exact", "", "", IconOf(BitmapFile(15))},
      {"NotBitmap", "", "", {}},
      {"Climber", "", "", {}},  // GOF names that are paths never go out
      {"Nested", "", "", {}},
      {"Outside", "", "", {}},  // nor icons from outside the program folder
  };
  GameListReply reply;
  const std::vector<uint8_t> bytes = ListGames(FILETIME{}, &reply);
  ASSERT_EQ(reply.games.size(), std::size(expected));
  size_t entryBytes = 0;
  for (size_t i = 0; i < std::size(expected); ++i) {
    const GameListEntry& game = reply.games[i];
    SCOPED_TRACE(expected[i].id);
    EXPECT_EQ(game.gameId, expected[i].id);
    EXPECT_EQ(game.engine, expected[i].engine);
    EXPECT_EQ(game.gofFile, expected[i].gof);
    EXPECT_EQ(game.subfolders, "ID1,maps");
    EXPECT_EQ(game.bitmap, expected[i].icon);
    entryBytes += game.gameId.size() + game.engine.size() + game.gofFile.size() +
                  game.subfolders.size() + 8 + game.bitmap.size();
  }
  // The fixed part, and the entries ended by one zero byte.
  EXPECT_TRUE(reply.changed);
  EXPECT_EQ(U32At(bytes, 27), 1u);
  EXPECT_EQ(U32At(bytes, 31), 0u);
  EXPECT_EQ(reply.processorCount, std::max(1u, std::thread::hardware_concurrency()));
  uint32_t addresses[kMaxHostAddresses] = {};
  uint32_t count = kMaxHostAddresses;
  GetLocalAddresses(addresses, &count);
  EXPECT_EQ(reply.addresses, std::vector<uint32_t>(addresses, addresses + count));
  ASSERT_EQ(bytes.size(), kGameListFixedSize + entryBytes + 1);
  EXPECT_EQ(bytes.back(), 0);

  // A default.bmp in the program folder is the icon of every game without "BMP".
  Data("default.bmp", BitmapFile(40));
  ListGames(FILETIME{}, &reply);
  ASSERT_EQ(reply.games.size(), std::size(expected));
  EXPECT_EQ(reply.games[1].bitmap, IconOf(BitmapFile(40)));
}

TEST_F(GamesRequests, AConsoleThatKnowsTheTimeGetsItAlone) {
  Start("[Games]\ng1=Full\n[Full]\nExe=full\nGOF=full.gof\n");
  FILETIME onDisk{};
  ASSERT_EQ(GetFileTimeAndSize(GetGamesIniPath().c_str(), &onDisk, nullptr), 1);
  ASSERT_TRUE(onDisk.dwLowDateTime != 0 || onDisk.dwHighDateTime != 0);

  GameListReply reply;
  ListGames(FILETIME{}, &reply);  // the first time: zero
  EXPECT_TRUE(reply.changed);
  EXPECT_EQ(reply.iniTime.dwLowDateTime, onDisk.dwLowDateTime);
  EXPECT_EQ(reply.iniTime.dwHighDateTime, onDisk.dwHighDateTime);
  EXPECT_EQ(reply.games.size(), 1u);

  const FILETIME known = reply.iniTime;
  std::vector<uint8_t> bytes = ListGames(known, &reply);
  EXPECT_EQ(bytes.size(), kGameListUnchangedSize);
  EXPECT_FALSE(reply.changed);
  EXPECT_EQ(reply.iniTime.dwLowDateTime, known.dwLowDateTime);

  // games.ini changes: its new time and the list again.
  const std::string path = GetGamesIniPath();
  std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) + std::chrono::seconds(5));
  bytes = ListGames(known, &reply);
  EXPECT_TRUE(reply.changed);
  EXPECT_FALSE(reply.iniTime.dwLowDateTime == known.dwLowDateTime &&
               reply.iniTime.dwHighDateTime == known.dwHighDateTime);
  EXPECT_EQ(reply.games.size(), 1u);

  // No games.ini: time 0 and no games. A console that knew a time learns it.
  std::filesystem::remove(path);
  bytes = ListGames(known, &reply);
  EXPECT_TRUE(reply.changed);
  EXPECT_EQ(reply.iniTime.dwLowDateTime | reply.iniTime.dwHighDateTime, 0u);
  EXPECT_TRUE(reply.games.empty());
  EXPECT_EQ(bytes.size(), kGameListFixedSize + 1);
  bytes = ListGames(FILETIME{}, &reply);
  EXPECT_EQ(bytes.size(), kGameListUnchangedSize);
}

TEST_F(GamesRequests, AListBeyondItsRoomCarriesWholeEntriesOnly) {
  // Icons too large for the room leave their games out; the games after them still go in.
  const size_t icons[] = {40000, 9000, 9000, 9000, 9000, 100};
  std::string ini = "[Games]\n";
  std::string sections;
  for (size_t i = 0; i < std::size(icons); ++i) {
    const std::string id = "Game" + std::to_string(i);
    ini += "g" + std::to_string(i) + "=" + id + "\n";
    sections += "[" + id + "]\nExe=x\nBMP=" + id + ".bmp\n";
    Data(id + ".bmp", BitmapFile(icons[i] + 14));
  }
  Start(ini + sections);
  GameListReply reply;
  const std::vector<uint8_t> bytes = ListGames(FILETIME{}, &reply);
  std::vector<std::string> listed;
  for (const GameListEntry& game : reply.games) {
    listed.push_back(game.gameId);
    const size_t index = std::stoul(game.gameId.substr(4));
    EXPECT_EQ(game.bitmap, IconOf(BitmapFile(icons[index] + 14))) << game.gameId;
  }
  EXPECT_EQ(listed, (std::vector<std::string>{"Game1", "Game2", "Game3", "Game5"}));
  EXPECT_LE(bytes.size(), kGameListFixedSize + kMaxGameListEntryBytes);
  EXPECT_EQ(bytes.back(), 0);
}

// Ping -----------------------------------------------------------------------------------------

std::string ScriptedGamesIni() {
  const std::string ping = std::string("Ping=") + kScriptedPingClsid + "\n";
  return "[Games]\ng1=Echo\ng2=Wrap\ng3=Back\ng4=Plain\ng5=NoPing\ng6=Unregistered\ng7=NoExe\n"
         "[Echo]\nExe=x\n" + ping + "QueryPortOffset=10\n"
         "[Wrap]\nExe=x\n" + ping + "QueryPortOffset=1\n"
         "[Back]\nExe=x\n" + ping + "QueryPortOffset=-5\n"
         "[Plain]\nExe=x\n" + ping +
         "[NoPing]\nExe=x\n"
         "[Unregistered]\nExe=x\nPing={0BADC0DE-0000-4000-8000-000000000001}\n"
         "[NoExe]\n" + ping;
}

// The echo of a reply without its live count.
std::string EchoOf(const std::vector<uint8_t>& reply) {
  if (reply.size() <= kPingStringOffset) return "";
  std::string text(reply.begin() + kPingStringOffset, reply.end());
  EXPECT_EQ(text.back(), '\0');
  return text.substr(0, text.find(" live="));
}

TEST_F(GamesRequests, APingAsksTheGamesObjectAtThePortPlusTheOffset) {
  Start(ScriptedGamesIni());
  struct Case {
    ServerId server;
    const char* game;
    std::string echo;
  };
  const Case cases[] = {
      {{0, 27500}, "Echo", "addr=0 port=27510 flags=0 retries=3 capacity=2024 time=0"},
      {{kTenZeroZeroFive, 27500}, "Echo",
       "addr=" + std::to_string(kTenZeroZeroFive) + " port=27510 flags=0 retries=3 capacity=2024 time=0"},
      {{0, 65535}, "Wrap", "addr=0 port=0 flags=0 retries=3 capacity=2024 time=0"},
      {{0, 3}, "Back", "addr=0 port=65534 flags=0 retries=3 capacity=2024 time=0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.echo);
    StoreGame(c.server, c.game);
    std::vector<uint8_t> request;
    const std::vector<uint8_t> reply = Ping(c.server, &request);
    ASSERT_GT(reply.size(), kPingStringOffset);
    MessageHeader header;
    ReadMessageHeader(reply.data(), reply.size(), &header);
    EXPECT_EQ(header.length, reply.size());
    EXPECT_EQ(header.result, 1u);
    EXPECT_EQ(header.status, kSentStatus);
    // The request's first 24 bytes but for the length and the result.
    std::vector<uint8_t> head(reply.begin(), reply.begin() + kPingStringOffset);
    std::memcpy(head.data() + 4, request.data() + 4, 2);
    std::memcpy(head.data() + 10, request.data() + 10, 4);
    EXPECT_EQ(head, request);
    EXPECT_EQ(EchoOf(reply), c.echo);
    // The size the object reported: its one string and the NUL.
    EXPECT_EQ(std::strlen(reinterpret_cast<const char*>(reply.data()) + kPingStringOffset) + 1,
              reply.size() - kPingStringOffset);
  }
}

TEST_F(GamesRequests, AFailedPingCarriesNoAnswerAndNoneExceedsTheBuffer) {
  Start(ScriptedGamesIni());
  StoreGame({0, kStalePort}, "Plain");
  StoreGame({0, kOversizePort}, "Plain");
  StoreGame({0, 27601}, "NoPing");
  StoreGame({0, 27602}, "Unregistered");
  StoreGame({0, 27603}, "NoExe");
  struct Case {
    ServerId server;
    uint32_t result;
    size_t length;
  };
  const Case cases[] = {
      {{0, kStalePort}, 0, kPingStringOffset},                      // E_FAIL with a size left
      {{0, kOversizePort}, 1, kPingStringOffset + kMaxPingString},  // claims more than it had
      {{0, 27600}, 0, kPingStringOffset},  // no record
      {{0, 27601}, 0, kPingStringOffset},  // no "Ping"
      {{0, 27602}, 0, kPingStringOffset},  // a class that is not registered
      {{0, 27603}, 0, kPingStringOffset},  // a game without "Exe"
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "port " << c.server.port);
    const std::vector<uint8_t> reply = Ping(c.server);
    MessageHeader header;
    ReadMessageHeader(reply.data(), reply.size(), &header);
    EXPECT_EQ(header.result, c.result);
    EXPECT_EQ(header.status, kSentStatus);
    ASSERT_EQ(reply.size(), c.length);
    EXPECT_EQ(header.length, c.length);
    if (c.result == 1) {
      EXPECT_EQ(std::vector<uint8_t>(reply.begin() + kPingStringOffset, reply.end()),
                std::vector<uint8_t>(kMaxPingString, 'L'));
    }
  }
}

TEST_F(GamesRequests, AGameAddedAfterTheStartIsFoundByItsFirstMissOnly) {
  Start("[Games]\n");  // no game has a query object at the start
  const std::string later = std::string("[Later]\nExe=x\nPing=") + kScriptedPingClsid + "\n";
  const std::string newest = std::string("[Newest]\nExe=x\nPing=") + kScriptedPingOtherClsid + "\n";
  WriteGamesIni("[Games]\ng1=Later\n" + later);
  StoreGame({0, 27700}, "Later");
  StoreGame({0, 27701}, "Newest");
  // The first miss refills the cache.
  std::vector<uint8_t> reply = Ping({0, 27700});
  MessageHeader header;
  ReadMessageHeader(reply.data(), reply.size(), &header);
  EXPECT_EQ(header.result, 1u);
  EXPECT_EQ(EchoOf(reply), "addr=0 port=27700 flags=0 retries=3 capacity=2024 time=0");
  // A game added after that refill waits for the refill interval: a game whose class is
  // missing does not rebuild the cache at every ping.
  WriteGamesIni("[Games]\ng1=Later\ng2=Newest\n" + later + newest);
  reply = Ping({0, 27701});
  ReadMessageHeader(reply.data(), reply.size(), &header);
  EXPECT_EQ(header.result, 0u);
  EXPECT_EQ(reply.size(), kPingStringOffset);
  // A cache built anew (as at the program's start) has it.
  StopPingCache();
  StartPingCache();
  reply = Ping({0, 27701});
  ReadMessageHeader(reply.data(), reply.size(), &header);
  EXPECT_EQ(header.result, 1u);
  EXPECT_EQ(EchoOf(reply), "addr=0 port=27701 flags=0 retries=3 capacity=2024 time=0");
}

TEST_F(GamesRequests, OnlyServersTheUserMayAccessArePinged) {
  Start(ScriptedGamesIni(), "limited", "pw");
  StoreGame(kAllowed, "Echo");
  StoreGame({0, 27501}, "Echo");
  std::vector<uint8_t> reply = Ping(kAllowed);
  MessageHeader header;
  ReadMessageHeader(reply.data(), reply.size(), &header);
  EXPECT_EQ(header.result, 1u);
  reply = Ping({0, 27501});
  ReadMessageHeader(reply.data(), reply.size(), &header);
  EXPECT_EQ(reply.size(), kMessageHeaderSize);
  EXPECT_EQ(header.result, 0u);
  EXPECT_EQ(header.status, StatusAccessDenied);
}

}  // namespace
