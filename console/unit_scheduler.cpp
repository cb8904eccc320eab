#include "console/unit_scheduler.h"

#include <algorithm>
#include <utility>

namespace {

uint64_t HostKey(const CSockAddr& host) { return static_cast<uint64_t>(host.GetAddress()) << 16 | host.GetPort(); }

// The scheduler whose thread this is, for RunUnit's refusal.
thread_local const CUnitScheduler* tCurrentScheduler = nullptr;

}  // namespace

CUnitScheduler::CUnitScheduler(CMasterConnection& first, size_t maxThreads)
    : first_(first), maxThreads_(std::max<size_t>(maxThreads, 1)) {
  MutexLock lock(lock_);
  slots_.push_back(Slot{&first_});
}

CUnitScheduler::~CUnitScheduler() {
  Stop();
  first_.SetNoAnswerHandler(nullptr);
}

bool CUnitScheduler::OnSchedulerThread() const { return tCurrentScheduler == this; }

void CUnitScheduler::Submit(const CSockAddr& host, std::shared_ptr<CUnitCancel> cancel, Body body) {
  Unit unit{host, std::move(cancel), std::move(body)};
  {
    MutexLock lock(lock_);
    if (!stopping_) {
      JoinEndedLocked();
      if (unit.cancel != nullptr) unit.cancel->gate_.store(this);
      const uint64_t key = HostKey(host);
      HostState& state = hosts_[key];
      if (state.queue.empty()) order_.push_back(key);
      state.queue.push_back(std::move(unit));
      StartThreadIfNeededLocked();
      wake_.NotifyAll();
      return;
    }
  }
  // Stopped: nothing runs any more, but the unit's end is still heard.
  RunUnheld(unit);
}

bool CUnitScheduler::RunUnit(const CSockAddr& host, std::shared_ptr<CUnitCancel> cancel, const Body& body) {
  if (OnSchedulerThread()) return false;
  struct Done {
    Mutex lock;
    CondVar ended;
    bool done GUARDED_BY(lock) = false;
  };
  auto done = std::make_shared<Done>();
  Submit(host, std::move(cancel), [this, done, &body](CHostSession& session) {
    body(session);
    // Ended whole before the caller goes on: its connection free, a silent agent noted.
    EndHeld(session);
    MutexLock lock(done->lock);
    done->done = true;
    done->ended.NotifyAll();
  });
  MutexLock lock(done->lock);
  while (!done->done) done->ended.Wait(done->lock);
  return true;
}

void CUnitScheduler::Stop() {
  std::vector<CMasterConnection*> connections;
  {
    MutexLock lock(lock_);
    stopping_ = true;
    for (const Slot& slot : slots_) connections.push_back(slot.connection);
    wake_.NotifyAll();
  }
  // Exchanges in progress end at once; queued units are run unheld by the threads.
  for (CMasterConnection* connection : connections) connection->Abort();
  for (;;) {
    std::thread thread;
    {
      MutexLock lock(lock_);
      wake_.NotifyAll();
      auto running = std::find_if(workers_.begin(), workers_.end(), [](Worker& w) { return w.thread.joinable(); });
      if (running == workers_.end()) {
        workers_.clear();
        break;
      }
      thread = std::move(running->thread);
    }
    thread.join();
  }
  // Every connection serves again, those made while stopping too.
  MutexLock lock(lock_);
  for (const Slot& slot : slots_) slot.connection->ClearAbort();
}

void CUnitScheduler::KeepHost(const CSockAddr& host) {
  MutexLock lock(lock_);
  kept_ = host;
  // The host kept before may have a logoff due now.
  StartThreadIfNeededLocked();
  wake_.NotifyAll();
}

void CUnitScheduler::SetNoAnswerHandler(std::function<void(const CSockAddr&)> handler) {
  MutexLock lock(lock_);
  handler_ = std::move(handler);
  for (const Slot& slot : slots_) slot.connection->SetNoAnswerHandler(handler_);
}

void CUnitScheduler::SetThreadIdleMs(uint32_t ms) {
  MutexLock lock(lock_);
  threadIdleMs_ = ms;
  wake_.NotifyAll();
}

size_t CUnitScheduler::GetConnectionCount() const {
  MutexLock lock(lock_);
  return slots_.size();
}

size_t CUnitScheduler::GetThreadCount() const {
  MutexLock lock(lock_);
  return static_cast<size_t>(std::count_if(workers_.begin(), workers_.end(), [](const Worker& w) { return !w.ended; }));
}

