/*
 * Builds an editor for one property around its declaration and turns the user's input back into
 * the display value. Both constructors end in Build, which finds the declaration, picks an editor
 * kind from it and creates only that kind's widgets, so the other widget pointers stay null. The
 * array handlers change just the list widget. Nothing is written to the name, value and flags that
 * callers read until accept collects them. accept can still refuse and leave the dialog open, so
 * those results count only once it was accepted. The free functions that fill the controls use
 * nothing of the dialog.
 */
#include "console/app/sheets/modify_property_dialog.h"

#include <algorithm>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>

#include "widgets/ansi_text.h"
#include "widgets/dialog_units.h"
#include "console/game_server_item.h"

namespace {

// Dialog units left below a one-line value field once the dialog has shrunk.
constexpr int kBottomMargin = 6;

// Items of a display value: split at ",", runs of commas give no empty items, leading
// white space skipped.
QStringList SplitItems(const std::string& value) {
  // This undoes the ", " that accept joins with: "a, b" gives "a" and "b". Blanks at the end of an
  // item stay part of it.
  QStringList items;
  for (const QString& part : FromAnsi(value).split(',', Qt::SkipEmptyParts)) {
    qsizetype start = 0;
    while (start < part.size() && part[start].isSpace()) ++start;
    items.append(part.mid(start));
  }
  return items;
}

}  // namespace

void FillValueCombo(QComboBox* combo, const CGofProperty& property, const std::string& value) {
  combo->clear();
  QStringList entries;
  for (const std::string& entry : property.GetValues()) entries.append(FromAnsi(entry));
  if (entries.isEmpty() && property.type == GofPropertyType::GofBoolean) entries = {"False", "True"};
  // Sorting comes before addItems because an index found in entries is used below as the combo's
  // row.
  entries.sort(Qt::CaseInsensitive);
  combo->addItems(entries);
  const QString wanted = FromAnsi(value);
  // The exact entry first: a prefix search alone would take "ctf2" for "ctf".
  int found = wanted.isEmpty() ? -1 : static_cast<int>(entries.indexOf(wanted));
  // The prefix search starts at the second entry and comes to the first one last: with three
  // entries it tries rows 1, 2, 0. For a boolean, "true" is not equal to "True", but it is found
  // here at row 1. An empty value skips the search, since every entry begins with "".
  for (int step = 1; found < 0 && !wanted.isEmpty() && step <= entries.size(); ++step) {
    const int index = static_cast<int>(step % entries.size());
    if (entries[index].startsWith(wanted, Qt::CaseInsensitive)) found = index;
  }
  if (found >= 0) {
    combo->setCurrentIndex(found);
  } else if (combo->isEditable()) {
    // The order matters: setting the index to -1 empties the edit field, so the text has to follow
    // it.
    combo->setCurrentIndex(-1);
    combo->setEditText(wanted);
  } else {
    combo->setCurrentIndex(entries.isEmpty() ? -1 : 0);
  }
}

int FillValueComboByDisplay(QComboBox* combo, const std::string& display, const std::string& value,
                            const GameTypeEntry& gameType) {
  CGofProperty property;
  if (!gameType.gof.FindPropertyByDisplay(display, &property)) return 0;
  FillValueCombo(combo, property, value);
  return 1;
}

void FillBitmaskList(QListWidget* list, const CGofProperty& property, const std::string& value) {
  // The rows are made anew from the declaration, so the value decides only which of them are
  // checked, never which exist.
  list->clear();
  const QStringList items = SplitItems(value);
  QStringList names;
  for (const std::string& entry : property.GetValues()) names.append(FromAnsi(entry));
  names.sort(Qt::CaseInsensitive);
  for (const QString& name : names) {
    auto* item = new QListWidgetItem(name, list);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    // The state is set for unchecked rows too, because an item without a check state shows no
    // check box.
    item->setCheckState(items.contains(name, Qt::CaseSensitive) ? Qt::Checked : Qt::Unchecked);
  }
}

