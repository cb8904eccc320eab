// The scheduler dialogs offscreen against the real agent: an event made in them for a game
// server runs at its time and starts the server, shows in the day's list and marks its day
// in the calendar; it is edited (its script read back by the agent's parser unchanged),
// run at once and deleted. The dialogs' own rules: the half-hour rows, the recurrence
// texts, the script lines and the refusals.
// The agent helpers come before Qt's keywords.
#include "console/app/tests/dialog_support.h"

#include "console/app/base/ui_bridge.h"
#include "console/app/scheduler/scheduler_dialog.h"

#include <QCalendarWidget>
#include <QDateEdit>
#include <QDateTime>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTextCharFormat>

#include <gtest/gtest.h>

#include "agent/event_script.h"
#include "console/app/scheduler/event_dialog.h"
#include "widgets/list_ctrl_ex.h"
#include "platform/system_time.h"
#include "shared/text_utils.h"

namespace {

using namespace dialog_test;

SYSTEMTIME Day(int year, int month, int day, int hour, int minute) {
  SYSTEMTIME st{};
  SetDate(&st, QDate(year, month, day));
  st.wHour = uint16_t(hour);
  st.wMinute = uint16_t(minute);
  return st;
}

CScheduledEvent Event(uint32_t id, const char* name, uint32_t type, const SYSTEMTIME& start) {
  CScheduledEvent e;
  e.id = id;
  e.SetName(name);
  e.type = type;
  e.start = start;
  e.next = start;
  e.SetActive(true);
  return e;
}

TEST(SchedulerFill, HalfHourRowsAroundTheDaysEvents) {
  CScheduleList list;
  list.Append(Event(1, "nightly", RecurDaily, Day(2026, 3, 10, 21, 10)));
  list.Append(Event(2, "morning", RecurOnce, Day(2026, 3, 12, 8, 0)));
  // A day before the daily event starts: nothing; on its start day and later: rows.
  ScheduleFill fill = FillSchedule(list, QDate(2026, 2, 1), QDate(2026, 4, 30), QDate(2026, 3, 9));
  EXPECT_TRUE(fill.dayEvents.empty());
  EXPECT_EQ(fill.markedDays.count(QDate(2026, 3, 9)), 0u);
  EXPECT_EQ(fill.markedDays.count(QDate(2026, 3, 10)), 1u);
  EXPECT_EQ(fill.markedDays.count(QDate(2026, 4, 30)), 1u);
  EXPECT_EQ(fill.markedDays.size(), 52u);  // 10 March to 30 April
  int selected = -1;
  std::vector<DayRow> rows = DayRows(fill.dayEvents, &selected);
  EXPECT_EQ(rows.size(), 48u);
  EXPECT_EQ(selected, 0);

  fill = FillSchedule(list, QDate(2026, 2, 1), QDate(2026, 4, 30), QDate(2026, 3, 12));
  ASSERT_EQ(fill.dayEvents.size(), 2u);
  rows = DayRows(fill.dayEvents, &selected);
  ASSERT_EQ(rows.size(), 49u);  // 08:00 takes the slot's place, 21:10 adds a row
  EXPECT_EQ(rows[16].name, "morning");
  EXPECT_EQ(rows[16].id, 2);
  EXPECT_EQ(selected, 16);
  EXPECT_EQ(rows[42].id, -1);  // 21:00
  EXPECT_EQ(rows[43].name, "nightly");
  EXPECT_EQ(rows[44].id, -1);  // 21:30
  // A once-event that has run is still shown on its start day.
  CScheduleList ran;
  CScheduledEvent done = Event(3, "done", RecurOnce, Day(2026, 3, 12, 8, 0));
  done.SetActive(false);
  ran.Append(done);
  EXPECT_EQ(FillSchedule(ran, QDate(2026, 3, 1), QDate(2026, 3, 31), QDate(2026, 3, 12)).dayEvents.size(), 1u);
}

TEST(SchedulerTexts, RecurrenceWeekdaysAndScriptLines) {
  EXPECT_EQ(WeekdayNames(0x22 | 0x04), "Monday, Tuesday and Friday");
  EXPECT_EQ(WeekdayNames(0x01), "Sunday");
  EXPECT_EQ(WeekdayNames(0x41), "Sunday and Saturday");
  CScheduledEvent weekly = Event(1, "w", RecurWeekly, Day(2026, 3, 10, 21, 10));
  weekly.interval = 2;
  weekly.weekdayMask = 0x0A;
  EXPECT_TRUE(RecurrenceText(weekly).startsWith("Occurs every 2 week(s) on Monday and Wednesday at "));
  weekly.type = 9;
  EXPECT_EQ(RecurrenceText(weekly), "");

  const struct {
    std::string command;
    std::vector<std::string> targets, values;
    std::string line;
  } rows[] = {
      {"Start", {"(All servers)", "(Default):27960"}, {}, "Start(\"(All servers), (Default):27960\")"},
      {"WriteConsole", {"10.0.0.5:27015"}, {"say \"hi\" C:\\games"},
       "WriteConsole(\"10.0.0.5:27015\", \"say \\\"hi\\\" C:\\\\games\")"},
      {"SetProperty", {"(Default):27960"}, {"hostname", "a\\b"}, "SetProperty(\"(Default):27960\", \"hostname\", \"a\\\\b\")"},
  };
  for (const auto& row : rows) {
    const std::string line = BuildCommandLine(row.command, row.targets, row.values);
    EXPECT_EQ(line, row.line);
    // The agent's parser reads each value back as it was typed.
    std::vector<std::string> seen;
    WalkScript(line.c_str(), [&](const ScriptStatement& s) {
      seen.push_back(s.text);
      seen.push_back(s.value);
      return true;
    });
    ASSERT_EQ(seen.size(), 2u) << line;
    EXPECT_EQ(seen[0], row.values.empty() ? "" : row.values[0]);
    EXPECT_EQ(seen[1], row.values.size() > 1 ? row.values[1] : "");
  }
}

TEST(RecurrenceDialog, RefusesEventsThatCannotRun) {
  CScheduledEvent weekly = Event(1, "w", RecurWeekly, Day(2026, 3, 10, 21, 10));
  weekly.interval = 2;
  weekly.weekdayMask = 0x0A;
  {
    CRecurrenceDlg dialog(weekly, nullptr);
    dialog.show();
    EXPECT_TRUE(Find<QRadioButton>(&dialog, "recurrenceWeekly")->isChecked());
    EXPECT_EQ(Find<QLineEdit>(&dialog, "recurrenceWeeks")->text(), "2");
    EXPECT_TRUE(Find<QCheckBox>(&dialog, "recurrenceDay1")->isChecked());
    EXPECT_TRUE(Find<QCheckBox>(&dialog, "recurrenceDay3")->isChecked());
    EXPECT_FALSE(Find<QCheckBox>(&dialog, "recurrenceDay0")->isChecked());
    Click(&dialog, "recurrenceOk");
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.Event().type, uint32_t(RecurWeekly));
    EXPECT_EQ(dialog.Event().interval, 2u);
    EXPECT_EQ(dialog.Event().weekdayMask, 0x0Au);
  }
  const struct {
    const char* what;
    std::function<void(QWidget*)> change;
    const char* refusal;
  } cases[] = {
      {"no weekday", [](QWidget* d) { for (int i = 0; i < 7; ++i) Find<QCheckBox>(d, ("recurrenceDay" + std::to_string(i)).c_str())->setChecked(false); }, kNoWeekdayText},
      {"interval 0", [](QWidget* d) { Type(d, "recurrenceWeeks", "0"); }, kZeroIntervalText},
      {"no time", [](QWidget* d) { Find<QComboBox>(d, "recurrenceTime")->setEditText("soon"); }, kInvalidTimeText},
      {"end before start", [](QWidget* d) {
         Click(d, "recurrenceEndBy");
         Find<QDateEdit>(d, "recurrenceEnd")->setDate(QDate(2026, 3, 9));
       }, kEndBeforeStartText},
  };
  for (const auto& c : cases) {
    CRecurrenceDlg dialog(weekly, nullptr);
    dialog.show();
    Settle();
    c.change(&dialog);
    ModalAnswerer boxes;
    Click(&dialog, "recurrenceOk");
    ASSERT_TRUE(WaitFor([&]() { return !boxes.Boxes().empty(); })) << c.what;
    EXPECT_EQ(boxes.Boxes()[0], c.refusal) << c.what;
    EXPECT_TRUE(dialog.isVisible()) << c.what;
  }
}

