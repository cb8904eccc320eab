#include "console/app/base/ui_bridge.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QProgressDialog>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <list>
#include <memory>

CUiBridge::CUiBridge(QObject* target) : target_(target) {}

void CUiBridge::Post(std::function<void()> call) {
  if (IsShutDown()) return;
  QMetaObject::invokeMethod(target_, std::move(call), Qt::QueuedConnection);
}

int CUiBridge::Send(std::function<int()> call) {
  if (QThread::currentThread() == target_->thread()) return IsShutDown() ? 0 : call();
  // The answer lives as long as either side needs it: the waiter may give up first.
  struct Answer {
    bool done = false;
    int value = 0;
  };
  auto answer = std::make_shared<Answer>();
  {
    MutexLock guard(lock_);
    if (shutDown_) return 0;
  }
  QMetaObject::invokeMethod(
      target_,
      [this, answer, call = std::move(call)]() {
        if (IsShutDown()) return;
        const int value = call();
        MutexLock guard(lock_);
        answer->value = value;
        answer->done = true;
        answered_.NotifyAll();
      },
      Qt::QueuedConnection);
  MutexLock guard(lock_);
  while (!answer->done && !shutDown_) answered_.Wait(lock_);
  return answer->done ? answer->value : 0;
}

void CUiBridge::Shutdown() {
  MutexLock guard(lock_);
  shutDown_ = true;
  answered_.NotifyAll();
}

bool CUiBridge::IsShutDown() const {
  MutexLock guard(lock_);
  return shutDown_;
}

namespace {

// One unit of StartWindowUnit. Made and heard on the window thread; the unit's end
// writes ended under lock, from the thread the unit ran on.
struct WindowUnitState {
  std::shared_ptr<CUnitCancel> cancel;
  QPointer<QObject> context;
  bool hasContext = false;
  QPointer<QProgressDialog> box;
  QPointer<QTimer> shower;  // shows the box once the unit has run a moment
  std::function<void()> onEnd;
  Mutex lock;
  CondVar endedWake;
  bool ended GUARDED_BY(lock) = false;
};

// The units that have not ended. Window thread only.
std::list<std::shared_ptr<WindowUnitState>>& RunningUnits() {
  static std::list<std::shared_ptr<WindowUnitState>> units;
  return units;
}

// Takes an ended unit off the list: its box gone. False when it was taken off already.
bool TakeOff(const std::shared_ptr<WindowUnitState>& unit) {
  auto& units = RunningUnits();
  const auto found = std::find(units.begin(), units.end(), unit);
  if (found == units.end()) return false;
  units.erase(found);
  // Later, not now: the box may be inside its own signal (its Cancel). It shows no more.
  if (unit->shower != nullptr) unit->shower->stop();
  if (unit->box != nullptr) {
    unit->box->hide();
    unit->box->deleteLater();
  }
  return true;
}

}  // namespace

std::function<void()> StartWindowUnit(QObject* context, QWidget* owner, std::shared_ptr<CUnitCancel> cancel,
                                      std::function<void()> onEnd) {
  auto unit = std::make_shared<WindowUnitState>();
  unit->cancel = cancel;
  unit->context = context;
  unit->hasContext = context != nullptr;
  unit->onEnd = std::move(onEnd);
  auto* box = new QProgressDialog(QString::fromLatin1(kUnitWaitText), QStringLiteral("Cancel"), 0, 0, owner);
  box->setObjectName("unitWait");
  box->setWindowModality(Qt::NonModal);
  box->setMinimumDuration(0);
  box->setAutoReset(false);
  box->setAutoClose(false);
  box->reset();  // QProgressDialog shows itself after its minimum duration otherwise
  box->hide();
  unit->box = box;
  QObject::connect(box, &QProgressDialog::canceled, box, [cancel]() { cancel->Cancel(); });
  auto* shower = new QTimer(box);
  shower->setSingleShot(true);
  QObject::connect(shower, &QTimer::timeout, box, [box, cancel]() {
    if (!cancel->IsCancelled()) box->show();
  });
  shower->start(kUnitWaitShownMs);
  unit->shower = shower;
  RunningUnits().push_back(unit);
  QObject* const receiver = QCoreApplication::instance();
  // The unit's end holds the unit's state but not the list's entry: it is told to the
  // window thread, which takes it off the list there.
  std::weak_ptr<WindowUnitState> weak = unit;
  return [state = std::move(unit), weak, receiver]() {
    {
      MutexLock guard(state->lock);
      state->ended = true;
      state->endedWake.NotifyAll();
    }
    QMetaObject::invokeMethod(
        receiver,
        [weak]() {
          const auto ended = weak.lock();
          if (ended == nullptr || !TakeOff(ended)) return;
          if (ended->hasContext && ended->context == nullptr) return;
          if (ended->onEnd) ended->onEnd();
        },
        Qt::QueuedConnection);
  };
}

void EndWindowUnits() {
  // Taken off the list first: an end already queued finds its unit gone.
  std::list<std::shared_ptr<WindowUnitState>> units;
  units.swap(RunningUnits());
  for (const auto& unit : units) unit->cancel->Cancel();
  for (const auto& unit : units) {
    {
      MutexLock guard(unit->lock);
      while (!unit->ended) unit->endedWake.Wait(unit->lock);
    }
    delete unit->box.data();
  }
}

int WindowUnitsRunning() { return static_cast<int>(RunningUnits().size()); }
