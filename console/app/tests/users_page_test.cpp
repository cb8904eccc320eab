// The host users page and the user attributes dialog offscreen against the real agent: a
// user created with rights and a game server, changed, given a new password that then
// logs on, and deleted after the confirmation; "admin" in any letter case and the user
// logged on are protected; the dialog's limits and refusals.
// The agent helpers come before Qt's keywords.
#include "console/app/tests/dialog_support.h"

#include "console/app/sheets/users_page.h"

#include <gtest/gtest.h>

#include "widgets/ansi_text.h"
#include "console/app/sheets/game_address_dialog.h"
#include "console/app/sheets/host_sheet.h"
#include "console/app/sheets/user_attributes_dialog.h"

namespace {

using namespace dialog_test;

class UsersPageTest : public HostTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(HostTest::SetUp());
    WriteHashedUser("keeper", "keeperpw", RightModifyUsers);
    ASSERT_NO_FATAL_FAILURE(StartHost());
    sheet_ = MakeHostSheet(Unit(), GetHostSheetPages(RightModifyUsers), nullptr);
    ASSERT_NE(sheet_, nullptr);
    sheet_->show();
    list_ = Find<CListCtrlEx>(sheet_.get(), "usersList");
    ASSERT_TRUE(WaitFor([&] { return UnitsEnded() && list_->topLevelItemCount() > 0; }));
  }
  void TearDown() override {
    sheet_.reset();
    HostTest::TearDown();
  }

  // No unit of the page runs: its buttons that start one are enabled again.
  bool UnitsEnded() const { return Find<QPushButton>(sheet_.get(), "userNew")->isEnabled(); }
  int RowOf(const char* name) const {
    for (int row = 0; row < list_->topLevelItemCount(); ++row) {
      if (list_->topLevelItem(row)->text(0) == name) return row;
    }
    return -1;
  }
  void Select(const char* name) {
    ASSERT_GE(RowOf(name), 0) << name;
    list_->SelectOnly(RowOf(name));
    Settle();
  }
  bool LogsOn(const char* user, const char* password) {
    CMasterConnection other;
    CHostSession otherUnit(other, CSockAddr(console_test::Loopback(1), TestPort()));
    const int result = other.Logon(otherUnit, user, password);
    other.Logoff(otherUnit);
    return result == 1;
  }

  std::unique_ptr<CPropertySheet> sheet_;
  CListCtrlEx* list_ = nullptr;
};

