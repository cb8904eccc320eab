// The real zentavel: game server records with ReqServerSettings (read, write, delete) and
// ReqListServers, checked against the reply bytes, the registry store and the agent log,
// for users with and without the rights and access involved.

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "agent/tests/program/agent_process.h"
#include "agent/tests/server_records.h"

namespace {

constexpr uint32_t kTenZeroZeroFive = 0x0500000A;  // 10.0.0.5 in socket byte order
constexpr ServerId kGame{0, 27015};
constexpr ServerId kRemoteGame{kTenZeroZeroFive, 27960};
constexpr ServerId kUnstored{0x04030201, 5};  // 1.2.3.4:5, allowed but never stored

// Little-endian bytes of an expected message.
class Bytes {
 public:
  Bytes& U16(uint16_t v) { return Raw(&v, 2); }
  Bytes& U32(uint32_t v) { return Raw(&v, 4); }
  Bytes& Zeros(size_t n) {
    bytes_.insert(bytes_.end(), n, 0);
    return *this;
  }
  Bytes& Text(const std::string& text) {
    bytes_.insert(bytes_.end(), text.begin(), text.end());
    bytes_.push_back(0);
    return *this;
  }
  Bytes& Server(const ServerId& id) { return U32(id.address).U16(id.port); }
  // A reply header for code; Done sets its length field to the bytes put in all.
  Bytes& Header(uint32_t code, uint32_t result, uint32_t status) {
    return U32(kProtocolSignature).U16(0).U32(code).U32(result).U32(status);
  }
  // REQUIRES: Header was the first put.
  std::vector<uint8_t> Done() {
    const uint16_t length = static_cast<uint16_t>(bytes_.size());
    std::memcpy(bytes_.data() + 4, &length, 2);
    return bytes_;
  }

 private:
  Bytes& Raw(const void* v, size_t n) {
    const uint8_t* p = static_cast<const uint8_t*>(v);
    bytes_.insert(bytes_.end(), p, p + n);
    return *this;
  }
  std::vector<uint8_t> bytes_;
};

std::vector<uint8_t> Stored(const ServerId& id, const char* name) { return StoredBytes(RecordPath(id), name); }
bool RecordExists(const ServerId& id) { return KeyExists(RecordPath(id)); }

// The ReqServerSettings reply of a stored record, as the agent must send it.
std::vector<uint8_t> SettingsReply(uint32_t autoStart, uint32_t priority, uint16_t mask,
                                   const std::string& text) {
  return Bytes().Header(ReqServerSettings, 1, StatusOk).Zeros(6).U32(0).U32(autoStart).U32(priority)
      .U16(mask).Text(text).Done();
}

class ZentavelRecords : public AgentProgram {
 protected:
  void SetUp() override {
    AgentProgram::SetUp();
    WriteHashedUser("admin", "AdminPw", 0);
    // Edits every game server, but may neither delete nor schedule.
    WriteHashedUser("editor", "pw", RightModifyServers | RightAllServers);
    // Edits and schedules its one game server.
    WriteHashedUser("planner", "pw", RightModifyServers | RightSchedule, {kGame});
    // Deletes its one game server.
    WriteHashedUser("remover", "pw", RightDeleteServers, {kGame});
    // Only looks, at two game servers.
    WriteHashedUser("viewer", "pw", 0, {kGame, kUnstored});
    // Holds every right but may reach no game server.
    WriteHashedUser("outsider", "pw", RightsAll & ~static_cast<uint32_t>(RightAllServers));
    StartAgent();
    LogOn(admin_, "admin", "AdminPw");
  }

  // ReqServerSettings on console; the reply's header, and its bytes in *reply.
  MessageHeader Send(TestConsole& console, const ServerSettingsRequest& settings,
                     std::vector<uint8_t>* reply = nullptr) {
    CMessageBuffer request;
    EXPECT_EQ(BuildServerSettingsRequest(settings, request), 1);
    return ExchangeOrFail(console, request, reply);
  }

  std::vector<uint8_t> ListServers(TestConsole& console) {
    CMessageBuffer request;
    EXPECT_EQ(BuildPlainRequest(ReqListServers, request), 1);
    std::vector<uint8_t> reply;
    ExchangeOrFail(console, request, &reply);
    return reply;
  }

  // How often each of the lines occurs among the log's event messages.
  size_t CountLogged(const std::string& line) {
    const std::vector<std::string> events = EventMessages(ReadAgentLog(admin_));
    return static_cast<size_t>(std::count(events.begin(), events.end(), line));
  }