// Every label that names an access key ("&Start at:") leads to its field: without a
// field the "&" is drawn as it is and the key does nothing.
void ExpectAccessKeysReachFields(QWidget* dialog) {
  for (QLabel* label : dialog->findChildren<QLabel*>()) {
    const QString text = label->text();
    if (!text.contains('&') || text.contains("&&")) continue;
    EXPECT_NE(label->buddy(), nullptr) << dialog->objectName().toStdString() << ": \""
                                       << text.toStdString() << "\" leads nowhere";
  }
}

// Each dialog opens no smaller than its layout asks: nothing of it is cut.
void ExpectNaturalSize(QDialog* dialog) {
  EXPECT_GE(dialog->width(), dialog->sizeHint().width()) << dialog->objectName().toStdString();
  EXPECT_GE(dialog->height(), dialog->sizeHint().height()) << dialog->objectName().toStdString();
}

TEST(SchedulerDialogs, NaturalSizesAccessKeysColumnWidthsAndTheRecurrenceTextFollowTheStart) {
  CMasterConnection connection;
  OneHostDocument document(connection, HostAt(0x7F000001, 27777, "alpha"));
  const std::shared_ptr<CZentavelServer> host = document.Host();
  CScheduledEvent event = Event(0xFFFFFFFF, "Nightly", RecurDaily, Day(2026, 3, 10, 0, 0));
  event.interval = 1;

  CSchedulerDlg scheduler(document.Unit(), nullptr);
  scheduler.Fill();
  scheduler.show();
  Settle();
  ExpectNaturalSize(&scheduler);
  // The day view's columns share its width 5 : 13, so an event's name is not cut while
  // the list has room.
  auto* day = Find<CListCtrlEx>(&scheduler, "schedulerDay");
  const int width = day->viewport()->width();
  EXPECT_NEAR(day->columnWidth(0), width * 5 / 20, 2);
  EXPECT_GE(day->columnWidth(1), width * 13 / 20 - 2);
  EXPECT_LE(day->columnWidth(0) + day->columnWidth(1), width + 2);
  ExpectAccessKeysReachFields(&scheduler);

  CEventDlg properties(event, host, nullptr);
  properties.show();
  Settle();
  ExpectNaturalSize(&properties);
  ExpectAccessKeysReachFields(&properties);
  // The recurrence text says the start that the dialog shows, as it changes.
  auto* recurrence = Find<QLabel>(&properties, "eventRecurrenceText");
  SYSTEMTIME later = Day(2026, 3, 14, 21, 30);
  Find<QComboBox>(&properties, "eventTime")->setEditText(TimeText(later));
  Settle();
  EXPECT_TRUE(recurrence->text().contains(TimeText(later))) << recurrence->text().toStdString();
  Find<QDateEdit>(&properties, "eventDate")->setDate(DateOf(later));
  Settle();
  char date[100] = {};
  FormatDateText(later, date, sizeof date, true);
  EXPECT_EQ(recurrence->text(), QString("Occurs every 1 day(s) at %1 starting on %2.").arg(TimeText(later), date));
  // A text that is no time leaves the last start in the text.
  Find<QComboBox>(&properties, "eventTime")->setEditText("soon");
  Settle();
  EXPECT_TRUE(recurrence->text().contains(TimeText(later)));

  CRecurrenceDlg recurrenceDialog(event, nullptr);
  recurrenceDialog.show();
  Settle();
  ExpectNaturalSize(&recurrenceDialog);
  ExpectAccessKeysReachFields(&recurrenceDialog);
  Click(&recurrenceDialog, "recurrenceWeekly");
  Settle();
  SaveScreenshot(&recurrenceDialog, "scheduler_recurrence_dialog");

  CCommandDlg command(*host, "Add command: Start", 0, {}, nullptr);
  command.show();
  Settle();
  ExpectNaturalSize(&command);
  ExpectAccessKeysReachFields(&command);
  auto* targets = Find<CListCtrlEx>(&command, "commandTargets");
  EXPECT_NEAR(targets->columnWidth(0), targets->viewport()->width() / 2, 2);
}

