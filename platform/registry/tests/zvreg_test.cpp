// The zvreg program, run as administrators and installation steps run it: every value
// type goes in through add, comes out through query in the form add takes back, and
// lands in the store as the typed bytes; every error is one line and a non-zero exit.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/registry/registry.h"
#include "platform/registry/tests/temp_hives.h"
#include "testing/run_program.h"

namespace {

using Result = ProgramRun;

class Zvreg : public TempHives {
 protected:
  // Runs zvreg with args, standard input from /dev/null (so nobody can confirm).
  Result Run(const std::vector<std::string>& args) {
    Result result = RunProgram(ZVREG_PATH, args);
    EXPECT_NE(result.code, -1) << "zvreg did not start";
    return result;
  }

  // The typed bytes of a value, straight from the store.
  bool StoreValue(HKEY root, const char* path, const char* name, uint32_t* type,
                  std::string* bytes) {
    RegCloseHives();  // see what the tool's process wrote, through a new connection
    HKEY key = nullptr;
    if (RegOpenKeyEx(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    uint8_t data[512];
    uint32_t size = sizeof data;
    const LSTATUS rc = RegQueryValueEx(key, name, nullptr, type, data, &size);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS) return false;
    bytes->assign(reinterpret_cast<char*>(data), size);
    return true;
  }

  bool KeyExists(HKEY root, const char* path) {
    RegCloseHives();
    HKEY key = nullptr;
    if (RegOpenKeyEx(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
  }
};

// An error is one line on standard error, with nothing on standard output.
void ExpectOneLineError(const Result& result, int code, const std::string& words) {
  EXPECT_EQ(result.code, code) << result.err;
  EXPECT_EQ(result.err.rfind("zvreg: ERROR: ", 0), 0u) << result.err;
  EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
  EXPECT_NE(result.err.find(words), std::string::npos) << result.err;
  EXPECT_EQ(result.out, "");
}

TEST_F(Zvreg, EveryTypeRoundTrips) {
  struct Case {
    const char* type;
    std::vector<std::string> extra;  // more switches for add
    std::string data;                // as given to add
    uint32_t storedType;
    std::string bytes;    // as the store keeps them
    std::string display;  // as query shows them
  };
  const Case cases[] = {
      {"REG_SZ", {}, "C:\\Games\\quake mod", REG_SZ, std::string("C:\\Games\\quake mod\0", 19),
       "C:\\Games\\quake mod"},
      {"REG_SZ", {}, "", REG_SZ, std::string("\0", 1), ""},
      {"reg_expand_sz", {}, "%HOME%/bin", REG_EXPAND_SZ, std::string("%HOME%/bin\0", 11),
       "%HOME%/bin"},
      {"REG_DWORD", {}, "42", REG_DWORD, std::string("\x2a\0\0\0", 4), "0x2a"},
      {"REG_DWORD", {}, "0xFFFFFFFF", REG_DWORD, "\xff\xff\xff\xff", "0xffffffff"},
      {"REG_DWORD", {}, "0", REG_DWORD, std::string(4, '\0'), "0x0"},
      {"REG_BINARY", {}, "00ff7F10", REG_BINARY, std::string("\0\xff\x7f\x10", 4), "00FF7F10"},
      {"REG_BINARY", {}, "", REG_BINARY, "", ""},
      {"REG_MULTI_SZ", {}, "first item\\0second\\0x", REG_MULTI_SZ,
       std::string("first item\0second\0x\0\0", 21), "first item\\0second\\0x"},
      {"REG_MULTI_SZ", {"/s", "#"}, "a#b", REG_MULTI_SZ, std::string("a\0b\0\0", 5), "a\\0b"},
      {"REG_MULTI_SZ", {}, "", REG_MULTI_SZ, std::string("\0", 1), ""},
      {"REG_NONE", {}, "0102", REG_NONE, "\x01\x02", "0102"},
  };
  const char* kKey = "HKLM\\SOFTWARE\\Ulvena\\Zentavel\\Tool";
  int n = 0;
  for (const Case& c : cases) {
    const std::string name = "value " + std::to_string(n++);
    SCOPED_TRACE(name + " " + c.type);
    std::vector<std::string> add{"add", kKey, "/v", name, "/t", c.type, "/d", c.data};
    add.insert(add.end(), c.extra.begin(), c.extra.end());
    Result added = Run(add);
    ASSERT_EQ(added.code, 0) << added.err;
    EXPECT_EQ(added.out, "The operation completed successfully.\n");

    uint32_t type = 0;
    std::string bytes;
    ASSERT_TRUE(StoreValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\Ulvena\\Zentavel\\Tool", name.c_str(),
                           &type, &bytes));
    EXPECT_EQ(type, c.storedType);
    EXPECT_EQ(bytes, c.bytes);

    Result queried = Run({"query", kKey, "/v", name});
    ASSERT_EQ(queried.code, 0) << queried.err;
    const std::string typeName = std::string(c.type).substr(0, 4) == "reg_" ? "REG_EXPAND_SZ"
                                                                            : c.type;
    EXPECT_EQ(queried.out, "\nHKEY_LOCAL_MACHINE\\SOFTWARE\\Ulvena\\Zentavel\\Tool\n    " + name +
                               "    " + typeName + "    " + c.display + "\n\n");

    // What query shows, given back to add (with /f over the value), gives the same bytes.
    Result again = Run({"add", kKey, "/v", name, "/t", typeName, "/d", c.display, "/f"});
    ASSERT_EQ(again.code, 0) << again.err;
    std::string bytesAgain;
    ASSERT_TRUE(StoreValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\Ulvena\\Zentavel\\Tool", name.c_str(),
                           &type, &bytesAgain));
    EXPECT_EQ(bytesAgain, c.bytes);
  }
}

TEST_F(Zvreg, QueryListsValuesThenSubKeysAndReachesEveryRoot) {
  ASSERT_EQ(Run({"add", "HKEY_LOCAL_MACHINE\\SOFTWARE\\T\\Sub"}).code, 0);
  ASSERT_EQ(Run({"add", "hklm\\software\\t", "/v", "Start At Ornix Start", "/t", "REG_DWORD",
                 "/d", "1"})
                .code,
            0);
  ASSERT_EQ(Run({"add", "HKLM\\SOFTWARE\\T", "/ve", "/d", "default text"}).code, 0);
  Result listed = Run({"query", "HKLM\\SOFTWARE\\T\\"});
  ASSERT_EQ(listed.code, 0) << listed.err;
  EXPECT_EQ(listed.out,
            "\nHKEY_LOCAL_MACHINE\\SOFTWARE\\T\n"
            "    Start At Ornix Start    REG_DWORD    0x1\n"
            "    (Default)    REG_SZ    default text\n"
            "\nHKEY_LOCAL_MACHINE\\SOFTWARE\\T\\Sub\n");
  Result deep = Run({"query", "HKLM\\SOFTWARE\\T", "/s"});
  ASSERT_EQ(deep.code, 0);
  EXPECT_NE(deep.out.find("\nHKEY_LOCAL_MACHINE\\SOFTWARE\\T\\Sub\n"), std::string::npos);

  ASSERT_EQ(Run({"add", "HKCR\\CLSID\\{1}", "/v", "x", "/d", "y"}).code, 0);
  EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\Classes\\CLSID\\{1}"));
  ASSERT_EQ(Run({"add", "HKCU\\SOFTWARE\\Ulvena\\Zentavel Console", "/v", "Default Username",
                 "/d", "admin"})
                .code,
            0);
  uint32_t type = 0;
  std::string bytes;
  EXPECT_TRUE(StoreValue(HKEY_CURRENT_USER, "SOFTWARE\\Ulvena\\Zentavel Console",
                         "Default Username", &type, &bytes));
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\Ulvena\\Zentavel Console"));
  ASSERT_EQ(Run({"add", "HKU\\.DEFAULT"}).code, 0);
  EXPECT_TRUE(KeyExists(HKEY_USERS, ".DEFAULT"));
}

TEST_F(Zvreg, DeletesValuesAndKeysOnlyWhenConfirmed) {
  ASSERT_EQ(Run({"add", "HKLM\\SOFTWARE\\D\\Child\\Grandchild", "/v", "a", "/d", "1"}).code, 0);
  ASSERT_EQ(Run({"add", "HKLM\\SOFTWARE\\D", "/v", "a", "/d", "1"}).code, 0);
  ASSERT_EQ(Run({"add", "HKLM\\SOFTWARE\\D", "/v", "b", "/d", "2"}).code, 0);
  ASSERT_EQ(Run({"add", "HKLM\\SOFTWARE\\D", "/v", "c", "/d", "3"}).code, 0);

  // Without /f and without a terminal to ask at, nothing is overwritten or deleted.
  ExpectOneLineError(Run({"add", "HKLM\\SOFTWARE\\D", "/v", "A", "/d", "changed"}), 1, "/f");
  uint32_t type = 0;
  std::string bytes;
  ASSERT_TRUE(StoreValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\D", "a", &type, &bytes));
  EXPECT_EQ(bytes, std::string("1\0", 2));
  ExpectOneLineError(Run({"delete", "HKLM\\SOFTWARE\\D", "/v", "a"}), 1, "/f");
  ExpectOneLineError(Run({"delete", "HKLM\\SOFTWARE\\D"}), 1, "/f");
  EXPECT_TRUE(StoreValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\D", "a", &type, &bytes));

  EXPECT_EQ(Run({"delete", "HKLM\\SOFTWARE\\D", "/v", "A", "/f"}).code, 0);
  EXPECT_FALSE(StoreValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\D", "a", &type, &bytes));
  ExpectOneLineError(Run({"delete", "HKLM\\SOFTWARE\\D", "/v", "a", "/f"}), 1, "not found");
  EXPECT_EQ(Run({"delete", "HKLM\\SOFTWARE\\D", "/va", "/f"}).code, 0);
  EXPECT_FALSE(StoreValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\D", "b", &type, &bytes));
  EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\D\\Child\\Grandchild"));

  EXPECT_EQ(Run({"delete", "HKLM\\SOFTWARE\\D", "/f"}).code, 0);
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\D"));
  ExpectOneLineError(Run({"delete", "HKLM\\SOFTWARE\\D", "/f"}), 1, "not found");
  ExpectOneLineError(Run({"delete", "HKLM", "/f"}), 1, "root");
  ExpectOneLineError(Run({"delete", "HKLM\\SOFTWARE", "/f"}), 1, "cannot be deleted");
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, ""));
}

TEST_F(Zvreg, ErrorsAreOneLineWithANonZeroExit) {
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* words;
  };
  const Case cases[] = {
      {{}, 2, "no command"},
      {{"frobnicate", "HKLM"}, 2, "unknown command"},
      {{"query"}, 2, "needs a key"},
      {{"query", "HKXX\\SOFTWARE"}, 2, "HKLM, HKCU, HKCR or HKU"},
      {{"query", "HKLM\\SOFTWARE\\Missing"}, 1, "HKEY_LOCAL_MACHINE\\SOFTWARE\\Missing was not found"},
      {{"query", "HKLM\\SOFTWARE", "/v", "missing"}, 1, "\"missing\""},
      {{"query", "HKLM\\SOFTWARE", "/v"}, 2, "needs a value"},
      {{"query", "HKLM\\SOFTWARE", "/d", "x"}, 2, "unexpected argument"},
      {{"query", "HKLM\\a\\\\b"}, 1, "invalid name"},
      {{"add", "HKLM\\SOFTWARE\\E", "/v", "x", "/t", "REG_QWORD", "/d", "1"}, 2, "REG_QWORD"},
      {{"add", "HKLM\\SOFTWARE\\E", "/v", "x", "/t", "REG_DWORD", "/d", "12x"}, 1, "REG_DWORD"},
      {{"add", "HKLM\\SOFTWARE\\E", "/v", "x", "/t", "REG_DWORD", "/d", "4294967296"}, 1,
       "REG_DWORD"},
      {{"add", "HKLM\\SOFTWARE\\E", "/v", "x", "/t", "REG_DWORD", "/d", "-1"}, 1, "REG_DWORD"},
      {{"add", "HKLM\\SOFTWARE\\E", "/v", "x", "/t", "REG_DWORD"}, 1, "REG_DWORD"},
      {{"add", "HKLM\\SOFTWARE\\E", "/v", "x", "/t", "REG_BINARY", "/d", "abc"}, 1, "odd"},
      {{"add", "HKLM\\SOFTWARE\\E", "/v", "x", "/t", "REG_BINARY", "/d", "zz"}, 1, "hex"},
      {{"add", "HKLM\\SOFTWARE\\E", "/v", "x", "/t", "REG_MULTI_SZ", "/d", "a\\0\\0b"}, 1,
       "empty item"},
      {{"add", "HKLM\\SOFTWARE\\E", "/d", "x"}, 2, "need /v"},
      {{"add", "HKLM\\SOFTWARE\\E", "/v", "x", "/ve"}, 2, "only one"},
      {{"add", "HKLM\\SOFTWARE\\E", "/v", "x", "/s", "ab", "/d", "x"}, 2, "one character"},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& arg : c.args) line += arg + " ";
    SCOPED_TRACE(line);
    ExpectOneLineError(Run(c.args), c.code, c.words);
  }
  // The refused adds wrote nothing, not even their key.
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\E"));

  Result help = Run({"--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_NE(help.out.find("zvreg query"), std::string::npos);
}

TEST_F(Zvreg, AStoreThatCannotBeOpenedIsReportedWithItsPath) {
  const std::string blocker = folder_ + "/not-a-folder";
  std::ofstream(blocker) << "x";
  setenv("ZENTAVEL_ROOT", (blocker + "/root").c_str(), 1);
  Result result = Run({"query", "HKLM\\SOFTWARE"});
  ExpectOneLineError(result, 1, "the registry store failed");
  EXPECT_NE(result.err.find(blocker), std::string::npos) << result.err;
}

}  // namespace
