// CLogonGuard on a clock of the test's own: the delays after failed logons, the turns of
// logons waiting at once, when failures are forgotten, and the memory of credential blocks.

#include "agent/logon_guard.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <iterator>
#include <queue>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

constexpr uint32_t kHere = 0x0200007F;
constexpr uint32_t kThere = 0x0300007F;

TEST(LogonGuard, TheDelayDoublesWithEachFailureUpToItsCeiling) {
  const CLogonGuard guard(500);
  const uint32_t expected[] = {0, 500, 1000, 2000, 4000, 8000, 16000, 16000, 16000};
  for (uint32_t failures = 0; failures < std::size(expected); ++failures) {
    EXPECT_EQ(guard.DelayAfter(failures), expected[failures]) << failures;
  }
  EXPECT_EQ(guard.DelayAfter(UINT32_MAX), 16000u);
}

TEST(LogonGuard, AnAddressWaitsAfterItsFailuresAndNoOtherDoes) {
  CLogonGuard guard(100);
  uint64_t now = 1'000'000;
  EXPECT_EQ(guard.TakeTurn(kHere, now), 0u);
  guard.RecordFailure(kHere, now);
  EXPECT_EQ(guard.TakeTurn(kThere, now), 0u);
  EXPECT_EQ(guard.TakeTurn(kHere, now + 30), 70u);
  // Taken: the next logon waiting at once comes one delay later.
  EXPECT_EQ(guard.TakeTurn(kHere, now + 30), 170u);
  now += 300;
  guard.RecordFailure(kHere, now);
  EXPECT_EQ(guard.CountFailures(kHere, now), 2u);
  EXPECT_EQ(guard.TakeTurn(kHere, now), 200u);
  EXPECT_EQ(guard.CountFailures(kThere, now), 0u);
}

// However many logons of an address wait at once, none waits longer than the longest
// delay: a logon with the right password is answered within it.
TEST(LogonGuard, NoTurnLiesBeyondTheLongestDelay) {
  CLogonGuard guard(100);
  const uint64_t now = 3'000'000;
  for (int i = 0; i < 8; ++i) guard.RecordFailure(kHere, now);
  const uint32_t longest = guard.DelayAfter(CLogonGuard::kDelaySteps + 1);
  for (int waiting = 0; waiting < 50; ++waiting) {
    EXPECT_LE(guard.TakeTurn(kHere, now + static_cast<uint64_t>(waiting)), longest) << waiting;
  }
}

// A logon that ends before its turn gives it back: the next one takes that turn, not one
// a delay later. A turn given back behind later turns changes nothing.
TEST(LogonGuard, ATurnNotUsedGoesBackToTheNextLogon) {
  CLogonGuard guard(100);
  const uint64_t now = 4'000'000;
  guard.RecordFailure(kHere, now);
  CLogonGuard::Turn first;
  EXPECT_EQ(guard.TakeTurn(kHere, now, &first), 100u);
  guard.GiveBackTurn(first);
  CLogonGuard::Turn again;
  EXPECT_EQ(guard.TakeTurn(kHere, now, &again), 100u);
  CLogonGuard::Turn later;
  EXPECT_EQ(guard.TakeTurn(kHere, now, &later), 200u);
  guard.GiveBackTurn(again);
  EXPECT_EQ(guard.TakeTurn(kHere, now), 300u);
  // Another address's turn is no business of this one.
  guard.GiveBackTurn(CLogonGuard::Turn{kThere, now, now + 400});
  EXPECT_EQ(guard.TakeTurn(kHere, now), 400u);
}

TEST(LogonGuard, FailuresAreForgottenAfterAQuietSpell) {
  CLogonGuard guard(100);
  const uint64_t start = 5'000'000;
  for (int i = 0; i < 4; ++i) guard.RecordFailure(kHere, start);
  const uint64_t later = start + CLogonGuard::kFailureMemoryMs + 1;
  EXPECT_EQ(guard.CountFailures(kHere, later - 2), 4u);
  EXPECT_EQ(guard.CountFailures(kHere, later), 0u);
  EXPECT_EQ(guard.TakeTurn(kHere, later), 0u);
  guard.RecordFailure(kHere, later);
  EXPECT_EQ(guard.CountFailures(kHere, later), 1u);
}

