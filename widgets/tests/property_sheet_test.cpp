// The property sheet of both programs, offscreen: what each page hears when the sheet is
// shown, a tab is clicked, OK, Cancel or Apply is pressed, and a page refuses; the Apply
// button and the pages' modified flags; the first load once the sheet is shown; and the
// message box of widgets/message_box.h.
#include <gtest/gtest.h>

#include <QApplication>
#include <QEventLoop>
#include <QWindow>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "testing/qt_test_support.h"
#include "widgets/message_box.h"
#include "widgets/property_sheet.h"

namespace {

using qt_test::Find;
using qt_test::SaveScreenshot;
using qt_test::Settle;
using qt_test::WaitFor;

// What the case makes a page refuse.
struct Refusals {
  bool setActive = false;
  bool killActive = false;
  bool apply = false;
  // OnSetActive accepts, and the page refuses once the event loop runs again (a load off
  // the window thread that failed).
  bool setActiveLater = false;
};

// A page that writes what its sheet asks of it into a log shared by the sheet's pages
// ("A.init A.set A.kill A.apply ..."), and refuses what it is told to.
class LogPage : public CPropertyPage {
 public:
  LogPage(const char* name, std::string* log, Refusals refusals)
      : CPropertyPage(QString::fromLatin1(name)), name_(name), log_(log), refusals_(refusals) {}

  // Runs once at initialisation, after the log entry.
  std::function<void()> onInit;

 protected:
  void OnInitDialog() override {
    Note("init");
    if (onInit) onInit();
  }
  bool OnSetActive() override {
    if (refusals_.setActiveLater) QTimer::singleShot(0, this, [this] { RefuseActivation(); });
    return Note("set") && !refusals_.setActive;
  }
  bool OnKillActive() override { return Note("kill") && !refusals_.killActive; }
  bool OnApply() override { return Note("apply") && !refusals_.apply; }

 private:
  bool Note(const char* what) {
    if (!log_->empty()) *log_ += ' ';
    *log_ += name_ + "." + what;
    return true;
  }

  std::string name_;
  std::string* log_;
  Refusals refusals_;
};

// What a case does, one step after the other.
enum class Step { kShow, kTab0, kTab1, kOk, kCancel, kApply, kModifyA };

// A sheet of three pages A, B and C.
struct Sheet {
  explicit Sheet(const std::vector<Refusals>& refusals, bool apply = false, QWidget* parent = nullptr)
      : sheet(QStringLiteral("Test Sheet"), parent) {
    const char* names[] = {"A", "B", "C"};
    for (int i = 0; i < 3; ++i) {
      pages.push_back(new LogPage(names[i], &log, i < static_cast<int>(refusals.size())
                                                      ? refusals[i]
                                                      : Refusals{}));
      sheet.AddPage(pages.back());
    }
    if (apply) sheet.ShowApplyButton();
  }

  void Click(const char* name) {
    auto* button = Find<QPushButton>(&sheet, name);
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(button->isEnabled()) << name;
    QTest::mouseClick(button, Qt::LeftButton);
    Settle();
  }

  void ClickTab(int index) {
    QTabBar* bar = sheet.GetTabControl()->tabBar();
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(index).center());
    Settle();
  }

  void Run(Step step) {
    switch (step) {
      case Step::kShow:
        sheet.show();
        Settle();
        return;
      case Step::kTab0:
        return ClickTab(0);
      case Step::kTab1:
        return ClickTab(1);
      case Step::kOk:
        return Click("sheetOk");
      case Step::kCancel:
        return Click("sheetCancel");
      case Step::kApply:
        return Click("sheetApply");
      case Step::kModifyA:
        pages[0]->SetModified();
        return;
    }
  }

  std::string log;
  CPropertySheet sheet;
  std::vector<LogPage*> pages;  // owned by the sheet
};

