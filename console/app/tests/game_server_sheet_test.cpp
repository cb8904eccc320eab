// The game server sheet offscreen against the real agent: a new game server set up on the
// "General", "Properties" and "Zentavel" pages is stored with every value the pages set;
// an existing one edited while a refresh replaces the host's records keeps the edits. The
// address text, the address and game type dialogs, and the pages' rules without an agent.
// The agent helpers come before Qt's keywords.
#include "console/app/tests/dialog_support.h"
#include "console/tests/scripted_agent.h"

#include "console/app/sheets/game_server_sheet.h"

#include <gtest/gtest.h>

#include "widgets/ansi_text.h"

#include <QPlainTextEdit>
#include <filesystem>
#include <thread>

#include "console/app/sheets/game_address_dialog.h"
#include "console/app/sheets/modify_property_dialog.h"
#include "console/app/base/string_table.h"
#include "shared/text_utils.h"

namespace {

using namespace dialog_test;

// The console's GOF file of the test game for these tests: value lists, a description and
// a SetProperty method, so that the browser flag can be set.
constexpr char kSheetGof[] =
    "class TestGame\n"
    "{\n"
    "    [Display(\"Host Name\"), Default(\"Test Server\"), AlwaysBrowserVisible]\n"
    "    string hostname;\n"
    "    [Display(\"Mode\"), Description(\"How the game is played.\"), Values{\"ffa\", \"ctf\", \"ctf2\"}]\n"
    "    string mode;\n"
    "    [Display(\"Initial Level\"), Default(\"start\"), Values{\"start\", \"q3dm17\", \"q3dm6\"}]\n"
    "    string initlevel;\n"
    "    [Display(\"Game Directory\"), Default(\"baseq3\"), Values{\"baseq3\", \"missionpack\"}]\n"
    "    string fs_game;\n"
    "    [Display(\"Maximum Players\"), Default(\"8\")]\n"
    "    uint32 maxplayers;\n"
    "    [Display(\"Port\"), Default(\"27960\"), Readonly]\n"
    "    uint32 port;\n"
    "    [Display(\"Set Property\"), ConsoleCommand(\"set %1 %2 %3\")]\n"
    "    void SetProperty(string name, string value, boolean browser);\n"
    "};\n";

constexpr uint32_t Address(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  return a | b << 8 | c << 16 | d << 24;
}

TEST(GameServerAddressText, FormatsAndParsesTheConsolesForm) {
  const struct {
    uint32_t address;
    uint16_t port;
    const char* text;
  } rows[] = {
      {0, 27960, "(Default):27960"},
      {0, 0, "(Default):0"},
      {Address(10, 0, 0, 5), 27960, "10.0.0.5:27960"},
      {Address(10, 0, 0, 5), 0, "10.0.0.5"},
      {Address(255, 255, 255, 255), 65535, "255.255.255.255:65535"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(FormatGameServerAddr(row.address, row.port), row.text);
    uint32_t address = 99;
    uint16_t port = 99;
    ASSERT_EQ(ParseGameServerAddr(row.text, &address, &port), 1) << row.text;
    EXPECT_EQ(address, row.address) << row.text;
    // A dotted address without a port leaves the port as it was.
    EXPECT_EQ(port, row.address != 0 && row.port == 0 ? 99 : row.port) << row.text;
  }
  // "(Default)" anywhere gives address 0; a missing or unreadable port leaves the port.
  const struct {
    const char* text;
    uint16_t port;
  } defaults[] = {{"(Default)", 7}, {"x (Default)", 7}, {"(Default):99999", 7}, {"(Default):abc", 7},
                  {"(Default):28000", 28000}};
  for (const auto& row : defaults) {
    uint32_t address = 5;
    uint16_t port = 7;
    ASSERT_EQ(ParseGameServerAddr(row.text, &address, &port), 1) << row.text;
    EXPECT_EQ(address, 0u) << row.text;
    EXPECT_EQ(port, row.port) << row.text;
  }
  uint32_t address = 5;
  uint16_t port = 7;
  EXPECT_EQ(ParseGameServerAddr("not an address", &address, &port), 0);
  EXPECT_EQ(address, 5u);
}

class GameServerSheetTest : public HostTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(HostTest::SetUp());
    running_test::WriteFile(gofFolder_ + "/testgame.gof", kSheetGof);
    // The game directories offered are the host's own sub-folders of the game's folder.
    std::filesystem::create_directories(game_.gameFolder() + "/baseq3");
    std::filesystem::create_directories(game_.gameFolder() + "/missionpack");
    StoreGameServer(kStored, "hostname=Friday night\nmode=ffa\n");
    ASSERT_NO_FATAL_FAILURE(StartHost());
    ASSERT_EQ(host_->GetGameTypes().size(), 1u);
  }

