/*
 * Edits one game server record on three pages of a property sheet. Each page loads its widgets
 * from the sheet's record in OnSetActive and writes them back in OnKillActive; in between, edits
 * live in the widgets and page members only. "General" and "Properties" share the record's
 * property list: both show the ordinary properties, while names that begin with "__" are left out
 * of the "Properties" list. Because of this overlap a page has to store its values before the
 * other one loads. A false result from OnKillActive means that a value was refused and nothing was
 * stored.
 */
#include "console/app/sheets/game_server_sheet.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVBoxLayout>

#include "widgets/ansi_text.h"
#include "console/app/sheets/game_address_dialog.h"
#include "console/app/sheets/modify_property_dialog.h"
#include "console/app/base/string_table.h"
#include "console/game_type_entry.h"
#include "shared/game_ini.h"
#include "shared/gof_values.h"

namespace {

// These strings are the keys under which the record holds the values, and the first ones also find
// the value lists of the game type. The two with "__" are skipped by the "Properties" page.
constexpr char kHostName[] = "Host Name";
constexpr char kGameDirectory[] = "Game Directory";
constexpr char kInitialLevel[] = "Initial Level";
constexpr char kMaxPlayers[] = "Maximum Players";
constexpr char kTimeLimit[] = "Time Limit";
constexpr char kScoreLimit[] = "Score Limit";
constexpr char kUseUserCl[] = "__UseUserCL";
constexpr char kUserCl[] = "__UserCL";

// One row of the priority combo box: the string to show and the class to store in the record.
struct PriorityEntry {
  uint32_t stringId;
  uint32_t priorityClass;
};
// The order is the order of the combo box rows; CGameZVAttrPg::OnSetActive uses a row number as an
// index here. Each class is a single bit of its own, which lets that method test them with &.
constexpr PriorityEntry kPriorities[] = {
    {IDS_PRIORITY_LOW, 0x40},
    {IDS_PRIORITY_NORMAL, 0x20},
    {IDS_PRIORITY_HIGH, 0x80},
    {IDS_PRIORITY_REALTIME, 0x100},
};
// An index into kPriorities, so it has to follow when rows are moved.
constexpr int kNormalPriorityEntry = 1;

// A property's value read as a signed decimal number (0 when it is none).
int PropertyNumber(const CGameServerItem& record, const std::string& display) {
  // atoi stops at the first character that is no digit, so "12x" reads as 12 and "abc" as 0.
  return std::atoi(record.GetProperty(display).c_str());
}

// Sets a property and keeps the flags it has: the browser flag that the "Properties" page
// gave it survives a save of the "General" page.
void SetKeepingFlags(CGameServerItem& record, const std::string& display, const std::string& value) {
  uint32_t flags = 0;
  record.GetProperty(display, &flags);
  record.SetProperty(display, value, flags);
}

}  // namespace

// The agent refuses, in whatever the configuration file gets, a value with a double quote
// or a backslash, which could close the quotes of the game's command, and one whose line
// the file could not hold whole (FitsConfigFile).
bool AcceptStartupValue(QWidget* parent, const GameTypeEntry& gameType, const std::string& name,
                        const std::string& value, uint32_t flags) {
  // The question is asked with the stored name, which ToStoredProperty derives from the display
  // name through the game type. A property that does not go into the configuration file is
  // accepted without the checks below.
  if (!CGameIni::IsConfigProperty(ToStoredProperty(gameType.gof, name, value, flags).name)) return true;
  if (!IsTypablePropertyValue(value, true)) {
    QMessageBox::warning(parent, LoadConsoleString(IDS_APP_TITLE), kValueCharactersText);
    return false;
  }
  if (!FitsConfigFile(gameType, name, value, flags)) {
    QMessageBox::warning(parent, LoadConsoleString(IDS_APP_TITLE), ValueTooLongText(FromAnsi(name)));
    return false;
  }
  return true;
}

