/*
 * Slows repeated logons from one address and refuses a logon block that was already used. A logon
 * takes a turn, which tells it how long to wait. Its outcome then raises or lowers the address's
 * failure count, from which the next delays follow. Apart from that, each block is reduced to a
 * keyed fingerprint and looked up among the most recent ones. Both halves share one lock, and the
 * caller passes in the time.
 */
#include "agent/logon_guard.h"

#include <strings.h>
#include <sys/random.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <string_view>

// A steady clock, so setting the system time neither shortens nor prolongs a delay.
uint64_t CLogonGuard::NowMs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

CLogonGuard::CLogonGuard(uint32_t delayBaseMs) : delayBaseMs_(delayBaseMs) {
  size_t got = 0;
  auto* const bytes = reinterpret_cast<uint8_t*>(secret_);
  // getrandom may deliver fewer bytes than asked for, so the rest is requested until the key is
  // full or a call gives nothing.
  while (got < sizeof secret_) {
    const ssize_t n = getrandom(bytes + got, sizeof secret_ - got, 0);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  if (got < sizeof secret_) {
    // No random source: the clock still keeps the key from being known in advance.
    secret_[0] ^= static_cast<uint64_t>(
        std::chrono::steady_clock::now().time_since_epoch().count());
    secret_[1] ^= reinterpret_cast<uintptr_t>(this);
  }
  MutexLock guard(lock_);
  // The ring gets its full size here because FirstUse indexes it and wraps by its size.
  blocks_.assign(kRememberedBlocks, 0);
  remembered_.reserve(kRememberedBlocks);
}

// The delay doubles with each failure until kDelaySteps doublings: with a base of 500 ms, failures
// 1, 2 and 3 give 500, 1000 and 2000 ms.
uint32_t CLogonGuard::DelayAfter(uint32_t failures) const {
  if (failures == 0) return 0;
  return delayBaseMs_ << std::min(failures - 1, kDelaySteps);
}

CLogonGuard::AddressRecord* CLogonGuard::FindLocked(uint32_t address, uint64_t nowMs) {
  for (AddressRecord& record : addresses_) {
    if (record.address != address) continue;
    // The first comparison keeps the unsigned subtraction from wrapping when nowMs was taken
    // before another thread recorded a later failure.
    if (nowMs > record.lastFailureMs && nowMs - record.lastFailureMs > kFailureMemoryMs) {
      record.failures = 0;
      record.names.clear();
    }
    return &record;
  }
  return nullptr;
}

uint32_t CLogonGuard::TakeTurn(uint32_t address, uint64_t nowMs, Turn* taken) {
  MutexLock guard(lock_);
  AddressRecord* const record = FindLocked(address, nowMs);
  if (record == nullptr || record->failures == 0) return 0;
  // Turns queued by other logons of the address never hold this one longer than the
  // longest delay; so the next turn lies at most two longest delays ahead.
  const uint64_t turn = std::min(std::max(nowMs, record->nextTurnMs), nowMs + LongestDelay());
  // At time 1000 with the next turn at 1500 and a delay of 2000, this logon waits 500 ms and the
  // following turn moves to 3500.
  record->nextTurnMs = turn + DelayAfter(record->failures);
  if (taken != nullptr) *taken = Turn{address, turn, record->nextTurnMs};
  return static_cast<uint32_t>(turn - nowMs);
}

void CLogonGuard::GiveBackTurn(const Turn& turn) {
  MutexLock guard(lock_);
  for (AddressRecord& record : addresses_) {
    if (record.address != turn.address) continue;
    // Only the turn handed out last can be returned; once a later turn or failure has moved
    // nextTurnMs, it stays, since others already depend on it.
    if (turn.nextMs != 0 && record.nextTurnMs == turn.nextMs) record.nextTurnMs = turn.atMs;
    return;
  }
}

void CLogonGuard::RecordFailure(uint32_t address, uint64_t nowMs, const char* name) {
  MutexLock guard(lock_);
  AddressRecord* record = FindLocked(address, nowMs);
  if (record == nullptr) {
    if (addresses_.size() < kRememberedAddresses) {
      record = &addresses_.emplace_back();
    } else {
      // Full: the address whose last failure is oldest is forgotten.
      record = &*std::min_element(addresses_.begin(), addresses_.end(),
                                  [](const AddressRecord& a, const AddressRecord& b) {
                                    return a.lastFailureMs < b.lastFailureMs;
                                  });
    }
    *record = AddressRecord{};
    record->address = address;
  }
  if (record->failures < UINT32_MAX) ++record->failures;
  NameFailures* const named = FindName(record, name);
  if (named != nullptr) {
    ++named->failures;
  } else if (record->names.size() < kNamesPerAddress) {
    record->names.push_back(NameFailures{name != nullptr ? name : "", 1});
  }
  record->lastFailureMs = nowMs;
  // A failure never brings an already queued turn forward.
  record->nextTurnMs = std::max(record->nextTurnMs, nowMs + DelayAfter(record->failures));
}

CLogonGuard::NameFailures* CLogonGuard::FindName(AddressRecord* record, const char* name) {
  if (name == nullptr) name = "";
  for (NameFailures& entry : record->names) {
    // Spellings that differ only in case share one count.
    if (strcasecmp(entry.name.c_str(), name) == 0) return &entry;
  }
  return nullptr;
}

void CLogonGuard::RecordSuccess(uint32_t address, uint64_t nowMs, const char* name) {
  MutexLock guard(lock_);
  AddressRecord* const record = FindLocked(address, nowMs);
  if (record == nullptr) return;
  NameFailures* const named = FindName(record, name);
  if (named == nullptr) return;
  // Only this name's failures are forgiven: of 5 failures with 3 under this name, 2 remain, so one
  // good logon does not clear guesses at other names.
  record->failures -= std::min(record->failures, named->failures);
  record->names.erase(record->names.begin() + (named - record->names.data()));
  // The turn the failures left would have given; 0 failures give none.
  record->nextTurnMs =
      std::min(record->nextTurnMs, record->lastFailureMs + DelayAfter(record->failures));
}

uint32_t CLogonGuard::CountFailures(uint32_t address, uint64_t nowMs) {
  MutexLock guard(lock_);
  const AddressRecord* const record = FindLocked(address, nowMs);
  return record == nullptr ? 0 : record->failures;
}

uint64_t CLogonGuard::Fingerprint(uint32_t tickCount, const char* name, const char* password,
                                  const char* extra) const {
  // The key first, then the tick count and the texts, each with its NUL, so that no two
  // different blocks give the same bytes.
  char bytes[sizeof secret_ + sizeof tickCount + 3 * 256];
  size_t used = 0;
  std::memcpy(bytes, secret_, sizeof secret_);
  used += sizeof secret_;
  std::memcpy(bytes + used, &tickCount, sizeof tickCount);
  used += sizeof tickCount;
  for (const char* text : {name, password, extra}) {
    // At most 255 bytes of each text, which with the NUL fills the 256 reserved for it.
    const size_t length = strnlen(text, 255);
    std::memcpy(bytes + used, text, length);
    used += length;
    bytes[used++] = '\0';
  }
  const uint64_t first = std::hash<std::string_view>()(std::string_view(bytes, used));
  // A second pass under the other half of the key widens what a collision would need.
  std::memcpy(bytes, &secret_[1], sizeof secret_[1]);
  std::memcpy(bytes + sizeof secret_[1], &first, sizeof first);
  const uint64_t second = std::hash<std::string_view>()(std::string_view(bytes, used));
  // The buffer held the key and the password; a plain memset could be optimized away.
  explicit_bzero(bytes, sizeof bytes);
  return second == 0 ? 1 : second;  // 0 marks an empty place of the ring
}

bool CLogonGuard::FirstUse(uint32_t tickCount, const char* name, const char* password,
                           const char* extra) {
  const uint64_t print = Fingerprint(tickCount, name, password, extra);
  // Lookup and insertion happen under one lock, so of two threads bringing the same block only one
  // gets true.
  MutexLock guard(lock_);
  if (remembered_.count(print) != 0) return false;
  uint64_t& place = blocks_[nextBlock_];
  // The ring is full once its next place is taken; the oldest fingerprint then leaves the set too,
  // keeping both the same.
  if (place != 0) remembered_.erase(place);
  place = print;
  remembered_.insert(print);
  nextBlock_ = (nextBlock_ + 1) % blocks_.size();
  return true;
}
