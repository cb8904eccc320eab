/*
 * Edits one scheduled event through three dialogs, with helpers that turn its times, weekdays and
 * commands into text and back. CEventDlg works on its own copy of the event; it hands a further
 * copy, with the start from its controls, to CRecurrenceDlg and takes the result back when that is
 * accepted. CCommandDlg collects targets and values, which BuildCommandLine turns into a line for
 * the script. Input is checked in each accept, which keeps its dialog open on a refusal, so a
 * caller should read the results after Accepted.
 */
#include "console/app/scheduler/event_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "console/app/sheets/game_address_dialog.h"
#include "widgets/list_ctrl_ex.h"
#include "shared/text_utils.h"

namespace {

// The index is both the bit in weekdayMask and the wDayOfWeek number, with Sunday as 0: Monday is
// bit 1, so a mask of 2 means Mondays. kDayBoxTexts must keep the same order.
constexpr const char* kWeekdayNames[7] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
constexpr const char* kDayBoxTexts[7] = {"S&unday", "&Monday", "&Tuesday", "W&ednesday", "T&hursday", "&Friday", "Satu&rday"};

// params says how many of the labels count; the remaining ones are empty. CCommandDlg has three
// parameter fields, so three is the limit.
struct CommandRow {
  const char* name;
  int params;
  const char* labels[3];
};
// The command combo box is filled in this order and its index is used to look the row up again.
// OnAddCommand clamps that index to 0..3, so a change in the number of rows must be made there
// too.
constexpr CommandRow kCommands[] = {
    {"SetProperty", 2, {"Name:", "Value:", ""}},
    {"Start", 0, {"", "", ""}},
    {"Stop", 0, {"", "", ""}},
    {"WriteConsole", 1, {"Text:", "", ""}},
};

QString DateText(const SYSTEMTIME& st) {
  char text[100] = {};
  FormatDateText(st, text, sizeof text, true);
  return QString::fromLatin1(text);
}

// which must be one of the box's own buttons: for any other, button() returns null and setting the
// name would crash.
QPushButton* Button(QDialogButtonBox* box, QDialogButtonBox::StandardButton which, const char* name) {
  QPushButton* button = box->button(which);
  button->setObjectName(name);
  return button;
}

}  // namespace

// A SYSTEMTIME without a real date, such as a zeroed one, gives an invalid QDate.
QDate DateOf(const SYSTEMTIME& st) { return QDate(st.wYear, st.wMonth, st.wDay); }

// The time of day is left alone, so date and time can be set separately. Qt counts Monday as 1 up
// to Sunday as 7, while SYSTEMTIME has Sunday as 0: the remainder turns 7 into 0 and keeps 1 to 6.
void SetDate(SYSTEMTIME* st, const QDate& date) {
  st->wYear = uint16_t(date.year());
  st->wMonth = uint16_t(date.month());
  st->wDay = uint16_t(date.day());
  st->wDayOfWeek = uint16_t(date.dayOfWeek() % 7);
}

// The time boxes are filled with this text and ApplyTimeText reads it back on OK, so the two
// formats must stay compatible.
QString TimeText(const SYSTEMTIME& st) {
  char text[100] = {};
  FormatTimeText(st, text, sizeof text, true);
  return QString::fromLatin1(text);
}

// Slot 27, for example, gives hour 13 and minute 30, and the last slot, 47, gives 23:30. The fixed
// date merely makes the structure a valid one for the formatter.
QStringList HalfHourTimes() {
  QStringList times;
  SYSTEMTIME st{};
  st.wYear = 2000;
  st.wMonth = 1;
  st.wDay = 1;
  for (int slot = 0; slot < 48; ++slot) {
    st.wHour = uint16_t(slot / 2);
    st.wMinute = uint16_t(slot % 2 * 30);
    times << TimeText(st);
  }
  return times;
}

