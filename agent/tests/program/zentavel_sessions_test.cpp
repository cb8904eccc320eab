// The real zentavel with every session place held: connections that never log on (bare
// connects, wrong passwords, from many addresses of this machine) end no session; ten
// sessions of one account are all served; a successful logon takes the place of a session
// of fewer rights, never of one with as many; and the right password from an address
// whose logons keep failing is answered within the longest wait after failures.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "agent/logon_guard.h"
#include "agent/tests/program/agent_process.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kSecondAddress = 0x0200007F;  // 127.0.0.2, socket byte order

// 127.0.0.n in socket byte order.
constexpr uint32_t Loopback(uint32_t n) { return 0x0000007F | (n << 24); }

class ZentavelSessions : public AgentProgram {
 protected:
  void SetUp() override {
    AgentProgram::SetUp();
    WriteHashedUser("admin", "AdminPw", 0);
    WriteHashedUser("idle", "pw", 0);
    WriteHashedUser("reader", "pw", RightReadConsole);
  }
  void TearDown() override {
    AgentProgram::TearDown();
    UseTestAgentPort();  // the test's own wait after failed logons goes
  }

  // A console of its own logged on from the address given (0: the system's choice).
  std::unique_ptr<TestConsole> Session(const char* name, const char* password, uint32_t from = 0) {
    auto console = std::make_unique<TestConsole>();
    EXPECT_TRUE(console->ConnectFrom(from)) << name;
    MessageHeader header;
    EXPECT_TRUE(console->Logon(name, password, &header))
        << name << ": result " << header.result << ", status " << header.status;
    return console;
  }

  // The session still gets its replies.
  static bool Served(TestConsole& console) {
    CMessageBuffer peer;
    if (BuildPeerAddressRequest(peer) != 1) return false;
    MessageHeader header;
    return console.Exchange(peer, &header) && header.result == 1;
  }
};

// From 127.0.0.2 to 127.0.0.9 at once: three connections that never send a byte, and
// three wrong passwords one after the other, each on a connection of its own.
void FloodOfStrangers() {
  std::vector<std::thread> addresses;
  for (uint32_t n = 2; n <= 9; ++n) {
    addresses.emplace_back([n] {
      std::vector<std::unique_ptr<TestConsole>> bare;
      for (int i = 0; i < 3; ++i) {
        bare.push_back(std::make_unique<TestConsole>());
        bare.back()->ConnectFrom(Loopback(n));
      }
      for (int i = 0; i < 3; ++i) {
        TestConsole guess;
        if (guess.ConnectFrom(Loopback(n))) {
          EXPECT_FALSE(guess.Logon("admin", ("guess" + std::to_string(i)).c_str()));
        }
      }
    });
  }
  for (std::thread& address : addresses) address.join();
}

