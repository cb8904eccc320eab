// A unit of the test's own for a host of the document, held from a thread of the test: it
// is a unit of the document's scheduler like any other, so the document's other units of
// the host wait behind it until it ends (Release, or its destruction). Its session is the
// unit's, for the requests of the test's steps (made on the test's thread for that unit).
// Held logged on (LoggedOn), the unit first passes the document's logon check, as the
// document's own units do: the connection may have been logged off as idle meanwhile.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "console/tolvi_doc.h"

namespace console_test {

class HeldHost {
 public:
  enum class Logon { AsFound, LoggedOn };

  // Waits until the unit holds the host (or was not run: the host is not listed). LoggedOn:
  // and until the document's logon check for the host has run in it (the host's stored
  // name and password log on again silently); LoggedOn() tells whether it passed.
  HeldHost(CTolviDoc& document, uint64_t hostId, Logon logon = Logon::AsFound)
      : state_(std::make_shared<State>()) {
    std::shared_ptr<State> state = state_;
    CTolviDoc* const owner = &document;
    const bool started = document.StartUnit(hostId, nullptr, [state, owner, hostId, logon](CHostSession& session) {
      const bool loggedOn = logon == Logon::LoggedOn && owner->EnsureLogon(session, hostId) != 0;
      std::unique_lock<std::mutex> lock(state->lock);
      state->loggedOn = loggedOn;
      state->session = &session;
      state->changed.notify_all();
      state->changed.wait(lock, [&] { return state->release; });
      state->session = nullptr;
      state->ended = true;
      state->changed.notify_all();
    });
    std::unique_lock<std::mutex> lock(state_->lock);
    if (!started) {
      state_->ended = true;
      return;
    }
    state_->changed.wait_for(lock, std::chrono::seconds(120), [&] { return state_->session != nullptr; });
  }
  HeldHost(HeldHost&&) = default;
  HeldHost(const HeldHost&) = delete;
  HeldHost& operator=(const HeldHost&) = delete;
  ~HeldHost() {
    if (state_ != nullptr) Release();
  }

  // The unit's session, or null when the unit never began.
  CHostSession* get() const {
    std::lock_guard<std::mutex> lock(state_->lock);
    return state_->session;
  }
  CHostSession& operator*() const { return *get(); }
  CHostSession* operator->() const { return get(); }
  bool Held() const { return get() != nullptr && get()->IsHeld(); }
  bool LoggedOn() const {
    std::lock_guard<std::mutex> lock(state_->lock);
    return state_->loggedOn;
  }

  // Ends the unit and waits for its end: the host's next unit may begin.
  void Release() {
    std::unique_lock<std::mutex> lock(state_->lock);
    state_->release = true;
    state_->changed.notify_all();
    state_->changed.wait_for(lock, std::chrono::seconds(120), [&] { return state_->ended; });
  }

 private:
  struct State {
    std::mutex lock;
    std::condition_variable changed;
    CHostSession* session = nullptr;
    bool loggedOn = false;
    bool release = false;
    bool ended = false;
  };
  std::shared_ptr<State> state_;
};

// A unit of a test's own: a HeldHost when a document runs the host's units, else a
// session made on the connection directly (before the document is made, after it ended).
class TestUnit {
 public:
  explicit TestUnit(std::unique_ptr<CHostSession> direct) : direct_(std::move(direct)) {}
  explicit TestUnit(HeldHost held) : held_(std::make_unique<HeldHost>(std::move(held))) {}
  CHostSession& operator*() const { return direct_ != nullptr ? *direct_ : **held_; }
  CHostSession* operator->() const { return &**this; }

 private:
  std::unique_ptr<CHostSession> direct_;
  std::unique_ptr<HeldHost> held_;
};

}  // namespace console_test