size_t CUnitScheduler::GetQueuedCount() const {
  MutexLock lock(lock_);
  size_t count = 0;
  for (const auto& [key, state] : hosts_) count += state.queue.size();
  return count;
}

// Threads -----------------------------------------------------------------------------------

size_t CUnitScheduler::ReadyCountLocked() const {
  size_t ready = 0;
  for (const uint64_t key : order_) {
    const HostState& state = hosts_.at(key);
    for (const Unit& unit : state.queue) {
      if (stopping_ || (unit.cancel != nullptr && unit.cancel->IsCancelled())) ++ready;
    }
    if (!state.busy && state.returning == 0 && !state.queue.empty()) ++ready;
  }
  return ready;
}

void CUnitScheduler::StartThreadIfNeededLocked() {
  // Stop joins the threads there are; the queued units end on them.
  if (stopping_) return;
  const size_t alive = GetThreadCountLocked();
  const size_t counted = alive - std::min(alive, prompting_);
  size_t wanted = ReadyCountLocked();
  // A logoff due with no thread left to run it.
  if (wanted == 0 && alive == 0) {
    for (const Slot& slot : slots_) {
      if (!slot.inUse && !slot.idleLoggedOff) wanted = 1;
    }
  }
  // Threads out of the gate for a prompt wait for the administrator one after another:
  // they leave the bound, but at most as many again as the bound, so that a round of hosts
  // that all ask for a password does not start a thread for each.
  if (wanted <= idle_ || counted >= maxThreads_ || alive >= 2 * maxThreads_) return;
  workers_.emplace_back();
  Worker* worker = &workers_.back();
  worker->thread = std::thread([this, worker] { ThreadMain(worker); });
}

size_t CUnitScheduler::GetThreadCountLocked() const {
  return static_cast<size_t>(std::count_if(workers_.begin(), workers_.end(), [](const Worker& w) { return !w.ended; }));
}

void CUnitScheduler::JoinEndedLocked() {
  // An ended thread takes the lock no more: it is joined here at once.
  for (auto it = workers_.begin(); it != workers_.end();) {
    if (it->ended) {
      if (it->thread.joinable()) it->thread.join();
      it = workers_.erase(it);
    } else {
      ++it;
    }
  }
}

CUnitScheduler::Job CUnitScheduler::TakeJobLocked(Clock::time_point* wakeAt, bool* logoffPending) {
  Job job;
  // A cancelled unit, or every unit once stopping, leaves its queue at once.
  const bool stopping = stopping_;
  for (auto key = order_.begin(); key != order_.end(); ++key) {
    HostState& state = hosts_.at(*key);
    const auto found = std::find_if(state.queue.begin(), state.queue.end(), [stopping](const Unit& unit) {
      return stopping || (unit.cancel != nullptr && unit.cancel->IsCancelled());
    });
    if (found == state.queue.end()) continue;
    job.kind = Job::Kind::RunUnheld;
    job.unit = std::move(*found);
    state.queue.erase(found);
    if (state.queue.empty()) {
      const uint64_t emptied = *key;
      order_.erase(key);
      ForgetHostLocked(emptied);
    }
    return job;
  }
  // The first host in order whose gate is free.
  for (auto key = order_.begin(); key != order_.end(); ++key) {
    HostState& state = hosts_.at(*key);
    if (state.busy || state.returning != 0) continue;
    job.kind = Job::Kind::Run;
    job.key = *key;
    job.unit = std::move(state.queue.front());
    state.queue.pop_front();
    state.busy = true;
    if (state.queue.empty()) {
      order_.erase(key);
    } else {
      // The host's next unit comes after the other hosts' first ones.
      order_.erase(key);
      order_.push_back(job.key);
    }
    job.slot = ChooseSlotLocked(job.unit.host);
    return job;
  }
  // Idle logoffs of connections no unit has used for a while, but the kept host's.
  const Clock::time_point now = Clock::now();
  for (size_t i = 0; i < slots_.size(); ++i) {
    Slot& slot = slots_[i];
    if (slot.inUse || slot.idleLoggedOff) continue;
    const CSockAddr host = slot.connection->GetMaster();
    if (kept_.GetPort() != 0 && host.IsEqual(kept_)) continue;
    *logoffPending = true;
    const uint64_t key = HostKey(host);
    const auto state = hosts_.find(key);
    // A unit of the host comes first; the logoff is looked at again when it ends.
    if (state != hosts_.end() && (state->second.busy || state->second.returning != 0)) continue;
    const Clock::time_point at = slot.freedAt + std::chrono::milliseconds(kIdleLogoffMs);
    if (at > now) {
      *wakeAt = std::min(*wakeAt, at);
      continue;
    }
    job.kind = Job::Kind::Logoff;
    job.slot = i;
    job.key = key;
    job.unit.host = host;
    slot.inUse = true;
    hosts_[key].busy = true;
    return job;
  }
  return job;
}

