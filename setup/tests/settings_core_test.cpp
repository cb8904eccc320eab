// The settings utility's core, without windows: the games of games.ini with their folders,
// saving folders and the admin password (mismatch, length, default password, a store that
// cannot be written), the safety of the program folder and the service page's view.
#include <sys/resource.h>
#include <sys/stat.h>
#include <signal.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/password_hash.h"
#include "setup/service_core.h"
#include "setup/settings_core.h"
#include "setup/tests/setup_test_support.h"
#include "shared/game_ini.h"
#include "shared/registry_key.h"
#include "shared/service_control.h"
#include "shared/user_store.h"
#include "testing/test_console.h"

namespace {

using namespace setup_test;

// Quake and Hexen II have a default folder, Unreal has none. The space in "Hexen II" also takes an
// id of two words through the ini section name and the registry value name.
const char kGamesIni[] =
    "[Games]\n"
    "Game1=Quake\n"
    "Game2=\n"  // an empty entry gives no row
    "Game3=Hexen II\n"
    "Game4=Unreal\n"
    "[Quake]\nExe=squake\nDefault Folder=/opt/quake\n"
    "[Hexen II]\nExe=h2ded\nDefault Folder=/opt/hexen2\n"
    "[Unreal]\nExe=ucc\n";

// Returns "(missing)" when the value cannot be read, so that a test can tell a game without a
// value from one whose stored folder is empty, which gives "".
std::string GameFolder(const char* game) {
  std::string folder;
  CRegistryKey key(HKEY_LOCAL_MACHINE);
  if (!key.OpenAndQueryString(HKEY_LOCAL_MACHINE, kGameFoldersKeyPath, game, folder)) {
    return "(missing)";
  }
  return folder;
}

// Returns the stored form, not the password itself: a hash or plain text, whichever was written.
std::string StoredAdminPassword() {
  std::string stored;
  if (!ReadUserPassword("admin", &stored)) return "(missing)";
  return stored;
}

class SettingsCoreTest : public SetupFixture {
 protected:
  // An override replaces the base's SetUp, so the base has to be called here or its preparation
  // would be skipped. games.ini is then written for every test of this fixture.
  void SetUp() override {
    SetupFixture::SetUp();
    WriteFile(programFolder_ + "/games.ini", kGamesIni);
  }
};

TEST_F(SettingsCoreTest, RowsComeFromGamesIniWithStoredOrDefaultFolders) {
  CRegistryKey key(HKEY_LOCAL_MACHINE);
  // Stored for one game only, and different from its default of /opt/hexen2, so the result shows
  // which source won.
  ASSERT_EQ(key.CreateAndSetString(HKEY_LOCAL_MACHINE, kGameFoldersKeyPath, "Hexen II", "/srv/h2"), 1);
  std::vector<GameFolderRow> rows;
  ASSERT_EQ(LoadGameFolderRows(&rows), 1);
  // Four entries, of which the empty Game2 is dropped. The assertion also keeps the loop below
  // from indexing past the expected list.
  ASSERT_EQ(rows.size(), 3u);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"Quake", "/opt/quake"},  // no stored folder: the default
      {"Hexen II", "/srv/h2"},  // the stored one
      {"Unreal", ""},           // neither
  };
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].gameId, expected[i].first);
    EXPECT_EQ(rows[i].folder, expected[i].second);
    // Index 1 is Hexen II, the game stored above. The default of Quake fills the folder but must
    // not set the flag.
    EXPECT_EQ(rows[i].chosen, i == 1) << "only a stored folder is the administrator's";
  }

  // Without games.ini, or with a [Games] without entries: no rows, and 0.
  for (const char* text : {"", "[Games]\n[Quake]\nExe=squake\n"}) {
    SCOPED_TRACE(text);
    // Removed first, so that the "" case really runs without the file, while the other one gets a
    // file whose [Games] is directly followed by another section.
    std::filesystem::remove(programFolder_ + "/games.ini");
    if (*text != '\0') WriteFile(programFolder_ + "/games.ini", text);
    EXPECT_EQ(LoadGameFolderRows(&rows), 0);
    // The vector still held the three rows of the first load, so this also proves that a load
    // without entries clears it.
    EXPECT_TRUE(rows.empty());
  }
}