  TestConsole admin_;
};

TEST_F(ZentavelRecords, ReadingAMissingRecordAnswersServerNotFound) {
  std::vector<uint8_t> reply;
  const MessageHeader header = Send(admin_, SettingsRequest(kGame, SettingsRead), &reply);
  EXPECT_EQ(header.result, 0u);
  EXPECT_EQ(header.status, StatusServerNotFound);
  EXPECT_EQ(reply, Bytes().Header(ReqServerSettings, 0, StatusServerNotFound).Zeros(22).Done());
  EXPECT_EQ(reply.size(), 40u);
  EXPECT_FALSE(RecordExists(kGame));  // a read creates nothing
}

TEST_F(ZentavelRecords, AWriteCreatesTheRecordAndASecondChangesIt) {
  const std::string params = "hostname=Friday night\ts\nfraglimit=20\n__UserCL=+map e1m1\n";
  std::vector<uint8_t> reply;
  MessageHeader header = Send(admin_, SettingsRequest(kGame, SettingsWrite, "quake\n" + params, 1, 3, 0x80), &reply);
  EXPECT_EQ(header.result, 1u);
  EXPECT_EQ(header.status, StatusOk);
  EXPECT_EQ(reply, SettingsReply(1, 0x80, 3, "quake\n" + params));
  EXPECT_EQ(reply.size(), 39u + 6 + params.size());

  EXPECT_EQ(Stored(kGame, "Start At Ornix Start"), DwordBytes(1));
  EXPECT_EQ(Stored(kGame, "Priority Class"), DwordBytes(0x80));
  EXPECT_EQ(Stored(kGame, "CPU"), DwordBytes(3));
  EXPECT_EQ(Stored(kGame, "Game"), TextBytes("quake"));
  EXPECT_EQ(Stored(kGame, "Startup Params"), TextBytes(params));  // with the text's NUL

  // The change replaces each value; the read that follows answers the same bytes.
  header = Send(admin_, SettingsRequest(kGame, SettingsWrite, "quake2\nmap=base1\n", 0, 0xF00F, 0x100), &reply);
  EXPECT_EQ(header.result, 1u);
  const std::vector<uint8_t> changed = SettingsReply(0, 0x100, 0xF00F, "quake2\nmap=base1\n");
  EXPECT_EQ(reply, changed);
  EXPECT_EQ(Stored(kGame, "Start At Ornix Start"), DwordBytes(0));
  EXPECT_EQ(Stored(kGame, "Priority Class"), DwordBytes(0x100));
  EXPECT_EQ(Stored(kGame, "CPU"), DwordBytes(0xF00F));
  EXPECT_EQ(Stored(kGame, "Game"), TextBytes("quake2"));
  EXPECT_EQ(Stored(kGame, "Startup Params"), TextBytes("map=base1\n"));
  Send(admin_, SettingsRequest(kGame, SettingsRead), &reply);
  EXPECT_EQ(reply, changed);

  // A text without a line feed leaves the game and is all start-up properties.
  Send(admin_, SettingsRequest(kGame, SettingsWrite, "map=q2dm1", 0, 1, 0x20), &reply);
  EXPECT_EQ(reply, SettingsReply(0, 0x20, 1, "quake2\nmap=q2dm1"));
  EXPECT_EQ(Stored(kGame, "Game"), TextBytes("quake2"));
  EXPECT_EQ(Stored(kGame, "Startup Params"), TextBytes("map=q2dm1"));

  // The key's name is the id's key form whatever the text holds.
  Send(admin_, SettingsRequest(kRemoteGame, SettingsWrite, "..\\Users\\admin\nPassword=x\n", 0, 1, 0x20), &reply);
  EXPECT_EQ(reply, SettingsReply(0, 0x20, 1, "..\\Users\\admin\nPassword=x\n"));
  EXPECT_EQ(Stored(kRemoteGame, "Game"), TextBytes("..\\Users\\admin"));

  EXPECT_EQ(CountLogged("'admin' modified (Default):27015"), 3u);
  EXPECT_EQ(CountLogged("'admin' modified 10.0.0.5:27960"), 1u);
  // The longest text a request can carry comes back whole.
  const size_t longestText = kAgentRequestRoom - kServerSettingsRequestTextOffset - 1;
  const std::string longest(longestText - 4, 'x');
  header = Send(admin_, SettingsRequest(kGame, SettingsWrite, "q\na=" + longest, 0, 1, 0x20), &reply);
  EXPECT_EQ(header.length, 39 + longestText);
  EXPECT_EQ(reply, SettingsReply(0, 0x20, 1, "q\na=" + longest));
}

TEST_F(ZentavelRecords, TheAutomaticStartIsStoredOnlyForUsersWhoSchedule) {
  TestConsole editor;
  TestConsole planner;
  LogOn(editor, "editor", "pw");
  LogOn(planner, "planner", "pw");
  std::vector<uint8_t> reply;

  // A new record written without the right has no automatic start at all.
  Send(editor, SettingsRequest(kGame, SettingsWrite, "quake\n", 1, 1, 0x20), &reply);
  EXPECT_EQ(reply, SettingsReply(0, 0x20, 1, "quake\n"));
  EXPECT_TRUE(Stored(kGame, "Start At Ornix Start").empty());

  Send(planner, SettingsRequest(kGame, SettingsWrite, "quake\n", 1, 1, 0x20), &reply);
  EXPECT_EQ(reply, SettingsReply(1, 0x20, 1, "quake\n"));
  EXPECT_EQ(Stored(kGame, "Start At Ornix Start"), DwordBytes(1));

  // Without the right the stored flag stays, whatever is sent; the rest is written.
  Send(editor, SettingsRequest(kGame, SettingsWrite, "quake\nmap=e2m1\n", 0, 2, 0x40), &reply);
  EXPECT_EQ(reply, SettingsReply(1, 0x40, 2, "quake\nmap=e2m1\n"));
  EXPECT_EQ(Stored(kGame, "Start At Ornix Start"), DwordBytes(1));
  EXPECT_EQ(Stored(kGame, "CPU"), DwordBytes(2));

  Send(planner, SettingsRequest(kGame, SettingsWrite, "quake\n", 0, 1, 0x20), &reply);
  EXPECT_EQ(Stored(kGame, "Start At Ornix Start"), DwordBytes(0));
}

TEST_F(ZentavelRecords, RightsAndAllowedServersDecideEveryOperation) {
  std::vector<uint8_t> reply;
  ASSERT_EQ(Send(admin_, SettingsRequest(kGame, SettingsWrite, "quake\nmap=e1m1\n", 0, 1, 0x20)).result, 1u);
  ASSERT_EQ(Send(admin_, SettingsRequest(kRemoteGame, SettingsWrite, "ut\n", 0, 1, 0x20)).result, 1u);
  const std::vector<uint8_t> stored = SettingsReply(0, 0x20, 1, "quake\nmap=e1m1\n");
  ASSERT_EQ(AgentCommand(admin_, "cls\n").result, 1u);  // the log keeps only its last lines

  struct Case {
    const char* user;
    ServerId server;
    uint32_t operation;
    uint32_t status;
  };
  const Case cases[] = {
      {"viewer", kGame, SettingsRead, StatusOk},                  // allowed: no right needed
      {"viewer", kUnstored, SettingsRead, StatusServerNotFound},  // allowed, never stored
      {"viewer", kRemoteGame, SettingsRead, StatusAccessDenied},  // not in its list
      {"viewer", kGame, SettingsWrite, StatusAccessDenied},       // no RightModifyServers
      {"viewer", kGame, SettingsDelete, StatusAccessDenied},      // no RightDeleteServers
      {"editor", kRemoteGame, SettingsRead, StatusOk},            // RightAllServers
      {"editor", kGame, SettingsDelete, StatusAccessDenied},
      {"planner", kRemoteGame, SettingsWrite, StatusAccessDenied},
      {"planner", kGame, SettingsDelete, StatusAccessDenied},
      {"remover", kGame, SettingsWrite, StatusAccessDenied},
      {"remover", kRemoteGame, SettingsDelete, StatusAccessDenied},
      {"outsider", kGame, SettingsRead, StatusAccessDenied},  // every right, no server
      {"outsider", kGame, SettingsWrite, StatusAccessDenied},
      {"outsider", kGame, SettingsDelete, StatusAccessDenied},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.user << " port " << c.server.port << " operation " << c.operation);
    TestConsole console;
    LogOn(console, c.user, "pw");
    const MessageHeader header =
        Send(console, SettingsRequest(c.server, c.operation, "doom\nmap=e1m1\n", 1, 7, 0x100), &reply);
    EXPECT_EQ(header.status, c.status);
    EXPECT_EQ(header.result, c.status == StatusOk ? 1u : 0u);
    if (c.status == StatusAccessDenied) {
      EXPECT_EQ(reply, Bytes().Header(ReqServerSettings, 0, StatusAccessDenied).Done());
    }
    if (c.server == kGame && c.status == StatusOk) {
      EXPECT_EQ(reply, stored);
    }
  }
  // Nothing refused changed the store or the log.
  EXPECT_TRUE(RecordExists(kGame));
  EXPECT_TRUE(RecordExists(kRemoteGame));
  EXPECT_EQ(Stored(kGame, "Game"), TextBytes("quake"));
  EXPECT_EQ(Stored(kGame, "CPU"), DwordBytes(1));
  EXPECT_EQ(Stored(kGame, "Start At Ornix Start"), DwordBytes(0));
  EXPECT_EQ(Stored(kRemoteGame, "Game"), TextBytes("ut"));
  EXPECT_FALSE(RecordExists(kUnstored));
  for (const std::string& event : EventMessages(ReadAgentLog(admin_))) {
    EXPECT_EQ(event.find("modified"), std::string::npos) << event;
    EXPECT_EQ(event.find("deleted"), std::string::npos) << event;
  }
}

