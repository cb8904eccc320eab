#include "console/connection_pool.h"

#include <utility>

CConnectionPool::CConnectionPool(CMasterConnection& first) : first_(first) {
  first_.ShareHostLocks(hostLocks_);
  MutexLock lock(lock_);
  slots_.push_back(Slot{&first_});
}

CConnectionPool::~CConnectionPool() {
  first_.ShareHostLocks(nullptr);
  first_.SetNoAnswerHandler(nullptr);
}

CConnectionPool::Unit::~Unit() {
  session_.reset();
  pool_.Free(slot_);
}

std::unique_ptr<CConnectionPool::Unit> CConnectionPool::Open(const CSockAddr& host,
                                                              std::shared_ptr<CUnitCancel> cancel) {
  size_t chosen = 0;
  CMasterConnection* connection = nullptr;
  // The connection is chosen once no other unit holds the host: the one that served it
  // last is free then, and no second connection to its agent is made. (A unit that comes
  // in between makes this one wait for the host in its session.)
  first_.WaitForHost(host, cancel);
  {
    MutexLock lock(lock_);
    size_t firstFree = slots_.size();
    size_t serving = slots_.size();
    for (size_t i = 0; i < slots_.size(); ++i) {
      if (slots_[i].inUse) continue;
      if (firstFree == slots_.size()) firstFree = i;
      if (slots_[i].connection->GetMaster().IsEqual(host)) {
        serving = i;
        break;
      }
    }
    chosen = serving != slots_.size() ? serving : firstFree;
    if (chosen == slots_.size()) {
      own_.push_back(std::make_unique<CMasterConnection>());
      CMasterConnection& added = *own_.back();
      added.ShareHostLocks(hostLocks_);
      added.SetNoAnswerHandler(handler_);
      if (aborted_) added.Abort();
      slots_.push_back(Slot{&added});
    }
    slots_[chosen].inUse = true;
    connection = slots_[chosen].connection;
  }
  if (connection != &first_) {
    // The console's settings as they are now (the settings dialog changes the first's).
    connection->SetLocalPort(first_.GetLocalPort());
    connection->SetTimeouts(first_.GetConnectTimeoutMs(), first_.GetReplyTimeoutMs());
  }
  std::unique_ptr<Unit> unit(new Unit(*this, chosen));
  unit->session_ = std::make_unique<CHostSession>(*connection, host, std::move(cancel));
  return unit;
}

void CConnectionPool::Free(size_t slot) {
  MutexLock lock(lock_);
  if (slot < slots_.size()) slots_[slot].inUse = false;
}

void CConnectionPool::SetNoAnswerHandler(std::function<void(const CSockAddr&)> handler) {
  MutexLock lock(lock_);
  handler_ = std::move(handler);
  for (const Slot& slot : slots_) slot.connection->SetNoAnswerHandler(handler_);
}

void CConnectionPool::Abort() {
  MutexLock lock(lock_);
  aborted_ = true;
  for (const Slot& slot : slots_) slot.connection->Abort();
}

void CConnectionPool::ClearAbort() {
  MutexLock lock(lock_);
  aborted_ = false;
  for (const Slot& slot : slots_) slot.connection->ClearAbort();
}