TEST_F(UsersPageTest, CreatesChangesAndDeletesAUser) {
  EXPECT_EQ(sheet_->windowTitle(), "Zentavel Master Properties");
  ASSERT_GE(RowOf("admin"), 0);
  ASSERT_GE(RowOf("keeper"), 0);
  SaveScreenshot(sheet_.get(), "users_page");

  ModalAnswerer boxes;
  uint32_t chosenAddress = 0;
  ModalAction create("userAttributesDialog", [&](QWidget* dialog) {
    EXPECT_FALSE(Find<QPushButton>(dialog, "userOk")->isEnabled()) << "no name yet";
    auto* rights = Find<QListWidget>(dialog, "rightsList");
    ASSERT_EQ(rights->count(), 10);
    for (int i = 0; i < rights->count(); ++i) {
      const QString text = rights->item(i)->text();
      const bool wanted = text == "Server information" || text == "Server diagnostics";
      EXPECT_EQ(rights->item(i)->checkState() == Qt::Checked, wanted) << text.toStdString();
      if (text == "Start games") rights->item(i)->setCheckState(Qt::Checked);
    }
    EXPECT_TRUE(Find<QRadioButton>(dialog, "allGames")->isChecked());
    EXPECT_FALSE(Find<QPushButton>(dialog, "allowedNew")->isEnabled());
    // Thirteen characters: the twelfth is the last that goes in.
    Type(dialog, "userName", "newcomer12345");
    EXPECT_EQ(Find<QLineEdit>(dialog, "userName")->text(), "newcomer1234");
    Type(dialog, "userName", "newcomer");
    // No password: refused, the dialog stays.
    Click(dialog, "userOk");
    EXPECT_TRUE(dialog->isVisible());
    Type(dialog, "userPassword", "secret-one-two");
    EXPECT_EQ(Find<QLineEdit>(dialog, "userPassword")->text(), "secret-one-t");
    Type(dialog, "userPassword", "secret1");
    Type(dialog, "userConfirm", "secret2");
    Click(dialog, "userOk");
    EXPECT_TRUE(dialog->isVisible()) << "the passwords differ";
    Type(dialog, "userConfirm", "secret1");
    Click(dialog, "onlyGames");
    ModalAction address("gameAddressDialog", [&](QWidget* inner) {
      chosenAddress = Find<QComboBox>(inner, "gameAddressCombo")->currentData().toUInt();
      Type(inner, "gamePortEdit", "27960");
      Click(inner, "gameAddressOk");
    });
    Click(dialog, "allowedNew");
    EXPECT_TRUE(address.Ran());
    EXPECT_EQ(Find<QListWidget>(dialog, "allowedList")->count(), 1);
    SaveScreenshot(dialog, "user_attributes_dialog");
    Click(dialog, "userOk");
  });
  Click(sheet_.get(), "userNew");
  ASSERT_TRUE(create.Ran());
  ASSERT_TRUE(WaitFor([&] { return UnitsEnded(); }));
  ASSERT_EQ(boxes.Boxes().size(), 2u);
  EXPECT_EQ(boxes.Boxes()[0], kNewUserNeedsPasswordText);
  EXPECT_EQ(boxes.Boxes()[1], "Password does not match with confirmed password.");
  ASSERT_GE(RowOf("newcomer"), 0) << "the list is loaded again";

  ZentavelUser stored;
  stored.name = "newcomer";
  ASSERT_EQ(connection_.GetUser(*HoldHost(), &stored), 1);
  EXPECT_EQ(stored.rights, RightServerInfo | RightDiagnostics | RightStartGames);
  ASSERT_EQ(stored.allowed.size(), 1u);
  EXPECT_EQ(stored.allowed[0].address, chosenAddress);
  EXPECT_NE(chosenAddress, 0u);
  EXPECT_EQ(stored.allowed[0].port, 27960);
  EXPECT_TRUE(LogsOn("newcomer", "secret1"));

  // Rights changed without touching the password: the old password still logs on.
  Select("newcomer");
  ModalAction rightsOnly("userAttributesDialog", [](QWidget* dialog) {
    EXPECT_TRUE(Find<QLineEdit>(dialog, "userName")->isReadOnly());
    EXPECT_EQ(Find<QLineEdit>(dialog, "userPassword")->text(), kPasswordPlaceholder);
    EXPECT_TRUE(Find<QRadioButton>(dialog, "onlyGames")->isChecked());
    auto* rights = Find<QListWidget>(dialog, "rightsList");
    for (int i = 0; i < rights->count(); ++i) {
      if (rights->item(i)->text() == "Read game console") rights->item(i)->setCheckState(Qt::Checked);
    }
    Click(dialog, "allGames");
    Click(dialog, "userOk");
  });
  Click(sheet_.get(), "userModify");
  // The dialog opens once the user was read; the change is sent once it closes.
  ASSERT_TRUE(WaitFor([&] { return rightsOnly.Ran() && UnitsEnded(); }));
  ASSERT_EQ(connection_.GetUser(*HoldHost(), &stored), 1);
  EXPECT_EQ(stored.rights,
            RightServerInfo | RightDiagnostics | RightStartGames | RightReadConsole | RightAllServers);
  EXPECT_TRUE(stored.allowed.empty());
  EXPECT_TRUE(LogsOn("newcomer", "secret1")) << "the placeholder was not sent";

  // A new password.
  ModalAction password("userAttributesDialog", [](QWidget* dialog) {
    Type(dialog, "userPassword", "fresh");
    Type(dialog, "userConfirm", "fresh");
    Click(dialog, "userOk");
  });
  Click(sheet_.get(), "userModify");
  ASSERT_TRUE(WaitFor([&] { return password.Ran() && UnitsEnded(); }));
  EXPECT_TRUE(LogsOn("newcomer", "fresh"));
  EXPECT_FALSE(LogsOn("newcomer", "secret1"));

  // Deleting asks first: No keeps the user, Yes deletes it.
  boxes.SetBoxAnswer(QMessageBox::No);
  Click(sheet_.get(), "userDelete");
  ASSERT_TRUE(WaitFor([&] { return boxes.Boxes().size() == 3; }));
  EXPECT_EQ(boxes.Boxes()[2], "Delete the user newcomer?");
  ASSERT_EQ(connection_.GetUser(*HoldHost(), &stored), 1);
  boxes.SetBoxAnswer(QMessageBox::Yes);
  Select("newcomer");
  Click(sheet_.get(), "userDelete");
  ASSERT_TRUE(WaitFor([&] { return UnitsEnded(); }));
  EXPECT_EQ(RowOf("newcomer"), -1);
  EXPECT_EQ(connection_.GetUser(*HoldHost(), &stored), 0);
}

