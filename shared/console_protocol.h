// The console protocol: what every message between the console and a host's agent shares.
//
// The console connects to the agent's TCP port, sends one request and waits for exactly
// one reply before it sends the next. Every message, request or reply, starts with an
// 18-byte header; all integers are little-endian, records are packed without gaps, and
// texts are single-byte strings ended by a NUL:
//
//   offset 0   u32  signature  always kProtocolSignature, stamped by the sender
//   offset 4   u16  length     total length of the message, header included
//   offset 6   u32  code       a RequestCode; a reply repeats its request's code
//   offset 10  u32  result     the outcome (1 done, 0 not done, or a count or flag);
//                              requests send 0
//   offset 14  u32  status     a StatusCode in replies; requests send 0
//
// A reply is its request's header with the length and result replaced and the status
// set, then the reply's payload. Requests about one game server carry its ServerId at
// offset 18:
//
//   offset 0   u32  address    IPv4 address, first octet in the lowest byte;
//                              0 = the host's default address, 0xFFFFFFFF = the agent
//   offset 4   u16  port       the game server's port
//
// Framing on the stream: the agent reads a request into a fixed room until the length
// field's bytes have arrived and ignores anything after them; the console reads a reply's
// first 6 bytes, then exactly the rest of its length, so it never reads into the next
// message. Both sides refuse a length below the header's size. The signature is checked
// by the agent only once a connection is logged on, so it is a separate test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "shared/message_buffer.h"
#include "shared/tcp_socket.h"

inline constexpr uint32_t kProtocolSignature = 0x30008888;
inline constexpr size_t kMessageHeaderSize = 18;
inline constexpr size_t kServerIdSize = 6;
inline constexpr size_t kServerIdOffset = 18;  // in requests about one game server
inline constexpr uint16_t kAgentPort = 27777;   // the agent's listening TCP port
inline constexpr size_t kAgentRequestRoom = 4096;  // the agent's receive area per request

// ServerId addresses with a meaning of their own.
inline constexpr uint32_t kDefaultServerAddress = 0;         // the host's default address
inline constexpr uint32_t kAgentServerAddress = 0xFFFFFFFF;  // the agent itself (port 0)

enum RequestCode : uint32_t {
  ReqConsoleCommand = 0x100,
  ReqReadConsole = 0x101,
  ReqStopServer = 0x102,
  ReqStartServer = 0x103,
  ReqIsServerRunning = 0x104,
  ReqPeerAddress = 0x105,
  ReqListServers = 0x107,
  ReqDiagnostics = 0x108,
  ReqSystemInfo = 0x109,
  ReqServerSettings = 0x110,
  ReqSetUser = 0x111,
  ReqGetUser = 0x112,
  ReqListUsers = 0x113,
  ReqListGames = 0x114,
  ReqPingServer = 0x116,
  ReqListSchedule = 0x200,
  ReqGetEvent = 0x201,
  ReqSaveEvent = 0x202,
  ReqDeleteEvent = 0x203,
  ReqRunEvent = 0x204,
  ReqLogoff = 0xF001,
  ReqLogon = 0xF003,
};

enum StatusCode : uint32_t {
  StatusOk = 0,
  StatusReserved1 = 1,
  StatusUnsupported = 2,
  StatusUnknownRequest = 3,
  StatusReserved4 = 4,
  StatusAccessDenied = 5,
  StatusNotLoggedOn = 6,
  StatusServerNotFound = 7,
  StatusAlreadyRunning = 8,
  // 9 is unused and has no text.
  StatusStartFailed = 10,
  StatusNoResponse = 11,
  StatusIncomplete = 12,
  StatusConnectionFailed = 13,  // set by the console itself; never on the wire
  StatusProtocolMismatch = 15,
  StatusRegistryFailed = 16,
  StatusUserNotFound = 17,
  StatusFailed = 0xFFFFFFFF,
};

// A user's rights, a bit mask (the user's stored "Rights" value).
enum UserRights : uint32_t {
  RightSchedule = 0x1,
  RightServerInfo = 0x2,
  RightDiagnostics = 0x4,
  RightStopGames = 0x8,
  RightStartGames = 0x10,
  RightSendConsole = 0x20,
  RightReadConsole = 0x40,
  RightModifyServers = 0x80,
  RightDeleteServers = 0x100,
  RightModifyUsers = 0x200,
  RightAllServers = 0x400,
  RightsAll = 0xFFFFFFFF,  // the built-in user "admin"
};

// u32 at offset 22 of a ReqSetUser request; bits combine.
enum SetUserFlags : uint32_t {
  SetUserCreate = 1,  // implies SetUserAllowed, SetUserPassword and SetUserRights
  SetUserDelete = 2,
  SetUserAllowed = 4,
  SetUserPassword = 8,
  SetUserRights = 16,
};

// u32 at offset 24 of a ReqServerSettings request.
enum SettingsOp : uint32_t {
  SettingsRead = 0,
  SettingsWrite = 1,
  SettingsDelete = 0xFFFFFFFF,
};

// The console's text for a status ("Error: %s"). A value the table does not hold gives
// the text of StatusUnknownRequest; 9 and StatusFailed give "". Never null; static.
const char* GetStatusText(uint32_t status);

