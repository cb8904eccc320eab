// The query path of a game server ping: one request and its reply through two query
// sockets on 127.0.0.1 (each reply wakes the waiting caller, which receives it itself),
// a request to a closed port beside a bare connected socket meeting the same refusal,
// and writing a typical answer as a ping string.
#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <thread>

#include "platform/socket_address.h"
#include "testing/test_port.h"

#include "shared/key_value_list.h"
#include "shared/udp_socket.h"

namespace {

constexpr uint32_t kLoopback = 0x0100007F;  // 127.0.0.1

void BM_QueryRoundTrip(benchmark::State& state) {
  CUdpSocket client;
  CUdpSocket server;
  if (!client.Open(kLoopback) || !server.Open(kLoopback)) {
    state.SkipWithError("cannot open a socket on 127.0.0.1");
    return;
  }
  const uint16_t clientPort = client.GetLocalPort();
  const uint16_t serverPort = server.GetLocalPort();
  // The server side echoes every request until it is closed.
  std::thread echo([&] {
    UdpDatagram request;
    for (;;) {
      const int got = server.WaitDatagram(&request);
      if (got < 0) return;
      if (got > 0) server.Send(kLoopback, clientPort, request.data, request.length);
    }
  });
  const size_t size = static_cast<size_t>(state.range(0));
  uint8_t payload[kUdpDatagramSize] = {};
  UdpDatagram reply;
  for (auto _ : state) {
    if (client.SendAndWait(kLoopback, serverPort, payload, size, &reply, nullptr) != 1) {
      state.SkipWithError("no reply");
      break;
    }
  }
  server.Close();
  echo.join();
}
BENCHMARK(BM_QueryRoundTrip)->Arg(16)->Arg(1400)->UseRealTime();

// Seconds per refusal that a bare socket connected to the port meets: a send, then the
// receive that reports ECONNREFUSED. 0 when it is not met.
double RawRefusalSeconds(uint16_t port, int rounds) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  const sockaddr_in address = MakeSocketAddress(kLoopback, port);
  double seconds = 0;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
    const auto start = std::chrono::steady_clock::now();
    int refused = 0;
    for (int i = 0; i < rounds; ++i) {
      uint8_t byte = 0;
      if (send(fd, "info", 4, 0) != 4) break;
      pollfd watched{fd, POLLIN, 0};
      if (poll(&watched, 1, 1000) != 1) break;
      if (recv(fd, &byte, 1, 0) < 0 && errno == ECONNREFUSED) ++refused;
    }
    if (refused == rounds) {
      seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / rounds;
    }
  }
  close(fd);
  return seconds;
}

// One SendAndWait to a closed port, a query socket per call as a query makes it; vs_raw:
// its time over the bare refusal's, measured in the same run.
void BM_ClosedPortExchange(benchmark::State& state) {
  // This process's test port: below the ephemeral ports, so no socket of the run is given
  // it, and no UDP socket of the tests binds it.
  const uint16_t port = TestPort();
  const double raw = port != 0 ? RawRefusalSeconds(port, 200) : 0;
  if (raw <= 0) {
    state.SkipWithError("no refusal from a closed port of 127.0.0.1");
    return;
  }
  uint8_t payload[16] = {};
  UdpDatagram reply;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    CUdpSocket socket;
    if (!socket.Open() ||
        socket.SendAndWait(kLoopback, port, payload, sizeof payload, &reply, nullptr) != 0) {
      state.SkipWithError("cannot open a socket, or an answer came");
      break;
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (state.iterations() > 0) state.counters["vs_raw"] = seconds / static_cast<double>(state.iterations()) / raw;
}
BENCHMARK(BM_ClosedPortExchange)->UseRealTime();

// Twenty variables and sixteen players of four columns into the agent's 2024 bytes.
void BM_WritePingString(benchmark::State& state) {
  uint8_t area[2024];
  char name[32];
  for (auto _ : state) {
    CKeyValueList list(area, sizeof area);
    for (int i = 0; i < 20; ++i) {
      std::snprintf(name, sizeof name, "variable%d", i);
      list.AddString(name, "some value");
    }
    const CKeyValueList::CountPlaceholder count = list.AddCountPlaceholder("numplayers");
    list.PutString(kPingVarsMarker);
    list.PutString("Name,Score,Ping,Time");
    for (int p = 0; p < 16; ++p) {
      list.AddPlayerMarker();
      list.PutString("Player Name");
      list.PutString("12");
      list.PutString("48");
      list.PutString("1234");
    }
    list.SetCount(count, 16);
    benchmark::DoNotOptimize(list.Finish());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_WritePingString);

}  // namespace