// Parses into a copy, so a text that is no time leaves *st as it was. Callers put the date in with
// SetDate first, since the parse starts from what *st holds.
bool ApplyTimeText(const QString& text, SYSTEMTIME* st) {
  SYSTEMTIME parsed = *st;
  if (ParseDateTimeText(text.toLatin1().constData(), 0, nullptr, &parsed, true, false) != 1) return false;
  *st = parsed;
  return true;
}

// Bits 1, 3 and 5 (mask 0x2A) give "Monday, Wednesday and Friday"; bits above 6 are ignored.
QString WeekdayNames(uint32_t mask) {
  QStringList names;
  for (int day = 0; day < 7; ++day) {
    if ((mask & (1u << day)) != 0) names << kWeekdayNames[day];
  }
  // No name gives an empty text and one name stands alone; takeLast below also needs a list that
  // is not empty.
  if (names.size() < 2) return names.join("");
  const QString last = names.takeLast();
  return names.join(", ") + " and " + last;
}

// An unknown type gives an empty text. The end date is not mentioned, even when the event has one.
QString RecurrenceText(const CScheduledEvent& event) {
  const QString time = TimeText(event.start);
  const QString date = DateText(event.start);
  switch (event.type) {
    case RecurOnce:
      return QString("Occurs once at %1 on %2.").arg(time, date);
    case RecurDaily:
      return QString("Occurs every %1 day(s) at %2 starting on %3.").arg(event.interval).arg(time, date);
    case RecurWeekdays:
      return QString("Occurs weekdays at %1 starting on %2.").arg(time, date);
    case RecurWeekends:
      return QString("Occurs Saturdays and Sundays at %1 starting on %2.").arg(time, date);
    case RecurWeekly:
      // The first arg fills %1, and the second call fills the three remaining places at once. An
      // interval of 2 with mask 0x2A reads "Occurs every 2 week(s) on Monday, Wednesday and Friday
      // at ...".
      return QString("Occurs every %1 week(s) on %2 at %3 starting on %4.")
          .arg(event.interval)
          .arg(WeekdayNames(event.weekdayMask), time, date);
    default:
      return QString();
  }
}

// The targets share one quoted argument while each value gets its own: WriteConsole with targets A
// and B and the value hi becomes WriteConsole("A, B", "hi"). Without values, Start for A is
// Start("A").
std::string BuildCommandLine(const std::string& command, const std::vector<std::string>& targets,
                             const std::vector<std::string>& values) {
  std::string t;
  for (size_t i = 0; i < targets.size(); ++i) t += (i > 0 ? ", " : "") + targets[i];
  std::string line = command + "(\"" + t + "\"";
  for (const std::string& value : values) {
    // Leaves room for each character to be doubled by escaping, plus the closing zero: a value of
    // five quotes gets 11 bytes.
    std::vector<char> escaped(2 * value.size() + 1);
    EscapeQuotes(value.c_str(), escaped.data(), escaped.size());
    line += ", \"" + std::string(escaped.data()) + "\"";
  }
  return line + ")";
}

// ---- Event Recurrence ----