  // A copy of the host's record of kStored, as the document hands it to the sheet.
  CGameServerItem StoredCopy() {
    EXPECT_EQ(host_->RefreshGameServerList(*HoldHost(), true), 1);
    const std::shared_ptr<CGameServerItem> item = host_->FindGameServer("0.0.0.0:27960");
    EXPECT_NE(item, nullptr);
    return item != nullptr ? CGameServerItem(*item) : CGameServerItem(0, 27960);
  }

  // The agent's stored settings of a game server, read back through the protocol.
  CGameServerItem ReadBack(const ServerId& id) {
    ServerSettingsReply reply;
    const auto unit = HoldHost();
    EXPECT_EQ(connection_.ServerSettings(*unit, id, nullptr, &reply), 1) << unit->GetLastErrorText();
    CGameServerItem item(id.address, id.port);
    host_->ParseSettings(item, reply);
    return item;
  }

  // The sheet on record, shown, as the document opens it for a listed game server.
  std::unique_ptr<CGameServerSheet> ShowSheet(CGameServerItem* record) {
    auto sheet = std::make_unique<CGameServerSheet>(LoadConsoleString(IDS_SERVER_CAPTION), record, host_,
                                                    false, nullptr);
    sheet->show();
    Settle();
    return sheet;
  }

  static constexpr ServerId kStored{0, 27960};
};

std::string ActivePage(const CGameServerSheet& sheet) {
  return sheet.GetActivePage()->objectName().toStdString();
}

QTreeWidgetItem* Row(CStateListCtrl* list, const char* name) {
  const int row = list->FindRow(name);
  return row >= 0 ? list->topLevelItem(row) : nullptr;
}