bool FitsPropertyType(const CGofProperty& property, const std::string& value) {
  if (property.type != GofPropertyType::GofUint32) return true;
  constexpr uint64_t kLargest = 0xFFFFFFFFu;
  // An empty text is no number, so a uint32 property cannot be left blank; signs and blanks fail
  // at the digit test below.
  if (value.empty()) return false;
  uint64_t number = 0;
  for (const char c : value) {
    if (c < '0' || c > '9') return false;
    number = number * 10 + static_cast<uint64_t>(c - '0');
    // Testing after each digit keeps the 64-bit number from overflowing however long the text is.
    // "4294967295" passes; "4294967296" is 429496729 after nine digits, and the last one takes it
    // past the limit. Leading zeros do no harm: "007" is accepted.
    if (number > kLargest) return false;
  }
  return true;
}

// The order of the tests decides. The flags come first because a Bitmask keeps its bit names in
// the same GetValues list that would otherwise make it a drop-down. After them, a uint32 with
// values gets the fixed list, and any other type with values the editable one. A boolean gets the
// fixed list only when it declares no values; what is left is plain text.
PropertyEditorKind EditorKindOf(const CGofProperty& property) {
  if ((property.flags & GofBitmask) != 0) return PropertyEditorKind::Bitmask;
  if ((property.flags & GofArray) != 0) return PropertyEditorKind::Array;
  if (!property.GetValues().empty()) {
    return property.type == GofPropertyType::GofUint32 ? PropertyEditorKind::FixedList
                                                       : PropertyEditorKind::EditableList;
  }
  return property.type == GofPropertyType::GofBoolean ? PropertyEditorKind::FixedList
                                                      : PropertyEditorKind::Text;
}

CModifyPropertyDlg::CModifyPropertyDlg(const ModifyPropertyOptions& options, QWidget* parent)
    : QDialog(parent) {
  Build(options);
}

CModifyPropertyDlg::CModifyPropertyDlg(const std::string& name, const std::string& value,
                                       uint32_t flags, bool nameEditable,
                                       std::shared_ptr<const GameTypeEntry> gameType,
                                       QWidget* parent)
    : QDialog(parent) {
  // Options not set here keep their defaults: the declaration is looked up by name, the browser
  // box is shown and the title is the standard one.
  ModifyPropertyOptions options;
  options.name = name;
  options.value = value;
  options.flags = flags;
  options.nameEditable = nameEditable;
  options.gameType = std::move(gameType);
  Build(options);
}