CRecurrenceDlg::CRecurrenceDlg(const CScheduledEvent& event, QWidget* parent) : QDialog(parent), event_(event) {
  setObjectName("recurrenceDialog");
  setWindowTitle("Event Recurrence");
  auto* layout = new QVBoxLayout(this);
  auto* top = new QHBoxLayout;
  auto* startLabel = new QLabel("&Start at:", this);
  top->addWidget(startLabel);
  time_ = new QComboBox(this);
  time_->setObjectName("recurrenceTime");
  time_->setEditable(true);
  time_->addItems(HalfHourTimes());
  startLabel->setBuddy(time_);
  top->addWidget(time_);
  top->addStretch(1);
  layout->addLayout(top);

  auto* pattern = new QGroupBox("Recurrence pattern", this);
  auto* patternLayout = new QHBoxLayout(pattern);
  auto* kinds = new QVBoxLayout;
  // Radio buttons with the same parent exclude each other. These three belong to pattern, the
  // daily choices to dailyPanel_ and the end choices to range_; giving them another parent would
  // merge the groups.
  once_ = new QRadioButton("&Once", pattern);
  daily_ = new QRadioButton("D&aily", pattern);
  weekly_ = new QRadioButton("Wee&kly", pattern);
  once_->setObjectName("recurrenceOnce");
  daily_->setObjectName("recurrenceDaily");
  weekly_->setObjectName("recurrenceWeekly");
  kinds->addWidget(once_);
  kinds->addWidget(daily_);
  kinds->addWidget(weekly_);
  patternLayout->addLayout(kinds);
  // Keeps out anything but digits, yet 0 can be entered and the field can be left empty, so Save
  // still has to check the interval.
  auto* digits = new QIntValidator(0, 9999, this);
  dailyPanel_ = new QWidget(pattern);
  auto* dailyLayout = new QVBoxLayout(dailyPanel_);
  auto* everyRow = new QHBoxLayout;
  every_ = new QRadioButton("&Every", dailyPanel_);
  every_->setObjectName("recurrenceEvery");
  days_ = new QLineEdit(dailyPanel_);
  days_->setObjectName("recurrenceDays");
  days_->setValidator(digits);
  days_->setMaximumWidth(days_->fontMetrics().horizontalAdvance("00000") + 12);
  everyRow->addWidget(every_);
  everyRow->addWidget(days_);
  everyRow->addWidget(new QLabel("day(s)", dailyPanel_));
  everyRow->addStretch(1);
  dailyLayout->addLayout(everyRow);
  weekdays_ = new QRadioButton("Weekda&ys", dailyPanel_);
  weekdays_->setObjectName("recurrenceWeekdays");
  weekends_ = new QRadioButton("Weeke&nds", dailyPanel_);
  weekends_->setObjectName("recurrenceWeekends");
  dailyLayout->addWidget(weekdays_);
  dailyLayout->addWidget(weekends_);
  weeklyPanel_ = new QWidget(pattern);
  auto* weeklyLayout = new QVBoxLayout(weeklyPanel_);
  auto* weeksRow = new QHBoxLayout;
  weeks_ = new QLineEdit(weeklyPanel_);
  weeks_->setObjectName("recurrenceWeeks");
  weeks_->setValidator(digits);
  weeks_->setMaximumWidth(weeks_->fontMetrics().horizontalAdvance("00000") + 12);
  weeksRow->addWidget(new QLabel("Every", weeklyPanel_));
  weeksRow->addWidget(weeks_);
  weeksRow->addWidget(new QLabel("week(s)", weeklyPanel_));
  weeksRow->addStretch(1);
  weeklyLayout->addLayout(weeksRow);
  auto* dayGrid = new QHBoxLayout;
  // The index is the weekday's mask bit, on which both the loading below and Save rely.
  for (int d = 0; d < 7; ++d) {
    day_[d] = new QCheckBox(kDayBoxTexts[d], weeklyPanel_);
    day_[d]->setObjectName(QString("recurrenceDay%1").arg(d));
    dayGrid->addWidget(day_[d]);
  }
  weeklyLayout->addLayout(dayGrid);
  patternLayout->addWidget(dailyPanel_);
  patternLayout->addWidget(weeklyPanel_);
  layout->addWidget(pattern);

  range_ = new QGroupBox("Recurrence range", this);
  auto* rangeLayout = new QFormLayout(range_);
  start_ = new QDateEdit(range_);
  start_->setObjectName("recurrenceStart");
  start_->setCalendarPopup(true);
  rangeLayout->addRow("St&art:", start_);
  noEnd_ = new QRadioButton("No end &date", range_);
  noEnd_->setObjectName("recurrenceNoEnd");
  endBy_ = new QRadioButton("End &by:", range_);
  endBy_->setObjectName("recurrenceEndBy");
  end_ = new QDateEdit(range_);
  end_->setObjectName("recurrenceEnd");
  end_->setCalendarPopup(true);
  rangeLayout->addRow(noEnd_);
  rangeLayout->addRow(endBy_, end_);
  layout->addWidget(range_);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  Button(buttons, QDialogButtonBox::Ok, "recurrenceOk");
  Button(buttons, QDialogButtonBox::Cancel, "recurrenceCancel");
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);

  // Load.
  time_->setEditText(TimeText(event_.start));
  // Both fields start at 1 and the switch overwrites the one in use, so turning to the other kind
  // begins with an interval that Save accepts.
  days_->setText("1");
  weeks_->setText("1");
  // An event without weekdays gets the day of its start ticked, so that turning to Weekly finds a
  // day chosen. A start on a Wednesday gives 1 << 3, which is 8; Sunday, 7 in Qt, becomes bit 0.
  const uint32_t mask = event_.weekdayMask != 0 ? event_.weekdayMask : (1u << (DateOf(event_.start).dayOfWeek() % 7));
  for (int d = 0; d < 7; ++d) day_[d]->setChecked((mask & (1u << d)) != 0);
  switch (event_.type) {
    case RecurDaily:
      daily_->setChecked(true);
      every_->setChecked(true);
      days_->setText(QString::number(event_.interval));
      break;
    case RecurWeekdays:
      daily_->setChecked(true);
      weekdays_->setChecked(true);
      break;
    case RecurWeekends:
      daily_->setChecked(true);
      weekends_->setChecked(true);
      break;
    case RecurWeekly:
      weekly_->setChecked(true);
      weeks_->setText(QString::number(event_.interval));
      break;
    // Once, and a type not known here, land on this branch. every_ is checked as well, so the
    // daily panel has a choice ready if the user turns to Daily.
    default:
      once_->setChecked(true);
      every_->setChecked(true);
      break;
  }
  start_->setDate(DateOf(event_.start));
  if (event_.hasEnd != 0) {
    endBy_->setChecked(true);
    end_->setDate(DateOf(event_.end));
  } else {
    noEnd_->setChecked(true);
    end_->setDate(DateOf(event_.start));
  }
  // Set by hand because the toggled signal is connected after the loading above and has missed the
  // initial state; UpdatePanels is called once below for the same reason.
  end_->setEnabled(event_.hasEnd != 0);
  connect(endBy_, &QRadioButton::toggled, end_, &QWidget::setEnabled);
  // A switch fires this twice, for the button going off and for the one coming on; that does no
  // harm, as UpdatePanels merely reads the buttons.
  for (QRadioButton* b : {once_, daily_, weekly_}) connect(b, &QRadioButton::toggled, this, [this]() { UpdatePanels(); });
  UpdatePanels();
}