TEST_F(GameServerSheetTest, NewGameServerIsStoredWithEveryValueThePagesSet) {
  CGameTypeDlg typeDialog(host_, nullptr);
  typeDialog.show();
  Settle();
  EXPECT_EQ(Find<QComboBox>(&typeDialog, "gameTypeCombo")->currentText(), "Test Game");
  SaveScreenshot(&typeDialog, "game_type_dialog");
  Click(&typeDialog, "gameTypeOk");
  ASSERT_EQ(typeDialog.result(), QDialog::Accepted);
  ASSERT_NE(typeDialog.GetGameType(), nullptr);

  const std::vector<uint32_t> addresses = host_->GetHostAddresses();
  ASSERT_FALSE(addresses.empty());
  CGameServerItem record(addresses[0], 0);
  record.InitFromGameType(typeDialog.GetGameType());
  CGameServerSheet sheet(LoadConsoleString(IDS_NEW_SERVER_CAPTION), &record, host_, true, nullptr);
  sheet.show();
  Settle();
  EXPECT_EQ(sheet.windowTitle(), "New Game Server Startup Properties");

  // "General".
  EXPECT_TRUE(Find<QPushButton>(&sheet, "addressModify")->isVisible());
  EXPECT_EQ(Find<QLineEdit>(&sheet, "gameTypeEdit")->text(), "Test Game");
  EXPECT_EQ(Find<QLineEdit>(&sheet, "addressEdit")->text().toStdString(),
            FormatGameServerAddr(addresses[0], 27960));
  EXPECT_EQ(Find<QLineEdit>(&sheet, "nameEdit")->text(), "Test Server");
  auto* directory = Find<QComboBox>(&sheet, "gameDirCombo");
  EXPECT_EQ(directory->currentText(), "baseq3");
  Type(&sheet, "nameEdit", "Sunday league");
  directory->setCurrentIndex(directory->findText("missionpack"));
  auto* map = Find<QComboBox>(&sheet, "initialMapCombo");
  EXPECT_EQ(map->currentText(), "start");
  map->lineEdit()->selectAll();
  QTest::keyClicks(map->lineEdit(), "mymap");
  Type(&sheet, "maxPlayersEdit", "12");
  Type(&sheet, "timeLimitEdit", "20");
  Type(&sheet, "scoreLimitEdit", "30");
  ModalAction addressAnswer("gameAddressDialog", [](QWidget* dialog) {
    EXPECT_FALSE(Find<QPushButton>(dialog, "gameAddressOk")->isEnabled() &&
                 Find<QLineEdit>(dialog, "gamePortEdit")->text().isEmpty());
    Type(dialog, "gamePortEdit", "");
    EXPECT_FALSE(Find<QPushButton>(dialog, "gameAddressOk")->isEnabled()) << "an empty port";
    Type(dialog, "gamePortEdit", "27970");
    SaveScreenshot(dialog, "game_address_dialog");
    Click(dialog, "gameAddressOk");
  });
  Click(&sheet, "addressModify");
  EXPECT_TRUE(addressAnswer.Ran());
  EXPECT_EQ(Find<QLineEdit>(&sheet, "addressEdit")->text().toStdString(),
            FormatGameServerAddr(addresses[0], 27970));
  SaveScreenshot(&sheet, "game_server_general");

  // "Properties": what "General" saved, without the hidden properties.
  ClickTab(&sheet, 1);
  auto* list = Find<CStateListCtrl>(&sheet, "propertyList");
  ASSERT_NE(Row(list, "Host Name"), nullptr);
  EXPECT_EQ(Row(list, "Host Name")->text(1), "Sunday league");
  EXPECT_EQ(list->GetRowState(list->FindRow("Host Name")), kBrowserVisibleFlag) << "always visible";
  ASSERT_NE(Row(list, "Maximum Players"), nullptr);
  EXPECT_EQ(Row(list, "Maximum Players")->text(1), "12");
  EXPECT_EQ(list->FindRow("__UseUserCL"), -1);
  EXPECT_EQ(list->FindRow("__UserCL"), -1);
  EXPECT_FALSE(Find<QPushButton>(&sheet, "propertyModify")->isEnabled()) << "nothing selected";

  // A property the record holds cannot be added again.
  ModalAction again("modifyPropertyDialog", [](QWidget* dialog) {
    Type(dialog, "propertyName", "Host Name");
    Click(dialog, "modifyOk");
  });
  ModalAnswerer boxes;
  Click(&sheet, "propertyNew");
  EXPECT_TRUE(again.Ran());
  ASSERT_TRUE(WaitFor([&] { return !boxes.Boxes().empty(); }));
  EXPECT_EQ(boxes.Boxes()[0], "Property already exists.");

  // "Mode" from its value list, visible to server browsers.
  list->SelectOnly(list->FindRow("Mode"));
  Settle();
  EXPECT_EQ(Find<QPlainTextEdit>(&sheet, "propertyDescription")->toPlainText(), "How the game is played.");
  ModalAction modify("modifyPropertyDialog", [](QWidget* dialog) {
    SaveScreenshot(dialog, "modify_property_dialog");
    auto* value = Find<QComboBox>(dialog, "propertyValue");
    value->setCurrentIndex(value->findText("ctf"));
    auto* browser = Find<QCheckBox>(dialog, "browserVisible");
    EXPECT_TRUE(browser->isEnabled());
    QTest::mouseClick(browser, Qt::LeftButton, {}, QPoint(4, browser->height() / 2));
    Click(dialog, "modifyOk");
  });
  Click(&sheet, "propertyModify");
  EXPECT_TRUE(modify.Ran());
  EXPECT_EQ(Row(list, "Mode")->text(1), "ctf");
  EXPECT_EQ(list->GetRowState(list->FindRow("Mode")), kBrowserVisibleFlag);
  // Two new properties, the second deleted again: it must be gone after OK.
  for (const char* name : {"Frag Bonus", "Team Damage"}) {
    ModalAction add("modifyPropertyDialog", [name](QWidget* dialog) {
      Type(dialog, "propertyName", name);
      Type(dialog, "propertyValue", "3");
      Click(dialog, "modifyOk");
    });
    Click(&sheet, "propertyNew");
    EXPECT_TRUE(add.Ran());
    ASSERT_NE(Row(list, name), nullptr);
    EXPECT_EQ(Row(list, name)->text(1), "3");
  }
  list->SelectOnly(list->FindRow("Team Damage"));
  Click(&sheet, "propertyDelete");
  EXPECT_EQ(list->FindRow("Team Damage"), -1);
  SaveScreenshot(&sheet, "game_server_properties");

  // Back to "General" and away again: the browser flag of "Mode" stays.
  ClickTab(&sheet, 0);
  ClickTab(&sheet, 2);
  uint32_t flags = 0;
  EXPECT_EQ(record.GetProperty("Mode", &flags), "ctf");
  EXPECT_EQ(flags, kBrowserVisibleFlag);

  // "Zentavel".
  Click(&sheet, "autoStart");
  auto* priority = Find<QComboBox>(&sheet, "priorityCombo");
  EXPECT_EQ(priority->currentText(), "Normal");
  priority->setCurrentIndex(priority->findText("High"));
  auto* cpus = Find<QListWidget>(&sheet, "cpuList");
  const int processors = static_cast<int>(std::min<uint32_t>(host_->GetProcessorCount(), 16));
  ASSERT_EQ(cpus->count(), processors);
  EXPECT_EQ(cpus->item(0)->text(), "CPU 0");
  EXPECT_EQ(cpus->item(0)->checkState(), Qt::Checked);
  uint16_t wantedMask = 1;
  if (processors >= 2) {
    cpus->item(0)->setCheckState(Qt::Unchecked);
    cpus->item(processors - 1)->setCheckState(Qt::Checked);
    wantedMask = static_cast<uint16_t>(1u << (processors - 1));
  }
  SaveScreenshot(&sheet, "game_server_zentavel");
  Click(&sheet, "sheetOk");
  ASSERT_EQ(sheet.result(), QDialog::Accepted);

  {
    const auto unit = HoldHost();
    ASSERT_EQ(host_->WriteSettings(*unit, record), 1) << unit->GetLastErrorText();
  }
  const CGameServerItem stored = ReadBack(ServerId{addresses[0], 27970});
  EXPECT_EQ(stored.GetGameTypeId(), "Test Game");
  EXPECT_EQ(stored.GetProperty("Host Name", &flags), "Sunday league");
  EXPECT_EQ(flags, kBrowserVisibleFlag);
  EXPECT_EQ(stored.GetProperty("Game Directory"), "missionpack");
  EXPECT_EQ(stored.GetProperty("Initial Level"), "mymap");
  EXPECT_EQ(stored.GetProperty("Maximum Players"), "12");
  EXPECT_EQ(stored.GetProperty("Time Limit"), "20");
  EXPECT_EQ(stored.GetProperty("Score Limit"), "30");
  EXPECT_EQ(stored.GetProperty("Frag Bonus"), "3");
  EXPECT_EQ(stored.GetProperty("Team Damage"), "");
  EXPECT_EQ(stored.GetProperty("Mode", &flags), "ctf");
  EXPECT_EQ(flags, kBrowserVisibleFlag);
  EXPECT_EQ(stored.GetProperty("__UseUserCL"), "0");
  EXPECT_EQ(stored.GetAutoStart(), 1u);
  EXPECT_EQ(stored.GetPriorityClass(), 0x80u);
  EXPECT_EQ(stored.GetProcessorMask(), wantedMask);
}

