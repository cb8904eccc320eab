// The settings sheet offscreen, clicked and typed into by object name, on a machine store
// and a program folder of the test's own: game folders set on the General page reach
// "GameFolders" and the real zentavel, started as a service from the Service page, offers
// those games; the admin password set here logs on; install, start, stop and remove drive
// the real service manager (zvsc agrees after each); the buttons follow the service's
// state; the page answers while a start waits; Cancel writes nothing.
#include <sys/stat.h>

#include <QLabel>
#include <QMouseEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/password_hash.h"
#include "setup/game_folder_dlg.h"
#include "setup/misc_dlg.h"
#include "setup/service_dlg.h"
#include "setup/settings_core.h"
#include "setup/settings_sheet.h"
#include "setup/tests/setup_test_support.h"
#include "shared/game_ini.h"
#include "shared/protocol_records.h"
#include "shared/registry_key.h"
#include "shared/service_control.h"
#include "testing/test_console.h"
#include "widgets/ansi_text.h"
#include "widgets/list_ctrl_ex.h"

namespace {

using namespace setup_test;

constexpr char kMismatch[] = "Password and confirmed passwords do not match.";

std::string GameFolder(const char* game) {
  RegCloseHives();  // read what the store holds now
  std::string folder;
  CRegistryKey key(HKEY_LOCAL_MACHINE);
  if (!key.OpenAndQueryString(HKEY_LOCAL_MACHINE, kGameFoldersKeyPath, game, folder)) {
    return "(missing)";
  }
  return folder;
}

struct ButtonStates {
  bool install, remove, start, stop;
  std::string status;

  bool operator==(const ButtonStates&) const = default;
};

std::ostream& operator<<(std::ostream& out, const ButtonStates& s) {
  return out << "install " << s.install << ", remove " << s.remove << ", start " << s.start
             << ", stop " << s.stop << ", status \"" << s.status << "\"";
}

class SettingsSheetTest : public SetupFixture {
 protected:
  void SetUp() override {
    SetupFixture::SetUp();
    std::filesystem::create_directories(folder_ + "/games/quake/id1");
    std::filesystem::create_directories(folder_ + "/games/hexen/data1");
    std::filesystem::copy_file(std::string(ZV_SHIPPED_GAME_DATA) + "/default.bmp",
                               programFolder_ + "/default.bmp");
    WriteFile(programFolder_ + "/games.ini",
              "[Games]\nGame1=Quake\nGame2=Hexen II\nGame3=\nGame4=Unreal\n"
              "[Quake]\nExe=squake\nEngine=Quake\nDefault Folder=/opt/quake\n"
              "[Hexen II]\nExe=h2ded\nEngine=Quake\nDefault Folder=" + folder_ + "/games/hexen\n"
              "[Unreal]\nExe=ucc\nEngine=Unreal\n");
  }

  void TearDown() override {
    sheet_.reset();
    SetupFixture::TearDown();
  }

  // A new sheet, shown, on the test's program folder; waits until the General page has
  // loaded (or shown its message box).
  CSettingsSheet* OpenSheet() {
    sheet_ = std::make_unique<CSettingsSheet>(target_);
    sheet_->show();
    EXPECT_TRUE(WaitFor([&] { return sheet_->GetGeneralPage()->WasShown(); }));
    QTest::qWait(50);
    return sheet_.get();
  }

  CListCtrlEx* List() { return Find<CListCtrlEx>(sheet_.get(), "gameList"); }

  void Click(const char* button) {
    auto* found = Find<QPushButton>(sheet_.get(), button);
    ASSERT_NE(found, nullptr);
    ASSERT_TRUE(found->isEnabled()) << button;
    QTest::mouseClick(found, Qt::LeftButton);
  }

  void Type(const char* edit, const QString& text) {
    auto* found = Find<QLineEdit>(sheet_.get(), edit);
    ASSERT_NE(found, nullptr);
    QTest::keyClicks(found, text);
  }

  // Shows the Service page and waits for its first look at the service.
  CServiceDlg* ShowServicePage() {
    CServiceDlg* page = sheet_->GetServicePage();
    EXPECT_NE(page, nullptr);
    Find<QTabWidget>(sheet_.get(), "sheetTabs")->setCurrentWidget(page);
    EXPECT_TRUE(WaitFor([&] { return page->WasShown() && !Status().empty(); }));
    return page;
  }

