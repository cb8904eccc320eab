#include "shared/protocol_records.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace {

constexpr size_t kLengthOffset = 4;  // the u16 length field
constexpr size_t kPeerAddressOffset = 18;
constexpr size_t kListServersFixedSize = 22;
constexpr size_t kConsoleCommandTextOffset = 24;
constexpr size_t kSettingsOpEnd = 28;  // ServerId and operation
constexpr size_t kSetUserCredentialOffset = 26;
constexpr size_t kSetUserCountOffset = 426;
constexpr size_t kUserNameFieldSize = 100;
constexpr size_t kGetUserNameOffset = 22;
constexpr size_t kGetUserCountOffset = 122;

static_assert(kLogonRequestSize == 418);
static_assert(kSetUserCountOffset == kSetUserCredentialOffset + kCredentialBlockSize);
static_assert(kSetUserRequestSize == kSetUserCountOffset + 4 + kSetUserServerSlots * kServerIdSize);
static_assert(kGetUserReplyFixedSize == kGetUserCountOffset + 4);
static_assert(kGameListFixedSize == 41 + kMaxHostAddresses * 4);

// The text up to its first NUL: a std::string may hold one, the wire cannot.
std::string_view WireText(const std::string& text) { return std::string_view(text.c_str()); }
std::string_view WireText(const char* text) { return text != nullptr ? text : ""; }

MessageHeader RequestHeader(uint32_t code) {
  MessageHeader header;
  header.signature = kProtocolSignature;
  header.code = code;
  return header;
}

// A reply is its request's header with the length, result and status replaced.
MessageHeader ReplyHeader(const MessageHeader& request, uint32_t result, uint32_t status) {
  MessageHeader header = request;
  header.length = 0;  // set when the message is finished
  header.result = result;
  header.status = status;
  return header;
}

// Writes one message into out from its start; any failure is kept until Finish.
class MessageWriter {
 public:
  MessageWriter(CMessageBuffer& out, const MessageHeader& header) : out_(out) {
    out_.Rewind();
    out_.ClearError();
    ok_ = header.Encode(out_) == 1;
  }
  MessageWriter(const MessageWriter&) = delete;
  MessageWriter& operator=(const MessageWriter&) = delete;

  void U8(uint8_t value) { ok_ = ok_ && out_.PutU8(value); }
  void U16(uint16_t value) { ok_ = ok_ && out_.PutU16(value); }
  void U32(uint32_t value) { ok_ = ok_ && out_.PutU32(value); }
  void Bytes(const void* data, size_t n) {
    ok_ = ok_ && n <= kMaxMessageLength && out_.Reserve(n) && out_.PutBytes(data, n);
  }
  void Zeros(size_t n) {
    ok_ = ok_ && n <= kMaxMessageLength && out_.Reserve(n);
    if (!ok_) return;
    if (n > 0) std::memset(out_.GetCursor(), 0, n);
    out_.SetCursor(out_.GetUsed() + n);
  }
  // The text and its NUL.
  void Text(std::string_view text) {
    Bytes(text.data(), text.size());
    U8(0);
  }
  // The text, its NUL and zeros up to fieldSize bytes. REQUIRES: text.size() < fieldSize.
  void TextField(std::string_view text, size_t fieldSize) {
    Bytes(text.data(), text.size());
    Zeros(fieldSize - text.size());
  }
  void Server(const ServerId& server) { ok_ = ok_ && server.Encode(out_); }
  void FileTime(const FILETIME& time) {
    U32(time.dwLowDateTime);
    U32(time.dwHighDateTime);
  }
  // One event record within room bytes (the record never grows what it is written into).
  void EventRecord(const CScheduledEvent& event, bool withoutScript, size_t room) {
    if (!ok_) return;
    CMessageBuffer record(room);
    ok_ = !record.HasError() && WriteEventRecord(record, event, withoutScript) == 1;
    Bytes(record.GetBase(), record.GetUsed());
  }
  void Fail() { ok_ = false; }
  size_t Used() const { return out_.GetUsed(); }

  // Sets the length field. 1, or 0 with out's cursor back at the start when a put failed
  // or the message outgrew the u16 length.
  int Finish() {
    if (!ok_ || out_.HasError() || out_.GetUsed() > kMaxMessageLength) {
      out_.Rewind();
      return 0;
    }
    CMessageBuffer(out_.GetBase() + kLengthOffset, 2).PutU16(static_cast<uint16_t>(out_.GetUsed()));
    return 1;
  }

