// CSchedulerDlg "Scheduler": one host's scheduled events. A month calendar marks in bold
// the days on which events occur (for the months shown, refilled when the month changes);
// the day view shows the selected day as 48 half-hour rows with the events that fall into
// them. New, Modify, Delete and Do Now go to the agent at once, and the whole schedule is
// read again after each change, so the dialog always shows the agent's state.
//
// Object names: "schedulerDialog", "schedulerCalendar", "schedulerDay", "schedulerNew",
// "schedulerModify", "schedulerDelete", "schedulerRun", "schedulerClose".
//
// Each request (with the reload after a change, each of its own) is a unit of work of the
// dialog's host (CHostUnit), off the window thread: it goes to that host whichever host
// the connection served, and a failure's box adds what the connection or the agent said.
// The dialog goes on at each unit's end; while one runs, New, Modify, Delete and Do Now
// are disabled. A dialog closed meanwhile hears nothing more.
//
// UI thread only.
#pragma once

#include <functional>
#include <memory>
#include <set>
#include <vector>

#include <QDate>
#include <QDialog>

#include "console/app/sheets/host_unit.h"
#include "console/zentavel_server.h"
#include "shared/scheduled_event.h"

class QCalendarWidget;
class QPushButton;
class CListCtrlEx;

// What the dialog shows for a range of days: the days with occurrences and the selected
// day's occurrences (copies, in schedule order, their next time the occurrence).
struct ScheduleFill {
  std::set<QDate> markedDays;
  std::vector<CScheduledEvent> dayEvents;
};
// Every event from its start on, whatever its active flag, until its end.
ScheduleFill FillSchedule(const CScheduleList& schedule, const QDate& first, const QDate& last, const QDate& day);

// One row of the day view: its time text and its event id (-1 for an empty half-hour).
struct DayRow {
  QString time;
  QString name;
  int64_t id;
};
std::vector<DayRow> DayRows(const std::vector<CScheduledEvent>& dayEvents, int* selected);

class CSchedulerDlg : public QDialog {
  Q_OBJECT

 public:
  // REQUIRES: the schedule was read (Reload, or SetSchedule) before it is shown.
  CSchedulerDlg(const CHostUnit& unit, QWidget* parent);
  // Starts the reading of the host's schedule and returns at once. At its end the dialog
  // shows it (SetSchedule, Fill), or the message box says why it could not be read; then
  // (may be empty) hears whether it was read.
  void Reload(std::function<void(bool read)> then = {});
  // Takes a schedule read from the host.
  void SetSchedule(const CScheduleList& schedule);
  void Fill();

 private:
  // Starts body as a unit of work of the host with the buttons disabled. At its end (while
  // the dialog lives) the buttons come back, a failure shows the box with failureText,
  // and then hears whether it was done.
  void StartUnit(CHostUnit::HostBody body, const char* failureText, std::function<void(bool done)> then);
  void UpdateButtons();
  int64_t SelectedId() const;
  void OnNew();
  void OnModify();
  void OnDelete();
  void OnRun();

  const CHostUnit unit_;
  const std::shared_ptr<CZentavelServer> host_;  // its game servers are the targets offered
  CScheduleList schedule_;
  QCalendarWidget* calendar_;
  int unitsRunning_ = 0;  // units of the dialog that have not ended: no button starts another
  CListCtrlEx* day_;
  QPushButton* new_;
  QPushButton* modify_;
  QPushButton* delete_;
  QPushButton* run_;
};

// Starts the reading of the unit's host's schedule and returns at once; once it ended the
// scheduler opens for that host (else the message box says why it could not be read).
// Nothing opens once parent is gone.
void RunSchedulerDialog(const CHostUnit& unit, QWidget* parent);
