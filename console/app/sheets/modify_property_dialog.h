// CModifyPropertyDlg: the console's editor of one game server property: its display name,
// its display value and whether server browsers see it. The value control follows the
// property's declaration in the game's GOF document:
//   kind 0  a text field                                   "propertyValue" (QLineEdit)
//   kind 1  a check list of the bit names of a Bitmask      "propertyBits" (QListWidget)
//   kind 2  an editable drop-down list of the values        "propertyValue" (QComboBox)
//   kind 3  a fixed drop-down list (numbers, booleans)      "propertyValue" (QComboBox)
//   kind 4  the ordered entries of an Array                 "arrayList" with "arrayAdd",
//                                                           "arrayDelete", "arrayUp",
//                                                           "arrayDown"
// Other object names: "modifyPropertyDialog", "propertyName", "browserVisible",
// "modifyOk", "modifyCancel".
//
// The same dialog edits a listed property, a new start-up property, one entry of an array
// (its own "&Add...") and the parameters of a game method (a given declaration, a title).
//
// UI thread only.
#pragma once

#include <memory>
#include <string>

#include <QDialog>
#include <QString>

#include "console/game_type_entry.h"
#include "shared/gof_document.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QListWidget;
class QPushButton;

// Fills the combo with the property's values (sorted; "False" and "True" for a boolean
// without a list) and selects value: the entry equal to it, else the first that begins
// with it (letter case ignored). Without a match an editable combo shows value as its
// text and a fixed one selects its first entry.
void FillValueCombo(QComboBox* combo, const CGofProperty& property, const std::string& value);
// The same for the property whose Display is display in the game type's GOF document;
// without such a property the combo stays as it is. 1 when it was filled.
int FillValueComboByDisplay(QComboBox* combo, const std::string& display, const std::string& value,
                            const GameTypeEntry& gameType);
// Fills the check list with the property's bit names (sorted); a name is checked when it
// equals one of value's items (split at ",", leading blanks skipped) exactly.
void FillBitmaskList(QListWidget* list, const CGofProperty& property, const std::string& value);

// Whether a declaration of that type can hold value: a uint32 takes decimal digits alone,
// at most 4294967295; other types take any text.
bool FitsPropertyType(const CGofProperty& property, const std::string& value);

enum class PropertyEditorKind { Text = 0, Bitmask = 1, EditableList = 2, FixedList = 3, Array = 4 };
// The editor that a declaration calls for.
PropertyEditorKind EditorKindOf(const CGofProperty& property);

struct ModifyPropertyOptions {
  std::string name;          // display name
  std::string value;         // display value
  uint32_t flags = 0;        // bit 0: visible to server browsers
  bool nameEditable = true;
  bool arrayEntry = false;   // one entry of an array property
  bool hideBrowserBox = false;
  // A method parameter's declaration; null: looked up by name in the game type.
  std::shared_ptr<const CGofProperty> property;
  QString title;             // window title when not empty
  std::shared_ptr<const GameTypeEntry> gameType;  // null: plain text
};

class CModifyPropertyDlg : public QDialog {
  Q_OBJECT

 public:
  CModifyPropertyDlg(const ModifyPropertyOptions& options, QWidget* parent);
  // gameType describes the property (may be null: plain text).
  CModifyPropertyDlg(const std::string& name, const std::string& value, uint32_t flags,
                     bool nameEditable, std::shared_ptr<const GameTypeEntry> gameType,
                     QWidget* parent);

  // After OK.
  const std::string& GetName() const { return name_; }
  const std::string& GetValue() const { return value_; }
  uint32_t GetFlags() const { return flags_; }
  // The declaration the value was edited by (cleared, with the name, for a plain text).
  const CGofProperty& GetProperty() const { return property_; }
  PropertyEditorKind GetEditorKind() const { return kind_; }

  void accept() override;

 private:
  void Build(const ModifyPropertyOptions& options);
  void OnAddEntry();
  void OnDeleteEntry();
  void MoveEntry(int step);
  void UpdateEntryButtons();

  std::shared_ptr<const GameTypeEntry> gameType_;
  CGofProperty property_;
  PropertyEditorKind kind_ = PropertyEditorKind::Text;
  QLineEdit* nameEdit_ = nullptr;
  QLineEdit* valueEdit_ = nullptr;
  QComboBox* valueCombo_ = nullptr;
  QListWidget* bitList_ = nullptr;
  QListWidget* arrayList_ = nullptr;
  QPushButton* addButton_ = nullptr;
  QPushButton* deleteButton_ = nullptr;
  QPushButton* upButton_ = nullptr;
  QPushButton* downButton_ = nullptr;
  QCheckBox* browser_ = nullptr;
  std::string name_;
  std::string value_;
  uint32_t flags_ = 0;
  bool arrayEntry_ = false;
  bool declared_ = false;  // the property's declaration is the game's or the caller's
};