TEST(PropertySheetTest, PagesHearActivationLeaveOkCancelAndApply) {
  const Refusals none;
  const Refusals noSet{.setActive = true};
  const Refusals noKill{.killActive = true};
  const Refusals noApply{.apply = true};
  const Refusals noSetLater{.setActiveLater = true};
  struct Row {
    const char* what;
    std::vector<Refusals> refusals;  // of A, B, C
    bool apply;                      // the sheet shows Apply
    std::vector<Step> steps;
    std::string log;
    int active;        // the active page afterwards (-1: none)
    bool open;         // the sheet is still shown
    int result;        // of a closed sheet
    bool applyOn;      // Apply is enabled (with Apply)
    bool aModified;    // page A's modified flag
  };
  using S = Step;
  const Row rows[] = {
      {"showing initialises and activates the first page only", {}, false, {S::kShow},
       "A.init A.set", 0, true, 0, false, false},
      {"a tab click leaves the page, then initialises and activates the clicked one; "
       "coming back loads again without a second initialisation",
       {}, false, {S::kShow, S::kTab1, S::kTab0},
       "A.init A.set A.kill B.init B.set B.kill A.set", 0, true, 0, false, false},
      {"a page that refuses to be left keeps the user", {noKill}, false, {S::kShow, S::kTab1},
       "A.init A.set A.kill", 0, true, 0, false, false},
      {"a page that refuses to open leaves the previous one active, loaded again",
       {none, noSet}, false, {S::kShow, S::kTab1},
       "A.init A.set A.kill B.init B.set A.set", 0, true, 0, false, false},
      {"a first page that refuses to open gives way to the next", {noSet}, false, {S::kShow},
       "A.init A.set B.init B.set", 1, true, 0, false, false},
      {"a page that refuses after its load leaves the previous one active, loaded again",
       {none, noSetLater}, false, {S::kShow, S::kTab1},
       "A.init A.set A.kill B.init B.set A.set", 0, true, 0, false, false},
      {"a first page that refuses after its load gives way to the next", {noSetLater}, false,
       {S::kShow}, "A.init A.set B.init B.set", 1, true, 0, false, false},
      {"OK saves the active page, then applies every page that was shown, never one that "
       "was not",
       {}, false, {S::kShow, S::kTab1, S::kOk},
       "A.init A.set A.kill B.init B.set B.kill A.apply B.apply", 1, false,
       QDialog::Accepted, false, false},
      {"OK stops when the active page refuses to be left", {noKill}, false, {S::kShow, S::kOk},
       "A.init A.set A.kill", 0, true, 0, false, false},
      {"OK stops at a page that cannot apply; the pages after it hear nothing",
       {noApply}, false, {S::kShow, S::kTab1, S::kOk},
       "A.init A.set A.kill B.init B.set B.kill A.apply", 1, true, 0, false, false},
      {"Cancel saves and applies nothing", {}, false, {S::kShow, S::kTab1, S::kCancel},
       "A.init A.set A.kill B.init B.set", 1, false, QDialog::Rejected, false, false},
      {"Apply starts disabled", {}, true, {S::kShow}, "A.init A.set", 0, true, 0, false, false},
      {"a modified page enables Apply", {}, true, {S::kShow, S::kModifyA}, "A.init A.set", 0,
       true, 0, true, true},
      {"Apply saves the active page, applies the shown ones, clears the modified flags and "
       "keeps the sheet open",
       {}, true, {S::kShow, S::kModifyA, S::kApply}, "A.init A.set A.kill A.apply", 0, true, 0,
       false, false},
      {"Apply that a page refuses keeps the page modified and Apply enabled", {noApply}, true,
       {S::kShow, S::kModifyA, S::kApply}, "A.init A.set A.kill A.apply", 0, true, 0, true,
       true},
      {"OK with Apply shown also clears the modified flags", {}, true,
       {S::kShow, S::kModifyA, S::kOk}, "A.init A.set A.kill A.apply", 0, false,
       QDialog::Accepted, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Sheet sheet(row.refusals, row.apply);
    for (const Step step : row.steps) ASSERT_NO_FATAL_FAILURE(sheet.Run(step));
    EXPECT_EQ(sheet.log, row.log);
    EXPECT_EQ(sheet.sheet.GetActivePage(), row.active < 0 ? nullptr : sheet.pages[row.active]);
    if (row.open) {
      EXPECT_EQ(sheet.sheet.GetTabControl()->currentIndex(), row.active);
    }
    EXPECT_EQ(sheet.sheet.isVisible(), row.open);
    if (!row.open) {
      EXPECT_EQ(sheet.sheet.result(), row.result);
    }
    EXPECT_EQ(sheet.pages[0]->IsModified(), row.aModified);
    EXPECT_FALSE(sheet.pages[2]->WasShown()) << "C was never shown";
    auto* apply = sheet.sheet.findChild<QPushButton*>("sheetApply");
    if (!row.apply) {
      EXPECT_EQ(apply, nullptr) << "Apply only when asked for";
    } else {
      ASSERT_NE(apply, nullptr);
      EXPECT_EQ(apply->isEnabled(), row.applyOn);
      EXPECT_EQ(apply->text(), "&Apply");
    }
  }
}

TEST(PropertySheetTest, TheButtonsAndTabsCarryTheirNames) {
  Sheet sheet({}, true);
  sheet.Run(Step::kShow);
  EXPECT_EQ(sheet.sheet.windowTitle(), "Test Sheet");
  EXPECT_EQ(Find<QTabWidget>(&sheet.sheet, "sheetTabs"), sheet.sheet.GetTabControl());
  EXPECT_EQ(sheet.sheet.GetPageCount(), 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(sheet.sheet.GetTabControl()->tabText(i), sheet.pages[i]->GetTitle());
  auto* ok = Find<QPushButton>(&sheet.sheet, "sheetOk");
  auto* cancel = Find<QPushButton>(&sheet.sheet, "sheetCancel");
  auto* apply = Find<QPushButton>(&sheet.sheet, "sheetApply");
  ASSERT_TRUE(ok != nullptr && cancel != nullptr && apply != nullptr);
  EXPECT_TRUE(ok->isDefault());
  // OK, Cancel, Apply from left to right.
  EXPECT_LT(ok->x(), cancel->x());
  EXPECT_LT(cancel->x(), apply->x());
  SaveScreenshot(&sheet.sheet, "widgets_property_sheet");

  // SetActivePage leaves the active page as a tab click does.
  EXPECT_TRUE(sheet.sheet.SetActivePage(1));
  EXPECT_EQ(sheet.log, "A.init A.set A.kill B.init B.set");
  EXPECT_FALSE(sheet.sheet.SetActivePage(3));
}

// The first page loads once the showing is over: the sheet's window is shown at its natural
// size by then, even when the page's load lets the event loop run (as a message box that
// it shows does), and that message box stands over the shown sheet. A sheet of a parent
// starts as a small strip until it is laid out.
TEST(PropertySheetTest, TheFirstPageLoadsOnceTheSheetIsShownAtItsSize) {
  QWidget parent;
  parent.resize(640, 480);
  parent.show();
  Sheet sheet({}, false, &parent);
  bool windowShownAtLoad = false;
  QSize sizeAtLoad;
  bool sheetShownUnderBox = false;
  QString boxName;
  sheet.pages[0]->onInit = [&] {
    windowShownAtLoad = sheet.sheet.windowHandle() != nullptr && sheet.sheet.windowHandle()->isVisible();
    sizeAtLoad = sheet.sheet.size();
    QEventLoop wait;
    QMetaObject::invokeMethod(&wait, &QEventLoop::quit, Qt::QueuedConnection);
    wait.exec();
    QTimer answer;
    answer.setInterval(20);
    QObject::connect(&answer, &QTimer::timeout, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr) return;
      boxName = box->objectName();
      sheetShownUnderBox = sheet.sheet.isVisible() && box->parentWidget() == sheet.pages[0];
      box->button(QMessageBox::Ok)->click();
    });
    answer.start();
    ShowMessageBox(sheet.pages[0], "Caption", "Loading failed.", QMessageBox::Warning, "testBox");
  };
  sheet.sheet.show();
  EXPECT_EQ(sheet.log, "") << "nothing loads inside the showing";
  ASSERT_TRUE(WaitFor([&] { return sheet.sheet.GetActivePage() == sheet.pages[0]; }));
  EXPECT_EQ(sheet.log, "A.init A.set");
  EXPECT_TRUE(windowShownAtLoad);
  const QSize natural = sheet.sheet.sizeHint();
  EXPECT_GE(sizeAtLoad.width(), natural.width());
  EXPECT_GE(sizeAtLoad.height(), natural.height());
  EXPECT_GE(sheet.sheet.width(), natural.width());
  EXPECT_GE(sheet.sheet.height(), natural.height());
  EXPECT_EQ(boxName, "testBox");
  EXPECT_TRUE(sheetShownUnderBox);
  SaveScreenshot(&sheet.sheet, "widgets_property_sheet_first_load");
  // Shown again, the sheet keeps its active page and loads nothing anew.
  sheet.sheet.hide();
  sheet.sheet.show();
  Settle();
  EXPECT_EQ(sheet.log, "A.init A.set");
}