QString ValueTooLongText(const QString& name) {
  // arg() fills the lowest-numbered marker first, so the name goes into the text before the limit
  // does.
  return QString::fromLatin1(kValueTooLongText).arg(name).arg(kGofCommandTextMax);
}

// Draws the icon for a property's flags: bit 2 gives the key, bit 1 the glass, 3 gives both, the
// glass over the key. State 0 gives a fully transparent picture.
QIcon StateImage(uint32_t state) {
  QPixmap pixmap(16, 16);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  if ((state & 2) != 0) {  // a key
    p.setPen(QPen(QColor(150, 110, 20), 1.5));
    p.setBrush(QColor(230, 190, 60));
    p.drawEllipse(QRectF(1.5, 1.5, 5, 5));
    p.drawLine(QPointF(6, 6), QPointF(11, 11));
    p.drawLine(QPointF(9, 9), QPointF(10.5, 7.5));
  }
  if ((state & 1) != 0) {  // a magnifying glass
    p.setPen(QPen(QColor(40, 40, 40), 1.5));
    p.setBrush(QColor(200, 230, 255));
    p.drawEllipse(QRectF(6.5, 5.5, 6, 6));
    p.setPen(QPen(QColor(40, 40, 40), 2.5));
    p.drawLine(QPointF(11.5, 10.5), QPointF(14.5, 14.5));
  }
  // Painting has to be finished before the pixmap is handed to the icon.
  p.end();
  return QIcon(pixmap);
}

// The header cannot be clicked, so the user cannot change the order by name that InsertRow sets
// up.
CStateListCtrl::CStateListCtrl(QWidget* parent) : CListCtrlEx(parent) {
  setSelectionMode(QAbstractItemView::SingleSelection);
  header()->setSectionsClickable(false);
}

// Adds the row at the end, sorts by name and only then asks for the index: "B" added to "A" and
// "C" starts as row 2 and is returned as row 1. Row numbers taken before the call may no longer
// fit.
int CStateListCtrl::InsertRow(const QString& name, const QString& value, uint32_t state) {
  auto* item = new QTreeWidgetItem(this);
  item->setText(0, name);
  item->setText(1, value);
  item->setIcon(0, StateImage(state));
  // The icon cannot be read back as flags, so the state is also kept as item data for GetRowState.
  // SetRow has to renew both together.
  item->setData(0, Qt::UserRole, state);
  sortItems(0, Qt::AscendingOrder);
  return indexOfTopLevelItem(item);
}

// Leaves the name alone, so the sort order still holds and no new sort is needed. A row that does
// not exist is ignored.
void CStateListCtrl::SetRow(int row, const QString& value, uint32_t state) {
  QTreeWidgetItem* item = topLevelItem(row);
  if (item == nullptr) return;
  item->setText(1, value);
  item->setIcon(0, StateImage(state));
  item->setData(0, Qt::UserRole, state);
}

// Compares the whole name, case included, and returns the first match, or -1 when no row has it.
int CStateListCtrl::FindRow(const QString& name) const {
  for (int row = 0; row < topLevelItemCount(); ++row) {
    if (topLevelItem(row)->text(0) == name) return row;
  }
  return -1;
}

void CStateListCtrl::SetRowByName(const QString& name, const QString& value, uint32_t state) {
  const int row = FindRow(name);
  if (row >= 0) SetRow(row, value, state);
}

// A missing row reads as 0, the same as a row without flags.
uint32_t CStateListCtrl::GetRowState(int row) const {
  QTreeWidgetItem* item = topLevelItem(row);
  return item != nullptr ? item->data(0, Qt::UserRole).toUInt() : 0;
}

// The sheet keeps the plain record pointer and its pages write through it, so the record must
// outlive the sheet. The host may be null: the address dialog then offers no address and the
// "Zentavel" page no processor.
CGameServerSheet::CGameServerSheet(const QString& caption, CGameServerItem* record,
                                   std::shared_ptr<const CZentavelServer> host,
                                   bool addressChangeable, QWidget* parent)
    : CPropertySheet(caption, parent),
      record_(record),
      host_(std::move(host)),
      addressChangeable_(addressChangeable) {
  setObjectName("gameServerSheet");
  AddPage(new CGameAttrPg(this));
  AddPage(new CGameAdvPage(this));
  AddPage(new CGameZVAttrPg(this));
}

