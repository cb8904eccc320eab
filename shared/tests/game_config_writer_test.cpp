// CGameIni::WriteServerConfig: the configuration file written into a temporary game
// folder from the GOF fixtures in tests/data, compared byte for byte.

#include "shared/game_ini.h"

#include <arpa/inet.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "platform/file_write.h"
#include "platform/ini_file.h"
#include "platform/tests/beneath_open.h"
#include "shared/gof_document.h"
#include "platform/tests/scoped_temp_dir.h"
#include "testing/file_size_limit.h"

namespace {

const std::string kData = ZV_GAME_TEST_DATA;

std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

class ConfigWriter : public ::testing::Test {
 protected:
  void SetUp() override { SetGameDataFolder(kData.c_str()); }

  // The path that the launch gives the writer, its folder made.
  std::string ConfigPath(CGameIni& game, uint16_t port) {
    char path[512];
    EXPECT_EQ(game.GetConfigFilePath(gameFolder_.c_str(), port, path, sizeof path), 1);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    return path;
  }

  ScopedTempDir dir_;
  const std::string gameFolder_ = dir_.path();
};

// Text mode -----------------------------------------------------------------------------------

TEST_F(ConfigWriter, TextModeWritesTheGofCommandsLineByLine) {
  CGameIni game;
  ASSERT_EQ(game.SelectGame("Full Game"), 1);
  const std::string path = ConfigPath(game, 27960);
  EXPECT_EQ(path, gameFolder_ + "/base/27960.conf");
  dir_.Write("base/27960.conf", "an older file, longer than the new one ..................................");
  const char* properties =
      "Full Game\n"
      "hostname=My Server\ts\n"
      "maxplayers=8\n"
      "InitLevel=e1m1\n"
      "extraparam=-dedicated\n"
      "EXTRAPARAM=-x\n"
      "__UseUserCL=1\n"
      "__UserCL=-x\n"
      "empty=\n"
      "\n"
      "fraglimit=20\tx\n"
      "initlevel=e1m2\n";
  ASSERT_EQ(game.WriteServerConfig(path.c_str(), properties, inet_addr("192.168.1.20"), 27960, 0),
            1);
  EXPECT_EQ(ReadFile(path),
            "net_ip 192.168.1.20:27960\r\n"
            "net_port 27960\r\n"
            "\r\n"
            "sets hostname \"My Server\"\r\n"
            "set maxplayers \"8\"\r\n"
            "set fraglimit \"20\"\r\n"
            "map e1m2\r\n");

  // The default address; no level, so no level line.
  ASSERT_EQ(game.WriteServerConfig(path.c_str(), "Full Game\nmaxplayers=4\n", 0, 27015, 0), 1);
  EXPECT_EQ(ReadFile(path),
            "net_ip 0.0.0.0:27015\r\n"
            "net_port 27015\r\n"
            "\r\n"
            "set maxplayers \"4\"\r\n");
}

// The game runs every line of the file at its start: a property that would close its
// quotes or add a command of its own fails the write, and the older file stays.
TEST_F(ConfigWriter, TextModeRefusesAPropertyThatWouldAddACommand) {
  const struct {
    const char* game;
    std::string line;
    const char* refusal;  // null: written
  } rows[] = {
      {"Full Game", "hostname=a\"; quit; \"", "property 'hostname' could start another command"},
      {"Full Game", "hostname=a\\", "property 'hostname' could start another command"},
      {"Full Game", "x;quit=1", "property 'x;quit' could start another command"},
      {"Full Game", "host name=1", "property 'host name' could start another command"},
      {"Full Game", "host\rname=v\ts", "property 'host\rname' could start another command"},
      {"Full Game", "hostname=a; b", nullptr},  // between quotes: one value
      // "%1 %2" of a game without "SetProperty" does not quote the value.
      {"Bare Game", "hostname=a; quit", "property 'hostname' could start another command"},
      {"Bare Game", "hostname=a // b", "property 'hostname' could start another command"},
      {"Bare Game", "initlevel=e1m1; quit", "the initial level could start another command"},
      {"Bare Game", "hostname=My Server", nullptr},
      // A command the file's line could not hold whole (its closing quote cut off).
      {"Full Game", "hostname=" + std::string(498, 'x'), "property 'hostname' is too long for one command"},
      {"Full Game", "hostname=" + std::string(490, 'x'), nullptr},
      {"Bare Game", "initlevel=" + std::string(600, 'x'), "the initial level is too long for one command"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.game) + ": " + row.line.substr(0, 40));
    CGameIni game;
    ASSERT_EQ(game.SelectGame(row.game), 1);
    const std::string path = ConfigPath(game, 27960);
    const std::string older = "the older file\r\n";
    {
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out << older;
    }
    std::string refusal;
    const std::string properties = std::string(row.game) + "\n" + row.line + "\n";
    const int written = game.WriteServerConfig(path.c_str(), properties.c_str(), 0, 27960, 0, &refusal);
    if (row.refusal == nullptr) {
      EXPECT_EQ(written, 1);
      EXPECT_EQ(refusal, "");
      EXPECT_NE(ReadFile(path), older);
    } else {
      EXPECT_EQ(written, 0);
      EXPECT_EQ(refusal, row.refusal);
      EXPECT_EQ(ReadFile(path), older);
    }
  }
}

