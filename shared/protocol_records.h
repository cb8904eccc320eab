// The payload of every request and reply of the console protocol, with a builder and a
// reader for each, on both sides: the console builds requests and reads replies, the agent
// reads requests and builds replies. Framing, codes and the header are in
// console_protocol.h; the event record is in scheduled_event.h; the credential block in
// credential_block.h.
//
// Offsets count from the first byte of the message, header included; integers are
// little-endian; records are packed; texts are single-byte with a NUL at the end.
//
//   request                  layout                                    reply
//   ReqLogon         0xF003  418: 18 CredentialBlock                   header only
//   ReqLogoff        0xF001  18                                        header only
//   ReqPeerAddress   0x105   26: 18 u32 0, 22 4 unused                 26: 18 u32 caller's IPv4
//   ReqConsoleCommand 0x100  536: 18 ServerId, 24 text (<= 511 chars)  header only
//   ReqReadConsole   0x101   24: 18 ServerId                           18 6 unused, 24 text, NUL,
//                                                                      1 unused (26 + length)
//   ReqStopServer    0x102   24: 18 ServerId                           header only
//   ReqStartServer   0x103   24: 18 ServerId                           header only
//   ReqIsServerRunning 0x104 24: 18 ServerId                           header only
//   ReqPingServer    0x116   24: 18 ServerId                           0-23 the request's bytes,
//                                                                      24 ping string (<= 2024)
//   ReqListServers   0x107   18                                        18 u32 n, 22 n ServerId
//                                                                      (n <= 200)
//   ReqDiagnostics   0x108   18                                        18 u32 total memory,
//                                                                      22 u32 available, 26 u32 n,
//                                                                      30 n u32 usage percent
//   ReqSystemInfo    0x109   18                                        see SystemInfoReply
//   ReqListGames     0x114   26: 18 FILETIME                           see GameListReply
//   ReqServerSettings 0x110  see ServerSettingsRequest                 see ServerSettingsReply
//   ReqSetUser       0x111   1630: see SetUserRequest                  header only
//   ReqGetUser       0x112   18 name, NUL (<= 99 chars)                see GetUserReply
//   ReqListUsers     0x113   18                                        18 names, each with its
//                                                                      NUL, then "" (<= 1024)
//   ReqListSchedule  0x200   18                                        18 schedule without
//                                                                      scripts (<= 64000)
//   ReqGetEvent      0x201   22: 18 u32 event id                       18 event record with script
//   ReqSaveEvent     0x202   18 event record with script               header only
//   ReqDeleteEvent   0x203   22: 18 u32 event id                       header only
//   ReqRunEvent      0x204   22: 18 u32 event id                       header only
//
// A reply is its request's header with the length, result and status replaced. "Status as
// sent" replies keep the request's status field (requests carry 0). Bytes the layout calls
// unused are written as 0 and never read.
//
// Builders write a whole message from the start of out (the cursor is put at the start
// first), letting out grow as its integer puts do; on 1 the message is out.GetBase() for
// out.GetUsed() bytes, its length field set. On 0 nothing usable was written (a text or a
// list too long for its field or for the u16 length, or memory ran out) and out's cursor is
// back at the start. The signature is stamped when the message is sent.
//
// Readers never read beyond the message:
//  - Request readers (agent) take the received bytes and their count, as ReceiveRequest
//    delivered them. They refuse (0) a message whose length field is below its record's
//    size, above the bytes given or above kAgentRequestRoom.
//  - Reply readers (console) take the bytes held, which may be fewer than the length field
//    says when the console cut the reply to its room; they read up to the smaller of the
//    two, and refuse a reply whose length field or held bytes fall short of the record's
//    fixed part (a header-only failure reply among them: test the header's result first).
//  - A text is read up to its NUL, its field's end or the message's end, whichever comes
//    first, then cut to the field's character limit.
//  - A count is clamped to the entries that the bytes present and the layout's room hold.
// On 0 a reader leaves its outputs as they were, unless it says otherwise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/win_types.h"
#include "shared/console_protocol.h"
#include "shared/credential_block.h"
#include "shared/message_buffer.h"
#include "shared/scheduled_event.h"