TEST_F(ZentavelRecords, DeletingRemovesTheRecordAndAnswersTheBareHeader) {
  ASSERT_EQ(Send(admin_, SettingsRequest(kGame, SettingsWrite, "quake\n", 1, 1, 0x20)).result, 1u);
  ASSERT_EQ(Send(admin_, SettingsRequest(kRemoteGame, SettingsWrite, "ut\n", 0, 1, 0x20)).result, 1u);
  TestConsole remover;
  LogOn(remover, "remover", "pw");

  std::vector<uint8_t> reply;
  // The request carries settings too; a delete stores none of them.
  MessageHeader header = Send(remover, SettingsRequest(kGame, SettingsDelete, "doom\n", 1, 7, 0x100), &reply);
  EXPECT_EQ(header.result, 1u);
  EXPECT_EQ(reply, Bytes().Header(ReqServerSettings, 1, StatusOk).Done());
  EXPECT_FALSE(RecordExists(kGame));
  EXPECT_TRUE(RecordExists(kRemoteGame));
  EXPECT_EQ(CountLogged("'remover' deleted (Default):27015"), 1u);

  header = Send(remover, SettingsRequest(kGame, SettingsRead), &reply);
  EXPECT_EQ(header.status, StatusServerNotFound);
  EXPECT_EQ(reply.size(), 40u);

  // Deleting what is not there still answers result 1.
  header = Send(remover, SettingsRequest(kGame, SettingsDelete), &reply);
  EXPECT_EQ(reply, Bytes().Header(ReqServerSettings, 1, StatusOk).Done());
  EXPECT_FALSE(RecordExists(kGame));
  EXPECT_EQ(CountLogged("'remover' deleted (Default):27015"), 2u);
}