TEST(LogonGuard, ASuccessTakesBackOnlyItsOwnNamesFailures) {
  CLogonGuard guard(100);
  uint64_t now = 7'000'000;
  // Typos of admin, then guesses at alice's password, from one address.
  for (int i = 0; i < 3; ++i) guard.RecordFailure(kHere, now, "admin");
  for (int i = 0; i < 2; ++i) guard.RecordFailure(kHere, now, "alice");
  guard.RecordFailure(kThere, now, "admin");
  EXPECT_EQ(guard.CountFailures(kHere, now), 5u);
  // Admin logs on (any letter case): its typos go, alice's guesses stay, as does the other
  // address's failure.
  guard.RecordSuccess(kHere, now, "ADMIN");
  EXPECT_EQ(guard.CountFailures(kHere, now), 2u);
  // The wait is that of the failures left.
  EXPECT_EQ(guard.TakeTurn(kHere, now), guard.DelayAfter(2));
  EXPECT_EQ(guard.CountFailures(kThere, now), 1u);
  // A success of a name without failures changes nothing.
  guard.RecordSuccess(kHere, now, "bob");
  EXPECT_EQ(guard.CountFailures(kHere, now), 2u);
  // Once alice logs on too, the address waits no more.
  guard.RecordSuccess(kHere, now, "alice");
  EXPECT_EQ(guard.CountFailures(kHere, now), 0u);
  EXPECT_EQ(guard.TakeTurn(kHere, now), 0u);
  // Names beyond those told apart count until forgotten, whoever logs on.
  now += 1000;
  for (size_t i = 0; i <= CLogonGuard::kNamesPerAddress; ++i) {
    guard.RecordFailure(kHere, now, ("user" + std::to_string(i)).c_str());
  }
  for (size_t i = 0; i <= CLogonGuard::kNamesPerAddress; ++i) {
    guard.RecordSuccess(kHere, now, ("user" + std::to_string(i)).c_str());
  }
  EXPECT_EQ(guard.CountFailures(kHere, now), 1u);
}

// A thousand wrong passwords from one address, three connections guessing at once, each
// sending its next guess the moment its reply comes: the real delays make it take hours.
TEST(LogonGuard, AThousandGuessesFromOneAddressTakeHours) {
  CLogonGuard guard(500);
  // Events in the order of time: a guess arrives (and takes its turn), or is checked.
  struct Event {
    uint64_t at;
    bool check;
    bool operator>(const Event& other) const { return at > other.at; }
  };
  std::priority_queue<Event, std::vector<Event>, std::greater<Event>> events;
  for (int connection = 0; connection < 3; ++connection) events.push({0, false});
  int guesses = 0;
  uint64_t last = 0;
  while (guesses < 1000) {
    const Event event = events.top();
    events.pop();
    if (!event.check) {
      events.push({event.at + guard.TakeTurn(kHere, event.at), true});
      continue;
    }
    guard.RecordFailure(kHere, event.at);
    ++guesses;
    last = event.at;
    events.push({event.at, false});  // the reply comes, the next guess goes
  }
  std::printf("A thousand wrong passwords from one address: %.1f minutes\n", last / 60000.0);
  EXPECT_GE(last, 60u * 60 * 1000);
}

TEST(LogonGuard, ABlockIsUsedOnceAndTheMemoryIsBounded) {
  CLogonGuard guard(100);
  EXPECT_TRUE(guard.FirstUse(1234, "alice", "pw", ""));
  EXPECT_FALSE(guard.FirstUse(1234, "alice", "pw", ""));
  // Any difference in what the block says is another block.
  EXPECT_TRUE(guard.FirstUse(1235, "alice", "pw", ""));
  EXPECT_TRUE(guard.FirstUse(1234, "alice", "pw2", ""));
  EXPECT_TRUE(guard.FirstUse(1234, "alice", "pw", "x"));
  EXPECT_TRUE(guard.FirstUse(1234, "alicepw", "", ""));
  // One more than the memory holds: the oldest is forgotten, the newer ones are not.
  for (uint32_t tick = 0; tick < CLogonGuard::kRememberedBlocks - 4; ++tick) {
    ASSERT_TRUE(guard.FirstUse(100000 + tick, "bob", "pw", ""));
  }
  EXPECT_FALSE(guard.FirstUse(1234, "alicepw", "", ""));
  EXPECT_FALSE(guard.FirstUse(100000, "bob", "pw", ""));
  EXPECT_TRUE(guard.FirstUse(1234, "alice", "pw", ""));
}

}  // namespace