// Sizes and limits of the layouts.
inline constexpr size_t kMaxMessageLength = 0xFFFF;  // the u16 length field
inline constexpr size_t kLogonRequestSize = kMessageHeaderSize + kCredentialBlockSize;  // 418
inline constexpr size_t kPeerAddressMessageSize = 26;
inline constexpr size_t kServerRequestSize = kServerIdOffset + kServerIdSize;  // 24
inline constexpr size_t kConsoleCommandRequestSize = 536;
inline constexpr size_t kMaxConsoleCommandText = 511;
inline constexpr size_t kReadConsoleTextOffset = 24;
inline constexpr size_t kMaxReadConsoleText = kMaxMessageLength - 26;
inline constexpr size_t kPingStringOffset = 24;
inline constexpr size_t kMaxPingString = 2024;
inline constexpr size_t kMaxListedServers = 200;
inline constexpr size_t kDiagnosticsFixedSize = 30;
inline constexpr size_t kProcessorVendorSize = 12;
inline constexpr size_t kSystemInfoTextOffset = 70;
inline constexpr size_t kListGamesRequestSize = 26;
inline constexpr size_t kGameListFixedSize = 81;         // a changed reply, up to its entries
inline constexpr size_t kGameListUnchangedSize = 27;     // a reply with changed = 0
inline constexpr size_t kMaxGameListEntryBytes = 32000;  // the entries and their end byte
inline constexpr size_t kMaxHostAddresses = 10;
inline constexpr size_t kMaxGameIdText = 255;  // the console's limits per entry text
inline constexpr size_t kMaxEngineText = 255;
inline constexpr size_t kMaxGofFileText = 99;
inline constexpr size_t kMaxSubfoldersText = 4095;
inline constexpr size_t kServerSettingsRequestTextOffset = 42;
inline constexpr size_t kServerSettingsReplyTextOffset = 38;
inline constexpr size_t kServerSettingsNotFoundSize = 40;
inline constexpr size_t kSetUserRequestSize = 1630;
inline constexpr size_t kSetUserServerSlots = 200;  // room in a ReqSetUser request
inline constexpr size_t kMaxAllowedServers = 10;    // what the console keeps per user
inline constexpr size_t kMaxUserNameText = 99;
inline constexpr size_t kGetUserReplyFixedSize = 126;
inline constexpr size_t kMaxUserListBytes = 1024;  // names after the header of ReqListUsers
inline constexpr size_t kEventIdRequestSize = 22;

// ReqDiagnostics reply.
struct DiagnosticsReply {
  uint32_t totalMemory = 0;      // bytes
  uint32_t availableMemory = 0;  // bytes
  std::vector<uint32_t> usage;   // per processor, whole percent; 0xFFFFFFFF when not known
};

// ReqSystemInfo reply:
//   18 u32 major version   22 u32 minor version   26 u32 build number   30 u32 platform id
//   34 u32 server edition  38 u32 total memory    42 u32 processors
//   46 12 bytes processor vendor (not NUL-terminated)   58 u32 clock MHz (0: unknown)
//   62 u32 feature bits    66 u32 processor signature
//   70 text: computer name, a line feed, processor name, NUL      length 71 + text length
struct SystemInfoReply {
  uint32_t majorVersion = 0;
  uint32_t minorVersion = 0;
  uint32_t buildNumber = 0;
  uint32_t platformId = 0;     // 2 = Windows NT
  uint32_t serverEdition = 0;  // not 0 on a server edition
  uint32_t totalMemory = 0;
  uint32_t processorCount = 0;
  char vendor[kProcessorVendorSize + 1] = {};  // a builder sends the first 12 characters,
                                               // NUL-padded; a reader adds the NUL
  uint32_t clockMhz = 0;
  uint32_t featureBits = 0;         // CPUID leaf 1, EDX
  uint32_t processorSignature = 0;  // CPUID leaf 1, EAX
  // The text is the computer name, a line feed and the processor's name; a reader gives
  // both as "" when the text has no line feed.
  std::string computerName;
  std::string processorName;
};