TEST_F(ZentavelRecords, AnUnknownOperationStoresNothingIsLoggedAndAnswersTheRecord) {
  std::vector<uint8_t> reply;
  ASSERT_EQ(Send(admin_, SettingsRequest(kGame, SettingsWrite, "quake\nmap=e1m1\n", 1, 1, 0x20)).result, 1u);
  for (const uint32_t operation : {2u, 0x7FFFFFFFu}) {
    const MessageHeader header = Send(admin_, SettingsRequest(kGame, operation, "doom\nmap=x\n", 0, 7, 0x100), &reply);
    EXPECT_EQ(header.result, 1u);
    EXPECT_EQ(reply, SettingsReply(1, 0x20, 1, "quake\nmap=e1m1\n"));
  }
  EXPECT_EQ(Stored(kGame, "Game"), TextBytes("quake"));
  EXPECT_EQ(Stored(kGame, "CPU"), DwordBytes(1));
  // The write and each unknown operation are logged as a change; a read is not.
  EXPECT_EQ(CountLogged("'admin' modified (Default):27015"), 3u);
  Send(admin_, SettingsRequest(kGame, SettingsRead), &reply);
  EXPECT_EQ(CountLogged("'admin' modified (Default):27015"), 3u);
  // So is one on a game server without a record, which answers that there is none.
  TestConsole viewer;
  LogOn(viewer, "viewer", "pw");
  EXPECT_EQ(Send(viewer, SettingsRequest(kUnstored, 2)).status, StatusServerNotFound);
  EXPECT_EQ(CountLogged("'viewer' modified 1.2.3.4:5"), 1u);
  EXPECT_FALSE(RecordExists(kUnstored));
  // An unknown operation without its settings is cut short, and nothing is logged.
  CMessageBuffer request;
  ASSERT_EQ(BuildServerSettingsRequest(SettingsRequest(kGame, 2), request), 1);
  request.GetBase()[4] = 28;
  request.GetBase()[5] = 0;
  request.SetCursor(28);
  EXPECT_EQ(ExchangeOrFail(admin_, request).status, StatusProtocolMismatch);
  EXPECT_EQ(CountLogged("'admin' modified (Default):27015"), 3u);
}

