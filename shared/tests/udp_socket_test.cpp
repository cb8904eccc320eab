#include "shared/udp_socket.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/tick_count.h"
#include "testing/fake_game_server.h"
#include "testing/test_port.h"

namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;
using Bytes = FakeGameServer::Bytes;
using From = FakeGameServer::From;

constexpr uint32_t kLoopback = FakeGameServer::kLoopback;
// The socket's longest time-out: where a reply is due, a busy machine gets all of it.
constexpr uint32_t kLongestTimeout = 5000;
// How long the test waits for the fake server's sends and the socket's queue.
constexpr milliseconds kArrival(30000);

std::string DataOf(const UdpDatagram& record) {
  return std::string(reinterpret_cast<const char*>(record.data), record.length);
}

Bytes ToBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// The descriptors this process holds now.
std::set<int> OpenDescriptors() {
  std::set<int> fds;
  DIR* const dir = opendir("/proc/self/fd");
  if (dir == nullptr) return fds;
  const int own = dirfd(dir);
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const int fd = std::atoi(entry->d_name);
    if (fd != own) fds.insert(fd);
  }
  closedir(dir);
  return fds;
}

size_t ThreadCount() {
  size_t count = 0;
  DIR* const dir = opendir("/proc/self/task");
  if (dir == nullptr) return 0;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(dir);
  return count;
}

class UdpSocketTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(server_.Start(), 1);
    ASSERT_EQ(socket_.Open(kLoopback), 1);
  }

  // SendAndWait with a text request to the fake server.
  int Ask(const std::string& request, int* attempt) {
    return socket_.SendAndWait(kLoopback, server_.Port(), request.data(), request.size(), &record_,
                               attempt);
  }

  // Asks and expects reply as the answer to the given attempt, the server having
  // received requests datagrams by then.
  void ExpectAnswer(const std::string& request, int attempt, const std::string& reply, size_t requests) {
    int index = -5;
    ASSERT_EQ(Ask(request, &index), 1);
    EXPECT_EQ(index, attempt);
    EXPECT_EQ(DataOf(record_), reply);
    EXPECT_EQ(record_.sender, kLoopback);
    EXPECT_EQ(server_.ReceivedCount(), requests);
  }

  // Asks and expects no answer, after at least least and within less than most.
  void ExpectNoAnswer(const std::string& request, milliseconds least, milliseconds most) {
    int index = 77;
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(Ask(request, &index), 0);
    const auto elapsed = Clock::now() - start;
    EXPECT_GE(elapsed, least);
    EXPECT_LT(elapsed, most);
    EXPECT_EQ(index, 77);  // untouched when no reply came
  }

  void SkipWithoutOtherHost() {
    if (server_.OtherAddress() == 0) GTEST_SKIP() << "127.0.0.2 cannot be bound here";
  }

  FakeGameServer server_;
  CUdpSocket socket_;
  UdpDatagram record_;
};

TEST_F(UdpSocketTest, SendAndWaitReturnsTheReply) {
  socket_.SetTimeout(kLongestTimeout);
  server_.AddRule(FakeGameServer::Exact(ToBytes("status"), {{.data = ToBytes("hostname=x")}}));
  const uint32_t before = GetTickCount();
  ExpectAnswer("status", 0, "hostname=x", 1);
  // Ticks (wrapping u32): the request went out, then the reply was queued, then returned.
  EXPECT_LE(record_.sendTime - before, record_.receiveTime - before);
  EXPECT_LE(record_.receiveTime - before, GetTickCount() - before);

  const std::vector<FakeGameServer::Received> received = server_.GetReceived();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].data, ToBytes("status"));
  EXPECT_EQ(received[0].port, socket_.GetLocalPort());
  EXPECT_EQ(socket_.GetQueuedCount(), 0u);
}

TEST_F(UdpSocketTest, ReplyFromAnotherPortOfTheHostIsAccepted) {
  socket_.SetTimeout(kLongestTimeout);
  server_.AddRule(FakeGameServer::Exact(ToBytes("info"), {{.data = ToBytes("other port"), .from = From::kOtherPort}}));
  ExpectAnswer("info", 0, "other port", 1);
}