class SchedulerDialogTest : public HostTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(HostTest::SetUp());
    // The agent looks for due events often, so an event runs moments after its time.
    setenv(kTestHousekeepingWakeEnv, "200", 1);
    // The game's queries are answered, so a refresh of the running game server does not
    // wait out the query's time-out.
    ASSERT_EQ(query_.Start(), 1);
    gqprobe_test::FakeNetQuakeServer answers;
    answers.hostname = "Evening game";
    gqprobe_test::InstallNetQuake(query_, answers);
    const uint16_t port = static_cast<uint16_t>(query_.Port() - console_test::kQueryOffset);
    name_ = "(Default):" + std::to_string(port);
    StoreGameServer(ServerId{0, port}, "hostname=Evening game\n");
    ASSERT_NO_FATAL_FAILURE(StartHost());
    ASSERT_EQ(host_->RefreshGameServerList(*HoldHost(), true), 1);
    dialog_ = std::make_unique<CSchedulerDlg>(Unit(), nullptr);
    bool ended = false;
    bool read = false;
    dialog_->Reload([&](bool done) {
      ended = true;
      read = done;
    });
    ASSERT_TRUE(WaitFor([&] { return ended; }));
    ASSERT_TRUE(read);
    dialog_->Fill();
    dialog_->show();
    Settle();
    day_ = Find<CListCtrlEx>(dialog_.get(), "schedulerDay");
    calendar_ = Find<QCalendarWidget>(dialog_.get(), "schedulerCalendar");
  }
  void TearDown() override {
    dialog_.reset();
    HostTest::TearDown();
    unsetenv(kTestHousekeepingWakeEnv);
  }
  // No unit of the dialog runs: its buttons that start one are enabled again.
  bool UnitsEnded() const { return Find<QPushButton>(dialog_.get(), "schedulerNew")->isEnabled(); }
  int RowOf(const QString& name) const {
    for (int row = 0; row < day_->topLevelItemCount(); ++row) {
      if (day_->topLevelItem(row)->text(1) == name) return row;
    }
    return -1;
  }
  bool Running() {
    if (host_->RefreshGameServerList(*HoldHost(), true) != 1) return false;
    const auto item = host_->FindGameServer(name_);
    return item != nullptr && item->GetState() != 0;
  }

  FakeGameServer query_;
  std::string name_;  // the game server as scripts and lists name it
  std::unique_ptr<CSchedulerDlg> dialog_;
  CListCtrlEx* day_ = nullptr;
  QCalendarWidget* calendar_ = nullptr;
};