// Hidden panels keep their entries, so switching the kind back and forth loses nothing. Save
// therefore goes by the radio buttons and not by what is visible.
void CRecurrenceDlg::UpdatePanels() {
  dailyPanel_->setVisible(daily_->isChecked());
  weeklyPanel_->setVisible(weekly_->isChecked());
  range_->setVisible(!once_->isChecked());
}

// Fills a copy and assigns it to *event at the very end, so a refusal, explained in *refusal,
// leaves the event unchanged. Fields that the chosen kind does not use keep their former values,
// such as the weekdays of a daily event.
bool CRecurrenceDlg::Save(CScheduledEvent* event, QString* refusal) const {
  CScheduledEvent e = *event;
  e.hasEnd = endBy_->isChecked() ? 1 : 0;
  SetDate(&e.end, end_->date());
  if (once_->isChecked()) {
    e.type = RecurOnce;
    // The range is hidden for Once but endBy_ may still be checked in it, so the value taken from
    // it above is overruled.
    e.hasEnd = 0;
  } else if (daily_->isChecked()) {
    if (every_->isChecked()) {
      e.type = RecurDaily;
      // An empty field converts to 0 and is refused below together with a typed 0.
      e.interval = days_->text().toUInt();
    } else if (weekdays_->isChecked()) {
      e.type = RecurWeekdays;
    } else if (weekends_->isChecked()) {
      e.type = RecurWeekends;
    }
  } else if (weekly_->isChecked()) {
    e.type = RecurWeekly;
    e.interval = weeks_->text().toUInt();
    // The copy still holds the old days; without the reset, a day that was unticked would stay in
    // the mask.
    e.weekdayMask = 0;
    for (int d = 0; d < 7; ++d) {
      if (day_[d]->isChecked()) e.weekdayMask |= 1u << d;
    }
  }
  // An event that can never run again is refused rather than stored.
  if ((e.type == RecurDaily || e.type == RecurWeekly) && e.interval == 0) {
    *refusal = kZeroIntervalText;
    return false;
  }
  if (e.type == RecurWeekly && (e.weekdayMask & kWeekdayMaskAll) == 0) {
    *refusal = kNoWeekdayText;
    return false;
  }
  // Once takes no interval from the controls, so an event that came with 0 is given 1 here instead
  // of being refused.
  if (e.type == RecurOnce && e.interval == 0) e.interval = 1;
  SetDate(&e.start, start_->date());
  if (!ApplyTimeText(time_->currentText(), &e.start)) {
    *refusal = kInvalidTimeText;
    return false;
  }
  // The end takes the start's time of day, so that the comparison comes down to the dates. With a
  // start on 1 May at 14:00:00.000, an end on 1 May is equal and passes, while one on 30 April is
  // refused.
  e.end.wHour = e.start.wHour;
  e.end.wMinute = e.start.wMinute;
  e.end.wSecond = e.start.wSecond;
  e.end.wMilliseconds = 0;
  if (e.type != RecurOnce && e.hasEnd != 0 && CompareSystemTimes(e.end, e.start) < 0) {
    *refusal = kEndBeforeStartText;
    return false;
  }
  *event = e;
  return true;
}

