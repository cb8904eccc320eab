// CLogonGuard: what the agent remembers about logons across connections, so that a
// credential block captured on the network cannot log on again and passwords cannot be
// guessed at the speed of the network.
//
//   - Credential blocks: a fingerprint of every block that reached the password check
//     (its tick count and the three texts it carries; the random fill is left out, since
//     changing it changes nothing of what the block says). A block whose fingerprint is
//     remembered is a replay. The last kRememberedBlocks fingerprints are kept. A console
//     builds each block at the millisecond of its logon, so two honest blocks never match.
//     The fingerprint is a hash keyed with a secret drawn at construction: nothing of a
//     password can be read back from it.
//   - Failed logons per address: after the n-th failure lately (failures kFailureMemoryMs
//     apart or closer), the next logon from that address waits DelayAfter(n) after the
//     failure before it is checked, and the logons waiting at once from one address take
//     their turns one delay after the other, but never further ahead than the longest
//     delay: whatever the other connections of the address do, a logon waits at most
//     LongestDelay(), so the right password from a shared address (a NAT, a tunnel) is
//     answered within it. A logon that ends before its turn (it gave way, the agent
//     stops) gives its turn back. A wait slows the address, never the user: the right
//     password from any other address is checked at once. A successful logon
//     takes back the failures of its own user name from that address (a mistyped
//     password then slows nothing more), never those of another name, so the logons of
//     one account cannot reset the guessing of another's password.
//
// Threads: every operation takes the guard's own lock, which is held for no call outside
// it (innermost).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/thread_annotations.h"

class CLogonGuard {
 public:
  // How many credential block fingerprints and failing addresses are remembered.
  static constexpr size_t kRememberedBlocks = 16384;
  static constexpr size_t kRememberedAddresses = 4096;
  // Failures further apart than this start the count afresh.
  static constexpr uint64_t kFailureMemoryMs = 15 * 60 * 1000;
  // How often the delay doubles at most: the longest is base << kDelaySteps.
  static constexpr uint32_t kDelaySteps = 5;
  // How many user names' failures are told apart per address.
  static constexpr size_t kNamesPerAddress = 32;

  // delayBaseMs: the delay after the first failure.
  explicit CLogonGuard(uint32_t delayBaseMs);
  CLogonGuard(const CLogonGuard&) = delete;
  CLogonGuard& operator=(const CLogonGuard&) = delete;

  // Milliseconds of the monotonic clock that every nowMs below counts in.
  static uint64_t NowMs();

  // The wait before the n-th (n >= 1) failure's next logon: base << min(n - 1, steps).
  uint32_t DelayAfter(uint32_t failures) const;

  // The longest wait of any logon: base << kDelaySteps.
  uint32_t LongestDelay() const { return delayBaseMs_ << kDelaySteps; }

  // A turn taken: when it comes, and what the address's next turn was moved to.
  struct Turn {
    uint32_t address = 0;
    uint64_t atMs = 0;
    uint64_t nextMs = 0;
  };
  // Milliseconds a logon from address arriving at nowMs (a monotonic clock) waits before
  // it is checked, at most LongestDelay(); 0 when the address has no recent failure. A
  // wait reserves the turn (*turn, when given): the next logon from the address waits one
  // more delay, as long as that stays within the longest delay.
  uint32_t TakeTurn(uint32_t address, uint64_t nowMs, Turn* turn = nullptr) EXCLUDES(lock_);
  // A logon that was not checked gives its turn back: when no later logon reserved one
  // after it, the address's next turn is its turn again.
  void GiveBackTurn(const Turn& turn) EXCLUDES(lock_);
  // Counts a failed logon of address at nowMs, of the user name given.
  void RecordFailure(uint32_t address, uint64_t nowMs, const char* name = "") EXCLUDES(lock_);
  // A logon of the user name from address succeeded: the failures of that name from the
  // address are forgotten (and with them their wait), those of every other name stay.
  void RecordSuccess(uint32_t address, uint64_t nowMs, const char* name) EXCLUDES(lock_);
  // The recent failures of address (for tests and traces).
  uint32_t CountFailures(uint32_t address, uint64_t nowMs) EXCLUDES(lock_);

  // Remembers the block that carries these texts with this tick count. true the first
  // time; false when it was remembered already (a replay).
  bool FirstUse(uint32_t tickCount, const char* name, const char* password, const char* extra)
      EXCLUDES(lock_);

 private:
  // The failures of one user name (letter case ignored) from an address.
  struct NameFailures {
    std::string name;
    uint32_t failures = 0;
  };
  struct AddressRecord {
    uint32_t address = 0;
    uint32_t failures = 0;  // of every name; those beyond kNamesPerAddress stay till forgotten
    std::vector<NameFailures> names;
    uint64_t lastFailureMs = 0;
    uint64_t nextTurnMs = 0;  // no logon of the address is checked before this
  };
  // The record's entry of the name (letter case ignored); null when it has none.
  static NameFailures* FindName(AddressRecord* record, const char* name);
  // The address's record with failures forgotten when they are old; null when none.
  AddressRecord* FindLocked(uint32_t address, uint64_t nowMs) REQUIRES(lock_);
  uint64_t Fingerprint(uint32_t tickCount, const char* name, const char* password,
                       const char* extra) const;

  const uint32_t delayBaseMs_;
  uint64_t secret_[2] = {};  // the fingerprints' key

  Mutex lock_;
  std::vector<uint64_t> blocks_ GUARDED_BY(lock_);  // a ring of fingerprints, 0: empty
  size_t nextBlock_ GUARDED_BY(lock_) = 0;
  std::unordered_set<uint64_t> remembered_ GUARDED_BY(lock_);  // what the ring holds
  std::vector<AddressRecord> addresses_ GUARDED_BY(lock_);
};