void CUnitScheduler::ForgetHostLocked(uint64_t key) {
  const auto found = hosts_.find(key);
  if (found != hosts_.end() && found->second.queue.empty() && !found->second.busy && found->second.returning == 0) {
    hosts_.erase(found);
  }
}

size_t CUnitScheduler::ChooseSlotLocked(const CSockAddr& host) {
  size_t firstFree = slots_.size();
  for (size_t i = 0; i < slots_.size(); ++i) {
    // A connection held beside the scheduler (a session made on it directly) is left alone.
    if (slots_[i].inUse || slots_[i].connection->IsHeld()) continue;
    if (firstFree == slots_.size()) firstFree = i;
    if (slots_[i].connection->GetMaster().IsEqual(host)) {
      firstFree = i;
      break;
    }
  }
  if (firstFree == slots_.size()) {
    own_.push_back(std::make_unique<CMasterConnection>());
    CMasterConnection& added = *own_.back();
    added.SetNoAnswerHandler(handler_);
    if (stopping_) added.Abort();
    slots_.push_back(Slot{&added});
  }
  slots_[firstFree].inUse = true;
  return firstFree;
}

void CUnitScheduler::FreeSlotLocked(size_t slot, bool loggedOff) {
  if (slot >= slots_.size()) return;
  slots_[slot].inUse = false;
  slots_[slot].freedAt = Clock::now();
  slots_[slot].idleLoggedOff = loggedOff;
}

void CUnitScheduler::EndGateLocked(uint64_t key) {
  const auto found = hosts_.find(key);
  if (found != hosts_.end()) found->second.busy = false;
  ForgetHostLocked(key);
  wake_.NotifyAll();
}

void CUnitScheduler::ThreadMain(Worker* self) {
  tCurrentScheduler = this;
  MutexLock lock(lock_);
  for (;;) {
    Clock::time_point wakeAt = Clock::time_point::max();
    bool logoffPending = false;
    Job job = TakeJobLocked(&wakeAt, &logoffPending);
    if (job.kind != Job::Kind::None) {
      lock.Unlock();
      RunJob(job);
      lock.Lock();
      // Another thread took this one's place while its unit was out of the gate: one of
      // them ends, so the bound holds again.
      const size_t alive = GetThreadCountLocked();
      if (alive - std::min(alive, prompting_) > maxThreads_) break;
      continue;
    }
    if (stopping_) break;
    ++idle_;
    const Clock::time_point idleEnd = Clock::now() + std::chrono::milliseconds(threadIdleMs_);
    const bool woken = wake_.WaitUntil(lock_, std::min(wakeAt, idleEnd));
    --idle_;
    // Idle for the whole while, with no logoff still to come: the thread ends.
    if (!woken && !logoffPending && Clock::now() >= idleEnd) {
      Clock::time_point again = Clock::time_point::max();
      bool pending = false;
      Job late = TakeJobLocked(&again, &pending);
      if (late.kind == Job::Kind::None && !pending) break;
      if (late.kind != Job::Kind::None) {
        lock.Unlock();
        RunJob(late);
        lock.Lock();
      }
    }
  }
  // Last: Submit and Stop join it once it is marked, and it takes the lock no more.
  self->ended = true;
}

void CUnitScheduler::RunUnheld(Unit& unit) {
  CHostSession session(first_, unit.host, unit.cancel, CHostSession::Kind::Work, false);
  session.SetStatus(StatusConnectionFailed, kCancelledText);
  if (unit.body) unit.body(session);
}