// Whoever holds the session places, no connection that never logs on ends a session.
TEST_F(ZentavelSessions, StrangersFromManyAddressesEndNoSession) {
  setenv(kTestLogonDelayEnv, "10", 1);
  for (int i = 0; i < 8; ++i) WriteHashedUser(("ops" + std::to_string(i)).c_str(), "pw", 0);
  ASSERT_NO_FATAL_FAILURE(StartAgent());

  struct Case {
    const char* what;
    int administrators;  // sessions of admin; the rest of ten, one per account "opsN"
  };
  const Case cases[] = {
      {"ten sessions of one account", 10},
      {"two administrator sessions and eight accounts of one session each", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::unique_ptr<TestConsole>> sessions;
    for (int i = 0; i < c.administrators; ++i) sessions.push_back(Session("admin", "AdminPw"));
    for (int i = c.administrators; i < 10; ++i) {
      sessions.push_back(Session(("ops" + std::to_string(i - c.administrators)).c_str(), "pw"));
    }
    // A bare connect on its own, then the flood.
    {
      TestConsole bare;
      ASSERT_TRUE(bare.ConnectFrom(kSecondAddress));
      for (size_t i = 0; i < sessions.size(); ++i) EXPECT_TRUE(Served(*sessions[i])) << "session " << i;
    }
    FloodOfStrangers();
    for (size_t i = 0; i < sessions.size(); ++i) EXPECT_TRUE(Served(*sessions[i])) << "session " << i;
    for (auto& session : sessions) LogOff(*session);
  }
}

// Sessions of fewer rights give way to a successful logon, those with as many never: it
// then waits for a free place and gets its reply when one is free.
TEST_F(ZentavelSessions, ALogonTakesThePlaceOfASessionOfFewerRightsOnly) {
  ASSERT_NO_FATAL_FAILURE(StartAgent());
  std::vector<std::unique_ptr<TestConsole>> administrators;
  for (int i = 0; i < 6; ++i) administrators.push_back(Session("admin", "AdminPw"));
  std::vector<std::unique_ptr<TestConsole>> idle;
  for (int i = 0; i < 4; ++i) idle.push_back(Session("idle", "pw", kSecondAddress));
  const auto closedIdle = [&idle] {
    size_t closed = 0;
    for (auto& session : idle) {
      if (session != nullptr && session->Readable(0)) ++closed;
    }
    return closed;
  };

  // A wrong password takes no place.
  {
    TestConsole wrong;
    ASSERT_TRUE(wrong.Connect());
    EXPECT_FALSE(wrong.Logon("admin", "AdminPq"));
  }
  EXPECT_EQ(closedIdle(), 0u);

  // More rights than a rights-0 session: the oldest of them gives way.
  const std::unique_ptr<TestConsole> reader = Session("reader", "pw");
  EXPECT_TRUE(idle[0]->WaitClosedByPeer());
  idle[0].reset();
  const std::unique_ptr<TestConsole> eleventh = Session("admin", "AdminPw");
  EXPECT_TRUE(idle[1]->WaitClosedByPeer());
  idle[1].reset();
  EXPECT_EQ(closedIdle(), 0u);

  // As few rights as any session: nobody gives way; the reply waits for a free place.
  TestConsole late;
  ASSERT_TRUE(late.ConnectFrom(kSecondAddress));
  CredentialBlock block;
  CMessageBuffer logon;
  ASSERT_EQ(BuildFreshCredentialBlock("idle", "pw", &block), 1);
  ASSERT_EQ(BuildLogonRequest(block, logon), 1);
  ASSERT_TRUE(late.Send(logon));
  EXPECT_FALSE(late.Readable(500)) << "a session of as many rights or more gave way";
  for (size_t i = 0; i < administrators.size(); ++i) EXPECT_TRUE(Served(*administrators[i])) << i;
  EXPECT_TRUE(Served(*reader));
  EXPECT_TRUE(Served(*eleventh));
  EXPECT_EQ(closedIdle(), 0u);

  LogOff(*administrators.back());
  administrators.pop_back();
  std::vector<uint8_t> reply;
  ASSERT_TRUE(late.ReceiveReply(&reply));
  MessageHeader header;
  ASSERT_EQ(ReadMessageHeader(reply.data(), reply.size(), &header), 1);
  EXPECT_EQ(header.result, 1u);
  EXPECT_TRUE(Served(late));
  for (size_t i = 0; i < administrators.size(); ++i) EXPECT_TRUE(Served(*administrators[i])) << i;
  const std::vector<std::string> events = EventMessages(ReadAgentLog(*eleventh));
  EXPECT_EQ(std::count(events.begin(), events.end(),
                       "'idle' logged off to make room for another console."),
            2);
  EXPECT_EQ(std::count(events.begin(), events.end(),
                       "'admin' logged off to make room for another console."),
            0);
}

// One account holding every session place, and logons of it that wait for a place on
// every further thread, keep no administrator out: a waiting logon gives way so that the
// administrator's is read, and a session of the account gives way to it.
TEST_F(ZentavelSessions, WaitingLogonsOfAnAccountOnEveryThreadKeepNoAdministratorOut) {
  ASSERT_NO_FATAL_FAILURE(StartAgent());
  std::vector<std::unique_ptr<TestConsole>> idle;
  for (size_t i = 0; i < kAgentConnectionThreads; ++i) idle.push_back(Session("idle", "pw", kSecondAddress));
  std::vector<std::unique_ptr<TestConsole>> waiting;
  for (size_t i = 0; i < kAgentReceptionThreads; ++i) {
    waiting.push_back(std::make_unique<TestConsole>());
    ASSERT_TRUE(waiting.back()->ConnectFrom(kSecondAddress));
    CredentialBlock block;
    CMessageBuffer logon;
    ASSERT_EQ(BuildFreshCredentialBlock("idle", "pw", &block), 1);
    ASSERT_EQ(BuildLogonRequest(block, logon), 1);
    ASSERT_TRUE(waiting.back()->Send(logon));
  }
  const std::unique_ptr<TestConsole> administrator = Session("admin", "AdminPw");
  EXPECT_TRUE(Served(*administrator));
  size_t closed = 0;
  for (auto& session : idle) {
    if (!Served(*session)) ++closed;
  }
  EXPECT_EQ(closed, 1u);
}

// Logons that keep failing at an address (wrong passwords of admin, a name with no account)
// and a rights-0 account holding sessions from it: the right password from that address is
// answered within the longest wait after failures.
TEST_F(ZentavelSessions, TheRightPasswordFromAnAddressWhoseLogonsFailIsAnsweredInTime) {
  constexpr uint32_t kBaseMs = 200;
  setenv(kTestLogonDelayEnv, std::to_string(kBaseMs).c_str(), 1);
  ASSERT_NO_FATAL_FAILURE(StartAgent());
  const CLogonGuard schedule(kBaseMs);
  const uint32_t longest = schedule.DelayAfter(CLogonGuard::kDelaySteps + 1);

  std::unique_ptr<TestConsole> observer = Session("admin", "AdminPw");
  std::vector<std::unique_ptr<TestConsole>> idle;
  for (int i = 0; i < 7; ++i) idle.push_back(Session("idle", "pw", kSecondAddress));

  // Three logons of the address always waiting: each is sent again as soon as the one
  // before is answered or closed.
  std::atomic<bool> stop{false};
  std::atomic<int> answered{0};
  std::vector<std::thread> guessers;
  for (const char* name : {"admin", "admin", "nobody"}) {
    guessers.emplace_back([&, name] {
      for (int i = 0; !stop.load(); ++i) {
        TestConsole guess;
        if (!guess.ConnectFrom(kSecondAddress)) continue;
        MessageHeader header;
        if (guess.Logon(name, ("guess" + std::to_string(i)).c_str(), &header) || header.result == 0) {
          answered.fetch_add(1);
        }
      }
    });
  }
  // The address's failures have reached the longest wait.
  const Clock::time_point begin = Clock::now();
  while (answered.load() < static_cast<int>(CLogonGuard::kDelaySteps) + 3 &&
         MsSince(begin) < 4 * kReplyTimeoutMs) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_GE(answered.load(), static_cast<int>(CLogonGuard::kDelaySteps) + 3);

  for (int round = 0; round < 2; ++round) {
    const Clock::time_point start = Clock::now();
    TestConsole administrator;
    ASSERT_TRUE(administrator.ConnectFrom(kSecondAddress));
    MessageHeader header;
    EXPECT_TRUE(administrator.Logon("admin", "AdminPw", &header))
        << "round " << round << ": result " << header.result << ", status " << header.status;
    // Twice the longest wait: far beyond a logon's check, far below the waits of turns
    // queued behind the guesses.
    const int64_t elapsed = MsSince(start);
    EXPECT_LT(elapsed, 2 * static_cast<int64_t>(longest)) << "round " << round;
    std::printf("The right password from the guessing address, round %d: %lld ms (longest wait %u ms)\n",
                round, static_cast<long long>(elapsed), longest);
    if (header.result == 1) LogOff(administrator);
  }
  stop = true;
  for (std::thread& guesser : guessers) guesser.join();
  for (size_t i = 0; i < idle.size(); ++i) EXPECT_TRUE(Served(*idle[i])) << i;
  EXPECT_TRUE(Served(*observer));
}

}  // namespace
