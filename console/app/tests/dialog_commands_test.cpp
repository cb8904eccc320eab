// The menu commands that open the console's dialogs, run in the console's window against
// the real agent: Properties of a host (the host sheet) and of a game server (the game
// server sheet, whose OK stores the settings), General Settings, Insert Zentavel Master and
// Insert Game Server (a game installed after the first refresh is offered after Refresh; a
// game server at a listed address and port is refused by name and the sheet comes back).
// The agent helpers come before Qt's keywords.
#include "console/app/tests/dialog_support.h"
#include "console/app/tests/window_support.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QTreeWidget>

#include "console/app/base/command_ids.h"
#include "console/app/frame/console_app.h"
#include "console/app/frame/main_frame.h"
#include "console/app/panes/tolvi_tree_view.h"
#include "console/tolvi_doc.h"

namespace {

using namespace dialog_test;
using console_test::Loopback;
using gui_test::ClickItem;
using gui_test::ConsoleWindowTest;

class DialogCommands : public ConsoleWindowTest {
 protected:
  // Answers the boxes and logon dialogs until the console has ended.
  ModalAnswerer answerer_;
};

TEST_F(DialogCommands, OpenTheSheetsAndDialogsOfTheSelection) {
  StoreGameServer(ServerId{0, 27960}, "hostname=Friday night\nmode=\n");
  ASSERT_NO_FATAL_FAILURE(AddHost(1).Start());
  answerer_.SetLogon("admin", console_test::kAdminPassword);
  app_ = std::make_unique<CConsoleApp>();
  ASSERT_EQ(app_->InitInstance({}), 1);
  CMainFrame* frame = app_->Frame();
  CZentavelServer alpha;
  alpha.SetAddress(Loopback(1), TestPort());
  alpha.SetName("alpha");
  const uint64_t hostId = app_->Document()->AddMaster(alpha);
  frame->GetTreeView()->AddHostNode(hostId, true);
  auto* tree = Find<QTreeWidget>(frame, "treeView");
  QTreeWidgetItem* hostItem = tree->topLevelItem(0)->child(0);
  ASSERT_NE(hostItem, nullptr);
  ClickItem(tree, hostItem);
  ASSERT_TRUE(WaitFor([&] { return hostItem->childCount() == 1 && app_->Document()->IsIdle(); }));

  // Properties of the host: the host sheet with the admin's three pages.
  ModalAction hostSheet("hostSheet", [](QWidget* sheet) {
    Settle();
    auto* tabs = Find<QTabWidget>(sheet, "sheetTabs");
    EXPECT_EQ(tabs->count(), 3);
    Click(sheet, "sheetCancel");
  });
  frame->Action(ID_PROPERTIES)->trigger();
  EXPECT_TRUE(hostSheet.Ran());

  // Properties of the game server: the sheet's OK stores what it set.
  ClickItem(tree, hostItem->child(0));
  ASSERT_TRUE(WaitFor([&] { return app_->Document()->IsIdle(); }));
  ModalAction serverSheet("gameServerSheet", [](QWidget* sheet) {
    Settle();
    Type(sheet, "nameEdit", "Renamed from the menu");
    Click(sheet, "sheetOk");
  });
  frame->Action(ID_PROPERTIES)->trigger();
  EXPECT_TRUE(serverSheet.Ran());
  const std::shared_ptr<CZentavelServer> host = app_->Document()->GetHost(hostId);
  ASSERT_TRUE(WaitFor([&] {
    const std::shared_ptr<CGameServerItem> item = host->FindGameServer("0.0.0.0:27960");
    return app_->Document()->IsIdle() && item != nullptr &&
           item->GetProperty("Host Name") == "Renamed from the menu";
  }));

  // General Settings: "Confirm Kick" switched off.
  ASSERT_EQ(app_->Settings().confirmKick, 1u);
  ModalAction settings("generalSettingsSheet", [](QWidget* sheet) {
    Settle();
    Click(sheet, "confirmKick");
    Click(sheet, "sheetOk");
  });
  frame->Action(ID_GENERAL_SETTINGS)->trigger();
  EXPECT_TRUE(settings.Ran());
  EXPECT_EQ(app_->Settings().confirmKick, 0u);

  // Insert Zentavel Master: a second host in the tree, the list modified.
  app_->SetModified(false);
  ModalAction insert("insertMasterDialog", [](QWidget* dialog) {
    Type(dialog, "insertAddress", "127.0.0.2");
    Click(dialog, "insertOk");
  });
  frame->Action(ID_INSERT_MASTER)->trigger();
  EXPECT_TRUE(insert.Ran());
  EXPECT_EQ(tree->topLevelItem(0)->childCount(), 2);
  EXPECT_TRUE(app_->IsModified());
  EXPECT_EQ(app_->Document()->GetHostIds().size(), 2u);
  // The new host is selected: its logon fails (no agent there) with a box.
  EXPECT_TRUE(WaitFor([&] { return app_->Document()->IsIdle(); }));
}

TEST_F(DialogCommands, InsertGameServerOffersANewlyInstalledGameAndRefusesAListedAddress) {
  ASSERT_NO_FATAL_FAILURE(SetGameFolder(""));  // not installed when the console starts
  ASSERT_NO_FATAL_FAILURE(AddHost(1).Start());
  answerer_.SetLogon("admin", console_test::kAdminPassword);
  app_ = std::make_unique<CConsoleApp>();
  ASSERT_EQ(app_->InitInstance({}), 1);
  CMainFrame* frame = app_->Frame();
  const uint64_t hostId = app_->Document()->AddMaster(console_test::HostAt(Loopback(1), TestPort(), "alpha"));
  frame->GetTreeView()->AddHostNode(hostId, true);
  auto* tree = Find<QTreeWidget>(frame, "treeView");
  QTreeWidgetItem* hostItem = tree->topLevelItem(0)->child(0);
  ClickItem(tree, hostItem);
  const std::shared_ptr<CZentavelServer> host = app_->Document()->GetHost(hostId);
  ASSERT_TRUE(WaitFor([&] { return host->IsLoggedOn() && app_->Document()->IsIdle(); }));
  ASSERT_TRUE(host->GetGameTypes().empty());

  // Nothing to offer yet: the dialog says why.
  ModalAction empty("gameTypeDialog", [](QWidget* dialog) {
    Settle();
    EXPECT_EQ(Find<QComboBox>(dialog, "gameTypeCombo")->count(), 0);
    EXPECT_FALSE(Find<QAbstractButton>(dialog, "gameTypeOk")->isEnabled());
    SaveScreenshot(dialog, "zvconsole_game_type_none");
    auto* reason = dialog->findChild<QLabel*>("gameTypeText");
    EXPECT_TRUE(reason != nullptr && reason->text().indexOf("Refresh") != -1) << "the dialog says why";
    Click(dialog, "gameTypeCancel");
  });
  frame->Action(ID_INSERT_SERVER)->trigger();
  // The dialogs follow the end of the logon check.
  ASSERT_TRUE(WaitFor([&] { return empty.Ran(); }));

  // The game is installed on the host, and a game server of it stored at the address and
  // port that a new one of the game gets (the host's first address, the GOF's port).
  ASSERT_NO_FATAL_FAILURE(SetGameFolder(game_.gameFolder()));
  ASSERT_FALSE(host->GetHostAddresses().empty());
  const ServerId listed{host->GetHostAddresses().front(), 27960};
  CMasterConnection other;
  other.SetLocalPort(0);
  CHostSession otherUnit(other, CSockAddr(Loopback(1), TestPort()));
  ASSERT_EQ(other.Logon(otherUnit, "admin", console_test::kAdminPassword), 1) << otherUnit.GetLastErrorText();
  ServerSettingsRequest request;
  request.operation = SettingsWrite;
  request.affinityMask = 1;
  request.priorityClass = kNormalPriorityClass;
  request.text = "Test Game\nhostname=Friday night\nmaxplayers=12\n";
  ASSERT_EQ(other.ServerSettings(otherUnit, listed, &request, nullptr), 1) << otherUnit.GetLastErrorText();
  ServerSettingsReply before;
  ASSERT_EQ(other.ServerSettings(otherUnit, listed, nullptr, &before), 1);

  // Refresh: the game is offered.
  frame->Action(ID_REFRESH)->trigger();
  ASSERT_TRUE(WaitFor([&] { return app_->Document()->IsIdle() && !host->GetGameTypes().empty(); }));
  std::unique_ptr<ModalAction> again;
  ModalAction type("gameTypeDialog", [](QWidget* dialog) {
    Settle();
    auto* combo = Find<QComboBox>(dialog, "gameTypeCombo");
    ASSERT_EQ(combo->count(), 1);
    EXPECT_EQ(combo->itemText(0), "Test Game");
    Click(dialog, "gameTypeOk");
  });
  ModalAction sheet("gameServerSheet", [&again](QWidget* opened) {
    Settle();
    Type(opened, "nameEdit", "Intruder");
    // The sheet that comes back after the refusal keeps what was typed; it is cancelled.
    again = std::make_unique<ModalAction>("gameServerSheet", [](QWidget* back) {
      Settle();
      EXPECT_EQ(Find<QLineEdit>(back, "nameEdit")->text(), "Intruder");
      SaveScreenshot(back, "zvconsole_insert_server_again");
      Click(back, "sheetCancel");
    });
    Click(opened, "sheetOk");
  });
  frame->Action(ID_INSERT_SERVER)->trigger();
  EXPECT_TRUE(WaitFor([&] { return type.Ran(); }));
  EXPECT_TRUE(WaitFor([&] { return sheet.Ran(); }));
  ASSERT_NE(again, nullptr);
  EXPECT_TRUE(WaitFor([&] { return again->Ran(); }));
  char address[kServerAddressTextSize];
  FormatServerAddress(listed.address, 0, address, sizeof address);
  EXPECT_EQ(answerer_.Boxes(), std::vector<std::string>{"The game server \"Friday night\" already uses " +
                                                        std::string(address) +
                                                        ":27960 on this host. Choose another address or port."});
  ServerSettingsReply after;
  ASSERT_EQ(other.ServerSettings(otherUnit, listed, nullptr, &after), 1);
  EXPECT_EQ(after.text, before.text) << "nothing stored changed";
}

// A host inserted a second time (the same address and port) is not listed twice: a box
// names it, the tree keeps one item of it, and the list is not marked changed (exit does
// not ask to save it).
TEST_F(DialogCommands, InsertingAListedHostAgainSaysSoAndLeavesTheListUnchanged) {
  app_ = std::make_unique<CConsoleApp>();
  ASSERT_EQ(app_->InitInstance({}), 1);
  CMainFrame* frame = app_->Frame();
  auto* tree = Find<QTreeWidget>(frame, "treeView");
  const auto insert = [&](const char* address) {
    ModalAction dialog("insertMasterDialog", [address](QWidget* opened) {
      Type(opened, "insertAddress", address);
      Click(opened, "insertOk");
    });
    frame->Action(ID_INSERT_MASTER)->trigger();
    EXPECT_TRUE(dialog.Ran());
  };
  insert("127.0.0.2");
  ASSERT_EQ(tree->topLevelItem(0)->childCount(), 1);
  EXPECT_TRUE(app_->IsModified());
  app_->SetModified(false);
  const size_t boxes = answerer_.Boxes().size();

  insert("127.0.0.2");
  EXPECT_EQ(tree->topLevelItem(0)->childCount(), 1);
  EXPECT_EQ(app_->Document()->GetHostIds().size(), 1u);
  EXPECT_FALSE(app_->IsModified()) << "nothing changed";
  ASSERT_EQ(answerer_.Boxes().size(), boxes + 1);
  EXPECT_EQ(answerer_.Boxes().back(),
            "The Zentavel master at 127.0.0.2:" + std::to_string(kAgentPortDefault) + " is in the list already.");
}

}  // namespace