TEST_F(SettingsCoreTest, SavingWritesEveryFolderAndOnlyAnEnteredPassword) {
  // Gives admin a password beforehand, which keeps the default password out of this test: a save
  // without an entered password must then leave the stored one alone.
  WriteHashedUser("admin", "Older1", 0);
  const std::string before = StoredAdminPassword();
  // Folders the administrator chose are written, whether this host has them or not.
  const std::vector<GameFolderRow> rows = {{"Quake", "/opt/quake", true}, {"Unreal", ""}};

  // The password and its confirmation differ: nothing at all is written.
  EXPECT_EQ(SaveGeneralSettings(rows, "one", "two", kQuickPasswordHashCost),
            SaveOutcome::kPasswordMismatch);
  // Checked although only the passwords were at fault: a refusal must come before the folders are
  // written.
  EXPECT_EQ(GameFolder("Quake"), "(missing)");
  // Longer than a logon carries: refused as well.
  const std::string tooLong(MaxAdminPassword() + 1, 'x');
  EXPECT_EQ(SaveGeneralSettings(rows, tooLong, tooLong, kQuickPasswordHashCost),
            SaveOutcome::kPasswordTooLong);
  EXPECT_EQ(GameFolder("Quake"), "(missing)");

  // No password entered: the folders (the empty one too), the password unchanged.
  EXPECT_EQ(SaveGeneralSettings(rows, "", "", kQuickPasswordHashCost), SaveOutcome::kSaved);
  EXPECT_EQ(GameFolder("Quake"), "/opt/quake");
  EXPECT_EQ(GameFolder("Unreal"), "");
  // Compares the stored text rather than verifying a password, so a needless rewrite in another
  // form would show up too.
  EXPECT_EQ(StoredAdminPassword(), before);

  // A password of the longest length: stored hashed, any letter case logs on.
  const std::string longest = std::string(MaxAdminPassword() - 2, 'p') + "Zz";
  // The limit minus 2 letters plus "Zz" is exactly the limit, which is still accepted; one letter
  // more was refused above.
  EXPECT_EQ(SaveGeneralSettings(rows, longest, longest, kQuickPasswordHashCost), SaveOutcome::kSaved);
  const std::string stored = StoredAdminPassword();
  EXPECT_EQ(IsPasswordHash(stored), 1) << stored;
  EXPECT_EQ(VerifyPassword(stored, longest), 1);
  // The new password replaces the old one, which must no longer verify.
  EXPECT_EQ(VerifyPassword(stored, "Older1"), 0);
}

// A suggested "Default Folder" that this host does not have is no installation: saving
// leaves its game without a folder (so the agent does not offer it) and the page says
// "Not installed". Folders of this host, the administrator's and empty ones are written.
TEST_F(SettingsCoreTest, OnlyFoldersOfThisHostOrTheAdministratorsAreWritten) {
  const std::string present = folder_ + "/games/present";
  // The folder really has to exist, since both saving and the state look at the disk.
  std::filesystem::create_directories(present);
  const std::string absent = folder_ + "/games/absent";
  ASSERT_FALSE(std::filesystem::exists(absent));
  struct Case {
    GameFolderRow row;
    std::string stored;  // after saving; "(missing)": nothing written
    GameFolderState state;
  };
  // The cases cross a present, an absent and an empty folder with suggested and chosen. G2 and G5
  // have the same absent path and differ only in the flag: the suggestion is skipped, the chosen
  // folder is stored and reported as not found.
  const std::vector<Case> cases = {
      {{"G1", present, false}, present, GameFolderState::kInstalled},
      {{"G2", absent, false}, "(missing)", GameFolderState::kNotInstalled},
      {{"G3", "", false}, "", GameFolderState::kNotInstalled},
      {{"G4", present, true}, present, GameFolderState::kInstalled},
      {{"G5", absent, true}, absent, GameFolderState::kFolderMissing},
      {{"G6", "", true}, "", GameFolderState::kNotInstalled},
  };
  std::vector<GameFolderRow> rows;
  for (const Case& c : cases) rows.push_back(c.row);
  // All rows are saved in one call, so this also shows that the skipped G2 does not stop the rows
  // after it.
  ASSERT_EQ(SaveGeneralSettings(rows, "", "", kQuickPasswordHashCost), SaveOutcome::kSaved);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row.gameId);
    EXPECT_EQ(GameFolder(c.row.gameId.c_str()), c.stored);
    EXPECT_EQ(GetGameFolderState(c.row), c.state);
  }
  EXPECT_STREQ(GameFolderStateText(GameFolderState::kInstalled), "Installed");
  EXPECT_STREQ(GameFolderStateText(GameFolderState::kNotInstalled), "Not installed");
  EXPECT_STREQ(GameFolderStateText(GameFolderState::kFolderMissing), "Folder not found");
}

