// The real zentavel, with its real waits after failed logons, under floods of connections
// that never log on, from addresses of this machine other than the administrator's:
// wrong logons whose console closes at once, wrong logons held open, and bare and
// slowloris connections from several addresses. An administrator from an address that
// never failed is answered within seconds every time, during each flood and right after
// it, and its console is never closed unanswered. And a session place is never given
// twice: through a hand-over to logons that wait for one, never more than ten sessions
// are logged on.
//
// Every flood runs on threads of its own, bounded in count and time, and only to the
// agent on 127.0.0.1.

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "agent/tests/program/agent_process.h"

namespace {

using Clock = std::chrono::steady_clock;

// 127.0.0.n in socket byte order.
constexpr uint32_t Loopback(uint32_t n) { return 0x0000007F | (n << 24); }

// The administrators' addresses (one for each that logs on at once): no logon from them
// ever fails.
constexpr uint32_t Administrator(int n) { return Loopback(250 + static_cast<uint32_t>(n)); }
// A console across a network: its logon arrives a round trip after its connect was
// accepted.
constexpr int kRoundTripMs = 200;

// How long each flood runs, how often the administrator logs on meanwhile and how many
// times right after it.
constexpr int kFloodMs = 18000;
constexpr int kProbeEveryMs = 1500;
constexpr int kProbesAfter = 4;
// An administrator's logon is answered within this, from the start of its connect: far
// beyond one logon's own work (a password hash), far below the waits of a console queued
// behind connections that wait their turn after failed logons (13 s and more).
constexpr int64_t kAnsweredWithinMs = 6000;
// How long one administrator's logon is waited for before it counts as unanswered, and
// how long after the flood further ones are begun.
constexpr int kProbeCapMs = kReplyTimeoutMs;
constexpr int kAfterPhaseMs = 20000;

// A console whose connect is bounded too, so that a flood thread or a measurement never
// hangs on a listen queue that the agent does not take from.
class BoundedConsole : public TestConsole {
 public:
  // Connects to the agent from the address given within timeoutMs.
  bool ConnectWithin(uint32_t from, int timeoutMs) {
    Close();
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd_ < 0) return false;
    const sockaddr_in local = MakeSocketAddress(from, 0);
    const sockaddr_in peer = MakeSocketAddress(kLoopbackAddress, TestPort());
    if (bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) return Fail();
    if (connect(fd_, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) {
      if (errno != EINPROGRESS) return Fail();
      pollfd pfd{fd_, POLLOUT, 0};
      if (poll(&pfd, 1, timeoutMs) != 1) return Fail();
      int error = 0;
      socklen_t size = sizeof error;
      if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) return Fail();
    }
    return fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) & ~O_NONBLOCK) == 0 || Fail();
  }

  // True when the agent has closed the connection (or bytes wait); never blocks.
  bool EndedByPeer() { return Readable(0); }

 private:
  bool Fail() {
    Close();
    return false;
  }
};

// The bytes of a logon request with a credential block of its own.
std::vector<uint8_t> LogonRequest(const char* name, const char* password) {
  CredentialBlock block;
  CMessageBuffer request;
  EXPECT_EQ(BuildFreshCredentialBlock(name, password, &block), 1);
  EXPECT_EQ(BuildLogonRequest(block, request), 1);
  return std::vector<uint8_t>(request.GetBase(), request.GetBase() + request.GetUsed());
}

bool SendLogon(TestConsole& console, const char* name, const char* password) {
  const std::vector<uint8_t> request = LogonRequest(name, password);
  return console.SendBytes(request.data(), request.size());
}

// Sleeps until the time given or until stop is set, in short steps.
void SleepUntil(Clock::time_point until, const std::atomic<bool>& stop) {
  while (!stop.load() && Clock::now() < until) {
    const Clock::duration left = until - Clock::now();
    std::this_thread::sleep_for(std::min<Clock::duration>(std::chrono::milliseconds(50), left));
  }
}

// A flood: threads that each run their loop until stopped or until the flood's time is
// up, counting what they did.
class Flood {
 public:
  explicit Flood(int durationMs) : end_(Clock::now() + std::chrono::milliseconds(durationMs)) {}
  ~Flood() { Stop(); }
  Flood(const Flood&) = delete;
  Flood& operator=(const Flood&) = delete;