// Joins a line edit, which holds the number, with a narrow spin box that supplies the arrows. Each
// one updates the other. GetNumber reads the edit, so the spin box's range limits the arrows but
// not typed text.
CDigitsSpin::CDigitsSpin(const QString& name, int minimum, int maximum, QWidget* parent)
    : QWidget(parent), edit_(new QLineEdit(this)), spin_(new QSpinBox(this)) {
  edit_->setObjectName(name);
  edit_->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), edit_));
  // Ten digits can exceed an int, which is why GetNumber parses into 64 bits.
  edit_->setMaxLength(10);
  spin_->setObjectName(name + "Spin");
  spin_->setRange(minimum, maximum);
  spin_->setButtonSymbols(QAbstractSpinBox::UpDownArrows);
  spin_->setFixedWidth(18);  // the arrows alone: the edit beside shows the number
  connect(spin_, &QSpinBox::valueChanged, this, [this](int value) {
    // Without the blocker, the new text would come back as a change of the spin box.
    const QSignalBlocker blocker(edit_);
    edit_->setText(QString::number(value));
  });
  connect(edit_, &QLineEdit::textChanged, this, [this](const QString&) {
    // Without the blocker, the clamped value would overwrite what is being typed. With a range of
    // 1 to 100, typing 500 moves the spin box to 100 while the edit keeps 500, and clearing the
    // edit moves it to 1 while the edit stays empty.
    const QSignalBlocker blocker(spin_);
    spin_->setValue(std::clamp(GetNumber(), spin_->minimum(), spin_->maximum()));
  });
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(edit_);
  layout->addWidget(spin_);
}

// Goes through the edit, whose change signal then brings the spin box along.
void CDigitsSpin::SetNumber(int number) { edit_->setText(QString::number(number)); }

// Empty text gives 0, and a number too large for an int is cut to INT_MAX: 9999999999 becomes
// 2147483647.
int CDigitsSpin::GetNumber() const {
  bool ok = false;
  const qlonglong value = edit_->text().toLongLong(&ok);
  return ok ? static_cast<int>(std::min<qlonglong>(value, INT_MAX)) : 0;
}

// "General" ------------------------------------------------------------------------------

