// The real zentavel under attack from another address of this machine: idle connections
// that would keep every connection thread busy, a credential block sent again, and
// passwords guessed one after the other. The agent listens on 127.0.0.1; the attacker's
// sockets are bound to 127.0.0.2 and an honest console of another address to 127.0.0.3.

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "agent/tests/program/agent_process.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kAttacker = 0x0200007F;  // 127.0.0.2, socket byte order
constexpr uint32_t kNeighbour = 0x0300007F;  // 127.0.0.3

// count connections from source to 127.0.0.1:port that never send a byte; each one the
// agent closes (or that fails) is opened again at once, until the object goes away.
class IdleFlood {
 public:
  IdleFlood(uint32_t source, uint16_t port, size_t count)
      : source_(source), port_(port), sockets_(count, -1), connected_(count, false) {
    thread_ = std::thread([this] { Run(); });
  }
  ~IdleFlood() {
    stop_ = true;
    thread_.join();
    for (int fd : sockets_) {
      if (fd >= 0) close(fd);
    }
  }
  IdleFlood(const IdleFlood&) = delete;
  IdleFlood& operator=(const IdleFlood&) = delete;

  size_t Opened() const { return opened_.load(); }
  size_t Established() const { return established_.load(); }
  size_t ClosedByAgent() const { return closedByAgent_.load(); }

 private:
  void Open(size_t i) {
    if (sockets_[i] >= 0) close(sockets_[i]);
    connected_[i] = false;
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockets_[i] = fd;
    if (fd < 0) return;
    const sockaddr_in local = MakeSocketAddress(source_, 0);
    const sockaddr_in peer = MakeSocketAddress(kLoopbackAddress, port_);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
        (connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0 &&
         errno != EINPROGRESS)) {
      close(fd);
      sockets_[i] = -1;
      return;
    }
    opened_.fetch_add(1);
  }

  void Run() {
    for (size_t i = 0; i < sockets_.size(); ++i) Open(i);
    std::vector<pollfd> polled(sockets_.size());
    while (!stop_) {
      for (size_t i = 0; i < sockets_.size(); ++i) {
        if (sockets_[i] < 0) Open(i);
        polled[i] = pollfd{sockets_[i], static_cast<short>(connected_[i] ? POLLIN : POLLOUT), 0};
      }
      if (poll(polled.data(), polled.size(), 50) <= 0) continue;
      for (size_t i = 0; i < polled.size(); ++i) {
        const short events = polled[i].revents;
        if (events == 0 || polled[i].fd < 0) continue;
        if (!connected_[i] && events == POLLOUT) {
          connected_[i] = true;
          established_.fetch_add(1);
          continue;
        }
        if (connected_[i] || (events & (POLLIN | POLLHUP))) closedByAgent_.fetch_add(1);
        Open(i);  // closed by the agent, or refused: at once again
      }
    }
  }

  const uint32_t source_;
  const uint16_t port_;
  std::vector<int> sockets_;
  std::vector<bool> connected_;
  std::atomic<bool> stop_{false};
  std::atomic<size_t> opened_{0};
  std::atomic<size_t> established_{0};
  std::atomic<size_t> closedByAgent_{0};
  std::thread thread_;
};

class ZentavelGuard : public AgentProgram {
 protected:
  void SetUp() override {
    AgentProgram::SetUp();
    WriteHashedUser("admin", "AdminPw", 0);
    WriteHashedUser("alice", "Secret1", RightReadConsole);
  }
  void TearDown() override {
    AgentProgram::TearDown();
    UseTestAgentPort();  // the test's own wait after failed logons goes
  }

  // The reply to a logon already built; *elapsedMs from the send to the reply.
  MessageHeader SendLogon(TestConsole& console, const CMessageBuffer& logon,
                          int64_t* elapsedMs = nullptr) {
    const Clock::time_point start = Clock::now();
    const MessageHeader header = ExchangeOrFail(console, logon);
    if (elapsedMs != nullptr) *elapsedMs = MsSince(start);
    return header;
  }
};

// A logon with a block of its own into request.
void BuildLogon(const char* name, const char* password, CMessageBuffer& request) {
  CredentialBlock block;
  ASSERT_EQ(BuildCredentialBlock(name, password, "", &block), 1);
  ASSERT_EQ(BuildLogonRequest(block, request), 1);
}