 private:
  CMessageBuffer& out_;
  bool ok_ = false;
};

uint16_t LengthField(const uint8_t* message) {
  CMessageBuffer field(const_cast<uint8_t*>(message) + kLengthOffset, 2);  // only read
  return field.GetU16();
}

// The bytes a request reader may read: its length, when the message holds a header, the
// length is at least minimum and the header's size, and the received bytes and the agent's
// room hold it whole. 0 when refused.
size_t RequestLimit(const uint8_t* message, size_t size, size_t minimum) {
  if (message == nullptr || size < kMessageHeaderSize) return 0;
  const size_t length = LengthField(message);
  if (length < std::max(minimum, kMessageHeaderSize) || length > size ||
      length > kAgentRequestRoom) {
    return 0;
  }
  return length;
}

// The bytes a reply reader may read: the smaller of the length field and the bytes held,
// when that reaches minimum. 0 when refused.
size_t ReplyLimit(const uint8_t* message, size_t size, size_t minimum) {
  if (message == nullptr || size < kMessageHeaderSize) return 0;
  const size_t length = LengthField(message);
  if (length < kMessageHeaderSize) return 0;
  const size_t limit = std::min(length, size);
  return limit >= std::max(minimum, kMessageHeaderSize) ? limit : 0;
}

// Reads fields of a message that a limit has checked; every get stays within the limit.
class MessageReader {
 public:
  MessageReader(const uint8_t* message, size_t limit)
      : in_(const_cast<uint8_t*>(message), limit) {}  // only read
  MessageReader(const MessageReader&) = delete;
  MessageReader& operator=(const MessageReader&) = delete;

  void Seek(size_t offset) {
    if (!in_.SetCursor(offset)) in_.GetBytes(nullptr, in_.GetRoom() + 1);  // fails: error
  }
  uint8_t U8() { return in_.GetU8(); }
  uint16_t U16() { return in_.GetU16(); }
  uint32_t U32() { return in_.GetU32(); }
  void Bytes(void* destination, size_t n) { in_.GetBytes(destination, n); }
  ServerId Server() {
    ServerId server;
    server.Decode(in_);
    return server;
  }
  FILETIME FileTime() {
    FILETIME time;
    time.dwLowDateTime = U32();
    time.dwHighDateTime = U32();
    return time;
  }

  // The text at the cursor up to its NUL, fieldEnd or the end of the message, whichever
  // comes first, cut to maxChars. The cursor moves past the NUL, or to where the text
  // stopped. *terminated (may be null): whether a NUL ended it.
  std::string Text(size_t fieldEnd, size_t maxChars, bool* terminated = nullptr) {
    const size_t offset = in_.GetUsed();
    const size_t end = std::min(fieldEnd, in_.GetCapacity());
    const size_t room = end > offset ? end - offset : 0;
    const uint8_t* const start = in_.GetCursor();
    const void* const nul = room > 0 ? std::memchr(start, 0, room) : nullptr;
    const size_t length =
        nul != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - start) : room;
    if (terminated != nullptr) *terminated = nul != nullptr;
    in_.SetCursor(offset + length + (nul != nullptr ? 1 : 0));
    return std::string(reinterpret_cast<const char*>(start), std::min(length, maxChars));
  }
  // As Text, the field running to the end of the message.
  std::string TextToEnd(size_t maxChars, bool* terminated = nullptr) {
    return Text(in_.GetCapacity(), maxChars, terminated);
  }

  size_t Offset() const { return in_.GetUsed(); }
  size_t Room() const { return in_.GetRoom(); }
  bool Ok() const { return !in_.HasError(); }

 private:
  CMessageBuffer in_;
};

// Reads the one field at offset of a message that its limit accepted (limit 0: refused).
// *out changes only on success.
template <typename T, typename Get>
int ReadOneField(const uint8_t* message, size_t limit, size_t offset, T* out, Get get) {
  if (limit == 0) return 0;
  MessageReader reader(message, limit);
  reader.Seek(offset);
  const T read = get(reader);
  if (!reader.Ok()) return 0;
  *out = read;
  return 1;
}

// A builder's refusal: nothing usable in out, its cursor at the start.
int Refuse(CMessageBuffer& out) {
  out.Rewind();
  return 0;
}

bool IsPlainRequest(uint32_t code) {
  switch (code) {
    case ReqLogoff:
    case ReqListServers:
    case ReqDiagnostics:
    case ReqSystemInfo:
    case ReqListUsers:
    case ReqListSchedule:
      return true;
    default:
      return false;
  }
}

