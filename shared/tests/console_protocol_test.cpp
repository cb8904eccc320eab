#include "shared/console_protocol.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "shared/text_utils.h"

namespace {

constexpr uint32_t kLoopback = 0x0100007F;  // 127.0.0.1

using Bytes = std::vector<uint8_t>;

Bytes Held(const CMessageBuffer& buffer) { return Bytes(buffer.GetBase(), buffer.GetBase() + buffer.GetUsed()); }

// A message of the given total length: a header with that length field and code 0x101,
// then bytes counting up from 18 (so a cut or shift shows).
Bytes Message(uint16_t lengthField, size_t totalBytes, uint32_t code = ReqReadConsole) {
  Bytes message(std::max<size_t>(totalBytes, kMessageHeaderSize));
  MessageHeader header;
  header.signature = kProtocolSignature;
  header.length = lengthField;
  header.code = code;
  EXPECT_EQ(WriteMessageHeader(header, message.data(), message.size()), 1);
  for (size_t i = kMessageHeaderSize; i < message.size(); ++i) message[i] = static_cast<uint8_t>(i);
  message.resize(totalBytes);
  return message;
}

// A connected pair on 127.0.0.1: console (client) and agent (accepted) sides.
struct Pair {
  CTcpSocket listener, console, agent;
  Pair() {
    EXPECT_EQ(listener.Create(0, kLoopback), 1);
    EXPECT_EQ(listener.Listen(1), 1);
    EXPECT_EQ(console.Create(0, kLoopback), 1);
    EXPECT_EQ(console.Connect(kLoopback, listener.GetLocalPort()), 1);
    EXPECT_EQ(listener.Accept(agent), 1);
  }
};

// Wire layouts -------------------------------------------------------------------------

TEST(ConsoleProtocol, HeaderBytes) {
  MessageHeader header;
  header.signature = kProtocolSignature;
  header.length = 418;
  header.code = ReqLogon;
  header.result = 1;
  header.status = StatusAccessDenied;
  CMessageBuffer out(32);
  ASSERT_EQ(header.Encode(out), 1);
  const Bytes expected = {0x88, 0x88, 0x00, 0x30, 0xA2, 0x01, 0x03, 0xF0, 0x00,
                          0x00, 0x01, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00};
  EXPECT_EQ(Held(out), expected);

  MessageHeader back;
  out.Rewind();
  ASSERT_EQ(back.Decode(out), 1);
  EXPECT_EQ(back.signature, kProtocolSignature);
  EXPECT_EQ(back.length, 418u);
  EXPECT_EQ(back.code, static_cast<uint32_t>(ReqLogon));
  EXPECT_EQ(back.result, 1u);
  EXPECT_EQ(back.status, static_cast<uint32_t>(StatusAccessDenied));

  MessageHeader raw;
  ASSERT_EQ(ReadMessageHeader(expected.data(), expected.size(), &raw), 1);
  EXPECT_EQ(raw.length, 418u);
  uint8_t written[18];
  ASSERT_EQ(WriteMessageHeader(header, written, sizeof written), 1);
  EXPECT_EQ(Bytes(written, written + 18), expected);
}

TEST(ConsoleProtocol, ShortHeaderIsRefused) {
  uint8_t bytes[17] = {};
  CMessageBuffer in(bytes, sizeof bytes);
  MessageHeader header;
  header.length = 77;
  EXPECT_EQ(header.Decode(in), 0);
  EXPECT_EQ(header.length, 77u);
  EXPECT_EQ(in.GetUsed(), 0u);
  EXPECT_TRUE(in.HasError());
  EXPECT_EQ(ReadMessageHeader(bytes, sizeof bytes, &header), 0);
  EXPECT_EQ(WriteMessageHeader(header, bytes, sizeof bytes), 0);
}

TEST(ConsoleProtocol, ServerIdBytes) {
  struct Case {
    ServerId id;
    Bytes bytes;
  };
  const Case cases[] = {
      {{kLoopback, 27015}, {0x7F, 0x00, 0x00, 0x01, 0x87, 0x69}},
      {{kDefaultServerAddress, 27960}, {0x00, 0x00, 0x00, 0x00, 0x38, 0x6D}},
      {{kAgentServerAddress, 0}, {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00}},
  };
  for (const Case& tc : cases) {
    CMessageBuffer out(static_cast<size_t>(0));
    ASSERT_EQ(tc.id.Encode(out), 1);
    EXPECT_EQ(Held(out), tc.bytes);
    out.Rewind();
    ServerId back{1, 1};
    ASSERT_EQ(back.Decode(out), 1);
    EXPECT_TRUE(back.IsEqual(tc.id));
  }
  uint8_t five[5] = {};
  CMessageBuffer in(five, sizeof five);
  ServerId untouched{9, 9};
  EXPECT_EQ(untouched.Decode(in), 0);
  EXPECT_EQ(untouched, (ServerId{9, 9}));
}

TEST(ConsoleProtocol, ServerIdEquality) {
  EXPECT_TRUE((ServerId{1, 2}).IsEqual(ServerId{1, 2}));
  EXPECT_FALSE((ServerId{1, 2}).IsEqual(ServerId{1, 3}));
  EXPECT_FALSE((ServerId{1, 2}).IsEqual(ServerId{2, 2}));
}

// Every request code on the wire, at offset 6 of the header.
TEST(ConsoleProtocol, RequestCodeValues) {
  struct Case {
    RequestCode code;
    Bytes wire;
  };
  const Case cases[] = {
      {ReqConsoleCommand, {0x00, 0x01, 0, 0}}, {ReqReadConsole, {0x01, 0x01, 0, 0}},
      {ReqStopServer, {0x02, 0x01, 0, 0}},     {ReqStartServer, {0x03, 0x01, 0, 0}},
      {ReqIsServerRunning, {0x04, 0x01, 0, 0}}, {ReqPeerAddress, {0x05, 0x01, 0, 0}},
      {ReqListServers, {0x07, 0x01, 0, 0}},    {ReqDiagnostics, {0x08, 0x01, 0, 0}},
      {ReqSystemInfo, {0x09, 0x01, 0, 0}},     {ReqServerSettings, {0x10, 0x01, 0, 0}},
      {ReqSetUser, {0x11, 0x01, 0, 0}},        {ReqGetUser, {0x12, 0x01, 0, 0}},
      {ReqListUsers, {0x13, 0x01, 0, 0}},      {ReqListGames, {0x14, 0x01, 0, 0}},
      {ReqPingServer, {0x16, 0x01, 0, 0}},     {ReqListSchedule, {0x00, 0x02, 0, 0}},
      {ReqGetEvent, {0x01, 0x02, 0, 0}},       {ReqSaveEvent, {0x02, 0x02, 0, 0}},
      {ReqDeleteEvent, {0x03, 0x02, 0, 0}},    {ReqRunEvent, {0x04, 0x02, 0, 0}},
      {ReqLogoff, {0x01, 0xF0, 0, 0}},         {ReqLogon, {0x03, 0xF0, 0, 0}},
  };
  EXPECT_EQ(std::size(cases), 22u);
  for (const Case& tc : cases) {
    SCOPED_TRACE(static_cast<uint32_t>(tc.code));
    MessageHeader header;
    header.code = tc.code;
    uint8_t bytes[18];
    ASSERT_EQ(WriteMessageHeader(header, bytes, sizeof bytes), 1);
    EXPECT_EQ(Bytes(bytes + 6, bytes + 10), tc.wire);
  }
}

// Every status: its value and the console's text for it.
TEST(ConsoleProtocol, StatusValuesAndTexts) {
  struct Case {
    uint32_t status;
    uint32_t value;
    const char* text;
  };
  const Case cases[] = {
      {StatusOk, 0, "No error."},
      {StatusReserved1, 1, "Reserved 1"},
      {StatusUnsupported, 2, "Unsupported request."},
      {StatusUnknownRequest, 3, "Unknown response."},
      {StatusReserved4, 4, "Reserved 4"},
      {StatusAccessDenied, 5, "Access denied."},
      {StatusNotLoggedOn, 6, "User not logged in."},
      {StatusServerNotFound, 7, "Game server not found."},
      {StatusAlreadyRunning, 8, "Game server already running."},
      {9, 9, ""},
      {StatusStartFailed, 10, "Failed to start game server."},
      {StatusNoResponse, 11, "No response."},
      {StatusIncomplete, 12, "Not all packets were received."},
      {StatusConnectionFailed, 13, "Connection with Zentavel master failed."},
      {14, 14, "Unknown response."},  // outside the table
      {StatusProtocolMismatch, 15, "Mismatch with server's Zentavel protocol version."},
      {StatusRegistryFailed, 16, "Remote registry call failed."},
      {StatusUserNotFound, 17, "Zentavel user not found."},
      {18, 18, "Unknown response."},
      {0x12345, 0x12345, "Unknown response."},
      {0xFFFFFFFE, 0xFFFFFFFE, "Unknown response."},
      {StatusFailed, 0xFFFFFFFF, ""},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.value);
    EXPECT_EQ(tc.status, tc.value);
    EXPECT_STREQ(GetStatusText(tc.status), tc.text);
  }
}