  std::string Status() { return Find<QLabel>(sheet_.get(), "serviceStatus")->text().toStdString(); }
  std::string ServicePath() {
    return Find<QLineEdit>(sheet_.get(), "servicePath")->text().toStdString();
  }

  ButtonStates Buttons() {
    const auto enabled = [&](const char* name) {
      return Find<QPushButton>(sheet_.get(), name)->isEnabled();
    };
    return {enabled("installButton"), enabled("removeButton"), enabled("startButton"),
            enabled("stopButton"), Status()};
  }

  bool WaitForStatus(const std::string& status) {
    return WaitFor([&] { return Status() == status && !sheet_->GetServicePage()->IsControlBusy(); });
  }

  std::string AgentCommand() const { return "\"" + programFolder_ + "/zentavel\" SVC"; }

  std::unique_ptr<CSettingsSheet> sheet_;
};

TEST_F(SettingsSheetTest, FoldersAndPasswordReachTheAgentStartedFromTheServicePage) {
  ModalAnswerer answerer;
  const std::string quake = folder_ + "/games/quake";
  answerer.AddFolderAnswer({quake, true});      // Quake: typed, OK
  answerer.AddFolderAnswer({"/nowhere", false});  // Unreal: typed, then Cancel

  OpenSheet();
  // The agent checks this password twice below; what is tested is that it reaches the
  // agent, not the hash's cost.
  sheet_->GetGeneralPage()->SetPasswordHashCost(kQuickPasswordHashCost);
  CListCtrlEx* list = List();
  ASSERT_TRUE(WaitFor([&] { return list->topLevelItemCount() == 3; }));
  const std::vector<std::pair<QString, QString>> rows = {
      {"Quake", "/opt/quake"}, {"Hexen II", QString::fromStdString(folder_ + "/games/hexen")},
      {"Unreal", ""}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(list->topLevelItem(i)->text(0), rows[i].first);
    EXPECT_EQ(list->topLevelItem(i)->text(1), rows[i].second);
  }
  EXPECT_EQ(list->headerItem()->text(0), "Game");
  EXPECT_EQ(list->headerItem()->text(1), "Folder");
  EXPECT_FALSE(Find<QPushButton>(sheet_.get(), "sheetApply")->isEnabled());
  list->SelectOnly(0);
  SaveScreenshot(sheet_.get(), "setup_general_page");

  // Modify with Quake selected: the dialog's folder goes into the row.
  Click("modifyButton");
  ASSERT_TRUE(WaitFor([&] { return list->topLevelItem(0)->text(1) == QString::fromStdString(quake); }));
  EXPECT_TRUE(Find<QPushButton>(sheet_.get(), "sheetApply")->isEnabled());
  // A double click on Unreal opens it too; Cancel changes nothing.
  list->SelectOnly(2);
  // A press, then the double click itself, as the window system delivers them.
  const QPoint where = list->visualItemRect(list->topLevelItem(2)).center();
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, where);
  QMouseEvent doubleClick(QEvent::MouseButtonDblClick, where, list->viewport()->mapToGlobal(where),
                          Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(list->viewport(), &doubleClick);
  ASSERT_TRUE(WaitFor([&] { return answerer.FolderGames().size() == 2; }));
  QTest::qWait(50);
  EXPECT_EQ(answerer.FolderGames(), (std::vector<std::string>{"Quake", "Unreal"}));
  EXPECT_EQ(list->topLevelItem(2)->text(1), "");
  EXPECT_EQ(GameFolder("Quake"), "(missing)") << "nothing is written before OK or Apply";

  Type("passwordEdit", "Secret1");
  Type("confirmEdit", "Secret1");
  Click("sheetOk");
  ASSERT_TRUE(WaitFor([&] { return !sheet_->isVisible(); }));
  EXPECT_EQ(sheet_->result(), QDialog::Accepted);
  EXPECT_EQ(GameFolder("Quake"), quake);
  EXPECT_EQ(GameFolder("Hexen II"), folder_ + "/games/hexen");
  EXPECT_EQ(GameFolder("Unreal"), "");

  // The Service page of a new sheet: not installed.
  OpenSheet();
  ShowServicePage();
  EXPECT_EQ(Buttons(), (ButtonStates{true, false, false, false, "Not installed"}));
  EXPECT_EQ(ServicePath(), "");
  EXPECT_EQ(QueryState("Zentavel"), "missing");
  SaveScreenshot(sheet_.get(), "setup_service_page_not_installed");

  Click("installButton");
  EXPECT_EQ(Buttons(), (ButtonStates{true, true, true, false, "Stopped"}));
  EXPECT_EQ(ServicePath(), AgentCommand());
  EXPECT_EQ(QueryState("Zentavel"), "STOPPED");
  const ProgramRun config = Zvsc({"qc", "Zentavel"});
  EXPECT_NE(config.out.find("DISPLAY_NAME       : Zentavel Agent"), std::string::npos) << config.out;
  EXPECT_NE(config.out.find("START_TYPE         : 2 AUTO_START"), std::string::npos) << config.out;

  RegCloseHives();  // the agent reads what this process wrote
  Click("startButton");
  EXPECT_EQ(Status(), "Attempting to start the 'Zentavel' service.");
  EXPECT_FALSE(Buttons().start);
  EXPECT_FALSE(Buttons().stop);
  ASSERT_TRUE(WaitForStatus("Started")) << Status();
  EXPECT_EQ(Buttons(), (ButtonStates{true, true, false, true, "Started"}));
  EXPECT_EQ(QueryState("Zentavel"), "RUNNING");
  SaveScreenshot(sheet_.get(), "setup_service_page_started");

  // The agent offers the games whose folders were set, to the admin with the password set.
  {
    TestConsole wrong;
    ASSERT_TRUE(wrong.Connect());
    EXPECT_FALSE(wrong.Logon("admin", "Secret2"));
  }
  TestConsole console;
  ASSERT_TRUE(console.Connect());
  ASSERT_TRUE(console.Logon("ADMIN", "secret1")) << "letter case does not count";
  CMessageBuffer request;
  ASSERT_EQ(BuildListGamesRequest(FILETIME{}, request), 1);
  std::vector<uint8_t> reply;
  const MessageHeader header = ExchangeOrFail(console, request, &reply);
  ASSERT_EQ(header.result, 1u);
  GameListReply games;
  ASSERT_EQ(ReadListGamesReply(reply.data(), reply.size(), &games), 1);
  ASSERT_EQ(games.games.size(), 2u);
  EXPECT_EQ(games.games[0].gameId, "Quake");
  EXPECT_EQ(games.games[0].subfolders, "id1");
  EXPECT_EQ(games.games[1].gameId, "Hexen II");
  EXPECT_EQ(games.games[1].subfolders, "data1");
  console.Close();

  Click("stopButton");
  ASSERT_TRUE(WaitForStatus("Stopped")) << Status();
  EXPECT_EQ(Buttons(), (ButtonStates{true, true, true, false, "Stopped"}));
  EXPECT_EQ(QueryState("Zentavel"), "STOPPED");

  Click("removeButton");
  EXPECT_EQ(Buttons(), (ButtonStates{true, false, false, false, "Not installed"}));
  EXPECT_EQ(QueryState("Zentavel"), "missing");
  EXPECT_TRUE(answerer.Boxes().empty()) << answerer.Boxes().front();
}

// The first OK writes no "Default Folder" that this host does not have, and the page shows
// which games are installed; a folder the administrator chooses is written all the same.
TEST_F(SettingsSheetTest, OnlyInstalledOrChosenFoldersAreWritten) {
  ASSERT_FALSE(std::filesystem::exists("/opt/quake"));
  const std::string hexen = folder_ + "/games/hexen";
  const std::string later = folder_ + "/games/quake-to-come";
  ModalAnswerer answerer;
  const auto statuses = [&] {
    std::vector<std::string> out;
    for (int i = 0; i < List()->topLevelItemCount(); ++i) {
      out.push_back(List()->topLevelItem(i)->text(2).toStdString());
    }
    return out;
  };

  OpenSheet();
  ASSERT_TRUE(WaitFor([&] { return List()->topLevelItemCount() == 3; }));
  EXPECT_EQ(List()->headerItem()->text(2), "Status");
  EXPECT_EQ(statuses(), (std::vector<std::string>{"Not installed", "Installed", "Not installed"}));
  EXPECT_EQ(List()->topLevelItem(0)->text(1), "/opt/quake") << "the default is still suggested";
  SaveScreenshot(sheet_.get(), "setup_general_page_status");
  Click("sheetOk");
  ASSERT_TRUE(WaitFor([&] { return !sheet_->isVisible(); }));
  EXPECT_EQ(GameFolder("Quake"), "(missing)");
  EXPECT_EQ(GameFolder("Hexen II"), hexen);
  EXPECT_EQ(GameFolder("Unreal"), "");

  // The administrator names a folder this host does not have yet: it is written, and shown
  // as not found.
  answerer.AddFolderAnswer({later, true});
  OpenSheet();
  ASSERT_TRUE(WaitFor([&] { return List()->topLevelItemCount() == 3; }));
  List()->SelectOnly(0);
  Click("modifyButton");
  ASSERT_TRUE(WaitFor([&] { return List()->topLevelItem(0)->text(1) == QString::fromStdString(later); }));
  EXPECT_EQ(statuses(), (std::vector<std::string>{"Folder not found", "Installed", "Not installed"}));
  Click("sheetOk");
  ASSERT_TRUE(WaitFor([&] { return !sheet_->isVisible(); }));
  EXPECT_EQ(GameFolder("Quake"), later);

  // Once the folder is there, the page says the game is installed.
  std::filesystem::create_directories(later);
  OpenSheet();
  ASSERT_TRUE(WaitFor([&] { return List()->topLevelItemCount() == 3; }));
  EXPECT_EQ(statuses(), (std::vector<std::string>{"Installed", "Installed", "Not installed"}));
  EXPECT_TRUE(answerer.Boxes().empty()) << answerer.Boxes().front();
}

TEST_F(SettingsSheetTest, CancelWritesNothingAndOkWritesTheDefaultPasswordOnce) {
  WriteFile(programFolder_ + "/zvsetup.ini", "[Settings]\nDefault Admin Password=fresh\n");
  ModalAnswerer answerer;
  OpenSheet();
  ASSERT_TRUE(WaitFor([&] { return List()->topLevelItemCount() == 3; }));
  Type("passwordEdit", "Typed1");
  Click("sheetCancel");
  ASSERT_TRUE(WaitFor([&] { return !sheet_->isVisible(); }));
  EXPECT_EQ(GameFolder("Quake"), "(missing)");
  EXPECT_EQ(GameFolder("Hexen II"), "(missing)");
  EXPECT_EQ(AdminHasPassword(), 0);

  // OK with both edits empty: the folders (not Quake's default, which this host lacks),
  // and the default password, as admin has none.
  OpenSheet();
  ASSERT_TRUE(WaitFor([&] { return List()->topLevelItemCount() == 3; }));
  Click("sheetOk");
  ASSERT_TRUE(WaitFor([&] { return !sheet_->isVisible(); }));
  EXPECT_EQ(GameFolder("Hexen II"), folder_ + "/games/hexen");
  EXPECT_EQ(GameFolder("Quake"), "(missing)");
  EXPECT_EQ(GameFolder("Unreal"), "");
  std::string stored;
  ASSERT_EQ(ReadUserPassword("admin", &stored), 1);
  EXPECT_EQ(VerifyPassword(stored, "fresh"), 1);

  // A confirmation that differs: the message, the sheet stays open with its input, and
  // nothing is written; Apply with both alike then saves and leaves the sheet open.
  OpenSheet();
  ASSERT_TRUE(WaitFor([&] { return List()->topLevelItemCount() == 3; }));
  Type("passwordEdit", "Newer1");
  Type("confirmEdit", "Newer2");
  Click("sheetOk");
  ASSERT_TRUE(WaitFor([&] { return answerer.Boxes().size() == 1; }));
  EXPECT_EQ(answerer.Boxes()[0], kMismatch);
  QTest::qWait(50);
  EXPECT_TRUE(sheet_->isVisible());
  EXPECT_EQ(Find<QLineEdit>(sheet_.get(), "confirmEdit")->text(), "Newer2");
  std::string unchanged;
  ASSERT_EQ(ReadUserPassword("admin", &unchanged), 1);
  EXPECT_EQ(unchanged, stored);

  Find<QLineEdit>(sheet_.get(), "confirmEdit")->clear();
  Type("confirmEdit", "Newer1");
  Click("sheetApply");
  ASSERT_TRUE(WaitFor([&] { return !Find<QPushButton>(sheet_.get(), "sheetApply")->isEnabled(); }));
  EXPECT_TRUE(sheet_->isVisible());
  ASSERT_EQ(ReadUserPassword("admin", &stored), 1);
  EXPECT_EQ(VerifyPassword(stored, "Newer1"), 1);
  EXPECT_EQ(answerer.Boxes().size(), 1u);
  // A password edit holds no more than a logon carries.
  EXPECT_EQ(Find<QLineEdit>(sheet_.get(), "passwordEdit")->maxLength(),
            static_cast<int>(MaxAdminPassword()));
}

// A password that the logon could not carry as typed (a character outside Latin-1 would
// become "?") is refused with a message; nothing is written and the sheet stays open.
TEST_F(SettingsSheetTest, APasswordOutsideLatin1IsRefusedAndNothingIsWritten) {
  ModalAnswerer answerer;
  OpenSheet();
  ASSERT_TRUE(WaitFor([&] { return List()->topLevelItemCount() == 3; }));
  const QString euro = QString::fromUtf8("pass\u20AC1");
  for (const char* edit : {"passwordEdit", "confirmEdit"}) {
    qt_test::TypeText(Find<QLineEdit>(sheet_.get(), edit), euro);
  }
  Click("sheetOk");
  ASSERT_TRUE(WaitFor([&] { return answerer.Boxes().size() == 1; }));
  EXPECT_EQ(answerer.Boxes()[0], kPasswordCharactersText);
  QTest::qWait(50);
  EXPECT_TRUE(sheet_->isVisible());
  EXPECT_EQ(AdminHasPassword(), 0);
  EXPECT_EQ(GameFolder("Quake"), "(missing)");

  // A Latin-1 letter is kept as its own byte.
  const QString umlaut = QString::fromUtf8("p\u00E4ss1");
  for (const char* edit : {"passwordEdit", "confirmEdit"}) {
    Find<QLineEdit>(sheet_.get(), edit)->clear();
    qt_test::TypeText(Find<QLineEdit>(sheet_.get(), edit), umlaut);
  }
  Click("sheetOk");
  ASSERT_TRUE(WaitFor([&] { return !sheet_->isVisible(); }));
  std::string stored;
  ASSERT_EQ(ReadUserPassword("admin", &stored), 1);
  EXPECT_EQ(VerifyPassword(stored, "p\xE4ss1"), 1);
  EXPECT_EQ(answerer.Boxes().size(), 1u);
}

TEST_F(SettingsSheetTest, AWriteThatFailsIsReportedAndTheSheetStaysOpen) {
  ModalAnswerer answerer;
  OpenSheet();
  ASSERT_TRUE(WaitFor([&] { return List()->topLevelItemCount() == 3; }));
  Type("passwordEdit", "Newer1");
  Type("confirmEdit", "Newer1");
  WithStoreFull([&] {
    Click("sheetOk");
    ASSERT_TRUE(WaitFor([&] { return answerer.Boxes().size() == 1; }));
  });
  EXPECT_EQ(answerer.Boxes()[0],
            "The settings could not be written to the registry; nothing more was saved.");
  QTest::qWait(50);
  EXPECT_TRUE(sheet_->isVisible());
  EXPECT_TRUE(Find<QPushButton>(sheet_.get(), "sheetApply")->isEnabled());
  EXPECT_EQ(GameFolder("Quake"), "(missing)");
  EXPECT_EQ(GameFolder("Hexen II"), "(missing)");
  EXPECT_EQ(AdminHasPassword(), 0);

  // With room again the same OK saves and closes.
  Click("sheetOk");
  ASSERT_TRUE(WaitFor([&] { return !sheet_->isVisible(); }));
  EXPECT_EQ(GameFolder("Hexen II"), folder_ + "/games/hexen");
  std::string stored;
  ASSERT_EQ(ReadUserPassword("admin", &stored), 1);
  EXPECT_EQ(VerifyPassword(stored, "Newer1"), 1);
}

TEST_F(SettingsSheetTest, TheFolderBrowserFillsTheFolderAndItsCancelKeepsIt) {
  ModalAnswerer answerer;
  const std::string chosen = folder_ + "/games/hexen";
  answerer.AddBrowserAnswer(chosen);
  answerer.AddBrowserAnswer("");
  CGameFolderDlg dialog("Hexen II", "/opt/hexen2");
  dialog.show();
  QPushButton* browse = Find<QPushButton>(&dialog, "browseButton");
  QLineEdit* edit = Find<QLineEdit>(&dialog, "folderEdit");
  EXPECT_EQ(Find<QLabel>(&dialog, "gameName")->text(), "Hexen II");
  EXPECT_EQ(edit->text(), "/opt/hexen2");
  QTest::mouseClick(browse, Qt::LeftButton);
  ASSERT_TRUE(WaitFor([&] { return answerer.BrowserTitles().size() == 1; }));
  EXPECT_EQ(answerer.BrowserTitles()[0], "Choose the folder where Hexen II is installed:");
  EXPECT_EQ(edit->text().toStdString(), chosen);
  QTest::mouseClick(browse, Qt::LeftButton);
  ASSERT_TRUE(WaitFor([&] { return answerer.BrowserTitles().size() == 2; }));
  EXPECT_EQ(edit->text().toStdString(), chosen);
  EXPECT_EQ(dialog.GetFolder().toStdString(), chosen);
}

TEST_F(SettingsSheetTest, WithoutGamesIniTheSheetStillOpens) {
  std::filesystem::remove(programFolder_ + "/games.ini");
  ModalAnswerer answerer;
  OpenSheet();
  ASSERT_TRUE(WaitFor([&] { return answerer.Boxes().size() == 1; }));
  EXPECT_EQ(answerer.Boxes()[0],
            "Games.ini file not found.\n\nZentavel may behave strangely without this file.");
  EXPECT_EQ(List()->topLevelItemCount(), 0);
  EXPECT_FALSE(sheet_->windowIcon().isNull()) << "the sheet shows its icon";
  SaveScreenshot(sheet_.get(), "setup_general_page_without_games");
  Click("sheetOk");
  ASSERT_TRUE(WaitFor([&] { return !sheet_->isVisible(); }));
  EXPECT_EQ(GameFolder("Quake"), "(missing)");
}

TEST_F(SettingsSheetTest, ServiceButtonsAndMessagesFollowTheServiceState) {
  ModalAnswerer answerer;
  OpenSheet();
  ShowServicePage();
  Click("installButton");
  ASSERT_EQ(QueryState("Zentavel"), "STOPPED");
  // The probe stands in for the agent: it starts and stops within moments.
  ASSERT_EQ(SetServiceBinaryPath(nullptr, "Zentavel", Probe().c_str(), nullptr), 1);

  // The service changed behind the page's back: Start and Stop find out and say so.
  ASSERT_EQ(Zvsc({"start", "Zentavel"}).code, 0);
  Click("startButton");  // the page still shows "Stopped"
  ASSERT_TRUE(WaitFor([&] { return answerer.Boxes().size() == 1; }));
  EXPECT_EQ(answerer.TakeBoxes(), (std::vector<std::string>{"Agent already running."}));
  sheet_->GetServicePage()->UpdateStatus();
  EXPECT_EQ(Buttons(), (ButtonStates{true, true, false, true, "Started"}));
  ASSERT_EQ(Zvsc({"stop", "Zentavel"}).code, 0);
  Click("stopButton");
  ASSERT_TRUE(WaitFor([&] { return answerer.Boxes().size() == 1; }));
  EXPECT_EQ(answerer.TakeBoxes(), (std::vector<std::string>{"Agent is already stopped."}));
  sheet_->GetServicePage()->UpdateStatus();
  ASSERT_EQ(Zvsc({"delete", "Zentavel"}).code, 0);
  Click("startButton");
  ASSERT_TRUE(WaitFor([&] { return answerer.Boxes().size() == 1; }));
  EXPECT_EQ(answerer.TakeBoxes(), (std::vector<std::string>{"Agent not installed."}));
  sheet_->GetServicePage()->UpdateStatus();
  EXPECT_EQ(Buttons(), (ButtonStates{true, false, false, false, "Not installed"}));

  // Remove on a running service: stopped first, deleted once the stop is reported.
  Click("installButton");
  ASSERT_EQ(SetServiceBinaryPath(nullptr, "Zentavel", Probe().c_str(), nullptr), 1);
  Click("startButton");
  ASSERT_TRUE(WaitForStatus("Started")) << Status();
  EXPECT_EQ(QueryState("Zentavel"), "RUNNING");
  Click("removeButton");
  EXPECT_EQ(Status(), "Attempting to stop the 'Zentavel' service.");
  EXPECT_EQ(Buttons(), (ButtonStates{true, false, false, false, Status()}));
  ASSERT_TRUE(WaitForStatus("Not installed")) << Status();
  EXPECT_EQ(QueryState("Zentavel"), "missing");

  // Install on an existing service only corrects its command line: a program folder that
  // moved is set, the display name stays.
  ASSERT_EQ(InstallService(nullptr, "Zentavel", "Old Name", "/old/zentavel SVC", nullptr, 0), 1);
  sheet_->GetServicePage()->UpdateStatus();
  EXPECT_EQ(ServicePath(), "/old/zentavel SVC");
  Click("installButton");
  EXPECT_EQ(ServicePath(), AgentCommand());
  const ProgramRun config = Zvsc({"qc", "Zentavel"});
  EXPECT_NE(config.out.find("DISPLAY_NAME       : Old Name"), std::string::npos) << config.out;
  EXPECT_TRUE(answerer.Boxes().empty());
}

TEST_F(SettingsSheetTest, InstallRefusesAProgramFolderThatOthersCanChange) {
  ModalAnswerer answerer;
  OpenSheet();
  ShowServicePage();
  ASSERT_EQ(chmod(programFolder_.c_str(), 0777), 0);
  Click("installButton");
  ASSERT_TRUE(WaitFor([&] { return answerer.Boxes().size() == 1; }));
  EXPECT_NE(answerer.Boxes()[0].find("The service is not installed: \"" + programFolder_ +
                                     "\" can be changed by other users"),
            std::string::npos)
      << answerer.Boxes()[0];
  EXPECT_EQ(QueryState("Zentavel"), "missing");
  EXPECT_EQ(Buttons(), (ButtonStates{true, false, false, false, "Not installed"}));
  chmod(programFolder_.c_str(), 0755);
}

TEST_F(SettingsSheetTest, ThePageAnswersWhileAStartWaitsAndReportsBothFailures) {
  ModalAnswerer answerer;
  OpenSheet();
  CServiceDlg* page = ShowServicePage();
  Click("installButton");
  // A service that never leaves START_PENDING (wait hint 2 s, no progress): the worker
  // gives up after three passes of three polls, ten polls in all with the first. Its polls
  // come every 300 ms here, so it gives up 3 s or more after the start, long after the
  // page's own wait and what this test does within that wait.
  ASSERT_EQ(SetServiceBinaryPath(nullptr, "Zentavel", Probe("--stall").c_str(), nullptr), 1);
  page->SetControlPollMs(300);
  page->SetControlWaitMs(600);

  Click("startButton");
  EXPECT_TRUE(page->IsControlBusy());
  EXPECT_EQ(Status(), "Attempting to start the 'Zentavel' service.");
  // The event loop runs: a timer fires and Install still answers, while Start, Stop and
  // Remove stay disabled.
  bool fired = false;
  QTimer::singleShot(10, [&] { fired = true; });
  ASSERT_TRUE(WaitFor([&] { return fired; }));
  EXPECT_TRUE(page->IsControlBusy());
  EXPECT_EQ(Buttons(), (ButtonStates{true, false, false, false, Status()}));
  SaveScreenshot(sheet_.get(), "setup_service_page_starting");

  // First the page's own message when its wait runs out, then the worker's give-up.
  ASSERT_TRUE(WaitFor([&] { return answerer.Boxes().size() == 1; }));
  EXPECT_EQ(answerer.Boxes()[0], "Unable to start the service.");
  EXPECT_TRUE(page->IsControlBusy());
  EXPECT_FALSE(Buttons().start) << "no second start while the first one runs";
  ASSERT_TRUE(WaitFor([&] { return answerer.Boxes().size() == 2; }));
  EXPECT_EQ(answerer.Boxes()[1], "The service is not responding to the operation.");
  ASSERT_TRUE(WaitFor([&] { return !page->IsControlBusy(); }));
  EXPECT_EQ(Buttons(), (ButtonStates{true, true, true, false, "Stopped"}));
}

TEST_F(SettingsSheetTest, AnOutcomeAfterTheSheetClosedReachesNothing) {
  ModalAnswerer answerer;
  OpenSheet();
  ShowServicePage();
  Click("installButton");
  ASSERT_EQ(SetServiceBinaryPath(nullptr, "Zentavel", Probe().c_str(), nullptr), 1);
  Click("startButton");
  ASSERT_TRUE(WaitForStatus("Started")) << Status();
  Click("stopButton");
  sheet_.reset();  // closed while the stop runs
  ASSERT_TRUE(WaitFor([&] { return QueryState("Zentavel") == "STOPPED"; }));
  QTest::qWait(1500);  // the worker's outcome has been posted meanwhile
  EXPECT_TRUE(answerer.Boxes().empty());
}

}  // namespace
