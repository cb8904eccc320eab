// The zvregsvr program as installation steps run it: what it prints, what it writes into
// the store, and one error line with regsvr32's exit code for each way it can fail.

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/com/tests/com_test_support.h"
#include "platform/com/tests/server/test_console.h"

namespace {

using ZvregsvrTest = ComStoreTest;

const std::string kServer = ZV_TEST_SERVER_PATH;

bool IsOneErrorLine(const std::string& err) {
  return err.rfind("zvregsvr: ERROR: ", 0) == 0 && err.find('\n') == err.size() - 1;
}

TEST_F(ZvregsvrTest, RegistersAndUnregisters) {
  const std::string classKey = "CLSID\\" + GuidToText(CLSID_TestConsole);
  ProgramResult result = RunZvregsvr({kServer});
  EXPECT_EQ(result.code, 0) << result.err;
  EXPECT_EQ(result.out, "DllRegisterServer in " + kServer + " succeeded.\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(ClassesText(classKey + "\\InprocServer32", nullptr),
            std::filesystem::canonical(kServer).string());
  EXPECT_EQ(ClassesText(classKey + "\\InprocServer32", "ThreadingModel"), "Both");
  EXPECT_EQ(ClassesText("Zentavel.TestConsole\\CurVer", nullptr), "Zentavel.TestConsole.1");

  result = RunZvregsvr({"-U", kServer});
  EXPECT_EQ(result.code, 0) << result.err;
  EXPECT_EQ(result.out, "DllUnregisterServer in " + kServer + " succeeded.\n");
  EXPECT_FALSE(ClassesKeyExists(classKey));

  // Silent, and by a bare file name from its own folder.
  const std::filesystem::path server(kServer);
  result = RunZvregsvr({"/S", server.filename().string()}, server.parent_path().string());
  EXPECT_EQ(result.code, 0) << result.err;
  EXPECT_EQ(result.out, "");
  EXPECT_TRUE(ClassesKeyExists(classKey));
}

TEST_F(ZvregsvrTest, EachFailureIsOneLineAndItsExitCode) {
  const std::string textFile = folder_ + "/text.so";
  std::ofstream(textFile) << "not a library";
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string message;  // the start of the error line after "zvregsvr: ERROR: "
  };
  const Case cases[] = {
      {{}, 1, "no library given"},
      {{"/u"}, 1, "no library given"},
      {{"/x", kServer}, 1, "unknown option /x"},
      {{kServer, kServer}, 1, "one library at a time"},
      {{folder_ + "/missing.so"}, 3, "cannot load " + folder_ + "/missing.so: "},
      {{textFile}, 3, "cannot load " + textFile + ": "},
      {{"libzvcom_test_server.so"}, 3, "cannot load libzvcom_test_server.so: "},
      {{ZV_TEST_NO_EXPORTS_PATH}, 4,
       std::string(ZV_TEST_NO_EXPORTS_PATH) + " has no DllRegisterServer entry point"},
      {{"/u", ZV_TEST_NO_EXPORTS_PATH}, 4,
       std::string(ZV_TEST_NO_EXPORTS_PATH) + " has no DllUnregisterServer entry point"},
  };
  for (const Case& c : cases) {
    const ProgramResult result = RunZvregsvr(c.args);
    EXPECT_EQ(result.code, c.code) << c.message;
    EXPECT_TRUE(IsOneErrorLine(result.err)) << result.err;
    EXPECT_EQ(result.err.rfind("zvregsvr: ERROR: " + c.message, 0), 0u) << result.err;
    EXPECT_EQ(result.out, "");
  }
}

TEST_F(ZvregsvrTest, AFailingEntryPointExitsWithFive) {
  // The machine store cannot be written: a file stands where its folder would be.
  const std::string blocked = folder_ + "/blocked";
  std::ofstream(blocked) << "x";
  setenv("ZENTAVEL_ROOT", blocked.c_str(), 1);
  const ProgramResult result = RunZvregsvr({"/s", kServer});
  EXPECT_EQ(result.code, 5);
  EXPECT_TRUE(IsOneErrorLine(result.err)) << result.err;
  EXPECT_EQ(result.err.rfind("zvregsvr: ERROR: DllRegisterServer in " + kServer + " failed: 0x8", 0),
            0u)
      << result.err;
}

TEST_F(ZvregsvrTest, HelpGoesToStandardOutput) {
  const ProgramResult result = RunZvregsvr({"--help"});
  EXPECT_EQ(result.code, 0);
  EXPECT_EQ(result.out.rfind("Usage: zvregsvr [/u] [/s] library.so\n", 0), 0u);
  EXPECT_EQ(result.err, "");
}

}  // namespace
