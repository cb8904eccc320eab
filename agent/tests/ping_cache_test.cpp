// CPingCache against games.ini files of the test's own, with the real libgqprobe.so and
// the tests' ScriptedPing registered by zvregsvr into the test's own store: which games
// get a query object, lookups and refills, the objects' lifetimes across refills, and the
// process's cache. The test thread never joins COM itself: the cache must do it.

#include "agent/ping_cache.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "agent/game_server.h"
#include "agent/tests/games_test_support.h"
#include "agent/tests/server/scripted_ping.h"
#include "agent/tests/server_records.h"
#include "platform/registry/tests/temp_hives.h"
#include "platform/tests/scoped_temp_dir.h"
#include "platform/trace.h"

namespace {

using namespace games_test;

const std::string kQuake = QueryClsid("QuakePing");
const std::string kQ2 = QueryClsid("Q2Ping");
const std::string kScripted = kScriptedPingClsid;
constexpr char kUnregistered[] = "{0BADC0DE-0000-4000-8000-000000000001}";

// Every kind of game: three whose objects can be made (two of them share a class), and
// the others, each missing one thing.
std::string CacheGamesIni() {
  return "[Games]\n"
         "Game1=Quake\nGame2=Scripted\nGame3=Twin\nGame4=Unregistered\nGame5=NotAClsid\n"
         "Game6=NoPing\nGame7=NotInstalled\nGame8=NoExe\nGame9=\n"
         "[Quake]\nExe=squake\nPing=" + kQuake + "\nQueryPortOffset=1\n"
         "[Scripted]\nExe=scripted\nPing=" + kScripted + "\n"
         "[Twin]\nExe=twin\nPing=" + kScripted + "\n"
         "[Unregistered]\nExe=unreg\nPing=" + kUnregistered + "\n"
         "[NotAClsid]\nExe=text\nPing=Gqprobe.QuakePing\n"
         "[NoPing]\nExe=noping\n"
         // These two name a class that can be made: an entry for them would show.
         "[NotInstalled]\nExe=elsewhere\nPing=" + kQuake + "\n"
         "[NoExe]\nPing=" + kQuake + "\n";
}

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The ScriptedPing echo of one call on port 27500 (the object's live count included).
std::string Echo(IGamePing* ping, HRESULT* result = nullptr) {
  uint8_t buffer[kMaxPingString] = {};
  DWORD size = sizeof buffer;
  const HRESULT hr = ping->GetPingString(0, 27500, 0, 3, buffer, &size, nullptr);
  if (result != nullptr) *result = hr;
  if (FAILED(hr) || size == 0 || size > sizeof buffer) return "";
  return std::string(reinterpret_cast<const char*>(buffer), size - 1);
}

class PingCache : public QueryServersTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(QueryServersTest::SetUp());
    for (const char* game : {"Quake", "Scripted", "Twin", "Unregistered", "NotAClsid", "NoPing",
                             "NoExe"}) {
      SetGameFolder(game, gameDir_.path());
    }
    UseGamesIni(CacheGamesIni());
  }

  void TearDown() override {
    SetGameDataFolder(nullptr);
    QueryServersTest::TearDown();
  }

  void UseGamesIni(const std::string& text) {
    dataDir_.Write("games.ini", text);
    SetGameDataFolder(dataDir_.path().c_str());
  }

  // The trace lines of failed creations in text.
  static size_t CreationFailures(const std::string& text) {
    size_t count = 0;
    for (size_t at = text.find("Failed to CoCreateInstance: "); at != std::string::npos;
         at = text.find("Failed to CoCreateInstance: ", at + 1)) {
      ++count;
    }
    return count;
  }

  ScopedTempDir gameDir_;
  ScopedTempDir dataDir_;
};