TEST_F(SettingsCoreTest, TheDefaultPasswordIsWrittenOnlyWhenAdminHasNone) {
  WriteFile(programFolder_ + "/zvsetup.ini", "[Settings]\nDefault Admin Password=fresh\n");
  EXPECT_EQ(ReadDefaultAdminPassword(), "fresh");
  EXPECT_EQ(AdminHasPassword(), 0);
  // With no rows the folder part is passed over, and with no password entered the save reaches the
  // default password.
  EXPECT_EQ(SaveGeneralSettings({}, "", "", kQuickPasswordHashCost), SaveOutcome::kSaved);
  const std::string stored = StoredAdminPassword();
  EXPECT_EQ(IsPasswordHash(stored), 1);
  EXPECT_EQ(VerifyPassword(stored, "fresh"), 1);

  // Once admin has a password (even a plain one of an earlier installation) it stays.
  CRegistryKey key(HKEY_LOCAL_MACHINE);
  // Overwrites the hash just stored. The setting "fresh" is still in zvsetup.ini, so the next save
  // would replace this value if it looked at more than whether one exists.
  ASSERT_EQ(key.CreateAndSetString(HKEY_LOCAL_MACHINE, UserKeyPath("admin").c_str(),
                                   kPasswordValue, "plain"),
            1);
  EXPECT_EQ(SaveGeneralSettings({}, "", "", kQuickPasswordHashCost), SaveOutcome::kSaved);
  EXPECT_EQ(StoredAdminPassword(), "plain");

  // Without the setting nothing is written.
  ASSERT_EQ(key.DeleteSubKey(HKEY_LOCAL_MACHINE, kUsersKeyPath, "admin"), 1);
  // With the user's key deleted and the setting gone, there is neither a password to keep nor one
  // to write; the save still succeeds.
  std::filesystem::remove(programFolder_ + "/zvsetup.ini");
  EXPECT_EQ(ReadDefaultAdminPassword(), "");
  EXPECT_EQ(SaveGeneralSettings({}, "", "", kQuickPasswordHashCost), SaveOutcome::kSaved);
  EXPECT_EQ(AdminHasPassword(), 0);
}

TEST_F(SettingsCoreTest, TheShippedSettingIsFiveSmallLetters) {
  // Takes the settings file named by the build and puts it where the reader looks for it, so the
  // real file is parsed by the real code.
  std::filesystem::copy_file(ZV_SETUP_SETTINGS_FILE, programFolder_ + "/zvsetup.ini");
  const std::string password = ReadDefaultAdminPassword();
  // Must come before the loop, which would pass without checking anything if the password were
  // empty.
  ASSERT_EQ(password.size(), 5u);
  for (const char c : password) EXPECT_TRUE(c >= 'a' && c <= 'z') << password;
}

TEST_F(SettingsCoreTest, AFailedWriteIsReportedAndKeepsWhatWasStored) {
  WriteHashedUser("admin", "Older1", 0);
  CRegistryKey key(HKEY_LOCAL_MACHINE);
  // Old values for both the folder and the password are in place before the store is made to fail,
  // so that there is something to lose.
  ASSERT_EQ(key.CreateAndSetString(HKEY_LOCAL_MACHINE, kGameFoldersKeyPath, "Quake", "/old"), 1);
  const std::string before = StoredAdminPassword();
  const std::vector<GameFolderRow> rows = {{"Quake", "/new", true}};
  // Two saves, because the first failure ends a save: the one with a row stops at the folder, and
  // the one without rows gets as far as the password.
  WithStoreFull([&] {
    EXPECT_EQ(SaveGeneralSettings(rows, "", "", kQuickPasswordHashCost), SaveOutcome::kWriteFailed);
    EXPECT_EQ(SaveGeneralSettings({}, "Newer1", "Newer1", kQuickPasswordHashCost),
              SaveOutcome::kWriteFailed);
  });
  // Read back only after the store takes writes again.
  EXPECT_EQ(GameFolder("Quake"), "/old");
  EXPECT_EQ(StoredAdminPassword(), before);
}

TEST_F(SettingsCoreTest, TheServiceCommandNamesTheAgentBesideTheProgram) {
  std::string command;
  ASSERT_EQ(BuildAgentServiceCommand(target_, &command), 1);
  EXPECT_EQ(command, "\"" + programFolder_ + "/zentavel\" SVC");
  // A trailing slash on the folder must not give a double slash: the command stays the same text
  // as before.
  target_.programFolder += "/";
  ASSERT_EQ(BuildAgentServiceCommand(target_, &command), 1);
  EXPECT_EQ(command, "\"" + programFolder_ + "/zentavel\" SVC");
  // The path is put between double quotes, so a quote inside it would end the program name early;
  // such a folder is refused.
  target_.programFolder = "/opt/with\"quote";
  EXPECT_EQ(BuildAgentServiceCommand(target_, &command), 0);
}