TEST_F(GameServerSheetTest, EditsSurviveARefreshThatReplacesTheRecord) {
  ASSERT_EQ(host_->RefreshGameServerList(*HoldHost(), true), 1);
  const std::shared_ptr<CGameServerItem> item = host_->FindGameServer("0.0.0.0:27960");
  ASSERT_NE(item, nullptr);
  CGameServerItem copy(*item);
  const std::unique_ptr<CGameServerSheet> shown = ShowSheet(&copy);
  CGameServerSheet& sheet = *shown;
  EXPECT_EQ(sheet.windowTitle(), "Game Server Startup Properties");
  EXPECT_FALSE(Find<QPushButton>(&sheet, "addressModify")->isVisible());
  EXPECT_EQ(Find<QLineEdit>(&sheet, "addressEdit")->text(), "(Default):27960");
  EXPECT_EQ(Find<QLineEdit>(&sheet, "nameEdit")->text(), "Friday night");
  Type(&sheet, "nameEdit", "Saturday night");

  // The worker's refresh replaces the host's records while the sheet is open.
  std::thread refresh([this] { EXPECT_EQ(host_->RefreshGameServerList(*HoldHost(), true), 1); });
  while (refresh.joinable()) {
    Settle();
    refresh.join();
  }
  EXPECT_NE(host_->FindGameServer("0.0.0.0:27960"), item) << "the refresh made a new record";

  ClickTab(&sheet, 1);
  auto* list = Find<CStateListCtrl>(&sheet, "propertyList");
  ASSERT_NE(Row(list, "Host Name"), nullptr);
  EXPECT_EQ(Row(list, "Host Name")->text(1), "Saturday night");
  // "Use a user-defined command-line" greys the "Properties" page out.
  ClickTab(&sheet, 0);
  Click(&sheet, "useUserCommandLine");
  EXPECT_FALSE(Find<QLineEdit>(&sheet, "nameEdit")->isEnabled());
  EXPECT_TRUE(Find<QLineEdit>(&sheet, "userCommandLine")->isEnabled());
  Type(&sheet, "userCommandLine", "+set dedicated 1");
  ClickTab(&sheet, 1);
  EXPECT_FALSE(list->isEnabled());
  EXPECT_FALSE(Find<QPushButton>(&sheet, "propertyNew")->isEnabled());
  Click(&sheet, "sheetOk");
  ASSERT_EQ(sheet.result(), QDialog::Accepted);

  {
    const auto unit = HoldHost();
    ASSERT_EQ(host_->WriteSettings(*unit, copy), 1) << unit->GetLastErrorText();
  }
  const CGameServerItem stored = ReadBack(kStored);
  EXPECT_EQ(stored.GetProperty("Host Name"), "Saturday night");
  EXPECT_EQ(stored.GetProperty("Mode"), "ffa");
  EXPECT_EQ(stored.GetProperty("__UseUserCL"), "1");
  EXPECT_EQ(stored.GetProperty("__UserCL"), "+set dedicated 1");
}