TEST_F(UdpSocketTest, DatagramFromAnotherHostDoesNotEndTheWait) {
  SkipWithoutOtherHost();
  socket_.SetTimeout(kLongestTimeout);
  server_.AddRule(FakeGameServer::Exact(
      ToBytes("info"), {{.data = ToBytes("stranger"), .from = From::kOtherAddress},
                        {.data = ToBytes("server"), .delay = milliseconds(100)}}));
  ExpectAnswer("info", 0, "server", 1);
}

// Datagrams from another host that keep coming do not move an attempt's deadline.
TEST_F(UdpSocketTest, ForeignDatagramsDoNotExtendAnAttempt) {
  SkipWithoutOtherHost();
  socket_.SetTimeout(300);
  socket_.SetAttempts(1);
  // 40 datagrams, 100 ms apart: four seconds of traffic from another host. An attempt that
  // each of them extended would last them all; one that ends on time ends far sooner, even
  // on a busy machine.
  server_.AddRule(FakeGameServer::Exact(
      ToBytes("info"), {{.data = ToBytes("noise"), .duplicates = 39, .duplicateGap = milliseconds(100),
                         .from = From::kOtherAddress}}));
  ExpectNoAnswer("info", milliseconds(300), milliseconds(2500));
}

// The reply to the first request comes after attempt 0 has timed out; within the call it
// is taken as the answer to the second send, and the reply to the second send, arriving
// later, is flushed by the next call instead of passing for its answer. The reply comes
// half a time-out into the second attempt: seconds to spare on either side.
TEST_F(UdpSocketTest, LateReplyAnswersTheSecondAttemptAndIsFlushedLater) {
  socket_.SetTimeout(kLongestTimeout);
  server_.AddRule(FakeGameServer::Exact(
      ToBytes("slow"), {{.data = ToBytes("late"), .delay = milliseconds(kLongestTimeout * 3 / 2)}}));
  server_.AddRule(FakeGameServer::Exact(ToBytes("fast"), {{.data = ToBytes("prompt")}}));
  ExpectAnswer("slow", 1, "late", 2);

  // The second request's reply lands in the queue after the call.
  ASSERT_TRUE(server_.WaitForSent(2, kArrival));
  const Clock::time_point limit = Clock::now() + kArrival;
  while (socket_.GetQueuedCount() == 0 && Clock::now() < limit) std::this_thread::sleep_for(milliseconds(5));
  ASSERT_EQ(socket_.GetQueuedCount(), 1u);

  ExpectAnswer("fast", 0, "prompt", 3);
  EXPECT_EQ(socket_.GetQueuedCount(), 0u);
}

TEST_F(UdpSocketTest, DroppedFirstReplyIsRetried) {
  socket_.SetTimeout(kLongestTimeout);
  server_.AddRule(FakeGameServer::Exact(ToBytes("info"), {{.data = ToBytes("second"), .drops = 1}}));
  ExpectAnswer("info", 1, "second", 2);
}

TEST_F(UdpSocketTest, SilentServerGetsTwoSendsOfFifteenHundredMilliseconds) {
  ExpectNoAnswer("anyone?", milliseconds(3000), milliseconds(6000));
  EXPECT_EQ(server_.ReceivedCount(), 2u);
}

TEST_F(UdpSocketTest, DuplicatesAndUnaskedDatagramsAreQueuedInOrder) {
  server_.AddRule(FakeGameServer::Exact(ToBytes("info"), {{.data = ToBytes("one"), .duplicates = 2}}));
  socket_.SetTimeout(kLongestTimeout);
  ExpectAnswer("info", 0, "one", 1);
  ASSERT_TRUE(server_.WaitForSent(3, kArrival));
  ASSERT_EQ(server_.SendTo(socket_.GetLocalPort(), ToBytes("two")), 1);
  UdpDatagram next;
  for (const char* expected : {"one", "one", "two"}) {  // the copies, then the unasked one
    ASSERT_EQ(socket_.WaitDatagram(&next), 1) << expected;
    EXPECT_EQ(DataOf(next), expected);
    EXPECT_EQ(next.sender, kLoopback);
  }
  socket_.SetTimeout(100);
  EXPECT_EQ(socket_.WaitDatagram(&next), 0);
}