// One property line judged alone, as the console judges a typed value, fits exactly when
// the writer writes it: the command with the game's template within its 511 characters.
TEST_F(ConfigWriter, OneLineFitsTheTextFormExactlyWhenTheWriterWritesIt) {
  const struct {
    const char* game;
    const char* name;
    size_t length;  // of a value of 'x's
    const char* flags;
    bool fits;
  } rows[] = {
      // "%3 %1 \"%2\"": the varflag text of the browser flag counts ("sets" or "set").
      {"Full Game", "hostname", 495, "s", true},
      {"Full Game", "hostname", 496, "s", false},
      {"Full Game", "hostname", 496, "", true},
      {"Full Game", "hostname", 497, "", false},
      {"Full Game", "hostname", 600, "", false},
      // The initial level is judged by the level method ("map %1"), in any letter case.
      {"Full Game", "InitLevel", 507, "", true},
      {"Full Game", "InitLevel", 508, "", false},
      // "%1 %2" of a game without "SetProperty".
      {"Bare Game", "hostname", 502, "", true},
      {"Bare Game", "hostname", 503, "", false},
      // Lines the file does not get, however long.
      {"Full Game", "extraparam", 600, "", true},
      {"Full Game", "__UserCL", 600, "", true},
      {"Full Game", "hostname", 0, "", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.game) + ": " + row.name + " " + std::to_string(row.length) +
                 " " + row.flags);
    CGameIni game;
    ASSERT_EQ(game.SelectGame(row.game), 1);
    CGofDocument gof;
    ASSERT_EQ(game.LoadGof(gof), 1);
    const std::string value(row.length, 'x');
    EXPECT_EQ(CGameIni::FitsTextConfigLine(gof, row.name, value, row.flags), row.fits);
    std::string line = std::string(row.name) + "=" + value;
    if (*row.flags != '\0') line += std::string("\t") + row.flags;
    const std::string properties = std::string(row.game) + "\n" + line + "\n";
    EXPECT_EQ(game.WriteServerConfig(ConfigPath(game, 27960).c_str(), properties.c_str(), 0, 27960, 0),
              row.fits ? 1 : 0);
  }
}

TEST_F(ConfigWriter, TextModeBuiltInFormsAndLevelMethods) {
  struct Case {
    const char* game;
    const char* properties;
    const char* expected;
  };
  const Case cases[] = {
      // No methods: an empty first line, "name value", "map level".
      {"Bare Game", "Bare Game\nhostname=My Server\ts\nINITLEVEL=e1m1\nunknown=1\n",
       "\r\nhostname My Server\r\nunknown 1\r\nmap e1m1\r\n"},
      // "SetPort" only, "ChangeLevel" only, no "varflag": an empty third insert.
      {"Level Game", "Level Game\nhostname=Srv\ts\ninitLevel=e2m1\n",
       "port 27500\r\n\r\nhostname \"Srv\"\r\nchangelevel e2m1\r\n"},
      // The game id line is never a property line, whatever it holds.
      {"Full Game", "hostname=evil\nmaxplayers=8\n",
       "net_ip 0.0.0.0:27500\r\nnet_port 27500\r\n\r\nset maxplayers \"8\"\r\n"},
      {"Full Game", "Full Game", "net_ip 0.0.0.0:27500\r\nnet_port 27500\r\n\r\n"},
  };
  for (const Case& c : cases) {
    CGameIni game;
    ASSERT_EQ(game.SelectGame(c.game), 1) << c.game;
    const std::string path = ConfigPath(game, 27500);
    ASSERT_EQ(game.WriteServerConfig(path.c_str(), c.properties, 0, 27500, 0), 1) << c.game;
    EXPECT_EQ(ReadFile(path), c.expected) << c.game;
  }
}

