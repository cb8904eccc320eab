// The "Service" page of the settings sheet: whether the agent's service is installed and
// running and the command line it runs; Install (or correct the command line), Remove,
// Start and Stop, through the service helpers of shared/service_control.h.
//
// A start or stop runs on the helpers' worker thread while the page goes on answering:
// the page waits for the worker's outcome message, at most the control wait (180 s), on
// its own event loop. Until the outcome has come, Start and Stop stay disabled, so a
// second start or stop never begins while one runs. The worker's outcome reaches the page
// only while the page exists (the page lets go of its notify window when it is destroyed).
//
// Messages are shown in the order of a page that waits: first the page's own "Unable to
// start the service." (or stop) when the wait ends without success, then the outcome's.
#pragma once

#include <QString>
#include <QTimer>
#include <cstdint>
#include <memory>

#include "platform/window_messages.h"
#include "setup/service_core.h"
#include "shared/service_control.h"
#include "widgets/property_sheet.h"

class QLabel;
class QLineEdit;
class QPushButton;
class CPageNotifyWindow;

class CServiceDlg : public CPropertyPage {
  Q_OBJECT

 public:
  // Control ids of the dialog template, kept as the controls' "controlId" property.
  enum ControlId {
    IDC_SERVICE_PATH = 1000,
    IDC_INSTALL = 1001,
    IDC_REMOVE = 1002,
    IDC_STATUS = 1003,
    IDC_START = 1004,
    IDC_STOP = 1005,
  };

  explicit CServiceDlg(const AgentServiceTarget& target, QWidget* parent = nullptr);
  ~CServiceDlg() override;

  // How long a start or stop may take before the page reports it failed (tests shorten it).
  void SetControlWaitMs(int ms) { controlWaitMs_ = ms; }
  // How often the worker of a start or stop polls the service (tests shorten it).
  void SetControlPollMs(uint32_t ms) { controlPollMs_ = ms; }
  // True from a start or stop until its outcome has been handled.
  bool IsControlBusy() const { return controlBusy_; }

  void UpdateStatus();
  void OnInstall();
  void OnRemove();
  void OnStart();
  void OnStop();

 protected:
  void OnInitDialog() override;

 private:
  void Stop(bool fromStopButton);
  // Starts the control and the page's wait for its outcome.
  void BeginControl(uint32_t controlCode);
  // The outcome message of the worker (kServiceControlDone or kServiceControlFailed).
  void OnOutcome(uint32_t message, WPARAM code);
  void OnWaitExpired();
  void OnControlDone();
  void OnControlFailed(WPARAM code);
  void DeleteAgentService();
  void Error(const QString& text);

  const AgentServiceTarget target_;
  QLineEdit* path_;
  QPushButton* install_;
  QPushButton* remove_;
  QLabel* status_;
  QPushButton* start_;
  QPushButton* stop_;

  std::shared_ptr<CPageNotifyWindow> notify_;
  QTimer waitTimer_;
  int controlWaitMs_ = static_cast<int>(kServiceControlWaitMs);
  uint32_t controlPollMs_ = kServicePollIntervalMs;
  bool removalPending_ = false;
  bool controlBusy_ = false;    // a control is under way: its outcome has not come yet
  bool waiting_ = false;        // the page still waits for that outcome
  uint32_t controlCode_ = 0;    // the control under way
};
