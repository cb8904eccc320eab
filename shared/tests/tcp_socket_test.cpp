#include "shared/tcp_socket.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t kLoopback = 0x0100007F;  // 127.0.0.1, first octet in the lowest byte

// A listener on 127.0.0.1 at an ephemeral port.
void StartListener(CTcpSocket& listener) {
  ASSERT_EQ(listener.Create(0, kLoopback), 1);
  ASSERT_EQ(listener.Listen(5), 1);
  ASSERT_NE(listener.GetLocalPort(), 0);
}

// A connected pair: client connected to the listener, server accepted.
void ConnectPair(CTcpSocket& listener, CTcpSocket& client, CTcpSocket& server) {
  ASSERT_EQ(client.Create(0, kLoopback), 1);
  ASSERT_EQ(client.Connect(kLoopback, listener.GetLocalPort()), 1);
  ASSERT_EQ(listener.Accept(server), 1);
}

TEST(TcpSocket, LargeMessageArrivesWholeInPieces) {
  CTcpSocket listener;
  StartListener(listener);
  CTcpSocket client, server;
  ConnectPair(listener, client, server);

  std::vector<uint8_t> message(8 * 1024 * 1024);
  for (size_t i = 0; i < message.size(); ++i) message[i] = static_cast<uint8_t>(i * 131 + (i >> 16));
  int sent = 0;
  // The kernel takes a message this size only in parts; Send must loop until all is gone.
  std::thread sender([&] { sent = client.Send(message.data(), message.size()); });

  std::vector<uint8_t> received(message.size());
  size_t total = 0;
  int pieces = 0;
  while (total < received.size()) {
    const long n = server.Receive(received.data() + total, received.size() - total);
    ASSERT_GT(n, 0);
    total += static_cast<size_t>(n);
    ++pieces;
  }
  sender.join();
  EXPECT_EQ(sent, 1);
  EXPECT_GT(pieces, 1);
  EXPECT_TRUE(received == message);
}

TEST(TcpSocket, PeerNamesAndPorts) {
  CTcpSocket listener;
  StartListener(listener);
  CTcpSocket client, server;
  ConnectPair(listener, client, server);

  uint32_t address = 0;
  uint16_t port = 0;
  ASSERT_EQ(server.GetPeerName(&address, &port), 1);
  EXPECT_EQ(address, kLoopback);
  EXPECT_EQ(port, client.GetLocalPort());
  EXPECT_EQ(client.GetPeerAddress(), kLoopback);
  ASSERT_EQ(client.GetPeerName(&address), 1);  // the port may be omitted

  CTcpSocket closed;
  EXPECT_EQ(closed.GetPeerAddress(), 0u);
  EXPECT_EQ(closed.GetPeerName(&address, &port), 0);
  EXPECT_EQ(listener.GetPeerAddress(), 0u);  // a listener has no peer
}

TEST(TcpSocket, ShutdownWakesBlockedAccept) {
  CTcpSocket listener;
  StartListener(listener);
  int result = -1;
  CTcpSocket connection;
  std::thread acceptor([&] { result = listener.Accept(connection); });
  listener.Shutdown();  // from this thread, while (or before) the other blocks
  acceptor.join();
  EXPECT_EQ(result, 0);
  EXPECT_FALSE(connection.IsOpen());
  EXPECT_TRUE(listener.IsOpen());  // Shutdown does not close
  listener.Close();
}

TEST(TcpSocket, ShutdownWakesBlockedReceive) {
  CTcpSocket listener;
  StartListener(listener);
  CTcpSocket client, server;
  ConnectPair(listener, client, server);
  long result = -1;
  std::thread receiver([&] {
    char byte;
    result = server.Receive(&byte, 1);
  });
  server.Shutdown();
  receiver.join();
  EXPECT_EQ(result, 0);
}

TEST(TcpSocket, PeerCloseSeenPerCloseMode) {
  struct Case {
    CTcpSocket::CloseMode mode;
    bool reset;  // the reader sees an error (reset) instead of an orderly end
  };
  const Case cases[] = {{CTcpSocket::CloseMode::Graceful, false}, {CTcpSocket::CloseMode::Abortive, true}};
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.reset ? "abortive" : "graceful");
    CTcpSocket listener;
    StartListener(listener);
    CTcpSocket client(tc.mode), server;
    ConnectPair(listener, client, server);
    ASSERT_EQ(client.Send("abc", 3), 1);
    client.Close();
    std::string data;
    char buffer[8];
    long n;
    while ((n = server.Receive(buffer, sizeof buffer)) > 0) data.append(buffer, static_cast<size_t>(n));
    if (tc.reset) {
      EXPECT_LT(n, 0);
      EXPECT_EQ(errno, ECONNRESET);
    } else {
      EXPECT_EQ(data, "abc");
      EXPECT_EQ(n, 0);
    }
  }
}