TEST_F(ConfigWriter, NoPropertyAddsALineToTheFile) {
  // A carriage return (or any control character) in a value would start a console
  // command of its own in the game (in a name it fails the write:
  // TextModeRefusesAPropertyThatWouldAddACommand).
  const char* properties =
      "Full Game\n"
      "hostname=x\rquit\n"
      "maxplayers=8\x7f\n"
      "initlevel=e1m1\r\x1b" "kill\n";
  CGameIni game;
  ASSERT_EQ(game.SelectGame("Full Game"), 1);
  const std::string path = ConfigPath(game, 27960);
  ASSERT_EQ(game.WriteServerConfig(path.c_str(), properties, 0, 27960, 0), 1);
  EXPECT_EQ(ReadFile(path),
            "net_ip 0.0.0.0:27960\r\n"
            "net_port 27960\r\n"
            "\r\n"
            "set hostname \"x quit\"\r\n"
            "set maxplayers \"8 \"\r\n"
            "map e1m1  kill\r\n");

  CGameIni bare;  // the built-in "map " form
  ASSERT_EQ(bare.SelectGame("Bare Game"), 1);
  const std::string barePath = ConfigPath(bare, 27961);
  ASSERT_EQ(bare.WriteServerConfig(barePath.c_str(), "Bare Game\ninitlevel=e1\rquit\n", 0, 27961,
                                   0),
            1);
  EXPECT_EQ(ReadFile(barePath), "\r\nmap e1 quit\r\n");
}

TEST_F(ConfigWriter, AGameWhoseGofCannotBeLoadedWritesNothing) {
  for (const char* id : {"Missing Gof", "Climbing Gof"}) {
    CGameIni game;
    ASSERT_EQ(game.SelectGame(id), 1) << id;
    const std::string fresh = gameFolder_ + "/fresh.cfg";
    EXPECT_EQ(game.WriteServerConfig(fresh.c_str(), "G\nhostname=x\n", 0, 1, 0), 0) << id;
    EXPECT_FALSE(std::filesystem::exists(fresh)) << id;
    const std::string older = dir_.Write("older.ini", "[URL]\r\nMap=Index.unr\r\n");
    EXPECT_EQ(game.WriteServerConfig(older.c_str(), "G\nhostname=x\n", 0, 1, 1), 0) << id;
    EXPECT_EQ(ReadFile(older), "[URL]\r\nMap=Index.unr\r\n") << id;
  }
}

TEST_F(ConfigWriter, AFileThatCannotBeWrittenFails) {
  CGameIni game;
  ASSERT_EQ(game.SelectGame("Full Game"), 1);
  const std::string path = gameFolder_ + "/no-such-folder/27960.conf";
  EXPECT_EQ(game.WriteServerConfig(path.c_str(), "Full Game\nmaxplayers=8\n", 0, 27960, 0), 0);
  EXPECT_FALSE(std::filesystem::exists(path));
}

// INI mode ---------------------------------------------------------------------------------------

