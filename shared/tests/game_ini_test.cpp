// CGameIni against real games.ini files (the fixtures in tests/data and files the tests
// write), game folders in a temporary folder and the registry store in a temporary
// ZENTAVEL_ROOT.

#include "shared/game_ini.h"

#include <arpa/inet.h>

#include <cstring>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/registry/tests/temp_hives.h"
#include "platform/tests/scoped_temp_dir.h"
#include "shared/gof_document.h"
#include "shared/registry_key.h"
#include "shared/text_utils.h"

namespace {

const std::string kData = ZV_GAME_TEST_DATA;

class GameIni : public TempHives {
 protected:
  void SetUp() override {
    TempHives::SetUp();
    SetGameDataFolder(kData.c_str());
  }

  void TearDown() override {
    SetGameDataFolder(kData.c_str());
    TempHives::TearDown();
  }

  static void SetGameFolder(const char* gameId, const std::string& folder) {
    CRegistryKey key(HKEY_LOCAL_MACHINE);
    ASSERT_EQ(key.CreateAndSetString(HKEY_LOCAL_MACHINE, kGameFoldersKeyPath, gameId,
                                     folder.c_str()),
              1);
  }

  // A data folder of the test's own whose games.ini is text.
  void UseGamesIni(const std::string& text) {
    dataDir_.Write("games.ini", text);
    SetGameDataFolder(dataDir_.path().c_str());
  }

