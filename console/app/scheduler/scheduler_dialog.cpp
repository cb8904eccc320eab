/*
 * Turns one host's event list into a marked calendar and a list of half-hour rows, and sends the
 * user's changes back to that host. Fill is the single path to the screen: it expands schedule_
 * into occurrences with FillSchedule, lays out the chosen day with DayRows and stores each row's
 * event id, which the button handlers read back through SelectedId. Host calls go through
 * StartUnit, which counts running units so that the buttons stay disabled meanwhile. A successful
 * change ends in Reload, which replaces schedule_ and fills again. A new dialog needs SetSchedule
 * and then Fill before it is shown.
 */
#include "console/app/scheduler/scheduler_dialog.h"

#include <QCalendarWidget>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMessageBox>
#include <QPushButton>
#include <QTextCharFormat>
#include <QVBoxLayout>

#include "console/app/about/about_dialog.h"
#include "console/app/scheduler/event_dialog.h"
#include "widgets/list_ctrl_ex.h"
#include "widgets/ansi_text.h"

namespace {

SYSTEMTIME At(const QDate& date, int hour, int minute, int second) {
  SYSTEMTIME st{};
  SetDate(&st, date);
  st.wHour = uint16_t(hour);
  st.wMinute = uint16_t(minute);
  st.wSecond = uint16_t(second);
  return st;
}

// The name goes in by text replacement, so a percent sign inside an event's name is shown as it is
// and not read as a format.
QString WithName(const char* text, const char* name) { return QString(text).replace("%s", QString::fromLatin1(name)); }

}  // namespace

// Works in two passes per event: the first steps up to the range without recording, the second
// records until the range or the event ends. A daily event begun on 1 January is stepped 31 times
// before a range that begins on 1 February.
ScheduleFill FillSchedule(const CScheduleList& schedule, const QDate& first, const QDate& last, const QDate& day) {
  ScheduleFill fill;
  const SYSTEMTIME rangeStart = At(first, 0, 0, 0);
  const SYSTEMTIME rangeEnd = At(last, 23, 59, 59);
  for (const CScheduledEvent& event : schedule) {
    CScheduledEvent copy = event;
    // Both loops use the active flag as their end signal, so a copy that came in inactive would
    // otherwise yield no days at all.
    copy.SetActive(true);
    // Counting from the start, not from the stored next time, also brings back occurrences that
    // have already passed.
    copy.ResetNextToStart();
    while (copy.IsActive() && CompareSystemTimes(copy.next, rangeStart) < 0) copy.Advance();
    // Advance moves next at least a day on or ends the event: the loop ends.
    while (copy.IsActive() && CompareSystemTimes(copy.next, rangeEnd) <= 0) {
      const QDate date = DateOf(copy.next);
      fill.markedDays.insert(date);
      // The copy is stored before the next Advance, so its next field still holds this occurrence,
      // from which DayRows takes the time.
      if (date == day) fill.dayEvents.push_back(copy);
      copy.Advance();
    }
  }
  return fill;
}

// Every half-hour gives at least one row, so the result has 48 rows or more and *selected is a
// valid index at the end. With a single event at 09:10, slot 540 starts at row 18: the event is
// added there, then the empty 09:00 row is inserted before it and the selection moves to 19.
std::vector<DayRow> DayRows(const std::vector<CScheduledEvent>& dayEvents, int* selected) {
  std::vector<DayRow> rows;
  *selected = -1;
  // The date is arbitrary, as only the time of day reaches the row's text.
  SYSTEMTIME slotTime = At(QDate(2000, 1, 1), 0, 0, 0);
  for (int slot = 0; slot < 48 * 30; slot += 30) {
    const size_t mark = rows.size();
    bool exact = false;
    for (const CScheduledEvent& e : dayEvents) {
      const int minute = e.next.wHour * 60 + e.next.wMinute;
      // A slot includes its first minute and excludes the next slot's: 09:29 belongs to 09:00,
      // 09:30 to the following one.
      if (minute < slot || minute >= slot + 30) continue;
      if (minute == slot) exact = true;
      // Slots run in ascending order, so this picks the day's earliest occupied half-hour, and
      // within it the first event in schedule order.
      if (*selected < 0) *selected = int(rows.size());
      rows.push_back(DayRow{TimeText(e.next), QString::fromLatin1(e.name), int64_t(e.id)});
    }
    // An event exactly on the half-hour stands in for the empty row, even when it was added after
    // others of the same slot.
    if (!exact) {
      slotTime.wHour = uint16_t(slot / 60);
      slotTime.wMinute = uint16_t(slot % 60);
      rows.insert(rows.begin() + std::ptrdiff_t(mark), DayRow{TimeText(slotTime), QString(), -1});
      // The insertion shifts only rows from mark on; a selection made in an earlier slot lies
      // below mark and stays.
      if (*selected >= int(mark)) ++*selected;
    }
  }
  if (*selected < 0) *selected = 0;
  return rows;
}