  // Starts a thread running body(flood) until the flood ends.
  void Add(std::function<void(Flood&)> body) {
    threads_.emplace_back([this, body = std::move(body)] { body(*this); });
  }
  // Stops every thread and waits for it; their connections are closed.
  void Stop() {
    stop_ = true;
    for (std::thread& thread : threads_) {
      if (thread.joinable()) thread.join();
    }
  }
  bool Running() const { return !stop_.load() && Clock::now() < end_; }
  const std::atomic<bool>& stopFlag() const { return stop_; }
  Clock::time_point end() const { return end_; }

  std::atomic<size_t> connections{0};  // connects that went through
  std::atomic<size_t> answered{0};     // requests answered or closed by the agent

 private:
  const Clock::time_point end_;
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

// Logons that fail from the address at once, all sent together, each on a connection of
// its own: a logon request too short for its credential block. Their replies are waited
// for five seconds in all at most.
void MalformedLogons(uint32_t from, int count) {
  // A whole logon cut after its header, with the header's length.
  std::vector<uint8_t> malformed = LogonRequest("admin", "AdminPw");
  malformed.resize(kMessageHeaderSize);
  malformed[4] = static_cast<uint8_t>(kMessageHeaderSize);
  malformed[5] = 0;
  std::vector<std::unique_ptr<BoundedConsole>> consoles;
  for (int i = 0; i < count; ++i) {
    consoles.push_back(std::make_unique<BoundedConsole>());
    ASSERT_TRUE(consoles.back()->ConnectWithin(from, 5000));
    ASSERT_TRUE(consoles.back()->SendBytes(malformed.data(), malformed.size()));
  }
  const Clock::time_point start = Clock::now();
  for (auto& console : consoles) {
    MessageHeader header;
    std::vector<uint8_t> reply;
    if (console->ReceiveReply(&reply, static_cast<int>(std::max<int64_t>(1, 5000 - MsSince(start))))) {
      ReadMessageHeader(reply.data(), reply.size(), &header);
      EXPECT_EQ(header.result, 0u);
    }
  }
}

// Wrong logons of admin from the address, threads of them at perSecond each: connect,
// send, close at once without waiting for the reply.
void AddFireAndForget(Flood& flood, uint32_t from, int threads, int perSecond) {
  for (int t = 0; t < threads; ++t) {
    flood.Add([from, t, perSecond](Flood& f) {
      const auto every = std::chrono::milliseconds(1000 / perSecond);
      Clock::time_point next = Clock::now();
      for (int i = 0; f.Running(); ++i) {
        BoundedConsole console;
        if (console.ConnectWithin(from, 1000)) {
          f.connections.fetch_add(1);
          SendLogon(console, "admin", ("fire" + std::to_string(t) + "-" + std::to_string(i)).c_str());
        }
        console.Close();
        next += every;
        SleepUntil(std::min(next, f.end()), f.stopFlag());
      }
    });
  }
}

// count wrong logons of admin from the address kept waiting for their replies: each one
// answered or closed is sent again on a new connection at once (each thread at most four
// a second, should the agent close them at once).
void AddHeldOpen(Flood& flood, uint32_t from, int count) {
  for (int t = 0; t < count; ++t) {
    flood.Add([from, t](Flood& f) {
      Clock::time_point next = Clock::now();
      for (int i = 0; f.Running(); ++i) {
        SleepUntil(next, f.stopFlag());
        next = Clock::now() + std::chrono::milliseconds(250);
        BoundedConsole console;
        if (!console.ConnectWithin(from, 1000)) continue;
        f.connections.fetch_add(1);
        SendLogon(console, "admin", ("held" + std::to_string(t) + "-" + std::to_string(i)).c_str());
        while (f.Running() && !console.Readable(100)) {
        }
        if (console.EndedByPeer()) f.answered.fetch_add(1);
      }
    });
  }
}

// Connections from the address at perSecond that send nothing (bare), or one byte of a
// logon every second (slowloris), each kept until the agent closes it or the flood ends;
// at most kKept of them at once.
void AddStrangers(Flood& flood, uint32_t from, int perSecond, bool slowloris) {
  constexpr size_t kKept = 40;
  flood.Add([from, perSecond, slowloris](Flood& f) {
    const std::vector<uint8_t> logon = LogonRequest("admin", "AdminPw");
    struct Open {
      std::unique_ptr<BoundedConsole> console;
      size_t sent = 0;
      Clock::time_point nextByte;
    };
    std::deque<Open> open;
    const auto every = std::chrono::milliseconds(1000 / perSecond);
    Clock::time_point next = Clock::now();
    while (f.Running()) {
      if (Clock::now() >= next) {
        next += every;
        Open fresh{std::make_unique<BoundedConsole>(), 0, Clock::now()};
        if (fresh.console->ConnectWithin(from, 500)) {
          f.connections.fetch_add(1);
          open.push_back(std::move(fresh));
          if (open.size() > kKept) open.pop_front();
        }
      }
      for (auto it = open.begin(); it != open.end();) {
        if (it->console->EndedByPeer()) {
          f.answered.fetch_add(1);
          it = open.erase(it);
          continue;
        }
        // Never the whole request: the last byte stays unsent.
        if (slowloris && Clock::now() >= it->nextByte && it->sent + 1 < logon.size()) {
          it->console->SendBytes(logon.data() + it->sent, 1);
          ++it->sent;
          it->nextByte += std::chrono::seconds(1);
        }
        ++it;
      }
      SleepUntil(Clock::now() + std::chrono::milliseconds(20), f.stopFlag());
    }
  });
}

// One administrator's logon from its own address, and its logoff.
struct Probe {
  enum Outcome { kLoggedOn, kRefused, kClosedUnanswered, kUnanswered, kNotConnected };
  Outcome outcome = kNotConnected;
  int64_t startMs = 0;  // since the flood began
  int64_t ms = 0;       // from the start of its connect to its reply (or to giving up)
  bool after = false;   // begun after the flood had ended
};

const char* OutcomeText(Probe::Outcome outcome) {
  switch (outcome) {
    case Probe::kLoggedOn: return "logged on";
    case Probe::kRefused: return "refused";
    case Probe::kClosedUnanswered: return "closed unanswered";
    case Probe::kUnanswered: return "no reply";
    case Probe::kNotConnected: return "no connection";
  }
  return "?";
}

Probe AdministratorLogon(int administrator, Clock::time_point floodBegin, bool after) {
  Probe probe;
  probe.after = after;
  const Clock::time_point start = Clock::now();
  probe.startMs = std::chrono::duration_cast<std::chrono::milliseconds>(start - floodBegin).count();
  BoundedConsole console;
  const auto finish = [&](Probe::Outcome outcome) {
    probe.outcome = outcome;
    probe.ms = MsSince(start);
    return probe;
  };
  if (!console.ConnectWithin(Administrator(administrator), kProbeCapMs)) {
    return finish(Probe::kNotConnected);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(kRoundTripMs));
  if (!SendLogon(console, "admin", "AdminPw")) return finish(Probe::kClosedUnanswered);
  const int left = kProbeCapMs - static_cast<int>(MsSince(start));
  if (!console.Readable(std::max(left, 0))) return finish(Probe::kUnanswered);
  std::vector<uint8_t> reply;
  MessageHeader header;
  if (!console.ReceiveReply(&reply, 1000) ||
      ReadMessageHeader(reply.data(), reply.size(), &header) != 1) {
    return finish(Probe::kClosedUnanswered);
  }
  finish(header.result == 1 ? Probe::kLoggedOn : Probe::kRefused);
  if (probe.outcome == Probe::kLoggedOn) {
    // Its place is free again for the next one.
    CMessageBuffer logoff;
    EXPECT_EQ(BuildPlainRequest(ReqLogoff, logoff), 1);
    std::vector<uint8_t> ignored;
    if (console.Send(logoff)) console.ReceiveReply(&ignored, kProbeCapMs);
  }
  return probe;
}

// min/median/max of the times given, in seconds.
std::string Summary(std::vector<int64_t> ms) {
  if (ms.empty()) return "none";
  std::sort(ms.begin(), ms.end());
  char text[128];
  std::snprintf(text, sizeof text, "%zu logons, min %.2f s, median %.2f s, max %.2f s", ms.size(),
                static_cast<double>(ms.front()) / 1000, static_cast<double>(ms[ms.size() / 2]) / 1000,
                static_cast<double>(ms.back()) / 1000);
  return text;
}

class ZentavelFlood : public AgentProgram {
 protected:
  void SetUp() override {
    AgentProgram::SetUp();
    WriteHashedUser("admin", "AdminPw", 0);
    // The agent's own waits after failed logons (from half a second up to 16 s): the
    // fault shows only with waits of seconds.
    unsetenv(kTestLogonDelayEnv);
  }
  void TearDown() override {
    AgentProgram::TearDown();
    UseTestAgentPort();
  }