CGameAttrPg::CGameAttrPg(CGameServerSheet* sheet)
    : CPropertyPage("General"),
      sheet_(sheet),
      gameType_(new QLineEdit(this)),
      addressEdit_(new QLineEdit(this)),
      modify_(new QPushButton("&Modify...", this)),
      name_(new QLineEdit(this)),
      gameDir_(new QComboBox(this)),
      initialMap_(new QComboBox(this)),
      maxPlayers_(new CDigitsSpin("maxPlayersEdit", 1, 100, this)),
      timeLimit_(new CDigitsSpin("timeLimitEdit", 0, 1000, this)),
      scoreLimit_(new CDigitsSpin("scoreLimitEdit", 0, 1000, this)),
      useUserCl_(new QCheckBox("&Use a user-defined command-line", this)),
      userCl_(new QLineEdit(this)) {
  setObjectName("generalPage");
  gameType_->setObjectName("gameTypeEdit");
  gameType_->setReadOnly(true);
  addressEdit_->setObjectName("addressEdit");
  addressEdit_->setReadOnly(true);
  modify_->setObjectName("addressModify");
  name_->setObjectName("nameEdit");
  gameDir_->setObjectName("gameDirCombo");
  initialMap_->setObjectName("initialMapCombo");
  initialMap_->setEditable(true);
  // Pressing Enter on a typed map name must not add it to the list of the game's maps; the text
  // itself is what gets saved.
  initialMap_->setInsertPolicy(QComboBox::NoInsert);
  useUserCl_->setObjectName("useUserCommandLine");
  userCl_->setObjectName("userCommandLine");

  auto* grid = new QGridLayout(this);
  int row = 0;
  // Adds a label and its field as the next grid row. Rows marked standard go into standardFields_,
  // the widgets that UpdateEnabling switches off for a user-defined command line.
  auto addRow = [&](const QString& label, QWidget* field, bool standard) {
    auto* text = new QLabel(label, this);
    text->setBuddy(field);
    grid->addWidget(text, row, 0);
    grid->addWidget(field, row, 1);
    if (standard) standardFields_ << text << field;
    ++row;
  };
  addRow("&Game type:", gameType_, false);
  // The address and its button share one grid cell, so they need a widget of their own around
  // them.
  auto* address = new QWidget(this);
  auto* addressRow = new QHBoxLayout(address);
  addressRow->setContentsMargins(0, 0, 0, 0);
  addressRow->addWidget(addressEdit_);
  addressRow->addWidget(modify_);
  addRow("&Address:", address, false);
  addRow("&Name:", name_, true);
  addRow("&Game directory:", gameDir_, true);
  addRow("&Initial map:", initialMap_, true);
  addRow("&Maximum players:", maxPlayers_, true);
  addRow("&Time limit:", timeLimit_, true);
  addRow("&Score limit:", scoreLimit_, true);
  // The spin buttons are never disabled; their edits are.
  for (CDigitsSpin* spin : {maxPlayers_, timeLimit_, scoreLimit_}) {
    standardFields_.removeAll(spin);
    standardFields_ << spin->Edit();
  }
  grid->addWidget(useUserCl_, row++, 0, 1, 2);
  auto* hint = new QLabel(
      "This should only be used if you know the exact command-line to use for your game "
      "server.  Don't include the filename of the dedicate server.",
      this);
  hint->setWordWrap(true);
  grid->addWidget(hint, row++, 0, 1, 2);
  grid->addWidget(userCl_, row++, 0, 1, 2);
  // The empty row after the last one takes the spare height and keeps the fields together at the
  // top.
  grid->setRowStretch(row, 1);

  // clicked comes only from the user, not from setChecked, so OnSetActive has to call
  // UpdateEnabling itself after it loads the box.
  connect(useUserCl_, &QCheckBox::clicked, this, &CGameAttrPg::UpdateEnabling);
  connect(modify_, &QPushButton::clicked, this, &CGameAttrPg::OnModifyAddress);
}

void CGameAttrPg::OnInitDialog() { modify_->setVisible(sheet_->IsAddressChangeable()); }

void CGameAttrPg::ShowAddress() { addressEdit_->setText(FromAnsi(FormatGameServerAddr(address_, port_))); }

// Loads the page from the record. address_ and port_ are the page's own copy: a change through the
// address dialog reaches the record only in OnKillActive.
bool CGameAttrPg::OnSetActive() {
  const CGameServerItem& record = *sheet_->GetRecord();
  const GameTypeEntry& gameType = *sheet_->GetGameType();
  address_ = record.GetAddress();
  port_ = record.GetPort();
  ShowAddress();
  gameType_->setText(FromAnsi(record.GetGameTypeId()));

  // A game without these GOF properties still shows (and so keeps) the stored value.
  const std::string directory = record.GetProperty(kGameDirectory);
  if (!FillValueComboByDisplay(gameDir_, kGameDirectory, directory, gameType)) {
    gameDir_->clear();
    // This combo box is not editable, so the stored directory has to become an entry to be shown
    // and saved again. The map box below is editable and takes its value as edit text.
    if (!directory.empty()) gameDir_->addItem(FromAnsi(directory));
  }
  name_->setText(FromAnsi(record.GetProperty(kHostName)));
  const std::string level = record.GetProperty(kInitialLevel);
  if (!FillValueComboByDisplay(initialMap_, kInitialLevel, level, gameType)) {
    initialMap_->clear();
    initialMap_->setEditText(FromAnsi(level));
  }
  maxPlayers_->SetNumber(PropertyNumber(record, kMaxPlayers));
  timeLimit_->SetNumber(PropertyNumber(record, kTimeLimit));
  scoreLimit_->SetNumber(PropertyNumber(record, kScoreLimit));
  // Any number other than 0 turns the box on; OnKillActive writes it back as "1" or "0".
  useUserCl_->setChecked(PropertyNumber(record, kUseUserCl) != 0);
  userCl_->setText(FromAnsi(record.GetProperty(kUserCl)));
  UpdateEnabling();
  return true;
}