TEST_F(ZentavelRecords, ListingGivesEveryRecordOrTheUsersAllowedList) {
  // No records at all: an empty list, for everyone.
  EXPECT_EQ(ListServers(admin_), Bytes().Header(ReqListServers, 1, StatusOk).U32(0).Done());

  ASSERT_EQ(Send(admin_, SettingsRequest(kRemoteGame, SettingsWrite, "ut\n", 0, 1, 0x20)).result, 1u);
  ASSERT_EQ(Send(admin_, SettingsRequest(kGame, SettingsWrite, "quake\n", 0, 1, 0x20)).result, 1u);
  // Keys that no ServerId names are not listed.
  RegCloseHives();
  {
    CRegistryKey key(HKEY_LOCAL_MACHINE);
    for (const char* name : {"(Default):27016", "junk", "10.0.0.5:27960 old"}) {
      ASSERT_EQ(key.CreateAndSetString(HKEY_LOCAL_MACHINE, (std::string(kServersKeyPath) + "\\" + name).c_str(),
                                       "Game", "quake"),
                1);
    }
  }
  RegCloseHives();

  // RightAllServers: the stored records in the store's order.
  const std::vector<uint8_t> all =
      Bytes().Header(ReqListServers, 1, StatusOk).U32(2).Server(kGame).Server(kRemoteGame).Done();
  EXPECT_EQ(ListServers(admin_), all);
  EXPECT_EQ(all.size(), 34u);
  TestConsole editor;
  LogOn(editor, "editor", "pw");
  EXPECT_EQ(ListServers(editor), all);

  // Without it: the allowed list as it stands, stored or not.
  TestConsole viewer;
  LogOn(viewer, "viewer", "pw");
  EXPECT_EQ(ListServers(viewer),
            Bytes().Header(ReqListServers, 1, StatusOk).U32(2).Server(kGame).Server(kUnstored).Done());
  // ...and with none, an empty list.
  TestConsole outsider;
  LogOn(outsider, "outsider", "pw");
  EXPECT_EQ(ListServers(outsider), Bytes().Header(ReqListServers, 1, StatusOk).U32(0).Done());

  // A deleted record leaves the list.
  ASSERT_EQ(Send(admin_, SettingsRequest(kGame, SettingsDelete)).result, 1u);
  EXPECT_EQ(ListServers(admin_), Bytes().Header(ReqListServers, 1, StatusOk).U32(1).Server(kRemoteGame).Done());

  // So does one that another process deletes, however often the list was asked for since.
  EXPECT_EQ(ListServers(admin_), Bytes().Header(ReqListServers, 1, StatusOk).U32(1).Server(kRemoteGame).Done());
  char remote[kServerAddressTextSize];
  RegCloseHives();
  {
    CRegistryKey key(HKEY_LOCAL_MACHINE);
    ASSERT_EQ(key.DeleteSubKey(HKEY_LOCAL_MACHINE, kServersKeyPath, kRemoteGame.FormatKey(remote, sizeof remote)), 1);
  }
  RegCloseHives();
  EXPECT_EQ(ListServers(admin_), Bytes().Header(ReqListServers, 1, StatusOk).U32(0).Done());
}

TEST_F(ZentavelRecords, AListHoldsAtMostTwoHundredServers) {
  std::vector<ServerId> allowed;
  for (uint16_t i = 0; i < 250; ++i) allowed.push_back(ServerId{kTenZeroZeroFive, static_cast<uint16_t>(40000 + i)});
  RegCloseHives();
  WriteHashedUser("many", "pw", 0, allowed);
  RegCloseHives();
  TestConsole many;
  LogOn(many, "many", "pw");
  const std::vector<uint8_t> reply = ListServers(many);
  Bytes expected;
  expected.Header(ReqListServers, 1, StatusOk).U32(200);
  for (size_t i = 0; i < 200; ++i) expected.Server(allowed[i]);
  EXPECT_EQ(reply, expected.Done());
  EXPECT_EQ(reply.size(), 1222u);
}