bool IsServerRequest(uint32_t code) {
  switch (code) {
    case ReqReadConsole:
    case ReqStopServer:
    case ReqStartServer:
    case ReqIsServerRunning:
    case ReqPingServer:
      return true;
    default:
      return false;
  }
}

bool IsEventIdRequest(uint32_t code) {
  return code == ReqGetEvent || code == ReqDeleteEvent || code == ReqRunEvent;
}

}  // namespace

// Requests --------------------------------------------------------------------------------------

int BuildLogonRequest(const CredentialBlock& credentials, CMessageBuffer& out) {
  MessageWriter writer(out, RequestHeader(ReqLogon));
  writer.Bytes(credentials.bytes, sizeof credentials.bytes);
  return writer.Finish();
}

int ReadLogonRequest(const uint8_t* message, size_t size, CredentialBlock* credentials) {
  const size_t limit = RequestLimit(message, size, kLogonRequestSize);
  if (limit == 0) return 0;
  std::memcpy(credentials->bytes, message + kMessageHeaderSize, kCredentialBlockSize);
  return 1;
}

int BuildPlainRequest(uint32_t code, CMessageBuffer& out) {
  if (!IsPlainRequest(code)) return Refuse(out);
  MessageWriter writer(out, RequestHeader(code));
  return writer.Finish();
}

int BuildPeerAddressRequest(CMessageBuffer& out) {
  MessageWriter writer(out, RequestHeader(ReqPeerAddress));
  writer.Zeros(kPeerAddressMessageSize - kMessageHeaderSize);
  return writer.Finish();
}

int ReadPeerAddressRequest(const uint8_t* message, size_t size) {
  return RequestLimit(message, size, kPeerAddressMessageSize) != 0 ? 1 : 0;
}

int BuildServerRequest(uint32_t code, const ServerId& server, CMessageBuffer& out) {
  if (!IsServerRequest(code)) return Refuse(out);
  MessageWriter writer(out, RequestHeader(code));
  writer.Server(server);
  return writer.Finish();
}

int ReadServerRequest(const uint8_t* message, size_t size, ServerId* server) {
  return ReadOneField(message, RequestLimit(message, size, kServerRequestSize), kServerIdOffset,
                      server, [](MessageReader& reader) { return reader.Server(); });
}

int BuildConsoleCommandRequest(const ServerId& server, const char* text, CMessageBuffer& out) {
  const std::string_view command = WireText(text);
  if (command.size() > kMaxConsoleCommandText) return Refuse(out);
  MessageWriter writer(out, RequestHeader(ReqConsoleCommand));
  writer.Server(server);
  writer.TextField(command, kConsoleCommandRequestSize - kConsoleCommandTextOffset);
  return writer.Finish();
}

int ReadConsoleCommandRequest(const uint8_t* message, size_t size, ServerId* server, char* text) {
  const size_t limit = RequestLimit(message, size, kConsoleCommandRequestSize);
  if (limit == 0) return 0;
  MessageReader reader(message, limit);
  reader.Seek(kServerIdOffset);
  const ServerId read = reader.Server();
  const std::string command = reader.Text(kConsoleCommandRequestSize, kMaxConsoleCommandText);
  if (!reader.Ok()) return 0;
  *server = read;
  std::memcpy(text, command.c_str(), command.size() + 1);
  return 1;
}

int BuildListGamesRequest(const FILETIME& iniTime, CMessageBuffer& out) {
  MessageWriter writer(out, RequestHeader(ReqListGames));
  writer.FileTime(iniTime);
  return writer.Finish();
}

int ReadListGamesRequest(const uint8_t* message, size_t size, FILETIME* iniTime) {
  return ReadOneField(message, RequestLimit(message, size, kListGamesRequestSize),
                      kMessageHeaderSize, iniTime,
                      [](MessageReader& reader) { return reader.FileTime(); });
}

int BuildServerSettingsRequest(const ServerSettingsRequest& request, CMessageBuffer& out) {
  MessageWriter writer(out, RequestHeader(ReqServerSettings));
  writer.Server(request.server);
  writer.U32(request.operation);
  writer.U32(0);  // unused
  writer.U32(request.autoStart);
  writer.U16(request.affinityMask);
  writer.U32(request.priorityClass);
  writer.Text(WireText(request.text));
  return writer.Finish();
}

