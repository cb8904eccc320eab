#include "shared/protocol_records.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Little-endian fields written by hand, so the expected bytes do not come from the code
// under test.
void Le16(Bytes& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
void Le32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void Str(Bytes& b, const std::string& s) {
  b.insert(b.end(), s.begin(), s.end());
  b.push_back(0);
}
void Zeros(Bytes& b, size_t n) { b.insert(b.end(), n, 0); }
void Server(Bytes& b, uint32_t address, uint16_t port) {
  Le32(b, address);
  Le16(b, port);
}

Bytes Header(uint32_t code, uint16_t length, uint32_t result = 0, uint32_t status = 0) {
  Bytes b;
  Le32(b, kProtocolSignature);
  Le16(b, length);
  Le32(b, code);
  Le32(b, result);
  Le32(b, status);
  return b;
}

Bytes Message(const CMessageBuffer& out) {
  return Bytes(out.GetBase(), out.GetBase() + out.GetUsed());
}

// The request header as the agent decoded it; status 7 shows which replies keep it.
MessageHeader Request(uint32_t code, uint32_t status = 0) {
  MessageHeader header;
  header.signature = kProtocolSignature;
  header.length = 99;
  header.code = code;
  header.status = status;
  return header;
}

const ServerId kServer{0x0100007F, 27015};  // 127.0.0.1:27015

CredentialBlock SampleBlock() {
  CredentialBlock block;
  for (size_t i = 0; i < sizeof block.bytes; ++i) block.bytes[i] = static_cast<uint8_t>(i * 7);
  return block;
}

CScheduledEvent SampleEvent() {
  CScheduledEvent event;
  event.id = 5;
  event.SetName("E");
  event.type = RecurDaily;
  event.interval = 1;
  event.weekdayMask = 0;
  event.start = SYSTEMTIME{2024, 1, 1, 15, 9, 0, 0, 0};
  event.next = event.start;
  event.SetActive(true);
  event.SetScript("S");
  return event;
}

Bytes SampleEventRecord(bool withScript) {
  Bytes b;
  Le32(b, 5);
  Str(b, "E");
  b.push_back(1);
  Le32(b, 1);
  Le32(b, 0);
  for (int t = 0; t < 2; ++t) {
    for (uint16_t v : {2024, 1, 1, 15, 9, 0, 0, 0}) Le16(b, v);
  }
  Le32(b, 0);
  Zeros(b, 16);
  Le32(b, 1);
  if (withScript) Str(b, "S");
  return b;
}

// ---------------------------------------------------------------------------------------
// Every message pinned by its bytes

struct PinnedCase {
  const char* what;
  std::function<int(CMessageBuffer&)> build;
  std::function<Bytes()> expected;
};

void PrintTo(const PinnedCase& c, std::ostream* os) { *os << c.what; }

class PinnedMessage : public testing::TestWithParam<PinnedCase> {};

TEST_P(PinnedMessage, BuildsTheExactBytes) {
  const PinnedCase& c = GetParam();
  uint8_t small[8];  // caller memory too small for any message: the builder grows out of it
  CMessageBuffer out(small, sizeof small);
  ASSERT_EQ(c.build(out), 1);
  const Bytes expected = c.expected();
  EXPECT_EQ(Message(out), expected);
  ASSERT_GE(expected.size(), 6u);
  EXPECT_EQ(expected[4] | expected[5] << 8, static_cast<int>(expected.size()))
      << "the length field says the whole message";
}

const PinnedCase kPinnedCases[] = {
    {"logon request", [](CMessageBuffer& out) { return BuildLogonRequest(SampleBlock(), out); },
     [] {
       Bytes b = Header(ReqLogon, 418);
       const CredentialBlock block = SampleBlock();
       b.insert(b.end(), block.bytes, block.bytes + sizeof block.bytes);
       return b;
     }},
    {"logoff request", [](CMessageBuffer& out) { return BuildPlainRequest(ReqLogoff, out); },
     [] { return Header(ReqLogoff, 18); }},
    {"list servers request",
     [](CMessageBuffer& out) { return BuildPlainRequest(ReqListServers, out); },
     [] {
       return Bytes{0x88, 0x88, 0x00, 0x30, 0x12, 0x00, 0x07, 0x01, 0x00,
                    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
     }},
    {"peer address request", [](CMessageBuffer& out) { return BuildPeerAddressRequest(out); },
     [] {
       Bytes b = Header(ReqPeerAddress, 26);
       Zeros(b, 8);
       return b;
     }},
    {"start server request",
     [](CMessageBuffer& out) { return BuildServerRequest(ReqStartServer, kServer, out); },
     [] {
       return Bytes{0x88, 0x88, 0x00, 0x30, 0x18, 0x00, 0x03, 0x01, 0x00, 0x00, 0x00, 0x00,
                    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x7F, 0x00, 0x00, 0x01, 0x87, 0x69};
     }},
    {"console command request",
     [](CMessageBuffer& out) { return BuildConsoleCommandRequest(kServer, "status\n", out); },
     [] {
       Bytes b = Header(ReqConsoleCommand, 536);
       Server(b, 0x0100007F, 27015);
       Str(b, "status\n");
       Zeros(b, 536 - b.size());
       return b;
     }},
    {"list games request",
     [](CMessageBuffer& out) {
       return BuildListGamesRequest(FILETIME{0x11223344, 0x01D9AABB}, out);
     },
     [] {
       Bytes b = Header(ReqListGames, 26);
       Le32(b, 0x11223344);
       Le32(b, 0x01D9AABB);
       return b;
     }},
    {"server settings request",
     [](CMessageBuffer& out) {
       ServerSettingsRequest request;
       request.server = kServer;
       request.operation = SettingsWrite;
       request.autoStart = 1;
       request.affinityMask = 3;
       request.priorityClass = 0x80;
       request.text = "q3\nmap=q3dm17\ts\n";
       return BuildServerSettingsRequest(request, out);
     },
     [] {
       Bytes b = Header(ReqServerSettings, 43 + 16);
       Server(b, 0x0100007F, 27015);
       Le32(b, 1);
       Le32(b, 0);
       Le32(b, 1);
       Le16(b, 3);
       Le32(b, 0x80);
       Str(b, "q3\nmap=q3dm17\ts\n");
       return b;
     }},
    {"set user request",
     [](CMessageBuffer& out) {
       SetUserRequest request;
       request.rights = 0x30;
       request.flags = SetUserCreate | SetUserAllowed | SetUserPassword | SetUserRights;
       request.credentials = SampleBlock();
       request.allowed = {kServer, ServerId{0, 28000}};
       return BuildSetUserRequest(request, out);
     },
     [] {
       Bytes b = Header(ReqSetUser, 1630);
       Le32(b, 0x30);
       Le32(b, 29);
       const CredentialBlock block = SampleBlock();
       b.insert(b.end(), block.bytes, block.bytes + sizeof block.bytes);
       Le32(b, 2);
       Server(b, 0x0100007F, 27015);
       Server(b, 0, 28000);
       Zeros(b, 1630 - b.size());
       return b;
     }},
    {"get user request", [](CMessageBuffer& out) { return BuildGetUserRequest("admin", out); },
     [] {
       Bytes b = Header(ReqGetUser, 24);
       Str(b, "admin");
       return b;
     }},
    {"list schedule request",
     [](CMessageBuffer& out) { return BuildPlainRequest(ReqListSchedule, out); },
     [] { return Header(ReqListSchedule, 18); }},
    {"get event request",
     [](CMessageBuffer& out) { return BuildEventIdRequest(ReqGetEvent, 0x0A0B0C0D, out); },
     [] {
       Bytes b = Header(ReqGetEvent, 22);
       Le32(b, 0x0A0B0C0D);
       return b;
     }},
    {"run event request",
     [](CMessageBuffer& out) { return BuildEventIdRequest(ReqRunEvent, 9, out); },
     [] {
       Bytes b = Header(ReqRunEvent, 22);
       Le32(b, 9);
       return b;
     }},
    {"save event request",
     [](CMessageBuffer& out) { return BuildSaveEventRequest(SampleEvent(), out); },
     [] {
       const Bytes record = SampleEventRecord(true);
       Bytes b = Header(ReqSaveEvent, static_cast<uint16_t>(18 + record.size()));
       b.insert(b.end(), record.begin(), record.end());
       return b;
     }},

    {"header-only reply",
     [](CMessageBuffer& out) {
       return BuildHeaderReply(Request(ReqStartServer), 0, StatusAlreadyRunning, out);
     },
     [] { return Header(ReqStartServer, 18, 0, StatusAlreadyRunning); }},
    {"peer address reply keeps the status as sent",
     [](CMessageBuffer& out) {
       return BuildPeerAddressReply(Request(ReqPeerAddress, 7), 0x0A00000A, out);
     },
     [] {
       Bytes b = Header(ReqPeerAddress, 26, 1, 7);
       Le32(b, 0x0A00000A);
       Zeros(b, 4);
       return b;
     }},
    {"read console reply",
     [](CMessageBuffer& out) {
       return BuildReadConsoleReply(Request(ReqReadConsole), "hi\n", out);
     },
     [] {
       Bytes b = Header(ReqReadConsole, 29, 1, StatusOk);
       Zeros(b, 6);
       Str(b, "hi\n");
       Zeros(b, 1);
       return b;
     }},
    {"read console reply of an empty text has 26 bytes",
     [](CMessageBuffer& out) { return BuildReadConsoleReply(Request(ReqReadConsole), "", out); },
     [] {
       Bytes b = Header(ReqReadConsole, 26, 1, StatusOk);
       Zeros(b, 8);
       return b;
     }},
    {"ping reply",
     [](CMessageBuffer& out) {
       const uint8_t ping[] = {'a', '=', '1', 0, 0};
       return BuildPingReply(Request(ReqPingServer, 7), kServer, 1, ping, sizeof ping, out);
     },
     [] {
       Bytes b = Header(ReqPingServer, 29, 1, 7);
       Server(b, 0x0100007F, 27015);
       b.insert(b.end(), {'a', '=', '1', 0, 0});
       return b;
     }},
    {"ping reply without a query object",
     [](CMessageBuffer& out) {
       return BuildPingReply(Request(ReqPingServer), kServer, 0, nullptr, 0, out);
     },
     [] {
       Bytes b = Header(ReqPingServer, 24, 0, 0);
       Server(b, 0x0100007F, 27015);
       return b;
     }},
    {"list servers reply",
     [](CMessageBuffer& out) {
       return BuildListServersReply(Request(ReqListServers), {kServer, ServerId{0, 27960}}, out);
     },
     [] {
       Bytes b = Header(ReqListServers, 34, 1, StatusOk);
       Le32(b, 2);
       Server(b, 0x0100007F, 27015);
       Server(b, 0, 27960);
       return b;
     }},
    {"diagnostics reply with 2 processors has 38 bytes",
     [](CMessageBuffer& out) {
       DiagnosticsReply reply;
       reply.totalMemory = 0x40000000;
       reply.availableMemory = 0x10000000;
       reply.usage = {12, 0xFFFFFFFF};
       return BuildDiagnosticsReply(Request(ReqDiagnostics), reply, out);
     },
     [] {
       Bytes b = Header(ReqDiagnostics, 38, 1, StatusOk);
       Le32(b, 0x40000000);
       Le32(b, 0x10000000);
       Le32(b, 2);
       Le32(b, 12);
       Le32(b, 0xFFFFFFFF);
       return b;
     }},
    {"system info reply",
     [](CMessageBuffer& out) {
       SystemInfoReply reply;
       reply.majorVersion = 6;
       reply.minorVersion = 1;
       reply.buildNumber = 7601;
       reply.platformId = 2;
       reply.serverEdition = 1;
       reply.totalMemory = 0x7FFF0000;
       reply.processorCount = 4;
       std::memcpy(reply.vendor, "GenuineIntel", 12);
       reply.clockMhz = 2400;
       reply.featureBits = 1u << 23;
       reply.processorSignature = 0x306A9;
       reply.computerName = "HOST";
       reply.processorName = "CPU";
       return BuildSystemInfoReply(Request(ReqSystemInfo), reply, out);
     },
     [] {
       Bytes b = Header(ReqSystemInfo, 71 + 8, 1, StatusOk);
       for (uint32_t v : {6u, 1u, 7601u, 2u, 1u, 0x7FFF0000u, 4u}) Le32(b, v);
       const std::string vendor = "GenuineIntel";
       b.insert(b.end(), vendor.begin(), vendor.end());
       Le32(b, 2400);
       Le32(b, 1u << 23);
       Le32(b, 0x306A9);
       Str(b, "HOST\nCPU");
       return b;
     }},
    {"list games reply, unchanged, has 27 bytes",
     [](CMessageBuffer& out) {
       GameListReply reply;
       reply.iniTime = FILETIME{1, 2};
       return BuildListGamesReply(Request(ReqListGames), reply, out);
     },
     [] {
       Bytes b = Header(ReqListGames, 27, 1, StatusOk);
       Le32(b, 1);
       Le32(b, 2);
       b.push_back(0);
       return b;
     }},
    {"list games reply, changed",
     [](CMessageBuffer& out) {
       GameListReply reply;
       reply.iniTime = FILETIME{1, 2};
       reply.changed = true;
       reply.processorCount = 2;
       reply.addresses = {0x0100000A, 0x0200000A};
       reply.games.push_back({"q3", "id3", "q3.gof", "baseq3,missionpack", {0xAB, 0xCD}});
       reply.games.push_back({"hl", "", "hl.gof", "", {}});
       return BuildListGamesReply(Request(ReqListGames), reply, out);
     },
     [] {
       Bytes entries;
       Str(entries, "q3");
       Str(entries, "id3");
       Str(entries, "q3.gof");
       Str(entries, "baseq3,missionpack");
       Le32(entries, 2);
       entries.insert(entries.end(), {0xAB, 0xCD});
       Str(entries, "hl");
       Str(entries, "");
       Str(entries, "hl.gof");
       Str(entries, "");
       Le32(entries, 0);
       entries.push_back(0);
       Bytes b = Header(ReqListGames, static_cast<uint16_t>(81 + entries.size()), 1, StatusOk);
       Le32(b, 1);
       Le32(b, 2);
       b.push_back(1);
       Le32(b, 1);
       Le32(b, 0);
       Le16(b, 2);
       Le32(b, 2);
       Le32(b, 0x0100000A);
       Le32(b, 0x0200000A);
       Zeros(b, 32);
       b.insert(b.end(), entries.begin(), entries.end());
       return b;
     }},
    {"server settings reply",
     [](CMessageBuffer& out) {
       ServerSettingsReply reply;
       reply.running = 1;
       reply.autoStart = 1;
       reply.priorityClass = 0x20;
       reply.affinityMask = 1;
       reply.text = "q3\n";
       return BuildServerSettingsReply(Request(ReqServerSettings), reply, out);
     },
     [] {
       Bytes b = Header(ReqServerSettings, 39 + 3, 1, StatusOk);
       Zeros(b, 6);
       Le32(b, 1);
       Le32(b, 1);
       Le32(b, 0x20);
       Le16(b, 1);
       Str(b, "q3\n");
       return b;
     }},
    {"server settings reply, not found, has 40 bytes",
     [](CMessageBuffer& out) {
       return BuildServerSettingsNotFoundReply(Request(ReqServerSettings), out);
     },
     [] {
       Bytes b = Header(ReqServerSettings, 40, 0, StatusServerNotFound);
       Zeros(b, 22);
       return b;
     }},
    {"get user reply with 3 servers has 144 bytes",
     [](CMessageBuffer& out) {
       GetUserReply reply;
       reply.rights = RightStartGames | RightStopGames;
       reply.name = "bob";
       reply.allowed = {kServer, ServerId{0, 1}, ServerId{0x0200000A, 2}};
       return BuildGetUserReply(Request(ReqGetUser), reply, 1, StatusOk, out);
     },
     [] {
       Bytes b = Header(ReqGetUser, 144, 1, StatusOk);
       Le32(b, 0x18);
       Str(b, "bob");
       Zeros(b, 96);
       Le32(b, 3);
       Server(b, 0x0100007F, 27015);
       Server(b, 0, 1);
       Server(b, 0x0200000A, 2);
       return b;
     }},
    {"list users reply",
     [](CMessageBuffer& out) {
       return BuildListUsersReply(Request(ReqListUsers), {"admin", "bob"}, out);
     },
     [] {
       Bytes b = Header(ReqListUsers, 18 + 6 + 4 + 1, 1, StatusOk);
       Str(b, "admin");
       Str(b, "bob");
       b.push_back(0);
       return b;
     }},
    {"list users reply without users has 19 bytes",
     [](CMessageBuffer& out) { return BuildListUsersReply(Request(ReqListUsers), {}, out); },
     [] {
       Bytes b = Header(ReqListUsers, 19, 1, StatusOk);
       b.push_back(0);
       return b;
     }},
    {"list schedule reply",
     [](CMessageBuffer& out) {
       CScheduleList list;
       list.Append(SampleEvent());
       return BuildListScheduleReply(Request(ReqListSchedule, 7), &list, out);
     },
     [] {
       const Bytes record = SampleEventRecord(false);
       Bytes b = Header(ReqListSchedule, static_cast<uint16_t>(22 + record.size()), 1, 7);
       Le32(b, 1);
       b.insert(b.end(), record.begin(), record.end());
       return b;
     }},
    {"list schedule reply, schedule not read",
     [](CMessageBuffer& out) {
       return BuildListScheduleReply(Request(ReqListSchedule), nullptr, out);
     },
     [] { return Header(ReqListSchedule, 18, 0, 0); }},
    {"get event reply",
     [](CMessageBuffer& out) {
       const CScheduledEvent event = SampleEvent();
       return BuildGetEventReply(Request(ReqGetEvent), &event, out);
     },
     [] {
       const Bytes record = SampleEventRecord(true);
       Bytes b = Header(ReqGetEvent, static_cast<uint16_t>(18 + record.size()), 1, 0);
       b.insert(b.end(), record.begin(), record.end());
       return b;
     }},
    {"get event reply for an unknown id has 18 bytes",
     [](CMessageBuffer& out) { return BuildGetEventReply(Request(ReqGetEvent), nullptr, out); },
     [] { return Header(ReqGetEvent, 18, 0, 0); }},
};

INSTANTIATE_TEST_SUITE_P(EveryRecord, PinnedMessage, testing::ValuesIn(kPinnedCases));

// ---------------------------------------------------------------------------------------
// Built and read back

// The message in a heap block of exactly its size, so a read past it is a sanitizer report.
struct Exact {
  explicit Exact(const CMessageBuffer& out) : bytes(Message(out)) {}
  explicit Exact(Bytes b) : bytes(std::move(b)) {}
  const uint8_t* data() const { return bytes.data(); }
  size_t size() const { return bytes.size(); }
  Bytes bytes;
};

TEST(RequestRecords, ReadBackWhatWasBuilt) {
  CMessageBuffer out;

  ASSERT_TRUE(BuildLogonRequest(SampleBlock(), out));
  CredentialBlock block{};
  ASSERT_TRUE(ReadLogonRequest(Exact(out).data(), out.GetUsed(), &block));
  EXPECT_EQ(std::memcmp(block.bytes, SampleBlock().bytes, sizeof block.bytes), 0);

  ASSERT_TRUE(BuildPeerAddressRequest(out));
  EXPECT_TRUE(ReadPeerAddressRequest(Exact(out).data(), out.GetUsed()));

  for (uint32_t code :
       {ReqReadConsole, ReqStopServer, ReqStartServer, ReqIsServerRunning, ReqPingServer}) {
    ASSERT_TRUE(BuildServerRequest(code, kServer, out));
    ServerId server;
    const Exact message(out);
    ASSERT_TRUE(ReadServerRequest(message.data(), message.size(), &server));
    EXPECT_EQ(server, kServer);
  }

  ASSERT_TRUE(BuildConsoleCommandRequest(ServerId{kAgentServerAddress, 0}, "help", out));
  {
    const Exact message(out);
    ServerId server;
    char text[kMaxConsoleCommandText + 1];
    ASSERT_TRUE(ReadConsoleCommandRequest(message.data(), message.size(), &server, text));
    EXPECT_EQ(server, (ServerId{kAgentServerAddress, 0}));
    EXPECT_STREQ(text, "help");
  }

  ASSERT_TRUE(BuildListGamesRequest(FILETIME{7, 8}, out));
  {
    const Exact message(out);
    FILETIME time{};
    ASSERT_TRUE(ReadListGamesRequest(message.data(), message.size(), &time));
    EXPECT_EQ(time.dwLowDateTime, 7u);
    EXPECT_EQ(time.dwHighDateTime, 8u);
  }

  ServerSettingsRequest settings;
  settings.server = kServer;
  settings.operation = SettingsWrite;
  settings.autoStart = 1;
  settings.affinityMask = 6;
  settings.priorityClass = 0x100;
  settings.text = "hl\nmaxplayers=16\n";
  ASSERT_TRUE(BuildServerSettingsRequest(settings, out));
  {
    const Exact message(out);
    ServerSettingsRequest read;
    ASSERT_TRUE(ReadServerSettingsRequest(message.data(), message.size(), &read));
    EXPECT_EQ(read.server, kServer);
    EXPECT_EQ(read.operation, static_cast<uint32_t>(SettingsWrite));
    EXPECT_EQ(read.autoStart, 1u);
    EXPECT_EQ(read.affinityMask, 6u);
    EXPECT_EQ(read.priorityClass, 0x100u);
    EXPECT_EQ(read.text, settings.text);
  }

  SetUserRequest setUser;
  setUser.rights = RightsAll;
  setUser.flags = SetUserDelete;
  setUser.credentials = SampleBlock();
  setUser.allowed.assign(10, kServer);
  ASSERT_TRUE(BuildSetUserRequest(setUser, out));
  {
    const Exact message(out);
    SetUserRequest read;
    ASSERT_TRUE(ReadSetUserRequest(message.data(), message.size(), &read));
    EXPECT_EQ(read.rights, RightsAll);
    EXPECT_EQ(read.flags, static_cast<uint32_t>(SetUserDelete));
    EXPECT_EQ(std::memcmp(read.credentials.bytes, setUser.credentials.bytes, kCredentialBlockSize),
              0);
    EXPECT_EQ(read.allowed, setUser.allowed);
  }

  ASSERT_TRUE(BuildGetUserRequest("operator", out));
  {
    const Exact message(out);
    std::string name;
    ASSERT_TRUE(ReadGetUserRequest(message.data(), message.size(), &name));
    EXPECT_EQ(name, "operator");
  }

  for (uint32_t code : {ReqGetEvent, ReqDeleteEvent, ReqRunEvent}) {
    ASSERT_TRUE(BuildEventIdRequest(code, 42, out));
    const Exact message(out);
    uint32_t id = 0;
    ASSERT_TRUE(ReadEventIdRequest(message.data(), message.size(), &id));
    EXPECT_EQ(id, 42u);
  }

  ASSERT_TRUE(BuildSaveEventRequest(SampleEvent(), out));
  {
    const Exact message(out);
    CScheduledEvent event;
    ASSERT_TRUE(ReadSaveEventRequest(message.data(), message.size(), &event));
    EXPECT_EQ(event.id, 5u);
    EXPECT_STREQ(event.name, "E");
    EXPECT_STREQ(event.GetScriptText(), "S");
  }
}

TEST(ReplyRecords, ReadBackWhatWasBuilt) {
  CMessageBuffer out;

  ASSERT_TRUE(BuildPeerAddressReply(Request(ReqPeerAddress), 0x0A00000A, out));
  uint32_t address = 0;
  ASSERT_TRUE(ReadPeerAddressReply(Exact(out).data(), out.GetUsed(), &address));
  EXPECT_EQ(address, 0x0A00000Au);

  ASSERT_TRUE(BuildReadConsoleReply(Request(ReqReadConsole), "line 1\nline 2\n", out));
  {
    const Exact message(out);
    std::string text;
    ASSERT_TRUE(ReadReadConsoleReply(message.data(), message.size(), &text));
    EXPECT_EQ(text, "line 1\nline 2\n");
  }

  const std::string ping(2024, 'p');
  ASSERT_TRUE(BuildPingReply(Request(ReqPingServer), kServer, 1,
                             reinterpret_cast<const uint8_t*>(ping.data()), ping.size(), out));
  {
    const Exact message(out);
    std::vector<uint8_t> read(2048);
    size_t size = read.size();
    ASSERT_TRUE(ReadPingReply(message.data(), message.size(), read.data(), &size));
    EXPECT_EQ(size, 2024u);
    size = 100;  // the caller's room cuts it
    ASSERT_TRUE(ReadPingReply(message.data(), message.size(), read.data(), &size));
    EXPECT_EQ(size, 100u);
  }

  std::vector<ServerId> servers;
  for (uint16_t port = 1; port <= 250; ++port) servers.push_back(ServerId{0, port});
  ASSERT_TRUE(BuildListServersReply(Request(ReqListServers), servers, out));
  EXPECT_EQ(out.GetUsed(), 22u + 6 * 200) << "at most 200 entries";
  {
    const Exact message(out);
    std::vector<ServerId> read;
    ASSERT_TRUE(ReadListServersReply(message.data(), message.size(), &read));
    ASSERT_EQ(read.size(), 200u);
    EXPECT_EQ(read.back(), (ServerId{0, 200}));
  }

  DiagnosticsReply diagnostics;
  diagnostics.totalMemory = 1000;
  diagnostics.availableMemory = 500;
  diagnostics.usage = {1, 2, 3, 4};
  ASSERT_TRUE(BuildDiagnosticsReply(Request(ReqDiagnostics), diagnostics, out));
  {
    const Exact message(out);
    DiagnosticsReply read;
    ASSERT_TRUE(ReadDiagnosticsReply(message.data(), message.size(), &read));
    EXPECT_EQ(read.totalMemory, 1000u);
    EXPECT_EQ(read.availableMemory, 500u);
    EXPECT_EQ(read.usage, diagnostics.usage);
  }

  SystemInfoReply info;
  info.majorVersion = 5;
  info.buildNumber = 2195;
  info.platformId = 2;
  info.processorCount = 2;
  std::memcpy(info.vendor, "AuthenticAMD", 12);
  info.clockMhz = 1800;
  info.computerName = "GAMEBOX";
  info.processorName = "Some CPU\nwith a second line";
  ASSERT_TRUE(BuildSystemInfoReply(Request(ReqSystemInfo), info, out));
  {
    const Exact message(out);
    SystemInfoReply read;
    ASSERT_TRUE(ReadSystemInfoReply(message.data(), message.size(), &read));
    EXPECT_EQ(read.majorVersion, 5u);
    EXPECT_EQ(read.buildNumber, 2195u);
    EXPECT_EQ(read.processorCount, 2u);
    EXPECT_STREQ(read.vendor, "AuthenticAMD");
    EXPECT_EQ(read.clockMhz, 1800u);
    EXPECT_EQ(read.computerName, "GAMEBOX");
    EXPECT_EQ(read.processorName, "Some CPU\nwith a second line");
  }
  std::memcpy(info.vendor, "Short", 6);  // a shorter vendor is padded with zeros
  ASSERT_TRUE(BuildSystemInfoReply(Request(ReqSystemInfo), info, out));
  {
    const Exact message(out);
    SystemInfoReply read;
    ASSERT_TRUE(ReadSystemInfoReply(message.data(), message.size(), &read));
    EXPECT_STREQ(read.vendor, "Short");
  }

  ServerSettingsReply settings;
  settings.running = 1;
  settings.autoStart = 0;
  settings.priorityClass = 0x40;
  settings.affinityMask = 2;
  settings.text = "ut\nport=7777\n";
  ASSERT_TRUE(BuildServerSettingsReply(Request(ReqServerSettings), settings, out));
  {
    const Exact message(out);
    ServerSettingsReply read;
    ASSERT_TRUE(ReadServerSettingsReply(message.data(), message.size(), &read));
    EXPECT_EQ(read.running, 1u);
    EXPECT_EQ(read.priorityClass, 0x40u);
    EXPECT_EQ(read.affinityMask, 2u);
    EXPECT_EQ(read.text, settings.text);
  }

  GetUserReply user;
  user.rights = RightAllServers;
  user.name = std::string(99, 'u');
  user.allowed = {kServer};
  ASSERT_TRUE(BuildGetUserReply(Request(ReqGetUser), user, 0, StatusUserNotFound, out));
  {
    const Exact message(out);
    MessageHeader header;
    ASSERT_TRUE(ReadMessageHeader(message.data(), message.size(), &header));
    EXPECT_EQ(header.result, 0u);
    EXPECT_EQ(header.status, static_cast<uint32_t>(StatusUserNotFound));
    GetUserReply read;
    ASSERT_TRUE(ReadGetUserReply(message.data(), message.size(), &read));
    EXPECT_EQ(read.rights, static_cast<uint32_t>(RightAllServers));
    EXPECT_EQ(read.name, user.name);
    EXPECT_EQ(read.allowed, user.allowed);
  }

  ASSERT_TRUE(BuildListUsersReply(Request(ReqListUsers), {"admin", "", "guest"}, out));
  {
    const Exact message(out);
    std::vector<std::string> names;
    ASSERT_TRUE(ReadListUsersReply(message.data(), message.size(), &names));
    EXPECT_EQ(names, (std::vector<std::string>{"admin", "guest"})) << "an empty name is left out";
  }

  CScheduleList list;
  CScheduledEvent second = SampleEvent();
  second.id = 6;
  list.Append(SampleEvent());
  list.Append(second);
  ASSERT_TRUE(BuildListScheduleReply(Request(ReqListSchedule), &list, out));
  {
    const Exact message(out);
    CScheduleList read;
    ASSERT_EQ(ReadListScheduleReply(message.data(), message.size(), &read), 1);
    ASSERT_EQ(read.GetCount(), 2u);
    EXPECT_FALSE(read.begin()->HasScript());
    EXPECT_EQ(std::next(read.begin())->id, 6u);
  }

  const CScheduledEvent event = SampleEvent();
  ASSERT_TRUE(BuildGetEventReply(Request(ReqGetEvent), &event, out));
  {
    const Exact message(out);
    CScheduledEvent read;
    ASSERT_TRUE(ReadGetEventReply(message.data(), message.size(), &read));
    EXPECT_EQ(read.id, 5u);
    EXPECT_STREQ(read.GetScriptText(), "S");
  }
}

TEST(ReplyRecords, GameListReadsBackAndStaysWhole) {
  GameListReply reply;
  reply.iniTime = FILETIME{9, 9};
  reply.changed = true;
  reply.processorCount = 8;
  reply.addresses = {1, 2, 3};
  reply.games.push_back({"", "x", "x.gof", "", {}});  // cannot be carried: left out
  for (int i = 0; i < 5; ++i) {
    GameListEntry game{"game" + std::to_string(i), "engine", "g.gof", "a,b",
                       std::vector<uint8_t>(9000, static_cast<uint8_t>(i))};
    reply.games.push_back(game);
  }
  CMessageBuffer out;
  size_t written = 0;
  ASSERT_TRUE(BuildListGamesReply(Request(ReqListGames), reply, out, &written));
  EXPECT_EQ(written, 3u) << "three bitmaps of 9000 bytes fit in 32000, a fourth does not";
  EXPECT_LE(out.GetUsed(), kGameListFixedSize + kMaxGameListEntryBytes);

  const Exact message(out);
  GameListReply read;
  ASSERT_EQ(ReadListGamesReply(message.data(), message.size(), &read), 1);
  EXPECT_TRUE(read.changed);
  EXPECT_EQ(read.processorCount, 8u);
  EXPECT_EQ(read.addresses, (std::vector<uint32_t>{1, 2, 3}));
  ASSERT_EQ(read.games.size(), 3u);
  EXPECT_EQ(read.games[2].gameId, "game2");
  EXPECT_EQ(read.games[2].subfolders, "a,b");
  EXPECT_EQ(read.games[2].bitmap, std::vector<uint8_t>(9000, 2));

  // The console's limits per text.
  GameListReply longTexts;
  longTexts.changed = true;
  longTexts.games.push_back({std::string(300, 'i'),
                             std::string(300, 'e'),
                             std::string(120, 'g'),
                             std::string(5000, 's'),
                             {}});
  ASSERT_TRUE(BuildListGamesReply(Request(ReqListGames), longTexts, out));
  const Exact longMessage(out);
  ASSERT_EQ(ReadListGamesReply(longMessage.data(), longMessage.size(), &read), 1);
  ASSERT_EQ(read.games.size(), 1u);
  EXPECT_EQ(read.games[0].gameId.size(), 255u);
  EXPECT_EQ(read.games[0].engine.size(), 255u);
  EXPECT_EQ(read.games[0].gofFile.size(), 99u);
  EXPECT_EQ(read.games[0].subfolders.size(), 4095u);

  reply.addresses.assign(11, 1);
  EXPECT_EQ(BuildListGamesReply(Request(ReqListGames), reply, out), 0);
}

// ---------------------------------------------------------------------------------------
// Short, cut and oversized messages

struct RequestReaderCase {
  const char* what;
  std::function<int(CMessageBuffer&)> build;
  std::function<int(const uint8_t*, size_t)> read;
  size_t minimum;  // the record's size
};

void PrintTo(const RequestReaderCase& c, std::ostream* os) { *os << c.what; }

const RequestReaderCase kRequestReaders[] = {
    {"logon", [](CMessageBuffer& out) { return BuildLogonRequest(SampleBlock(), out); },
     [](const uint8_t* m, size_t n) {
       CredentialBlock block;
       return ReadLogonRequest(m, n, &block);
     },
     418},
    {"peer address", [](CMessageBuffer& out) { return BuildPeerAddressRequest(out); },
     [](const uint8_t* m, size_t n) { return ReadPeerAddressRequest(m, n); }, 26},
    {"server", [](CMessageBuffer& out) { return BuildServerRequest(ReqStopServer, kServer, out); },
     [](const uint8_t* m, size_t n) {
       ServerId server;
       return ReadServerRequest(m, n, &server);
     },
     24},
    {"console command",
     [](CMessageBuffer& out) { return BuildConsoleCommandRequest(kServer, "say hi", out); },
     [](const uint8_t* m, size_t n) {
       ServerId server;
       char text[kMaxConsoleCommandText + 1];
       return ReadConsoleCommandRequest(m, n, &server, text);
     },
     536},
    {"list games",
     [](CMessageBuffer& out) {
       return BuildListGamesRequest(FILETIME{1, 1}, out);
     },
     [](const uint8_t* m, size_t n) {
       FILETIME time;
       return ReadListGamesRequest(m, n, &time);
     },
     26},
    {"server settings write",
     [](CMessageBuffer& out) {
       ServerSettingsRequest request;
       request.operation = SettingsWrite;
       return BuildServerSettingsRequest(request, out);
     },
     [](const uint8_t* m, size_t n) {
       ServerSettingsRequest request;
       return ReadServerSettingsRequest(m, n, &request);
     },
     43},
    {"set user",
     [](CMessageBuffer& out) {
       SetUserRequest request;
       return BuildSetUserRequest(request, out);
     },
     [](const uint8_t* m, size_t n) {
       SetUserRequest request;
       return ReadSetUserRequest(m, n, &request);
     },
     1630},
    {"get user", [](CMessageBuffer& out) { return BuildGetUserRequest("", out); },
     [](const uint8_t* m, size_t n) {
       std::string name;
       return ReadGetUserRequest(m, n, &name);
     },
     19},
    {"event id", [](CMessageBuffer& out) { return BuildEventIdRequest(ReqDeleteEvent, 1, out); },
     [](const uint8_t* m, size_t n) {
       uint32_t id;
       return ReadEventIdRequest(m, n, &id);
     },
     22},
    {"save event", [](CMessageBuffer& out) { return BuildSaveEventRequest(SampleEvent(), out); },
     [](const uint8_t* m, size_t n) {
       CScheduledEvent event;
       return ReadSaveEventRequest(m, n, &event);
     },
     18 + SampleEventRecord(true).size()},
};

class RequestReader : public testing::TestWithParam<RequestReaderCase> {};

Bytes WithLength(Bytes message, size_t length) {
  message[4] = static_cast<uint8_t>(length);
  message[5] = static_cast<uint8_t>(length >> 8);
  return message;
}

TEST_P(RequestReader, RefusesShortCutAndOversizedRequests) {
  const RequestReaderCase& c = GetParam();
  CMessageBuffer out;
  ASSERT_TRUE(c.build(out));
  const Bytes whole = Message(out);
  ASSERT_EQ(whole.size(), c.minimum);
  EXPECT_EQ(c.read(Exact(whole).data(), whole.size()), 1);

  // Shorter than the record: every length below it, with the bytes to match.
  for (size_t length = 0; length < c.minimum; ++length) {
    Bytes cut(whole.begin(), whole.begin() + static_cast<long>(length));
    if (length >= 6) cut = WithLength(cut, length);
    const Exact message(cut);
    EXPECT_EQ(c.read(cut.empty() ? nullptr : message.data(), message.size()), 0) << length;
  }
  // A length field that claims more than was received.
  {
    const Bytes claimed = WithLength(whole, whole.size() + 1);
    EXPECT_EQ(c.read(Exact(claimed).data(), claimed.size()), 0);
  }
  // Longer than the agent's room: never a request, whatever the bytes held.
  {
    Bytes big = whole;
    big.resize(kAgentRequestRoom + 1, 0);
    big = WithLength(big, big.size());
    EXPECT_EQ(c.read(Exact(big).data(), big.size()), 0);
  }
  // Bytes after the message are not part of it: a received area holds more.
  {
    Bytes area = whole;
    area.resize(kAgentRequestRoom, 0xEE);
    EXPECT_EQ(c.read(Exact(area).data(), area.size()), 1);
  }
}

INSTANTIATE_TEST_SUITE_P(EveryRequest, RequestReader, testing::ValuesIn(kRequestReaders));

TEST(RequestRecords, ServerSettingsReadOrDeleteNeedOnlyTheOperation) {
  Bytes b = Header(ReqServerSettings, 28);
  Server(b, 0x0100007F, 27015);
  Le32(b, SettingsDelete);
  ServerSettingsRequest read;
  read.text = "old";
  ASSERT_EQ(ReadServerSettingsRequest(Exact(b).data(), b.size(), &read), 1);
  EXPECT_EQ(read.operation, static_cast<uint32_t>(SettingsDelete));
  EXPECT_EQ(read.server, kServer);
  EXPECT_EQ(read.text, "");

  Bytes write = WithLength(b, 28);
  write[24] = SettingsWrite;
  write[25] = write[26] = write[27] = 0;
  EXPECT_EQ(ReadServerSettingsRequest(Exact(write).data(), write.size(), &read), 0);
}

TEST(RequestRecords, TextsWithoutNulEndAtTheirField) {
  // A console command whose 512 text bytes hold no NUL: cut to 511 characters.
  Bytes command = Header(ReqConsoleCommand, 536);
  Server(command, 0, 27015);
  command.insert(command.end(), 512, 'c');
  ServerId server;
  char text[kMaxConsoleCommandText + 1];
  ASSERT_EQ(ReadConsoleCommandRequest(Exact(command).data(), command.size(), &server, text), 1);
  EXPECT_EQ(std::string(text), std::string(511, 'c'));

  // A user name that runs to the message's end.
  Bytes user = Header(ReqGetUser, 18 + 5);
  user.insert(user.end(), {'a', 'd', 'm', 'i', 'n'});
  std::string name;
  ASSERT_EQ(ReadGetUserRequest(Exact(user).data(), user.size(), &name), 1);
  EXPECT_EQ(name, "admin");

  // One longer than its field keeps 99 characters.
  Bytes longUser = Header(ReqGetUser, 18 + 150);
  longUser.insert(longUser.end(), 150, 'n');
  ASSERT_EQ(ReadGetUserRequest(Exact(longUser).data(), longUser.size(), &name), 1);
  EXPECT_EQ(name.size(), 99u);

  // A settings text without its NUL.
  Bytes settings = Header(ReqServerSettings, 42 + 3);
  Server(settings, 0, 1);
  Le32(settings, SettingsWrite);
  Zeros(settings, 14);
  settings.insert(settings.end(), {'a', 'b', 'c'});
  ServerSettingsRequest request;
  ASSERT_EQ(ReadServerSettingsRequest(Exact(settings).data(), settings.size(), &request), 1);
  EXPECT_EQ(request.text, "abc");
}

TEST(RequestRecords, CountsAreClampedToTheirRoom) {
  SetUserRequest request;
  request.allowed.assign(3, kServer);
  CMessageBuffer out;
  ASSERT_TRUE(BuildSetUserRequest(request, out));
  Bytes message = Message(out);
  message[426] = 0xFF;  // n = 0x000003FF: more than the 200 slots
  message[427] = 0x03;
  SetUserRequest read;
  ASSERT_EQ(ReadSetUserRequest(Exact(message).data(), message.size(), &read), 1);
  ASSERT_EQ(read.allowed.size(), 200u);
  EXPECT_EQ(read.allowed[2], kServer);
  EXPECT_EQ(read.allowed[3], (ServerId{0, 0}));
}

TEST(RequestRecords, SaveEventRefusesUnsteppableEvents) {
  CScheduledEvent event = SampleEvent();
  event.type = RecurWeekly;
  event.weekdayMask = 0;
  CMessageBuffer out;
  ASSERT_TRUE(BuildSaveEventRequest(event, out));
  CScheduledEvent read;
  read.id = 77;
  EXPECT_EQ(ReadSaveEventRequest(Exact(out).data(), out.GetUsed(), &read), 0);
  EXPECT_EQ(read.id, 77u);
}

TEST(ReplyRecords, RefuseRepliesShorterThanTheirFixedPart) {
  struct Case {
    const char* what;
    size_t fixed;
    std::function<int(const uint8_t*, size_t)> read;
  } cases[] = {
      {"peer address", 26,
       [](const uint8_t* m, size_t n) {
         uint32_t a;
         return ReadPeerAddressReply(m, n, &a);
       }},
      {"read console", 24,
       [](const uint8_t* m, size_t n) {
         std::string t;
         return ReadReadConsoleReply(m, n, &t);
       }},
      {"ping", 24,
       [](const uint8_t* m, size_t n) {
         uint8_t p[4];
         size_t s = sizeof p;
         return ReadPingReply(m, n, p, &s);
       }},
      {"list servers", 22,
       [](const uint8_t* m, size_t n) {
         std::vector<ServerId> s;
         return ReadListServersReply(m, n, &s);
       }},
      {"diagnostics", 30,
       [](const uint8_t* m, size_t n) {
         DiagnosticsReply d;
         return ReadDiagnosticsReply(m, n, &d);
       }},
      {"system info", 70,
       [](const uint8_t* m, size_t n) {
         SystemInfoReply s;
         return ReadSystemInfoReply(m, n, &s);
       }},
      {"list games", 27,
       [](const uint8_t* m, size_t n) {
         GameListReply g;
         return ReadListGamesReply(m, n, &g);
       }},
      {"server settings", 38,
       [](const uint8_t* m, size_t n) {
         ServerSettingsReply s;
         return ReadServerSettingsReply(m, n, &s);
       }},
      {"get user", 126,
       [](const uint8_t* m, size_t n) {
         GetUserReply u;
         return ReadGetUserReply(m, n, &u);
       }},
      {"list users", 19,
       [](const uint8_t* m, size_t n) {
         std::vector<std::string> u;
         return ReadListUsersReply(m, n, &u);
       }},
      {"list schedule", 22,
       [](const uint8_t* m, size_t n) {
         CScheduleList l;
         return ReadListScheduleReply(m, n, &l);
       }},
      {"get event", 19,
       [](const uint8_t* m, size_t n) {
         CScheduledEvent e;
         return ReadGetEventReply(m, n, &e);
       }},
  };
  for (const Case& c : cases) {
    // A header-only failure reply, and one byte short of the fixed part (by the length
    // field, and by the bytes held).
    Bytes headerOnly = Header(ReqListServers, 18);
    EXPECT_EQ(c.read(Exact(headerOnly).data(), headerOnly.size()), 0) << c.what;
    Bytes shortByLength = Header(ReqListServers, static_cast<uint16_t>(c.fixed - 1));
    shortByLength.resize(200, 0);
    EXPECT_EQ(c.read(Exact(shortByLength).data(), shortByLength.size()), 0) << c.what;
    Bytes shortByBytes = Header(ReqListServers, 200);
    shortByBytes.resize(c.fixed - 1, 0);
    EXPECT_EQ(c.read(Exact(shortByBytes).data(), shortByBytes.size()), 0) << c.what;
    Bytes badLength = Header(ReqListServers, 5);
    badLength.resize(200, 0);
    EXPECT_EQ(c.read(Exact(badLength).data(), badLength.size()), 0) << c.what;
    EXPECT_EQ(c.read(nullptr, 0), 0) << c.what;
  }
}

TEST(ReplyRecords, CutRepliesAreReadAsFarAsTheyGo) {
  // 250 servers announced, the console kept 1222 bytes: 200 entries.
  Bytes servers = Header(ReqListServers, static_cast<uint16_t>(22 + 6 * 250), 1);
  Le32(servers, 250);
  for (uint16_t i = 0; i < 250; ++i) Server(servers, 0, i);
  servers.resize(1222);
  std::vector<ServerId> ids;
  ASSERT_EQ(ReadListServersReply(Exact(servers).data(), servers.size(), &ids), 1);
  EXPECT_EQ(ids.size(), 200u);

  // A count far beyond the entries present.
  Bytes lying = Header(ReqListServers, 22 + 6 * 2, 1);
  Le32(lying, 0xFFFFFFFF);
  Server(lying, 0, 1);
  Server(lying, 0, 2);
  ASSERT_EQ(ReadListServersReply(Exact(lying).data(), lying.size(), &ids), 1);
  EXPECT_EQ(ids.size(), 2u);

  // 16 processors, the console kept 70 bytes: 10 of them.
  Bytes diagnostics = Header(ReqDiagnostics, 30 + 64, 1);
  Le32(diagnostics, 1);
  Le32(diagnostics, 1);
  Le32(diagnostics, 16);
  for (uint32_t i = 0; i < 16; ++i) Le32(diagnostics, i);
  diagnostics.resize(70);
  DiagnosticsReply d;
  ASSERT_EQ(ReadDiagnosticsReply(Exact(diagnostics).data(), diagnostics.size(), &d), 1);
  EXPECT_EQ(d.usage.size(), 10u);
  EXPECT_EQ(d.usage.back(), 9u);

  // A user with 12 allowed servers announced and only 5 present.
  Bytes user = Header(ReqGetUser, 126 + 30, 1);
  Le32(user, 0);
  Str(user, "x");
  Zeros(user, 98);
  Le32(user, 12);
  for (uint16_t i = 0; i < 5; ++i) Server(user, 0, i);
  GetUserReply u;
  ASSERT_EQ(ReadGetUserReply(Exact(user).data(), user.size(), &u), 1);
  EXPECT_EQ(u.allowed.size(), 5u);

  // A user name field without a NUL keeps 99 characters and the count is still found.
  Bytes noNul = Header(ReqGetUser, 126 + 6, 1);
  Le32(noNul, 0);
  noNul.insert(noNul.end(), 100, 'n');
  Le32(noNul, 1);
  Server(noNul, 0, 7);
  ASSERT_EQ(ReadGetUserReply(Exact(noNul).data(), noNul.size(), &u), 1);
  EXPECT_EQ(u.name, std::string(99, 'n'));
  ASSERT_EQ(u.allowed.size(), 1u);
  EXPECT_EQ(u.allowed[0].port, 7u);

  // Console text without its NUL: up to the end of the message.
  Bytes console = Header(ReqReadConsole, 24 + 3, 1);
  Zeros(console, 6);
  console.insert(console.end(), {'a', 'b', 'c'});
  std::string text;
  ASSERT_EQ(ReadReadConsoleReply(Exact(console).data(), console.size(), &text), 1);
  EXPECT_EQ(text, "abc");

  // A user list cut inside a name, and one without its final empty name.
  Bytes users = Header(ReqListUsers, 18 + 9, 1);
  Str(users, "admin");
  users.insert(users.end(), {'b', 'o', 'b'});
  std::vector<std::string> names;
  ASSERT_EQ(ReadListUsersReply(Exact(users).data(), users.size(), &names), 1);
  EXPECT_EQ(names, (std::vector<std::string>{"admin", "bob"}));

  // A ping reply whose length field claims more than the console held.
  Bytes ping = Header(ReqPingServer, 24 + 3000, 1);
  Server(ping, 0, 1);
  ping.resize(24 + 2048, 'v');
  uint8_t pingText[4096];
  size_t pingSize = sizeof pingText;
  ASSERT_EQ(ReadPingReply(Exact(ping).data(), ping.size(), pingText, &pingSize), 1);
  EXPECT_EQ(pingSize, 2048u);

  // Addresses announced beyond the ten slots.
  Bytes games = Header(ReqListGames, 82, 1);
  Zeros(games, 8);
  games.push_back(1);
  Le32(games, 1);
  Le32(games, 0);
  Le16(games, 1);
  Le32(games, 50);
  for (uint32_t i = 0; i < 10; ++i) Le32(games, i + 1);
  games.push_back(0);
  GameListReply list;
  ASSERT_EQ(ReadListGamesReply(Exact(games).data(), games.size(), &list), 1);
  EXPECT_EQ(list.addresses.size(), 10u);
  EXPECT_TRUE(list.games.empty());
}

TEST(ReplyRecords, CutGameListKeepsItsWholeEntries) {
  GameListReply reply;
  reply.changed = true;
  reply.games.push_back({"q2", "id2", "q2.gof", "baseq2", {1, 2, 3}});
  reply.games.push_back({"sin", "id2", "sin.gof", "base", {4, 5, 6, 7}});
  CMessageBuffer out;
  ASSERT_TRUE(BuildListGamesReply(Request(ReqListGames), reply, out));
  const Bytes whole = Message(out);
  const size_t firstEntryEnd = 81 + 3 + 4 + 7 + 7 + 4 + 3;
  for (size_t size = 81; size < whole.size(); ++size) {
    Bytes cut(whole.begin(), whole.begin() + static_cast<long>(size));
    GameListReply read;
    EXPECT_EQ(ReadListGamesReply(Exact(cut).data(), cut.size(), &read), 0) << size;
    const size_t wholeEntries = size == whole.size() - 1 ? 2 : size >= firstEntryEnd ? 1 : 0;
    EXPECT_EQ(read.games.size(), wholeEntries) << size << ": only the end byte may be missing";
  }
  // A bitmap size beyond the message.
  Bytes lying = whole;
  lying[81 + 3 + 4 + 7 + 7] = 0xFF;
  GameListReply read;
  EXPECT_EQ(ReadListGamesReply(Exact(lying).data(), lying.size(), &read), 0);
  EXPECT_TRUE(read.games.empty());
}

TEST(Builders, RefuseWhatTheLayoutCannotHold) {
  CMessageBuffer out;
  EXPECT_EQ(BuildConsoleCommandRequest(kServer, std::string(511, 'x').c_str(), out), 1);
  EXPECT_EQ(BuildConsoleCommandRequest(kServer, std::string(512, 'x').c_str(), out), 0);
  EXPECT_EQ(out.GetUsed(), 0u);
  EXPECT_EQ(BuildGetUserRequest(std::string(99, 'u').c_str(), out), 1);
  EXPECT_EQ(BuildGetUserRequest(std::string(100, 'u').c_str(), out), 0);

  SetUserRequest setUser;
  setUser.allowed.assign(200, kServer);
  EXPECT_EQ(BuildSetUserRequest(setUser, out), 1);
  setUser.allowed.push_back(kServer);
  EXPECT_EQ(BuildSetUserRequest(setUser, out), 0);

  const std::vector<uint8_t> ping(2025, 'p');
  EXPECT_EQ(BuildPingReply(Request(ReqPingServer), kServer, 1, ping.data(), 2024, out), 1);
  EXPECT_EQ(BuildPingReply(Request(ReqPingServer), kServer, 1, ping.data(), 2025, out), 0);

  const std::string console(kMaxReadConsoleText, 'c');
  EXPECT_EQ(BuildReadConsoleReply(Request(ReqReadConsole), console.c_str(), out), 1);
  EXPECT_EQ(out.GetUsed(), kMaxMessageLength);
  EXPECT_EQ(BuildReadConsoleReply(Request(ReqReadConsole), (console + "c").c_str(), out), 0);

  ServerSettingsReply settings;
  settings.text.assign(kMaxMessageLength - 38, 't');
  EXPECT_EQ(BuildServerSettingsReply(Request(ReqServerSettings), settings, out), 0);

  GetUserReply user;
  user.name.assign(100, 'u');
  EXPECT_EQ(BuildGetUserReply(Request(ReqGetUser), user, 1, StatusOk, out), 0);

  SystemInfoReply info;
  info.computerName = "two\nlines";
  EXPECT_EQ(BuildSystemInfoReply(Request(ReqSystemInfo), info, out), 0);

  CScheduledEvent big = SampleEvent();
  big.SetScript(std::string(64000, 's').c_str());
  EXPECT_EQ(BuildSaveEventRequest(big, out), 0);
  big.SetScript(std::string(63900, 's').c_str());
  EXPECT_EQ(BuildSaveEventRequest(big, out), 1);

  CScheduleList list;  // does not fit the 64000 bytes of a listed schedule
  for (uint32_t id = 1; id <= 300; ++id) {
    CScheduledEvent event = SampleEvent();
    event.id = id;
    event.SetName(std::string(255, 'n').c_str());
    list.Append(event);
  }
  ASSERT_TRUE(BuildListScheduleReply(Request(ReqListSchedule, 7), &list, out));
  EXPECT_EQ(Message(out), Header(ReqListSchedule, 18, 0, 7));

  // Codes that are not of the builder's kind.
  EXPECT_EQ(BuildPlainRequest(ReqGetUser, out), 0);
  EXPECT_EQ(BuildServerRequest(ReqListServers, kServer, out), 0);
  EXPECT_EQ(BuildEventIdRequest(ReqSaveEvent, 1, out), 0);

  // Names that would end the user list early are left out, and the list stops within 1024
  // bytes with its empty name.
  std::vector<std::string> names(200, std::string(9, 'n'));  // 10 bytes each
  size_t written = 0;
  ASSERT_TRUE(BuildListUsersReply(Request(ReqListUsers), names, out, &written));
  EXPECT_EQ(written, 102u);
  EXPECT_EQ(out.GetUsed(), 18u + 1020 + 1);
}

}  // namespace
