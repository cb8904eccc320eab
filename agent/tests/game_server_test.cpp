// A game server's record in a real registry store of the test's own: where it lives, what
// a write stores, what a read gives back (bounded, with defaults), deletion, the time
// stamps that never create a record, and the listing of stored game servers.

#include "agent/game_server_record.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "shared/game_ini.h"
#include "agent/game_server.h"
#include "agent/tests/server_records.h"
#include "platform/registry/tests/temp_hives.h"
#include "platform/system_time.h"
#include "platform/tests/scoped_temp_dir.h"
#include "platform/trace.h"
#include "shared/registry_key.h"

namespace {

constexpr ServerId kDefaultGame{0, 27015};
constexpr uint32_t kTenZeroZeroFive = 0x0500000A;  // 10.0.0.5 in socket byte order

ServerSettingsRequest Write(const std::string& text, uint32_t autoStart = 1, uint16_t mask = 3,
                            uint32_t priority = 0x80) {
  return SettingsRequest(kDefaultGame, SettingsWrite, text, autoStart, mask, priority);
}

class GameServerRecord : public TempHives {
 protected:
  ServerSettingsReply Load() {
    ServerSettingsReply reply;
    EXPECT_EQ(LoadServerSettings(kDefaultGame, &reply), 1);
    return reply;
  }