void CModifyPropertyDlg::Build(const ModifyPropertyOptions& options) {
  setObjectName("modifyPropertyDialog");
  setWindowTitle(options.title.isEmpty() ? QString("Modify Property") : options.title);
  // gameType_ is never left null, so the look-ups here and in accept need no test for it.
  gameType_ = options.gameType != nullptr ? options.gameType : EmptyGameType();
  name_ = options.name;
  value_ = options.value;
  flags_ = options.flags;

  std::string shownName = options.name;
  // There are three sources for the declaration. One given by the caller wins, and its default
  // value replaces options.value. Otherwise the name is looked up in the game type. If that fails
  // too, declared_ stays false and accept does not check the value against a type.
  if (options.property != nullptr) {
    property_ = *options.property;
    declared_ = true;
    shownName = property_.display.empty() ? property_.name : property_.display;
    value_ = property_.defaultValue;
  } else if (gameType_->gof.FindPropertyByDisplay(options.name, &property_)) {
    declared_ = true;
  } else {
    property_.Clear();
    property_.name = options.name;  // edited as plain text
  }
  bool hideBrowser = options.hideBrowserBox;
  arrayEntry_ = options.arrayEntry;
  if (options.arrayEntry) {
    // Clearing the flag has to come before EditorKindOf. An entry then gets the editor of a single
    // value, not another array list, and accept checks it by the array's type: an entry of a
    // uint32 array must be a number.
    property_.SetFlag(GofArray, 0);
    hideBrowser = true;
    shownName = "(Array entry)";
  }
  kind_ = EditorKindOf(property_);

  nameEdit_ = new QLineEdit(FromAnsi(shownName), this);
  nameEdit_->setObjectName("propertyName");
  // accept reads this state again to decide whether the name comes from the field or stays the
  // caller's.
  nameEdit_->setReadOnly(!options.nameEditable);
  browser_ = new QCheckBox("&Make visible to server browsers", this);
  browser_->setObjectName("browserVisible");
  browser_->setChecked((flags_ & kBrowserVisibleFlag) != 0);
  if ((property_.flags & GofAlwaysBrowserVisible) != 0) {
    browser_->setChecked(true);
    browser_->setEnabled(false);
  }
  // The box is disabled but keeps its check mark, so the caller's visibility comes back unchanged
  // through accept. The same holds for a hidden box.
  if (gameType_->gof.GetSetPropertyMarker() == 0) browser_->setEnabled(false);
  browser_->setVisible(!hideBrowser);

  // The template's geometry, in dialog units of the dialog's font.
  const CDialogUnits units(font());
  setFixedSize(units.Size(214, 135));
  // As wide as the fields below, so that the text fits in fonts wider than the template's.
  browser_->setGeometry(units.Rect(5, 6, 145, 10));
  nameEdit_->setGeometry(units.Rect(5, 32, 145, 14));

  QWidget* valueWidget = nullptr;
  switch (kind_) {
    case PropertyEditorKind::Text:
      valueEdit_ = new QLineEdit(FromAnsi(value_), this);
      valueEdit_->setObjectName("propertyValue");
      valueEdit_->setGeometry(units.Rect(5, 62, 145, 14));
      valueWidget = valueEdit_;
      break;
    case PropertyEditorKind::EditableList:
    case PropertyEditorKind::FixedList:
      valueCombo_ = new QComboBox(this);
      valueCombo_->setEditable(kind_ == PropertyEditorKind::EditableList);
      valueCombo_->setObjectName("propertyValue");
      FillValueCombo(valueCombo_, property_, value_);
      valueCombo_->setGeometry(units.Rect(5, 62, 145, 14));
      valueWidget = valueCombo_;
      break;
    case PropertyEditorKind::Bitmask:
      bitList_ = new QListWidget(this);
      bitList_->setObjectName("propertyBits");
      FillBitmaskList(bitList_, property_, value_);
      bitList_->setGeometry(units.Rect(5, 62, 145, 73));
      valueWidget = bitList_;
      break;
    case PropertyEditorKind::Array: {
      arrayList_ = new QListWidget(this);
      arrayList_->setObjectName("arrayList");
      arrayList_->addItems(SplitItems(value_));
      arrayList_->setGeometry(units.Rect(5, 62, 145, 73));
      auto button = [this, &units](const char* text, const char* objectName, int top) {
        auto* made = new QPushButton(text, this);
        made->setObjectName(objectName);
        // Qt makes a dialog's push buttons auto-default, and one with the focus would take the
        // Enter key from OK.
        made->setAutoDefault(false);
        made->setGeometry(units.Rect(158, top, 50, 14));
        return made;
      };
      addButton_ = button("&Add...", "arrayAdd", 63);
      deleteButton_ = button("&Delete", "arrayDelete", 80);
      upButton_ = button("&Up", "arrayUp", 97);
      downButton_ = button("D&own", "arrayDown", 114);
      connect(addButton_, &QPushButton::clicked, this, &CModifyPropertyDlg::OnAddEntry);
      connect(deleteButton_, &QPushButton::clicked, this, &CModifyPropertyDlg::OnDeleteEntry);
      connect(upButton_, &QPushButton::clicked, this, [this]() { MoveEntry(-1); });
      connect(downButton_, &QPushButton::clicked, this, [this]() { MoveEntry(1); });
      // Connected only after the rows are filled and all four buttons exist, because
      // UpdateEntryButtons uses the buttons without testing them.
      connect(arrayList_, &QListWidget::currentRowChanged, this,
              [this]() { UpdateEntryButtons(); });
      valueWidget = arrayList_;
      // Filling the list came before the connection, so the first state of the buttons is set by
      // hand.
      UpdateEntryButtons();
      break;
    }
  }

  // A one-line field or a drop-down does not need the room of the lists below it: the
  // dialog loses the height that the list box took below the value field.
  if (kind_ == PropertyEditorKind::Text || kind_ == PropertyEditorKind::EditableList ||
      kind_ == PropertyEditorKind::FixedList) {
    // It keeps the template's margin below the field, as above the check box.
    const int band = units.Rect(5, 62, 145, 73).bottom() - units.Rect(5, 62, 145, 14).bottom();
    // In dialog units the band is 73 - 14 = 59, so the height becomes 135 - 59 + 6 = 82. The field
    // ends at 62 + 14 = 76, which leaves the margin of 6.
    setFixedSize(width(), height() - band + units.Size(0, kBottomMargin).height());
  }

  auto* ok = new QPushButton("OK", this);
  ok->setObjectName("modifyOk");
  ok->setDefault(true);
  ok->setGeometry(units.Rect(158, 6, 50, 14));
  connect(ok, &QPushButton::clicked, this, &CModifyPropertyDlg::accept);
  auto* cancel = new QPushButton("Cancel", this);
  cancel->setObjectName("modifyCancel");
  cancel->setAutoDefault(false);
  cancel->setGeometry(units.Rect(158, 23, 50, 14));
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

  auto* nameLabel = new QLabel("&Property name:", this);
  nameLabel->setBuddy(nameEdit_);
  nameLabel->setGeometry(units.Rect(6, 21, 73, 8));
  auto* valueLabel = new QLabel("&Value:", this);
  // The buddy takes the focus on the label's Alt key. valueWidget is known only after the switch,
  // so the label and the tab order come after it.
  valueLabel->setBuddy(valueWidget);
  valueLabel->setGeometry(units.Rect(6, 51, 73, 8));
  // The template's tab order: browser box, name, value, OK, Cancel, the array buttons.
  setTabOrder(browser_, nameEdit_);
  setTabOrder(nameEdit_, valueWidget);
  setTabOrder(valueWidget, ok);
  setTabOrder(ok, cancel);
  // These buttons exist only for an Array; addButton_ stands for all four.
  if (addButton_ != nullptr) {
    setTabOrder(cancel, addButton_);
    setTabOrder(addButton_, deleteButton_);
    setTabOrder(deleteButton_, upButton_);
    setTabOrder(upButton_, downButton_);
  }

  (options.nameEditable ? static_cast<QWidget*>(nameEdit_) : valueWidget)->setFocus();
}