TEST(ConsoleProtocol, RightsAndTheirTexts) {
  struct Case {
    uint32_t right;
    uint32_t value;
    const char* text;
  };
  const Case cases[] = {
      {RightSchedule, 0x1, "Schedule games"},
      {RightServerInfo, 0x2, "Server information"},
      {RightDiagnostics, 0x4, "Server diagnostics"},
      {RightStopGames, 0x8, "Stop games"},
      {RightStartGames, 0x10, "Start games"},
      {RightSendConsole, 0x20, "Send console commands"},
      {RightReadConsole, 0x40, "Read game console"},
      {RightModifyServers, 0x80, "Add/modify game servers"},
      {RightDeleteServers, 0x100, "Delete game servers"},
      {RightModifyUsers, 0x200, "Modify Zentavel users"},
      {RightAllServers, 0x400, ""},
      {RightsAll, 0xFFFFFFFF, ""},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.value);
    EXPECT_EQ(tc.right, tc.value);
    EXPECT_STREQ(GetRightText(tc.right), tc.text);
  }
  EXPECT_EQ(std::size(kRightTexts), 10u);
  EXPECT_EQ(SetUserCreate | SetUserAllowed | SetUserPassword | SetUserRights, 29u);
  EXPECT_EQ(SetUserDelete, 2u);
  EXPECT_EQ(SettingsRead, 0u);
  EXPECT_EQ(SettingsWrite, 1u);
  EXPECT_EQ(SettingsDelete, 0xFFFFFFFFu);
}