// The standard fields and the user-defined command line exclude each other: exactly one group is
// enabled. Disabled fields keep their contents and are still saved.
void CGameAttrPg::UpdateEnabling() {
  const bool user = useUserCl_->isChecked();
  for (QWidget* field : standardFields_) field->setEnabled(!user);
  userCl_->setEnabled(user);
}

// Works in two stages: first every check, then every write. A refused value therefore leaves the
// record as it was, with the focus on the field in question. A new check belongs before the first
// SetKeepingFlags.
bool CGameAttrPg::OnKillActive() {
  const std::pair<QWidget*, QString> texts[] = {{name_, name_->text()},
                                                {initialMap_, initialMap_->currentText()},
                                                {gameDir_, gameDir_->currentText()},
                                                {userCl_, userCl_->text()}};
  for (const auto& [field, text] : texts) {
    // Comes before the startup checks because those work on the text after ToAnsi, which needs
    // text that the ANSI code page can hold.
    if (FitsAnsi(text)) continue;
    QMessageBox::warning(this, LoadConsoleString(IDS_APP_TITLE), NotAnsiText("\"" + text + "\""));
    field->setFocus();
    return false;
  }
  CGameServerItem& record = *sheet_->GetRecord();
  // The page keeps the user until each value may be stored.
  const struct {
    const char* display;
    QWidget* field;
    QString text;
  } typed[] = {
      {kHostName, name_, name_->text()},
      {kInitialLevel, initialMap_, initialMap_->currentText()},
      {kGameDirectory, gameDir_, gameDir_->currentText()},
  };
  for (const auto& value : typed) {
    uint32_t flags = 0;  // kept by the save
    // The check gets the flags that the save will keep, because the stored form of a property is
    // worked out from its flags as well.
    record.GetProperty(value.display, &flags);
    if (!AcceptStartupValue(this, *sheet_->GetGameType(), value.display, ToAnsi(value.text), flags)) {
      value.field->setFocus();
      return false;
    }
  }
  SetKeepingFlags(record, kHostName, ToAnsi(name_->text()));
  SetKeepingFlags(record, kInitialLevel, ToAnsi(initialMap_->currentText()));
  SetKeepingFlags(record, kGameDirectory, ToAnsi(gameDir_->currentText()));
  SetKeepingFlags(record, kMaxPlayers, std::to_string(maxPlayers_->GetNumber()));
  SetKeepingFlags(record, kTimeLimit, std::to_string(timeLimit_->GetNumber()));
  SetKeepingFlags(record, kScoreLimit, std::to_string(scoreLimit_->GetNumber()));
  // Only here does an address chosen in the dialog reach the record.
  record.SetServerId(address_, port_);
  SetKeepingFlags(record, kUseUserCl, useUserCl_->isChecked() ? "1" : "0");
  SetKeepingFlags(record, kUserCl, ToAnsi(userCl_->text()));
  return true;
}

// Opens with the address shown on the page, which may already differ from the record's. Cancel
// changes nothing.
void CGameAttrPg::OnModifyAddress() {
  CGameAddressDlg dialog(sheet_->GetHost(), CSockAddr(address_, port_), true, this);
  if (dialog.exec() != QDialog::Accepted) return;
  address_ = dialog.GetAddress().GetAddress();
  port_ = dialog.GetAddress().GetPort();
  ShowAddress();
}

