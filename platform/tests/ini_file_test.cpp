// The private-profile functions over real files: the reading rules on a file written the
// way people write INI files, the cuts to the caller's room, files that are not text at
// all, and writes that change only what they must.

#include "platform/ini_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/last_error.h"
#include "platform/tests/scoped_temp_dir.h"
#include "platform/win_errors.h"

namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

std::string Get(const char* section, const char* key, const char* fallback,
                const std::string& path, uint32_t size = 512) {
  std::vector<char> out(size, 'x');
  const uint32_t n = GetPrivateProfileString(section, key, fallback, out.data(), size,
                                             path.c_str());
  EXPECT_LT(n, size);
  EXPECT_EQ(std::strlen(out.data()), n);
  return std::string(out.data(), n);
}

// A NUL-separated name list as names; checks that it ends with two NULs inside the buffer.
std::vector<std::string> List(const char* section, const std::string& path, uint32_t size,
                              uint32_t* result = nullptr) {
  std::vector<char> out(size + 8, 'x');
  const uint32_t n = GetPrivateProfileString(section, nullptr, "ignored", out.data(), size,
                                             path.c_str());
  if (result != nullptr) *result = n;
  EXPECT_EQ(out[size], 'x') << "written past the buffer";
  std::vector<std::string> names;
  size_t pos = 0;
  while (pos < size && out[pos] != '\0') {
    const size_t length = std::strlen(out.data() + pos);
    names.emplace_back(out.data() + pos, length);
    pos += length + 1;
  }
  EXPECT_LT(pos, size) << "list not ended inside the buffer";
  return names;
}

// Written the way games.ini files are: CR LF and LF mixed, blanks around names and "=",
// comments, quotes, differing letter case, a repeated section and no final line end.
constexpr char kGamesIni[] =
    "; game descriptions\r\n"
    "stray=before any section\r\n"
    "[Games]\r\n"
    "Game1=quake\r\n"
    "  Game2 =  q2   \r\n"
    "GAME1=shadowed\n"
    "\n"
    "[Quake]\n"
    "Exe=quake.exe\n"
    "  ; Exe=commented.exe\n"
    "CmdLine = \"-dedicated +port %port%\" \n"
    "Single='x'\n"
    "Mismatched=\"x'\n"
    "OneQuote=\"\n"
    "Inner=a \"b\" c\n"
    "Semicolon=value ; not a comment\n"
    "Equals=a=b=c\n"
    "Empty=\n"
    "no equals sign here\n"
    "=nameless\n"
    "QueryPortOffset=1\n"
    "[ quake ]\n"
    "Exe=second.exe\n"
    "Late=only in the second section\n"
    "[Q2] trailing text\r\n"
    "Exe=q2.exe";

class IniFileTest : public ::testing::Test {
 protected:
  ScopedTempDir dir_;
  std::string games_ = dir_.Write("games.ini", kGamesIni);
};

TEST_F(IniFileTest, ReadsValuesByWindowsRules) {
  struct Case {
    const char* section;
    const char* key;
    const char* fallback;
    const char* expected;
  };
  const Case cases[] = {
      {"Games", "Game1", "", "quake"},
      {"games", "GAME2", "", "q2"},  // letter case and blanks around name and value
      {" Games ", " Game1 ", "", "quake"},
      {"Quake", "Exe", "", "quake.exe"},  // the comment does not count, the first section does
      {"Quake", "CmdLine", "", "-dedicated +port %port%"},
      {"Quake", "Single", "", "x"},
      {"Quake", "Mismatched", "", "\"x'"},
      {"Quake", "OneQuote", "", "\""},
      {"Quake", "Inner", "", "a \"b\" c"},
      {"Quake", "Semicolon", "", "value ; not a comment"},
      {"Quake", "Equals", "", "a=b=c"},
      {"Quake", "Empty", "fallback", ""},
      {"Quake", "Late", "d", "d"},             // only a later section of that name has it
      {"Quake", "no equals sign here", "d", "d"},
      {"Q2", "Exe", "", "q2.exe"},             // the last line has no line end
      {"Quake", "Missing", "default  \t", "default"},  // trailing blanks of the default go
      {"Quake", "Missing", nullptr, ""},
      {"Nowhere", "Exe", "dflt", "dflt"},
      {"", "stray", "d", "d"},                 // lines before any section belong to none
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Get(c.section, c.key, c.fallback, games_), c.expected)
        << "[" << c.section << "] " << c.key;
  }
}

