// What the COM tests share: a registry store of the test's own with COM joined on the
// test's thread, keys written straight into HKEY_CLASSES_ROOT, and zvregsvr run as an
// installation step runs it.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/com/com.h"
#include "platform/registry/registry.h"
#include "platform/registry/tests/temp_hives.h"
#include "testing/run_program.h"

using ProgramResult = ProgramRun;

class ComStoreTest : public TempHives {
 protected:
  void SetUp() override {
    TempHives::SetUp();
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  }
  void TearDown() override {
    CoUninitialize();
    TempHives::TearDown();
  }

  // Sets HKCR\path's value (null name: the default value) to the text.
  static void SetClassesText(const std::string& path, const char* name, const std::string& text) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyEx(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                             nullptr, &key, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueEx(key, name, 0, REG_SZ, reinterpret_cast<const uint8_t*>(text.c_str()),
                            static_cast<uint32_t>(text.size() + 1)),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }

  // Registers clsid's in-process server as the text given.
  static void RegisterServerPath(REFCLSID clsid, const std::string& path) {
    SetClassesText("CLSID\\" + GuidToText(clsid) + "\\InprocServer32", nullptr, path);
  }

  static bool ClassesKeyExists(const std::string& path) {
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
      return false;
    }
    RegCloseKey(key);
    return true;
  }

  static std::string ClassesText(const std::string& path, const char* name) {
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
      return "(no key)";
    }
    char text[4096] = {};
    uint32_t size = sizeof text - 1;
    const LSTATUS rc = RegQueryValueEx(key, name, nullptr, nullptr,
                                       reinterpret_cast<uint8_t*>(text), &size);
    RegCloseKey(key);
    return rc == ERROR_SUCCESS ? std::string(text) : "(no value)";
  }

  // Runs zvregsvr with args (from folder cwd when given), standard input from /dev/null.
  ProgramResult RunZvregsvr(const std::vector<std::string>& args, const std::string& cwd = "") {
    ProgramResult result = RunProgram(ZVREGSVR_PATH, args, cwd);
    EXPECT_NE(result.code, -1) << "zvregsvr did not start";
    RegCloseHives();  // read what the tool wrote through a new connection
    return result;
  }

};
