// CTcpSocket: one IPv4 stream socket, the carrier of the console protocol (the agent's
// listener and accepted connections, the console's client connection).
//
// Addresses are u32 in the byte order of a socket address (first octet in the lowest
// byte, so 127.0.0.1 is 0x0100007F); ports are plain numbers. Operations return 1 for
// success and 0 for failure (Receive: the receive's own result); the cause stays in errno.
// Interrupted calls (EINTR) are retried. Descriptors are close-on-exec, so game server
// processes started by the agent never inherit a connection or the listener, and sends
// never raise SIGPIPE.
//
// Threads: an object is used by one thread at a time, except Shutdown, which another
// thread may call to wake a thread blocked in Accept or Receive (Close alone does not wake
// it). The blocked thread then sees its call fail (Accept 0, Receive 0) and closes the
// socket itself. closeLock_ makes Close and Shutdown exclusive, so a Shutdown never reaches
// a descriptor number that Close has already given back to the system.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

class CTcpSocket {
 public:
  // How Close ends a connection: Graceful is a plain close (the agent's side); Abortive
  // sets SO_LINGER to 0 seconds first, so the connection is reset at once and the local
  // port can be bound again immediately (the console's side, which reconnects from a
  // fixed local port).
  enum class CloseMode { Graceful, Abortive };

  explicit CTcpSocket(CloseMode mode = CloseMode::Graceful) : closeMode_(mode) {}
  ~CTcpSocket();  // Close

  // Two objects closing one descriptor would be a fault.
  CTcpSocket(const CTcpSocket&) = delete;
  CTcpSocket& operator=(const CTcpSocket&) = delete;

  // Creates a stream socket (closing any socket this object held) and binds it to the
  // local address (0 = every local address) and port (0 = any free port; a fixed port is
  // bound with SO_REUSEADDR). 1, or 0 when the socket cannot be created or bound; a socket
  // whose bind failed stays open until Close.
  int Create(uint16_t port, uint32_t localAddress = 0);

  int Listen(int backlog);

  // Blocks until a connection arrives and moves its handle into connection (closing what
  // that object held first); connection keeps its own close mode. A connection that was
  // aborted before it could be taken is passed over. 0 when accept fails, for instance
  // after Shutdown of this socket.
  int Accept(CTcpSocket& connection);

  // Moves other's descriptor into this object (closing what it held first); other is left
  // closed. Both keep their own close modes. REQUIRES: no thread uses other meanwhile.
  void TakeFrom(CTcpSocket& other);

  // Non-blocking mode on or off: Accept and Receive then fail at once (errno EAGAIN) when
  // nothing waits, and Send when the send buffer is full. 1, or 0.
  int SetNonBlocking(bool nonBlocking);

  // Waits at most timeoutMs for the peer to close its side or for the socket to be shut
  // down (bytes that arrive meanwhile do not end the wait). true when that happened.
  bool WaitForHangUp(uint32_t timeoutMs) const;

  // The descriptor, for poll(); -1 while closed. It stays this object's to close.
  int GetHandle() const { return handle_.load(); }

  // Blocking connect to the peer. 1, or 0.
  int Connect(uint32_t address, uint16_t port);
  // Connect that gives up after timeoutMs (errno ETIMEDOUT), so a host that never answers
  // cannot hold its caller. 1, or 0.
  int Connect(uint32_t address, uint16_t port, uint32_t timeoutMs);

  // Bounds every later Send and Receive on this socket: a receive that waits longer fails
  // (negative, errno EAGAIN), as does a send that cannot go on. 0 ms: no bound. 1, or 0.
  int SetTimeouts(uint32_t receiveMs, uint32_t sendMs);

  // Sends all length bytes, looping over partial sends. 1 when everything was sent, 0 when
  // the connection failed first (some bytes may have gone).
  int Send(const void* data, size_t length);

  // One receive of at most room bytes: the bytes received, 0 when the peer closed (or the
  // socket was shut down, or room is 0), negative on error.
  long Receive(void* buffer, size_t room);

  // The peer's address and, when port is not null, its port. 1, or 0 when the peer's name
  // cannot be had (outputs unchanged).
  int GetPeerName(uint32_t* address, uint16_t* port = nullptr) const;

  // The peer's address, 0 when it cannot be had (also on a closed socket).
  uint32_t GetPeerAddress() const;

  // The local port the socket is bound to, 0 when it cannot be had.
  uint16_t GetLocalPort() const;

  // Closes the socket as the close mode says; a closed socket is left alone.
  void Close();

  // Shuts both directions down without closing, which wakes a thread blocked in Accept
  // or Receive on this socket. Safe to call from another thread; does nothing when closed.
  void Shutdown();

  bool IsOpen() const { return handle_.load() >= 0; }
  CloseMode GetCloseMode() const { return closeMode_; }

 private:
  std::atomic<int> handle_{-1};  // the descriptor, -1 while closed
  const CloseMode closeMode_;
  std::mutex closeLock_;         // guards giving the descriptor back (Close) vs Shutdown
};
