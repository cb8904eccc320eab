// How the refresh worker reaches the window thread: a posted call (the worker goes on at
// once) and a sent call (the worker waits for the answer). A sent call gives up, with the
// answer 0, once the program ends (Shutdown), so that a worker waiting for the window
// thread never holds up the document's end.
//
// And how the window thread has a unit of work done without waiting for it
// (RunOffWindowThread): the unit runs on a thread of its own while the window goes on
// with its events.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include <QObject>
#include <QString>

#include "console/master_connection.h"

class QWidget;

// The wait box's text, and how long a unit runs before the box shows.
inline constexpr char kUnitWaitText[] = "Waiting for the Zentavel master...";
inline constexpr int kUnitWaitShownMs = 300;

// Window thread: runs work on a thread of its own and returns its answer. Meanwhile the
// window thread goes on with its events (repaints, timers, input, the logon dialog that
// the unit may ask for); once the unit has run kUnitWaitShownMs, a box beside owner (not
// modal, object name "unitWait") says that it waits, and its Cancel cancels the unit
// (work's cancel), which then ends at once.
int RunOffWindowThread(QWidget* owner, const std::function<int(const std::shared_ptr<CUnitCancel>&)>& work);

class CUiBridge {
 public:
  // target: an object that lives on the window thread; calls run in its thread.
  explicit CUiBridge(QObject* target);
  CUiBridge(const CUiBridge&) = delete;
  CUiBridge& operator=(const CUiBridge&) = delete;

  // Queues call for the window thread and returns at once. After Shutdown nothing is
  // queued.
  void Post(std::function<void()> call);
  // Runs call on the window thread and returns its answer: directly when the caller is
  // that thread, else queued and waited for. 0 when the program ends first (the call may
  // still run; its answer is dropped).
  int Send(std::function<int()> call);
  // Wakes every waiting Send with 0 and makes every later one answer 0 at once.
  void Shutdown();
  bool IsShutDown() const;

 private:
  QObject* target_;
  mutable std::mutex lock_;
  std::condition_variable answered_;
  bool shutDown_ = false;
};