TEST_F(SchedulerDialogTest, AnEventStartsItsServerAtItsTimeAndIsEditedRunAndDeleted) {
  ASSERT_EQ(day_->topLevelItemCount(), 48);
  EXPECT_FALSE(Find<QPushButton>(dialog_.get(), "schedulerModify")->isEnabled());
  EXPECT_FALSE(Running());

  // A time a few seconds ahead, with its seconds. Should the dialogs take longer than
  // that, the event is late and still runs at the agent's next look.
  SYSTEMTIME when{};
  GetLocalTime(&when);
  const QDateTime at = QDateTime(DateOf(when), QTime(when.wHour, when.wMinute, when.wSecond)).addSecs(2);
  calendar_->setSelectedDate(at.date());
  Settle();
  SYSTEMTIME atTime{};
  SetDate(&atTime, at.date());
  atTime.wHour = uint16_t(at.time().hour());
  atTime.wMinute = uint16_t(at.time().minute());
  atTime.wSecond = uint16_t(at.time().second());
  char timeText[64] = {};
  FormatTimeText(atTime, timeText, sizeof timeText, false);

  ModalAction create("eventDialog", [&](QWidget* dialog) {
    EXPECT_FALSE(Find<QPushButton>(dialog, "eventOk")->isEnabled()) << "no description yet";
    Type(dialog, "eventDescription", "Evening start");
    Find<QDateEdit>(dialog, "eventDate")->setDate(at.date());
    Find<QComboBox>(dialog, "eventTime")->setEditText(timeText);
    Find<QComboBox>(dialog, "eventCommandList")->setCurrentIndex(1);  // Start
    ModalAction command("commandDialog", [&](QWidget* inner) {
      EXPECT_EQ(inner->windowTitle(), "Add command: Start");
      auto* targets = Find<CListCtrlEx>(inner, "commandTargets");
      ASSERT_EQ(targets->topLevelItemCount(), 2);
      EXPECT_EQ(targets->topLevelItem(0)->text(0), kAllServersTargetText);
      EXPECT_EQ(targets->topLevelItem(1)->text(0), QString::fromStdString(name_));
      EXPECT_EQ(targets->topLevelItem(1)->text(1), "Evening game");
      ModalAnswerer refusal;
      Click(inner, "commandOk");  // no target: refused
      WaitFor([&]() { return !refusal.Boxes().empty(); });
      ASSERT_EQ(refusal.Boxes().size(), 1u);
      EXPECT_EQ(refusal.Boxes()[0], kNoTargetText);
      targets->topLevelItem(1)->setSelected(true);
      SaveScreenshot(inner, "scheduler_command_dialog");
      Click(inner, "commandOk");
    });
    Click(dialog, "eventCommandAdd");
    EXPECT_TRUE(command.Ran());
    EXPECT_EQ(Find<QPlainTextEdit>(dialog, "eventScript")->toPlainText(),
              QString::fromStdString("Start(\"" + name_ + "\")"));
    SaveScreenshot(dialog, "scheduler_event_dialog");
    Click(dialog, "eventOk");
  });
  Click(dialog_.get(), "schedulerNew");
  ASSERT_TRUE(create.Ran());
  // Saved, then the schedule is read again.
  ASSERT_TRUE(WaitFor([&] { return UnitsEnded(); }));

  // Shown in the day's list and marked in the calendar.
  const int row = RowOf("Evening start");
  ASSERT_GE(row, 0);
  // The event's row stands beside its half-hour's row, or in its place when the event
  // falls on the half hour itself.
  EXPECT_EQ(day_->topLevelItemCount(), at.time().minute() % 30 == 0 ? 48 : 49);
  EXPECT_EQ(calendar_->dateTextFormat(at.date()).fontWeight(), QFont::Bold);
  EXPECT_NE(calendar_->dateTextFormat(at.date().addDays(1)).fontWeight(), QFont::Bold);
  SaveScreenshot(dialog_.get(), "scheduler_dialog");
  // The marks follow the months shown: refilled when the month changes.
  const QDate later = at.date().addMonths(3);
  calendar_->setCurrentPage(later.year(), later.month());
  Settle();
  EXPECT_NE(calendar_->dateTextFormat(at.date()).fontWeight(), QFont::Bold);
  calendar_->setCurrentPage(at.date().year(), at.date().month());
  Settle();
  EXPECT_EQ(calendar_->dateTextFormat(at.date()).fontWeight(), QFont::Bold);

  // It runs at its time: the agent starts the game server.
  ASSERT_TRUE(WaitFor([&]() { return Running(); })) << "the event did not start the game server";
  EXPECT_GE(QDateTime::currentDateTime(), at) << "the event ran before its time";

  // Edited: a console line with quotes and a backslash reaches the agent unchanged.
  day_->SelectOnly(RowOf("Evening start"));
  Settle();
  ModalAction edit("eventDialog", [&](QWidget* dialog) {
    EXPECT_EQ(Find<QLineEdit>(dialog, "eventDescription")->text(), "Evening start");
    Type(dialog, "eventDescription", "Evening say");
    Find<QComboBox>(dialog, "eventCommandList")->setCurrentIndex(3);  // WriteConsole
    ModalAction command("commandDialog", [&](QWidget* inner) {
      Find<CListCtrlEx>(inner, "commandTargets")->topLevelItem(1)->setSelected(true);
      Find<QComboBox>(inner, "commandParam0")->setEditText("say \"hi\" C:\\games");
      Click(inner, "commandOk");
    });
    Click(dialog, "eventCommandAdd");
    Click(dialog, "eventOk");
  });
  Click(dialog_.get(), "schedulerModify");
  // The dialog opens once the event was read; then it is saved and the schedule read again.
  ASSERT_TRUE(WaitFor([&] { return edit.Ran() && UnitsEnded(); }));
  ASSERT_GE(RowOf("Evening say"), 0);
  CScheduledEvent stored;
  for (const CScheduledEvent& e : [&] {
         CScheduleList list;
         EXPECT_EQ(host_->GetSchedule(*HoldHost(), &list), 1);
         std::vector<CScheduledEvent> all(list.begin(), list.end());
         return all;
       }()) {
    stored = e;
  }
  ASSERT_EQ(host_->GetScheduleEvent(*HoldHost(), &stored), 1);
  EXPECT_EQ(std::string(stored.GetScriptText()),
            "Start(\"" + name_ + "\")\r\nWriteConsole(\"" + name_ + "\", \"say \\\"hi\\\" C:\\\\games\")");
  std::vector<std::string> texts;
  EXPECT_EQ(WalkScript(stored.GetScriptText(), [&](const ScriptStatement& s) {
              texts.push_back(s.text);
              return true;
            }),
            uint32_t(ScriptEnd));
  EXPECT_EQ(texts, (std::vector<std::string>{"", "say \"hi\" C:\\games"}));

  // Run at once, after the question.
  {
    ModalAnswerer boxes;
    day_->SelectOnly(RowOf("Evening say"));
    Settle();
    Click(dialog_.get(), "schedulerRun");
    ASSERT_TRUE(WaitFor([&] { return UnitsEnded(); }));
    ASSERT_FALSE(boxes.Boxes().empty());
    EXPECT_EQ(boxes.Boxes()[0], "Perform task 'Evening say' now?");
    EXPECT_EQ(boxes.Boxes().size(), 1u) << "no failure";
  }
  // Deleted, after the question: the day is empty again and no longer marked.
  {
    ModalAnswerer boxes;
    day_->SelectOnly(RowOf("Evening say"));
    Settle();
    Click(dialog_.get(), "schedulerDelete");
    ASSERT_TRUE(WaitFor([&] { return UnitsEnded(); }));
    ASSERT_FALSE(boxes.Boxes().empty());
    EXPECT_EQ(boxes.Boxes()[0], "Delete event 'Evening say'?");
  }
  EXPECT_EQ(RowOf("Evening say"), -1);
  EXPECT_EQ(day_->topLevelItemCount(), 48);
  EXPECT_NE(calendar_->dateTextFormat(at.date()).fontWeight(), QFont::Bold);
  CScheduleList empty;
  ASSERT_EQ(host_->GetSchedule(*HoldHost(), &empty), 1);
  EXPECT_EQ(empty.GetCount(), 0u);
}