// A datagram longer than a record is cut to the record's room; the receiver goes on.
TEST_F(UdpSocketTest, LongDatagramIsCutAndTheReceiverGoesOn) {
  Bytes big(3000);
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7);
  socket_.SetTimeout(kLongestTimeout);
  ASSERT_EQ(server_.SendTo(socket_.GetLocalPort(), big), 1);
  ASSERT_EQ(server_.SendTo(socket_.GetLocalPort(), ToBytes("after")), 1);
  UdpDatagram next;
  std::memset(&next, 0xEE, sizeof next);
  ASSERT_EQ(socket_.WaitDatagram(&next), 1);
  EXPECT_EQ(next.length, kUdpDatagramSize);
  EXPECT_TRUE(std::equal(next.data, next.data + kUdpDatagramSize, big.begin()));
  EXPECT_EQ(next.sender, kLoopback);
  ASSERT_EQ(socket_.WaitDatagram(&next), 1);
  EXPECT_EQ(DataOf(next), "after");
}

// A host that floods the socket cannot grow the queue past its bound; every queued
// datagram can be taken, and then the wait times out.
TEST_F(UdpSocketTest, QueueStopsGrowingAtItsBound) {
  constexpr uint32_t kBatch = 100;  // well within the kernel's receive buffer
  for (uint32_t sent = 0; sent < CUdpSocket::kMaxQueued + 2 * kBatch;) {
    for (uint32_t i = 0; i < kBatch; ++i, ++sent) {
      ASSERT_EQ(server_.SendTo(socket_.GetLocalPort(), ToBytes(std::to_string(sent))), 1);
    }
    const uint32_t expected = std::min(sent, CUdpSocket::kMaxQueued);
    const Clock::time_point limit = Clock::now() + kArrival;
    while (socket_.GetQueuedCount() < expected && Clock::now() < limit) std::this_thread::sleep_for(milliseconds(2));
    ASSERT_EQ(socket_.GetQueuedCount(), expected);
  }
  std::this_thread::sleep_for(milliseconds(50));  // the receiver has read everything sent
  EXPECT_EQ(socket_.GetQueuedCount(), CUdpSocket::kMaxQueued);
  socket_.SetTimeout(100);
  UdpDatagram next;
  for (uint32_t i = 0; i < CUdpSocket::kMaxQueued; ++i) {
    ASSERT_EQ(socket_.WaitDatagram(&next), 1) << i;
    ASSERT_EQ(DataOf(next), std::to_string(i));  // the oldest first; the newest were dropped
  }
  EXPECT_EQ(socket_.WaitDatagram(&next), 0);
}

TEST_F(UdpSocketTest, CloseFromAnotherThreadEndsAWait) {
  socket_.SetTimeout(5000);
  int attempt = 77;
  std::future<int> asking = std::async(std::launch::async, [&] { return Ask("nobody answers", &attempt); });
  ASSERT_TRUE(server_.WaitForReceived(1, kArrival));
  const Clock::time_point start = Clock::now();
  EXPECT_EQ(socket_.Close(), 1);
  EXPECT_EQ(asking.get(), 0);
  EXPECT_LT(Clock::now() - start, milliseconds(3000));
  EXPECT_EQ(attempt, -1);

  // Every later wait reports the stop at once; sends fail.
  UdpDatagram next;
  EXPECT_EQ(socket_.WaitDatagram(&next), -1);
  EXPECT_EQ(socket_.Send(kLoopback, server_.Port(), "x", 1), 0);
  EXPECT_EQ(socket_.GetLocalPort(), 0);
  EXPECT_EQ(socket_.Close(), 1);  // a second Close does nothing more
  EXPECT_EQ(socket_.Open(kLoopback), 0);  // never reopened
}