// A value with a double quote or a backslash, which the agent would refuse, is refused
// where it is typed: a message box says why, the page keeps the user, and the record keeps
// what it held.
TEST_F(GameServerSheetTest, AValueWithAQuoteOrABackslashIsRefusedWhereTyped) {
  CGameServerItem copy = StoredCopy();
  const std::unique_ptr<CGameServerSheet> shown = ShowSheet(&copy);
  CGameServerSheet& sheet = *shown;
  ModalAnswerer boxes;

  // "General": leaving the page and OK are refused while a field holds one.
  Type(&sheet, "nameEdit", "Friday \"night\"");
  ClickTab(&sheet, 1);
  ASSERT_TRUE(WaitFor([&] { return boxes.Boxes().size() == 1; }));
  EXPECT_EQ(boxes.Boxes()[0], kValueCharactersText);
  EXPECT_EQ(ActivePage(sheet), "generalPage");
  SaveScreenshot(&sheet, "game_server_refused_value");
  Type(&sheet, "nameEdit", "Friday night");
  auto* map = Find<QComboBox>(&sheet, "initialMapCombo");
  map->lineEdit()->selectAll();
  QTest::keyClicks(map->lineEdit(), "maps\\q3dm17");
  Click(&sheet, "sheetOk");
  ASSERT_TRUE(WaitFor([&] { return boxes.Boxes().size() == 2; }));
  EXPECT_EQ(boxes.Boxes()[1], kValueCharactersText);
  EXPECT_NE(sheet.result(), QDialog::Accepted);
  EXPECT_EQ(ActivePage(sheet), "generalPage");
  map->lineEdit()->selectAll();
  QTest::keyClicks(map->lineEdit(), "q3dm17");

  // "Properties": a new property and a changed one.
  ClickTab(&sheet, 1);
  ASSERT_EQ(ActivePage(sheet), "propertiesPage");
  auto* list = Find<CStateListCtrl>(&sheet, "propertyList");
  ModalAction add("modifyPropertyDialog", [](QWidget* dialog) {
    Type(dialog, "propertyName", "Frag Bonus");
    Type(dialog, "propertyValue", "say \"hi\"");
    Click(dialog, "modifyOk");
  });
  Click(&sheet, "propertyNew");
  EXPECT_TRUE(add.Ran());
  ASSERT_TRUE(WaitFor([&] { return boxes.Boxes().size() == 3; }));
  EXPECT_EQ(boxes.Boxes()[2], kValueCharactersText);
  EXPECT_EQ(list->FindRow("Frag Bonus"), -1);
  list->SelectOnly(list->FindRow("Host Name"));
  ModalAction modify("modifyPropertyDialog", [](QWidget* dialog) {
    Type(dialog, "propertyValue", "a\\b");
    Click(dialog, "modifyOk");
  });
  Click(&sheet, "propertyModify");
  EXPECT_TRUE(modify.Ran());
  ASSERT_TRUE(WaitFor([&] { return boxes.Boxes().size() == 4; }));
  EXPECT_EQ(Row(list, "Host Name")->text(1), "Friday night");

  Click(&sheet, "sheetOk");
  ASSERT_EQ(sheet.result(), QDialog::Accepted);
  EXPECT_EQ(boxes.Boxes().size(), 4u);
  EXPECT_EQ(copy.GetProperty("Host Name"), "Friday night");
  EXPECT_EQ(copy.GetProperty("Initial Level"), "q3dm17");
}