TEST_F(PingCache, OnlyOfferedGamesWhoseClassCanBeMadeGetAnEntry) {
  EXPECT_EQ(ListOfferedGames(), (std::vector<std::string>{"Quake", "Scripted", "Twin", "Unregistered",
                                                          "NotAClsid", "NoPing"}));
  ScopedTraceCapture trace;
  CPingCache cache;
  EXPECT_EQ(cache.GetCount(), 3u);  // Quake, Scripted and Twin, which shares its class
  EXPECT_EQ(trace.Text(),
            "Failed to CoCreateInstance: 0x80040154\n"   // the class is not registered
            "Failed to CoCreateInstance: 0x800401F3\n");  // a ProgID is no CLSID text

  for (const std::string& clsid : {kQuake, kScripted}) {
    EXPECT_TRUE(cache.Find(clsid.c_str(), 0)) << clsid;
    EXPECT_TRUE(cache.Find(Lower(clsid).c_str(), 0)) << "letter case is ignored";
  }
  EXPECT_FALSE(cache.Find(kQ2.c_str(), 0));  // registered, but no game names it
  EXPECT_FALSE(cache.Find(kUnregistered, 0));
  EXPECT_FALSE(cache.Find("", 0));

  cache.Clear();
  EXPECT_EQ(cache.GetCount(), 0u);
  EXPECT_FALSE(cache.Find(kQuake.c_str(), 0));
}

TEST_F(PingCache, AMissingGamesIniGivesAnEmptyCache) {
  SetGameDataFolder(gameDir_.path().c_str());  // a folder without games.ini
  EXPECT_TRUE(ListOfferedGames().empty());
  CPingCache cache;
  EXPECT_EQ(cache.GetCount(), 0u);
}

TEST_F(PingCache, ObjectsInUseOutliveRefillsAndTheClear) {
  CPingCache cache;
  const ComPtr<IGamePing> held = cache.Find(kScripted.c_str(), 0);
  ASSERT_TRUE(held);
  EXPECT_EQ(Echo(held.get()), "addr=0 port=27500 flags=0 retries=3 capacity=2024 time=0 live=2");
  cache.Fill();  // two new objects; the cache's references to the old ones go
  EXPECT_EQ(Echo(held.get()), "addr=0 port=27500 flags=0 retries=3 capacity=2024 time=0 live=3");
  cache.Clear();
  HRESULT hr = E_UNEXPECTED;
  EXPECT_EQ(Echo(held.get(), &hr), "addr=0 port=27500 flags=0 retries=3 capacity=2024 time=0 live=1");
  EXPECT_EQ(hr, S_OK);
}

TEST_F(PingCache, AMissRefillsAtOnceThenAtMostOncePerInterval) {
  struct Case {
    uint32_t intervalMs;
    size_t refillsOfTheLaterMisses;  // of three
  };
  for (const Case& c : {Case{0, 3}, Case{3600 * 1000, 0}}) {
    SCOPED_TRACE(testing::Message() << "interval " << c.intervalMs << " ms");
    UseGamesIni(CacheGamesIni());
    CPingCache cache(c.intervalMs);
    // A game added after the fill is found by the first miss...
    UseGamesIni("[Games]\nGame1=Late\nGame2=Unregistered\n[Late]\nExe=late\nPing=" + kQ2 +
                "\n[Unregistered]\nExe=unreg\nPing=" + kUnregistered + "\n");
    SetGameFolder("Late", gameDir_.path());
    EXPECT_FALSE(cache.Find(kQ2.c_str(), 0)) << "no refill when none is allowed";
    ScopedTraceCapture trace;
    EXPECT_TRUE(cache.Find(kQ2.c_str(), 1));
    EXPECT_EQ(CreationFailures(trace.Text()), 1u);  // one fill: the unregistered class again
    // ...while a game whose class is missing refills no more than the interval allows.
    trace.Clear();
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(cache.Find(kUnregistered, 1));
    EXPECT_EQ(CreationFailures(trace.Text()), c.refillsOfTheLaterMisses);
    // An empty class text never matches, and never costs a fill.
    trace.Clear();
    EXPECT_FALSE(cache.Find("", 1));
    EXPECT_EQ(CreationFailures(trace.Text()), 0u);
  }
}