// The rights that the console lists, in its order, with their texts.
struct RightText {
  uint32_t right;
  const char* text;
};
inline constexpr RightText kRightTexts[] = {
    {RightSchedule, "Schedule games"},
    {RightServerInfo, "Server information"},
    {RightDiagnostics, "Server diagnostics"},
    {RightStopGames, "Stop games"},
    {RightStartGames, "Start games"},
    {RightSendConsole, "Send console commands"},
    {RightReadConsole, "Read game console"},
    {RightModifyServers, "Add/modify game servers"},
    {RightDeleteServers, "Delete game servers"},
    {RightModifyUsers, "Modify Zentavel users"},
};

// The text of one right of kRightTexts; "" for any other value (RightAllServers has none).
const char* GetRightText(uint32_t right);

// The 18-byte header of every message, as numbers (the wire layout is at the top).
struct MessageHeader {
  uint32_t signature = 0;
  uint16_t length = 0;
  uint32_t code = 0;
  uint32_t result = 0;
  uint32_t status = 0;

  // Writes the 18 bytes at the buffer's cursor (the buffer grows as its integer puts do).
  // 1, or 0 when it could not grow (nothing written).
  int Encode(CMessageBuffer& out) const;
  // Reads 18 bytes at the cursor. 1, or 0 when fewer remain (nothing consumed, this
  // header unchanged, the buffer's error set).
  int Decode(CMessageBuffer& in);
};

// One game server of a host: its address and port.
struct ServerId {
  uint32_t address = 0;
  uint16_t port = 0;

  bool IsEqual(const ServerId& other) const { return address == other.address && port == other.port; }
  bool operator==(const ServerId& other) const { return IsEqual(other); }

  // 6 bytes at the cursor, as MessageHeader::Encode / Decode.
  int Encode(CMessageBuffer& out) const;
  int Decode(CMessageBuffer& in);

  // Reads a dotted address or the default-address word (letter case ignored), each
  // optionally followed by a colon and the port (none: port 0). 1, or 0 when the text
  // is not an address (this ServerId unchanged).
  int FromText(const char* text);

  // The key form, naming a stored game server's registry key and written in event
  // scripts: "a.b.c.d", then ":port" when the port is not 0 (address 0 gives 0.0.0.0).
  // Returns output; "" when outSize is too small. kServerAddressTextSize always suffices.
  char* FormatKey(char* output, size_t outSize) const;

  // The display form of log lines and the console: "(Default):port" for address 0, else
  // "a.b.c.d:port" (the port always shown). Returns output; "" when outSize is too small.
  // kServerAddressTextSize always suffices.
  char* FormatDisplay(char* output, size_t outSize) const;
};

// Raw helpers over message bytes held by the caller. Each takes the bytes available and
// fails (0) when they are too few for what it reads or writes.

// Decodes the header at the start of message (size >= 18).
int ReadMessageHeader(const uint8_t* message, size_t size, MessageHeader* header);
// Encodes header at the start of message (size >= 18).
int WriteMessageHeader(const MessageHeader& header, uint8_t* message, size_t size);
// 1 when the message holds at least 4 bytes and its signature is kProtocolSignature.
int CheckSignature(const uint8_t* message, size_t size);

// Stamps the signature into message and sends as many bytes as its length field says, in
// one go. 1 when all went; 0 when size < 18, the length field is below 18 or above size
// (nothing sent), or the send failed.
int SendProtocolMessage(CTcpSocket& socket, uint8_t* message, size_t size);

// How a receive of one message ended.
enum class FrameResult {
  Complete,   // a whole message is held
  Closed,     // the peer closed or the receive failed (also after Shutdown) before the
              // message was whole
  BadLength,  // the length field is below the header's size: not a message of this
              // protocol; the stream cannot be trusted further
  TooLong,    // the length field exceeds the receiver's room (see each receive)
};

// Where the first received bytes of area (room bytes) stand on the way to one request:
// false while more are needed; otherwise true with *result Complete (*length the
// message's length), BadLength or TooLong, as ReceiveRequest tells them. A room below 6
// bytes that is full gives Closed.
bool CheckRequestFrame(const uint8_t* area, size_t received, size_t room, FrameResult* result,
                       size_t* length);

// The agent's receive: reads into area (room bytes; kAgentRequestRoom in the agent) until
// at least 6 bytes and at least the length field's bytes have arrived. On Complete,
// *length is the message's length; bytes that arrived after it are discarded (they stay
// in area beyond *length and mean nothing). A length above room is refused as TooLong as
// soon as it is known, with nothing handled. onReceived, when given, runs after every
// receive that brought bytes (the agent notes the user's activity there).
FrameResult ReceiveRequest(CTcpSocket& socket, uint8_t* area, size_t room, size_t* length,
                           const std::function<void()>& onReceived = {});

// The console's receive into reply: the cursor goes to the start, then 6 bytes are read,
// then exactly the rest of the length field's bytes, never more, so the stream stays in
// step with the next reply. On return the bytes held run from reply's base to its cursor.
// When the length exceeds the capacity: with growToFit the buffer grows to hold the whole
// message (as Reserve: into a block of its own); otherwise, or when growing fails, the
// first capacity bytes are held, the rest is read and dropped, and the result is TooLong
// (the stream is still in step; the caller decides whether a cut reply serves).
// beforeReceive, when given, runs before every receive (the console bounds the whole
// reply there); false ends the receive as Closed.
FrameResult ReceiveReply(CTcpSocket& socket, CMessageBuffer& reply, bool growToFit = false,
                         const std::function<bool()>& beforeReceive = {});