// Save writes into event_ itself, which it leaves alone when it refuses; the dialog then stays
// open with the entries as typed.
void CRecurrenceDlg::accept() {
  QString refusal;
  if (!Save(&event_, &refusal)) {
    QMessageBox::warning(this, "Zentavel Console", refusal);
    return;
  }
  QDialog::accept();
}

// ---- Command ----

CCommandDlg::CCommandDlg(const CZentavelServer& host, const QString& caption, int paramCount,
                         const QStringList& labels, QWidget* parent)
    : QDialog(parent), paramCount_(std::clamp(paramCount, 0, 3)) {
  setObjectName("commandDialog");
  setWindowTitle(caption);
  auto* layout = new QVBoxLayout(this);
  auto* targetLabel = new QLabel("&Target servers:", this);
  layout->addWidget(targetLabel);
  targetList_ = new CListCtrlEx(this);
  targetLabel->setBuddy(targetList_);
  targetList_->setObjectName("commandTargets");
  targetList_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  targetList_->setHeaderLabels({"Address", "Name"});
  targetList_->SetColumnShares({1, 1});
  targetList_->setRootIsDecorated(false);
  // The first column is what accept stores as the target, so this row's text goes into the command
  // as it stands, just like the addresses in the rows below.
  targetList_->addTopLevelItem(new QTreeWidgetItem(QStringList{kAllServersTargetText, ""}));
  for (const auto& server : host.GetGameServers()) {
    targetList_->addTopLevelItem(new QTreeWidgetItem(
        QStringList{QString::fromStdString(FormatGameServerAddr(server->GetAddress(), server->GetPort())),
                    QString::fromLatin1(server->GetProperty("Host Name").c_str())}));
  }
  layout->addWidget(targetList_);
  auto* form = new QFormLayout;
  // The three fields are created whatever the command needs and the surplus ones are hidden, so
  // params_ has no null entry. A label list that is too short gives empty labels.
  for (int i = 0; i < 3; ++i) {
    params_[i] = new QComboBox(this);
    params_[i]->setObjectName(QString("commandParam%1").arg(i));
    params_[i]->setEditable(true);
    params_[i]->setInsertPolicy(QComboBox::InsertAlphabetically);
    auto* label = new QLabel(i < labels.size() ? labels[i] : QString(), this);
    form->addRow(label, params_[i]);
    label->setVisible(i < paramCount_);
    params_[i]->setVisible(i < paramCount_);
  }
  layout->addLayout(form);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  Button(buttons, QDialogButtonBox::Ok, "commandOk");
  Button(buttons, QDialogButtonBox::Cancel, "commandCancel");
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);
  resize(QSize(420, 320).expandedTo(sizeHint()));
}