  ScopedTempDir gameDir_;
  const std::string gameFolder_ = gameDir_.path();
  ScopedTempDir dataDir_;
};

// games.ini ---------------------------------------------------------------------------------

TEST_F(GameIni, ReadsTheKeysOfAFullSection) {
  CGameIni game;
  ASSERT_EQ(game.SelectGame("Full Game"), 1);
  EXPECT_STREQ(game.GetGameId(), "Full Game");
  EXPECT_STREQ(game.GetGofFileName(), "full.gof");
  char text[512];
  ASSERT_EQ(game.GetExe(text, sizeof text), 1);
  EXPECT_STREQ(text, "bin/fullded");
  ASSERT_EQ(game.GetExitCommand(text, sizeof text), 1);
  EXPECT_STREQ(text, "shutdown now");
  EXPECT_EQ(game.GetQueryPortOffset(), 10);
  ASSERT_EQ(game.GetBitmapPath(text, sizeof text), 1);
  EXPECT_EQ(text, kData + "/full.bmp");
  ASSERT_EQ(game.GetString(kGameEngineKey, "", text, sizeof text), 1);
  EXPECT_STREQ(text, "Full Engine");
  ASSERT_EQ(game.GetString(kGamePingKey, "", text, sizeof text), 1);
  EXPECT_STREQ(text, "{2F1A3C4D-5E6F-4071-8293-A4B5C6D7E8F9}");
  EXPECT_EQ(game.GetInt("No Such Key", -7), -7);
  ASSERT_EQ(game.GetConfigFilePath(gameFolder_.c_str(), 27960, text, sizeof text), 1);
  EXPECT_EQ(text, gameFolder_ + "/base/27960.conf");
}

TEST_F(GameIni, MissingKeysHaveTheirDefaults) {
  CGameIni game;
  ASSERT_EQ(game.SelectGame("Bare Game"), 1);
  char text[512];
  ASSERT_EQ(game.GetExitCommand(text, sizeof text), 1);
  EXPECT_STREQ(text, "quit");
  EXPECT_EQ(game.GetQueryPortOffset(), 0);
  ASSERT_EQ(game.GetBitmapPath(text, sizeof text), 1);
  EXPECT_EQ(text, kData + "/default.bmp");
  // No "CfgDir": the game folder itself; no "CfgExt": "cfg".
  ASSERT_EQ(game.GetConfigFilePath(gameFolder_.c_str(), 27960, text, sizeof text), 1);
  EXPECT_EQ(text, gameFolder_ + "/27960.cfg");
  // No "TemplateINI": text mode, which is no failure.
  ASSERT_EQ(game.GetTemplatePath(gameFolder_.c_str(), text, sizeof text), 1);
  EXPECT_STREQ(text, "");
  for (const char* key : {kGameCmdLineKey, kGamePingKey, kGameEngineKey}) {
    ASSERT_EQ(game.GetString(key, "", text, sizeof text), 1) << key;
    EXPECT_STREQ(text, "") << key;
  }
  // A configuration sub-folder without "CfgExt".
  ASSERT_EQ(game.SelectGame("Level Game"), 1);
  ASSERT_EQ(game.GetConfigFilePath(gameFolder_.c_str(), 27960, text, sizeof text), 1);
  EXPECT_EQ(text, gameFolder_ + "/id1/27960.cfg");
}

TEST_F(GameIni, AGameWithoutAUsableExeCannotBeSelected) {
  const std::string longId(100, 'G');
  for (const char* id : {"No Exe", "Empty Exe", "Escaping Exe", "Absolute Exe", "No Such Game",
                         "", longId.c_str()}) {
    CGameIni game;
    EXPECT_EQ(game.SelectGame(id), 0) << id;
    char exe[100];
    EXPECT_EQ(game.GetExe(exe, sizeof exe), 0) << id;
  }
  // A section that does not exist reads like one without keys.
  CGameIni game;
  game.SelectGame("No Such Game");
  EXPECT_EQ(game.GetQueryPortOffset(), 0);
  char text[100];
  ASSERT_EQ(game.GetExitCommand(text, sizeof text), 1);
  EXPECT_STREQ(text, "quit");
}

TEST_F(GameIni, AMissingGamesIniOffersNoGame) {
  SetGameDataFolder(dataDir_.path().c_str());
  EXPECT_EQ(GetGamesIniPath(), dataDir_.File("games.ini"));
  CGameIni game;
  EXPECT_EQ(game.SelectGame("Full Game"), 0);
  char text[100];
  ASSERT_EQ(game.GetString(kGameCfgExtKey, kDefaultCfgExt, text, sizeof text), 1);
  EXPECT_STREQ(text, "cfg");
}

TEST_F(GameIni, TheDataFolderIsTheProgramFolderUnlessSet) {
  char programFolder[4096];
  ASSERT_NE(GetProgramFolder(nullptr, programFolder, sizeof programFolder), nullptr);
  SetGameDataFolder(nullptr);
  EXPECT_EQ(GetGameDataFolder(), programFolder);
  EXPECT_EQ(GetGamesIniPath(), std::string(programFolder) + "games.ini");
  SetGameDataFolder(kData.c_str());
  EXPECT_EQ(GetGameDataFolder(), kData + "/");
}

TEST_F(GameIni, TooLongValuesAreReportedNotUsedCut) {
  const std::string longValue(600, 'x');
  const std::string longExe(100, 'e');
  UseGamesIni("[Long]\nExe=ded\nCmdLine=" + longValue + "\nexit=" + std::string(99, 'q') +
              "\nGOF=" + std::string(100, 'g') + ".gof\n[Long Exe]\nExe=" + longExe + "\n");
  CGameIni game;
  ASSERT_EQ(game.SelectGame("Long"), 1);
  char text[600];
  EXPECT_EQ(game.GetString(kGameCmdLineKey, "", text, sizeof text), 0);
  EXPECT_EQ(std::strlen(text), kGameValueMax);
  char small[8];
  EXPECT_EQ(game.GetString(kGameExeKey, "", small, 3), 0);
  EXPECT_STREQ(small, "de");
  EXPECT_EQ(game.GetString(kGameExeKey, "", small, sizeof small), 1);
  // An exit command of 99 characters would be typed cut.
  EXPECT_EQ(game.GetExitCommand(text, sizeof text), 0);
  EXPECT_STREQ(text, "");
  // A cut GOF name would name another file.
  EXPECT_STREQ(game.GetGofFileName(), "");
  CGofDocument gof;
  EXPECT_EQ(game.LoadGof(gof), 0);
  // A cut command line would start the server with other arguments.
  EXPECT_EQ(game.BuildCommandLine(0, 27960, text, sizeof text, "Long\n"), 0);
  EXPECT_STREQ(text, "");
  EXPECT_EQ(game.SelectGame("Long Exe"), 0);
}

// Paths --------------------------------------------------------------------------------------

TEST(GamePaths, FileNamesAndFoldersFromGamesIniStayInsideTheirFolder) {
  struct Case {
    const char* text;
    int plainFileName;
    int insideFolder;
  };
  const Case cases[] = {
      {"full.gof", 1, 1},          {"", 0, 1},
      {".", 0, 1},                 {"..", 0, 0},
      {"../full.gof", 0, 0},       {"maps/../../x", 0, 0},
      {"maps/..", 0, 0},           {"/etc", 0, 0},
      {"base/maps", 0, 1},         {"..hidden", 1, 1},
      {"a..b/c", 0, 1},            {"base/", 0, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsPlainFileName(c.text), c.plainFileName) << c.text;
    EXPECT_EQ(IsPathInsideFolder(c.text), c.insideFolder) << c.text;
  }
}

TEST_F(GameIni, ConfigurationPathsNeverLeaveTheGameFolder) {
  char text[512];
  for (const char* id : {"Climbing CfgDir", "Absolute CfgDir"}) {
    CGameIni game;
    ASSERT_EQ(game.SelectGame(id), 1) << id;
    EXPECT_STREQ(game.GetConfigFolder(gameFolder_.c_str(), text, sizeof text), "") << id;
    EXPECT_EQ(game.GetConfigFilePath(gameFolder_.c_str(), 27960, text, sizeof text), 0) << id;
    EXPECT_STREQ(text, "") << id;
  }
  CGameIni game;
  ASSERT_EQ(game.SelectGame("Bad Names"), 1);
  EXPECT_EQ(game.GetConfigFilePath(gameFolder_.c_str(), 27960, text, sizeof text), 0);
  EXPECT_EQ(game.GetTemplatePath(gameFolder_.c_str(), text, sizeof text), 0);
  EXPECT_EQ(game.GetBitmapPath(text, sizeof text), 0);
  EXPECT_STREQ(text, "");

  ASSERT_EQ(game.SelectGame("Ini Game"), 1);
  ASSERT_EQ(game.GetTemplatePath(gameFolder_.c_str(), text, sizeof text), 1);
  EXPECT_EQ(text, gameFolder_ + "/System/Template.ini");
  ASSERT_EQ(game.GetConfigFilePath(gameFolder_.c_str(), 7777, text, sizeof text), 1);
  EXPECT_EQ(text, gameFolder_ + "/System/7777.ini");
}

TEST_F(GameIni, LoadsTheGofFileFromTheDataFolderOnly) {
  CGameIni game;
  CGofDocument gof;
  ASSERT_EQ(game.SelectGame("Full Game"), 1);
  ASSERT_EQ(game.LoadGof(gof), 1);
  CGofMethod method;
  EXPECT_EQ(gof.FindMethod("SetProperty", &method), 1);

  ASSERT_EQ(game.SelectGame("Missing Gof"), 1);
  EXPECT_EQ(game.LoadGof(gof), 0);
  // "../data/full.gof" names an existing file, but not one in the data folder.
  ASSERT_EQ(game.SelectGame("Climbing Gof"), 1);
  ASSERT_TRUE(std::filesystem::exists(kData + "/../data/full.gof"));
  EXPECT_EQ(game.LoadGof(gof), 0);
}

// Game folders --------------------------------------------------------------------------------

TEST_F(GameIni, TheGameFolderComesFromTheRegistry) {
  CGameIni game;
  ASSERT_EQ(game.SelectGame("Full Game"), 1);
  char folder[300] = "unchanged";
  EXPECT_EQ(game.GetGameFolder(folder, sizeof folder), 0);  // no "GameFolders" key at all
  EXPECT_STREQ(folder, "");

  SetGameFolder("Bare Game", "/srv/bare");
  EXPECT_EQ(game.GetGameFolder(folder, sizeof folder), 0);  // another game's value
  SetGameFolder("Full Game", "");
  EXPECT_EQ(game.GetGameFolder(folder, sizeof folder), 0);
  SetGameFolder("Full Game", "/srv/" + std::string(kMaxGameFolder, 'f'));
  EXPECT_EQ(game.GetGameFolder(folder, sizeof folder), 0);
  SetGameFolder("Full Game", gameFolder_);
  ASSERT_EQ(game.GetGameFolder(folder, sizeof folder), 1);
  EXPECT_EQ(folder, gameFolder_);
  EXPECT_EQ(game.GetGameFolder(folder, 5), 0);

  CGameIni none;  // no game selected: the key's unnamed value is no game's
  EXPECT_EQ(none.GetGameFolder(folder, sizeof folder), 0);
}

TEST_F(GameIni, ListsTheGameFoldersSubfoldersInNameOrder) {
  for (const char* name : {"maps", "Base", "zeta", "base2"}) {
    std::filesystem::create_directories(gameFolder_ + "/" + name);
  }
  gameDir_.Write("server", "not a folder");
  std::filesystem::create_directory_symlink(gameFolder_ + "/maps", gameFolder_ + "/linked");
  CGameIni game;
  ASSERT_EQ(game.SelectGame("Full Game"), 1);
  char list[kSubfolderListSize];
  EXPECT_EQ(game.ListGameSubfolders(list, sizeof list), 0);  // no game folder yet
  EXPECT_STREQ(list, "");

  SetGameFolder("Full Game", gameFolder_);
  ASSERT_EQ(game.ListGameSubfolders(list, sizeof list), 1);
  EXPECT_STREQ(list, "Base,base2,linked,maps,zeta");
  // Only whole names: "Base,base2" and its NUL fill 11 bytes.
  ASSERT_EQ(game.ListGameSubfolders(list, 11), 1);
  EXPECT_STREQ(list, "Base,base2");
  ASSERT_EQ(game.ListGameSubfolders(list, 10), 1);
  EXPECT_STREQ(list, "Base");

  SetGameFolder("Full Game", folder_ + "/not-there");
  EXPECT_EQ(game.ListGameSubfolders(list, sizeof list), 0);
  EXPECT_STREQ(list, "");
}

// Start-up properties ----------------------------------------------------------------------------

TEST(StartupProperties, SplitPropertyLine) {
  struct Case {
    const char* line;
    const char* name;
    const char* value;
    const char* flags;
  };
  const Case cases[] = {
      {"hostname=My Server\ts", "hostname", "My Server", "s"},
      {"hostname=My Server", "hostname", "My Server", ""},
      {"url=a=b\tsx", "url", "a=b", "sx"},
      {"empty=", "empty", "", ""},
      {"Quake", "Quake", "", ""},
      {"=value", "", "value", ""},
  };
  for (const Case& c : cases) {
    std::string_view name, value, flags;
    SplitPropertyLine(c.line, &name, &value, &flags);
    EXPECT_EQ(name, c.name) << c.line;
    EXPECT_EQ(value, c.value) << c.line;
    EXPECT_EQ(flags, c.flags) << c.line;
  }
}

TEST(StartupProperties, FindPropertyValueMatchesWholeNamesOnPropertyLines) {
  const char* properties =
      "map\n"  // the game id, never a property
      "startmap=dm1\n"
      "note=x__UseUserCL=1\n"
      "map=e1m1\tsx\n"
      "map=e9m9\n"
      "Map=other\n"
      "noequals\n"
      "=unnamed\n"
      "last=end";
  struct Case {
    const char* name;
    int found;
    const char* value;
  };
  const Case cases[] = {
      {"map", 1, "e1m1"},          // not inside "startmap=", first line counts, no flags
      {"startmap", 1, "dm1"},      {"Map", 1, "other"},
      {"__UseUserCL", 0, "dflt"},  // only inside another property's value
      {"noequals", 0, "dflt"},     {"", 0, "dflt"},
      {"last", 1, "end"},          {"ap", 0, "dflt"},
  };
  for (const Case& c : cases) {
    char value[64];
    EXPECT_EQ(FindPropertyValue(properties, c.name, "dflt", value, sizeof value), c.found)
        << c.name;
    EXPECT_STREQ(value, c.value) << c.name;
  }
  char small[4];
  EXPECT_EQ(FindPropertyValue(properties, "startmap", "", small, sizeof small), 1);
  EXPECT_STREQ(small, "dm1");
  EXPECT_EQ(FindPropertyValue(properties, "map", "", small, 3), 1);
  EXPECT_STREQ(small, "e1");
}

TEST(StartupProperties, ExpansionIsOnePassAndBounded) {
  struct Case {
    const char* text;
    const char* properties;
    const char* expanded;
  };
  const Case cases[] = {
      {"+map %map%", "G\nmap=e1m1\n", "+map e1m1"},
      {"%a% and %a%", "G\na=1\n", "1 and 1"},
      {"x%missing%y", "G\na=1\n", "xy"},
      {"%self%", "G\nself=%self%\n", "%self%"},  // not expanded again
      {"%self%%self%", "G\nself=[%self%%self%]\n", "[%self%%self%][%self%%self%]"},
      {"%a%-%b%", "G\na=%b%\nb=%a%\n", "%b%-%a%"},
      {"%a%%b%", "G\na=50%\nb=x%\n", "50%x%"},  // a value's "%" pairs with nothing
      {"100% of %map%", "G\nmap=e1m1\n", "100map%"},
      {"a%%b", "G\n=empty\nx=1\n", "ab"},  // the empty name names no property
      {"open % only", "G\n", "open % only"},
      {"", "G\n", ""},
  };
  for (const Case& c : cases) {
    char text[128];
    std::strcpy(text, c.text);
    ASSERT_EQ(CGameIni::ExpandProperties(text, sizeof text, c.properties), 1) << c.text;
    EXPECT_STREQ(text, c.expanded) << c.text;
  }
  // A result that does not fit leaves the text as it was.
  char text[12] = "<%big%>";
  EXPECT_EQ(CGameIni::ExpandProperties(text, sizeof text, "G\nbig=0123\n"), 1);
  EXPECT_STREQ(text, "<0123>");
  std::strcpy(text, "<%big%>");
  EXPECT_EQ(CGameIni::ExpandProperties(text, sizeof text, "G\nbig=0123456789\n"), 0);
  EXPECT_STREQ(text, "<%big%>");
}

// Command lines -----------------------------------------------------------------------------------

TEST_F(GameIni, BuildsCommandLines) {
  struct Case {
    const char* what;
    const char* cmdLine;
    const char* properties;
    uint32_t address;
    uint16_t port;
    const char* expected;
  };
  const uint32_t lan = inet_addr("192.168.1.20");
  const Case cases[] = {
      {"template", "-port %port% +map %map%", "Cmd\nmap=e1m1\n", 0, 27960,
       " -port 27960 +map e1m1"},
      {"port twice", "-port %port% +exec %port%.cfg", "Cmd\n", 0, 65535,
       " -port 65535 +exec 65535.cfg"},
      {"default address", "+ip %addr% -port %port%", "Cmd\n", 0, 27015,
       " +ip 0.0.0.0 -port 27015"},
      {"address", "+ip %addr%:%port%", "Cmd\n", lan, 28000, " +ip 192.168.1.20:28000"},
      {"every property", "+name %hostname% +max %maxplayers% %extraparam%",
       "Cmd\nhostname=My Server\nmaxplayers=16\nextraparam=-log\n", 0, 1,
       " +name My Server +max 16 -log"},
      {"missing properties", "+a %a% +b %b%", "Cmd\nc=3\n", 0, 1, " +a  +b "},
      {"flags are no part of the value", "+name %hostname%", "Cmd\nhostname=Srv\ts\n", 0, 1,
       " +name Srv"},
      {"own placeholder", "+map %map%", "Cmd\nmap=%map%\n", 0, 1, " +map %map%"},
      {"another property's name holds it", "+map %map%", "Cmd\nstartmap=dm1\nmap=e1m1\n", 0,
       1, " +map e1m1"},
      {"the game id is no property", "+x %Cmd%", "Cmd\n", 0, 1, " +x "},
      {"names keep their letter case", "+map %MAP%", "Cmd\nmap=e1m1\n", 0, 1, " +map "},
      {"port inside a value stays", "+x %x%", "Cmd\nx=%port%\n", 0, 7, " +x %port%"},
      {"user command line", "-port %port%",
       "Cmd\n__UseUserCL=1\n__UserCL=-dedicated %port% %map%\nmap=e1m1\n", 0, 27960,
       " -dedicated %port% %map%"},
      {"user command line, larger number", "-t", "Cmd\n__UseUserCL= +0020x\n__UserCL=-u\n", 0,
       1, " -u"},
      {"user command line missing", "-t", "Cmd\n__UseUserCL=1\n", 0, 1, " "},
      {"user command line off", "-port %port%", "Cmd\n__UseUserCL=0\n__UserCL=-u\n", 0, 2,
       " -port 2"},
      {"user command line not a number", "-t", "Cmd\n__UseUserCL=yes\n__UserCL=-u\n", 0, 1,
       " -t"},
      {"switch only inside a value", "-port %port%",
       "Cmd\nmotd=x__UseUserCL=1\n__UserCL=-u\n", 0, 3, " -port 3"},
      {"empty template", "", "Cmd\nmap=e1m1\n", 0, 1, " "},
  };
  for (const Case& c : cases) {
    UseGamesIni(std::string("[Cmd]\nExe=ded\nCmdLine=") + c.cmdLine + "\n");
    CGameIni game;
    ASSERT_EQ(game.SelectGame("Cmd"), 1) << c.what;
    char line[kCommandLineSize];
    ASSERT_EQ(game.BuildCommandLine(c.address, c.port, line, sizeof line, c.properties), 1)
        << c.what;
    EXPECT_STREQ(line, c.expected) << c.what;
  }
}

TEST_F(GameIni, ACommandLineThatDoesNotFitFails) {
  UseGamesIni("[Cmd]\nExe=ded\nCmdLine=+a %a% +b %a%\n");
  CGameIni game;
  ASSERT_EQ(game.SelectGame("Cmd"), 1);
  char line[kCommandLineSize];
  const std::string fits = "Cmd\na=" + std::string(500, 'v') + "\n";
  ASSERT_EQ(game.BuildCommandLine(0, 1, line, sizeof line, fits.c_str()), 1);
  EXPECT_EQ(std::strlen(line), 1 + 3 + 500 + 4 + 500u);
  const std::string tooLong = "Cmd\na=" + std::string(600, 'v') + "\n";
  EXPECT_EQ(game.BuildCommandLine(0, 1, line, sizeof line, tooLong.c_str()), 0);
  EXPECT_STREQ(line, "");
  const std::string userLine =
      "Cmd\n__UseUserCL=1\n__UserCL=" + std::string(kCommandLineSize - 1, 'u') + "\n";
  EXPECT_EQ(game.BuildCommandLine(0, 1, line, sizeof line, userLine.c_str()), 0);
  EXPECT_STREQ(line, "");
  EXPECT_EQ(game.BuildCommandLine(0, 27960, line, 8, "Cmd\n"), 0);  // " +a  +b " needs 9
  EXPECT_STREQ(line, "");
}

}  // namespace