TEST_F(UsersPageTest, AdminInAnyLetterCaseAndTheOwnUserAreProtected) {
  Select("keeper");
  EXPECT_TRUE(Find<QPushButton>(sheet_.get(), "userModify")->isEnabled());
  // The agent's names do not differ in letter case alone, so the row's text is changed to
  // show another spelling of the same user.
  for (const char* name : {"admin", "ADMIN", "Admin"}) {
    Select("keeper");
    QTreeWidgetItem* admin = nullptr;
    for (int row = 0; row < list_->topLevelItemCount(); ++row) {
      if (list_->topLevelItem(row)->text(0).compare("admin", Qt::CaseInsensitive) == 0) {
        admin = list_->topLevelItem(row);
      }
    }
    ASSERT_NE(admin, nullptr);
    admin->setText(0, name);
    Select(name);
    EXPECT_FALSE(Find<QPushButton>(sheet_.get(), "userModify")->isEnabled()) << name;
    EXPECT_FALSE(Find<QPushButton>(sheet_.get(), "userDelete")->isEnabled()) << name;
  }
  // Logged on as keeper: keeper cannot delete itself.
  ASSERT_EQ(connection_.Logon(*HoldHost(), "keeper", "keeperpw"), 1);
  host_->SetUserName("keeper");
  Select("keeper");
  ModalAnswerer boxes;
  Click(sheet_.get(), "userDelete");
  ASSERT_TRUE(WaitFor([&] { return !boxes.Boxes().empty(); }));
  EXPECT_EQ(boxes.Boxes()[0], kCannotDeleteOwnUserText);
  ZentavelUser keeper;
  keeper.name = "keeper";
  EXPECT_EQ(connection_.GetUser(*HoldHost(), &keeper), 1);
}

// While a unit of the page runs (the user's read, held up by the test holding the host),
// New, Modify and Delete are disabled; at its end they are enabled again.
TEST_F(UsersPageTest, AUnitDisablesTheButtonsUntilItEnds) {
  Select("keeper");
  const char* const buttons[] = {"userNew", "userModify", "userDelete"};
  for (const char* name : buttons) ASSERT_TRUE(Find<QPushButton>(sheet_.get(), name)->isEnabled()) << name;
  ModalAction cancel("userAttributesDialog", [](QWidget* dialog) { Click(dialog, "userCancel"); });
  {
    const console_test::TestUnit held = HoldHost();
    Click(sheet_.get(), "userModify");
    for (const char* name : buttons) EXPECT_FALSE(Find<QPushButton>(sheet_.get(), name)->isEnabled()) << name;
    SaveScreenshot(sheet_.get(), "users_page_while_reading");
  }
  ASSERT_TRUE(WaitFor([&] { return cancel.Ran() && UnitsEnded(); }));
  for (const char* name : buttons) EXPECT_TRUE(Find<QPushButton>(sheet_.get(), name)->isEnabled()) << name;
}

