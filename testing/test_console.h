// Test helpers: a console that speaks the console protocol to an agent on 127.0.0.1, and
// users written straight into the registry store, as the settings utility would.
//
// The console is a plain blocking socket with a receive time-out, so a test that waits
// for a reply that never comes fails instead of hanging.
#pragma once

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shared/user_store.h"
#include "platform/socket_address.h"
#include "platform/password_hash.h"
#include "shared/console_protocol.h"
#include "shared/credential_block.h"
#include "shared/protocol_records.h"
#include "shared/registry_key.h"
#include "testing/framed_connection.h"
#include "testing/test_port.h"

inline constexpr uint32_t kLoopbackAddress = 0x0100007F;  // 127.0.0.1 in socket byte order
inline constexpr int kReplyTimeoutMs = 20000;                // far beyond any honest reply
inline constexpr ServerId kAgentId{kAgentServerAddress, 0};

class TestConsole : public FramedConnection {
 public:
  // The port of an agent in this process, or by default the one this test process gives
  // the agents it starts.
  explicit TestConsole(uint16_t port = TestPort()) : port_(port) {}

  bool Connect() { return ConnectFrom(0); }

  // Connect from the local address given (socket byte order; 0: the system's choice), so
  // that a test can be a console of another address of this machine (127.0.0.2 and up).
  bool ConnectFrom(uint32_t localAddress) { return ConnectTo(kLoopbackAddress, port_, localAddress); }

  bool Send(const CMessageBuffer& message) { return SendBytes(message.GetBase(), message.GetUsed()); }

  // One whole reply: its 6 first bytes, then the rest of its length.
  bool ReceiveReply(std::vector<uint8_t>* reply, int timeoutMs = kReplyTimeoutMs) {
    return ReceiveMessage(reply, timeoutMs);
  }

  // Sends the request and takes its reply; the header is decoded into *header.
  bool Exchange(const CMessageBuffer& request, MessageHeader* header,
                std::vector<uint8_t>* reply = nullptr) {
    std::vector<uint8_t> bytes;
    if (!Send(request) || !ReceiveReply(&bytes)) return false;
    ReadMessageHeader(bytes.data(), bytes.size(), header);
    if (reply != nullptr) *reply = std::move(bytes);
    return true;
  }

  // ReqLogon with a credential block; *header (may be null) gets the reply's header.
  // True when the exchange went through and the reply's result is 1.
  bool Logon(const char* name, const char* password, MessageHeader* header = nullptr) {
    CredentialBlock block;
    CMessageBuffer request;
    if (!BuildFreshCredentialBlock(name, password, &block) || !BuildLogonRequest(block, request)) {
      ADD_FAILURE() << "cannot build a logon for '" << name << "'";
      return false;
    }
    MessageHeader reply;
    if (!Exchange(request, &reply)) return false;
    if (header != nullptr) *header = reply;
    return reply.result == 1;
  }

  // True when the agent ends the connection (end of stream, or a reset) before any
  // further byte arrives.
  bool WaitClosedByPeer(int timeoutMs = kReplyTimeoutMs) {
    uint8_t byte;
    pollfd pfd{fd_, POLLIN, 0};
    if (poll(&pfd, 1, timeoutMs) != 1) return false;
    const ssize_t n = recv(fd_, &byte, 1, 0);
    return n == 0 || (n < 0 && errno == ECONNRESET);
  }

  // True when bytes (or the end of the stream) arrive within timeoutMs.
  bool Readable(int timeoutMs) {
    pollfd pfd{fd_, POLLIN, 0};
    return poll(&pfd, 1, timeoutMs) == 1;
  }

 private:
  uint16_t port_;
};

// Request helpers --------------------------------------------------------------------------

inline MessageHeader ExchangeOrFail(TestConsole& console, const CMessageBuffer& request,
                                    std::vector<uint8_t>* reply = nullptr) {
  MessageHeader header;
  header.status = 0xDEADBEEF;
  EXPECT_TRUE(console.Exchange(request, &header, reply)) << "no reply";
  return header;
}

