// The scheduler of units: one gate per host (a host's units in the order submitted,
// different hosts side by side), a bound of threads that start on demand and end when
// idle, a prompt that leaves the gate, the refusal of a unit that would wait for itself,
// the cancel of a queued unit and the end with units queued, the idle logoff (not of the
// kept host), and an idle document that runs no thread of the scheduler.

#include "console/unit_scheduler.h"

#include <dirent.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "console/tests/agent_host.h"
#include "console/tests/fake_document_ui.h"
#include "console/tests/host_item_support.h"
#include "console/tests/scripted_agent.h"
#include "console/tolvi_doc.h"

namespace {

using namespace console_test;

// A gate that units wait at until the test lets them through; it notes who passed.
class Gate {
 public:
  void Wait(int who) {
    std::unique_lock<std::mutex> lock(lock_);
    ++waiting_;
    ++atOnce_;
    maxAtOnce_ = std::max(maxAtOnce_, atOnce_);
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_ || passes_ > 0; });
    if (!open_) --passes_;
    --waiting_;
    --atOnce_;
    order_.push_back(who);
    changed_.notify_all();
  }
  bool WaitForWaiting(int count) {
    std::unique_lock<std::mutex> lock(lock_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return waiting_ == count; });
  }
  void Pass(int count = 1) {
    std::lock_guard<std::mutex> lock(lock_);
    passes_ += count;
    changed_.notify_all();
  }
  void Open() {
    std::lock_guard<std::mutex> lock(lock_);
    open_ = true;
    changed_.notify_all();
  }
  std::vector<int> Order() {
    std::lock_guard<std::mutex> lock(lock_);
    return order_;
  }
  int MaxAtOnce() {
    std::lock_guard<std::mutex> lock(lock_);
    return maxAtOnce_;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  int waiting_ = 0;
  int atOnce_ = 0;
  int maxAtOnce_ = 0;
  int passes_ = 0;
  bool open_ = false;
  std::vector<int> order_;
};

// The threads of this process.
size_t ProcessThreads() {
  size_t count = 0;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (const dirent* entry = readdir(dir)) {
      if (entry->d_name[0] != '.') ++count;
    }
    closedir(dir);
  }
  return count;
}

CSockAddr HostNo(uint32_t n) { return CSockAddr(Loopback(n), 1); }

TEST(UnitScheduler, OneHostsUnitsRunInOrderAndOtherHostsBesideThem) {
  CMasterConnection first;
  CUnitScheduler units(first);
  Gate gate;
  std::atomic<int> unheld{0};
  // Three units of host 1, one of host 2.
  for (int who : {10, 11, 12}) {
    units.Submit(HostNo(1), nullptr, [&, who](CHostSession& session) {
      if (!session.IsHeld()) ++unheld;
      gate.Wait(who);
    });
  }
  units.Submit(HostNo(2), nullptr, [&](CHostSession& session) {
    if (!session.IsHeld()) ++unheld;
    gate.Wait(20);
  });
  ASSERT_TRUE(gate.WaitForWaiting(2)) << "the two hosts side by side";
  EXPECT_EQ(units.GetQueuedCount(), 2u) << "host 1's next units wait for its first";
  gate.Open();
  ASSERT_TRUE(WaitUntil([&] { return gate.Order().size() == 4; }));
  std::vector<int> ofHostOne;
  for (int who : gate.Order()) {
    if (who != 20) ofHostOne.push_back(who);
  }
  EXPECT_EQ(ofHostOne, (std::vector<int>{10, 11, 12}));
  EXPECT_EQ(gate.MaxAtOnce(), 2) << "never two units of one host at once";
  EXPECT_EQ(unheld.load(), 0);
  EXPECT_EQ(units.GetConnectionCount(), 2u) << "a connection for each host at work";
}

TEST(UnitScheduler, ThreadsStartOnDemandWithinTheBoundAndEndWhenIdle) {
  CMasterConnection first;
  constexpr size_t kBound = 3;
  CUnitScheduler units(first, kBound);
  units.SetThreadIdleMs(50);
  EXPECT_EQ(units.GetThreadCount(), 0u) << "no work, no thread";
  Gate gate;
  for (uint32_t n = 1; n <= 6; ++n) units.Submit(HostNo(n), nullptr, [&, n](CHostSession&) { gate.Wait(static_cast<int>(n)); });
  ASSERT_TRUE(gate.WaitForWaiting(static_cast<int>(kBound)));
  EXPECT_EQ(units.GetThreadCount(), kBound);
  EXPECT_EQ(units.GetQueuedCount(), 3u) << "the others wait for a thread";
  gate.Open();
  ASSERT_TRUE(WaitUntil([&] { return gate.Order().size() == 6; }));
  EXPECT_EQ(gate.MaxAtOnce(), static_cast<int>(kBound));
  ASSERT_TRUE(WaitUntil([&] { return units.GetThreadCount() == 0; })) << "idle threads end";

  // One unit needs one thread, however many hosts there are.
  units.RunUnit(HostNo(1), nullptr, [](CHostSession&) {});
  EXPECT_LE(units.GetThreadCount(), 1u);
}