// One game of a GameListReply, fields back to back: the game id, engine, GOF file name
// and sub-folders (joined by ","), each with its NUL; u32 bitmap size; the bitmap bytes
// (the game's bitmap file without its 14-byte file header, or none). An empty game id
// ends the list, so such an entry cannot be carried.
struct GameListEntry {
  std::string gameId;      // a reader keeps at most 255 characters
  std::string engine;      // 255
  std::string gofFile;     // 99
  std::string subfolders;  // 4095
  std::vector<uint8_t> bitmap;
};

// ReqListGames reply:
//   18 FILETIME  the agent's games.ini last-write time
//   26 u8        changed: 1 when it differs from the request's, else 0 and the reply ends
//                (length 27)
//   27 u32 1     31 u32 0     35 u16 processors     37 u32 n addresses (<= 10)
//   41 10 x u32  the host's IPv4 addresses, the first n used, the rest 0
//   81 entries   GameListEntry each, then one zero byte; at most 32000 bytes together
struct GameListReply {
  FILETIME iniTime{};
  bool changed = false;  // without it the fields below are not sent
  uint16_t processorCount = 0;
  std::vector<uint32_t> addresses;  // socket byte order; at most 10
  std::vector<GameListEntry> games;
};

// ReqServerSettings request:
//   18 ServerId   24 u32 SettingsOp   28 u32 unused   32 u32 automatic start
//   36 u16 processor affinity mask    38 u32 priority class
//   42 text: game id, a line feed, the start-up property lines; NUL    length 43 + text
// A read or a delete needs only the ServerId and the operation (length 28 or more).
struct ServerSettingsRequest {
  ServerId server;
  uint32_t operation = SettingsRead;  // a SettingsOp
  uint32_t autoStart = 0;
  uint16_t affinityMask = 0;
  uint32_t priorityClass = 0;
  std::string text;
};

// ReqServerSettings reply (note the order differs from the request's):
//   18 6 unused   24 u32 running   28 u32 automatic start   32 u32 priority class
//   36 u16 processor affinity mask   38 text as stored; NUL        length 39 + text
// A game server without a stored record: 40 bytes, result 0, StatusServerNotFound.
struct ServerSettingsReply {
  uint32_t running = 0;
  uint32_t autoStart = 0;
  uint32_t priorityClass = 0x20;
  uint16_t affinityMask = 1;
  std::string text;
};

// ReqSetUser request, 1630 bytes:
//   18 u32 rights   22 u32 SetUserFlags   26 CredentialBlock (400)
//   426 u32 n allowed game servers   430 200 ServerId slots, the first n used, the rest 0
struct SetUserRequest {
  uint32_t rights = 0;
  uint32_t flags = 0;
  CredentialBlock credentials{};
  std::vector<ServerId> allowed;  // a builder refuses more than 200; a reader clamps to 200
};

// ReqGetUser reply:
//   18 u32 rights   22 100 bytes: the user name as requested, NUL-terminated
//   122 u32 n   126 n ServerId (<= 200)                            length 126 + 6n
struct GetUserReply {
  uint32_t rights = 0;
  std::string name;               // at most 99 characters
  std::vector<ServerId> allowed;  // at most 200 (the console keeps 10)
};

// ---------------------------------------------------------------------------------------
// Requests: built by the console, read by the agent.

int BuildLogonRequest(const CredentialBlock& credentials, CMessageBuffer& out);
int ReadLogonRequest(const uint8_t* message, size_t size, CredentialBlock* credentials);

// The requests without payload: ReqLogoff, ReqListServers, ReqDiagnostics, ReqSystemInfo,
// ReqListUsers, ReqListSchedule (0 for any other code).
int BuildPlainRequest(uint32_t code, CMessageBuffer& out);

// ReqPeerAddress: 26 bytes, the u32 at 18 and the unused bytes 0.
int BuildPeerAddressRequest(CMessageBuffer& out);
// 1 when the message holds the 26 bytes of the request.
int ReadPeerAddressRequest(const uint8_t* message, size_t size);