// A thousand connections of one address that never send a byte, opened again as soon as
// the agent closes them, keep no console of another address out: it logs on within 5 s,
// ten times in a row.
TEST_F(ZentavelGuard, IdleConnectionsOfOneAddressKeepNoConsoleOut) {
  rlimit files{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &files), 0);
  if (files.rlim_cur < 2048 && files.rlim_max >= 2048) {
    files.rlim_cur = 2048;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &files), 0);
  }
  ASSERT_GE(files.rlim_cur, 2048u) << "too few descriptors for the flood";
  ASSERT_NO_FATAL_FAILURE(StartAgent());

  IdleFlood flood(kAttacker, TestPort(), 1000);
  // The flood is under way: the agent has closed a thousand of its connections, which
  // were opened again at once.
  const Clock::time_point begin = Clock::now();
  while (flood.ClosedByAgent() < 1000) {
    ASSERT_LT(MsSince(begin), kReplyTimeoutMs) << "the flood does not get going";
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  std::string times;
  for (int round = 0; round < 10; ++round) {
    const Clock::time_point start = Clock::now();
    TestConsole console;
    ASSERT_TRUE(console.Connect()) << "round " << round;
    MessageHeader header;
    if (!console.Logon("admin", "AdminPw", &header)) {
      TestConsole reader;
      const bool read = reader.Connect() && reader.Logon("admin", "AdminPw");
      FAIL() << "round " << round << ": result " << header.result << ", status " << header.status
             << "; the agent's log:\n" << (read ? ReadAgentLog(reader) : "(not read)");
    }
    const int64_t elapsed = MsSince(start);
    EXPECT_LT(elapsed, 5000) << "round " << round;
    times += (times.empty() ? "" : ", ") + std::to_string(elapsed) + " ms";
  }
  const size_t established = flood.Established();
  const size_t closed = flood.ClosedByAgent();
  RecordProperty("LogonTimes", times);
  std::printf("Logons of 127.0.0.1 under the flood: %s\n", times.c_str());
  std::printf("Flood of 127.0.0.2: %zu connections opened, %zu established, %zu closed by "
              "the agent\n",
              flood.Opened(), established, closed);
  // The flood went on all the while.
  EXPECT_GT(closed, 1000u);
}

// A credential block that was accepted or refused once is refused when it comes again,
// byte for byte or with other random fill, and the refusal is logged.
TEST_F(ZentavelGuard, ACredentialBlockSentAgainIsRefusedAndLogged) {
  ASSERT_NO_FATAL_FAILURE(StartAgent());
  TestConsole observer;
  LogOn(observer, "admin", "AdminPw");
  ASSERT_EQ(AgentCommand(observer, "cls\n").result, 1u);

  CredentialBlock accepted;
  ASSERT_EQ(BuildCredentialBlock("alice", "Secret1", "", &accepted), 1);
  CMessageBuffer first;
  ASSERT_EQ(BuildLogonRequest(accepted, first), 1);
  // The same texts under the same tick count, other bytes of the fill.
  CredentialBlock refilled = accepted;
  refilled.bytes[0] ^= 0x5A;
  refilled.bytes[kCredentialBlockSize - 1] ^= 0xA5;
  CMessageBuffer refill;
  ASSERT_EQ(BuildLogonRequest(refilled, refill), 1);
  CMessageBuffer wrong;
  BuildLogon("alice", "Guess1", wrong);

  struct Case {
    const char* what;
    const CMessageBuffer* request;
    bool loggedOn;
    const char* event;
  };
  const Case cases[] = {
      {"first use", &first, true, "'alice' logged on."},
      {"byte for byte", &first, false, "'alice' failed to logon: credentials replayed."},
      {"other fill", &refill, false, "'alice' failed to logon: credentials replayed."},
      {"refused once", &wrong, false, "'alice' failed to logon: bad password."},
      {"refused again", &wrong, false, "'alice' failed to logon: credentials replayed."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestConsole console;
    ASSERT_TRUE(console.Connect());
    const MessageHeader header = SendLogon(console, *c.request);
    EXPECT_EQ(header.result, c.loggedOn ? 1u : 0u);
    EXPECT_EQ(header.status, c.loggedOn ? StatusOk : StatusAccessDenied);
    if (c.loggedOn) {
      LogOff(console);
    } else {
      EXPECT_TRUE(console.WaitClosedByPeer());
    }
    const std::vector<std::string> events = EventMessages(ReadAgentLog(observer));
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events[0], c.event);
    ASSERT_EQ(AgentCommand(observer, "cls\n").result, 1u);
  }
  // A fresh block of the same user still logs on.
  TestConsole again;
  LogOn(again, "alice", "Secret1");
}