TEST_F(ConfigWriter, IniModeWritesEachPropertyIntoItsSectionOfTheTemplate) {
  CGameIni game;
  ASSERT_EQ(game.SelectGame("Ini Game"), 1);
  const std::string path = ConfigPath(game, 7777);
  EXPECT_EQ(path, gameFolder_ + "/System/7777.ini");
  // The launch has copied the template over the file.
  dir_.Write("System/7777.ini",
             "[URL]\r\n"
             "Map=Index.unr\r\n"
             "initlevel=\r\n"
             "\r\n"
             "[Engine.Engine]\r\n"
             "GameType=Botpack.DeathMatch\r\n");
  const char* properties =
      "Ini Game\n"
      "ServerName=My Server\ts\n"
      "GameType=Botpack.CTFGame\n"
      "MaxPlayers=16\n"
      "initlevel=CTF-Face\n"
      "consoleonly=1\n"
      "extraparam=-log\n"
      "__UseUserCL=0\n"
      "Unknown=5\n"
      "empty=\n";
  ASSERT_EQ(game.WriteServerConfig(path.c_str(), properties, 0, 7777, 1), 1);
  EXPECT_EQ(ReadFile(path),
            "[URL]\r\n"
            "Map=Index.unr\r\n"
            "initlevel=CTF-Face\r\n"
            "\r\n"
            "[Engine.Engine]\r\n"
            "GameType=Botpack.CTFGame\r\n"
            "\r\n"
            "[Engine.GameReplicationInfo]\r\n"
            "ServerName=My Server\r\n"
            "\r\n"
            "[Botpack.CTFGame]\r\n"
            "MaxPlayers=16\r\n");
}

TEST_F(ConfigWriter, IniModeWithoutTemplateAndWithUnsafeValues) {
  CGameIni game;
  ASSERT_EQ(game.SelectGame("Ini Game"), 1);
  const std::string path = ConfigPath(game, 7777);
  // No template copy: a new file. A carriage return in a value never becomes a line; a
  // section placeholder that names no value leaves the property unwritten.
  ASSERT_EQ(game.WriteServerConfig(path.c_str(),
                                   "Ini Game\nServerName=a\r[Engine.Engine]\rb\nMaxPlayers=16\n",
                                   0, 7777, 1),
            1);
  EXPECT_EQ(ReadFile(path), "[Engine.GameReplicationInfo]\r\nServerName=a [Engine.Engine] b\r\n");

  // A section name that the file cannot hold: the game would start without the setting.
  EXPECT_EQ(game.WriteServerConfig(path.c_str(), "Ini Game\nGameType=Bad]Name\nMaxPlayers=16\n",
                                   0, 7777, 1),
            0);
}