int ReadServerSettingsRequest(const uint8_t* message, size_t size, ServerSettingsRequest* request) {
  const size_t limit = RequestLimit(message, size, kSettingsOpEnd);
  if (limit == 0) return 0;
  MessageReader reader(message, limit);
  reader.Seek(kServerIdOffset);
  ServerSettingsRequest read;
  read.server = reader.Server();
  read.operation = reader.U32();
  const bool readOrDelete = read.operation == SettingsRead || read.operation == SettingsDelete;
  // A write carries its settings: the fixed fields and at least the text's NUL.
  const bool hasSettings = limit >= kServerSettingsRequestTextOffset + 1;
  if (!hasSettings && !readOrDelete) return 0;
  if (hasSettings) {
    reader.U32();  // unused
    read.autoStart = reader.U32();
    read.affinityMask = reader.U16();
    read.priorityClass = reader.U32();
    read.text = reader.TextToEnd(limit);
  }
  if (!reader.Ok()) return 0;
  *request = read;
  return 1;
}

int BuildSetUserRequest(const SetUserRequest& request, CMessageBuffer& out) {
  if (request.allowed.size() > kSetUserServerSlots) return Refuse(out);
  MessageWriter writer(out, RequestHeader(ReqSetUser));
  writer.U32(request.rights);
  writer.U32(request.flags);
  writer.Bytes(request.credentials.bytes, sizeof request.credentials.bytes);
  writer.U32(static_cast<uint32_t>(request.allowed.size()));
  for (const ServerId& server : request.allowed) writer.Server(server);
  writer.Zeros((kSetUserServerSlots - request.allowed.size()) * kServerIdSize);
  return writer.Finish();
}

int ReadSetUserRequest(const uint8_t* message, size_t size, SetUserRequest* request) {
  const size_t limit = RequestLimit(message, size, kSetUserRequestSize);
  if (limit == 0) return 0;
  MessageReader reader(message, limit);
  reader.Seek(kMessageHeaderSize);
  SetUserRequest read;
  read.rights = reader.U32();
  read.flags = reader.U32();
  reader.Bytes(read.credentials.bytes, sizeof read.credentials.bytes);
  const uint32_t count = std::min<uint32_t>(reader.U32(), kSetUserServerSlots);
  for (uint32_t i = 0; i < count; ++i) read.allowed.push_back(reader.Server());
  if (!reader.Ok()) return 0;
  *request = std::move(read);
  return 1;
}

int BuildGetUserRequest(const char* name, CMessageBuffer& out) {
  const std::string_view user = WireText(name);
  if (user.size() > kMaxUserNameText) return Refuse(out);
  MessageWriter writer(out, RequestHeader(ReqGetUser));
  writer.Text(user);
  return writer.Finish();
}

int ReadGetUserRequest(const uint8_t* message, size_t size, std::string* name) {
  const size_t limit = RequestLimit(message, size, kMessageHeaderSize + 1);
  if (limit == 0) return 0;
  MessageReader reader(message, limit);
  reader.Seek(kMessageHeaderSize);
  std::string read = reader.Text(kMessageHeaderSize + kUserNameFieldSize, kMaxUserNameText);
  if (!reader.Ok()) return 0;
  *name = std::move(read);
  return 1;
}

int BuildEventIdRequest(uint32_t code, uint32_t id, CMessageBuffer& out) {
  if (!IsEventIdRequest(code)) return Refuse(out);
  MessageWriter writer(out, RequestHeader(code));
  writer.U32(id);
  return writer.Finish();
}

int ReadEventIdRequest(const uint8_t* message, size_t size, uint32_t* id) {
  return ReadOneField(message, RequestLimit(message, size, kEventIdRequestSize), kMessageHeaderSize,
                      id, [](MessageReader& reader) { return reader.U32(); });
}

int BuildSaveEventRequest(const CScheduledEvent& event, CMessageBuffer& out) {
  MessageWriter writer(out, RequestHeader(ReqSaveEvent));
  writer.EventRecord(event, false, kScheduleFileMax);
  return writer.Finish();
}

int ReadSaveEventRequest(const uint8_t* message, size_t size, CScheduledEvent* event) {
  const size_t limit = RequestLimit(message, size, kMessageHeaderSize + 1);
  if (limit == 0) return 0;
  CMessageBuffer record(const_cast<uint8_t*>(message) + kMessageHeaderSize,
                        limit - kMessageHeaderSize);  // only read
  return ReadEventRecord(record, event, false);
}

// Replies
// ------------------------------------------------------------------------------------------