TEST(UnitScheduler, RunUnitIsRefusedOnASchedulerThread) {
  CMasterConnection first;
  CUnitScheduler units(first);
  std::atomic<int> inner{-1};
  std::atomic<bool> innerRan{false};
  ASSERT_TRUE(units.RunUnit(HostNo(1), nullptr, [&](CHostSession&) {
    inner = units.RunUnit(HostNo(2), nullptr, [&](CHostSession&) { innerRan = true; }) ? 1 : 0;
  }));
  EXPECT_EQ(inner.load(), 0);
  EXPECT_FALSE(innerRan.load());
}

TEST(UnitScheduler, ACancelledQueuedUnitAndTheUnitsQueuedAtStopEndUnheld) {
  CMasterConnection first;
  CUnitScheduler units(first);
  Gate gate;
  units.Submit(HostNo(1), nullptr, [&](CHostSession&) { gate.Wait(1); });
  ASSERT_TRUE(gate.WaitForWaiting(1));
  // Queued behind the first: a cancel ends it at once, before the first ends.
  auto cancel = std::make_shared<CUnitCancel>();
  std::atomic<int> cancelledHeld{-1};
  std::string cancelledText;
  std::atomic<bool> cancelledRan{false};
  units.Submit(HostNo(1), cancel, [&](CHostSession& session) {
    cancelledHeld = session.IsHeld() ? 1 : 0;
    cancelledText = session.GetLastErrorText();
    cancelledRan = true;
  });
  EXPECT_EQ(units.GetQueuedCount(), 1u);
  cancel->Cancel();
  ASSERT_TRUE(WaitUntil([&] { return cancelledRan.load(); }));
  EXPECT_EQ(cancelledHeld.load(), 0);
  EXPECT_EQ(cancelledText, kCancelledText);

  // Units queued at Stop end unheld too; Stop waits for the one in work.
  std::atomic<int> queuedHeld{0};
  std::atomic<int> queuedRan{0};
  for (int i = 0; i < 3; ++i) {
    units.Submit(HostNo(1), nullptr, [&](CHostSession& session) {
      if (session.IsHeld()) ++queuedHeld;
      ++queuedRan;
    });
  }
  std::thread stopper([&] { units.Stop(); });
  ASSERT_TRUE(WaitUntil([&] { return queuedRan.load() == 3; })) << "before the unit in work ends";
  gate.Open();
  stopper.join();
  EXPECT_EQ(queuedHeld.load(), 0);
  EXPECT_EQ(units.GetThreadCount(), 0u);
  // After Stop a unit still hears its end, at once and unheld.
  bool after = true;
  units.RunUnit(HostNo(1), nullptr, [&](CHostSession& session) { after = session.IsHeld(); });
  EXPECT_FALSE(after);
}

// A unit that waits for the administrator leaves its host's gate and the bound of threads:
// another unit of the host runs meanwhile, even with a bound of one thread.
TEST(UnitScheduler, APromptLeavesTheGate) {
  CMasterConnection first;
  CUnitScheduler units(first, 1);
  Gate prompt;
  std::atomic<bool> otherRan{false};
  std::atomic<bool> backHeld{false};
  std::atomic<bool> done{false};
  units.Submit(HostNo(1), nullptr, [&](CHostSession& session) {
    session.Release();
    prompt.Wait(1);
    backHeld = session.Acquire();
    done = true;
  });
  ASSERT_TRUE(prompt.WaitForWaiting(1));
  units.Submit(HostNo(1), nullptr, [&](CHostSession& session) { otherRan = session.IsHeld(); });
  ASSERT_TRUE(WaitUntil([&] { return otherRan.load(); })) << "the host's next unit ran while the prompt was open";
  prompt.Open();
  ASSERT_TRUE(WaitUntil([&] { return done.load(); }));
  EXPECT_TRUE(backHeld.load());
}

// Units that wait for the administrator leave the bound, but not without end: a round of
// hosts that all ask for a password holds at most twice the bound of threads, and every
// unit still runs once the prompts are answered.
TEST(UnitScheduler, PromptsWaitingOnOneAnotherHoldAtMostTwiceTheBound) {
  CMasterConnection first;
  constexpr size_t kBound = 2;
  CUnitScheduler units(first, kBound);
  Gate prompt;
  std::atomic<int> done{0};
  constexpr int kUnits = 12;
  for (uint32_t n = 1; n <= kUnits; ++n) {
    units.Submit(HostNo(n), nullptr, [&, n](CHostSession& session) {
      session.Release();
      prompt.Wait(static_cast<int>(n));
      session.Acquire();
      ++done;
    });
  }
  ASSERT_TRUE(prompt.WaitForWaiting(static_cast<int>(2 * kBound)));
  EXPECT_EQ(units.GetThreadCount(), 2 * kBound);
  EXPECT_EQ(units.GetQueuedCount(), kUnits - 2 * kBound) << "the others wait for a thread";
  prompt.Open();
  ASSERT_TRUE(WaitUntil([&] { return done.load() == kUnits; }));
  EXPECT_LE(prompt.MaxAtOnce(), static_cast<int>(2 * kBound));
}