// Two whole records that differ in every one of the five values.
const ServerSettingsRequest kWholeSaves[] = {
    SettingsRequest(kGame, SettingsWrite, "quake\nhostname=A\n", 0, 1, 0x20),
    SettingsRequest(kGame, SettingsWrite, "quake3\nhostname=B\ts\nfraglimit=30\n", 1, 3, 0x80),
};

std::vector<uint8_t> WholeReply(const ServerSettingsRequest& save) {
  return SettingsReply(save.autoStart, save.priorityClass, save.affinityMask, save.text);
}

// One console saves the record in a loop while another reads it in a loop: every read
// answers one save or the other, whole.
TEST_F(ZentavelRecords, AReaderBesideASavingConsoleSeesOnlyWholeRecords) {
  Send(admin_, kWholeSaves[0]);
  TestConsole reader;
  LogOn(reader, "admin", "AdminPw");

  constexpr int kReads = 300;
  std::atomic<int> reads{0};
  std::atomic<bool> writing{true};
  int saveFailures = 0;
  std::thread writer([&] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    for (int i = 1; reads.load() < kReads && std::chrono::steady_clock::now() < deadline; ++i) {
      CMessageBuffer request;
      MessageHeader header;
      if (!BuildServerSettingsRequest(kWholeSaves[i % 2], request) ||
          !admin_.Exchange(request, &header) || header.result != 1) {
        ++saveFailures;
        break;
      }
    }
    writing = false;
  });
  const std::vector<uint8_t> whole[] = {WholeReply(kWholeSaves[0]), WholeReply(kWholeSaves[1])};
  int mixed = 0;
  int total = 0;
  while (writing.load()) {
    std::vector<uint8_t> reply;
    const MessageHeader header = Send(reader, SettingsRequest(kGame, SettingsRead), &reply);
    if (header.result != 1) break;
    if (reply != whole[0] && reply != whole[1]) ++mixed;
    ++total;
    reads.fetch_add(1);
  }
  writer.join();
  EXPECT_EQ(saveFailures, 0);
  EXPECT_GE(total, kReads);
  EXPECT_EQ(mixed, 0) << "mixed records in " << total << " reads";
}

// An agent killed with SIGKILL in the middle of a save leaves the record as one whole
// save: what the next start launches is never half the one and half the other. The test
// sends a save and kills the agent as soon as the store shows the first value of it.
TEST_F(ZentavelRecords, AKillDuringASaveLeavesTheRecordOneWholeSave) {
  constexpr int kRounds = 10;
  int mixed = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    if (round > 0) {
      StartAgent();
      LogOn(admin_, "admin", "AdminPw");
    }
    const ServerSettingsRequest& before = kWholeSaves[round % 2];
    const ServerSettingsRequest& during = kWholeSaves[(round + 1) % 2];
    ASSERT_EQ(Send(admin_, before).result, 1u);
    CMessageBuffer request;
    ASSERT_EQ(BuildServerSettingsRequest(during, request), 1);
    ASSERT_TRUE(admin_.Send(request));
    // Every value differs between the two saves: the first one seen changed means the
    // agent is writing the second.
    RegCloseHives();
    HKEY record = nullptr;
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, RecordPath(kGame).c_str(), 0, KEY_QUERY_VALUE, &record),
              ERROR_SUCCESS);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    for (;;) {
      uint32_t autoStart = 0;
      uint32_t size = sizeof autoStart;
      if (RegQueryValueEx(record, kAutoStartValue, nullptr, nullptr, reinterpret_cast<uint8_t*>(&autoStart),
                          &size) == ERROR_SUCCESS &&
          autoStart == during.autoStart) {
        break;
      }
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the save never reached the store";
    }
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    RegCloseKey(record);
    admin_.Close();

    RegCloseHives();
    ServerSettingsReply stored;
    ASSERT_EQ(LoadServerSettings(kGame, &stored), 1);
    bool whole = false;
    for (const ServerSettingsRequest& save : kWholeSaves) {
      whole = whole || (stored.autoStart == save.autoStart && stored.priorityClass == save.priorityClass &&
                        stored.affinityMask == save.affinityMask && stored.text == save.text);
    }
    if (!whole) ++mixed;
    RegCloseHives();
  }
  EXPECT_EQ(mixed, 0) << "a mixed record after " << mixed << " of " << kRounds << " kills";
}

}  // namespace