int BuildHeaderReply(const MessageHeader& request, uint32_t result, uint32_t status,
                     CMessageBuffer& out) {
  MessageWriter writer(out, ReplyHeader(request, result, status));
  return writer.Finish();
}

int BuildPeerAddressReply(const MessageHeader& request, uint32_t address, CMessageBuffer& out) {
  MessageWriter writer(out, ReplyHeader(request, 1, request.status));
  writer.U32(address);
  writer.Zeros(kPeerAddressMessageSize - kPeerAddressOffset - 4);
  return writer.Finish();
}

int ReadPeerAddressReply(const uint8_t* message, size_t size, uint32_t* address) {
  return ReadOneField(message, ReplyLimit(message, size, kPeerAddressMessageSize),
                      kPeerAddressOffset, address,
                      [](MessageReader& reader) { return reader.U32(); });
}

int BuildReadConsoleReply(const MessageHeader& request, const char* text, CMessageBuffer& out) {
  const std::string_view console = WireText(text);
  if (console.size() > kMaxReadConsoleText) return Refuse(out);
  MessageWriter writer(out, ReplyHeader(request, 1, StatusOk));
  writer.Zeros(kReadConsoleTextOffset - kMessageHeaderSize);
  writer.Text(console);
  writer.U8(0);  // unused
  return writer.Finish();
}

int ReadReadConsoleReply(const uint8_t* message, size_t size, std::string* text) {
  const size_t limit = ReplyLimit(message, size, kReadConsoleTextOffset);
  if (limit == 0) return 0;
  MessageReader reader(message, limit);
  reader.Seek(kReadConsoleTextOffset);
  std::string read = reader.TextToEnd(kMaxReadConsoleText);
  if (!reader.Ok()) return 0;
  *text = std::move(read);
  return 1;
}

int BuildPingReply(const MessageHeader& request, const ServerId& server, uint32_t result,
                   const uint8_t* ping, size_t size, CMessageBuffer& out) {
  if (size > kMaxPingString || (ping == nullptr && size > 0)) return Refuse(out);
  MessageWriter writer(out, ReplyHeader(request, result, request.status));
  writer.Server(server);
  writer.Bytes(ping, size);
  return writer.Finish();
}

int ReadPingReply(const uint8_t* message, size_t size, uint8_t* ping, size_t* pingSize) {
  const size_t limit = ReplyLimit(message, size, kPingStringOffset);
  if (limit == 0) return 0;
  const size_t n = std::min(limit - kPingStringOffset, *pingSize);
  if (n > 0) std::memcpy(ping, message + kPingStringOffset, n);
  *pingSize = n;
  return 1;
}

int BuildListServersReply(const MessageHeader& request, const std::vector<ServerId>& servers,
                          CMessageBuffer& out) {
  const size_t count = std::min(servers.size(), kMaxListedServers);
  MessageWriter writer(out, ReplyHeader(request, 1, StatusOk));
  writer.U32(static_cast<uint32_t>(count));
  for (size_t i = 0; i < count; ++i) writer.Server(servers[i]);
  return writer.Finish();
}

int ReadListServersReply(const uint8_t* message, size_t size, std::vector<ServerId>* servers) {
  const size_t limit = ReplyLimit(message, size, kListServersFixedSize);
  if (limit == 0) return 0;
  MessageReader reader(message, limit);
  reader.Seek(kMessageHeaderSize);
  const size_t count = std::min({static_cast<size_t>(reader.U32()), kMaxListedServers,
                                 (limit - kListServersFixedSize) / kServerIdSize});
  std::vector<ServerId> read;
  read.reserve(count);
  for (size_t i = 0; i < count; ++i) read.push_back(reader.Server());
  if (!reader.Ok()) return 0;
  *servers = std::move(read);
  return 1;
}

int BuildDiagnosticsReply(const MessageHeader& request, const DiagnosticsReply& reply,
                          CMessageBuffer& out) {
  if (reply.usage.size() > (kMaxMessageLength - kDiagnosticsFixedSize) / 4) return Refuse(out);
  MessageWriter writer(out, ReplyHeader(request, 1, StatusOk));
  writer.U32(reply.totalMemory);
  writer.U32(reply.availableMemory);
  writer.U32(static_cast<uint32_t>(reply.usage.size()));
  for (const uint32_t usage : reply.usage) writer.U32(usage);
  return writer.Finish();
}