// A value whose line the game's configuration file could not hold whole is refused where
// it is typed, with a message box that says why, and the record keeps what it held; the
// longest value taken is one the agent stores, one more character the agent refuses too.
TEST_F(GameServerSheetTest, AValueTooLongForItsLineIsRefusedWhereTypedSayingWhy) {
  // The agent judges by its own copy of the game's GOF file: the same as the console's.
  running_test::WriteFile(game_.dataFolder() + "/testgame.gof", kSheetGof);
  // "set hostname <value>" (no third insert) holds at most 511 characters.
  const std::string longest(498, 'x');
  const std::string tooLong = longest + "x";
  const std::string hostNameRefused = ValueTooLongText("Host Name").toStdString();
  CGameServerItem copy = StoredCopy();
  const std::unique_ptr<CGameServerSheet> shown = ShowSheet(&copy);
  CGameServerSheet& sheet = *shown;
  ModalAnswerer boxes;

  // "General": leaving the page is refused.
  Type(&sheet, "nameEdit", QString::fromStdString(tooLong));
  ClickTab(&sheet, 1);
  ASSERT_TRUE(WaitFor([&] { return boxes.Boxes().size() == 1; }));
  EXPECT_EQ(boxes.Boxes()[0], hostNameRefused);
  EXPECT_EQ(boxes.Boxes()[0],
            "The value of \"Host Name\" is too long: its line in the game's configuration file, "
            "with the game's own text, may hold at most 511 characters.");
  EXPECT_EQ(ActivePage(sheet), "generalPage");
  EXPECT_EQ(copy.GetProperty("Host Name"), "Friday night");
  Type(&sheet, "nameEdit", "Friday night");

  // "Properties": a changed value and a new property, in the property editor.
  ClickTab(&sheet, 1);
  ASSERT_EQ(ActivePage(sheet), "propertiesPage");
  auto* list = Find<CStateListCtrl>(&sheet, "propertyList");
  list->SelectOnly(list->FindRow("Host Name"));
  ModalAction modify("modifyPropertyDialog", [&](QWidget* dialog) {
    Type(dialog, "propertyValue", QString::fromStdString(std::string(600, 'y')));
    Click(dialog, "modifyOk");
  });
  Click(&sheet, "propertyModify");
  EXPECT_TRUE(modify.Ran());
  ASSERT_TRUE(WaitFor([&] { return boxes.Boxes().size() == 2; }));
  EXPECT_EQ(boxes.Boxes()[1], hostNameRefused);
  EXPECT_EQ(Row(list, "Host Name")->text(1), "Friday night");
  ModalAction add("modifyPropertyDialog", [](QWidget* dialog) {
    Type(dialog, "propertyName", "Frag Bonus");
    Type(dialog, "propertyValue", QString(600, 'z'));
    Click(dialog, "modifyOk");
  });
  Click(&sheet, "propertyNew");
  EXPECT_TRUE(add.Ran());
  ASSERT_TRUE(WaitFor([&] { return boxes.Boxes().size() == 3; }));
  EXPECT_EQ(boxes.Boxes()[2], ValueTooLongText("Frag Bonus").toStdString());
  EXPECT_EQ(list->FindRow("Frag Bonus"), -1);

  // The longest value is taken, and the agent stores it.
  ClickTab(&sheet, 0);
  Type(&sheet, "nameEdit", QString::fromStdString(longest));
  Click(&sheet, "sheetOk");
  ASSERT_EQ(sheet.result(), QDialog::Accepted);
  EXPECT_EQ(boxes.Boxes().size(), 3u);
  EXPECT_EQ(copy.GetProperty("Host Name"), longest);
  {
    const auto unit = HoldHost();
    ASSERT_EQ(host_->WriteSettings(*unit, copy), 1) << unit->GetLastErrorText();
  }
  EXPECT_EQ(ReadBack(kStored).GetProperty("Host Name"), longest);
  // One more character, sent past the sheet, is refused by the agent with a status the
  // protocol sends, and nothing of it is stored.
  copy.SetProperty("Host Name", tooLong, 0);
  {
    const auto unit = HoldHost();
    EXPECT_EQ(host_->WriteSettings(*unit, copy), 0);
    EXPECT_EQ(unit->GetLastStatus(), StatusFailed);
  }
  EXPECT_EQ(ReadBack(kStored).GetProperty("Host Name"), longest);
}

