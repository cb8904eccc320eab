#include "setup/service_dlg.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <mutex>

#include "platform/service/service_manager.h"
#include "setup/message_box.h"
#include "shared/service_control.h"
#include "widgets/dialog_units.h"

// The page as the worker's notify window: a posted outcome becomes a queued call on the
// page's thread, and nothing once the page has let go of it.
class CPageNotifyWindow final : public NotifyWindow {
 public:
  explicit CPageNotifyWindow(CServiceDlg* page) : page_(page) {}

  int PostMessage(uint32_t message, WPARAM wParam, LPARAM) override {
    std::lock_guard<std::mutex> guard(lock_);
    if (page_ == nullptr) return 0;
    OutcomeSink sink = sink_;
    QMetaObject::invokeMethod(
        page_, [sink, message, wParam] { sink(message, wParam); }, Qt::QueuedConnection);
    return 1;
  }

  using OutcomeSink = std::function<void(uint32_t, WPARAM)>;
  void SetSink(OutcomeSink sink) { sink_ = std::move(sink); }

  // The page is going: later posts reach nothing. A call already queued is dropped with
  // the page (Qt discards queued calls of a destroyed object).
  void Detach() {
    std::lock_guard<std::mutex> guard(lock_);
    page_ = nullptr;
  }

 private:
  std::mutex lock_;  // guards page_
  CServiceDlg* page_;
  OutcomeSink sink_;  // set before any control starts, then only read
};

CServiceDlg::CServiceDlg(const AgentServiceTarget& target, QWidget* parent)
    : CPropertyPage(QStringLiteral("Service"), parent),
      target_(target), notify_(std::make_shared<CPageNotifyWindow>(this)) {
  setObjectName(QStringLiteral("servicePage"));
  notify_->SetSink([this](uint32_t message, WPARAM code) { OnOutcome(message, code); });
  const CDialogUnits units(font());

  auto* pathLabel = new QLabel(QStringLiteral("Service &Path:"), this);
  pathLabel->setGeometry(units.Rect(7, 9, 100, 8));
  path_ = new QLineEdit(this);
  path_->setObjectName(QStringLiteral("servicePath"));
  path_->setProperty("controlId", IDC_SERVICE_PATH);
  path_->setReadOnly(true);
  path_->setGeometry(units.Rect(7, 20, 236, 12));
  pathLabel->setBuddy(path_);

  const auto button = [&](const char* text, const char* name, int id, QRect geometry) {
    auto* made = new QPushButton(QString::fromLatin1(text), this);
    made->setObjectName(QString::fromLatin1(name));
    made->setProperty("controlId", id);
    made->setGeometry(geometry);
    return made;
  };
  install_ = button("&Install", "installButton", IDC_INSTALL, units.Rect(7, 38, 50, 14));
  remove_ = button("&Remove", "removeButton", IDC_REMOVE, units.Rect(62, 38, 50, 14));

  auto* statusLabel = new QLabel(QStringLiteral("Zentavel Service Status:"), this);
  statusLabel->setGeometry(units.Rect(7, 64, 90, 8));
  status_ = new QLabel(this);
  status_->setObjectName(QStringLiteral("serviceStatus"));
  status_->setProperty("controlId", IDC_STATUS);
  status_->setTextFormat(Qt::PlainText);
  status_->setGeometry(units.Rect(98, 64, 145, 8));

  start_ = button("&Start", "startButton", IDC_START, units.Rect(7, 78, 50, 14));
  stop_ = button("&Stop", "stopButton", IDC_STOP, units.Rect(62, 78, 50, 14));

  connect(install_, &QPushButton::clicked, this, &CServiceDlg::OnInstall);
  connect(remove_, &QPushButton::clicked, this, &CServiceDlg::OnRemove);
  connect(start_, &QPushButton::clicked, this, &CServiceDlg::OnStart);
  connect(stop_, &QPushButton::clicked, this, &CServiceDlg::OnStop);

  waitTimer_.setSingleShot(true);
  connect(&waitTimer_, &QTimer::timeout, this, &CServiceDlg::OnWaitExpired);

  // Nothing is enabled before the first look at the service.
  for (QPushButton* each : {install_, remove_, start_, stop_}) each->setEnabled(false);
  setMinimumSize(units.Size(250, 185));
}

CServiceDlg::~CServiceDlg() { notify_->Detach(); }

void CServiceDlg::OnInitDialog() { UpdateStatus(); }

void CServiceDlg::Error(const QString& text) {
  ShowSetupMessage(this, QStringLiteral("Error"), text, QMessageBox::Warning);
}

void CServiceDlg::UpdateStatus() {
  const ServicePageView view = ReadServicePageView(target_, controlBusy_);
  path_->setText(QString::fromLatin1(view.path.c_str()));
  install_->setEnabled(view.installEnabled);
  remove_->setEnabled(view.removeEnabled);
  start_->setEnabled(view.startEnabled);
  stop_->setEnabled(view.stopEnabled);
  // While a control runs the status line keeps its action text.
  if (!controlBusy_) status_->setText(QString::fromLatin1(view.status.c_str()));
}