  // Administrator logons from probers threads, each every kProbeEveryMs while the flood
  // runs, then kProbesAfter more each right after it has stopped. Every one must log on
  // within kAnsweredWithinMs; each is printed.
  void ExpectAdministratorAnsweredThroughout(Flood& flood, const char* what, int probers = 1) {
    const Clock::time_point begin = Clock::now();
    std::vector<std::vector<Probe>> probes(static_cast<size_t>(probers));
    std::vector<std::thread> threads;
    for (int p = 0; p < probers; ++p) {
      threads.emplace_back([&, p] {
        std::vector<Probe>& mine = probes[static_cast<size_t>(p)];
        const std::atomic<bool> never{false};
        // Probers begin apart from each other.
        Clock::time_point next = begin + std::chrono::milliseconds(kProbeEveryMs * p / probers);
        SleepUntil(next, never);
        while (Clock::now() < flood.end()) {
          mine.push_back(AdministratorLogon(p, begin, false));
          // After a slow one, the next at once, and then at the pace again.
          next = std::max(next + std::chrono::milliseconds(kProbeEveryMs), Clock::now());
          SleepUntil(std::min(next, flood.end()), never);
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    flood.Stop();
    const Clock::time_point stopped = Clock::now();
    threads.clear();
    for (int p = 0; p < probers; ++p) {
      threads.emplace_back([&, p] {
        std::vector<Probe>& mine = probes[static_cast<size_t>(p)];
        const std::atomic<bool> never{false};
        Clock::time_point next = stopped + std::chrono::milliseconds(kProbeEveryMs * p / probers);
        for (int i = 0; i < kProbesAfter && MsSince(stopped) < kAfterPhaseMs; ++i) {
          SleepUntil(next, never);
          mine.push_back(AdministratorLogon(p, begin, true));
          next = std::max(next + std::chrono::milliseconds(kProbeEveryMs), Clock::now());
        }
      });
    }
    for (std::thread& thread : threads) thread.join();

    std::vector<Probe> all;
    for (const auto& mine : probes) all.insert(all.end(), mine.begin(), mine.end());
    std::sort(all.begin(), all.end(),
              [](const Probe& a, const Probe& b) { return a.startMs < b.startMs; });
    std::vector<int64_t> during;
    std::vector<int64_t> after;
    std::string each;
    size_t closedUnanswered = 0;
    for (const Probe& probe : all) {
      (probe.after ? after : during).push_back(probe.ms);
      if (probe.outcome == Probe::kClosedUnanswered) ++closedUnanswered;
      char line[160];
      std::snprintf(line, sizeof line, "  at %6.1f s%s: %6.2f s, %s\n",
                    static_cast<double>(probe.startMs) / 1000, probe.after ? " (after)" : "        ",
                    static_cast<double>(probe.ms) / 1000, OutcomeText(probe.outcome));
      each += line;
    }
    std::printf("%s: flood of %zu connections (%zu ended by the agent while it ran)\n", what,
                flood.connections.load(), flood.answered.load());
    std::printf("Administrator logons during the flood: %s\n", Summary(during).c_str());
    std::printf("Administrator logons after the flood:  %s\n", Summary(after).c_str());
    std::printf("Closed unanswered: %zu\n%s", closedUnanswered, each.c_str());
    RecordProperty("During", Summary(during));
    RecordProperty("After", Summary(after));

    EXPECT_GE(during.size(), static_cast<size_t>(probers)) << what;
    EXPECT_GE(after.size(), static_cast<size_t>(probers)) << what;
    for (const Probe& probe : all) {
      const std::string which = std::string(what) + ": the logon begun at " +
                                std::to_string(probe.startMs) + " ms" +
                                (probe.after ? " (after the flood)" : "");
      EXPECT_EQ(probe.outcome, Probe::kLoggedOn)
          << which << " was " << OutcomeText(probe.outcome) << " after " << probe.ms << " ms";
      EXPECT_LT(probe.ms, kAnsweredWithinMs) << which;
    }
  }

  void HeldOpen(int held, uint32_t attacker);
};

// Wrong logons from one address whose consoles close at once after sending them: each
// dead connection waits its turn after the address's failures, none is kept open, and
// they pile up on the connection threads within seconds.
TEST_F(ZentavelFlood, ConsolesThatLeaveAfterAWrongLogonKeepNoAdministratorOut) {
  ASSERT_NO_FATAL_FAILURE(StartAgent());
  const uint32_t attacker = Loopback(20);
  ASSERT_NO_FATAL_FAILURE(MalformedLogons(attacker, 8));
  Flood flood(kFloodMs);
  AddFireAndForget(flood, attacker, 4, 1);
  ExpectAdministratorAnsweredThroughout(flood,
                                        "Fire-and-forget wrong logons from one address, 4 a second");
  EXPECT_GT(flood.connections.load(), static_cast<size_t>(kFloodMs / 1000));
}

// Wrong logons from one address held open, each sent again as soon as it is answered:
// as many as the agent's threads, and many more.
void ZentavelFlood::HeldOpen(int held, uint32_t attacker) {
  ASSERT_NO_FATAL_FAILURE(StartAgent());
  const std::string what = std::to_string(held) + " wrong logons held open from one address";
  ASSERT_NO_FATAL_FAILURE(MalformedLogons(attacker, 8));
  Flood flood(kFloodMs);
  AddHeldOpen(flood, attacker, held);
  ExpectAdministratorAnsweredThroughout(flood, what.c_str());
  EXPECT_GE(flood.connections.load(), static_cast<size_t>(held));
}

TEST_F(ZentavelFlood, FourteenWrongLogonsHeldOpenKeepNoAdministratorOut) { HeldOpen(14, Loopback(21)); }

TEST_F(ZentavelFlood, SixtyWrongLogonsHeldOpenKeepNoAdministratorOut) { HeldOpen(60, Loopback(22)); }

// Bare connections that send nothing and slowloris ones that send a byte of a logon every
// second, from eight addresses each, five a second from each address; three
// administrators log on meanwhile, each from a console whose logon arrives a round trip
// after its connect, and none of their consoles is taken for a stranger and closed
// unanswered while it is read.
TEST_F(ZentavelFlood, BareAndSlowConnectionsFromSeveralAddressesKeepNoAdministratorOut) {
  ASSERT_NO_FATAL_FAILURE(StartAgent());
  Flood flood(kFloodMs);
  for (uint32_t n = 30; n < 38; ++n) AddStrangers(flood, Loopback(n), 5, false);
  for (uint32_t n = 40; n < 48; ++n) AddStrangers(flood, Loopback(n), 5, true);
  ExpectAdministratorAnsweredThroughout(flood, "Bare and slowloris connections from sixteen addresses",
                                        3);
  EXPECT_GT(flood.connections.load(), static_cast<size_t>(kFloodMs / 1000));
}

// The logged-on users as the agent lists them: its "logons" command, run through the
// watcher's session, prints one "user:" line for each into the log.
size_t CountLoggedOn(TestConsole& watcher) {
  EXPECT_EQ(AgentCommand(watcher, "cls\n").result, 1u);
  EXPECT_EQ(AgentCommand(watcher, "logons\n").result, 1u);
  const std::string log = ReadAgentLog(watcher);
  size_t count = 0;
  for (size_t at = log.find("user:"); at != std::string::npos; at = log.find("user:", at + 1)) ++count;
  return count;
}

// Ten sessions hold every place (a watcher, and sessions of one account that nobody of the
// account pushes out); logons of the account wait for a place, three at once, while one
// session leaves: the place goes to one of them, the others wait on. Through forty such
// hand-overs, never more than ten sessions are logged on. Meanwhile the watcher lists the
// logged-on users again and again, as a console that watches them would.
TEST_F(ZentavelFlood, APlaceHandedOverGoesToOneWaitingLogonOnly) {
  WriteHashedUser("watcher", "pw", RightAllServers | RightSendConsole);
  WriteHashedUser("idle", "pw", 0);
  ASSERT_NO_FATAL_FAILURE(StartAgent());
  TestConsole watcher;
  ASSERT_NO_FATAL_FAILURE(LogOn(watcher, "watcher", "pw"));
  std::deque<std::unique_ptr<TestConsole>> sessions;
  for (size_t i = 1; i < kAgentConnectionThreads; ++i) {
    sessions.push_back(std::make_unique<TestConsole>());
    ASSERT_NO_FATAL_FAILURE(LogOn(*sessions.back(), "idle", "pw"));
  }
  // Logons sent, not answered yet; as many as the threads beyond the places hold, but
  // one, so that none of them is closed to free a thread.
  constexpr size_t kWaiting = kAgentReceptionThreads - 1;
  std::deque<std::unique_ptr<TestConsole>> waiting;
  const auto sendLogon = [&waiting] {
    waiting.push_back(std::make_unique<TestConsole>());
    ASSERT_TRUE(waiting.back()->Connect());
    ASSERT_TRUE(SendLogon(*waiting.back(), "idle", "pw"));
  };

  constexpr int kRounds = 40;
  size_t most = 0;
  int round = 0;
  for (; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    while (waiting.size() < kWaiting) ASSERT_NO_FATAL_FAILURE(sendLogon());
    // Time for them to be read and checked, so that they wait for a place when it is
    // handed over (a logon that is not waiting yet only makes the round a weaker one).
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (auto& logon : waiting) {
      ASSERT_FALSE(logon->Readable(0)) << "a logon was answered while every place was held";
    }

    std::atomic<bool> watched{false};
    std::thread watching([&] {
      for (int i = 0; i < 1000 && !watched.load(); ++i) AgentCommand(watcher, "logons\n");
    });
    LogOff(*sessions.front());
    sessions.pop_front();
    // One of them gets the place...
    const Clock::time_point start = Clock::now();
    const auto answered = [&waiting] {
      return std::any_of(waiting.begin(), waiting.end(),
                         [](const auto& logon) { return logon->Readable(0); });
    };
    while (!answered() && MsSince(start) < kReplyTimeoutMs) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // ...and the others go on waiting: they are given a moment to show otherwise.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    watched = true;
    watching.join();
    ASSERT_TRUE(answered()) << "no waiting logon took the free place";
    size_t loggedOnNow = 0;
    for (auto it = waiting.begin(); it != waiting.end();) {
      if (!(*it)->Readable(0)) {
        ++it;
        continue;
      }
      std::vector<uint8_t> reply;
      MessageHeader header;
      ASSERT_TRUE((*it)->ReceiveReply(&reply));
      ASSERT_EQ(ReadMessageHeader(reply.data(), reply.size(), &header), 1);
      EXPECT_EQ(header.result, 1u);
      if (header.result == 1) {
        ++loggedOnNow;
        sessions.push_back(std::move(*it));
      }
      it = waiting.erase(it);
    }
    EXPECT_EQ(loggedOnNow, 1u) << "logons answered for one free place";
    const size_t listed = CountLoggedOn(watcher);
    most = std::max(most, listed);
    EXPECT_LE(listed, kAgentConnectionThreads) << "sessions logged on at once";
    EXPECT_LE(sessions.size() + 1, kAgentConnectionThreads) << "consoles whose logon was answered";
    if (listed > kAgentConnectionThreads || sessions.size() + 1 > kAgentConnectionThreads) break;
  }
  std::printf("Hand-overs: %d of %d rounds run; most sessions logged on at once: %zu\n",
              std::min(round + 1, kRounds), kRounds, most);
}

}  // namespace