int ReadDiagnosticsReply(const uint8_t* message, size_t size, DiagnosticsReply* reply) {
  const size_t limit = ReplyLimit(message, size, kDiagnosticsFixedSize);
  if (limit == 0) return 0;
  MessageReader reader(message, limit);
  reader.Seek(kMessageHeaderSize);
  DiagnosticsReply read;
  read.totalMemory = reader.U32();
  read.availableMemory = reader.U32();
  const size_t count =
      std::min(static_cast<size_t>(reader.U32()), (limit - kDiagnosticsFixedSize) / 4);
  read.usage.reserve(count);
  for (size_t i = 0; i < count; ++i) read.usage.push_back(reader.U32());
  if (!reader.Ok()) return 0;
  *reply = std::move(read);
  return 1;
}

int BuildSystemInfoReply(const MessageHeader& request, const SystemInfoReply& reply,
                         CMessageBuffer& out) {
  const std::string_view computer = WireText(reply.computerName);
  const std::string_view processor = WireText(reply.processorName);
  if (computer.find('\n') != std::string_view::npos) return Refuse(out);
  MessageWriter writer(out, ReplyHeader(request, 1, StatusOk));
  for (const uint32_t value :
       {reply.majorVersion, reply.minorVersion, reply.buildNumber, reply.platformId,
        reply.serverEdition, reply.totalMemory, reply.processorCount}) {
    writer.U32(value);
  }
  const size_t vendorLength = strnlen(reply.vendor, kProcessorVendorSize);
  writer.Bytes(reply.vendor, vendorLength);
  writer.Zeros(kProcessorVendorSize - vendorLength);
  writer.U32(reply.clockMhz);
  writer.U32(reply.featureBits);
  writer.U32(reply.processorSignature);
  writer.Bytes(computer.data(), computer.size());
  writer.U8('\n');
  writer.Text(processor);
  return writer.Finish();
}

int ReadSystemInfoReply(const uint8_t* message, size_t size, SystemInfoReply* reply) {
  const size_t limit = ReplyLimit(message, size, kSystemInfoTextOffset);
  if (limit == 0) return 0;
  MessageReader reader(message, limit);
  reader.Seek(kMessageHeaderSize);
  SystemInfoReply read;
  read.majorVersion = reader.U32();
  read.minorVersion = reader.U32();
  read.buildNumber = reader.U32();
  read.platformId = reader.U32();
  read.serverEdition = reader.U32();
  read.totalMemory = reader.U32();
  read.processorCount = reader.U32();
  reader.Bytes(read.vendor, kProcessorVendorSize);
  read.vendor[kProcessorVendorSize] = '\0';
  read.clockMhz = reader.U32();
  read.featureBits = reader.U32();
  read.processorSignature = reader.U32();
  const std::string text = reader.TextToEnd(limit);
  if (!reader.Ok()) return 0;
  // Without its line feed the text cannot say where the name ends: neither is known.
  const size_t lineFeed = text.find('\n');
  if (lineFeed != std::string::npos) {
    read.computerName = text.substr(0, lineFeed);
    read.processorName = text.substr(lineFeed + 1);
  }
  *reply = std::move(read);
  return 1;
}

int BuildListGamesReply(const MessageHeader& request, const GameListReply& reply,
                        CMessageBuffer& out, size_t* written) {
  if (written != nullptr) *written = 0;
  if (reply.changed && reply.addresses.size() > kMaxHostAddresses) return Refuse(out);
  MessageWriter writer(out, ReplyHeader(request, 1, StatusOk));
  writer.FileTime(reply.iniTime);
  writer.U8(reply.changed ? 1 : 0);
  if (!reply.changed) return writer.Finish();

  writer.U32(1);
  writer.U32(0);
  writer.U16(reply.processorCount);
  writer.U32(static_cast<uint32_t>(reply.addresses.size()));
  for (const uint32_t address : reply.addresses) writer.U32(address);
  writer.Zeros((kMaxHostAddresses - reply.addresses.size()) * 4);

  // Whole entries only, and always the end byte, so the list reads back whole.
  const size_t entriesStart = writer.Used();
  size_t count = 0;
  for (const GameListEntry& game : reply.games) {
    const std::string_view id = WireText(game.gameId);
    if (id.empty()) continue;  // would end the list here
    const std::string_view engine = WireText(game.engine);
    const std::string_view gof = WireText(game.gofFile);
    const std::string_view subfolders = WireText(game.subfolders);
    const size_t entrySize =
        id.size() + engine.size() + gof.size() + subfolders.size() + 4 + 4 + game.bitmap.size();
    if (writer.Used() - entriesStart + entrySize + 1 > kMaxGameListEntryBytes) break;
    writer.Text(id);
    writer.Text(engine);
    writer.Text(gof);
    writer.Text(subfolders);
    writer.U32(static_cast<uint32_t>(game.bitmap.size()));
    writer.Bytes(game.bitmap.data(), game.bitmap.size());
    ++count;
  }
  writer.U8(0);
  const int result = writer.Finish();
  if (result && written != nullptr) *written = count;
  return result;
}