void CServiceDlg::OnInstall() {
  std::string why;
  std::string command;
  if (!IsAgentProgramSafe(target_, &why)) {
    Error(QStringLiteral("The service is not installed: %1. The service runs with full rights, "
                         "so only the system administrator may be able to change its program.")
              .arg(QString::fromLatin1(why.c_str())));
  } else if (!BuildAgentServiceCommand(target_, &command)) {
    Error(QStringLiteral("Failed to install service."));
  } else if (ServiceExists(nullptr, target_.serviceName.c_str())) {
    if (!SetServiceBinaryPath(nullptr, target_.serviceName.c_str(), command.c_str(), nullptr)) {
      Error(QStringLiteral("Failed to change path for service."));
    }
  } else if (!InstallService(nullptr, target_.serviceName.c_str(), target_.displayName.c_str(),
                             command.c_str(), nullptr, 0)) {
    Error(QStringLiteral("Failed to install service."));
  }
  UpdateStatus();
}

void CServiceDlg::OnStart() {
  if (controlBusy_) return;
  const char* const name = target_.serviceName.c_str();
  if (!ServiceExists(nullptr, name)) {
    Error(QStringLiteral("Agent not installed."));
    return;
  }
  if (IsServiceRunning(nullptr, name)) {
    Error(QStringLiteral("Agent already running."));
    return;
  }
  removalPending_ = false;
  BeginControl(kServiceControlStart);
}

void CServiceDlg::OnStop() { Stop(true); }

void CServiceDlg::Stop(bool fromStopButton) {
  if (controlBusy_) return;
  const char* const name = target_.serviceName.c_str();
  if (!ServiceExists(nullptr, name)) {
    Error(QStringLiteral("Agent not installed."));
    return;
  }
  if (!IsServiceRunning(nullptr, name)) {
    Error(QStringLiteral("Agent is already stopped."));
    return;
  }
  if (fromStopButton) removalPending_ = false;
  BeginControl(SERVICE_CONTROL_STOP);
}

void CServiceDlg::OnRemove() {
  if (controlBusy_) return;  // (disabled meanwhile) a running control is not crossed
  if (IsServiceRunning(nullptr, target_.serviceName.c_str())) {
    removalPending_ = true;
    Stop(false);  // the deletion follows the stop's outcome
  } else {
    DeleteAgentService();
  }
  UpdateStatus();
}

void CServiceDlg::DeleteAgentService() {
  if (!RemoveService(nullptr, target_.serviceName.c_str())) {
    Error(QStringLiteral("Failed to remove service"));
  }
}

void CServiceDlg::BeginControl(uint32_t controlCode) {
  // Nothing may cross the control until its outcome: no second start or stop, no deletion.
  start_->setEnabled(false);
  stop_->setEnabled(false);
  remove_->setEnabled(false);
  controlBusy_ = true;
  waiting_ = true;
  controlCode_ = controlCode;
  char text[512];
  FormatServiceActionText(nullptr, target_.serviceName.c_str(), controlCode, text, sizeof text);
  status_->setText(QString::fromLatin1(text));
  waitTimer_.start(controlWaitMs_);
  // No wait here: the outcome comes as a message (OnOutcome), the time-out from the timer.
  ControlServiceAndWait(nullptr, target_.serviceName.c_str(), notify_, nullptr, controlCode, 0,
                        controlPollMs_);
}

void CServiceDlg::OnOutcome(uint32_t message, WPARAM code) {
  controlBusy_ = false;
  if (waiting_) {
    // The wait ends with the outcome: a failure is the page's own message first.
    waiting_ = false;
    waitTimer_.stop();
    if (message != kServiceControlDone) {
      Error(controlCode_ == kServiceControlStart ? QStringLiteral("Unable to start the service.")
                                                 : QStringLiteral("Unable to stop the service."));
      UpdateStatus();
    }
  }
  if (message == kServiceControlDone) {
    OnControlDone();
  } else {
    OnControlFailed(code);
  }
}

void CServiceDlg::OnWaitExpired() {
  if (!waiting_) return;
  waiting_ = false;
  Error(controlCode_ == kServiceControlStart ? QStringLiteral("Unable to start the service.")
                                             : QStringLiteral("Unable to stop the service."));
  UpdateStatus();  // Start and Stop stay disabled until the outcome comes
}

void CServiceDlg::OnControlDone() {
  if (removalPending_) {
    removalPending_ = false;
    DeleteAgentService();
  }
  UpdateStatus();
}

void CServiceDlg::OnControlFailed(WPARAM code) {
  Error(code == kServiceStalled ? QStringLiteral("The service is not responding to the operation.")
                                : QStringLiteral("An unknown error occured."));
  UpdateStatus();
}