// A name that the replay line would show is escaped: it cannot end the line or forge one.
TEST_F(ZentavelGuard, ANameFromTheNetworkCannotForgeALogLine) {
  ASSERT_NO_FATAL_FAILURE(StartAgent());
  TestConsole observer;
  LogOn(observer, "admin", "AdminPw");
  CMessageBuffer forged;
  BuildLogon("x\n'admin' logged on.", "pw", forged);
  for (int i = 0; i < 2; ++i) {
    TestConsole console;
    ASSERT_TRUE(console.Connect());
    EXPECT_EQ(SendLogon(console, forged).result, 0u);
    EXPECT_TRUE(console.WaitClosedByPeer());
  }
  const std::vector<std::string> events = EventMessages(ReadAgentLog(observer));
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), "'x\\n'admin' logged on.' failed to logon: credentials replayed.");
  EXPECT_EQ(std::count(events.begin(), events.end(), "'admin' logged on."), 1);
}

// Wrong passwords from one address wait longer and longer for their replies; the right
// password from another address logs on at once meanwhile, and the right one from the
// guessing address too once its turn has come: the user is never locked out.
TEST_F(ZentavelGuard, GuessesFromOneAddressAreSlowedAndNoOtherAddressIs) {
  // The delays: 50, 100, 200, 400, 800, 1600, 1600 ms. The last guess waits 1600 ms, far
  // longer than another address's connect and logon with a quick password hash.
  constexpr uint32_t kBaseMs = 50;
  setenv(kTestLogonDelayEnv, std::to_string(kBaseMs).c_str(), 1);
  ASSERT_NO_FATAL_FAILURE(StartAgent());
  const CLogonGuard schedule(kBaseMs);

  // Each guess is sent as soon as the reply to the one before has come; from sending one
  // to the reply of the next takes at least the delay after the failures so far. While
  // the last guess waits its turn, another address is answered before it.
  constexpr int kGuesses = 8;
  std::string delays;
  Clock::time_point previousSend{};
  int64_t neighbourMs = 0;
  for (int guess = 1; guess <= kGuesses; ++guess) {
    TestConsole attacker;
    ASSERT_TRUE(attacker.ConnectFrom(kAttacker));
    CMessageBuffer logon;
    BuildLogon("admin", ("guess" + std::to_string(guess)).c_str(), logon);
    const Clock::time_point send = Clock::now();
    MessageHeader header;
    if (guess < kGuesses) {
      header = SendLogon(attacker, logon);
    } else {
      ASSERT_TRUE(attacker.Send(logon));
      const Clock::time_point start = Clock::now();
      TestConsole neighbour;
      ASSERT_TRUE(neighbour.ConnectFrom(kNeighbour));
      ASSERT_TRUE(neighbour.Logon("admin", "AdminPw"));
      neighbourMs = MsSince(start);
      EXPECT_FALSE(attacker.Readable(0)) << "the guess was answered first";
      std::vector<uint8_t> reply;
      ASSERT_TRUE(attacker.ReceiveReply(&reply));
      ASSERT_EQ(ReadMessageHeader(reply.data(), reply.size(), &header), 1);
    }
    const int64_t replyMs = MsSince(send);
    EXPECT_EQ(header.result, 0u) << "guess " << guess;
    EXPECT_EQ(header.status, StatusAccessDenied) << "guess " << guess;
    if (guess > 1) {
      EXPECT_GE(MsSince(previousSend), schedule.DelayAfter(guess - 1)) << "guess " << guess;
    }
    delays += (delays.empty() ? "" : ", ") + std::to_string(replyMs) + " ms";
    previousSend = send;
  }
  std::printf("Replies to wrong passwords from 127.0.0.2, one after the other: %s\n",
              delays.c_str());
  std::printf("The right password from 127.0.0.3 while the last one waited: %lld ms\n",
              static_cast<long long>(neighbourMs));
  RecordProperty("GuessIntervals", delays);

  // The right password from the guessing address: slowed (its turn comes the delay after
  // the last failure, which followed the last guess's send), never refused.
  TestConsole owner;
  ASSERT_TRUE(owner.ConnectFrom(kAttacker));
  EXPECT_TRUE(owner.Logon("admin", "AdminPw"));
  EXPECT_GE(MsSince(previousSend), schedule.DelayAfter(kGuesses));
}

}  // namespace