// A connection no unit has used for kIdleLogoffMs logs off its host, but the kept host's;
// no thread of the scheduler stays once nothing is left to log off.
TEST(UnitScheduler, IdleConnectionsLogOffButTheKeptHosts) {
  std::vector<uint16_t> logoffPorts;
  std::mutex lock;
  const auto script = [&](uint16_t* port) {
    return [&, port](const ScriptedAgent::Bytes& request) {
      const uint32_t code = ScriptedAgent::CodeOf(request);
      if (code == ReqLogoff) {
        std::lock_guard<std::mutex> guard(lock);
        logoffPorts.push_back(*port);
      }
      return ScriptedAgent::Answer{ScriptedAgent::Reply(code, 1, 0)};
    };
  };
  uint16_t portA = 0;
  uint16_t portB = 0;
  ScriptedAgent a(script(&portA));
  ScriptedAgent b(script(&portB));
  portA = a.port();
  portB = b.port();
  CMasterConnection first;
  CUnitScheduler units(first);
  units.SetThreadIdleMs(50);
  const CSockAddr hostA(0x0100007F, portA);
  const CSockAddr hostB(0x0100007F, portB);
  units.KeepHost(hostB);
  Gate both;
  // Side by side, so that each has a connection of its own.
  for (const CSockAddr& host : {hostA, hostB}) {
    units.Submit(host, nullptr, [&](CHostSession& session) {
      EXPECT_EQ(session.Connection().Connect(session), 1);
      EXPECT_EQ(session.Connection().CheckSession(session), 1);
      both.Wait(0);
    });
  }
  ASSERT_TRUE(both.WaitForWaiting(2));
  both.Open();
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard<std::mutex> guard(lock);
    return !logoffPorts.empty();
  }));
  ASSERT_TRUE(WaitUntil([&] { return units.GetThreadCount() == 0; })) << "nothing more to log off";
  {
    std::lock_guard<std::mutex> guard(lock);
    EXPECT_EQ(logoffPorts, std::vector<uint16_t>{portA}) << "the kept host keeps its session";
  }
  // Kept no more: its logoff comes too, from a thread started for it.
  units.KeepHost(CSockAddr());
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard<std::mutex> guard(lock);
    return logoffPorts.size() == 2;
  }));
  ASSERT_TRUE(WaitUntil([&] { return units.GetThreadCount() == 0; }));
}

// The idle logoff is a unit of its host like any other: a unit of the host that comes while
// the logoff waits for the agent's answer begins after it, never beside it.
TEST(UnitScheduler, AnIdleLogoffHoldsItsHostsGate) {
  std::atomic<bool> logoffArrived{false};
  std::atomic<bool> answer{false};
  std::atomic<bool> logoffAnswered{false};
  ScriptedAgent agent([&](const ScriptedAgent::Bytes& request) {
    const uint32_t code = ScriptedAgent::CodeOf(request);
    if (code == ReqLogoff) {
      logoffArrived = true;
      WaitUntil([&] { return answer.load(); });
      logoffAnswered = true;
    }
    return ScriptedAgent::Answer{ScriptedAgent::Reply(code, 1, 0)};
  });
  CMasterConnection first;
  first.SetTimeouts(5000, 20000);
  CUnitScheduler units(first);
  const CSockAddr host(0x0100007F, agent.port());
  units.RunUnit(host, nullptr, [](CHostSession& session) {
    EXPECT_EQ(session.Connection().Connect(session), 1);
    EXPECT_EQ(session.Connection().CheckSession(session), 1);
  });
  ASSERT_TRUE(WaitUntil([&] { return logoffArrived.load(); }));
  std::atomic<int> afterLogoff{-1};
  units.Submit(host, nullptr, [&](CHostSession&) { afterLogoff = logoffAnswered.load() ? 1 : 0; });
  EXPECT_EQ(units.GetQueuedCount(), 1u) << "it waits for the logoff";
  answer = true;
  ASSERT_TRUE(WaitUntil([&] { return afterLogoff.load() != -1; }));
  EXPECT_EQ(afterLogoff.load(), 1);
}

TEST(UnitScheduler, AnIdleDocumentRunsNoSchedulerThreadAndOneClockThread) {
  // A sanitizer's runtime starts a thread of its own with the process's first thread: it is
  // counted before the document, not as the document's.
  std::thread([] {}).join();
  const size_t before = ProcessThreads();
  CMasterConnection connection;
  FakeDocumentUi ui;
  {
    CTolviDoc document(connection, ui);
    ui.SetDocument(&document);
    EXPECT_EQ(document.GetUnitThreadCount(), 0u);
    EXPECT_LE(ProcessThreads(), before + 1) << "the clock thread alone";
    // A refresh starts a thread; idle again, it ends.
    document.SetUnitThreadIdleMs(50);
    const uint64_t id = document.AddMaster(HostAt(Loopback(1), 1, "h"));
    document.QueueRefresh(document.FindHostNode(id));
    ASSERT_TRUE(WaitUntil([&] { return document.IsIdle() && document.GetUnitThreadCount() == 0; }));
    ui.SetDocument(nullptr);
  }
}

}  // namespace
