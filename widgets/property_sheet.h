// CPropertySheet and CPropertyPage: a tabbed modal dialog whose pages load their data each
// time they become active and save it when they are left or when OK is pressed while they
// are active. A page that is never shown neither loads nor saves.
//
// Object names: the sheet's tabs "sheetTabs", its buttons "sheetOk" and "sheetCancel".
//
// UI thread only.
#pragma once

#include <QDialog>
#include <QString>
#include <QWidget>

class QTabWidget;
class QPushButton;

class CPropertyPage : public QWidget {
  Q_OBJECT

 public:
  explicit CPropertyPage(const QString& title, QWidget* parent = nullptr);
  const QString& GetTitle() const { return title_; }
  // Whether the page was ever activated (its initialisation ran).
  bool WasShown() const { return initialised_; }

 protected:
  friend class CPropertySheet;
  // Once, before the first load.
  virtual void OnInitDialog() {}
  // Load at every activation; false refuses the activation.
  virtual bool OnSetActive() { return true; }
  // Save when the page is left or OK is pressed; false keeps the page active.
  virtual bool OnKillActive() { return true; }

 private:
  QString title_;
  bool initialised_ = false;
};

class CPropertySheet : public QDialog {
  Q_OBJECT

 public:
  CPropertySheet(const QString& caption, QWidget* parent);
  // The sheet shows the page; pages are shown in the order they are added.
  void AddPage(CPropertyPage* page);
  int GetPageCount() const;
  CPropertyPage* GetPage(int index) const;
  // The page that is active, or null before the sheet was shown.
  CPropertyPage* GetActivePage() const;
  // Makes the page at index active (leaving the active one first).
  bool SetActivePage(int index);
  QTabWidget* GetTabControl() const { return tabs_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  bool Activate(int index);
  void OnTabChanged(int index);
  void OnOk();

  QTabWidget* tabs_;
  QPushButton* ok_;
  int active_ = -1;
  bool switching_ = false;
};