// Asks for the entry in a second dialog of this class, under the array's own name and game type,
// so that it finds the same declaration. A cancelled dialog leaves the list as it was.
void CModifyPropertyDlg::OnAddEntry() {
  ModifyPropertyOptions entry;
  entry.name = name_;
  entry.arrayEntry = true;
  entry.nameEditable = false;
  entry.gameType = gameType_;
  CModifyPropertyDlg dialog(entry, this);
  if (dialog.exec() != QDialog::Accepted) return;
  const int selected = arrayList_->currentRow();
  // The new entry goes below the selected one: with three rows and row 0 selected it becomes row
  // 1. Without a selection it goes to the end.
  const int at = arrayList_->count() == 0 ? 0 : selected >= 0 ? selected + 1 : arrayList_->count();
  arrayList_->insertItem(at, FromAnsi(dialog.GetValue()));
  arrayList_->setCurrentRow(at);
  UpdateEntryButtons();
}

void CModifyPropertyDlg::OnDeleteEntry() {
  const int selected = arrayList_->currentRow();
  if (selected < 0) return;
  // takeItem hands the item over to the caller, so it has to be deleted here.
  delete arrayList_->takeItem(selected);
  const int count = arrayList_->count();
  // The selection stays at the same row, now the entry that followed, or moves to the new last
  // row. Deleting row 2 of 3 leaves two rows and selects min(2, 1) = 1. An emptied list selects
  // nothing.
  arrayList_->setCurrentRow(count == 0 ? -1 : std::min(selected, count - 1));
  UpdateEntryButtons();
}

// step is -1 for up and 1 for down. A move past either end, or without a selection, does nothing.
void CModifyPropertyDlg::MoveEntry(int step) {
  const int selected = arrayList_->currentRow();
  const int target = selected + step;
  if (selected < 0 || target < 0 || target >= arrayList_->count()) return;
  QListWidgetItem* item = arrayList_->takeItem(selected);
  // target needs no correction for the row just taken out: moving "a" down in a, b, c leaves b, c,
  // and inserting at 1 gives b, a, c. The list owns the item again from here.
  arrayList_->insertItem(target, item);
  arrayList_->setCurrentRow(target);
  // The list's own signal can arrive while an item is taken out, when the count is not yet final,
  // so the buttons are set once more at the end.
  UpdateEntryButtons();
}