TEST_F(SettingsCoreTest, OnlyAProgramThatOthersCannotChangeIsSafe) {
  const std::string agent = programFolder_ + "/zentavel";
  std::string why;
  // The untouched layout has to pass first, otherwise a refusal below could have another cause
  // than the mode being tried.
  EXPECT_EQ(IsAgentProgramSafe(target_, &why), 1) << why;

  struct Row {
    const char* what;
    std::string path;
    mode_t mode;
    mode_t restore;
    bool safe;
  };
  const std::string above = folder_;
  // Each row changes the mode of one path and puts it back, so a refusal belongs to that path
  // alone. In a sticky folder only the owner of an entry, or of the folder, can rename or remove
  // it. That is enough for a folder above, but anyone can still add files, so the program folder
  // itself is refused even when sticky.
  const Row rows[] = {
      {"program writable by the group", agent, 0775, 0755, false},
      {"program writable by anyone", agent, 0757, 0755, false},
      {"program folder writable by anyone", programFolder_, 0777, 0755, false},
      {"program folder sticky and writable by anyone", programFolder_, 01777, 0755, false},
      {"folder above writable by the group", above, 0770, 0700, false},
      {"folder above sticky and writable by anyone", above, 01777, 0700, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ASSERT_EQ(chmod(row.path.c_str(), row.mode), 0);
    why.clear();
    EXPECT_EQ(IsAgentProgramSafe(target_, &why), row.safe ? 1 : 0) << why;
    if (!row.safe) {
      // The reason has to name the path at fault, so that the administrator knows which one to
      // change.
      EXPECT_NE(why.find(row.path), std::string::npos) << why;
    }
    ASSERT_EQ(chmod(row.path.c_str(), row.restore), 0);
  }

  // A link in the program folder to a program that others can change.
  const std::string elsewhere = folder_ + "/elsewhere";
  std::filesystem::create_directories(elsewhere);
  // Set with chmod because the mode given to a newly created folder is cut down by the umask,
  // while chmod is not.
  chmod(elsewhere.c_str(), 0777);
  std::filesystem::rename(agent, elsewhere + "/zentavel");
  std::filesystem::create_symlink(elsewhere + "/zentavel", agent);
  // The link lies in a folder that others cannot write; only the folder it leads to is open. The
  // check therefore has to follow the link and name the folder behind it.
  EXPECT_EQ(IsAgentProgramSafe(target_, &why), 0);
  EXPECT_NE(why.find(elsewhere), std::string::npos) << why;

  // No program at all.
  std::filesystem::remove(agent);
  // Removing the path took away only the link. The program still exists elsewhere, but nothing is
  // left at the path that the service would run.
  EXPECT_EQ(IsAgentProgramSafe(target_, &why), 0);
  EXPECT_NE(why.find(agent), std::string::npos) << why;
}

TEST_F(SettingsCoreTest, ThePageViewFollowsTheServiceState) {
  struct Expected {
    bool remove, start, stop;
    const char* status;
  };
  // Reads the view afresh on each call. Install stays enabled in every state, busy or not, so it
  // is not part of the expected values.
  const auto check = [&](bool busy, const Expected& e) {
    const ServicePageView view = ReadServicePageView(target_, busy);
    EXPECT_TRUE(view.installEnabled);
    EXPECT_EQ(view.removeEnabled, e.remove);
    EXPECT_EQ(view.startEnabled, e.start);
    EXPECT_EQ(view.stopEnabled, e.stop);
    EXPECT_EQ(view.status, e.status);
  };
  check(false, {false, false, false, "Not installed"});
  EXPECT_EQ(ReadServicePageView(target_, false).path, "");

  const std::string command = Probe();
  // Installing does not start the service, so the first state after it is Stopped, with Remove and
  // Start open.
  ASSERT_EQ(InstallService(nullptr, "Zentavel", "Zentavel Agent", command.c_str(), nullptr, 0), 1);
  check(false, {true, true, false, "Stopped"});
  // The service itself is unchanged here. Being busy closes Remove, Start and Stop but leaves the
  // status text as it was.
  check(true, {false, false, false, "Stopped"});
  EXPECT_EQ(ReadServicePageView(target_, false).path, command);

  // Waits without a limit until the start has finished, so that the view is not read while the
  // service is still on its way up. The stop below waits for the same reason.
  ASSERT_EQ(ControlServiceAndWait(nullptr, "Zentavel", nullptr, nullptr, kServiceControlStart,
                                  INFINITE),
            1);
  check(false, {true, false, true, "Started"});
  check(true, {false, false, false, "Started"});
  ASSERT_EQ(StopServiceAndWait(nullptr, "Zentavel", INFINITE), 1);
  check(false, {true, true, false, "Stopped"});
}

}  // namespace