// "Properties" ---------------------------------------------------------------------------

CGameAdvPage::CGameAdvPage(CGameServerSheet* sheet)
    : CPropertyPage("Properties"),
      sheet_(sheet),
      list_(new CStateListCtrl(this)),
      new_(new QPushButton("&New...", this)),
      modify_(new QPushButton("&Modify...", this)),
      delete_(new QPushButton("&Delete", this)),
      description_(new QPlainTextEdit(this)) {
  // The list rows are the page's working copy of the properties: New, Modify and Delete change
  // rows, and OnKillActive turns the rows into the record's properties.
  setObjectName("propertiesPage");
  list_->setObjectName("propertyList");
  new_->setObjectName("propertyNew");
  modify_->setObjectName("propertyModify");
  delete_->setObjectName("propertyDelete");
  description_->setObjectName("propertyDescription");
  description_->setReadOnly(true);
  description_->setMaximumHeight(80);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(new_);
  buttons->addWidget(modify_);
  buttons->addWidget(delete_);
  buttons->addStretch(1);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(list_, 1);
  layout->addLayout(buttons);
  layout->addWidget(description_);
  connect(list_, &QTreeWidget::itemSelectionChanged, this, &CGameAdvPage::OnSelectionChanged);
  connect(list_, &QTreeWidget::itemDoubleClicked, this, &CGameAdvPage::OnModify);
  connect(new_, &QPushButton::clicked, this, &CGameAdvPage::OnNew);
  connect(modify_, &QPushButton::clicked, this, &CGameAdvPage::OnModify);
  connect(delete_, &QPushButton::clicked, this, &CGameAdvPage::OnDelete);
  // Nothing is selected yet, so this starts the page with Modify and Delete disabled.
  OnSelectionChanged();
}

bool CGameAdvPage::OnSetActive() {
  if (firstLoad_) {
    // The columns are added on the first activation, and only once, because their widths come from
    // the viewport. A width of 300 gives 120 for the names and 600 for the values; below 200 it is
    // taken as 200.
    const int width = std::max(list_->viewport()->width(), 200);
    list_->InsertColumn("Property", Qt::AlignLeft, width * 4 / 10);
    list_->InsertColumn("Value", Qt::AlignLeft, width * 2);
    list_->SetFullRowSel(true);
    firstLoad_ = false;
  }
  const CGameServerItem& record = *sheet_->GetRecord();
  list_->clear();
  for (const PropertyEntry& entry : record.GetProperties()) {
    // rfind with position 0 can match only at the start, so this tests for the prefix "__".
    // OnKillActive saves just the listed rows, so what is skipped here has to survive its clearing
    // of the record.
    if (entry.name.rfind("__", 0) == 0) continue;
    list_->InsertRow(FromAnsi(entry.name), FromAnsi(entry.value), entry.flags);
  }
  // With a user-defined command line the whole page is switched off, like the standard fields of
  // the "General" page.
  const bool enabled = PropertyNumber(record, kUseUserCl) == 0;
  for (QWidget* widget : {static_cast<QWidget*>(new_), static_cast<QWidget*>(modify_),
                          static_cast<QWidget*>(delete_), static_cast<QWidget*>(list_),
                          static_cast<QWidget*>(description_)}) {
    widget->setEnabled(enabled);
  }
  // Has to follow the loop, which enables Modify and Delete whether or not a row is selected; this
  // call reads the list's new state and corrects them.
  OnSelectionChanged();
  return true;
}

bool CGameAdvPage::OnKillActive() {
  CGameServerItem& record = *sheet_->GetRecord();
  // Every property the page shows is replaced by the rows, so a deleted row is gone; the
  // "__" properties belong to the "General" page.
  record.ClearStartupProperties(1);
  for (int row = 0; row < list_->topLevelItemCount(); ++row) {
    const QTreeWidgetItem* item = list_->topLevelItem(row);
    // The flags come from the row's item data, so a row that was not touched is stored with the
    // flags it was loaded with.
    record.SetProperty(ToAnsi(item->text(0)), ToAnsi(item->text(1)), list_->GetRowState(row));
  }
  return true;
}