// Targets come out in row order, not in the order of the clicks. If the first row is selected
// along with single servers, its text and their addresses are all stored.
void CCommandDlg::accept() {
  targets_.clear();
  for (int row = 0; row < targetList_->topLevelItemCount(); ++row) {
    QTreeWidgetItem* item = targetList_->topLevelItem(row);
    if (item->isSelected()) targets_.push_back(item->text(0).toStdString());
  }
  // A command without a target would run on nothing.
  if (targets_.empty()) {
    QMessageBox::warning(this, "Zentavel Console", kNoTargetText);
    return;
  }
  values_.clear();
  // Values are cut to 1023 characters and converted to Latin-1, so characters outside that set are
  // not preserved.
  for (int i = 0; i < paramCount_; ++i) values_.push_back(params_[i]->currentText().left(1023).toLatin1().toStdString());
  QDialog::accept();
}

// ---- Event Properties ----

CEventDlg::CEventDlg(const CScheduledEvent& event, std::shared_ptr<const CZentavelServer> host, QWidget* parent)
    : QDialog(parent), event_(event), host_(std::move(host)) {
  setObjectName("eventDialog");
  setWindowTitle("Event Properties");
  auto* layout = new QFormLayout(this);
  description_ = new QLineEdit(this);
  description_->setObjectName("eventDescription");
  description_->setMaxLength(255);
  layout->addRow("&Description:", description_);
  auto* startRow = new QHBoxLayout;
  date_ = new QDateEdit(this);
  date_->setObjectName("eventDate");
  date_->setCalendarPopup(true);
  time_ = new QComboBox(this);
  time_->setObjectName("eventTime");
  time_->setEditable(true);
  time_->addItems(HalfHourTimes());
  startRow->addWidget(date_);
  startRow->addWidget(time_);
  auto* startLabel = new QLabel("&Start at:", this);
  startLabel->setBuddy(date_);
  layout->addRow(startLabel, startRow);
  auto* recurrenceRow = new QHBoxLayout;
  recurrence_ = new QLabel(this);
  recurrence_->setObjectName("eventRecurrenceText");
  recurrence_->setWordWrap(true);
  auto* modify = new QPushButton("&Modify...", this);
  modify->setObjectName("eventRecurrenceModify");
  recurrenceRow->addWidget(recurrence_, 1);
  recurrenceRow->addWidget(modify);
  layout->addRow("Recurrence:", recurrenceRow);
  auto* commandRow = new QHBoxLayout;
  commands_ = new QComboBox(this);
  commands_->setObjectName("eventCommandList");
  for (const CommandRow& row : kCommands) commands_->addItem(row.name);
  auto* add = new QPushButton("&Add...", this);
  add->setObjectName("eventCommandAdd");
  commandRow->addWidget(commands_, 1);
  commandRow->addWidget(add);
  auto* commandLabel = new QLabel("&Commands:", this);
  commandLabel->setBuddy(commands_);
  layout->addRow(commandLabel, commandRow);
  script_ = new QPlainTextEdit(this);
  script_->setObjectName("eventScript");
  layout->addRow(script_);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  // Has to be assigned before the description is loaded further down, because the textChanged
  // handler uses it.
  ok_ = Button(buttons, QDialogButtonBox::Ok, "eventOk");
  Button(buttons, QDialogButtonBox::Cancel, "eventCancel");
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addRow(buttons);
  connect(modify, &QPushButton::clicked, this, &CEventDlg::OnModifyRecurrence);
  connect(add, &QPushButton::clicked, this, &CEventDlg::OnAddCommand);
  connect(description_, &QLineEdit::textChanged, this, [this](const QString& text) { ok_->setEnabled(!text.isEmpty()); });
  connect(date_, &QDateEdit::dateChanged, this, [this]() { ShowRecurrence(); });
  connect(time_, &QComboBox::editTextChanged, this, [this]() { ShowRecurrence(); });

  description_->setText(QString::fromLatin1(event_.name));
  // A missing script (null) loads as an empty text, and at most 31999 characters are shown.
  script_->setPlainText(QString::fromLatin1(event_.GetScriptText() != nullptr ? event_.GetScriptText() : "").left(31999));
  ShowStart();
  // Needed for an event without a name: setting an empty text on an empty field sends no
  // textChanged, and OK would stay enabled.
  ok_->setEnabled(!description_->text().isEmpty());
  resize(QSize(480, 360).expandedTo(sizeHint()));
}