// Text forms ----------------------------------------------------------------------------

TEST(ConsoleProtocol, ServerIdTextForms) {
  struct Case {
    ServerId id;
    const char* key;
    const char* display;
  };
  const Case cases[] = {
      {{0, 27015}, "0.0.0.0:27015", "(Default):27015"},
      {{0x0A02A8C0, 28000}, "192.168.2.10:28000", "192.168.2.10:28000"},
      {{kLoopback, 0}, "127.0.0.1", "127.0.0.1:0"},
      {{0, 0}, "0.0.0.0", "(Default):0"},
      {{kAgentServerAddress, 65535}, "255.255.255.255:65535", "255.255.255.255:65535"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.key);
    char text[kServerAddressTextSize];
    EXPECT_STREQ(tc.id.FormatKey(text, sizeof text), tc.key);
    EXPECT_STREQ(tc.id.FormatDisplay(text, sizeof text), tc.display);
    char small[5] = "xxxx";
    EXPECT_STREQ(tc.id.FormatDisplay(small, sizeof small), "");
  }
}

TEST(ConsoleProtocol, ServerIdFromText) {
  struct Case {
    const char* text;
    int ok;
    ServerId id;
  };
  const Case cases[] = {
      {"(default):27015", 1, {0, 27015}},
      {"(Default)", 1, {0, 0}},
      {"0.0.0.0:27015", 1, {0, 27015}},
      {"192.168.2.10:28000", 1, {0x0A02A8C0, 28000}},
      {"127.0.0.1", 1, {kLoopback, 0}},
      {"1.2.3", 0, {7, 7}},
      {"256.1.1.1:5", 0, {7, 7}},
      {"1.2.3.4:70000", 0, {7, 7}},
      {"", 0, {7, 7}},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.text);
    ServerId id{7, 7};
    EXPECT_EQ(id.FromText(tc.text), tc.ok);
    EXPECT_EQ(id, tc.id);
  }
  ServerId id{7, 7};
  EXPECT_EQ(id.FromText(nullptr), 0);
}

// Signature and sending -------------------------------------------------------------------

TEST(ConsoleProtocol, SignatureCheck) {
  Bytes message = Message(18, 18);
  EXPECT_EQ(CheckSignature(message.data(), message.size()), 1);
  EXPECT_EQ(CheckSignature(message.data(), 3), 0);
  for (int bit = 0; bit < 32; ++bit) {
    Bytes flipped = message;
    flipped[bit / 8] ^= static_cast<uint8_t>(1 << (bit % 8));
    EXPECT_EQ(CheckSignature(flipped.data(), flipped.size()), 0) << bit;
  }
}