// Modify and Delete need both an enabled list and a selected row. For a selected row the
// description is looked up by display name in the game type; a property unknown there shows an
// empty description.
void CGameAdvPage::OnSelectionChanged() {
  const int row = list_->GetFirstSelected();
  const bool enabled = list_->isEnabled();
  modify_->setEnabled(enabled && row >= 0);
  delete_->setEnabled(enabled && row >= 0);
  if (row < 0) return;
  CGofProperty property;
  const std::string name = ToAnsi(list_->topLevelItem(row)->text(0));
  if (sheet_->GetGameType()->gof.FindPropertyByDisplay(name, &property)) {
    description_->setPlainText(FromAnsi(property.description));
  } else {
    description_->clear();
  }
}

// Adds a property as a row, or fills a listed row that has no value. Each early return leaves the
// list as it was, and the record is not written here.
void CGameAdvPage::OnNew() {
  CModifyPropertyDlg dialog("", "", 0, true, sheet_->GetGameType(), this);
  if (dialog.exec() != QDialog::Accepted) return;
  const QString name = FromAnsi(dialog.GetName());
  if (name.isEmpty()) return;
  if (!AcceptStartupValue(this, *sheet_->GetGameType(), dialog.GetName(), dialog.GetValue(), dialog.GetFlags())) {
    return;
  }
  // The rows are what the page saves: a property deleted on this page may be added again,
  // and one added twice is refused. Hidden "__" properties are looked up in the record.
  const int row = list_->FindRow(name);
  // A name is taken when its row has a value, or when it begins with "__" and the record holds a
  // value for it. A row with an empty value does not count as taken and is filled below.
  const bool exists =
      (row >= 0 && !list_->topLevelItem(row)->text(1).isEmpty()) ||
      (dialog.GetName().rfind("__", 0) == 0 && !sheet_->GetRecord()->GetProperty(dialog.GetName()).empty());
  if (exists) {
    QMessageBox::warning(this, LoadConsoleString(IDS_APP_TITLE), LoadConsoleString(IDS_PROPERTY_EXISTS));
    return;
  }
  if (row >= 0) {  // a listed name without a value takes the new one: no second row
    list_->SetRow(row, FromAnsi(dialog.GetValue()), dialog.GetFlags());
    list_->SelectOnly(row);
    return;
  }
  // InsertRow returns the row's place after sorting, so the new property is the one that gets
  // selected.
  list_->SelectOnly(list_->InsertRow(name, FromAnsi(dialog.GetValue()), dialog.GetFlags()));
}

// Serves both the button and a double click on a row, which is why it checks the selection and the
// enabled state itself.
void CGameAdvPage::OnModify() {
  const int row = list_->GetFirstSelected();
  if (row < 0 || !list_->isEnabled()) return;
  const QTreeWidgetItem* item = list_->topLevelItem(row);
  CModifyPropertyDlg dialog(ToAnsi(item->text(0)), ToAnsi(item->text(1)), list_->GetRowState(row),
                            false, sheet_->GetGameType(), this);
  if (dialog.exec() != QDialog::Accepted) return;
  if (!AcceptStartupValue(this, *sheet_->GetGameType(), dialog.GetName(), dialog.GetValue(), dialog.GetFlags())) {
    return;
  }
  // Finds the row again by name instead of using the row number from before the dialog. If no row
  // has the name, nothing changes.
  list_->SetRowByName(FromAnsi(dialog.GetName()), FromAnsi(dialog.GetValue()), dialog.GetFlags());
}

void CGameAdvPage::OnDelete() {
  const int row = list_->GetFirstSelected();
  if (row < 0) return;
  // takeTopLevelItem hands the item over to the caller, so it has to be deleted here.
  delete list_->takeTopLevelItem(row);
  const int count = list_->topLevelItemCount();
  // Selects the row that moved up into the gap, or the new last row: after deleting row 2 of
  // three, min(2, 1) selects row 1.
  if (count > 0) list_->SelectOnly(std::min(row, count - 1));
  // Also covers the list that has become empty, where no row is selected and both buttons must go
  // off.
  OnSelectionChanged();
}

