#include "shared/console_protocol.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "shared/text_utils.h"

namespace {

constexpr size_t kLengthFieldEnd = 6;  // the length field is bytes 4 and 5

// Only gets run over a buffer made by these readers, so the bytes are never written.
CMessageBuffer ReaderOver(const uint8_t* bytes, size_t size) {
  return CMessageBuffer(const_cast<uint8_t*>(bytes), size);
}

// REQUIRES: message holds at least 6 bytes.
uint16_t LengthField(const uint8_t* message) { return ReaderOver(message + 4, 2).GetU16(); }

// Reads exactly n bytes; 0 when the peer closed or the receive failed first, or when
// beforeReceive (given) refused the next receive.
int ReceiveExactly(CTcpSocket& socket, uint8_t* destination, size_t n,
                   const std::function<bool()>& beforeReceive) {
  while (n > 0) {
    if (beforeReceive && !beforeReceive()) return 0;
    const long received = socket.Receive(destination, n);
    if (received <= 0) return 0;
    destination += received;
    n -= static_cast<size_t>(received);
  }
  return 1;
}

// Reads and drops exactly n bytes.
int DiscardExactly(CTcpSocket& socket, size_t n, const std::function<bool()>& beforeReceive) {
  uint8_t scratch[4096];
  while (n > 0) {
    const size_t part = std::min(n, sizeof scratch);
    if (!ReceiveExactly(socket, scratch, part, beforeReceive)) return 0;
    n -= part;
  }
  return 1;
}

}  // namespace

const char* GetStatusText(uint32_t status) {
  switch (status) {
    case StatusOk: return "No error.";
    case StatusReserved1: return "Reserved 1";
    case StatusUnsupported: return "Unsupported request.";
    case StatusUnknownRequest: return "Unknown response.";
    case StatusReserved4: return "Reserved 4";
    case StatusAccessDenied: return "Access denied.";
    case StatusNotLoggedOn: return "User not logged in.";
    case StatusServerNotFound: return "Game server not found.";
    case StatusAlreadyRunning: return "Game server already running.";
    case 9: return "";
    case StatusStartFailed: return "Failed to start game server.";
    case StatusNoResponse: return "No response.";
    case StatusIncomplete: return "Not all packets were received.";
    case StatusConnectionFailed: return "Connection with Zentavel master failed.";
    case StatusProtocolMismatch: return "Mismatch with server's Zentavel protocol version.";
    case StatusRegistryFailed: return "Remote registry call failed.";
    case StatusUserNotFound: return "Zentavel user not found.";
    case StatusFailed: return "";
    default: return GetStatusText(StatusUnknownRequest);
  }
}

const char* GetRightText(uint32_t right) {
  for (const RightText& entry : kRightTexts) {
    if (entry.right == right) return entry.text;
  }
  return "";
}

int MessageHeader::Encode(CMessageBuffer& out) const {
  if (!out.Reserve(kMessageHeaderSize)) return 0;
  out.PutU32(signature);
  out.PutU16(length);
  out.PutU32(code);
  out.PutU32(result);
  out.PutU32(status);
  return 1;
}

int MessageHeader::Decode(CMessageBuffer& in) {
  uint8_t raw[kMessageHeaderSize];
  if (!in.GetBytes(raw, sizeof raw)) return 0;
  CMessageBuffer fields(raw, sizeof raw);
  signature = fields.GetU32();
  length = fields.GetU16();
  code = fields.GetU32();
  result = fields.GetU32();
  status = fields.GetU32();
  return 1;
}

int ServerId::Encode(CMessageBuffer& out) const {
  if (!out.Reserve(kServerIdSize)) return 0;
  out.PutU32(address);
  out.PutU16(port);
  return 1;
}

int ServerId::Decode(CMessageBuffer& in) {
  uint8_t raw[kServerIdSize];
  if (!in.GetBytes(raw, sizeof raw)) return 0;
  CMessageBuffer fields(raw, sizeof raw);
  address = fields.GetU32();
  port = fields.GetU16();
  return 1;
}

int ServerId::FromText(const char* text) {
  uint32_t parsedAddress = 0;
  uint16_t parsedPort = 0;
  if (text == nullptr || !ParseServerAddress(text, &parsedAddress, &parsedPort)) return 0;
  address = parsedAddress;
  port = parsedPort;
  return 1;
}

