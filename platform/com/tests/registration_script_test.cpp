// Registration scripts against a store of the test's own: what a script writes, what
// unregistering takes away and what it leaves, and scripts that are wrong changing nothing.

#include "platform/com/registration_script.h"

#include <string>

#include <gtest/gtest.h>

#include "platform/com/tests/com_test_support.h"
#include "platform/trace.h"

namespace {

const ScriptReplacement kReplacements[] = {
    {"MODULE", "/opt/zentavel/lib with blanks/libx.so"},
    {"CLSID", "{11111111-2222-3333-4444-555555555555}"},
    {"QUOTE", "say \"hi\""},
};
constexpr size_t kCount = sizeof kReplacements / sizeof kReplacements[0];

constexpr char kScript[] = R"(
# comment
  ; another comment, with an unclosed " in it
key   HKCR\Test.Thing.1 = "Thing Class"
key   HKCR\Test.Thing.1\CLSID = %CLSID%
key   HKCR\CLSID\%CLSID% = "Thing ""quoted"" 100%%"
key   HKCR\CLSID\%CLSID%\Programmable
key   HKCR\CLSID\%CLSID%\InprocServer32="%MODULE%"
value HKCR\CLSID\%CLSID%\InprocServer32 ThreadingModel = "Both"
value HKCR\CLSID\%CLSID%\InprocServer32 "Said Name" = "%QUOTE%"
value HKLM\SOFTWARE\Test\Shared Count = dword:0x10
value HKLM\SOFTWARE\Test\Shared Plain = dword:42
)";

using RegistrationScriptTest = ComStoreTest;

uint32_t MachineDword(const char* path, const char* name) {
  HKEY key = nullptr;
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return 0xDEAD;
  uint32_t value = 0xDEAD;
  uint32_t type = 0;
  uint32_t size = 4;
  const LSTATUS rc =
      RegQueryValueEx(key, name, nullptr, &type, reinterpret_cast<uint8_t*>(&value), &size);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS) return 0xDEAD;
  return type == REG_DWORD ? value : 0xBEEF;
}

TEST_F(RegistrationScriptTest, RegistersAndUnregistersWhatItNames) {
  // A key that the script's value lines reach into but does not own.
  SetClassesText("CLSID\\{99999999-2222-3333-4444-555555555555}", nullptr, "another class");
  HKEY shared = nullptr;
  ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Test\\Shared", 0, nullptr, 0,
                           KEY_ALL_ACCESS, nullptr, &shared, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueEx(shared, "Other", 0, REG_SZ, reinterpret_cast<const uint8_t*>("x"), 2),
            ERROR_SUCCESS);
  RegCloseKey(shared);

  ASSERT_EQ(ApplyRegistrationScript(kScript, kReplacements, kCount, true), S_OK);
  const std::string classKey = "CLSID\\{11111111-2222-3333-4444-555555555555}";
  EXPECT_EQ(ClassesText("Test.Thing.1", nullptr), "Thing Class");
  EXPECT_EQ(ClassesText("Test.Thing.1\\CLSID", nullptr), "{11111111-2222-3333-4444-555555555555}");
  EXPECT_EQ(ClassesText(classKey, nullptr), "Thing \"quoted\" 100%");
  EXPECT_TRUE(ClassesKeyExists(classKey + "\\Programmable"));
  EXPECT_EQ(ClassesText(classKey + "\\Programmable", nullptr), "(no value)");
  EXPECT_EQ(ClassesText(classKey + "\\InprocServer32", nullptr),
            "/opt/zentavel/lib with blanks/libx.so");
  EXPECT_EQ(ClassesText(classKey + "\\InprocServer32", "ThreadingModel"), "Both");
  EXPECT_EQ(ClassesText(classKey + "\\InprocServer32", "Said Name"), "say \"hi\"");
  EXPECT_EQ(MachineDword("SOFTWARE\\Test\\Shared", "Count"), 16u);
  EXPECT_EQ(MachineDword("SOFTWARE\\Test\\Shared", "Plain"), 42u);
  // Registering again changes nothing and fails nothing.
  ASSERT_EQ(ApplyRegistrationScript(kScript, kReplacements, kCount, true), S_OK);

  ASSERT_EQ(ApplyRegistrationScript(kScript, kReplacements, kCount, false), S_OK);
  EXPECT_FALSE(ClassesKeyExists(classKey));
  EXPECT_FALSE(ClassesKeyExists("Test.Thing.1"));
  EXPECT_TRUE(ClassesKeyExists("CLSID\\{99999999-2222-3333-4444-555555555555}"));
  EXPECT_EQ(MachineDword("SOFTWARE\\Test\\Shared", "Count"), 0xDEADu);  // the value went,
  EXPECT_EQ(ClassesText("CLSID", nullptr), "(no value)");               // the keys stayed
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Test\\Shared", 0, KEY_READ, &key),
            ERROR_SUCCESS);
  RegCloseKey(key);
  // Unregistering what is not there is no failure.
  EXPECT_EQ(ApplyRegistrationScript(kScript, kReplacements, kCount, false), S_OK);
}

