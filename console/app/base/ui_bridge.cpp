#include "console/app/base/ui_bridge.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QProgressDialog>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <memory>
#include <thread>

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
    std::lock_guard<std::mutex> guard(lock_);
    if (shutDown_) return 0;
  }
  QMetaObject::invokeMethod(
      target_,
      [this, answer, call = std::move(call)]() {
        if (IsShutDown()) return;
        const int value = call();
        std::lock_guard<std::mutex> guard(lock_);
        answer->value = value;
        answer->done = true;
        answered_.notify_all();
      },
      Qt::QueuedConnection);
  std::unique_lock<std::mutex> guard(lock_);
  answered_.wait(guard, [&] { return answer->done || shutDown_; });
  return answer->done ? answer->value : 0;
}

void CUiBridge::Shutdown() {
  std::lock_guard<std::mutex> guard(lock_);
  shutDown_ = true;
  answered_.notify_all();
}

bool CUiBridge::IsShutDown() const {
  std::lock_guard<std::mutex> guard(lock_);
  return shutDown_;
}

int RunOffWindowThread(QWidget* owner, const std::function<int(const std::shared_ptr<CUnitCancel>&)>& work) {
  // What the unit's thread and the window thread share; the loop pointer is touched on the
  // window thread only.
  struct State {
    std::atomic<bool> done{false};
    int value = 0;
    QEventLoop* loop = nullptr;
  };
  auto state = std::make_shared<State>();
  auto cancel = std::make_shared<CUnitCancel>();
  QObject* const receiver = QCoreApplication::instance();
  std::thread unit([state, cancel, work, receiver]() {
    state->value = work(cancel);
    state->done.store(true);
    QMetaObject::invokeMethod(
        receiver,
        [state]() {
          if (state->loop != nullptr) state->loop->quit();
        },
        Qt::QueuedConnection);
  });
  QEventLoop loop;
  QProgressDialog box(QString::fromLatin1(kUnitWaitText), QStringLiteral("Cancel"), 0, 0, owner);
  box.setObjectName("unitWait");
  box.setWindowModality(Qt::NonModal);
  box.setMinimumDuration(0);
  box.setAutoReset(false);
  box.setAutoClose(false);
  box.reset();  // QProgressDialog shows itself after its minimum duration otherwise
  box.hide();
  QObject::connect(&box, &QProgressDialog::canceled, &box, [cancel]() { cancel->Cancel(); });
  QTimer shower;
  shower.setSingleShot(true);
  QObject::connect(&shower, &QTimer::timeout, &box, [&box, cancel]() {
    if (!cancel->IsCancelled()) box.show();
  });
  shower.start(kUnitWaitShownMs);
  state->loop = &loop;
  if (!state->done.load()) loop.exec();
  state->loop = nullptr;
  unit.join();
  return state->value;
}