// A disk that fills up while the file is written (a child that may not grow any file
// beyond a limit, stepped from nothing to the whole file): text mode leaves the older file
// as it was or writes the new one whole; INI mode leaves each setting at its old or its
// new value, and reports a failure whenever the file is not the whole new one.
TEST_F(ConfigWriter, AFullDiskLeavesWholeFilesAndIsReported) {
  CGameIni game;
  ASSERT_EQ(game.SelectGame("Full Game"), 1);
  const std::string path = ConfigPath(game, 27960);
  const std::string older = "an older file\r\n";
  const std::string properties = "Full Game\nhostname=" + std::string(300, 'h') +
                                 "\nmaxplayers=8\nInitLevel=e1m1\n";
  ASSERT_EQ(game.WriteServerConfig(path.c_str(), properties.c_str(), 0, 27960, 0), 1);
  const std::string whole = ReadFile(path);
  for (rlim_t limit = 0; limit <= whole.size(); limit += limit < 8 ? 1 : 37) {
    SCOPED_TRACE("text mode, limit " + std::to_string(limit));
    dir_.Write("base/27960.conf", older);
    const int rc = RunWithFileSizeLimit(limit, [&] {
      return game.WriteServerConfig(path.c_str(), properties.c_str(), 0, 27960, 0) == 1 ? 0 : 1;
    });
    ASSERT_GE(rc, 0) << "the writer did not end normally";
    EXPECT_EQ(ReadFile(path), rc == 0 ? whole : older);
    EXPECT_EQ(rc == 0, limit >= whole.size());
    EXPECT_FALSE(std::filesystem::exists(path + ".new"));
  }

  CGameIni ini;
  ASSERT_EQ(ini.SelectGame("Ini Game"), 1);
  const std::string iniPath = ConfigPath(ini, 7777);
  const std::string iniTemplate = "[URL]\r\ninitlevel=Index.unr\r\n\r\n[Engine.Engine]\r\n"
                                  "GameType=Botpack.DeathMatch\r\n";
  const std::string iniProperties = "Ini Game\nServerName=" + std::string(200, 's') +
                                    "\nGameType=Botpack.CTFGame\nMaxPlayers=16\n"
                                    "initlevel=CTF-Face\n";
  dir_.Write("System/7777.ini", iniTemplate);
  ASSERT_EQ(ini.WriteServerConfig(iniPath.c_str(), iniProperties.c_str(), 0, 7777, 1), 1);
  const std::string iniWhole = ReadFile(iniPath);
  struct Setting {
    const char* section;
    const char* key;
    std::string before;  // "" when the template has none
    std::string after;
  };
  const Setting settings[] = {
      {"URL", "initlevel", "Index.unr", "CTF-Face"},
      {"Engine.Engine", "GameType", "Botpack.DeathMatch", "Botpack.CTFGame"},
      {"Engine.GameReplicationInfo", "ServerName", "", std::string(200, 's')},
      {"Botpack.CTFGame", "MaxPlayers", "", "16"},
  };
  for (rlim_t limit = 0; limit <= iniWhole.size(); limit += limit < 8 ? 1 : 29) {
    SCOPED_TRACE("INI mode, limit " + std::to_string(limit));
    dir_.Write("System/7777.ini", iniTemplate);
    const int rc = RunWithFileSizeLimit(limit, [&] {
      return ini.WriteServerConfig(iniPath.c_str(), iniProperties.c_str(), 0, 7777, 1) == 1 ? 0 : 1;
    });
    ASSERT_GE(rc, 0) << "the writer did not end normally";
    EXPECT_EQ(rc == 0, ReadFile(iniPath) == iniWhole);
    for (const Setting& setting : settings) {
      char value[512];
      GetPrivateProfileString(setting.section, setting.key, "", value, sizeof value,
                              iniPath.c_str());
      EXPECT_TRUE(value == setting.before || value == setting.after)
          << setting.section << " " << setting.key << ": " << value;
    }
    EXPECT_FALSE(std::filesystem::exists(iniPath + ".new"));
  }
}

// Where the file is written ---------------------------------------------------------------------

