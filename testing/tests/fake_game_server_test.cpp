#include "testing/fake_game_server.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// How long a datagram that is due may take on a busy machine, and how long the test looks
// for one that must not come.
constexpr milliseconds kArrival(30000);
constexpr milliseconds kSilence(150);
using Bytes = FakeGameServer::Bytes;
using From = FakeGameServer::From;

Bytes ToBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// A plain UDP client on 127.0.0.1, independent of the code the server helps to test.
class Client {
 public:
  struct Datagram {
    std::string data;
    uint32_t address;
    uint16_t port;
  };

  Client() {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa = Address(0);
    socklen_t length = sizeof sa;
    if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 &&
        getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &length) == 0) {
      port_ = ntohs(sa.sin_port);
    }
  }
  ~Client() {
    if (fd_ >= 0) close(fd_);
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  uint16_t port() const { return port_; }

  void Send(uint16_t port, const std::string& data) {
    const sockaddr_in sa = Address(port);
    ASSERT_EQ(sendto(fd_, data.data(), data.size(), 0, reinterpret_cast<const sockaddr*>(&sa), sizeof sa),
              static_cast<ssize_t>(data.size()));
  }

  // The next datagram, or nothing when none comes within the time.
  std::optional<Datagram> Receive(milliseconds timeout) {
    pollfd ready{fd_, POLLIN, 0};
    if (poll(&ready, 1, static_cast<int>(timeout.count())) <= 0) return std::nullopt;
    char buffer[65536];
    sockaddr_in from;
    socklen_t length = sizeof from;
    const ssize_t n = recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
    if (n < 0) return std::nullopt;
    return Datagram{std::string(buffer, static_cast<size_t>(n)), from.sin_addr.s_addr, ntohs(from.sin_port)};
  }

 private:
  static sockaddr_in Address(uint16_t port) {
    sockaddr_in sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return sa;
  }

  int fd_ = -1;
  uint16_t port_ = 0;
};

class FakeGameServerTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(server_.Start(), 1);
    ASSERT_NE(server_.Port(), 0);
    ASSERT_NE(client_.port(), 0);
  }

  // Sends request and returns its replies: the expected ones, each waited for as long as
  // a busy machine may need, then any further one that comes meanwhile.
  std::vector<Client::Datagram> Exchange(const std::string& request, size_t expected) {
    client_.Send(server_.Port(), request);
    std::vector<Client::Datagram> replies;
    while (replies.size() < expected) {
      std::optional<Client::Datagram> reply = client_.Receive(kArrival);
      if (!reply.has_value()) return replies;
      replies.push_back(*reply);
    }
    while (std::optional<Client::Datagram> reply = client_.Receive(kSilence)) replies.push_back(*reply);
    return replies;
  }

  static std::vector<std::string> DataOf(const std::vector<Client::Datagram>& datagrams) {
    std::vector<std::string> data;
    for (const Client::Datagram& d : datagrams) data.push_back(d.data);
    return data;
  }

  FakeGameServer server_;
  Client client_;
};

TEST_F(FakeGameServerTest, FirstMatchingRuleAnswersAndEveryDatagramIsRecorded) {
  server_.AddRule(FakeGameServer::Exact(FakeGameServer::Text("\xFF\xFFping\0"), {{.data = ToBytes("exact")}}));
  server_.AddRule(FakeGameServer::Prefix(ToBytes("\xFF\xFF"), {{.data = ToBytes("prefix")}}));
  server_.AddRule(FakeGameServer::Matching([](const Bytes& r) { return r.size() == 3; },
                                           {{.data = ToBytes("three")}, {.data = ToBytes("bytes")}}));

  struct Case {
    std::string request;
    std::vector<std::string> replies;
  };
  const Case cases[] = {
      {std::string("\xFF\xFFping\0", 7), {"exact"}},
      {"\xFF\xFFping", {"prefix"}},  // not the exact bytes (no NUL), but the prefix
      {"abc", {"three", "bytes"}},   // replies go out in their order
      {"abcd", {}},                  // no rule: recorded only
  };
  for (const Case& c : cases) EXPECT_EQ(DataOf(Exchange(c.request, c.replies.size())), c.replies) << c.request;

  const std::vector<FakeGameServer::Received> received = server_.GetReceived();
  ASSERT_EQ(received.size(), 4u);
  for (size_t i = 0; i < received.size(); ++i) {
    EXPECT_EQ(received[i].data, ToBytes(cases[i].request)) << i;
    EXPECT_EQ(received[i].address, FakeGameServer::kLoopback);
    EXPECT_EQ(received[i].port, client_.port());
    EXPECT_EQ(received[i].at, From::kServer);
    EXPECT_EQ(received[i].matched, i < 3) << i;
  }
  EXPECT_EQ(server_.SentCount(), 4u);
}