// The agent log as ReqReadConsole on the agent's own address returns it.
inline std::string ReadAgentLog(TestConsole& console, uint16_t port = 0) {
  CMessageBuffer request;
  EXPECT_EQ(BuildServerRequest(ReqReadConsole, ServerId{kAgentServerAddress, port}, request), 1);
  std::vector<uint8_t> reply;
  const MessageHeader header = ExchangeOrFail(console, request, &reply);
  EXPECT_EQ(header.result, 1u);
  std::string text;
  EXPECT_EQ(ReadReadConsoleReply(reply.data(), reply.size(), &text), 1);
  return text;
}

// Text typed into the agent's own console; the reply's header.
inline MessageHeader AgentCommand(TestConsole& console, const char* text) {
  CMessageBuffer request;
  EXPECT_EQ(BuildConsoleCommandRequest(kAgentId, text, request), 1);
  return ExchangeOrFail(console, request);
}

// The lines of a log text, each with its line feed (an unfinished last line without).
inline std::vector<std::string> LogLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size() - 1;
    lines.push_back(text.substr(start, end + 1 - start));
    start = end + 1;
  }
  return lines;
}

// The messages of the log's event lines ("date time: message"), in order; lines without
// ": " are left out.
inline std::vector<std::string> EventMessages(const std::string& log) {
  std::vector<std::string> messages;
  size_t start = 0;
  while (start < log.size()) {
    size_t end = log.find('\n', start);
    if (end == std::string::npos) end = log.size();
    const std::string line = log.substr(start, end - start);
    const size_t colon = line.find(": ");
    if (colon != std::string::npos) messages.push_back(line.substr(colon + 2));
    start = end + 1;
  }
  return messages;
}

// True when text holds a clock time "h:mm:ss" (what \d{1,2}:\d{2}:\d{2} finds). Not std::regex:
// with -fsanitize=address GCC 12 reports a false -Wmaybe-uninitialized inside <regex>
// (GCC bug 105616).
inline bool HasClockTime(const std::string& text) {
  const auto digit = [&](size_t i) { return text[i] >= '0' && text[i] <= '9'; };
  for (size_t i = 0; i + 7 <= text.size(); ++i) {
    if (digit(i) && text[i + 1] == ':' && digit(i + 2) && digit(i + 3) && text[i + 4] == ':' &&
        digit(i + 5) && digit(i + 6)) {
      return true;
    }
  }
  return false;
}

// Users in the store ---------------------------------------------------------------------------

// Writes a user's key with the values given: storedPassword as it stands (null: none),
// rights (null: none), allowed game servers (none: no value).
inline void WriteUser(const char* name, const char* storedPassword, const uint32_t* rights,
                      const std::vector<ServerId>& allowed = {}) {
  CRegistryKey key(HKEY_LOCAL_MACHINE);
  const std::string path = std::string(kUsersKeyPath) + "\\" + name;
  ASSERT_EQ(key.Open(HKEY_LOCAL_MACHINE, path.c_str(), 1), 1) << path;
  if (storedPassword != nullptr) {
    ASSERT_EQ(key.SetString(kPasswordValue, storedPassword), 1);
  }
  if (rights != nullptr) {
    ASSERT_EQ(key.SetDword(kRightsValue, *rights), 1);
  }
  if (!allowed.empty()) {
    const std::vector<uint8_t> bytes = EncodeAllowedServers(allowed);
    ASSERT_EQ(key.SetBinary(kPortsAllowedValue, bytes.data(), static_cast<uint32_t>(bytes.size())), 1);
  }
}

// A user with a hashed password and the given rights. The hash has the cheapest cost, so
// that tests which log on often stay quick on a busy machine; it is checked by the same
// code as one of the default cost.
inline void WriteHashedUser(const char* name, const char* password, uint32_t rights,
                            const std::vector<ServerId>& allowed = {}) {
  std::string stored;
  ASSERT_EQ(HashPassword(password, &stored, kQuickPasswordHashCost), 1);
  WriteUser(name, stored.c_str(), &rights, allowed);
}