TEST(ConsoleProtocol, SendStampsAndSendsExactlyTheLength) {
  Pair pair;
  Bytes message = Message(24, 40);  // 16 bytes beyond the length must stay home
  message[0] = message[1] = message[2] = message[3] = 0;
  ASSERT_EQ(SendProtocolMessage(pair.console, message.data(), message.size()), 1);
  EXPECT_EQ(CheckSignature(message.data(), message.size()), 1);  // stamped in place
  pair.console.Close();
  Bytes received;
  uint8_t part[64];
  long n;
  while ((n = pair.agent.Receive(part, sizeof part)) > 0) received.insert(received.end(), part, part + n);
  EXPECT_EQ(received, Bytes(message.begin(), message.begin() + 24));
}

TEST(ConsoleProtocol, SendRefusesLengthsOutsideTheMessage) {
  Pair pair;
  Bytes tooShort = Message(17, 18);
  Bytes beyond = Message(30, 29);
  Bytes header = Message(18, 17);
  EXPECT_EQ(SendProtocolMessage(pair.console, tooShort.data(), tooShort.size()), 0);
  EXPECT_EQ(SendProtocolMessage(pair.console, beyond.data(), beyond.size()), 0);
  EXPECT_EQ(SendProtocolMessage(pair.console, header.data(), header.size()), 0);
  CTcpSocket closed;
  Bytes fine = Message(18, 18);
  EXPECT_EQ(SendProtocolMessage(closed, fine.data(), fine.size()), 0);
}

// The agent's receive ---------------------------------------------------------------------

TEST(ConsoleProtocol, RequestArrivingInPartsIsHandledWhenWhole) {
  Pair pair;
  const Bytes message = Message(30, 30);
  ASSERT_EQ(pair.console.Send(message.data(), 4), 1);
  uint8_t area[kAgentRequestRoom];
  size_t length = 0;
  int receives = 0;
  // The rest goes out only after the first receive has taken the 4 bytes alone.
  const FrameResult result = ReceiveRequest(pair.agent, area, sizeof area, &length, [&] {
    if (++receives == 1) {
      ASSERT_EQ(pair.console.Send(message.data() + 4, message.size() - 4), 1);
    }
  });
  EXPECT_EQ(result, FrameResult::Complete);
  EXPECT_EQ(receives, 2);
  EXPECT_EQ(length, 30u);
  EXPECT_EQ(Bytes(area, area + 30), message);
}

TEST(ConsoleProtocol, BytesBeyondTheLengthAreDiscarded) {
  Pair pair;
  Bytes first = Message(30, 40);  // 40 bytes arrive for a length of 30
  ASSERT_EQ(pair.console.Send(first.data(), first.size()), 1);
  uint8_t area[kAgentRequestRoom];
  size_t length = 0;
  ASSERT_EQ(ReceiveRequest(pair.agent, area, sizeof area, &length), FrameResult::Complete);
  EXPECT_EQ(length, 30u);
  EXPECT_EQ(Bytes(area, area + 30), Bytes(first.begin(), first.begin() + 30));

  // The next request starts clean: the 10 extra bytes are gone, not taken as its start.
  const Bytes second = Message(22, 22, ReqLogoff);
  ASSERT_EQ(pair.console.Send(second.data(), second.size()), 1);
  ASSERT_EQ(ReceiveRequest(pair.agent, area, sizeof area, &length), FrameResult::Complete);
  EXPECT_EQ(length, 22u);
  EXPECT_EQ(Bytes(area, area + 22), second);
}

TEST(ConsoleProtocol, RequestLengthsOutsideTheRoomAreRefused) {
  struct Case {
    uint16_t lengthField;
    size_t sent;
    FrameResult expected;
  };
  const Case cases[] = {
      {5000, 4096, FrameResult::TooLong},
      {4097, 100, FrameResult::TooLong},
      {5, 18, FrameResult::BadLength},
      {17, 18, FrameResult::BadLength},
      {0, 6, FrameResult::BadLength},
      {4096, 4096, FrameResult::Complete},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.lengthField);
    Pair pair;
    const Bytes message = Message(tc.lengthField, tc.sent);
    ASSERT_EQ(pair.console.Send(message.data(), message.size()), 1);
    uint8_t area[kAgentRequestRoom + 1];
    area[kAgentRequestRoom] = 0xAB;  // nothing is written past the room
    size_t length = 0;
    EXPECT_EQ(ReceiveRequest(pair.agent, area, kAgentRequestRoom, &length), tc.expected);
    EXPECT_EQ(area[kAgentRequestRoom], 0xAB);
  }
}