TEST(UdpSocket, SettersClampToTheirRanges) {
  CUdpSocket socket;
  const std::pair<int, int> attempts[] = {{-3, 1}, {0, 1}, {1, 1}, {4, 4}, {10, 10}, {11, 10}};
  for (const auto& [given, stored] : attempts) EXPECT_EQ(socket.SetAttempts(given), stored) << given;
  const std::pair<uint32_t, uint32_t> timeouts[] = {{0, 100}, {99, 100}, {100, 100}, {1500, 1500},
                                                    {5000, 5000}, {5001, 5000}, {0xFFFFFFFF, 5000}};
  for (const auto& [given, stored] : timeouts) EXPECT_EQ(socket.SetTimeout(given), stored) << given;
}

TEST(UdpSocket, DescriptorsAreCloseOnExecAndAFailedBindLeavesNone) {
  const std::set<int> before = OpenDescriptors();
  {
    CUdpSocket socket;
    // 192.0.2.1 (a documentation address) is no address of this machine: bind fails.
    EXPECT_EQ(socket.Open(0x010200C0), 0);
    EXPECT_EQ(OpenDescriptors(), before);
  }
  {
    CUdpSocket socket;
    ASSERT_EQ(socket.Open(kLoopback), 1);
    EXPECT_EQ(socket.Open(kLoopback), 0);  // opened once only
    EXPECT_NE(socket.GetLocalPort(), 0);
    std::set<int> added;
    for (const int fd : OpenDescriptors()) {
      if (before.count(fd) == 0) added.insert(fd);
    }
    EXPECT_FALSE(added.empty());
    for (const int fd : added) EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << fd;
  }
  EXPECT_EQ(OpenDescriptors(), before);  // Close gave everything back
}

// Sockets destroyed while datagrams arrive: the receiver is woken and joined before the
// object goes (the sanitizer build catches a receiver that outlives it).
TEST(UdpSocket, DestroyedWhileDatagramsArrive) {
  FakeGameServer server;
  ASSERT_EQ(server.Start(), 1);
  server.AddRule(FakeGameServer::Exact(FakeGameServer::Text("go"),
                                       {{.data = FakeGameServer::Text("burst"), .duplicates = 30,
                                         .duplicateGap = milliseconds(1)}}));
  for (int i = 0; i < 25; ++i) {
    CUdpSocket socket;
    ASSERT_EQ(socket.Open(kLoopback), 1);
    ASSERT_EQ(socket.Send(kLoopback, server.Port(), "go", 2), 1);
    std::this_thread::sleep_for(milliseconds(i % 5));
  }
  // A socket that was never opened closes as well.
  CUdpSocket unopened;
  UdpDatagram record;
  EXPECT_EQ(unopened.Close(), 1);
  EXPECT_EQ(unopened.WaitDatagram(&record), -1);
  EXPECT_EQ(unopened.Open(kLoopback), 0);
}