CSchedulerDlg::CSchedulerDlg(const CHostUnit& unit, QWidget* parent)
    : QDialog(parent), unit_(unit), host_(unit.GetHost()) {
  setObjectName("schedulerDialog");
  setWindowTitle("Scheduler");
  setWindowIcon(ConsoleIcon());
  auto* layout = new QHBoxLayout(this);
  auto* left = new QVBoxLayout;
  calendar_ = new QCalendarWidget(this);
  calendar_->setObjectName("schedulerCalendar");
  calendar_->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
  left->addWidget(calendar_);
  auto* buttons = new QHBoxLayout;
  auto button = [&](const char* text, const char* name) {
    auto* b = new QPushButton(text, this);
    b->setObjectName(name);
    buttons->addWidget(b);
    return b;
  };
  new_ = button("&New...", "schedulerNew");
  modify_ = button("&Modify...", "schedulerModify");
  delete_ = button("&Delete", "schedulerDelete");
  run_ = button("Do &Now", "schedulerRun");
  QPushButton* close = button("Close", "schedulerClose");
  left->addLayout(buttons);
  layout->addLayout(left);
  day_ = new CListCtrlEx(this);
  day_->setObjectName("schedulerDay");
  day_->setSelectionMode(QAbstractItemView::SingleSelection);
  day_->setRootIsDecorated(false);
  day_->setHeaderLabels({"Time", "Event"});
  day_->header()->setSectionsClickable(false);
  day_->setMinimumWidth(300);
  // "Time" takes 5/20 of the width and "Event" 13/20, whatever the dialog's size.
  day_->SetColumnShares({5, 13}, 20);
  layout->addWidget(day_, 1);

  connect(new_, &QPushButton::clicked, this, &CSchedulerDlg::OnNew);
  connect(modify_, &QPushButton::clicked, this, &CSchedulerDlg::OnModify);
  connect(delete_, &QPushButton::clicked, this, &CSchedulerDlg::OnDelete);
  connect(run_, &QPushButton::clicked, this, &CSchedulerDlg::OnRun);
  connect(close, &QPushButton::clicked, this, &QDialog::reject);
  connect(calendar_, &QCalendarWidget::selectionChanged, this, &CSchedulerDlg::Fill);
  // The year and month arguments are dropped because Fill asks the calendar for the page itself.
  connect(calendar_, &QCalendarWidget::currentPageChanged, this, [this](int, int) { Fill(); });
  connect(day_, &QTreeWidget::itemSelectionChanged, this, &CSchedulerDlg::UpdateButtons);
  connect(day_, &QTreeWidget::itemDoubleClicked, this, [this]() {
    // As the button would, and not while it is disabled.
    if (SelectedId() >= 0) {
      if (modify_->isEnabled()) OnModify();
    } else if (new_->isEnabled()) {
      OnNew();
    }
  });
  resize(QSize(760, 420).expandedTo(sizeHint()));
}

void CSchedulerDlg::StartUnit(CHostUnit::HostBody body, const char* failureText, std::function<void(bool done)> then) {
  // Counted before the start, so no button can begin a second unit while this one is pending.
  ++unitsRunning_;
  UpdateButtons();
  unit_.Start(this, this,
              CHostUnit::OnHost([body = std::move(body)](CZentavelServer& host, CHostSession& unit) {
                // Any result of body other than 1 counts as not done.
                return body(host, unit) == 1 ? 1 : 0;
              }),
              [this, failureText, then = std::move(then)](const HostUnitResult& result) {
                // Decremented before then runs, because then may start a further unit, such as a
                // reload, which counts itself.
                --unitsRunning_;
                UpdateButtons();
                CHostUnit::Report(this, result, QString::fromLatin1(failureText));
                if (then) then(result.Done());
              });
}