TEST_F(RegistrationScriptTest, WrongScriptsChangeNothing) {
  struct Case {
    const char* script;
    const char* error;
  };
  const Case cases[] = {
      {"key HKCR\\A = \"x\"\nkey", "line 2: a key line is: key PATH [= TEXT]"},
      {"key HKCR\\A = ", "line 1: a key line is: key PATH [= TEXT]"},
      {"key HKCR\\A x", "line 1: a key line is: key PATH [= TEXT]"},
      {"key HKCR\\A = \"x", "line 1: a double quote is not closed"},
      {"value HKCR\\A = \"x\"", "line 1: a value line is: value PATH NAME = TEXT (or = dword:N)"},
      {"value HKCR\\A N = dword:4294967296", "line 1: \"dword:4294967296\" is no 32-bit number"},
      {"value HKCR\\A N = dword:0x1G", "line 1: \"dword:0x1G\" is no 32-bit number"},
      {"remove HKCR\\A", "line 1: a line begins with key or value"},
      {"\"key\" HKCR\\A", "line 1: a line begins with key or value"},
      {"key HKXX\\A", "line 1: the path \"HKXX\\A\" does not begin with HKCR, HKLM or HKCU"},
      {"key HKCR", "line 1: the path \"HKCR\" names no key below its root"},
      {"key HKCR\\A\\\\B", "line 1: the path \"HKCR\\A\\\\B\" holds a key name that cannot be"},
      {"key HKCR\\A\\", "line 1: the path \"HKCR\\A\\\" holds a key name that cannot be"},
      {"key HKCR\\clsid", "line 1: the key \"HKCR\\clsid\" is shared and would be deleted with "
                          "others' keys"},
      {"key HKCR\\TypeLib", "line 1: the key \"HKCR\\TypeLib\" is shared and would be deleted "
                            "with others' keys"},
      {"key HKLM\\Software\\Classes\\CLSID",
       "line 1: the key \"HKLM\\Software\\Classes\\CLSID\" is shared and would be deleted with "
       "others' keys"},
      {"key HKLM\\SOFTWARE", "line 1: the key \"HKLM\\SOFTWARE\" is shared and would be deleted "
                             "with others' keys"},
      {"key HKCR\\%NOPE%", "line 1: no replacement for %NOPE%"},
      {"key HKCR\\%module%", "line 1: no replacement for %module%"},
      {"key HKCR\\A = \"50%\"", "line 1: a \"%\" that begins no replacement (write %% for one)"},
      {"key HKCR\\A = \"%bad name%\"",
       "line 1: a \"%\" that begins no replacement (write %% for one)"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_EQ(CheckRegistrationScript(c.script, kReplacements, kCount, &error), 0) << c.script;
    EXPECT_EQ(error, c.error) << c.script;
    // The first line of a script that fails later is not written either.
    const std::string script = std::string("key HKCR\\Written\n") + c.script;
    ScopedTraceCapture trace;
    EXPECT_EQ(ApplyRegistrationScript(script.c_str(), kReplacements, kCount, true), E_INVALIDARG);
    EXPECT_FALSE(ClassesKeyExists("Written")) << c.script;
    EXPECT_NE(trace.Text().find("registration script: line "), std::string::npos);
  }
  std::string error;
  EXPECT_EQ(CheckRegistrationScript(nullptr, nullptr, 0, &error), 0);
  EXPECT_EQ(CheckRegistrationScript(kScript, kReplacements, kCount, &error), 1);
  // Below the shared keys is where classes go; a shared key's values may be set.
  EXPECT_EQ(CheckRegistrationScript("key HKCR\\CLSID\\{x}\nvalue HKCR\\CLSID N = \"v\"", nullptr,
                                    0, &error),
            1);
}

TEST_F(RegistrationScriptTest, AStoreFailureUndoesTheLinesBefore) {
  // The store refuses a path deeper than it allows; the lines before it are taken back.
  std::string deep = "HKCR\\Deep";
  for (size_t i = 0; i < kRegMaxKeyDepth + 1; ++i) deep += "\\k";
  const std::string script = "key HKCR\\First = \"1\"\nvalue HKLM\\SOFTWARE\\Test N = \"v\"\n"
                             "key " + deep + "\n";
  ASSERT_EQ(CheckRegistrationScript(script.c_str(), nullptr, 0, nullptr), 1);
  EXPECT_EQ(ApplyRegistrationScript(script.c_str(), nullptr, 0, true),
            HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(ClassesKeyExists("First"));
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Test", 0, KEY_READ, &key), ERROR_SUCCESS);
  uint32_t size = 0;
  EXPECT_EQ(RegQueryValueEx(key, "N", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
  RegCloseKey(key);
}

TEST_F(RegistrationScriptTest, ClassScriptRegistersBothProgIdsAndTheClass) {
  // Quotes and percent signs in the names stand for themselves.
  const std::string script =
      MakeClassRegistrationScript("Test.Odd\"%1%.1", "Test.Odd\"%1%", "Odd \"100%\"");
  ASSERT_EQ(CheckRegistrationScript(script.c_str(), kReplacements, kCount, nullptr), 1);
  ASSERT_EQ(ApplyRegistrationScript(script.c_str(), kReplacements, kCount, true), S_OK);
  const std::string clsid = "{11111111-2222-3333-4444-555555555555}";
  const std::string classKey = "CLSID\\" + clsid;
  EXPECT_EQ(ClassesText("Test.Odd\"%1%.1", nullptr), "Odd \"100%\" Class");
  EXPECT_EQ(ClassesText("Test.Odd\"%1%.1\\CLSID", nullptr), clsid);
  EXPECT_EQ(ClassesText("Test.Odd\"%1%", nullptr), "Odd \"100%\" Class");
  EXPECT_EQ(ClassesText("Test.Odd\"%1%\\CLSID", nullptr), clsid);
  EXPECT_EQ(ClassesText("Test.Odd\"%1%\\CurVer", nullptr), "Test.Odd\"%1%.1");
  EXPECT_EQ(ClassesText(classKey, nullptr), "Odd \"100%\" Class");
  EXPECT_EQ(ClassesText(classKey + "\\ProgID", nullptr), "Test.Odd\"%1%.1");
  EXPECT_EQ(ClassesText(classKey + "\\VersionIndependentProgID", nullptr), "Test.Odd\"%1%");
  EXPECT_EQ(ClassesText(classKey + "\\InprocServer32", nullptr),
            "/opt/zentavel/lib with blanks/libx.so");
  EXPECT_EQ(ClassesText(classKey + "\\InprocServer32", "ThreadingModel"), "Both");

  ASSERT_EQ(ApplyRegistrationScript(script.c_str(), kReplacements, kCount, false), S_OK);
  EXPECT_FALSE(ClassesKeyExists(classKey));
  EXPECT_FALSE(ClassesKeyExists("Test.Odd\"%1%.1"));
  EXPECT_FALSE(ClassesKeyExists("Test.Odd\"%1%"));
  // A name that breaks the line makes the script wrong.
  const std::string broken = MakeClassRegistrationScript("Test.A\n.1", "Test.A", "A");
  EXPECT_EQ(CheckRegistrationScript(broken.c_str(), kReplacements, kCount, nullptr), 0);
}

}  // namespace