// A port where nothing listens answers with an ICMP port unreachable: the exchange ends at
// once, with however long a time-out, and the socket says the port refused. A silent
// server still gets every attempt's time-out, an answering one gives its answer.
TEST(UdpSocket, AClosedPortEndsTheExchangeAtOnce) {
  // This process's own test port: no test binds it for UDP, so nothing listens there.
  const uint16_t closed = TestPort();
  ASSERT_NE(closed, 0);
  FakeGameServer silent;
  FakeGameServer answering;
  ASSERT_EQ(silent.Start(), 1);
  ASSERT_EQ(answering.Start(), 1);
  answering.AddRule(FakeGameServer::Exact(ToBytes("info"), {{.data = ToBytes("here")}}));

  struct Case {
    const char* name;
    uint16_t port;
    uint32_t timeout;  // per attempt, two attempts
    int result;
    bool refused;
  };
  // The closed port's row waits 5 s per attempt: an exchange that waited out even one of
  // them would show, however busy the machine.
  const Case cases[] = {
      {"closed port", closed, 5000, 0, true},
      {"silent server", silent.Port(), 200, 0, false},
      {"answering server", answering.Port(), 5000, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CUdpSocket socket;
    ASSERT_EQ(socket.Open(kLoopback), 1);
    socket.SetTimeout(c.timeout);
    UdpDatagram reply;
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(socket.SendAndWait(kLoopback, c.port, "info", 4, &reply, nullptr), c.result);
    const auto elapsed = Clock::now() - start;
    EXPECT_EQ(socket.IsRefused(), c.refused);
    if (c.refused) {
      EXPECT_LT(elapsed, milliseconds(c.timeout));
    } else if (c.result == 0) {
      EXPECT_GE(elapsed, milliseconds(2 * c.timeout));
      EXPECT_EQ(silent.ReceivedCount(), 2u);
    } else {
      EXPECT_EQ(DataOf(reply), "here");
    }
  }
}

// The same for a request sent alone and its waits; a refusal concerns its own destination
// only: the next request to that port is not sent, one to another server goes out and
// waits its own time.
TEST(UdpSocket, ARefusalBelongsToItsDestination) {
  const uint16_t closed = TestPort();
  ASSERT_NE(closed, 0);
  FakeGameServer silent;
  FakeGameServer answering;
  ASSERT_EQ(silent.Start(), 1);
  ASSERT_EQ(answering.Start(), 1);
  answering.AddRule(FakeGameServer::Exact(ToBytes("info"), {{.data = ToBytes("here")}}));

  CUdpSocket socket;
  ASSERT_EQ(socket.Open(kLoopback), 1);
  socket.SetTimeout(5000);
  UdpDatagram record;
  ASSERT_EQ(socket.Send(kLoopback, closed, "info", 4), 1);
  const Clock::time_point start = Clock::now();
  EXPECT_EQ(socket.WaitDatagram(&record), 0);
  EXPECT_LT(Clock::now() - start, milliseconds(5000));
  EXPECT_TRUE(socket.IsRefused());
  EXPECT_EQ(socket.WaitDatagram(&record), 0) << "still refused";
  EXPECT_EQ(socket.Send(kLoopback, closed, "info", 4), 0) << "the port is known closed";
  EXPECT_TRUE(socket.IsRefused());

  // Another server, right behind a refused request: its answer, or its full time-outs.
  EXPECT_EQ(socket.SendAndWait(kLoopback, answering.Port(), "info", 4, &record, nullptr), 1);
  EXPECT_EQ(DataOf(record), "here");
  EXPECT_FALSE(socket.IsRefused());
  ASSERT_EQ(socket.Send(kLoopback, closed, "again", 5), 1) << "a new destination was asked since";
  socket.SetTimeout(200);
  const Clock::time_point silentStart = Clock::now();
  EXPECT_EQ(socket.SendAndWait(kLoopback, silent.Port(), "info", 4, &record, nullptr), 0);
  EXPECT_GE(Clock::now() - silentStart, milliseconds(400));
  EXPECT_FALSE(socket.IsRefused());
  EXPECT_EQ(silent.ReceivedCount(), 2u);
}

// A query costs its socket and nothing more: no thread of its own and no descriptor but
// the socket, however many exchanges it runs.
TEST(UdpSocket, AQueryHoldsOneDescriptorAndNoThread) {
  FakeGameServer server;
  ASSERT_EQ(server.Start(), 1);
  server.AddRule(FakeGameServer::Exact(FakeGameServer::Text("ping"), {{.data = FakeGameServer::Text("pong")}}));
  const std::set<int> before = OpenDescriptors();
  const size_t threads = ThreadCount();
  {
    CUdpSocket socket;
    ASSERT_EQ(socket.Open(kLoopback), 1);
    socket.SetTimeout(kLongestTimeout);
    UdpDatagram reply;
    for (int i = 0; i < 20; ++i) {
      ASSERT_EQ(socket.SendAndWait(kLoopback, server.Port(), "ping", 4, &reply, nullptr), 1) << i;
      EXPECT_EQ(ThreadCount(), threads);
    }
    EXPECT_EQ(OpenDescriptors().size(), before.size() + 1);
  }
  EXPECT_EQ(OpenDescriptors(), before);
}

}  // namespace
