// How a unit of work reaches the window thread: a posted call (the unit goes on at
// once) and a sent call (the unit waits for the answer). A sent call gives up, with the
// answer 0, once the program ends (Shutdown), so that a unit waiting for the window
// thread never holds up the document's end.
//
// And how the window thread has a unit of work done without waiting for it
// (StartWindowUnit): the unit runs on a thread of the document's scheduler, the window
// thread goes back to its events at once and hears the unit's end as an event of its own.
// No thread is started here.
#pragma once

#include <functional>
#include <memory>

#include <QObject>
#include <QString>

#include "console/master_connection.h"
#include "platform/thread_annotations.h"

class QWidget;

// The wait box's text, and how long a unit runs before the box shows.
inline constexpr char kUnitWaitText[] = "Waiting for the Zentavel master...";
inline constexpr int kUnitWaitShownMs = 300;

// Window thread: begins a unit of the window and returns its end at once; the caller
// submits the unit (to the document's scheduler: CTolviDoc::StartUnit, with cancel) and
// calls the end once, from any thread, when the unit has ended. The window thread goes
// back to its events meanwhile (repaints, timers, input, the logon dialog that the unit
// may ask for). Once the end was called, onEnd runs on the window thread: queued (never
// inside the call of the end), once, and only while context lives (null context: it
// always runs). Once the unit has run kUnitWaitShownMs, a box beside owner (not modal,
// object name "unitWait") says that it waits; its Cancel cancels cancel, and the unit
// then ends at once. The box goes when the unit ends.
std::function<void()> StartWindowUnit(QObject* context, QWidget* owner, std::shared_ptr<CUnitCancel> cancel,
                                      std::function<void()> onEnd);
// Window thread: cancels every unit that has not ended and waits for their ends; the
// onEnd of a started unit then no longer runs. The program's end calls it before the
// document and the connection go.
void EndWindowUnits();
// Window thread: how many units have not ended (their ends not yet heard).
int WindowUnitsRunning();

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
  int Send(std::function<int()> call) EXCLUDES(lock_);
  // Wakes every waiting Send with 0 and makes every later one answer 0 at once.
  void Shutdown() EXCLUDES(lock_);
  bool IsShutDown() const EXCLUDES(lock_);

 private:
  QObject* target_;
  // Also guards the answers that Send waits for.
  mutable Mutex lock_;
  CondVar answered_;
  bool shutDown_ GUARDED_BY(lock_) = false;
};