TEST(ConsoleProtocol, RequestCutOffByDisconnectOrShutdown) {
  {
    Pair pair;
    const Bytes message = Message(30, 10);
    ASSERT_EQ(pair.console.Send(message.data(), message.size()), 1);
    pair.console.Close();  // mid-message
    uint8_t area[kAgentRequestRoom];
    size_t length = 0;
    EXPECT_EQ(ReceiveRequest(pair.agent, area, sizeof area, &length), FrameResult::Closed);
  }
  {
    Pair pair;  // the idle logoff wakes a receive from another thread
    FrameResult result = FrameResult::Complete;
    std::thread server([&] {
      uint8_t area[kAgentRequestRoom];
      size_t length = 0;
      result = ReceiveRequest(pair.agent, area, sizeof area, &length);
    });
    pair.agent.Shutdown();
    server.join();
    EXPECT_EQ(result, FrameResult::Closed);
  }
}

// The console's receive -------------------------------------------------------------------

TEST(ConsoleProtocol, ReplyReadsNoFurtherThanItsLength) {
  Pair pair;
  Bytes both = Message(30, 30, ReqListServers);
  const Bytes second = Message(25, 25, ReqSystemInfo);
  both.insert(both.end(), second.begin(), second.end());
  ASSERT_EQ(pair.agent.Send(both.data(), both.size()), 1);  // both in one go

  uint8_t storage[1222];
  CMessageBuffer reply(storage, sizeof storage);
  ASSERT_EQ(ReceiveReply(pair.console, reply), FrameResult::Complete);
  EXPECT_EQ(Held(reply), Bytes(both.begin(), both.begin() + 30));
  ASSERT_EQ(ReceiveReply(pair.console, reply), FrameResult::Complete);
  EXPECT_EQ(Held(reply), second);
  EXPECT_EQ(reply.GetBase(), storage);
}

TEST(ConsoleProtocol, LongReplyIsCutToTheRoomAndTheStreamStaysInStep) {
  Pair pair;
  Bytes both = Message(100, 100, ReqDiagnostics);
  const Bytes next = Message(18, 18, ReqLogoff);
  both.insert(both.end(), next.begin(), next.end());
  ASSERT_EQ(pair.agent.Send(both.data(), both.size()), 1);

  uint8_t storage[70 + 1];
  storage[70] = 0xCD;
  CMessageBuffer reply(storage, 70);
  EXPECT_EQ(ReceiveReply(pair.console, reply), FrameResult::TooLong);
  EXPECT_EQ(Held(reply), Bytes(both.begin(), both.begin() + 70));
  EXPECT_EQ(storage[70], 0xCD);
  ASSERT_EQ(ReceiveReply(pair.console, reply), FrameResult::Complete);
  EXPECT_EQ(Held(reply), next);

  // Even a room smaller than the length field's bytes keeps the stream in step.
  ASSERT_EQ(pair.agent.Send(both.data(), both.size()), 1);
  uint8_t tiny[4];
  CMessageBuffer tinyReply(tiny, sizeof tiny);
  EXPECT_EQ(ReceiveReply(pair.console, tinyReply), FrameResult::TooLong);
  EXPECT_EQ(Held(tinyReply), Bytes(both.begin(), both.begin() + 4));
  ASSERT_EQ(ReceiveReply(pair.console, reply), FrameResult::Complete);
  EXPECT_EQ(Held(reply), next);
}

TEST(ConsoleProtocol, GrowingReplyTakesTheWholeMessage) {
  Pair pair;
  const Bytes message = Message(5000, 5000, ReqReadConsole);
  ASSERT_EQ(pair.agent.Send(message.data(), message.size()), 1);
  CMessageBuffer reply(static_cast<size_t>(4121));
  ASSERT_EQ(ReceiveReply(pair.console, reply, true), FrameResult::Complete);
  EXPECT_GE(reply.GetCapacity(), 5000u);
  EXPECT_EQ(Held(reply), message);
}

TEST(ConsoleProtocol, BadOrBrokenReplies) {
  {
    Pair pair;
    const Bytes message = Message(5, 18);
    ASSERT_EQ(pair.agent.Send(message.data(), message.size()), 1);
    CMessageBuffer reply(static_cast<size_t>(64));
    EXPECT_EQ(ReceiveReply(pair.console, reply), FrameResult::BadLength);
  }
  for (size_t sent : {size_t{3}, size_t{20}}) {
    SCOPED_TRACE(sent);
    Pair pair;  // the agent goes away in the middle of its reply
    const Bytes message = Message(30, sent);
    ASSERT_EQ(pair.agent.Send(message.data(), message.size()), 1);
    pair.agent.Close();
    CMessageBuffer reply(static_cast<size_t>(64));
    EXPECT_EQ(ReceiveReply(pair.console, reply), FrameResult::Closed);
  }
}

}  // namespace