// The requests about one game server and nothing more: ReqReadConsole, ReqStopServer,
// ReqStartServer, ReqIsServerRunning, ReqPingServer (0 for any other code).
int BuildServerRequest(uint32_t code, const ServerId& server, CMessageBuffer& out);
// The ServerId of any request that carries one at 18 (24 bytes or more).
int ReadServerRequest(const uint8_t* message, size_t size, ServerId* server);

// ReqConsoleCommand: always 536 bytes; 0 when text (null: "") has more than 511 characters.
int BuildConsoleCommandRequest(const ServerId& server, const char* text, CMessageBuffer& out);
// REQUIRES: text holds kMaxConsoleCommandText + 1 bytes.
int ReadConsoleCommandRequest(const uint8_t* message, size_t size, ServerId* server, char* text);

int BuildListGamesRequest(const FILETIME& iniTime, CMessageBuffer& out);
int ReadListGamesRequest(const uint8_t* message, size_t size, FILETIME* iniTime);

// A read or delete writes the operation and the ServerId, the other numbers as given, and
// the text (normally empty): the console sends every request whole.
int BuildServerSettingsRequest(const ServerSettingsRequest& request, CMessageBuffer& out);
// A read or delete needs 28 bytes, any other operation 43 (the fixed fields and at least
// the text's NUL). The numbers after the operation and the text (read up to its NUL or the
// message's end) are taken when the message holds those 43 bytes, else they are 0 and "".
int ReadServerSettingsRequest(const uint8_t* message, size_t size, ServerSettingsRequest* request);

int BuildSetUserRequest(const SetUserRequest& request, CMessageBuffer& out);
int ReadSetUserRequest(const uint8_t* message, size_t size, SetUserRequest* request);

// 0 when name (null: "") has more than 99 characters.
int BuildGetUserRequest(const char* name, CMessageBuffer& out);
// The name at 18 (19 bytes or more), cut to 99 characters.
int ReadGetUserRequest(const uint8_t* message, size_t size, std::string* name);

// ReqGetEvent, ReqDeleteEvent, ReqRunEvent (0 for any other code).
int BuildEventIdRequest(uint32_t code, uint32_t id, CMessageBuffer& out);
int ReadEventIdRequest(const uint8_t* message, size_t size, uint32_t* id);

// The record with its script; 0 when it does not fit into the 64000 bytes after the header.
int BuildSaveEventRequest(const CScheduledEvent& event, CMessageBuffer& out);
// ReadEventRecord with script over the bytes from 18: 0 for a cut record or an event that
// cannot be scheduled (*event then unchanged).
int ReadSaveEventRequest(const uint8_t* message, size_t size, CScheduledEvent* event);

// ---------------------------------------------------------------------------------------
// Replies: built by the agent from the request's header, read by the console.

// 18 bytes: the request's header with the result and status given. For "status as sent"
// pass request.status.
int BuildHeaderReply(const MessageHeader& request, uint32_t result, uint32_t status,
                     CMessageBuffer& out);

// 26 bytes, result 1, status as sent.
int BuildPeerAddressReply(const MessageHeader& request, uint32_t address, CMessageBuffer& out);
int ReadPeerAddressReply(const uint8_t* message, size_t size, uint32_t* address);

// Result 1, StatusOk; length 26 + the text's length. 0 when the text (null: "") has more
// than kMaxReadConsoleText characters.
int BuildReadConsoleReply(const MessageHeader& request, const char* text, CMessageBuffer& out);
int ReadReadConsoleReply(const uint8_t* message, size_t size, std::string* text);

// The request's header and ServerId, the ping string's size bytes; length 24 + size;
// status as sent. result 0 with size 0 is the reply for a game without a query object.
// 0 when size exceeds kMaxPingString.
int BuildPingReply(const MessageHeader& request, const ServerId& server, uint32_t result,
                   const uint8_t* ping, size_t size, CMessageBuffer& out);
// Copies the bytes from 24 up to the reply's end, cut to *size; *size becomes the count.
int ReadPingReply(const uint8_t* message, size_t size, uint8_t* ping, size_t* pingSize);