void CSchedulerDlg::Reload(std::function<void(bool read)> then) {
  // Written on the unit's thread, read at its end.
  auto fresh = std::make_shared<CScheduleList>();
  // The body holds the list by shared pointer and not the dialog, so the list outlives a dialog
  // closed during the read.
  StartUnit([fresh](CZentavelServer& host, CHostSession& unit) { return host.GetSchedule(unit, fresh.get()); },
            kScheduleGetFailedText, [this, fresh, then = std::move(then)](bool read) {
              // After a failed read the previous schedule and its rows stay on view.
              if (read) {
                SetSchedule(*fresh);
                Fill();
              }
              if (then) then(read);
            });
}

void CSchedulerDlg::SetSchedule(const CScheduleList& schedule) {
  schedule_.RemoveAll();
  for (const CScheduledEvent& e : schedule) schedule_.Append(e);
}

void CSchedulerDlg::Fill() {
  // The month shown and the partly shown months around it.
  const QDate page(calendar_->yearShown(), calendar_->monthShown(), 1);
  // With March 2024 shown, the range runs from 1 February to 30 April.
  const QDate first = page.addMonths(-1);
  const QDate last = page.addMonths(2).addDays(-1);
  const ScheduleFill fill = FillSchedule(schedule_, first, last, calendar_->selectedDate());
  // A null date clears the formats of all days; without this, days whose events were deleted or
  // moved would stay bold.
  calendar_->setDateTextFormat(QDate(), QTextCharFormat());
  QTextCharFormat bold;
  bold.setFontWeight(QFont::Bold);
  for (const QDate& date : fill.markedDays) calendar_->setDateTextFormat(date, bold);
  int selected = 0;
  const std::vector<DayRow> rows = DayRows(fill.dayEvents, &selected);
  day_->setUpdatesEnabled(false);
  day_->clear();
  for (const DayRow& row : rows) {
    auto* item = new QTreeWidgetItem(QStringList{row.time, row.name});
    item->setData(0, Qt::UserRole, QVariant::fromValue<qlonglong>(row.id));
    day_->addTopLevelItem(item);
  }
  day_->setUpdatesEnabled(true);
  // The selection is set anew on every fill, so the user's earlier row is not kept.
  day_->SelectOnly(selected);
  day_->scrollToItem(day_->topLevelItem(selected));
  UpdateButtons();
}

// Gives -1 both for no selection and for an empty half-hour. The 64-bit type leaves room for -1
// beside every 32-bit event id.
int64_t CSchedulerDlg::SelectedId() const {
  const QList<QTreeWidgetItem*> items = day_->selectedItems();
  return items.isEmpty() ? -1 : items.first()->data(0, Qt::UserRole).toLongLong();
}

void CSchedulerDlg::UpdateButtons() {
  new_->setEnabled(unitsRunning_ == 0);
  const bool event = unitsRunning_ == 0 && SelectedId() >= 0;
  modify_->setEnabled(event);
  delete_->setEnabled(event);
  run_->setEnabled(event);
}

// Proposes a one-time event at the selected day and row. A row that already holds an event offers
// that event's own time, such as 09:10.
void CSchedulerDlg::OnNew() {
  const QList<QTreeWidgetItem*> items = day_->selectedItems();
  QTreeWidgetItem* row = items.isEmpty() ? day_->topLevelItem(0) : items.first();
  CScheduledEvent event;
  SYSTEMTIME start = At(calendar_->selectedDate(), 0, 0, 0);
  // If the text cannot be read as a time, start stays at midnight.
  if (row != nullptr) ApplyTimeText(row->text(0), &start);
  event.start = start;
  event.next = start;
  event.end = start;
  event.hasEnd = 0;
  event.type = RecurOnce;
  event.interval = 1;
  CEventDlg dialog(event, host_, this);
  if (dialog.exec() != QDialog::Accepted) return;
  CScheduledEvent saved = dialog.Event();
  saved.SetActive(true);
  // OnModify saves through the same host call, so the id is what tells a new event from an
  // existing one.
  saved.id = kNewEventId;
  // The event is captured by value, since the body runs on another thread and may outlast this
  // function.
  StartUnit([saved](CZentavelServer& host, CHostSession& unit) { return host.SaveScheduleEvent(unit, saved); },
            kScheduleAddFailedText, [this](bool done) {
              if (done) Reload();
            });
}

