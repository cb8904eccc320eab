// Building and taking apart console-protocol messages: a header, a ServerId and a text,
// the shape of a targeted request such as ReqConsoleCommand.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "shared/console_protocol.h"
#include "shared/message_buffer.h"

namespace {

constexpr size_t kConsoleCommandLength = 536;

int BuildRequest(uint8_t* area, size_t size, const ServerId& target, const char* text) {
  CMessageBuffer out(area, size);
  MessageHeader header;
  header.signature = kProtocolSignature;
  header.length = static_cast<uint16_t>(kConsoleCommandLength);
  header.code = ReqConsoleCommand;
  return header.Encode(out) && target.Encode(out) && out.PutString(text);
}

void BM_BuildRequest(benchmark::State& state) {
  const std::string text(static_cast<size_t>(state.range(0)), 'k');
  const ServerId target{0x0A02A8C0, 27015};
  uint8_t area[kConsoleCommandLength];
  for (auto _ : state) {
    benchmark::DoNotOptimize(BuildRequest(area, sizeof area, target, text.c_str()));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(kMessageHeaderSize + kServerIdSize + text.size() + 1));
}
BENCHMARK(BM_BuildRequest)->Arg(8)->Arg(64)->Arg(511);

void BM_ParseRequest(benchmark::State& state) {
  const std::string text(static_cast<size_t>(state.range(0)), 'k');
  uint8_t area[kConsoleCommandLength];
  BuildRequest(area, sizeof area, ServerId{0x0A02A8C0, 27015}, text.c_str());
  char parsed[512];
  for (auto _ : state) {
    CMessageBuffer in(area, sizeof area);
    MessageHeader header;
    ServerId target;
    const int ok = header.Decode(in) && CheckSignature(area, sizeof area) && target.Decode(in);
    in.GetString(parsed, sizeof parsed);
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(parsed[0]);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(kMessageHeaderSize + kServerIdSize + text.size() + 1));
}
BENCHMARK(BM_ParseRequest)->Arg(8)->Arg(64)->Arg(511);

// The agent's path for a reply built into a growing buffer of its own.
void BM_BuildGrowingReply(benchmark::State& state) {
  const std::string text(static_cast<size_t>(state.range(0)), 'r');
  for (auto _ : state) {
    CMessageBuffer out(static_cast<size_t>(0));
    MessageHeader header;
    header.code = ReqReadConsole;
    header.result = 1;
    header.Encode(out);
    ServerId{}.Encode(out);
    out.Reserve(text.size() + 1);
    out.PutString(text.c_str());
    benchmark::DoNotOptimize(out.GetBase());
  }
}
BENCHMARK(BM_BuildGrowingReply)->Arg(64)->Arg(4000);

}  // namespace