// While a unit of the dialog runs (a reading of the schedule, held up by the test holding
// the host), New, Modify, Delete and Do Now are disabled, and enabled again at its end. A
// dialog closed while its unit runs hears nothing of its end.
TEST_F(SchedulerDialogTest, AUnitDisablesTheButtonsAndAClosedDialogHearsNothing) {
  calendar_->setSelectedDate(QDate::currentDate());
  Settle();
  const char* const buttons[] = {"schedulerNew", "schedulerModify", "schedulerDelete", "schedulerRun"};
  ASSERT_TRUE(UnitsEnded());
  bool ended = false;
  {
    const console_test::TestUnit held = HoldHost();
    dialog_->Reload([&](bool) { ended = true; });
    for (const char* name : buttons) EXPECT_FALSE(Find<QPushButton>(dialog_.get(), name)->isEnabled()) << name;
    SaveScreenshot(dialog_.get(), "scheduler_dialog_while_reading");
  }
  ASSERT_TRUE(WaitFor([&] { return ended && UnitsEnded(); }));
  EXPECT_EQ(day_->topLevelItemCount(), 48);

  bool heard = false;
  {
    const console_test::TestUnit held = HoldHost();
    dialog_->Reload([&](bool) { heard = true; });
    Click(dialog_.get(), "schedulerClose");
    dialog_.reset();
  }
  EXPECT_TRUE(WaitFor([&] { return WindowUnitsRunning() == 0; }));
  Settle();
  EXPECT_FALSE(heard);
}

}  // namespace