// Setting the date and the time triggers ShowRecurrence on the way, at first with the new date and
// the old time. The sentence is therefore written last, straight from event_.
void CEventDlg::ShowStart() {
  date_->setDate(DateOf(event_.start));
  time_->setEditText(TimeText(event_.start));
  recurrence_->setText(RecurrenceText(event_));
}

// Runs on each date change and each edit of the time, so it works on a copy; event_ receives the
// start later, in accept or from the recurrence dialog.
void CEventDlg::ShowRecurrence() {
  // The start as the controls show it; a text that is no time (yet) keeps the last one.
  CScheduledEvent shown = event_;
  SetDate(&shown.start, date_->date());
  if (!ApplyTimeText(time_->currentText(), &shown.start)) return;
  recurrence_->setText(RecurrenceText(shown));
}

// The start in the controls may be newer than the one in event_, so it goes into the copy that the
// dialog edits. Cancel leaves everything as it was. After OK the start controls are reloaded, but
// not the description and script, whose edits exist only in their fields until accept.
void CEventDlg::OnModifyRecurrence() {
  CScheduledEvent copy = event_;
  SetDate(&copy.start, date_->date());
  if (!ApplyTimeText(time_->currentText(), &copy.start)) {
    QMessageBox::warning(this, "Zentavel Console", kInvalidTimeText);
    return;
  }
  CRecurrenceDlg dialog(copy, this);
  if (dialog.exec() != QDialog::Accepted) return;
  event_ = dialog.Event();
  ShowStart();
}

void CEventDlg::OnAddCommand() {
  // An index of -1, meaning no current entry, becomes row 0, and 3 is the last of the four rows.
  // host_ is dereferenced below, so adding a command needs a host.
  const CommandRow& row = kCommands[std::clamp(commands_->currentIndex(), 0, 3)];
  CCommandDlg dialog(*host_, QString("Add command: %1").arg(row.name), row.params,
                     {row.labels[0], row.labels[1], row.labels[2]}, this);
  if (dialog.exec() != QDialog::Accepted) return;
  const std::string line = BuildCommandLine(row.name, dialog.Targets(), dialog.Values());
  QString text = script_->toPlainText();
  // The line break is added only after existing text, so the first command does not follow a blank
  // line.
  if (!text.isEmpty()) text += "\n";
  script_->setPlainText(text + QString::fromLatin1(line.c_str()));
}

// The start is built in a local variable, so a refused time leaves event_ unchanged and the dialog
// open.
void CEventDlg::accept() {
  SYSTEMTIME start = event_.start;
  SetDate(&start, date_->date());
  // A time that is no time is said, not silently kept.
  if (!ApplyTimeText(time_->currentText(), &start)) {
    QMessageBox::warning(this, "Zentavel Console", kInvalidTimeText);
    return;
  }
  event_.start = start;
  event_.SetName(description_->text().left(255).toLatin1().constData());
  // Lines end with CR-LF in the script, as the agent's parser and other consoles expect.
  QString script = script_->toPlainText();
  // Existing CR-LF pairs are first reduced to LF; replacing LF directly would turn such a pair
  // into CR CR LF.
  script.replace("\r\n", "\n").replace("\n", "\r\n");
  event_.SetScript(script.toLatin1().constData());
  QDialog::accept();
}