// The configuration folder is opened once: swapped for a link to a folder outside after the
// opening, it leads nowhere; the template is read and the file written where it was opened.
TEST_F(ConfigWriter, TheFolderOpenedOnceTakesEveryWriteWhateverIsSwappedIn) {
  ScopedTempDir outside;
  outside.Write("Template.ini", "[Secret]\r\npassword=hunter2\r\n");
  const struct {
    const char* game;
    const char* folder;
    uint16_t port;
    int iniMode;
    const char* properties;
    const char* written;
  } rows[] = {
      {"Full Game", "base", 27960, 0, "Full Game\nmaxplayers=8\n",
       "net_ip 0.0.0.0:27960\r\nnet_port 27960\r\n\r\nset maxplayers \"8\"\r\n"},
      {"Ini Game", "System", 7777, 1, "Ini Game\nServerName=Mine\n",
       "[URL]\r\nMap=Index.unr\r\n\r\n[Engine.GameReplicationInfo]\r\nServerName=Mine\r\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.game);
    CGameIni game;
    ASSERT_EQ(game.SelectGame(row.game), 1);
    const std::string folder = gameFolder_ + "/" + row.folder;
    std::filesystem::create_directories(folder);
    dir_.Write(std::string(row.folder) + "/Template.ini", "[URL]\r\nMap=Index.unr\r\n");
    CConfigTarget target;
    std::string reason;
    ASSERT_EQ(game.OpenConfigTarget(gameFolder_.c_str(), row.port, &target, &reason), 1) << reason;
    EXPECT_EQ(target.folderPath, folder + "/");
    EXPECT_EQ(target.templateName, row.iniMode ? "Template.ini" : "");
    std::filesystem::rename(folder, folder + "-real");
    std::filesystem::create_directory_symlink(outside.path(), folder);
    ASSERT_EQ(CGameIni::CopyTemplate(target, &reason), 1) << reason;
    ASSERT_EQ(game.WriteServerConfig(target, row.properties, 0, row.port, row.iniMode), 1);
    EXPECT_EQ(ReadFile(folder + "-real/" + target.fileName), row.written);
    EXPECT_EQ(ReadFile(outside.File("Template.ini")), "[Secret]\r\npassword=hunter2\r\n");
    EXPECT_FALSE(std::filesystem::exists(outside.File(target.fileName)));
  }
}

// Links on the way to the file refuse the start, each with its reason.
TEST_F(ConfigWriter, OpeningTheFolderRefusesLinksOnTheWay) {
  ScopedTempDir outside;
  const std::string base = gameFolder_ + "/base";
  const struct {
    const char* what;
    std::function<void()> plant;
    std::string reason;
  } rows[] = {
      {"the folder a link", [&] { std::filesystem::create_directory_symlink(outside.path(), base); },
       "its folder " + base + "/ goes through the link " + base + ", which could lead outside the game folder"},
      {"no folder", [] {}, "its folder " + base + "/ cannot be reached (No such file or directory)"},
      {"the file a link",
       [&] {
         std::filesystem::create_directories(base);
         std::filesystem::create_symlink(outside.path(), base + "/27960.conf");
       },
       base + "/27960.conf is a link"},
      {"its new copy a link",
       [&] {
         std::filesystem::create_directories(base);
         std::filesystem::create_symlink(outside.path(), base + "/27960.conf.new");
       },
       base + "/27960.conf.new is a link"},
  };
  CGameIni game;
  ASSERT_EQ(game.SelectGame("Full Game"), 1);
  for (const bool kernel : {true, false}) {  // by the kernel, and by the walk without openat2
    UseKernelBeneathOpen(kernel);
    for (const auto& row : rows) {
      SCOPED_TRACE(std::string(row.what) + (kernel ? " by the kernel" : " by the walk"));
      std::filesystem::remove_all(base);
      row.plant();
      CConfigTarget target;
      std::string reason;
      EXPECT_EQ(game.OpenConfigTarget(gameFolder_.c_str(), 27960, &target, &reason), 0);
      EXPECT_EQ(reason, row.reason);
    }
  }
  UseKernelBeneathOpen(true);
  EXPECT_TRUE(std::filesystem::is_empty(outside.path()));
}

// A configuration folder that goes through links that stay inside the game folder takes
// the file where they lead; one that would lead out, and an absolute link even to a
// folder inside, is refused. Without openat2 every link on the way is refused.
TEST_F(ConfigWriter, OpeningTheFolderFollowsLinksThatStayInside) {
  const std::string base = gameFolder_ + "/base";
  const std::string real = gameFolder_ + "/instances/one/base";
  std::filesystem::create_directories(real);
  std::filesystem::create_directory_symlink("instances", gameFolder_ + "/inst");
  const std::string refused =
      "its folder " + base + "/ goes through the link " + base + ", which could lead outside the game folder";
  const struct {
    std::string target;
    bool followed;  // by the kernel; the walk follows none
  } rows[] = {
      {"instances/one/base", true},
      {"inst/one/base", true},
      {"instances/../instances/one/base", true},
      {real, false},
      {"../" + std::filesystem::path(gameFolder_).filename().string() + "/instances/one/base", false},
  };
  CGameIni game;
  ASSERT_EQ(game.SelectGame("Full Game"), 1);
  for (const bool kernel : {true, false}) {
    if (kernel && !KernelOpensBeneath()) continue;  // its walk is the one below
    UseKernelBeneathOpen(kernel);
    for (const auto& row : rows) {
      SCOPED_TRACE(row.target + (kernel ? " by the kernel" : " by the walk"));
      std::filesystem::remove(base);
      std::filesystem::remove(real + "/27960.conf");
      std::filesystem::create_directory_symlink(row.target, base);
      CConfigTarget target;
      std::string reason;
      const int opened = game.OpenConfigTarget(gameFolder_.c_str(), 27960, &target, &reason);
      if (!kernel || !row.followed) {
        EXPECT_EQ(opened, 0);
        EXPECT_EQ(reason, refused);
        continue;
      }
      ASSERT_EQ(opened, 1) << reason;
      ASSERT_EQ(game.WriteServerConfig(target, "Full Game\nmaxplayers=8\n", 0, 27960, 0), 1);
      EXPECT_EQ(ReadFile(real + "/27960.conf"),
                "net_ip 0.0.0.0:27960\r\nnet_port 27960\r\n\r\nset maxplayers \"8\"\r\n");
    }
  }
  UseKernelBeneathOpen(true);
}

// A template with other names (an install shared by hard links) is copied, its other
// name untouched; as its bytes may be another file's, the copy over an existing file lets
// no more read them than the template does.
TEST_F(ConfigWriter, ATemplateWithOtherNamesIsCopiedToNoMoreReaders) {
  ScopedTempDir outside;
  const std::string shared = outside.Write("Template.ini", "[URL]\r\nMap=Index.unr\r\n");
  ASSERT_EQ(chmod(shared.c_str(), 0640), 0);
  CGameIni game;
  ASSERT_EQ(game.SelectGame("Ini Game"), 1);
  const std::string path = ConfigPath(game, 7777);
  ASSERT_EQ(link(shared.c_str(), (gameFolder_ + "/System/Template.ini").c_str()), 0);
  const struct {
    const char* what;
    mode_t existing;  // 0: none
    mode_t copied;
  } rows[] = {
      {"no file", 0, 0640},
      {"a file open to all", 0666, 0640},
      {"a file open to fewer", 0600, 0600},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    std::filesystem::remove(path);
    if (row.existing != 0) {
      dir_.Write("System/7777.ini", "older");
      ASSERT_EQ(chmod(path.c_str(), row.existing), 0);
    }
    CConfigTarget target;
    std::string reason;
    ASSERT_EQ(game.OpenConfigTarget(gameFolder_.c_str(), 7777, &target, &reason), 1) << reason;
    ASSERT_EQ(CGameIni::CopyTemplate(target, &reason), 1) << reason;
    ASSERT_EQ(game.WriteServerConfig(target, "Ini Game\nServerName=Mine\n", 0, 7777, 1), 1);
    EXPECT_EQ(ReadFile(path),
              "[URL]\r\nMap=Index.unr\r\n\r\n[Engine.GameReplicationInfo]\r\nServerName=Mine\r\n");
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, row.copied);
    EXPECT_EQ(info.st_nlink, 1u);
    EXPECT_EQ(ReadFile(shared), "[URL]\r\nMap=Index.unr\r\n");
    ASSERT_EQ(stat(shared.c_str(), &info), 0);
    EXPECT_EQ(info.st_nlink, 2u);
  }
}

