// The host sheet's "Diagnostics" and "System" pages and the "Preferences" page of the
// "General Settings" sheet.
//
// CPgVitals "Diagnostics": memory and the load of each processor, refreshed on a timer.
//   Object names "diagnosticsPage", "availableText", "totalText", "percentText",
//   "memoryBar", "processorList", "refreshEvery", "refreshInterval", "refreshNow".
// CPgSysInfo "System": the host's operating system, computer, memory and processor.
//   "systemPage", "osText", "versionText", "buildText", "computerText", "memoryText",
//   "cpuCountText", "cpuDescriptionText", "speedText", "cpuVersionText", "vendorText",
//   "mmxText".
// CPgPref "Preferences": the console's options. "preferencesPage", "reloadLastFile",
//   "confirmDeletion", "confirmKick", "showPorts", "showAddresses", "useUdpPort",
//   "udpPortEdit".
//
// The host pages' requests are units of work of the sheet's host (CHostUnit): they run
// off the window thread and go to that host whichever host the connection served; the page
// shows the answer at the unit's end. The Diagnostics page reads one at a time: "&Refresh
// Now" is disabled while a read runs, and its timer is armed at each read's end, so the
// interval counts from the end of the last read. "System" refuses its activation when its
// read fails (CPropertyPage::RefuseActivation).
//
// UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include <QTimer>

#include "widgets/list_ctrl_ex.h"
#include "console/app/sheets/host_unit.h"
#include "widgets/property_sheet.h"
#include "console/master_connection.h"
#include "console/zentavel_server.h"
#include "shared/protocol_records.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

// The rows of the processor list: a reply may name more processors than the page shows.
inline constexpr size_t kMaxDiagnosticsRows = 10;
inline constexpr int kDefaultRefreshSeconds = 3;
inline constexpr uint16_t kDefaultUdpPort = kDefaultLocalPort;
inline constexpr char kUdpPortRangeText[] = "Enter a UDP port from 0 to 65535.";

class CPgVitals : public CPropertyPage {
  Q_OBJECT

 public:
  explicit CPgVitals(const CHostUnit& unit);

  // Starts one refresh (the timer's, "&Refresh Now"'s). A refresh that the administrator
  // cancels while it waits stops the timer ("Re&fresh every" cleared).
  void Refresh();
  bool IsTimerActive() const { return timer_.isActive(); }
  int GetTimerInterval() const { return timer_.interval(); }
  // Refreshes that failed since the last success, and the error boxes they showed.
  int GetFailedRefreshes() const { return failedRefreshes_; }

 protected:
  void OnInitDialog() override;
  bool OnSetActive() override;
  bool OnKillActive() override;
  void hideEvent(QHideEvent* event) override;

 private:
  // Arms the timer when "Re&fresh every" is checked, the page is shown and no read runs.
  void ApplyTimer();
  int IntervalNumber() const;
  // Starts a read of the diagnostics into reply with "&Refresh Now" disabled and the timer
  // stopped; at its end (while the page lives) then hears how it ended, and the timer is
  // armed again.
  void StartRead(const std::shared_ptr<DiagnosticsReply>& reply,
                 std::function<void(const HostUnitResult& result)> then);
  // Shows the box once per run of failures.
  void ShowFailure(const HostUnitResult& result);

  const CHostUnit unit_;
  int readsRunning_ = 0;  // reads that have not ended: the timer waits for them
  bool failureShown_ = false;
  int failedRefreshes_ = 0;
  int interval_ = kDefaultRefreshSeconds;
  QTimer timer_;
  QLabel* available_;
  QLabel* total_;
  QLabel* percent_;
  QProgressBar* bar_;
  CListCtrlEx* processors_;
  QCheckBox* refreshEvery_;
  QLineEdit* intervalEdit_;
  QPushButton* refreshNow_;
};

class CPgSysInfo : public CPropertyPage {
  Q_OBJECT

 public:
  explicit CPgSysInfo(const CHostUnit& unit);
  // The texts of a reply (public for the tests of the rules).
  void Show(const SystemInfoReply& reply);

 protected:
  bool OnSetActive() override;

 private:
  QLabel* AddField(class QFormLayout* form, const QString& label, const char* name);

  const CHostUnit unit_;
  QLabel* os_;
  QLabel* version_;
  QLabel* build_;
  QLabel* computer_;
  QLabel* memory_;
  QLabel* cpuCount_;
  QLabel* cpuDescription_;
  QLabel* speed_;
  QLabel* cpuVersion_;
  QLabel* vendor_;
  QLabel* mmx_;
};

// The console's options as the preferences page edits them.
struct PreferenceValues {
  bool reloadLastFile = true;
  bool confirmDeletion = true;
  bool confirmKick = true;
  bool showPorts = false;
  bool showAddresses = false;
  uint16_t udpPort = kDefaultUdpPort;  // 0: any local port
};

class CPgPref : public CPropertyPage {
  Q_OBJECT

 public:
  explicit CPgPref(const PreferenceValues& values);
  const PreferenceValues& GetValues() const { return values_; }

 protected:
  bool OnSetActive() override;
  bool OnKillActive() override;

 private:
  PreferenceValues values_;
  QCheckBox* reload_;
  QCheckBox* confirmDeletion_;
  QCheckBox* confirmKick_;
  QCheckBox* showPorts_;
  QCheckBox* showAddresses_;
  QCheckBox* useUdpPort_;
  QLineEdit* udpPort_;
};

struct ConsoleSettings;

// "General Settings": the preferences page on the application's values; on OK they are
// stored back and the connection takes the local port (for its next connection). 1 on
// OK, with *displayChanged (may be null) set when "Show Ports" or "Show Addresses" changed.
int RunGeneralSettings(ConsoleSettings& settings, CMasterConnection& connection, QWidget* parent,
                       bool* displayChanged);
