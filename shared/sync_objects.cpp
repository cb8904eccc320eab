#include "shared/sync_objects.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <vector>

#include "platform/last_error.h"

// One thread blocked in a wait; every object it waits on lists it, so that a signal wakes
// exactly the threads that may take it.
struct SyncWaiter {
  std::condition_variable wake;
};

struct SyncObject {
  enum class Kind { kSemaphore, kEvent };

  SyncObject(Kind k, long initial, long max, bool manual)
      : kind(k), count(initial), maximum(max), manualReset(manual) {}

  const Kind kind;
  long count;                      // semaphore: its count; event: 1 while set, else 0
  const long maximum;              // semaphore only
  const bool manualReset;          // event only
  std::vector<SyncWaiter*> waiters;  // threads waiting on this object now
};

namespace {

using Clock = std::chrono::steady_clock;

// Guards the fields of every SyncObject (see the header's note on locks).
std::mutex& StateLock() {
  static std::mutex lock;
  return lock;
}

bool IsSignalled(const SyncObject& object) { return object.count > 0; }

// The effect of a successful wait on the object. REQUIRES: StateLock held, signalled.
void Take(SyncObject& object) {
  if (object.kind == SyncObject::Kind::kSemaphore || !object.manualReset) --object.count;
}

// REQUIRES: StateLock held.
void WakeWaiters(const SyncObject& object) {
  for (SyncWaiter* const waiter : object.waiters) waiter->wake.notify_one();
}

// A waiter's entries in the objects it waits on; removed again however the wait ends.
class WaiterRegistration {
 public:
  WaiterRegistration(SyncWaiter* waiter, uint32_t count, const HSYNC* handles)
      : waiter_(waiter), count_(count), handles_(handles) {}
  ~WaiterRegistration() { Remove(); }
  WaiterRegistration(const WaiterRegistration&) = delete;
  WaiterRegistration& operator=(const WaiterRegistration&) = delete;

  // REQUIRES: StateLock held. May throw std::bad_alloc; Remove then undoes what was added.
  void Add() {
    if (added_) return;
    added_ = true;
    for (uint32_t i = 0; i < count_; ++i) handles_[i]->waiters.push_back(waiter_);
  }

  // REQUIRES: StateLock held (also when the destructor runs).
  void Remove() {
    if (!added_) return;
    added_ = false;
    for (uint32_t i = 0; i < count_; ++i) {
      std::vector<SyncWaiter*>& list = handles_[i]->waiters;
      list.erase(std::remove(list.begin(), list.end(), waiter_), list.end());
    }
  }

 private:
  SyncWaiter* const waiter_;
  const uint32_t count_;
  const HSYNC* const handles_;
  bool added_ = false;
};

// true when handle is an object of that kind; otherwise ERROR_INVALID_HANDLE is left.
bool IsKind(HSYNC handle, SyncObject::Kind kind) {
  if (handle != nullptr && handle->kind == kind) return true;
  SetLastError(ERROR_INVALID_HANDLE);
  return false;
}

// SetEvent and ResetEvent.
int SetEventState(HSYNC handle, bool set) {
  if (!IsKind(handle, SyncObject::Kind::kEvent)) return 0;
  std::lock_guard<std::mutex> lock(StateLock());
  handle->count = set ? 1 : 0;
  if (set) WakeWaiters(*handle);
  return 1;
}

HSYNC CreateObject(const char* name, SyncObject::Kind kind, long initial, long maximum,
                   bool manualReset) {
  if (name != nullptr && name[0] != '\0') {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  HSYNC const object = new (std::nothrow) SyncObject(kind, initial, maximum, manualReset);
  if (object == nullptr) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return object;
}

}  // namespace

uint32_t WaitForSingleObject(HSYNC handle, uint32_t milliseconds) {
  return WaitForMultipleObjects(1, &handle, milliseconds);
}

uint32_t WaitForMultipleObjects(uint32_t count, const HSYNC* handles, uint32_t milliseconds) {
  if (count == 0 || count > kMaxWaitObjects || handles == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  for (uint32_t i = 0; i < count; ++i) {
    if (handles[i] == nullptr) {
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
  }
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
  SyncWaiter waiter;
  std::unique_lock<std::mutex> lock(StateLock());
  // Declared after the lock, so that it unregisters while the lock is still held.
  WaiterRegistration registration(&waiter, count, handles);
  for (;;) {
    for (uint32_t i = 0; i < count; ++i) {
      if (IsSignalled(*handles[i])) {
        Take(*handles[i]);
        return WAIT_OBJECT_0 + i;
      }
    }
    if (milliseconds != INFINITE && Clock::now() >= deadline) return WAIT_TIMEOUT;
    try {
      registration.Add();
    } catch (const std::bad_alloc&) {
      registration.Remove();
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return WAIT_FAILED;
    }
    if (milliseconds == INFINITE) {
      waiter.wake.wait(lock);
    } else {
      waiter.wake.wait_until(lock, deadline);
    }
  }
}

int ReleaseSemaphore(HSYNC handle, long count, long* previous) {
  if (!IsKind(handle, SyncObject::Kind::kSemaphore)) return 0;
  std::lock_guard<std::mutex> lock(StateLock());
  if (count <= 0 || count > handle->maximum - handle->count) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (previous != nullptr) *previous = handle->count;
  handle->count += count;
  WakeWaiters(*handle);
  return 1;
}

int SetEvent(HSYNC handle) { return SetEventState(handle, true); }

int ResetEvent(HSYNC handle) { return SetEventState(handle, false); }

CSyncHandle::~CSyncHandle() {
  delete handle_;
  handle_ = nullptr;
}

int CSyncHandle::Lock(uint32_t milliseconds) {
  return handle_ != nullptr && WaitForSingleObject(handle_, milliseconds) == WAIT_OBJECT_0 ? 1 : 0;
}

int CSyncHandle::Unlock(long /*count*/, long* /*previous*/) { return 1; }

CSemaphoreObject::CSemaphoreObject(long initialCount, long maximumCount, const char* name)
    : CSyncHandle(name) {
  if (maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return;
  }
  handle_ = CreateObject(name_, SyncObject::Kind::kSemaphore, initialCount, maximumCount, false);
}

int CSemaphoreObject::Unlock(long count, long* previous) {
  return ReleaseSemaphore(handle_, count, previous);
}

int CSemaphoreObject::Unlock() { return Unlock(1, nullptr); }

CEventObject::CEventObject(bool initiallySignalled, bool manualReset, const char* name)
    : CSyncHandle(name) {
  handle_ = CreateObject(name_, SyncObject::Kind::kEvent, initiallySignalled ? 1 : 0, 1,
                         manualReset);
}

int CEventObject::Unlock() { return 1; }