TEST(TcpSocket, SendToAVanishedPeerFailsWithoutSignal) {
  CTcpSocket listener;
  StartListener(listener);
  CTcpSocket client, server(CTcpSocket::CloseMode::Abortive);
  ConnectPair(listener, client, server);
  server.Close();
  // The first send may still be taken; the reset arrives and a later one fails. Without
  // MSG_NOSIGNAL the process would die of SIGPIPE here.
  const std::vector<char> block(64 * 1024, 'x');
  int result = 1;
  for (int i = 0; i < 100 && result == 1; ++i) result = client.Send(block.data(), block.size());
  EXPECT_EQ(result, 0);
}

TEST(TcpSocket, AbortiveCloseFreesAFixedLocalPortAtOnce) {
  CTcpSocket listener;
  StartListener(listener);
  uint16_t localPort;
  {
    CTcpSocket probe;
    ASSERT_EQ(probe.Create(0, kLoopback), 1);
    localPort = probe.GetLocalPort();
  }
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    CTcpSocket client(CTcpSocket::CloseMode::Abortive), server;
    ASSERT_EQ(client.Create(localPort, kLoopback), 1);
    ASSERT_EQ(client.Connect(kLoopback, listener.GetLocalPort()), 1);
    ASSERT_EQ(listener.Accept(server), 1);
    client.Close();
  }
}

// Game servers started by the agent must not inherit the listener or a connection.
TEST(TcpSocket, DescriptorsAreCloseOnExec) {
  CTcpSocket listener;
  StartListener(listener);
  CTcpSocket client, server;
  ConnectPair(listener, client, server);
  int sockets = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    if (error || target.rfind("socket:", 0) != 0) continue;
    const int fd = std::stoi(entry.path().filename().string());
    ++sockets;
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << target;
  }
  EXPECT_GE(sockets, 3);
}

TEST(TcpSocket, CloseTwiceAndReuse) {
  CTcpSocket socket;
  ASSERT_EQ(socket.Create(0, kLoopback), 1);
  EXPECT_TRUE(socket.IsOpen());
  socket.Close();
  EXPECT_FALSE(socket.IsOpen());
  socket.Close();  // nothing to do
  socket.Shutdown();
  EXPECT_FALSE(socket.IsOpen());
  ASSERT_EQ(socket.Create(0, kLoopback), 1);  // the same object again
  EXPECT_NE(socket.GetLocalPort(), 0);
}

TEST(TcpSocket, BindToAHeldPortFailsAndStaysOpen) {
  CTcpSocket holder;
  StartListener(holder);
  CTcpSocket second;
  EXPECT_EQ(second.Create(holder.GetLocalPort(), kLoopback), 0);
  EXPECT_TRUE(second.IsOpen());  // the failed bind leaves the socket for Close
  second.Close();
  EXPECT_FALSE(second.IsOpen());
}

TEST(TcpSocket, OperationsOnAClosedSocketFail) {
  CTcpSocket socket, other;
  char byte;
  EXPECT_EQ(socket.Listen(1), 0);
  EXPECT_EQ(socket.Accept(other), 0);
  EXPECT_EQ(socket.Connect(kLoopback, 1), 0);
  EXPECT_EQ(socket.Send("x", 1), 0);
  EXPECT_LT(socket.Receive(&byte, 1), 0);
  EXPECT_EQ(socket.GetLocalPort(), 0);
}

TEST(TcpSocket, ConnectToAPortNobodyListensOnFails) {
  uint16_t port;
  {
    CTcpSocket probe;
    ASSERT_EQ(probe.Create(0, kLoopback), 1);
    port = probe.GetLocalPort();
  }  // closed without listening: connects are refused
  CTcpSocket client;
  ASSERT_EQ(client.Create(0, kLoopback), 1);
  EXPECT_EQ(client.Connect(kLoopback, port), 0);
}

}  // namespace