char* ServerId::FormatKey(char* output, size_t outSize) const {
  return FormatServerAddress(address, port, output, outSize);
}

char* ServerId::FormatDisplay(char* output, size_t outSize) const {
  if (outSize == 0) return output;
  char host[kServerAddressTextSize];
  if (address == kDefaultServerAddress) {
    std::snprintf(host, sizeof host, "%s", kDefaultAddressWord);
  } else {
    FormatServerAddress(address, 0, host, sizeof host);  // the port follows always
  }
  const int written = std::snprintf(output, outSize, "%s:%u", host, static_cast<unsigned>(port));
  if (written < 0 || static_cast<size_t>(written) >= outSize) output[0] = '\0';
  return output;
}

int ReadMessageHeader(const uint8_t* message, size_t size, MessageHeader* header) {
  if (message == nullptr || size < kMessageHeaderSize) return 0;
  CMessageBuffer in = ReaderOver(message, kMessageHeaderSize);
  return header->Decode(in);
}

int WriteMessageHeader(const MessageHeader& header, uint8_t* message, size_t size) {
  if (message == nullptr || size < kMessageHeaderSize) return 0;
  CMessageBuffer out(message, kMessageHeaderSize);
  return header.Encode(out);
}

int CheckSignature(const uint8_t* message, size_t size) {
  if (message == nullptr || size < 4) return 0;
  return ReaderOver(message, 4).GetU32() == kProtocolSignature ? 1 : 0;
}

int SendProtocolMessage(CTcpSocket& socket, uint8_t* message, size_t size) {
  if (message == nullptr || size < kMessageHeaderSize) return 0;
  const uint16_t length = LengthField(message);
  if (length < kMessageHeaderSize || length > size) return 0;
  CMessageBuffer stamp(message, 4);
  stamp.PutU32(kProtocolSignature);
  return socket.Send(message, length);
}

bool CheckRequestFrame(const uint8_t* area, size_t received, size_t room, FrameResult* result,
                       size_t* length) {
  if (received >= kLengthFieldEnd) {
    const size_t expected = LengthField(area);
    if (expected < kMessageHeaderSize) {
      *result = FrameResult::BadLength;
      return true;
    }
    if (expected > room) {
      *result = FrameResult::TooLong;
      return true;
    }
    if (received >= expected) {
      *length = expected;
      *result = FrameResult::Complete;
      return true;
    }
  }
  if (received >= room) {  // a room below 6 bytes
    *result = FrameResult::Closed;
    return true;
  }
  return false;
}

FrameResult ReceiveRequest(CTcpSocket& socket, uint8_t* area, size_t room, size_t* length,
                           const std::function<void()>& onReceived) {
  size_t received = 0;
  for (;;) {
    FrameResult result;
    if (CheckRequestFrame(area, received, room, &result, length)) return result;
    const long n = socket.Receive(area + received, room - received);
    if (n <= 0) return FrameResult::Closed;
    received += static_cast<size_t>(n);
    if (onReceived) onReceived();
  }
}

FrameResult ReceiveReply(CTcpSocket& socket, CMessageBuffer& reply, bool growToFit,
                         const std::function<bool()>& beforeReceive) {
  reply.Rewind();
  uint8_t prefix[kLengthFieldEnd];
  if (!ReceiveExactly(socket, prefix, sizeof prefix, beforeReceive)) return FrameResult::Closed;
  const size_t length = LengthField(prefix);
  if (length < kMessageHeaderSize) return FrameResult::BadLength;
  if (growToFit && reply.GetCapacity() < length) reply.Reserve(length);

  const size_t held = std::min(length, reply.GetCapacity());
  reply.PutBytes(prefix, std::min(held, sizeof prefix));
  if (held > sizeof prefix) {
    if (!ReceiveExactly(socket, reply.GetCursor(), held - sizeof prefix, beforeReceive)) {
      return FrameResult::Closed;
    }
    reply.SetCursor(held);
  }
  if (held < length) {
    if (!DiscardExactly(socket, length - std::max(held, sizeof prefix), beforeReceive)) {
      return FrameResult::Closed;
    }
    return FrameResult::TooLong;
  }
  return FrameResult::Complete;
}