int ReadListGamesReply(const uint8_t* message, size_t size, GameListReply* reply) {
  const size_t limit = ReplyLimit(message, size, kGameListUnchangedSize);
  if (limit == 0) return 0;
  MessageReader reader(message, limit);
  reader.Seek(kMessageHeaderSize);
  GameListReply read;
  read.iniTime = reader.FileTime();
  read.changed = reader.U8() != 0;
  if (!read.changed) {
    if (!reader.Ok()) return 0;
    *reply = std::move(read);
    return 1;
  }
  if (limit < kGameListFixedSize) return 0;
  reader.U32();  // always 1
  reader.U32();  // always 0
  read.processorCount = reader.U16();
  const size_t addressCount = std::min(static_cast<size_t>(reader.U32()), kMaxHostAddresses);
  for (size_t i = 0; i < kMaxHostAddresses; ++i) {
    const uint32_t address = reader.U32();
    if (i < addressCount) read.addresses.push_back(address);
  }
  if (!reader.Ok()) return 0;

  // Entries up to the end byte; an entry that the bytes cut short ends the reading.
  int whole = 0;
  while (reader.Room() > 0) {
    if (reader.U8() == 0) {
      whole = 1;
      break;
    }
    reader.Seek(reader.Offset() - 1);
    GameListEntry entry;
    bool terminated[4];
    entry.gameId = reader.TextToEnd(kMaxGameIdText, &terminated[0]);
    entry.engine = reader.TextToEnd(kMaxEngineText, &terminated[1]);
    entry.gofFile = reader.TextToEnd(kMaxGofFileText, &terminated[2]);
    entry.subfolders = reader.TextToEnd(kMaxSubfoldersText, &terminated[3]);
    if (!(terminated[0] && terminated[1] && terminated[2] && terminated[3])) break;
    const uint32_t bitmapSize = reader.U32();
    if (!reader.Ok() || bitmapSize > reader.Room()) break;
    entry.bitmap.resize(bitmapSize);
    reader.Bytes(entry.bitmap.data(), bitmapSize);
    read.games.push_back(std::move(entry));
  }
  *reply = std::move(read);
  return whole;
}

int BuildServerSettingsReply(const MessageHeader& request, const ServerSettingsReply& reply,
                             CMessageBuffer& out) {
  MessageWriter writer(out, ReplyHeader(request, 1, StatusOk));
  writer.Zeros(kServerIdSize);  // unused
  writer.U32(reply.running);
  writer.U32(reply.autoStart);
  writer.U32(reply.priorityClass);
  writer.U16(reply.affinityMask);
  writer.Text(WireText(reply.text));
  return writer.Finish();
}

int BuildServerSettingsNotFoundReply(const MessageHeader& request, CMessageBuffer& out) {
  MessageWriter writer(out, ReplyHeader(request, 0, StatusServerNotFound));
  writer.Zeros(kServerSettingsNotFoundSize - kMessageHeaderSize);
  return writer.Finish();
}

int ReadServerSettingsReply(const uint8_t* message, size_t size, ServerSettingsReply* reply) {
  const size_t limit = ReplyLimit(message, size, kServerSettingsReplyTextOffset);
  if (limit == 0) return 0;
  MessageReader reader(message, limit);
  reader.Seek(kServerIdOffset + kServerIdSize);
  ServerSettingsReply read;
  read.running = reader.U32();
  read.autoStart = reader.U32();
  read.priorityClass = reader.U32();
  read.affinityMask = reader.U16();
  read.text = reader.TextToEnd(limit);
  if (!reader.Ok()) return 0;
  *reply = std::move(read);
  return 1;
}