// INI mode sets values in the file that is there only when it is a file of its own: one
// with another name (a hard link of a file anywhere) is neither read nor written.
TEST_F(ConfigWriter, IniModeTakesNoFileWithAnotherName) {
  ScopedTempDir outside;
  const std::string secret = outside.Write("secret.ini", "[Secret]\r\npassword=hunter2\r\n");
  CGameIni game;
  ASSERT_EQ(game.SelectGame("Ini Game"), 1);
  const std::string path = ConfigPath(game, 7777);
  ASSERT_EQ(link(secret.c_str(), path.c_str()), 0);
  std::string refusal;
  EXPECT_EQ(game.WriteServerConfig(path.c_str(), "Ini Game\nServerName=Mine\n", 0, 7777, 1, &refusal), 0);
  EXPECT_EQ(refusal, path + " has more than one name (a hard link)");
  EXPECT_EQ(ReadFile(secret), "[Secret]\r\npassword=hunter2\r\n");
  // Its own file again: the values go in.
  ASSERT_EQ(unlink(path.c_str()), 0);
  dir_.Write("System/7777.ini", "[URL]\r\nMap=Index.unr\r\n");
  ASSERT_EQ(game.WriteServerConfig(path.c_str(), "Ini Game\nServerName=Mine\n", 0, 7777, 1), 1);
  EXPECT_EQ(ReadFile(path), "[URL]\r\nMap=Index.unr\r\n\r\n[Engine.GameReplicationInfo]\r\nServerName=Mine\r\n");
}

}  // namespace