void CUnitScheduler::RunJob(Job& job) {
  if (job.kind == Job::Kind::RunUnheld) {
    RunUnheld(job.unit);
    return;
  }
  CMasterConnection* connection = nullptr;
  {
    MutexLock lock(lock_);
    connection = slots_[job.slot].connection;
  }
  if (job.kind == Job::Kind::Logoff) {
    bool done = false;
    {
      CHostSession unit(*connection, job.unit.host, nullptr, CHostSession::Kind::Housekeeping);
      // A connection held beside the scheduler is looked at again after another idle while.
      if (unit.IsHeld()) {
        connection->LogoffIdle(unit);
        done = true;
      }
    }
    MutexLock lock(lock_);
    FreeSlotLocked(job.slot, done);
    EndGateLocked(job.key);
    return;
  }
  if (connection != &first_) {
    // The console's settings as they are now (the settings dialog changes the first's).
    connection->SetLocalPort(first_.GetLocalPort());
    connection->SetTimeouts(first_.GetConnectTimeoutMs(), first_.GetReplyTimeoutMs());
  }
  if (job.unit.cancel != nullptr) job.unit.cancel->connection_.store(connection);
  CHostSession session(*connection, job.unit.host, job.unit.cancel, CHostSession::Kind::Work, false);
  session.gate_ = this;
  session.slot_ = job.slot;
  session.held_ = connection->AcquireSession(&session);
  while (!session.held_ && !session.IsCancelled()) {
    // Taken beside the scheduler meanwhile (a session made on the connection directly):
    // another connection serves the unit.
    {
      MutexLock lock(lock_);
      FreeSlotLocked(session.slot_, slots_[session.slot_].idleLoggedOff);
      session.slot_ = ChooseSlotLocked(job.unit.host);
      connection = slots_[session.slot_].connection;
    }
    connection->SetLocalPort(first_.GetLocalPort());
    connection->SetTimeouts(first_.GetConnectTimeoutMs(), first_.GetReplyTimeoutMs());
    session.connection_ = connection;
    if (job.unit.cancel != nullptr) job.unit.cancel->connection_.store(connection);
    session.held_ = connection->AcquireSession(&session);
  }
  if (!session.held_) {
    // Cancelled before it began: it runs unheld, and the gate opens at its end.
    MutexLock lock(lock_);
    FreeSlotLocked(session.slot_, slots_[session.slot_].idleLoggedOff);
    session.leftGate_ = true;
    EndGateLocked(job.key);
    ++prompting_;
  }
  if (job.unit.body) job.unit.body(session);
  if (session.held_) {
    EndHeld(session);
  } else if (session.leftGate_) {
    MutexLock lock(lock_);
    --prompting_;
  }
}

void CUnitScheduler::EndHeld(CHostSession& session) {
  if (!session.held_ || session.gate_ != this) return;
  session.Connection().ReleaseSession(&session);
  session.held_ = false;
  MutexLock lock(lock_);
  FreeSlotLocked(session.slot_, false);
  EndGateLocked(HostKey(session.GetHost()));
}

// The gate around a prompt -------------------------------------------------------------------

void CUnitScheduler::Leave(CHostSession& session) {
  session.Connection().ReleaseSession(&session);
  MutexLock lock(lock_);
  FreeSlotLocked(session.slot_, false);
  session.leftGate_ = true;
  ++prompting_;
  EndGateLocked(HostKey(session.GetHost()));
  // This thread no longer counts: the host's next unit, or another's, may need one.
  StartThreadIfNeededLocked();
}

bool CUnitScheduler::Return(CHostSession& session) {
  const uint64_t key = HostKey(session.GetHost());
  size_t slot = 0;
  {
    MutexLock lock(lock_);
    if (session.leftGate_) {
      session.leftGate_ = false;
      --prompting_;
    }
    HostState& waiting = hosts_[key];
    ++waiting.returning;
    for (;;) {
      HostState& state = hosts_.at(key);
      if (stopping_ || session.IsCancelled()) {
        --state.returning;
        ForgetHostLocked(key);
        // Queued units of the host that waited for this one may go now.
        wake_.NotifyAll();
        session.SetStatus(StatusConnectionFailed, session.IsCancelled() ? kCancelledText : nullptr);
        return false;
      }
      if (!state.busy) {
        --state.returning;
        state.busy = true;
        break;
      }
      wake_.Wait(lock_);
    }
    slot = ChooseSlotLocked(session.GetHost());
    session.connection_ = slots_[slot].connection;
    session.slot_ = slot;
  }
  CMasterConnection& connection = session.Connection();
  if (&connection != &first_) {
    connection.SetLocalPort(first_.GetLocalPort());
    connection.SetTimeouts(first_.GetConnectTimeoutMs(), first_.GetReplyTimeoutMs());
  }
  if (session.cancel_ != nullptr) session.cancel_->connection_.store(&connection);
  if (connection.AcquireSession(&session)) return true;
  MutexLock lock(lock_);
  FreeSlotLocked(slot, slots_[slot].idleLoggedOff);
  EndGateLocked(key);
  return false;
}

void CUnitScheduler::CancelWake() {
  MutexLock lock(lock_);
  StartThreadIfNeededLocked();
  wake_.NotifyAll();
}
