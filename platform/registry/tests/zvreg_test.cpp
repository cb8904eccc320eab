// The zvreg program, run as administrators and installation steps run it: one run for
// each way it ends and each shape of what it prints. What it reads and shows of every
// type, key and switch is tested in-process (registry_text_test.cpp).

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

  // Writes a value (and its key) in-process, as the setting the tool finds.
  void Put(HKEY root, const char* path, const char* name, uint32_t type,
           const std::string& bytes) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyEx(root, path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                             nullptr, &key, nullptr),
              ERROR_SUCCESS);
    if (name != nullptr) {
      EXPECT_EQ(RegSetValueEx(key, name, 0, type, reinterpret_cast<const uint8_t*>(bytes.data()),
                              static_cast<uint32_t>(bytes.size())),
                ERROR_SUCCESS);
    }
    RegCloseKey(key);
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

TEST_F(Zvreg, AddedDataLandsTypedAndQueryShowsItAsAddTakesIt) {
  const char* kKey = "HKLM\\SOFTWARE\\Ulvena\\Zentavel\\Tool";
  const std::string bytes("a\0b\0\0", 5);
  Result added = Run({"add", kKey, "/v", "list", "/t", "REG_MULTI_SZ", "/s", "#", "/d", "a#b"});
  ASSERT_EQ(added.code, 0) << added.err;
  EXPECT_EQ(added.out, "The operation completed successfully.\n");
  EXPECT_EQ(added.err, "");

  uint32_t type = 0;
  std::string stored;
  ASSERT_TRUE(StoreValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\Ulvena\\Zentavel\\Tool", "list", &type,
                         &stored));
  EXPECT_EQ(type, REG_MULTI_SZ);
  EXPECT_EQ(stored, bytes);

  Result queried = Run({"query", kKey, "/v", "list"});
  ASSERT_EQ(queried.code, 0) << queried.err;
  EXPECT_EQ(queried.out,
            "\nHKEY_LOCAL_MACHINE\\SOFTWARE\\Ulvena\\Zentavel\\Tool\n    list    REG_MULTI_SZ    "
            "a\\0b\n\n");

  // What query shows, given back to add (with /f over the value), gives the same bytes.
  Result again = Run({"add", kKey, "/v", "list", "/t", "REG_MULTI_SZ", "/d", "a\\0b", "/f"});
  ASSERT_EQ(again.code, 0) << again.err;
  std::string storedAgain;
  ASSERT_TRUE(StoreValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\Ulvena\\Zentavel\\Tool", "list", &type,
                         &storedAgain));
  EXPECT_EQ(storedAgain, bytes);
}

TEST_F(Zvreg, QueryListsValuesThenSubKeys) {
  Put(HKEY_LOCAL_MACHINE, "SOFTWARE\\T\\Sub", nullptr, 0, "");
  Put(HKEY_LOCAL_MACHINE, "SOFTWARE\\T", "Start At Ornix Start", REG_DWORD,
      std::string("\x01\0\0\0", 4));
  Put(HKEY_LOCAL_MACHINE, "SOFTWARE\\T", "", REG_SZ, std::string("default text\0", 13));
  Put(HKEY_LOCAL_MACHINE, "SOFTWARE\\T\\Sub", "deep", REG_SZ, std::string("down\0", 5));
  RegCloseHives();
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
  EXPECT_EQ(deep.out,
            "\nHKEY_LOCAL_MACHINE\\SOFTWARE\\T\n"
            "    Start At Ornix Start    REG_DWORD    0x1\n"
            "    (Default)    REG_SZ    default text\n"
            "\nHKEY_LOCAL_MACHINE\\SOFTWARE\\T\\Sub\n"
            "    deep    REG_SZ    down\n");
}

TEST_F(Zvreg, DeletesValuesAndKeysOnlyWhenConfirmed) {
  Put(HKEY_LOCAL_MACHINE, "SOFTWARE\\D\\Child\\Grandchild", "a", REG_SZ, std::string("1\0", 2));
  Put(HKEY_LOCAL_MACHINE, "SOFTWARE\\D", "a", REG_SZ, std::string("1\0", 2));
  Put(HKEY_LOCAL_MACHINE, "SOFTWARE\\D", "b", REG_SZ, std::string("2\0", 2));
  Put(HKEY_LOCAL_MACHINE, "SOFTWARE\\D", "c", REG_SZ, std::string("3\0", 2));
  RegCloseHives();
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
      // A wrong command line (every kind: registry_text_test.cpp) ends with 2 and a hint.
      {{}, 2, "no command (zvreg --help shows the syntax)"},
      {{"add", "HKLM\\SOFTWARE\\E", "/v", "x", "/t", "REG_QWORD", "/d", "1"}, 2,
       "REG_QWORD\" (zvreg --help shows the syntax)"},
      // What the store refuses or lacks, and data it cannot take, end with 1.
      {{"query", "HKLM\\SOFTWARE\\Missing"}, 1,
       "HKEY_LOCAL_MACHINE\\SOFTWARE\\Missing was not found"},
      {{"query", "HKLM\\SOFTWARE", "/v", "missing"}, 1, "\"missing\""},
      {{"query", "HKLM\\a\\\\b"}, 1, "invalid name"},
      {{"add", "HKLM\\SOFTWARE\\E", "/v", "x", "/t", "REG_DWORD", "/d", "12x"}, 1, "REG_DWORD"},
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