TEST_F(IniFileTest, ListsSectionsAndKeysOnceEach) {
  EXPECT_EQ(List(nullptr, games_, 512), (std::vector<std::string>{"Games", "Quake", "Q2"}));
  EXPECT_EQ(List("GAMES", games_, 512), (std::vector<std::string>{"Game1", "Game2"}));
  EXPECT_EQ(List("Quake", games_, 512),
            (std::vector<std::string>{"Exe", "CmdLine", "Single", "Mismatched", "OneQuote",
                                      "Inner", "Semicolon", "Equals", "Empty",
                                      "QueryPortOffset"}));
  uint32_t n = 99;
  EXPECT_TRUE(List("Missing", games_, 512, &n).empty());
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(List("Games", games_, 512, &n).size(), 2u);
  EXPECT_EQ(n, std::strlen("Game1") + 1 + std::strlen("Game2") + 1);
}

TEST_F(IniFileTest, CutsToTheCallersRoom) {
  char out[8];
  EXPECT_EQ(GetPrivateProfileString("Quake", "CmdLine", "", out, sizeof out, games_.c_str()), 7u);
  EXPECT_STREQ(out, "-dedica");
  EXPECT_EQ(GetPrivateProfileString("Quake", "Missing", "0123456789", out, 4, games_.c_str()),
            3u);
  EXPECT_STREQ(out, "012");
  out[0] = 'x';
  EXPECT_EQ(GetPrivateProfileString("Quake", "Exe", "", out, 0, games_.c_str()), 0u);
  EXPECT_EQ(out[0], 'x');
  EXPECT_EQ(GetPrivateProfileString("Quake", "Exe", "", nullptr, 8, games_.c_str()), 0u);
  EXPECT_EQ(GetPrivateProfileString("Quake", "Exe", "", out, 1, games_.c_str()), 0u);
  EXPECT_EQ(out[0], '\0');

  // A list keeps whole names only: "Game1\0Game2\0\0" needs 13 bytes.
  struct ListCase {
    uint32_t size;
    std::vector<std::string> names;
    uint32_t result;
  };
  const ListCase lists[] = {
      {13, {"Game1", "Game2"}, 12},
      {12, {"Game1"}, 10},  // "Game2" does not fit whole: left out, size - 2 tells the cut
      {7, {"Game1"}, 5},
      {6, {}, 4},
      {2, {}, 0},
  };
  for (const ListCase& c : lists) {
    uint32_t result = 0;
    EXPECT_EQ(List("Games", games_, c.size, &result), c.names) << c.size;
    EXPECT_EQ(result, c.result) << c.size;
  }
  EXPECT_EQ(GetPrivateProfileString("Games", nullptr, "", out, 1, games_.c_str()), 0u);
  EXPECT_EQ(out[0], '\0');
}