// "Zentavel" -----------------------------------------------------------------------------

CGameZVAttrPg::CGameZVAttrPg(CGameServerSheet* sheet)
    : CPropertyPage("Zentavel"),
      sheet_(sheet),
      autoStart_(new QCheckBox("&Auto-start at Zentavel startup", this)),
      priority_(new QComboBox(this)),
      cpus_(new QListWidget(this)) {
  setObjectName("zentavelPage");
  autoStart_->setObjectName("autoStart");
  priority_->setObjectName("priorityCombo");
  cpus_->setObjectName("cpuList");
  for (const PriorityEntry& entry : kPriorities) {
    // The class travels as item data, and OnKillActive stores it from there without going back to
    // the table.
    priority_->addItem(LoadConsoleString(entry.stringId), entry.priorityClass);
  }
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(autoStart_);
  auto* form = new QFormLayout;
  form->addRow("&Process priority:", priority_);
  form->addRow("&Run on CPUs:", cpus_);
  layout->addLayout(form);
}

bool CGameZVAttrPg::OnSetActive() {
  const CGameServerItem& record = *sheet_->GetRecord();
  autoStart_->setChecked(record.GetAutoStart() != 0);
  // Normal stays selected when the record's class has none of the bits in the table. If several
  // match, the last row wins.
  int selected = kNormalPriorityEntry;
  for (int i = 0; i < priority_->count(); ++i) {
    if ((record.GetPriorityClass() & kPriorities[i].priorityClass) != 0) selected = i;
  }
  priority_->setCurrentIndex(selected);
  // Only as many processors as the wire's 16-bit mask can name.
  const uint32_t hostCpus = sheet_->GetHost() != nullptr ? sheet_->GetHost()->GetProcessorCount() : 0;
  const int count = static_cast<int>(std::min<uint32_t>(hostCpus, kMaxMaskProcessors));
  const uint16_t mask = record.GetProcessorMask();
  cpus_->clear();
  for (int i = 0; i < count; ++i) {
    auto* item = new QListWidgetItem(LoadConsoleString(IDS_CPU_ENTRY).replace("%d", QString::number(i)), cpus_);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsSelectable);
    // Bit i stands for processor i. The shift binds tighter than &, so a mask of 5 checks
    // processors 0 and 2.
    item->setCheckState((mask >> i & 1) != 0 ? Qt::Checked : Qt::Unchecked);
  }
  // With fewer than two processors there is nothing to choose between.
  cpus_->setEnabled(count >= 2);
  return true;
}

bool CGameZVAttrPg::OnKillActive() {
  CGameServerItem& record = *sheet_->GetRecord();
  record.SetAutoStart(autoStart_->isChecked() ? 1 : 0);
  record.SetPriorityClass(priority_->currentData().toUInt());
  // Processors the list does not show (a host that reported fewer) keep their bits.
  const int listed = cpus_->count();
  // Clears the bits of the listed processors and keeps those above. With 4 listed and a stored
  // mask of 0xF3 this leaves 0xF0; checking processors 0 and 2 then gives 0xF5. A full list starts
  // from 0, as no bit lies above it.
  uint32_t mask = listed >= kMaxMaskProcessors ? 0 : record.GetProcessorMask() & ~((1u << listed) - 1);
  for (int i = 0; i < listed; ++i) {
    if (cpus_->item(i)->checkState() == Qt::Checked) mask |= 1u << i;
  }
  // An empty mask would name no processor at all, so it is stored as processor 0 alone. The next
  // time the page is loaded, that box shows as checked.
  if (mask == 0) mask = 1;
  record.SetProcessorMask(static_cast<uint16_t>(mask));
  return true;
}