// Finds the event in the local list first, then reads it from the host into the same object, and
// opens the editor only once that read succeeded, so editing starts from the host's current data.
void CSchedulerDlg::OnModify() {
  const int64_t id = SelectedId();
  if (id < 0) return;
  auto event = std::make_shared<CScheduledEvent>();
  event->id = uint32_t(id);
  if (schedule_.Find(event.get()) != 1) {
    QMessageBox::warning(this, "Zentavel Console", kScheduleDetailsFailedText);
    return;
  }
  StartUnit([event](CZentavelServer& host, CHostSession& unit) { return host.GetScheduleEvent(unit, event.get()); },
            kScheduleDetailsFailedText, [this, event](bool read) {
              if (!read) return;
              CEventDlg dialog(*event, host_, this);
              if (dialog.exec() != QDialog::Accepted) return;
              CScheduledEvent saved = dialog.Event();
              // Saving makes the event active, even if it was inactive when read.
              saved.SetActive(true);
              StartUnit([saved](CZentavelServer& host, CHostSession& unit) { return host.SaveScheduleEvent(unit, saved); },
                        kScheduleModifyFailedText, [this](bool done) {
                          if (done) Reload();
                        });
            });
}

void CSchedulerDlg::OnDelete() {
  const int64_t id = SelectedId();
  if (id < 0) return;
  CScheduledEvent event;
  event.id = uint32_t(id);
  // Find takes the id from the event and fills in the rest, which supplies the name for the
  // question.
  if (schedule_.Find(&event) != 1) return;
  // Escape counts as No here, so only an explicit Yes goes on to the host.
  if (QMessageBox::question(this, "Zentavel Console", WithName(kScheduleConfirmDeleteText, event.name),
                            QMessageBox::Yes | QMessageBox::No) == QMessageBox::No) {
    return;
  }
  const uint32_t eventId = event.id;
  StartUnit([eventId](CZentavelServer& host, CHostSession& unit) { return host.DeleteScheduleEvent(unit, eventId); },
            kScheduleDeleteFailedText, [this](bool done) {
              if (done) Reload();
            });
}

// Follows the same steps as OnDelete. The reload afterwards picks up whatever the run changed in
// the schedule.
void CSchedulerDlg::OnRun() {
  const int64_t id = SelectedId();
  if (id < 0) return;
  CScheduledEvent event;
  event.id = uint32_t(id);
  if (schedule_.Find(&event) != 1) return;
  if (QMessageBox::question(this, "Zentavel Console", WithName(kScheduleConfirmRunText, event.name),
                            QMessageBox::Yes | QMessageBox::No) == QMessageBox::No) {
    return;
  }
  const uint32_t eventId = event.id;
  StartUnit([eventId](CZentavelServer& host, CHostSession& unit) { return host.RunScheduleEvent(unit, eventId); },
            kScheduleRunFailedText, [this](bool done) {
              if (done) Reload();
            });
}

void RunSchedulerDialog(const CHostUnit& unit, QWidget* parent) {
  // A hung unit ends the call here, before any read is started.
  if (unit.ShowIfHung()) return;
  // Written on the unit's thread, read at its end.
  auto fresh = std::make_shared<CScheduleList>();
  unit.Start(
      parent, parent,
      CHostUnit::OnHost([fresh](CZentavelServer& host, CHostSession& session) {
        return host.GetSchedule(session, fresh.get()) == 1 ? 1 : 0;
      }),
      [unit, parent, fresh](const HostUnitResult& result) {
        CHostUnit::Report(parent, result, QString::fromLatin1(kScheduleGetFailedText));
        if (!result.Done()) return;
        // The dialog lives on this callback's stack and exec blocks until it closes. It gets the
        // schedule already read, so it opens filled without a second request.
        CSchedulerDlg dialog(unit, parent);
        dialog.SetSchedule(*fresh);
        dialog.Fill();
        dialog.exec();
      });
}