int BuildGetUserReply(const MessageHeader& request, const GetUserReply& reply, uint32_t result,
                      uint32_t status, CMessageBuffer& out) {
  const std::string_view name = WireText(reply.name);
  if (name.size() > kMaxUserNameText) return Refuse(out);
  const size_t count = std::min(reply.allowed.size(), kMaxListedServers);
  MessageWriter writer(out, ReplyHeader(request, result, status));
  writer.U32(reply.rights);
  writer.TextField(name, kUserNameFieldSize);
  writer.U32(static_cast<uint32_t>(count));
  for (size_t i = 0; i < count; ++i) writer.Server(reply.allowed[i]);
  return writer.Finish();
}

int ReadGetUserReply(const uint8_t* message, size_t size, GetUserReply* reply) {
  const size_t limit = ReplyLimit(message, size, kGetUserReplyFixedSize);
  if (limit == 0) return 0;
  MessageReader reader(message, limit);
  reader.Seek(kMessageHeaderSize);
  GetUserReply read;
  read.rights = reader.U32();
  read.name = reader.Text(kGetUserNameOffset + kUserNameFieldSize, kMaxUserNameText);
  reader.Seek(kGetUserCountOffset);
  const size_t count = std::min({static_cast<size_t>(reader.U32()), kMaxListedServers,
                                 (limit - kGetUserReplyFixedSize) / kServerIdSize});
  for (size_t i = 0; i < count; ++i) read.allowed.push_back(reader.Server());
  if (!reader.Ok()) return 0;
  *reply = std::move(read);
  return 1;
}

int BuildListUsersReply(const MessageHeader& request, const std::vector<std::string>& names,
                        CMessageBuffer& out, size_t* written) {
  if (written != nullptr) *written = 0;
  MessageWriter writer(out, ReplyHeader(request, 1, StatusOk));
  size_t used = 0;
  size_t count = 0;
  for (const std::string& text : names) {
    const std::string_view name = WireText(text);
    if (name.empty()) continue;                                 // would end the list here
    if (used + name.size() + 1 + 1 > kMaxUserListBytes) break;  // with the final empty name
    writer.Text(name);
    used += name.size() + 1;
    ++count;
  }
  writer.U8(0);  // the empty name
  const int result = writer.Finish();
  if (result && written != nullptr) *written = count;
  return result;
}

int ReadListUsersReply(const uint8_t* message, size_t size, std::vector<std::string>* names) {
  const size_t limit = ReplyLimit(message, size, kMessageHeaderSize + 1);
  if (limit == 0) return 0;
  MessageReader reader(message, limit);
  reader.Seek(kMessageHeaderSize);
  std::vector<std::string> read;
  while (reader.Room() > 0) {
    bool terminated = false;
    std::string name = reader.TextToEnd(kMaxUserNameText, &terminated);
    if (name.empty() && terminated) break;  // the end of the list
    read.push_back(std::move(name));
    if (!terminated) break;  // cut by the message's end
  }
  if (!reader.Ok()) return 0;
  *names = std::move(read);
  return 1;
}

int BuildListScheduleReply(const MessageHeader& request, const CScheduleList* list,
                           CMessageBuffer& out) {
  if (list != nullptr) {
    std::vector<uint8_t> schedule(kScheduleFileMax);
    size_t used = schedule.size();
    if (list->Serialize(schedule.data(), &used, true)) {
      MessageWriter writer(out, ReplyHeader(request, 1, request.status));
      writer.Bytes(schedule.data(), used);
      return writer.Finish();
    }
  }
  return BuildHeaderReply(request, 0, request.status, out);
}

int ReadListScheduleReply(const uint8_t* message, size_t size, CScheduleList* list) {
  const size_t limit = ReplyLimit(message, size, kMessageHeaderSize + 4);
  if (limit == 0) {
    list->RemoveAll();
    return 0;
  }
  return list->Parse(message + kMessageHeaderSize, limit - kMessageHeaderSize, true);
}

int BuildGetEventReply(const MessageHeader& request, const CScheduledEvent* event,
                       CMessageBuffer& out) {
  if (event == nullptr) return BuildHeaderReply(request, 0, request.status, out);
  MessageWriter writer(out, ReplyHeader(request, 1, request.status));
  writer.EventRecord(*event, false, kMaxMessageLength - kMessageHeaderSize);
  return writer.Finish();
}

int ReadGetEventReply(const uint8_t* message, size_t size, CScheduledEvent* event) {
  const size_t limit = ReplyLimit(message, size, kMessageHeaderSize + 1);
  if (limit == 0) return 0;
  CMessageBuffer record(const_cast<uint8_t*>(message) + kMessageHeaderSize,
                        limit - kMessageHeaderSize);  // only read
  return ReadEventRecord(record, event, false);
}
