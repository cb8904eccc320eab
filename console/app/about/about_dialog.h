// CAboutDlg "About Zentavel Console": this host's physical memory and processor, the
// console's file version under its icon, and the Credits button, which shows the credits
// animation (credits_view.h) in place of the system information until its text is used up.
//
// Object names: "aboutDialog", "aboutOk", "aboutCredits", "creditsView", and for the values
// "availableMemory", "totalMemory", "processorName", "processorSpeed", "processorVersion",
// "processorVendor", "processorMmx", "fileVersion".
//
// The layout is the dialog template's, in dialog units of the dialog's font. UI thread only.
#pragma once

#include <QDialog>
#include <QIcon>
#include <vector>

#include "shared/processor_info.h"

class QLabel;
class QPushButton;
class CCreditsView;

// The facts the box shows, gathered apart from the widgets so that they can be tested
// with a probe of fixed values.
struct AboutFacts {
  QString availableMemory;  // "%s KB"
  QString totalMemory;
  QString vendor;
  QString name;
  QString speed;    // "%d MHz" or "Unknown"
  QString mmx;      // "Yes" or "No"
  QString version;  // "Model %d Stepping %d" or "Unknown"
};
// Memory in bytes, whole (a host may have more than 4 GB).
AboutFacts GatherAboutFacts(const CProcessorProbe& probe, uint64_t totalPhys, uint64_t availPhys, uint32_t speed);

// Icon 128: the console's own, drawn here.
QIcon ConsoleIcon();
// The icon as the console's dialogs show it beside their text (object name "dialogIcon").
QLabel* MakeDialogIcon(QWidget* parent);

class CAboutDlg : public QDialog {
  Q_OBJECT

 public:
  explicit CAboutDlg(QWidget* parent = nullptr);
  ~CAboutDlg() override;

  CCreditsView* Credits() const { return credits_; }
  // Starts the animation as the Credits button does (with text, when given, in place of
  // the credits text).
  void OnCredits();

  void done(int result) override;

 private:
  void ShowSystemInfo(bool show);

  std::vector<QWidget*> information_;  // the sixteen information controls
  QPushButton* creditsButton_;
  CCreditsView* credits_;
};
