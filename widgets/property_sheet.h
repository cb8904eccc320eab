// CPropertySheet and CPropertyPage: a tabbed modal dialog whose pages load their data each
// time they become active and save it when they are left or when OK is pressed while they
// are active; a sheet that asks for it also has Apply, enabled while a page holds changes.
// A page that is never shown neither loads nor saves.
//
// What a page hears from its sheet, in this order:
// - OnInitDialog: once, at its first activation, before its first OnSetActive.
// - OnSetActive: at every activation (the sheet's showing activates its current page, a
//   tab click the clicked one); false refuses it (see below). A page that loads its data
//   off the window thread accepts at once and, when the load fails, refuses later
//   (RefuseActivation): the sheet then does what it does for a false. The first activation
//   waits until the showing is over: the page's load and the message box that it may show
//   then come once the window system has sized the sheet by its layout (never a small
//   strip), and the box stands over the sheet on the screen.
// - OnKillActive: when it is left for another page, and at OK or Apply while it is the
//   active page; false keeps it active and stops the OK or Apply.
// - OnApply: at OK and Apply, after the active page's OnKillActive, for every page that
//   was ever activated, in page order; false stops there and keeps the sheet open, so a
//   page that could not save keeps what the user entered. When every page has applied,
//   every page's modified flag is cleared, and OK closes the sheet.
//
// Object names: the sheet's tabs "sheetTabs", its buttons "sheetOk", "sheetCancel" and
// (only when shown) "sheetApply".
//
// UI thread only.
#pragma once

#include <QDialog>
#include <QString>
#include <QWidget>

class QDialogButtonBox;
class QPushButton;
class QTabWidget;

class CPropertyPage : public QWidget {
  Q_OBJECT

 public:
  explicit CPropertyPage(const QString& title, QWidget* parent = nullptr);
  const QString& GetTitle() const { return title_; }
  // Whether the page was ever activated (its initialisation ran).
  bool WasShown() const { return initialised_; }

  // Marks the page's data as changed since it was last applied (or not); the sheet's
  // Apply button is enabled while any page is modified.
  void SetModified(bool modified = true);
  bool IsModified() const { return modified_; }

 signals:
  void ModifiedChanged();
  // RefuseActivation was called.
  void ActivationRefused();

 protected:
  friend class CPropertySheet;
  // Once, before the first load.
  virtual void OnInitDialog() {}
  // Load at every activation; false refuses the activation.
  virtual bool OnSetActive() { return true; }
  // After OnSetActive returned true, while the page is active: refuses the activation
  // after all (its load failed). As a false from OnSetActive, the page is not left by
  // OnKillActive; the sheet activates another page in its place.
  void RefuseActivation() { emit ActivationRefused(); }
  // Save when the page is left or OK is pressed; false keeps the page active.
  virtual bool OnKillActive() { return true; }
  // Make the page's data take effect (OK or Apply); false keeps the sheet open. The page
  // tells the user why before it returns false.
  virtual bool OnApply() { return true; }

 private:
  QString title_;
  bool initialised_ = false;
  bool modified_ = false;
};

class CPropertySheet : public QDialog {
  Q_OBJECT

 public:
  CPropertySheet(const QString& caption, QWidget* parent);
  // The sheet shows the page and owns it; pages are shown in the order they are added.
  void AddPage(CPropertyPage* page);
  int GetPageCount() const;
  CPropertyPage* GetPage(int index) const;
  // The page that is active, or null before the sheet was shown.
  CPropertyPage* GetActivePage() const;
  // Makes the page at index active (leaving the active one first).
  bool SetActivePage(int index);
  QTabWidget* GetTabControl() const { return tabs_; }

  // Adds the Apply button ("&Apply", after Cancel), enabled while a page is modified.
  void ShowApplyButton();
  // Whether the sheet has been shown and its first page's activation has not yet ended.
  bool IsFirstActivationPending() const { return firstPending_; }

  // OK (closeAfter) or Apply: the active page's OnKillActive, then every activated page's
  // OnApply (see the top of this file). 1 when all of them succeeded; 0 when one refused,
  // and the sheet stays open.
  int OnApplyNow(bool closeAfter);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void ActivateFirst();
  // The first activation from the page at first, trying the pages from step on.
  void ActivateFirstFrom(int first, int step);
  bool Activate(int index);
  void OnRefused(CPropertyPage* page);
  void OnTabChanged(int index);
  void UpdateApply();

  QTabWidget* tabs_;
  QDialogButtonBox* buttons_;
  QPushButton* apply_ = nullptr;  // null until ShowApplyButton
  int active_ = -1;
  bool switching_ = false;
  bool firstPending_ = false;  // the first activation is queued or running
  // How the active page came to be active, for a refusal that comes after its activation:
  // by the first activation (from firstStart_, at firstStep_), else by a tab click that left
  // previous_ (-1: no page was active).
  bool byFirst_ = false;
  int firstStart_ = 0;
  int firstStep_ = 0;
  int previous_ = -1;
};