// Text that the wire cannot carry (outside Latin-1) is refused where it is typed, with a
// message, and the sheet stays open: nothing is stored with "?" in its place.
TEST_F(GameServerSheetTest, TextOutsideLatin1IsRefusedOnTheGeneralPage) {
  CGameServerItem copy = ReadBack(kStored);
  const std::unique_ptr<CGameServerSheet> shown = ShowSheet(&copy);
  CGameServerSheet& sheet = *shown;
  const QString name = QString::fromUtf8("Caf\u00e9 \u4e2d\u6587");
  // Pasted: a key press cannot carry it.
  Find<QLineEdit>(&sheet, "nameEdit")->setText(name);
  ModalAnswerer boxes;
  boxes.WhileBoxOpen([] { SaveScreenshot(QApplication::activeModalWidget(), "game_server_sheet_refuses_text"); });
  Click(&sheet, "sheetOk");
  Settle();
  boxes.WhileBoxOpen(nullptr);
  ASSERT_EQ(boxes.Boxes().size(), 1u);
  EXPECT_EQ(QString::fromStdString(boxes.Boxes()[0]), NotAnsiText("\"" + name + "\""));
  EXPECT_TRUE(sheet.isVisible());
  EXPECT_EQ(copy.GetProperty("Host Name"), "Friday night") << "nothing taken";
  // Latin-1 alone is taken.
  Find<QLineEdit>(&sheet, "nameEdit")->setText(QString::fromUtf8("Caf\u00e9"));
  Click(&sheet, "sheetOk");
  ASSERT_EQ(sheet.result(), QDialog::Accepted);
  EXPECT_EQ(copy.GetProperty("Host Name"), "Caf\xE9");
}