TEST_F(PingCache, TheObjectOfAStoredServerComesFromItsGame) {
  const auto storeGame = [](const ServerId& id, const char* game) {
    WriteStoredValue(RecordPath(id), kGameValue, REG_SZ, game, std::strlen(game) + 1);
  };
  storeGame({0, 27500}, "Quake");
  storeGame({0x0500000A, 27500}, "Scripted");
  storeGame({0, 27501}, "NoExe");
  storeGame({0, 27502}, "NoPing");
  storeGame({0, 27503}, "");
  storeGame({0, 27504}, "Unknown");
  const uint32_t priority = 32;
  WriteStoredValue(RecordPath(ServerId{0, 27505}), kPriorityClassValue, REG_DWORD, &priority, 4);

  struct Case {
    ServerId server;
    bool found;
    int offset;  // -7 when it must stay as it was
  };
  const Case cases[] = {
      {{0, 27500}, true, 1},          {{0x0500000A, 27500}, true, 0}, {{0, 27501}, false, -7},
      {{0, 27502}, false, 0},         {{0, 27503}, false, -7},        {{0, 27504}, false, -7},
      {{0, 27505}, false, -7},        {{0, 27506}, false, -7},  // no record at all
  };
  CPingCache cache;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.server.address << ":" << c.server.port);
    int offset = -7;
    EXPECT_EQ(static_cast<bool>(cache.GetForServer(c.server.address, c.server.port, 1, &offset)),
              c.found);
    EXPECT_EQ(offset, c.offset);
  }
  char game[kMaxServerGameText + 1];
  EXPECT_EQ(GetServerGame(0x0500000A, 27500, game, sizeof game), 1);
  EXPECT_STREQ(game, "Scripted");
  EXPECT_EQ(GetServerGame(0x0500000A, 27500, game, 8), 0) << "does not fit";
  EXPECT_STREQ(game, "");
}

TEST_F(PingCache, LookupsDuringRefillsAlwaysFindTheObject) {
  // A refill puts the new list in place in one step: a lookup never sees a cache that is
  // half emptied or half built, and never uses an object that a refill released.
  CPingCache cache;
  std::atomic<bool> stop{false};
  std::atomic<int> misses{0};
  std::atomic<int> failedCalls{0};
  std::vector<std::thread> pingers;
  for (int t = 0; t < 6; ++t) {
    pingers.emplace_back([&] {
      while (!stop.load()) {
        const ComPtr<IGamePing> ping = cache.Find(kScripted.c_str(), 0);
        if (!ping) {
          ++misses;
          continue;
        }
        HRESULT hr = E_UNEXPECTED;
        Echo(ping.get(), &hr);
        if (hr != S_OK) ++failedCalls;
      }
    });
  }
  for (int i = 0; i < 40; ++i) cache.Fill();
  stop = true;
  for (std::thread& pinger : pingers) pinger.join();
  EXPECT_EQ(misses.load(), 0);
  EXPECT_EQ(failedCalls.load(), 0);
}

TEST_F(PingCache, TheProcessCacheIsBuiltAtStartOrOnFirstUse) {
  // Built on first use when nothing started it...
  const std::shared_ptr<CPingCache> first = GetPingCache();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->GetCount(), 3u);
  EXPECT_EQ(GetPingCache(), first);
  // ...released at the end, while a holder keeps what it holds...
  StopPingCache();
  EXPECT_FALSE(GetPingCache());
  EXPECT_TRUE(first->Find(kScripted.c_str(), 0));
  // ...and built anew by the start, which joins COM for its thread.
  EXPECT_EQ(StartPingCache(), 1);
  const std::shared_ptr<CPingCache> second = GetPingCache();
  ASSERT_TRUE(second);
  EXPECT_NE(second, first);
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE) << "joined already";
  CoUninitialize();
  StopPingCache();
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK) << "left again";
  CoUninitialize();
}

}  // namespace