// Result 1, StatusOk; the first 200 ids at most.
int BuildListServersReply(const MessageHeader& request, const std::vector<ServerId>& servers,
                          CMessageBuffer& out);
int ReadListServersReply(const uint8_t* message, size_t size, std::vector<ServerId>* servers);

// Result 1, StatusOk. 0 when the processors do not fit the length field.
int BuildDiagnosticsReply(const MessageHeader& request, const DiagnosticsReply& reply,
                          CMessageBuffer& out);
int ReadDiagnosticsReply(const uint8_t* message, size_t size, DiagnosticsReply* reply);

// Result 1, StatusOk. 0 when a name holds a line feed (the text could not be split again)
// or the text does not fit the length field.
int BuildSystemInfoReply(const MessageHeader& request, const SystemInfoReply& reply,
                         CMessageBuffer& out);
int ReadSystemInfoReply(const uint8_t* message, size_t size, SystemInfoReply* reply);

// Result 1, StatusOk. Unchanged: 27 bytes. Changed: 0 when there are more than 10
// addresses; entries are written in order while each, and the end byte after it, fit in
// the 32000 bytes, so the list stays whole when some games are left out; entries with an
// empty game id are left out. *written (may be null) is the number of entries written.
int BuildListGamesReply(const MessageHeader& request, const GameListReply& reply,
                        CMessageBuffer& out, size_t* written = nullptr);
// Reads the entries up to the end byte, each text cut to its limit. 0 when the list is
// cut (an entry or the end byte missing before the message's end): reply->games then
// holds the whole entries before the cut.
int ReadListGamesReply(const uint8_t* message, size_t size, GameListReply* reply);

// Result 1, StatusOk. 0 when the text does not fit the length field.
int BuildServerSettingsReply(const MessageHeader& request, const ServerSettingsReply& reply,
                             CMessageBuffer& out);
// 40 bytes, payload 0, result 0, StatusServerNotFound.
int BuildServerSettingsNotFoundReply(const MessageHeader& request, CMessageBuffer& out);
int ReadServerSettingsReply(const uint8_t* message, size_t size, ServerSettingsReply* reply);

// The given result and status (1 and StatusOk, or 0 and StatusUserNotFound with the fields
// as far as found); the first 200 ids at most. 0 when the name has more than 99 characters.
int BuildGetUserReply(const MessageHeader& request, const GetUserReply& reply, uint32_t result,
                      uint32_t status, CMessageBuffer& out);
int ReadGetUserReply(const uint8_t* message, size_t size, GetUserReply* reply);

// Result 1, StatusOk. Names are written in order while each, its NUL and the final empty
// name fit in 1024 bytes; an empty name would end the list early and is left out.
// *written (may be null) is the number of names written.
int BuildListUsersReply(const MessageHeader& request, const std::vector<std::string>& names,
                        CMessageBuffer& out, size_t* written = nullptr);
// The names up to the first empty one or the message's end (a last name without its NUL
// is taken as far as it goes), each cut to 99 characters.
int ReadListUsersReply(const uint8_t* message, size_t size, std::vector<std::string>* names);

// Status as sent. With a list that fits in 64000 bytes without scripts: result 1 and the
// schedule; with none (it could not be read) or one that does not fit: result 0, header only.
int BuildListScheduleReply(const MessageHeader& request, const CScheduleList* list,
                           CMessageBuffer& out);
// CScheduleList::Parse without scripts over the bytes from 18: its result, the list
// holding what it read (a reply shorter than 22 bytes leaves the list empty).
int ReadListScheduleReply(const uint8_t* message, size_t size, CScheduleList* list);

// Status as sent. With an event: result 1 and its record with script (0 when that does not
// fit the length field); without (no event has the id): result 0, header only.
int BuildGetEventReply(const MessageHeader& request, const CScheduledEvent* event,
                       CMessageBuffer& out);
// ReadEventRecord with script over the bytes from 18.
int ReadGetEventReply(const uint8_t* message, size_t size, CScheduledEvent* event);
