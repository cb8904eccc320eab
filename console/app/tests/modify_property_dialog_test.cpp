// The property editor: the editor that each declaration calls for, the value it starts
// with and the value it returns, the array list's buttons, the browser box, and the
// parameter prompt. Clicks and keys by object name, offscreen.
#include "console/app/tests/dialog_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include <QLineEdit>
#include <QListWidget>

#include "widgets/ansi_text.h"
#include "widgets/dialog_units.h"
#include "console/app/sheets/modify_property_dialog.h"
#include "console/game_type_entry.h"

namespace {

using namespace gui_test;
using dialog_test::Click;
using dialog_test::ModalAction;
using dialog_test::Type;

// The game definition the tests load. Values alone gives a drop-down list that also takes typed
// text, Values with ValueMap or a boolean gives a closed list, Values with Bitmask gives check
// boxes, Array gives a list with buttons, and a plain string gives a text field. Score Limit, a
// bare uint32, is there for the number check. Tests look properties up by their Display text and
// expect these exact values, so a label or list changed here must be changed in the tests as well.
constexpr char kGof[] =
    "class Editors\n"
    "{\n"
    "    [Display(\"Game Type\"), Values{\"ctf\", \"ctf2\", \"dm\"}]\n"
    "    string gametype;\n"
    "    [Display(\"Skill\"), Values{\"Easy\", \"Hard\"}, ValueMap{\"0\", \"1\"}]\n"
    "    uint32 skill;\n"
    "    [Display(\"Friendly Fire\")]\n"
    "    boolean friendly;\n"
    "    [Display(\"Weapons\"), Values{\"Shotgun\", \"Rocket\", \"Rail\"}, Bitmask]\n"
    "    uint32 weapons;\n"
    "    [Display(\"Map Cycle\"), Array(\",\")]\n"
    "    string maps;\n"
    "    [Display(\"Host Name\"), AlwaysBrowserVisible]\n"
    "    string hostname;\n"
    "    [Display(\"Message\")]\n"
    "    string motd;\n"
    "    [Display(\"Score Limit\")]\n"
    "    uint32 fraglimit;\n"
    "};\n";

// Goes through a temporary file because Load takes a path. The process id keeps test processes
// that run side by side apart; calls within one process reuse the same name, which works because
// each call removes the file before it returns.
std::shared_ptr<const GameTypeEntry> LoadGame(const char* text) {
  const std::string path = (std::filesystem::temp_directory_path() /
                            ("zv_editor_" + std::to_string(::getpid()) + ".gof")).string();
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before Load opens it. A named stream would still hold the text in its buffer.
  std::ofstream(path) << text;
  auto entry = std::make_shared<GameTypeEntry>();
  entry->gameId = "Editors";
  // EXPECT and not ASSERT, because ASSERT needs a function that returns void. A failed load is
  // recorded and the test carries on with the entry as it is.
  EXPECT_EQ(entry->gof.Load(path.c_str()), 1);
  std::remove(path.c_str());
  return entry;
}

// One property and what its editor must make of it. The shown text serves twice: as the control's
// text at the start and as the value returned after OK, which differs from the value passed in
// when a list picks another entry.
struct EditorCase {
  const char* name;
  const char* value;
  PropertyEditorKind kind;
  const char* shown;  // the value control's text at the start
};

class EditorKinds : public ::testing::TestWithParam<EditorCase> {};

TEST_P(EditorKinds, EachDeclarationGetsItsEditorAndKeepsTheValue) {
  const EditorCase& row = GetParam();
  ModifyPropertyOptions options;
  options.name = row.name;
  options.value = row.value;
  options.nameEditable = false;
  options.gameType = LoadGame(kGof);
  CModifyPropertyDlg dialog(options, nullptr);
  EXPECT_EQ(dialog.GetEditorKind(), row.kind) << row.name;
  // Both kinds of drop-down list and the text field share one object name, so the widget's type
  // tells them apart. Only the editable list may accept text outside its entries.
  if (auto* combo = dialog.findChild<QComboBox*>("propertyValue")) {
    EXPECT_EQ(combo->currentText(), row.shown) << row.name;
    EXPECT_EQ(combo->isEditable(), row.kind == PropertyEditorKind::EditableList);
  } else if (auto* edit = dialog.findChild<QLineEdit*>("propertyValue")) {
    EXPECT_EQ(edit->text(), row.shown);
  }
  // The dialog is never shown here. click() calls the connected slots directly, so the result can
  // be read on the next line without running an event loop.
  Find<QPushButton>(&dialog, "modifyOk")->click();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(dialog.GetValue(), row.shown) << "OK without a change returns the value shown";
}

// With the entries ctf, ctf2 and dm, "CT" matches without regard to case and lands on ctf2, the
// first match after entry 0. A value that matches nothing stays as typed in an editable list
// (ffa), while a fixed list falls back to its first entry, so Insane becomes Easy. Skill returns
// the displayed Hard, not its mapped "1".
INSTANTIATE_TEST_SUITE_P(
    Declarations, EditorKinds,
    ::testing::Values(
        // The exact entry wins over an entry that only begins with the value.
        EditorCase{"Game Type", "ctf", PropertyEditorKind::EditableList, "ctf"},
        // A prefix alone: the search starts after the first entry and wraps round.
        EditorCase{"Game Type", "CT", PropertyEditorKind::EditableList, "ctf2"},
        EditorCase{"Game Type", "ffa", PropertyEditorKind::EditableList, "ffa"},
        EditorCase{"Skill", "Hard", PropertyEditorKind::FixedList, "Hard"},
        EditorCase{"Skill", "Insane", PropertyEditorKind::FixedList, "Easy"},
        EditorCase{"Friendly Fire", "True", PropertyEditorKind::FixedList, "True"},
        EditorCase{"Message", "hello", PropertyEditorKind::Text, "hello"},
        EditorCase{"Unknown To The Game", "as typed", PropertyEditorKind::Text, "as typed"}));

TEST(ModifyPropertyDialog, TextAndDropDownEditorsLeaveNoEmptyBandBelow) {
  const struct {
    const char* name;
    const char* value;
    const char* screenshot;
    // True for editors of one line, where the dialog gives up the height that a list box would
    // need.
    bool shrinks;
  } rows[] = {
      {"Message", "hello", "modify_property_text", true},
      {"Game Type", "ctf", "modify_property_editable_list", true},
      {"Skill", "Hard", "modify_property_fixed_list", true},
      {"Weapons", "Rocket", "modify_property_bitmask", false},
      {"Map Cycle", "dm1, dm2", "modify_property_array", false},
  };
  for (const auto& row : rows) {
    ModifyPropertyOptions options;
    options.name = row.name;
    options.value = row.value;
    options.gameType = LoadGame(kGof);
    CModifyPropertyDlg dialog(options, nullptr);
    dialog.show();
    Settle();
    // Dialog units depend on the font, so the expected pixels are worked out from the dialog's own
    // font and not written as fixed numbers.
    const CDialogUnits units(dialog.font());
    // The value control has a different object name for each kind of editor: propertyValue for
    // text and drop-down lists, propertyBits for the bitmask, arrayList for the array.
    QWidget* value = dialog.findChild<QWidget*>("propertyValue");
    if (value == nullptr) value = dialog.findChild<QWidget*>("propertyBits");
    if (value == nullptr) value = dialog.findChild<QWidget*>("arrayList");
    ASSERT_NE(value, nullptr) << row.name;
    EXPECT_EQ(dialog.width(), units.Size(214, 135).width()) << row.name;
    if (row.shrinks) {
      // The room that the list box took below the field is gone.
      const int band = units.Rect(5, 62, 145, 73).bottom() - units.Rect(5, 62, 145, 14).bottom();
      // In dialog units the list box ends at 62 + 73 = 135 and the single line at 62 + 14 = 76, so
      // the band is 59 and the height comes to 135 - 59 + 6 = 82. The sum is done in pixels
      // because each conversion rounds by itself.
      EXPECT_EQ(dialog.height(), units.Size(214, 135).height() - band + units.Size(0, 6).height()) << row.name;
      // The field ends 6 units above the bottom edge; the limit of 8 leaves room for rounding and
      // for controls of slightly different height.
      EXPECT_LE(dialog.height() - value->geometry().bottom(), units.Size(0, 8).height()) << row.name;
    } else {
      EXPECT_EQ(dialog.height(), units.Size(214, 135).height()) << row.name;
    }
    // Within the dialog, give or take the pixel that dialog units round to.
    EXPECT_LE(value->geometry().bottom(), dialog.height()) << row.name;
    SaveScreenshot(&dialog, row.screenshot);
  }
}

TEST(ModifyPropertyDialog, BitmaskChecksTheNamedBitsAndReturnsTheCheckedOnes) {
  ModifyPropertyOptions options;
  options.name = "Weapons";
  options.value = "Rail, Shotgun";
  options.gameType = LoadGame(kGof);
  CModifyPropertyDlg dialog(options, nullptr);
  ASSERT_EQ(dialog.GetEditorKind(), PropertyEditorKind::Bitmask);
  auto* bits = Find<QListWidget>(&dialog, "propertyBits");
  ASSERT_EQ(bits->count(), 3);
  QStringList checked;
  for (int row = 0; row < bits->count(); ++row) {
    if (bits->item(row)->checkState() == Qt::Checked) checked << bits->item(row)->text();
  }
  // Read from the top row down, Rail comes before Shotgun although the definition declares Shotgun
  // first, so the list does not keep the order of declaration.
  EXPECT_EQ(checked, QStringList({"Rail", "Shotgun"}));
  // Items are found by their text, so these two steps do not depend on the row order. first()
  // needs a match, which the three named bits provide.
  bits->findItems("Rocket", Qt::MatchExactly).first()->setCheckState(Qt::Checked);
  bits->findItems("Shotgun", Qt::MatchExactly).first()->setCheckState(Qt::Unchecked);
  Find<QPushButton>(&dialog, "modifyOk")->click();
  EXPECT_EQ(dialog.GetValue(), "Rail, Rocket") << "in the list's order";
}

// The list goes from a, b to b, a with Up, to b, c, a with Add, and back to b, a with Delete. Each
// step relies on the selection that the step before it left.
TEST(ModifyPropertyDialog, ArrayEntriesMoveAddAndDelete) {
  ModifyPropertyOptions options;
  options.name = "Map Cycle";
  options.value = "a, b";
  options.nameEditable = false;
  options.gameType = LoadGame(kGof);
  CModifyPropertyDlg dialog(options, nullptr);
  ASSERT_EQ(dialog.GetEditorKind(), PropertyEditorKind::Array);
  auto* list = Find<QListWidget>(&dialog, "arrayList");
  ASSERT_EQ(list->count(), 2);
  EXPECT_FALSE(Find<QPushButton>(&dialog, "arrayDelete")->isEnabled()) << "nothing selected";
  list->setCurrentRow(1);
  EXPECT_FALSE(Find<QPushButton>(&dialog, "arrayDown")->isEnabled()) << "the last entry";
  Find<QPushButton>(&dialog, "arrayUp")->click();
  // The selection moves along with the entry, from row 1 to row 0, so Up can be pressed again
  // until the top is reached.
  EXPECT_EQ(list->item(0)->text(), "b");
  EXPECT_EQ(list->currentRow(), 0);
  EXPECT_FALSE(Find<QPushButton>(&dialog, "arrayUp")->isEnabled()) << "the first entry";

  // "Add..." with the first entry selected inserts the new one second; the entry's own
  // editor names it "(Array entry)" and hides the browser box.
  QString entryName;
  bool browserHidden = false;
  // Must be in place before the click on arrayAdd: that click opens the entry's editor as a modal
  // dialog and returns only once it is closed, so this action has to fill it in and press OK from
  // inside.
  ModalAction add("modifyPropertyDialog", [&](QWidget* entry) {
    entryName = Find<QLineEdit>(entry, "propertyName")->text();
    browserHidden = Find<QCheckBox>(entry, "browserVisible")->isHidden();
    auto* value = Find<QLineEdit>(entry, "propertyValue");
    value->setText("c");
    Find<QPushButton>(entry, "modifyOk")->click();
  });
  Find<QPushButton>(&dialog, "arrayAdd")->click();
  ASSERT_TRUE(add.Ran());
  EXPECT_EQ(entryName, "(Array entry)");
  EXPECT_TRUE(browserHidden);
  ASSERT_EQ(list->count(), 3);
  EXPECT_EQ(list->item(1)->text(), "c");
  // The new entry becomes the selected one, so the Delete that follows removes c and not b.
  EXPECT_EQ(list->currentRow(), 1);

  // Delete takes the selected entry; the one that took its place is selected.
  Find<QPushButton>(&dialog, "arrayDelete")->click();
  EXPECT_EQ(list->count(), 2);
  EXPECT_EQ(list->currentRow(), 1);
  Find<QPushButton>(&dialog, "modifyOk")->click();
  EXPECT_EQ(dialog.GetValue(), "b, a");
}

TEST(ModifyPropertyDialog, ArrayAddWithoutSelectionAppends) {
  ModifyPropertyOptions options;
  options.name = "Map Cycle";
  options.value = "a,,b";  // runs of commas give no empty entries
  options.gameType = LoadGame(kGof);
  CModifyPropertyDlg dialog(options, nullptr);
  auto* list = Find<QListWidget>(&dialog, "arrayList");
  ASSERT_EQ(list->count(), 2);
  ModalAction add("modifyPropertyDialog", [&](QWidget* entry) {
    Find<QLineEdit>(entry, "propertyValue")->setText("z");
    Find<QPushButton>(entry, "modifyOk")->click();
  });
  Find<QPushButton>(&dialog, "arrayAdd")->click();
  ASSERT_TRUE(add.Ran());
  // With no current row there is nothing to insert after, so a, b becomes a, b, z.
  EXPECT_EQ(list->item(2)->text(), "z");
}

TEST(ModifyPropertyDialog, BrowserBoxFollowsTheDeclarationAndTheGame) {
  const auto game = LoadGame(kGof);  // no SetProperty method: the box cannot be used
  ModifyPropertyOptions options;
  options.name = "Message";
  options.flags = 1;
  options.gameType = game;
  CModifyPropertyDlg plain(options, nullptr);
  auto* box = Find<QCheckBox>(&plain, "browserVisible");
  EXPECT_TRUE(box->isChecked());
  EXPECT_FALSE(box->isEnabled()) << "a game without SetProperty";

  options.name = "Host Name";
  options.flags = 0;
  CModifyPropertyDlg always(options, nullptr);
  // The declaration's AlwaysBrowserVisible wins over flags of 0, so the box starts checked.
  EXPECT_TRUE(Find<QCheckBox>(&always, "browserVisible")->isChecked());
  EXPECT_FALSE(Find<QCheckBox>(&always, "browserVisible")->isEnabled());
}

TEST(ModifyPropertyDialog, ParameterPromptShowsTheParameterAndItsDefault) {
  auto parameter = std::make_shared<CGofProperty>();
  parameter->name = "map";
  parameter->display = "Level";
  parameter->defaultValue = "dm4";
  parameter->type = GofPropertyType::GofString;
  ModifyPropertyOptions options;
  options.title = "Change Level : Parameter 1";
  // The declaration is handed over directly, and name and value stay unset. What the fields show
  // must therefore come from the parameter: its display text Level rather than its name map, and
  // its default dm4.
  options.property = parameter;
  options.hideBrowserBox = true;
  options.nameEditable = false;
  options.gameType = LoadGame(kGof);
  CModifyPropertyDlg dialog(options, nullptr);
  EXPECT_EQ(dialog.windowTitle(), "Change Level : Parameter 1");
  EXPECT_EQ(Find<QLineEdit>(&dialog, "propertyName")->text(), "Level");
  EXPECT_EQ(Find<QLineEdit>(&dialog, "propertyValue")->text(), "dm4");
  // isHidden() reports a widget hidden on purpose even before the dialog is shown; isVisible()
  // would be false for every child at this point.
  EXPECT_TRUE(Find<QCheckBox>(&dialog, "browserVisible")->isHidden());
  dialog.show();
  Settle();
  SaveScreenshot(&dialog, "modify_property_parameter");
}

// A number property takes only what a uint32 can hold; anything else is refused with a
// message and the dialog stays open, for a listed property and for a new one.
TEST(ModifyPropertyDialog, ANumberPropertyRefusesTextItCannotHold) {
  const struct {
    const char* typed;
    bool accepted;
  } rows[] = {{"abc", false},        {"", false},   {"-1", false},
              {"12x", false},        {" 7", false}, {"4294967296", false},
              {"0", true},           {"25", true},  {"4294967295", true}};
  const auto game = LoadGame(kGof);
  ModalAnswerer boxes;
  // A listed property arrives with a fixed name and the value 20. A new one starts empty and its
  // name is typed, so its type can only be found from that typed name.
  for (const bool listed : {true, false}) {
    for (const auto& row : rows) {
      ModifyPropertyOptions options;
      options.name = listed ? "Score Limit" : "";
      options.value = listed ? "20" : "";
      options.nameEditable = !listed;
      options.gameType = game;
      CModifyPropertyDlg dialog(options, nullptr);
      dialog.show();
      if (!listed) Type(&dialog, "propertyName", "Score Limit");
      // Type has to replace what the field holds: a listed property starts at 20, and 25 added to
      // that would not be the value expected below.
      Type(&dialog, "propertyValue", row.typed);
      // The answerer lives through all 18 dialogs and keeps the text of every box, 12 by the end,
      // so each round compares with the count just before its click.
      const size_t before = boxes.Boxes().size();
      Click(&dialog, "modifyOk");
      Settle();
      if (row.accepted) {
        EXPECT_EQ(dialog.result(), QDialog::Accepted) << row.typed;
        EXPECT_EQ(dialog.GetValue(), row.typed);
        EXPECT_EQ(boxes.Boxes().size(), before);
      } else {
        // The box ran inside the click.
        ASSERT_EQ(boxes.Boxes().size(), before + 1) << row.typed << (listed ? " listed" : " new");
        EXPECT_EQ(boxes.Boxes().back(), "Score Limit must be a whole number from 0 to 4294967295.");
        EXPECT_TRUE(dialog.isVisible()) << row.typed;
        EXPECT_NE(dialog.result(), QDialog::Accepted) << row.typed;
      }
    }
  }
  // A new property that the game does not declare takes any text.
  ModifyPropertyOptions options;
  // The same game as above, but it declares no Free Words, so no type is known and the number
  // check does not apply.
  options.gameType = game;
  CModifyPropertyDlg dialog(options, nullptr);
  dialog.show();
  Type(&dialog, "propertyName", "Free Words");
  Type(&dialog, "propertyValue", "abc");
  Click(&dialog, "modifyOk");
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(dialog.GetValue(), "abc");
}


// A name or value outside Latin-1 is refused with a message; the dialog stays open.
TEST(ModifyPropertyDialog, TextOutsideLatin1IsRefused) {
  const auto game = LoadGame(kGof);
  ModalAnswerer boxes;
  const QString wide = QString::fromUtf8("\u4e2d\u6587");
  // A listed property with a wide name is left out, since its name cannot be edited.
  const struct {
    const char* field;
    bool listed;
  } rows[] = {{"propertyValue", true}, {"propertyValue", false}, {"propertyName", false}};
  for (const auto& row : rows) {
    ModifyPropertyOptions options;
    options.name = row.listed ? "Message" : "";
    options.value = row.listed ? "hello" : "";
    options.nameEditable = !row.listed;
    options.gameType = game;
    CModifyPropertyDlg dialog(options, nullptr);
    dialog.show();
    if (!row.listed) Type(&dialog, "propertyName", "Free Words");
    // Both fields first get text that would be accepted, so the refusal can only come from the
    // field overwritten next.
    Type(&dialog, "propertyValue", "plain");
    Find<QLineEdit>(&dialog, row.field)->setText(wide);  // pasted: a key press cannot carry it
    const size_t before = boxes.Boxes().size();
    Click(&dialog, "modifyOk");
    Settle();
    ASSERT_EQ(boxes.Boxes().size(), before + 1) << row.field;
    // The message quotes the refused text itself, which shows that the right field was blamed when
    // the other one holds plain text.
    EXPECT_EQ(QString::fromStdString(boxes.Boxes().back()), NotAnsiText("\"" + wide + "\""));
    EXPECT_TRUE(dialog.isVisible()) << row.field;
    EXPECT_NE(dialog.result(), QDialog::Accepted) << row.field;
  }
}

}  // namespace
