// The scheduler's event dialogs: "Event Properties" (CEventDlg: description, start,
// recurrence text, and the script with its Command helper), "Event Recurrence"
// (CRecurrenceDlg) and "Command" (CCommandDlg: target game servers and parameters).
//
// Object names: "eventDialog", "eventDescription", "eventDate", "eventTime",
// "eventRecurrenceText", "eventRecurrenceModify", "eventCommandList", "eventCommandAdd",
// "eventScript", "eventOk", "eventCancel"; "recurrenceDialog", "recurrenceTime",
// "recurrenceOnce", "recurrenceDaily", "recurrenceWeekly", "recurrenceEvery",
// "recurrenceDays", "recurrenceWeekdays", "recurrenceWeekends", "recurrenceWeeks",
// "recurrenceDay0" .. "recurrenceDay6" (Sunday .. Saturday), "recurrenceStart",
// "recurrenceNoEnd", "recurrenceEndBy", "recurrenceEnd", "recurrenceOk"; "commandDialog",
// "commandTargets", "commandParam0" .. "commandParam2", "commandOk".
//
// UI thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <QDate>
#include <QDialog>

#include "console/zentavel_server.h"
#include "shared/scheduled_event.h"

class QCheckBox;
class QComboBox;
class QDateEdit;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QWidget;
class CListCtrlEx;

// The scheduler's texts, under their string ids.
inline constexpr char kScheduleGetFailedText[] = "Failed to get Zentavel schedule.";     // 156
inline constexpr char kScheduleModifyFailedText[] = "Failed to modify scheduled event."; // 157
inline constexpr char kScheduleAddFailedText[] = "Failed to add scheduled event.";       // 158
inline constexpr char kScheduleConfirmDeleteText[] = "Delete event '%s'?";               // 159
inline constexpr char kScheduleDeleteFailedText[] = "Failed to delete scheduled event."; // 160
inline constexpr char kScheduleDetailsFailedText[] = "Failed to get item details.";      // 161
inline constexpr char kInvalidTimeText[] = "Invalid time entered.";                      // 162
inline constexpr char kAllServersTargetText[] = "(All servers)";                         // 163
inline constexpr char kScheduleConfirmRunText[] = "Perform task '%s' now?";              // 164
inline constexpr char kScheduleRunFailedText[] = "Failed to execute item.";              // 165
inline constexpr char kEndBeforeStartText[] = "The end date occurs before the start date.";  // 1303
// Refusals of events the agent could never run.
inline constexpr char kNoWeekdayText[] = "Choose at least one day of the week.";
inline constexpr char kZeroIntervalText[] = "The interval must be at least 1.";
inline constexpr char kNoTargetText[] = "Choose at least one target server.";

// SYSTEMTIME and Qt dates.
QDate DateOf(const SYSTEMTIME& st);
void SetDate(SYSTEMTIME* st, const QDate& date);
// The time of day without seconds in the user's locale, and the 48 half-hour times.
QString TimeText(const SYSTEMTIME& st);
QStringList HalfHourTimes();
// Applies a time text's hours, minutes and seconds to *st; false (st unchanged) for a text
// that is no time.
bool ApplyTimeText(const QString& text, SYSTEMTIME* st);

// "Occurs ..." for the event's type (empty for an unknown one).
QString RecurrenceText(const CScheduledEvent& event);
// The weekday mask's names, Sunday first: "Monday, Tuesday and Friday".
QString WeekdayNames(uint32_t mask);
// A script line: Command("T") or Command("T", "p1", ...), the targets joined by ", " as
// they are, each value escaped for a double-quoted string.
std::string BuildCommandLine(const std::string& command, const std::vector<std::string>& targets,
                             const std::vector<std::string>& values);

class CRecurrenceDlg : public QDialog {
  Q_OBJECT

 public:
  CRecurrenceDlg(const CScheduledEvent& event, QWidget* parent);
  const CScheduledEvent& Event() const { return event_; }
  void accept() override;

 private:
  void UpdatePanels();
  // The controls into a copy of the event; false with the refusal's text.
  bool Save(CScheduledEvent* event, QString* refusal) const;

  CScheduledEvent event_;
  QComboBox* time_;
  QRadioButton* once_;
  QRadioButton* daily_;
  QRadioButton* weekly_;
  QWidget* dailyPanel_;
  QWidget* weeklyPanel_;
  QGroupBox* range_;
  QRadioButton* every_;
  QLineEdit* days_;
  QRadioButton* weekdays_;
  QRadioButton* weekends_;
  QLineEdit* weeks_;
  QCheckBox* day_[7];
  QDateEdit* start_;
  QRadioButton* noEnd_;
  QRadioButton* endBy_;
  QDateEdit* end_;
};

class CCommandDlg : public QDialog {
  Q_OBJECT

 public:
  CCommandDlg(const CZentavelServer& host, const QString& caption, int paramCount, const QStringList& labels,
              QWidget* parent);
  const std::vector<std::string>& Targets() const { return targets_; }
  const std::vector<std::string>& Values() const { return values_; }
  void accept() override;

 private:
  int paramCount_;
  CListCtrlEx* targetList_;
  QComboBox* params_[3];
  std::vector<std::string> targets_;
  std::vector<std::string> values_;
};

class CEventDlg : public QDialog {
  Q_OBJECT

 public:
  CEventDlg(const CScheduledEvent& event, std::shared_ptr<const CZentavelServer> host, QWidget* parent);
  const CScheduledEvent& Event() const { return event_; }
  void accept() override;

 private:
  void ShowStart();
  // The recurrence text for the start that the date and time controls show.
  void ShowRecurrence();
  void OnModifyRecurrence();
  void OnAddCommand();

  CScheduledEvent event_;
  std::shared_ptr<const CZentavelServer> host_;
  QLineEdit* description_;
  QDateEdit* date_;
  QComboBox* time_;
  QLabel* recurrence_;
  QComboBox* commands_;
  QPlainTextEdit* script_;
  QPushButton* ok_;
};