void CModifyPropertyDlg::UpdateEntryButtons() {
  if (arrayList_ == nullptr) return;
  const int selected = arrayList_->currentRow();
  const int count = arrayList_->count();
  // With three rows, row 0 allows only Down, row 2 only Up and row 1 both. Without a current row
  // (-1) Up, Down and Delete are all off.
  upButton_->setEnabled(selected > 0);
  downButton_->setEnabled(selected >= 0 && selected < count - 1);
  deleteButton_->setEnabled(selected >= 0);
  addButton_->setEnabled(true);
}

// Works in three steps: refuse characters that do not fit, collect name and value from the
// widgets, then check a typed value against its type. Each refusal shows a message, puts the focus
// on a field and returns without closing, and the next OK collects everything again.
void CModifyPropertyDlg::accept() {
  // Text that the wire cannot carry is refused here, not sent as "?".
  QLineEdit* const typed[] = {nameEdit_->isReadOnly() ? nullptr : nameEdit_, valueEdit_,
                              valueCombo_ != nullptr ? valueCombo_->lineEdit() : nullptr};
  for (QLineEdit* field : typed) {
    // A null entry is a field that this dialog does not have or that cannot be typed in: a
    // read-only name, the text field of another kind, or a fixed combo, which has no line edit.
    if (field == nullptr || FitsAnsi(field->text())) continue;
    QMessageBox::warning(this, windowTitle(), NotAnsiText("\"" + field->text() + "\""));
    field->setFocus();
    return;
  }
  if (nameEdit_->isReadOnly()) {
    // The shown name may be "(Array entry)" or a parameter's Display: the caller's name
    // stays.
  } else {
    name_ = ToAnsi(nameEdit_->text());
  }
  QStringList joined;
  switch (kind_) {
    case PropertyEditorKind::Bitmask:
      // The names are joined in row order, which is the sorted order, not the order they had in
      // the old value. No checked row gives "".
      for (int row = 0; row < bitList_->count(); ++row) {
        if (bitList_->item(row)->checkState() == Qt::Checked) joined << bitList_->item(row)->text();
      }
      value_ = ToAnsi(joined.join(", "));
      break;
    case PropertyEditorKind::Array:
      for (int row = 0; row < arrayList_->count(); ++row) joined << arrayList_->item(row)->text();
      value_ = ToAnsi(joined.join(", "));
      break;
    case PropertyEditorKind::EditableList:
    case PropertyEditorKind::FixedList:
      value_ = ToAnsi(valueCombo_->currentText());
      break;
    case PropertyEditorKind::Text:
      value_ = ToAnsi(valueEdit_->text());
      break;
  }
  // A typed value that the property's type cannot hold would reach the game as it is: it
  // is refused here. A new property is known by the name typed.
  if (kind_ == PropertyEditorKind::Text || kind_ == PropertyEditorKind::EditableList) {
    // The look-up writes into a copy, so property_ remains the declaration that the editor was
    // chosen by.
    CGofProperty declared = property_;
    const bool known = nameEdit_->isReadOnly()
                           ? declared_
                           : gameType_->gof.FindPropertyByDisplay(name_, &declared) != 0;
    // A property that the game does not declare is plain text.
    if (known && (declared.flags & (GofArray | GofBitmask)) == 0 &&
        !FitsPropertyType(declared, value_)) {
      // An array entry's field reads "(Array entry)": the array's name says more.
      const QString shown = arrayEntry_ ? FromAnsi(name_) : nameEdit_->text();
      QMessageBox::warning(this, windowTitle(),
                           QString("%1 must be a whole number from 0 to 4294967295.").arg(shown));
      (valueEdit_ != nullptr ? static_cast<QWidget*>(valueEdit_) : valueCombo_)->setFocus();
      return;
    }
  }
  flags_ = browser_->isChecked() ? 1u : 0u;
  QDialog::accept();
}
