// A scripted agent on 127.0.0.1 for the connection's failure paths: it accepts
// connections one after the other and answers each request with what the script returns
// (any bytes, or nothing), so that replies no real agent sends can be tried.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "shared/console_protocol.h"
#include "shared/protocol_records.h"
#include "shared/tcp_socket.h"

namespace console_test {

class ScriptedAgent {
 public:
  using Bytes = std::vector<uint8_t>;
  // The reply to one request (its bytes as received); an empty reply sends nothing, and
  // close set ends the connection after the reply. With drip set the reply goes out one
  // byte at a time, that long apart (an agent that trickles).
  struct Answer {
    Bytes reply;
    bool close = false;
    std::chrono::milliseconds drip{0};
  };
  using Script = std::function<Answer(const Bytes& request)>;

  explicit ScriptedAgent(Script script) : script_(std::move(script)) {
    if (listener_.Create(0, 0x0100007F) && listener_.Listen(4)) {
      port_ = listener_.GetLocalPort();
      thread_ = std::thread([this] { Serve(); });
    }
  }
  ~ScriptedAgent() {
    stopping_ = true;
    listener_.Shutdown();
    {
      std::lock_guard<std::mutex> lock(lock_);
      if (current_ != nullptr) current_->Shutdown();
    }
    if (thread_.joinable()) thread_.join();
  }

  uint16_t port() const { return port_; }
  // Requests received so far, whole.
  std::vector<Bytes> Requests() const {
    std::lock_guard<std::mutex> lock(lock_);
    return requests_;
  }

  // A reply of the given code, result and status with payload after the header.
  static Bytes Reply(uint32_t code, uint32_t result, uint32_t status, const Bytes& payload = {},
                     uint32_t signature = kProtocolSignature) {
    CMessageBuffer out(static_cast<size_t>(0));
    out.PutU32(signature);
    out.PutU16(static_cast<uint16_t>(kMessageHeaderSize + payload.size()));
    out.PutU32(code);
    out.PutU32(result);
    out.PutU32(status);
    Bytes bytes(out.GetBase(), out.GetBase() + out.GetUsed());
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return bytes;
  }
  // The reply of an agent that logs anyone on with the rights given and holds an empty
  // host (no games, no game servers, an empty console): what a refresh of it asks.
  static Bytes EmptyHostReply(const MessageHeader& header, uint32_t rights) {
    CMessageBuffer out(static_cast<size_t>(0));
    switch (header.code) {
      case ReqPeerAddress: BuildPeerAddressReply(header, 0x0100007F, out); break;
      case ReqGetUser: {
        GetUserReply user;
        user.name = "admin";
        user.rights = rights;
        BuildGetUserReply(header, user, 1, StatusOk, out);
        break;
      }
      case ReqListGames: BuildListGamesReply(header, GameListReply{}, out); break;
      case ReqReadConsole: BuildReadConsoleReply(header, "", out); break;
      case ReqListServers: BuildListServersReply(header, {}, out); break;
      default: BuildHeaderReply(header, 1, StatusOk, out); break;
    }
    return Bytes(out.GetBase(), out.GetBase() + out.GetUsed());
  }
  static uint32_t CodeOf(const Bytes& request) {
    MessageHeader header;
    return ReadMessageHeader(request.data(), request.size(), &header) ? header.code : 0;
  }

 private:
  void Serve() {
    while (!stopping_) {
      CTcpSocket accepted;
      if (!listener_.Accept(accepted)) return;
      {
        std::lock_guard<std::mutex> lock(lock_);
        current_ = &accepted;
        if (stopping_) accepted.Shutdown();
      }
      ServeConnection(accepted);
      std::lock_guard<std::mutex> lock(lock_);
      current_ = nullptr;
    }
  }

  void ServeConnection(CTcpSocket& accepted) {
    {
      std::vector<uint8_t> area(65536);
      for (;;) {
        size_t length = 0;
        if (ReceiveRequest(accepted, area.data(), area.size(), &length) != FrameResult::Complete) break;
        const Bytes request(area.begin(), area.begin() + static_cast<long>(length));
        {
          std::lock_guard<std::mutex> lock(lock_);
          requests_.push_back(request);
        }
        const Answer answer = script_(request);
        if (answer.drip.count() > 0) {
          if (!Drip(accepted, answer)) break;
        } else if (!answer.reply.empty() && !accepted.Send(answer.reply.data(), answer.reply.size())) {
          break;
        }
        if (answer.close) break;
        if (answer.reply.empty()) {
          // Silent: wait until the console gives up or the test ends.
          uint8_t byte;
          accepted.Receive(&byte, 1);
          break;
        }
      }
    }
  }

  // One byte at a time; false when the console went away or the test ends.
  bool Drip(CTcpSocket& accepted, const Answer& answer) {
    for (const uint8_t byte : answer.reply) {
      if (stopping_ || !accepted.Send(&byte, 1)) return false;
      std::this_thread::sleep_for(answer.drip);
    }
    return true;
  }

  Script script_;
  CTcpSocket listener_;
  CTcpSocket* current_ = nullptr;  // the connection being served, under lock_
  uint16_t port_ = 0;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  mutable std::mutex lock_;
  std::vector<Bytes> requests_;
};

}  // namespace console_test