TEST_F(GameServerSheetTest, ZentavelPageShowsThePriorityClassOfTheRecord) {
  const struct {
    uint32_t priorityClass;
    const char* shown;
  } rows[] = {{0x80, "High"}, {0, "Normal"}, {0x40, "Low"}, {0x100, "Real-time"}, {0x20, "Normal"}};
  for (const auto& row : rows) {
    CGameServerItem record(0, 27960);
    record.SetPriorityClass(row.priorityClass);
    record.SetProcessorMask(0);
    CGameServerSheet sheet(LoadConsoleString(IDS_SERVER_CAPTION), &record, host_, false, nullptr);
    sheet.show();
    ClickTab(&sheet, 2);
    EXPECT_EQ(Find<QComboBox>(&sheet, "priorityCombo")->currentText(), row.shown) << row.priorityClass;
    Click(&sheet, "sheetOk");
    EXPECT_NE(record.GetProcessorMask(), 0) << "a mask is never 0";
  }
}

// A scripted host's processor count: the list holds as many processors as the wire's mask
// can name, and a single processor is shown checked and cannot be changed.
TEST(ScriptedGameServerSheet, ProcessorListKeepsToTheWiresMask) {
  using console_test::ScriptedAgent;
  for (const uint16_t processors : {uint16_t{24}, uint16_t{1}}) {
    ScriptedAgent agent([processors](const ScriptedAgent::Bytes& request) {
      MessageHeader header;
      ReadMessageHeader(request.data(), request.size(), &header);
      GameListReply reply;
      reply.changed = true;
      reply.processorCount = processors;
      reply.addresses = {Address(10, 0, 0, 5), Address(10, 0, 0, 6)};
      CMessageBuffer out(static_cast<size_t>(0));
      BuildListGamesReply(header, reply, out);
      return ScriptedAgent::Answer{ScriptedAgent::Bytes(out.GetBase(), out.GetBase() + out.GetUsed())};
    });
    CMasterConnection connection;
    connection.SetTimeouts(5000, 20000);
    CHostSession unit(connection, CSockAddr(0x0100007F, agent.port()));
    ASSERT_EQ(connection.Connect(unit), 1);
    auto host = std::make_shared<CZentavelServer>();
    host->SetAddress(0x0100007F, agent.port());
    ASSERT_EQ(host->RefreshInfo(unit), 1) << unit.GetLastErrorText();
    ASSERT_EQ(host->GetProcessorCount(), processors);
    ASSERT_EQ(host->GetHostAddresses().front(), Address(10, 0, 0, 5));

    CGameServerItem record(host->GetHostAddresses().front(), 0);
    record.SetProcessorMask(processors == 1 ? 1 : 0x8001);
    CGameServerSheet sheet(LoadConsoleString(IDS_NEW_SERVER_CAPTION), &record, host, true, nullptr);
    sheet.show();
    Settle();
    EXPECT_EQ(Find<QLineEdit>(&sheet, "addressEdit")->text(), "10.0.0.5");
    ClickTab(&sheet, 2);
    auto* cpus = Find<QListWidget>(&sheet, "cpuList");
    if (processors == 1) {
      ASSERT_EQ(cpus->count(), 1);
      EXPECT_EQ(cpus->item(0)->checkState(), Qt::Checked);
      EXPECT_FALSE(cpus->isEnabled());
      Click(&sheet, "sheetOk");
      EXPECT_EQ(record.GetProcessorMask(), 1);
    } else {
      ASSERT_EQ(cpus->count(), kMaxMaskProcessors);
      EXPECT_EQ(cpus->item(15)->text(), "CPU 15");
      EXPECT_EQ(cpus->item(15)->checkState(), Qt::Checked);
      cpus->item(0)->setCheckState(Qt::Unchecked);
      cpus->item(7)->setCheckState(Qt::Checked);
      Click(&sheet, "sheetOk");
      EXPECT_EQ(record.GetProcessorMask(), 0x8080);
    }
  }
}

}  // namespace