TEST(MessageBoxTest, ShowsItsTextWithOneOkButtonUnderItsNameUntilAnswered) {
  struct Row {
    QMessageBox::Icon icon;
    const char* name;
  };
  const Row rows[] = {{QMessageBox::NoIcon, "setupMessageBox"},
                      {QMessageBox::Warning, "otherBox"}};
  QWidget parent;
  parent.show();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    bool answered = false;
    QTimer answer;
    answer.setInterval(20);
    QObject::connect(&answer, &QTimer::timeout, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr || answered) return;
      EXPECT_EQ(box->objectName(), row.name);
      EXPECT_EQ(box->windowTitle(), "zvsetup");
      EXPECT_EQ(box->text(), "Two lines\n\nof text.");
      EXPECT_EQ(box->icon(), row.icon);
      EXPECT_EQ(box->parentWidget(), &parent);
      EXPECT_EQ(box->buttons().size(), 1);
      EXPECT_NE(box->button(QMessageBox::Ok), nullptr);
      answered = true;
      box->button(QMessageBox::Ok)->click();
    });
    answer.start();
    ShowMessageBox(&parent, "zvsetup", "Two lines\n\nof text.", row.icon, row.name);
    EXPECT_TRUE(answered) << "returns once answered";
  }
}

}  // namespace