  const std::string path_ = RecordPath("0.0.0.0:27015");
};

TEST(GameServerIdentity, TheRecordIsNamedByTheKeyFormOfItsId) {
  struct Case {
    uint32_t address;
    uint16_t port;
    const char* key;
  };
  const Case cases[] = {{0, 27015, "0.0.0.0:27015"},
                        {kTenZeroZeroFive, 27960, "10.0.0.5:27960"},
                        {0xFFFFFFFF, 65535, "255.255.255.255:65535"},
                        {0x04030201, 0, "1.2.3.4"}};
  for (const Case& c : cases) {
    const ServerId id{c.address, c.port};
    char path[kServerRecordPathSize];
    EXPECT_EQ(std::string(GetServerRecordPath(id, path, sizeof path)), RecordPath(c.key));
    char small[kServerRecordPathSize - 1];
    EXPECT_STREQ(GetServerRecordPath(id, small, sizeof small), "");
    // The object names its record by its own identity.
    CGameServer server(0);
    server.SetIdentity(c.address, c.port);
    EXPECT_EQ(std::string(server.GetRegistryPath(path, sizeof path)), RecordPath(c.key));
  }
}

TEST(GameServerIdentity, OnlyExactKeyFormsNameStoredServers) {
  struct Case {
    const char* name;
    bool accepted;
    ServerId id;
  };
  const Case cases[] = {
      {"0.0.0.0:27015", true, {0, 27015}},
      {"10.0.0.5:27960", true, {kTenZeroZeroFive, 27960}},
      {"1.2.3.4", true, {0x04030201, 0}},
      {"(Default):27015", false, {}},    // the display form names no key
      {"010.0.0.5:27960", false, {}},    // not as the agent writes it
      {"10.0.0.5:27960 x", false, {}},   // trailing text
      {"1.2.3.4:0", false, {}},          // port 0 has no ":0"
      {"10.0.0.5:27960:1", false, {}},
      {"servers", false, {}},
      {"", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServerId id{7, 7};
    EXPECT_EQ(ParseServerKeyName(c.name, &id), c.accepted ? 1 : 0);
    const ServerId expected = c.accepted ? c.id : ServerId{7, 7};
    EXPECT_EQ(id, expected);
  }
}

TEST_F(GameServerRecord, AWriteStoresEveryValueAndReadsBackAsSent) {
  const std::string params = "hostname=Friday\ts\nfraglimit=20\n";
  ASSERT_EQ(SaveServerSettings(kDefaultGame, Write("quake\n" + params), 1), 1);

  EXPECT_EQ(StoredBytes(path_, kAutoStartValue), DwordBytes(1));
  EXPECT_EQ(StoredBytes(path_, kPriorityClassValue), DwordBytes(0x80));
  EXPECT_EQ(StoredBytes(path_, kAffinityValue), DwordBytes(3));
  EXPECT_EQ(StoredBytes(path_, kGameValue), TextBytes("quake"));
  EXPECT_EQ(StoredBytes(path_, kStartupParamsValue), TextBytes(params));  // with its NUL

  ServerSettingsReply reply;
  reply.running = 5;  // the caller's; a load leaves it
  ASSERT_EQ(LoadServerSettings(kDefaultGame, &reply), 1);
  EXPECT_EQ(reply.running, 5u);
  EXPECT_EQ(reply.autoStart, 1u);
  EXPECT_EQ(reply.priorityClass, 0x80u);
  EXPECT_EQ(reply.affinityMask, 3);
  EXPECT_EQ(reply.text, "quake\n" + params);
}

TEST_F(GameServerRecord, AWriteChangesOnlyWhatItMay) {
  ASSERT_EQ(SaveServerSettings(kDefaultGame, Write("quake\nmap=e1m1\n", 1), 1), 1);

  // Without the scheduling right the automatic start stays as stored.
  ASSERT_EQ(SaveServerSettings(kDefaultGame, Write("quake2\nmap=base1\n", 0, 0xFFFF, 0x20), 0), 1);
  ServerSettingsReply reply = Load();
  EXPECT_EQ(reply.autoStart, 1u);
  EXPECT_EQ(reply.priorityClass, 0x20u);
  EXPECT_EQ(reply.affinityMask, 0xFFFF);
  EXPECT_EQ(reply.text, "quake2\nmap=base1\n");

  // A text without a line feed leaves "Game" and is all start-up properties.
  ASSERT_EQ(SaveServerSettings(kDefaultGame, Write("map=q2dm1", 0), 1), 1);
  EXPECT_EQ(StoredBytes(path_, kGameValue), TextBytes("quake2"));
  EXPECT_EQ(StoredBytes(path_, kStartupParamsValue), TextBytes("map=q2dm1"));
  reply = Load();
  EXPECT_EQ(reply.autoStart, 0u);
  EXPECT_EQ(reply.text, "quake2\nmap=q2dm1");

  // Reads and operations the agent does not know store nothing.
  for (const uint32_t operation : {uint32_t{SettingsRead}, 2u, 0x7FFFFFFFu}) {
    ServerSettingsRequest other = Write("ut\nmap=x\n");
    other.operation = operation;
    EXPECT_EQ(SaveServerSettings(kDefaultGame, other, 1), 1);
  }
  EXPECT_EQ(Load().text, "quake2\nmap=q2dm1");
  // Nothing but the one record was made.
  char names[256];
  ASSERT_EQ(EnumSubkeyNames(HKEY_LOCAL_MACHINE, kServersKeyPath, names, sizeof names), 1);
  EXPECT_STREQ(names, "0.0.0.0:27015");
  EXPECT_EQ(names[std::strlen(names) + 1], '\0');
}

TEST_F(GameServerRecord, MissingValuesReadAsTheirDefaults) {
  ServerSettingsReply reply;
  EXPECT_EQ(LoadServerSettings(kDefaultGame, &reply), 0);  // no record
  EXPECT_FALSE(KeyExists(path_));

  WriteStoredValue(path_, kGameValue, REG_SZ, "hexen2", 7);
  reply = Load();
  EXPECT_EQ(reply.autoStart, 0u);
  EXPECT_EQ(reply.priorityClass, 32u);
  EXPECT_EQ(reply.affinityMask, 1);
  EXPECT_EQ(reply.text, "hexen2\n");

  // An empty record reads as an empty game; a "CPU" keeps its low 16 bits; values of the
  // wrong size count as missing.
  ASSERT_EQ(DeleteServerSettings(kDefaultGame), 1);
  const uint32_t cpu = 0x00030005;
  WriteStoredValue(path_, kAffinityValue, REG_DWORD, &cpu, 4);
  WriteStoredValue(path_, kPriorityClassValue, REG_BINARY, "\x80", 1);
  reply = Load();
  EXPECT_EQ(reply.affinityMask, 5);
  EXPECT_EQ(reply.priorityClass, 32u);
  EXPECT_EQ(reply.text, "\n");
}

TEST_F(GameServerRecord, TheAutomaticStartAndTheGameIdAreTakenOnlyAsStoredWhole) {
  char game[kGameNameSize] = "x";
  EXPECT_EQ(ServerStartsAutomatically(kDefaultGame), 0);  // no record
  EXPECT_EQ(LoadServerGameId(kDefaultGame, game, sizeof game), 0);
  EXPECT_STREQ(game, "");

  struct Case {
    const char* label;
    std::vector<uint8_t> autoStart;  // "Start At Ornix Start" as stored (empty: not stored)
    std::string game;                // "Game" as REG_SZ with its NUL ("-": not stored)
    int starts;
    int hasGame;
  };
  const std::string longest(kGameNameSize - 1, 'g');
  const Case cases[] = {
      {"set", DwordBytes(1), "quake", 1, 1},
      {"any bit set", DwordBytes(0x80000000), longest, 1, 1},
      {"cleared", DwordBytes(0), "quake", 0, 1},
      {"one byte", {1}, longest + "g", 0, 0},  // and a game id one character too long
      {"missing", {}, "", 0, 0},
      {"record without either", {}, "-", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_EQ(DeleteServerSettings(kDefaultGame), 1);
    WriteStoredValue(path_, kAffinityValue, REG_DWORD, "\1\0\0\0", 4);  // the record exists
    if (!c.autoStart.empty()) {
      const uint32_t type = c.autoStart.size() == 4 ? REG_DWORD : REG_BINARY;
      WriteStoredValue(path_, kAutoStartValue, type, c.autoStart.data(), c.autoStart.size());
    }
    if (c.game != "-") WriteStoredValue(path_, kGameValue, REG_SZ, c.game.c_str(), c.game.size() + 1);
    EXPECT_EQ(ServerStartsAutomatically(kDefaultGame), c.starts);
    std::memset(game, 'x', sizeof game);
    EXPECT_EQ(LoadServerGameId(kDefaultGame, game, sizeof game), c.hasGame);
    EXPECT_EQ(std::string(game), c.hasGame ? c.game : "");
  }
  // A game id that does not fit the caller's buffer with its NUL is not cut.
  char small[5] = "x";
  WriteStoredValue(path_, kGameValue, REG_SZ, "quake", 6);
  EXPECT_EQ(LoadServerGameId(kDefaultGame, small, sizeof small), 0);
  EXPECT_STREQ(small, "");
}

TEST_F(GameServerRecord, ValuesReadFromTheStoreAreBounded) {
  struct Case {
    const char* label;
    std::string game;    // stored as REG_SZ with its NUL ("-" : not stored)
    std::string params;  // stored as they stand, no NUL added
    std::string text;    // the reply's text
  };
  const std::string longestGame(kMaxServerGameText, 'g');
  const std::string fitting(kServerSettingsTextRoom - 2, 'p');  // "\n", params, the NUL added
  const Case cases[] = {
      {"longest game", longestGame, "", longestGame + "\n"},
      {"game too long", longestGame + "g", "a=1\n", "\na=1\n"},
      {"params up to their NUL", "q", std::string("a=1\n\0junk", 9), "q\na=1\n"},
      {"params holding 0xFF", "q", "name=\xFF\xFFx\n", "q\nname=\xFF\xFFx\n"},
      {"params filling the room", "-", fitting, "\n" + fitting},
      {"params one byte too long", "-", fitting + "p", "\n"},
      {"params far too long", "q", std::string(200000, 'p'), "q\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_EQ(DeleteServerSettings(kDefaultGame), 1);
    if (c.game != "-") WriteStoredValue(path_, kGameValue, REG_SZ, c.game.c_str(), c.game.size() + 1);
    WriteStoredValue(path_, kStartupParamsValue, REG_BINARY, c.params.data(), c.params.size());
    const ServerSettingsReply reply = Load();
    EXPECT_EQ(reply.text.size(), c.text.size());
    EXPECT_TRUE(reply.text == c.text);
    // Whatever is stored, the reply can be built and read back whole.
    CMessageBuffer out;
    MessageHeader request;
    request.code = ReqServerSettings;
    ASSERT_EQ(BuildServerSettingsReply(request, reply, out), 1);
    EXPECT_LE(out.GetUsed(), kServerSettingsReplyTextOffset + kServerSettingsTextRoom);
  }
}

TEST_F(GameServerRecord, DeletingRemovesTheRecordAndNothingElse) {
  EXPECT_EQ(DeleteServerSettings(kDefaultGame), 1);  // neither record nor "Servers"
  ASSERT_EQ(SaveServerSettings(kDefaultGame, Write("quake\n"), 1), 1);
  ASSERT_EQ(SaveServerSettings(ServerId{0, 27016}, Write("quake\n"), 1), 1);

  ServerSettingsRequest del;
  del.server = kDefaultGame;
  del.operation = SettingsDelete;
  EXPECT_EQ(SaveServerSettings(kDefaultGame, del, 0), 1);
  EXPECT_FALSE(KeyExists(path_));
  EXPECT_TRUE(KeyExists(RecordPath("0.0.0.0:27016")));
  EXPECT_EQ(DeleteServerSettings(kDefaultGame), 1);  // again: still none

  // A key that holds a sub-key is refused and reported, not claimed gone.
  WriteStoredValue(path_ + "\\Rules", "x", REG_SZ, "y", 2);
  EXPECT_EQ(DeleteServerSettings(kDefaultGame), 0);
  EXPECT_TRUE(KeyExists(path_));
}

TEST_F(GameServerRecord, StampsWriteOnlyIntoAnExistingRecord) {
  const FILETIME when = U64ToFileTime(133000000000000000ULL);
  ScopedFakeSystemClock clock(when);
  FILETIME read{1, 1};

  // No record: nothing is created, neither by a start nor by a stop.
  EXPECT_EQ(StampServerStopped(kDefaultGame), 0);
  EXPECT_EQ(StampServerStarted(kDefaultGame), 0);
  EXPECT_FALSE(KeyExists(path_));
  EXPECT_EQ(GetServerLastStopped(kDefaultGame, &read), 0);
  EXPECT_EQ(FileTimeToU64(read), FileTimeToU64(FILETIME{1, 1}));

  ASSERT_EQ(SaveServerSettings(kDefaultGame, Write("quake\n"), 1), 1);
  EXPECT_EQ(StampServerStarted(kDefaultGame), 1);
  clock.Set(U64ToFileTime(FileTimeToU64(when) + 20 * 10000000ULL));
  EXPECT_EQ(StampServerStopped(kDefaultGame), 1);
  EXPECT_EQ(StoredBytes(path_, kLastStartedValue).size(), 8u);
  ASSERT_EQ(GetServerLastStarted(kDefaultGame, &read), 1);
  EXPECT_EQ(FileTimeToU64(read), FileTimeToU64(when));
  ASSERT_EQ(GetServerLastStopped(kDefaultGame, &read), 1);
  EXPECT_EQ(FileTimeToU64(read), FileTimeToU64(when) + 20 * 10000000ULL);

  // A stop after the record was deleted leaves no key behind.
  ASSERT_EQ(DeleteServerSettings(kDefaultGame), 1);
  EXPECT_EQ(StampServerStopped(kDefaultGame), 0);
  EXPECT_FALSE(KeyExists(path_));

  // Stamps of any other size than 8 bytes are not read.
  for (const size_t size : {size_t{0}, size_t{7}, size_t{9}, size_t{16}}) {
    const std::vector<uint8_t> bytes(size, 0x11);
    WriteStoredValue(path_, kLastStartedValue, REG_BINARY, bytes.data(), bytes.size());
    read = FILETIME{2, 2};
    EXPECT_EQ(GetServerLastStarted(kDefaultGame, &read), 0) << size;
    EXPECT_EQ(FileTimeToU64(read), FileTimeToU64(FILETIME{2, 2}));
  }
}

TEST_F(GameServerRecord, ListingTakesKeyFormsOnlyUpToTheLimit) {
  std::vector<ServerId> servers{ServerId{9, 9}};
  EXPECT_EQ(ListStoredServers(200, &servers), 0);  // no "Servers" yet
  EXPECT_TRUE(servers.empty());

  for (const char* key : {"0.0.0.0:27015", "(Default):27016", "10.0.0.5:27960", "junk", "1.2.3.4"}) {
    WriteStoredValue(RecordPath(key), kGameValue, REG_SZ, "q", 2);
  }
  ASSERT_EQ(ListStoredServers(200, &servers), 1);
  // The store lists names in its own (letter-case-blind) order.
  EXPECT_EQ(servers, (std::vector<ServerId>{{0, 27015}, {0x04030201, 0}, {kTenZeroZeroFive, 27960}}));
  ASSERT_EQ(ListStoredServers(2, &servers), 1);
  EXPECT_EQ(servers, (std::vector<ServerId>{{0, 27015}, {0x04030201, 0}}));

  // 200 records of the longest names all fit.
  for (int i = 0; i < 200; ++i) {
    WriteStoredValue(RecordPath(("255.255.255.255:" + std::to_string(60000 + i)).c_str()), kGameValue, REG_SZ, "q", 2);
  }
  ASSERT_EQ(ListStoredServers(kMaxListedServers, &servers), 1);
  EXPECT_EQ(servers.size(), kMaxListedServers);
}

// The five values of a record are one save: a reader in a loop beside a writer in a loop
// sees the one record or the other, never a mix of the two.
TEST_F(GameServerRecord, AReaderBesideAWriterSeesOnlyWholeRecords) {
  const ServerSettingsRequest saves[] = {
      Write("quake\nhostname=A\n", 0, 1, 0x20),
      Write("quake3\nhostname=B\ts\nfraglimit=30\n", 1, 3, 0x80),
  };
  auto same = [](const ServerSettingsReply& read, const ServerSettingsRequest& saved) {
    return read.autoStart == saved.autoStart && read.priorityClass == saved.priorityClass &&
           read.affinityMask == saved.affinityMask && read.text == saved.text;
  };
  ASSERT_EQ(SaveServerSettings(kDefaultGame, saves[0], 1), 1);

  constexpr int kReads = 400;
  std::atomic<int> reads{0};
  std::atomic<bool> writing{true};
  int saveFailures = 0;
  std::thread writer([&] {
    // Writes on until the reader has read enough beside it, or a generous deadline ends it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    for (int i = 1; reads.load() < kReads && std::chrono::steady_clock::now() < deadline; ++i) {
      if (SaveServerSettings(kDefaultGame, saves[i % 2], 1) != 1) ++saveFailures;
    }
    writing = false;
  });
  int mixed = 0;
  int loadFailures = 0;
  int total = 0;
  while (writing.load()) {
    ServerSettingsReply read;
    if (LoadServerSettings(kDefaultGame, &read) != 1) {
      ++loadFailures;
    } else if (!same(read, saves[0]) && !same(read, saves[1])) {
      ++mixed;
    }
    ++total;
    reads.fetch_add(1);
  }
  writer.join();
  EXPECT_GE(total, kReads);
  EXPECT_EQ(saveFailures, 0);
  EXPECT_EQ(loadFailures, 0);
  EXPECT_EQ(mixed, 0) << "mixed records in " << total << " reads";
}

// A launch that fails says why in a trace line: the log says only "Failed to start".
class GameServerLaunch : public TempHives {
 protected:
  void SetUp() override {
    TempHives::SetUp();
    data_.Write("games.ini", "[Games]\r\nGame1=quake\r\n[quake]\r\nExe=quake-server\r\n");
    SetGameDataFolder(data_.path().c_str());
  }
  void TearDown() override {
    SetGameDataFolder(nullptr);
    TempHives::TearDown();
  }

  ScopedTempDir data_;
};

TEST_F(GameServerLaunch, EachFailingStepIsTracedWithItsReason) {
  struct Case {
    const char* what;
    const char* game;    // the record's "Game"; null: no record
    bool folder;         // the game folder of "quake" is set
    const char* reason;  // after "Cannot start (Default):27015: "
  };
  const Case cases[] = {
      {"no record", nullptr, false, "its record cannot be opened (error 2)"},
      {"a record without a game", "", true, "its record names no game of at most 99 characters"},
      {"a game not in games.ini", "doom", true, "games.ini gives game 'doom' no usable \"Exe\""},
      {"a game without a folder", "quake", false, "the folder of game 'quake' is not set"},
      // The test's store has no console control registered.
      {"no console control", "quake", true,
       "the console control cannot be created (CLSIDFromProgID: error 0x800401F3)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(DeleteServerSettings(kDefaultGame), 1);
    if (c.game != nullptr) {
      ASSERT_EQ(SaveServerSettings(kDefaultGame, Write(std::string(c.game) + "\n"), 1), 1);
    }
    CRegistryKey folders(HKEY_LOCAL_MACHINE);
    if (c.folder) {
      ASSERT_EQ(folders.CreateAndSetString(HKEY_LOCAL_MACHINE, kGameFoldersKeyPath, "quake",
                                           data_.path().c_str()),
                1);
    } else if (folders.Open(HKEY_LOCAL_MACHINE, kGameFoldersKeyPath, 1)) {
      RegDeleteValue(folders.GetKey(), "quake");
    }

    CGameServer server(1);
    server.SetIdentity(kDefaultGame.address, kDefaultGame.port);
    ScopedTraceCapture capture;
    EXPECT_EQ(server.Start(), 0);
    EXPECT_EQ(capture.Text(), std::string("Cannot start (Default):27015: ") + c.reason + ".\n");
  }
}

}  // namespace