TEST_F(IniFileTest, ReadsIntegers) {
  const std::string path = dir_.Write("numbers.ini",
                                      "[N]\n"
                                      "plain=42\n"
                                      "signed= -17 \n"
                                      "plus=+3\n"
                                      "trailing=12abc\n"
                                      "letters=abc\n"
                                      "quoted=\"7\"\n"
                                      "huge=99999999999999999999\n"
                                      "hugeNegative=-99999999999999999999\n"
                                      "empty=\n"
                                      "hex=0x10\n");
  struct Case {
    const char* key;
    int expected;
  };
  const Case cases[] = {{"plain", 42},        {"signed", -17},     {"plus", 3},
                        {"trailing", 12},     {"letters", 0},      {"quoted", 7},
                        {"huge", INT_MAX},    {"hugeNegative", INT_MIN},
                        {"empty", 55},        {"missing", 55},     {"hex", 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(static_cast<int>(GetPrivateProfileInt("N", c.key, 55, path.c_str())), c.expected)
        << c.key;
  }
  EXPECT_EQ(static_cast<int>(GetPrivateProfileInt("N", nullptr, -4, path.c_str())), -4);
  EXPECT_EQ(static_cast<int>(GetPrivateProfileInt("Other", "plain", 9, path.c_str())), 9);
}

TEST_F(IniFileTest, FilesThatCannotBeReadHaveNoSections) {
  const std::string fifo = dir_.File("fifo.ini");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string large = "[S]\nk=v\n";
  large.resize(kIniMaxFileSize + 1, ';');
  const std::string tooLarge = dir_.Write("large.ini", large);
  for (const std::string& path :
       {dir_.File("missing.ini"), dir_.path(), fifo, tooLarge, std::string()}) {
    EXPECT_EQ(Get("S", "k", "default", path), "default") << path;
    EXPECT_TRUE(List(nullptr, path, 64).empty()) << path;
    EXPECT_EQ(GetPrivateProfileInt("S", "k", 3, path.c_str()), 3u) << path;
  }
  EXPECT_EQ(GetPrivateProfileString("S", "k", "d", nullptr, 0, nullptr), 0u);
  char out[4];
  EXPECT_EQ(GetPrivateProfileString("S", "k", "d", out, sizeof out, nullptr), 1u);
  EXPECT_STREQ(out, "d");

  // Neither is ever written: the large file would be cut, the FIFO would block.
  SetLastError(0);
  EXPECT_EQ(WritePrivateProfileString("S", "k", "w", tooLarge.c_str()), 0);
  EXPECT_EQ(GetLastError(), static_cast<uint32_t>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(ReadAll(tooLarge), large);
  EXPECT_EQ(WritePrivateProfileString("S", "k", "w", fifo.c_str()), 0);
  EXPECT_EQ(WritePrivateProfileString("S", "k", "w", dir_.path().c_str()), 0);
}

TEST_F(IniFileTest, AnyBytesAreReadSafely) {
  // Random files made of the characters that matter to the format: every call stays
  // inside its buffer and every list ends.
  std::mt19937 random(20240611);
  const char alphabet[] = "[]=;\"' \t\r\n\0aAbB";
  for (int round = 0; round < 300; ++round) {
    std::string bytes(random() % 400, '\0');
    for (char& c : bytes) c = alphabet[random() % (sizeof alphabet - 1)];
    const std::string path = dir_.Write("random.ini", bytes);
    const uint32_t size = 1 + random() % 40;
    std::vector<std::string> sections = List(nullptr, path, size);
    sections.push_back("a");
    for (const std::string& section : sections) {
      const std::vector<std::string> keys = List(section.c_str(), path, 256);
      for (const std::string& key : keys) Get(section.c_str(), key.c_str(), "", path, size);
      Get(section.c_str(), "b", "", path, size);
      GetPrivateProfileInt(section.c_str(), "A", 0, path.c_str());
    }
  }
  // One line of a megabyte: read in whole, cut to the room.
  const std::string longValue(1 << 20, 'v');
  const std::string path = dir_.Write("long.ini", "[S]\nk=" + longValue + "\nafter=1");
  EXPECT_EQ(Get("S", "k", "", path, 100), std::string(99, 'v'));
  EXPECT_EQ(Get("S", "after", "", path), "1");
  EXPECT_EQ(WritePrivateProfileString("S", "new", "2", path.c_str()), 1);
  EXPECT_EQ(ReadAll(path), "[S]\nk=" + longValue + "\nafter=1\nnew=2\n");
}

TEST_F(IniFileTest, WritesChangeOnlyTheirLines) {
  const std::string original =
      "; template\r\n"
      "[Engine]\r\n"
      "  Port = 7777\r\n"
      "Name=old\r\n"
      "\r\n"
      "; next section\r\n"
      "[Game]\r\n"
      "Map=one\r\n";
  struct Case {
    const char* what;
    const char* section;
    const char* key;
    const char* value;
    std::string expected;
  };
  const Case cases[] = {
      {"replace, the name as the file writes it", "engine", "PORT", "8888",
       "; template\r\n[Engine]\r\nPort=8888\r\nName=old\r\n\r\n; next section\r\n"
       "[Game]\r\nMap=one\r\n"},
      {"add after the section's last entry", "Engine", "Max", "16",
       "; template\r\n[Engine]\r\n  Port = 7777\r\nName=old\r\nMax=16\r\n\r\n"
       "; next section\r\n[Game]\r\nMap=one\r\n"},
      {"add a section", "Net", "Speed", "fast", original + "\r\n[Net]\r\nSpeed=fast\r\n"},
      {"delete an entry", "Engine", "Name", nullptr,
       "; template\r\n[Engine]\r\n  Port = 7777\r\n\r\n; next section\r\n"
       "[Game]\r\nMap=one\r\n"},
      {"delete a section", "ENGINE", nullptr, nullptr, "; template\r\n[Game]\r\nMap=one\r\n"},
      {"delete the last section", "Game", nullptr, nullptr,
       "; template\r\n[Engine]\r\n  Port = 7777\r\nName=old\r\n\r\n; next section\r\n"},
      {"delete what is not there", "Engine", "Missing", nullptr, original},
      {"delete a missing section", "Missing", nullptr, nullptr, original},
      {"a value that reads back with its characters", "Game", "Map", "a=b ; c",
       "; template\r\n[Engine]\r\n  Port = 7777\r\nName=old\r\n\r\n; next section\r\n"
       "[Game]\r\nMap=a=b ; c\r\n"},
  };
  for (const Case& c : cases) {
    const std::string path = dir_.Write("config.ini", original);
    EXPECT_EQ(WritePrivateProfileString(c.section, c.key, c.value, path.c_str()), 1) << c.what;
    EXPECT_EQ(ReadAll(path), c.expected) << c.what;
    if (c.value != nullptr) {
      EXPECT_EQ(Get(c.section, c.key, "", path), c.value) << c.what;
    }
  }
}

TEST_F(IniFileTest, NewLinesFollowTheFile) {
  struct Case {
    const char* what;
    std::string before;
    const char* section;
    const char* key;
    std::string after;
  };
  const Case cases[] = {
      {"a new file", "", "S", "k", "[S]\r\nk=v\r\n"},
      {"LF line ends", "[S]\na=1\n", "S", "k", "[S]\na=1\nk=v\n"},
      {"no final line end", "[S]\na=1", "S", "k", "[S]\na=1\nk=v\n"},
      {"header without line end", "[S]", "S", "k", "[S]\r\nk=v\r\n"},
      {"blank line already there", "[S]\n\n", "T", "k", "[S]\n\n[T]\nk=v\n"},
      {"new section after no final line end", "[S]\na=1", "T", "k", "[S]\na=1\n\n[T]\nk=v\n"},
      {"replace on a line without line end", "[S]\nk=1", "S", "k", "[S]\nk=v"},
  };
  for (const Case& c : cases) {
    const std::string path = dir_.File("lines.ini");
    std::filesystem::remove(path);
    if (!c.before.empty()) dir_.Write("lines.ini", c.before);
    EXPECT_EQ(WritePrivateProfileString(c.section, c.key, "v", path.c_str()), 1) << c.what;
    EXPECT_EQ(ReadAll(path), c.after) << c.what;
  }
  // Deleting from a file that does not exist makes none.
  const std::string none = dir_.File("none.ini");
  EXPECT_EQ(WritePrivateProfileString("S", "k", nullptr, none.c_str()), 1);
  EXPECT_EQ(WritePrivateProfileString("S", nullptr, nullptr, none.c_str()), 1);
  EXPECT_FALSE(std::filesystem::exists(none));
}

TEST_F(IniFileTest, RefusesWritesThatWouldChangeOtherLines) {
  const std::string original = "[S]\nk=v\n";
  const std::string path = dir_.Write("refuse.ini", original);
  struct Case {
    const char* section;
    const char* key;
    const char* value;
  };
  const Case cases[] = {
      {"S", "k", "two\nlines"}, {"S", "k", "cr\r"},     {"S", "a=b", "v"},
      {"S", "", "v"},           {"S", "  ", "v"},       {"S", ";k", "v"},
      {"S", "[k", "v"},         {"S", "k", "a\rb"},     {"S]", "k", "v"},
      {"", "k", "v"},           {"a\nb", "k", "v"},     {nullptr, "k", "v"},
      {nullptr, nullptr, "v"},
  };
  for (const Case& c : cases) {
    SetLastError(0);
    EXPECT_EQ(WritePrivateProfileString(c.section, c.key, c.value, path.c_str()), 0)
        << (c.key ? c.key : "(null)");
    EXPECT_EQ(GetLastError(), static_cast<uint32_t>(ERROR_INVALID_PARAMETER));
  }
  EXPECT_EQ(WritePrivateProfileString("S", "k", "v", nullptr), 0);
  EXPECT_EQ(WritePrivateProfileString("S", "k", "v", ""), 0);
  EXPECT_EQ(ReadAll(path), original);
  EXPECT_EQ(WritePrivateProfileString(nullptr, nullptr, nullptr, path.c_str()), 1);
}

TEST_F(IniFileTest, ReplacingKeepsModeAndLink) {
  const std::string target = dir_.Write("real.ini", "[S]\nk=1\n");
  ASSERT_EQ(chmod(target.c_str(), 0644), 0);
  const std::string link = dir_.File("link.ini");
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  EXPECT_EQ(WritePrivateProfileString("S", "k", "2", link.c_str()), 1);
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(ReadAll(target), "[S]\nk=2\n");
  struct stat info {};
  ASSERT_EQ(stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0644u);
  EXPECT_FALSE(std::filesystem::exists(target + ".new"));
}

TEST_F(IniFileTest, FailedWriteLeavesTheFileAlone) {
  // The replacement cannot be made: a folder stands where its new file would go.
  const std::string path = dir_.Write("c.ini", "[S]\nk=1\n");
  std::filesystem::create_directory(path + ".new");
  SetLastError(0);
  EXPECT_EQ(WritePrivateProfileString("S", "k", "2", path.c_str()), 0);
  EXPECT_EQ(GetLastError(), static_cast<uint32_t>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(ReadAll(path), "[S]\nk=1\n");
  // Nor can a file be made in a folder that does not exist.
  EXPECT_EQ(WritePrivateProfileString("S", "k", "2", dir_.File("no/such.ini").c_str()), 0);
}

// A write that would take the file past the size it can be read at is refused: written,
// the file would read as one without sections, every entry in it lost to its readers.
TEST_F(IniFileTest, AWriteThatWouldMakeTheFileUnreadableIsRefused) {
  std::string text = "[S]\nk=1\n";
  text.resize(kIniMaxFileSize - 8, ';');
  text += "\n";
  const std::string path = dir_.Write("full.ini", text);
  ASSERT_EQ(Get("S", "k", "default", path), "1");
  SetLastError(0);
  EXPECT_EQ(WritePrivateProfileString("S", "big", std::string(64, 'v').c_str(), path.c_str()), 0);
  EXPECT_EQ(GetLastError(), static_cast<uint32_t>(ERROR_ACCESS_DENIED));
  EXPECT_TRUE(ReadAll(path) == text) << "the file was changed";
  EXPECT_EQ(Get("S", "k", "default", path), "1");
  // A change that keeps within the size still goes through.
  EXPECT_EQ(WritePrivateProfileString("S", "k", "2", path.c_str()), 1);
  EXPECT_EQ(Get("S", "k", "default", path), "2");
}

TEST_F(IniFileTest, ConcurrentWritersLoseNothing) {
  const std::string path = dir_.File("shared.ini");
  constexpr int kThreads = 6;
  constexpr int kKeys = 20;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int k = 0; k < kKeys; ++k) {
        const std::string key = "k" + std::to_string(t) + "_" + std::to_string(k);
        WritePrivateProfileString(t % 2 == 0 ? "Even" : "Odd", key.c_str(),
                                  std::to_string(t * 100 + k).c_str(), path.c_str());
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    for (int k = 0; k < kKeys; ++k) {
      const std::string key = "k" + std::to_string(t) + "_" + std::to_string(k);
      EXPECT_EQ(GetPrivateProfileInt(t % 2 == 0 ? "Even" : "Odd", key.c_str(), -1, path.c_str()),
                static_cast<uint32_t>(t * 100 + k));
    }
  }
}

}  // namespace