TEST_F(FakeGameServerTest, DropsDelaysAndDuplicates) {
  server_.AddRule(FakeGameServer::Exact(ToBytes("drop"), {{.data = ToBytes("kept"), .drops = 2}}));
  server_.AddRule(FakeGameServer::Exact(ToBytes("dup"), {{.data = ToBytes("copy"), .duplicates = 2}}));
  server_.AddRule(FakeGameServer::Exact(ToBytes("slow"), {{.data = ToBytes("late"), .delay = milliseconds(200)}}));

  EXPECT_TRUE(Exchange("drop", 0).empty());
  EXPECT_TRUE(Exchange("drop", 0).empty());
  EXPECT_EQ(DataOf(Exchange("drop", 1)), std::vector<std::string>{"kept"});
  EXPECT_EQ(DataOf(Exchange("drop", 1)), std::vector<std::string>{"kept"});

  EXPECT_EQ(DataOf(Exchange("dup", 3)), (std::vector<std::string>{"copy", "copy", "copy"}));

  const Clock::time_point start = Clock::now();
  client_.Send(server_.Port(), "slow");
  const std::optional<Client::Datagram> late = client_.Receive(kArrival);
  const Clock::time_point arrived = Clock::now();
  ASSERT_TRUE(late.has_value());
  EXPECT_EQ(late->data, "late");
  EXPECT_GE(arrived - start, milliseconds(200));
  // Not before its time, counted from the request's arrival, however late the test looks.
  const std::vector<FakeGameServer::Received> received = server_.GetReceived();
  ASSERT_FALSE(received.empty());
  EXPECT_GE(arrived - received.back().when, milliseconds(200));
}

TEST_F(FakeGameServerTest, RepliesFromAnotherPortAndAnotherHost) {
  server_.AddRule(FakeGameServer::Exact(ToBytes("port"), {{.data = ToBytes("p"), .from = From::kOtherPort}}));
  server_.AddRule(FakeGameServer::Exact(ToBytes("host"), {{.data = ToBytes("h"), .from = From::kOtherAddress}}));

  const std::vector<Client::Datagram> fromPort = Exchange("port", 1);
  ASSERT_EQ(fromPort.size(), 1u);
  EXPECT_EQ(fromPort[0].address, FakeGameServer::kLoopback);
  EXPECT_EQ(fromPort[0].port, server_.OtherPort());
  EXPECT_NE(server_.OtherPort(), server_.Port());

  if (server_.OtherAddress() == 0) GTEST_SKIP() << "127.0.0.2 cannot be bound here";
  const std::vector<Client::Datagram> fromHost = Exchange("host", 1);
  ASSERT_EQ(fromHost.size(), 1u);
  EXPECT_EQ(fromHost[0].address, FakeGameServer::kOtherLoopback);
  EXPECT_EQ(fromHost[0].port, server_.OtherAddressPort());
}

TEST_F(FakeGameServerTest, ResponderAnswersFromTheRequestAndSendToReachesTheClient) {
  // As a slot-by-slot player query: the reply names the slot the request asked for.
  server_.AddRule(FakeGameServer::Answering(
      [](const Bytes& r) { return r.size() == 2 && r[0] == 'P'; },
      [](const Bytes& r) {
        return std::vector<FakeGameServer::Reply>{{.data = ToBytes("slot " + std::to_string(r[1] - '0'))}};
      }));
  EXPECT_EQ(DataOf(Exchange("P3", 1)), std::vector<std::string>{"slot 3"});
  EXPECT_EQ(DataOf(Exchange("P7", 1)), std::vector<std::string>{"slot 7"});

  ASSERT_EQ(server_.SendTo(client_.port(), ToBytes("unasked"), From::kOtherPort), 1);
  const std::optional<Client::Datagram> unasked = client_.Receive(kArrival);
  ASSERT_TRUE(unasked.has_value());
  EXPECT_EQ(unasked->data, "unasked");
  EXPECT_EQ(unasked->port, server_.OtherPort());
  EXPECT_EQ(server_.SentCount(), 3u);
}

TEST(FakeGameServer, DatagramsToTheOtherSocketsAreRecordedNotAnswered) {
  FakeGameServer server;
  ASSERT_EQ(server.Start(), 1);
  server.AddRule(FakeGameServer::Prefix({}, {{.data = ToBytes("any")}}));  // matches everything
  Client client;
  client.Send(server.OtherPort(), "to the side");
  ASSERT_TRUE(server.WaitForReceived(1, kArrival));
  EXPECT_FALSE(client.Receive(kSilence).has_value());
  const std::vector<FakeGameServer::Received> received = server.GetReceived();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].at, From::kOtherPort);
  EXPECT_FALSE(received[0].matched);
}

TEST(FakeGameServer, StartStopAndAGivenPort) {
  uint16_t port = 0;
  {
    FakeGameServer first;
    ASSERT_EQ(first.Start(), 1);
    EXPECT_EQ(first.Start(), 0);  // running already
    port = first.Port();
    // A reply still waiting for its time when the server stops is not sent.
    first.AddRule(FakeGameServer::Exact(ToBytes("x"), {{.data = ToBytes("never"), .delay = milliseconds(5000)}}));
    Client client;
    client.Send(port, "x");
    ASSERT_TRUE(first.WaitForReceived(1, kArrival));
    first.Stop();
    EXPECT_EQ(first.SendTo(client.port(), ToBytes("y")), 0);
    EXPECT_FALSE(client.Receive(milliseconds(50)).has_value());
    first.Stop();  // stopping twice is harmless
  }  // the destructor of a stopped server does nothing more

  // The port is free again and can be asked for.
  FakeGameServer second;
  ASSERT_EQ(second.Start(port), 1);
  EXPECT_EQ(second.Port(), port);
  FakeGameServer third;
  EXPECT_EQ(third.Start(port), 0);  // taken
  EXPECT_EQ(third.Port(), 0);
}

}  // namespace
