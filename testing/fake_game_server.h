// FakeGameServer: a scripted game server for tests. A UDP server on 127.0.0.1 that
// answers from a table of rules (requests and their replies), with delays, dropped
// replies, duplicates and replies from another port or another host, and records every
// datagram that it receives with its source.
//
//   FakeGameServer server;
//   ASSERT_EQ(server.Start(), 1);
//   server.AddRule(FakeGameServer::Exact(FakeGameServer::Text("\xFF\xFF\xFF\xFFstatus"),
//                                        {{.data = FakeGameServer::Text("reply")}}));
//   ... query 127.0.0.1 at server.Port() ...
//   EXPECT_EQ(server.ReceivedCount(), 1u);
//
// Addresses are u32 in the byte order of a socket address (first octet in the lowest
// byte: 127.0.0.1 is 0x0100007F); ports are plain numbers.
//
// Another host is played by a socket on 127.0.0.2, which Linux routes over the loopback
// interface like 127.0.0.1; nothing leaves the machine. OtherAddress() is 0 where that
// address cannot be bound, and tests of foreign hosts then skip.
//
// Threads: the server runs one thread of its own, which receives, matches and sends; it
// is started by Start and woken and joined by Stop (also in the destructor). Every public
// call may come from any thread. Rule predicates and responders run on the server's
// thread with its lock held: they must not call back into the server.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class FakeGameServer {
 public:
  using Bytes = std::vector<uint8_t>;
  using Milliseconds = std::chrono::milliseconds;

  // The socket a reply leaves from (and the one a datagram arrived at).
  enum class From {
    kServer,        // 127.0.0.1 at Port()
    kOtherPort,     // 127.0.0.1 at OtherPort(): the same host, another port
    kOtherAddress,  // OtherAddress() (127.0.0.2): another host
  };

  struct Reply {
    Bytes data;
    Milliseconds delay{0};         // after the request arrived
    int drops = 0;                 // the first `drops` times this reply is due it is not sent
    int duplicates = 0;            // further copies after the first
    Milliseconds duplicateGap{0};  // between one copy and the next
    From from = From::kServer;
  };

  // A datagram as received.
  struct Received {
    Bytes data;
    uint32_t address = 0;  // the sender's
    uint16_t port = 0;     // the sender's
    From at = From::kServer;
    bool matched = false;  // a rule took it (only datagrams at kServer are matched)
    std::chrono::steady_clock::time_point when;
  };

  using Predicate = std::function<bool(const Bytes& request)>;
  // Replies computed from the request (drops do not apply: leave a reply out instead).
  using Responder = std::function<std::vector<Reply>(const Bytes& request)>;

  struct Rule {
    Predicate match;
    std::vector<Reply> replies;  // sent for every matching request, unless respond is set
    Responder respond;
  };

  // Rules matching a request that equals request / starts with prefix / satisfies match.
  static Rule Exact(Bytes request, std::vector<Reply> replies);
  static Rule Prefix(Bytes prefix, std::vector<Reply> replies);
  static Rule Matching(Predicate match, std::vector<Reply> replies);
  static Rule Answering(Predicate match, Responder respond);

  // The bytes of a literal, embedded NULs included, without the literal's own final NUL.
  template <size_t N>
  static Bytes Text(const char (&text)[N]) {
    return Bytes(text, text + N - 1);
  }

  static constexpr uint32_t kLoopback = 0x0100007F;       // 127.0.0.1
  static constexpr uint32_t kOtherLoopback = 0x0200007F;  // 127.0.0.2

  FakeGameServer() = default;
  ~FakeGameServer();  // Stop

  // The thread points into the object; a copy would share its sockets.
  FakeGameServer(const FakeGameServer&) = delete;
  FakeGameServer& operator=(const FakeGameServer&) = delete;

  // Binds 127.0.0.1 at port (0: an ephemeral port), a second socket on 127.0.0.1 and,
  // where it can, one on 127.0.0.2, and starts the thread. 1, or 0 (nothing left open)
  // when a socket cannot be bound or the server is running already.
  int Start(uint16_t port = 0);

  // Wakes and joins the thread and closes the sockets; replies still waiting for their
  // delay are not sent. Does nothing when not running.
  void Stop();

  // Adds a rule behind the others; the first rule that matches a request answers it, and
  // a request that no rule matches is only recorded.
  void AddRule(Rule rule);

  uint16_t Port() const;          // 0 before Start
  uint16_t OtherPort() const;     // the kOtherPort socket's port
  uint16_t OtherAddressPort() const;  // the kOtherAddress socket's port, 0 without one
  uint32_t OtherAddress() const;  // kOtherLoopback, or 0 when it could not be bound

  // Sends data now from the given socket to 127.0.0.1 at port (a datagram nobody asked
  // for). 1, or 0 when not running or the send fails.
  int SendTo(uint16_t port, const Bytes& data, From from = From::kServer);

  // Every datagram received so far, in order of arrival.
  std::vector<Received> GetReceived() const;
  size_t ReceivedCount() const;
  // Replies sent so far (duplicates counted one by one) and SendTo's datagrams.
  size_t SentCount() const;

  // Wait until at least count datagrams were received / sent. true, or false when the
  // time passed first.
  bool WaitForReceived(size_t count, Milliseconds timeout) const;
  bool WaitForSent(size_t count, Milliseconds timeout) const;

 private:
  struct Pending {
    std::chrono::steady_clock::time_point due;
    From from;
    uint32_t address;
    uint16_t port;
    Bytes data;
  };
  struct RuleState {
    Rule rule;
    std::vector<int> due;  // per reply: times it was due so far
  };

  void Run();
  // Reads what is waiting on the socket and answers it. REQUIRES: mutex_ held.
  void ReceiveOne(int fd, From at);
  // Sends what is due; returns the poll time-out until the next one (-1: none).
  int SendDue();
  int SocketOf(From from) const;

  mutable std::mutex mutex_;  // guards every field below but thread_
  mutable std::condition_variable changed_;  // signalled on every receive and send
  std::thread thread_;
  bool running_ = false;
  int sockets_[3] = {-1, -1, -1};  // indexed by From
  uint16_t ports_[3] = {0, 0, 0};
  int wakeFd_ = -1;
  std::vector<RuleState> rules_;
  std::vector<Pending> pending_;  // replies waiting for their time
  std::vector<Received> received_;
  size_t sent_ = 0;
};