TEST(UserAttributesDialog, AdministratorAndAllowedListRules) {
  ZentavelUser user;
  user.name = "someone-with-a-long-name";
  user.rights = RightSchedule;
  for (uint16_t port = 1; port <= 10; ++port) user.allowed.push_back(ServerId{0, port});
  CUserAttributesDlg dialog(user, nullptr, nullptr);
  dialog.show();
  Settle();
  EXPECT_EQ(Find<QLineEdit>(&dialog, "userName")->text(), "someone-with-a-long-name") << "shown whole";
  EXPECT_TRUE(Find<QRadioButton>(&dialog, "onlyGames")->isChecked());
  EXPECT_EQ(Find<QListWidget>(&dialog, "allowedList")->count(), 10);
  EXPECT_FALSE(Find<QPushButton>(&dialog, "allowedNew")->isEnabled()) << "ten entries";
  Find<QListWidget>(&dialog, "allowedList")->setCurrentRow(9);
  Click(&dialog, "allowedDelete");
  EXPECT_EQ(Find<QListWidget>(&dialog, "allowedList")->count(), 9);
  EXPECT_TRUE(Find<QPushButton>(&dialog, "allowedNew")->isEnabled());
  Click(&dialog, "userAdministrator");
  EXPECT_FALSE(Find<QListWidget>(&dialog, "rightsList")->isEnabled());
  EXPECT_FALSE(Find<QRadioButton>(&dialog, "onlyGames")->isEnabled());
  // The placeholder typed back counts as untouched.
  Type(&dialog, "userPassword", kPasswordPlaceholder);
  Click(&dialog, "userOk");
  ASSERT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(dialog.GetUser().rights, kAdministratorRights);
  EXPECT_TRUE(dialog.GetUser().allowed.empty());
  EXPECT_EQ(dialog.GetPassword(), "");
  EXPECT_EQ(dialog.GetUser().name, "someone-with-a-long-name");
}

TEST(UserAttributesDialog, OnlyAccessGamesWithAnEmptyListGivesNoServers) {
  ZentavelUser user;
  user.name = "player";
  user.rights = RightAllServers | RightStartGames;
  CUserAttributesDlg dialog(user, nullptr, nullptr);
  dialog.show();
  Click(&dialog, "onlyGames");
  Click(&dialog, "userOk");
  ASSERT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(dialog.GetUser().rights, RightStartGames);
  EXPECT_TRUE(dialog.GetUser().allowed.empty());
}

// A name or password that the agent would receive with "?" in place of characters outside
// Latin-1 is refused with a message; the dialog stays open.
TEST(UserAttributesDialog, RefusesCharactersOutsideLatin1) {
  const struct {
    QString name;
    QString password;
    const char* box;  // null: accepted
  } rows[] = {
      {"player", QString::fromUtf8("pw\u20AC"), kPasswordCharactersText},
      {QString::fromUtf8("\u0434\u043C\u0438"), "secret", kUserNameCharactersText},
      {QString::fromUtf8("J\u00FCrgen"), QString::fromUtf8("p\u00E4ss"), nullptr},
  };
  ModalAnswerer boxes;
  for (const auto& row : rows) {
    CUserAttributesDlg dialog(ZentavelUser{}, nullptr, nullptr);
    dialog.show();
    qt_test::TypeText(Find<QLineEdit>(&dialog, "userName"), row.name);
    for (const char* edit : {"userPassword", "userConfirm"}) {
      Find<QLineEdit>(&dialog, edit)->clear();
      qt_test::TypeText(Find<QLineEdit>(&dialog, edit), row.password);
    }
    const size_t before = boxes.Boxes().size();
    Click(&dialog, "userOk");
    Settle();
    if (row.box == nullptr) {
      ASSERT_EQ(dialog.result(), QDialog::Accepted);
      EXPECT_EQ(dialog.GetUser().name, "J\xFCrgen");
      EXPECT_EQ(dialog.GetPassword(), "p\xE4ss");
    } else {
      // The box ran inside the click.
      ASSERT_EQ(boxes.Boxes().size(), before + 1) << row.name.toStdString();
      EXPECT_EQ(boxes.Boxes().back(), row.box);
      EXPECT_TRUE(dialog.isVisible());
      EXPECT_NE(dialog.result(), QDialog::Accepted);
    }
  }
}

}  // namespace
