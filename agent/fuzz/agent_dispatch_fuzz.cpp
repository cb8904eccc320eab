// The agent's dispatch of one request from a logged-on user with every right, in this
// process: the checks, the route table and every handler over the request's body, against
// a store, a schedule.bin and a game data folder of the target's own (no game is
// installed, so no game server can start). Every request gets exactly one reply, which
// repeats its code. The input is the request; its length field is set to the input's
// size (at most the agent's receive room), as the agent's receive hands over only whole
// requests. Logons are left out: they are the credential block's and the logon guard's,
// and a failed one waits on purpose.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "agent/agent_server.h"
#include "agent/console_user.h"
#include "shared/game_ini.h"
#include "shared/console_protocol.h"
#include "shared/message_buffer.h"
#include "shared/tcp_socket.h"
#include "testing/fuzz_input.h"

namespace {

constexpr uint32_t kLoopback = 0x0100007F;

struct Harness {
  std::unique_ptr<CAgentServer> agent;
  CTcpSocket listener;
  CTcpSocket console;     // the console's end
  CTcpSocket connection;  // the agent's end, as a connection thread holds it
  CConsoleUser user;
};

Harness& Get() {
  static Harness* const harness = [] {
    const std::string& folder = FuzzScratchFolder();
    setenv("ZENTAVEL_ROOT", (folder + "/root").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (folder + "/config").c_str(), 1);
    SetGameDataFolder(folder.c_str());
    auto* made = new Harness;
    AgentOptions options;
    options.schedulePath = folder + "/schedule.bin";
    made->agent = std::make_unique<CAgentServer>(options);
    FuzzCheck(made->listener.Create(0, kLoopback) == 1 && made->listener.Listen(1) == 1,
              "listen on the loopback");
    FuzzCheck(made->console.Create(0, kLoopback) == 1 &&
                  made->console.Connect(kLoopback, made->listener.GetLocalPort()) == 1,
              "connect");
    FuzzCheck(made->listener.Accept(made->connection) == 1, "accept");
    // A reply that never comes fails the input rather than hanging it.
    made->console.SetTimeouts(10000, 10000);
    made->connection.SetTimeouts(10000, 10000);
    made->user.Reset(&made->connection, 0);
    std::atexit([] { harness->agent->Shutdown(); });
    return made;
  }();
  return *harness;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kMessageHeaderSize) return 0;  // the receive waits for more
  Harness& harness = Get();
  // The receive area, holding exactly the request.
  uint8_t area[kAgentRequestRoom];
  const size_t length = size < sizeof area ? size : sizeof area;
  std::memcpy(area, data, length);
  area[4] = static_cast<uint8_t>(length);
  area[5] = static_cast<uint8_t>(length >> 8);
  AgentRequest request;
  request.bytes = area;
  request.length = length;
  FuzzCheck(ReadMessageHeader(area, length, &request.header) == 1, "a whole header");
  if (request.header.code == ReqLogon) return 0;

  harness.user.SetName("admin");
  harness.user.SetRights(RightsAll);
  harness.user.SetLoggedOn(true);
  harness.agent->Dispatch(request, harness.connection, harness.user);

  CMessageBuffer reply(kAgentRequestRoom);
  FuzzCheck(ReceiveReply(harness.console, reply, true) == FrameResult::Complete,
            "every request gets a reply");
  MessageHeader header;
  reply.Rewind();
  FuzzCheck(header.Decode(reply) == 1 && header.code == request.header.code,
            "the reply repeats its request's code");
  return 0;
}
