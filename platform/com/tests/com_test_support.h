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

extern char** environ;

struct ProgramResult {
  int code = -1;
  std::string out;
  std::string err;
};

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
  ProgramResult RunZvregsvr(std::vector<std::string> args, const std::string& cwd = "") {
    const std::string outPath = folder_ + "/out";
    const std::string errPath = folder_ + "/err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    args.insert(args.begin(), ZVREGSVR_PATH);
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    ProgramResult result;
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, ZVREGSVR_PATH, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(rc, 0);
    if (rc != 0) return result;
    int status = 0;
    waitpid(pid, &status, 0);
    result.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = ReadAll(outPath);
    result.err = ReadAll(errPath);
    RegCloseHives();  // read what the tool wrote through a new connection
    return result;
  }

  static std::string ReadAll(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }
};
