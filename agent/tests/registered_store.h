// A machine store in which zvregsvr has registered in-process servers once for the whole
// test program, for every test to copy into its own store (its ZENTAVEL_ROOT).
//
// zvregsvr commits every key and value of a registration as a synchronous transaction of
// its own (hundreds for the query server); a copy of the finished store takes a few
// milliseconds, holds the same registration, and carries nothing that another test wrote.
// RegisteredStoreTest below is the fixture that does both.
//
// REQUIRES the definition ZVREGSVR_PATH.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "platform/registry/registry.h"
#include "platform/registry/tests/temp_hives.h"
#include "testing/run_program.h"

class RegisteredStore {
 public:
  // Runs zvregsvr /s on each library in order, with ZENTAVEL_ROOT and XDG_CONFIG_HOME
  // pointing into a temporary folder of its own while it runs; then puts both variables
  // back as they were. Stops at the first registration that fails (see code()).
  explicit RegisteredStore(const std::vector<std::string>& libraries) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
                          "/zv-registered-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) return;
    folder_ = pattern;
    const std::optional<std::string> root = Variable("ZENTAVEL_ROOT");
    const std::optional<std::string> config = Variable("XDG_CONFIG_HOME");
    setenv("ZENTAVEL_ROOT", Root().c_str(), 1);
    setenv("XDG_CONFIG_HOME", (folder_ + "/config").c_str(), 1);
    code_ = 0;
    for (const std::string& library : libraries) {
      code_ = RunProgram(ZVREGSVR_PATH, {"/s", library}).code;
      if (code_ != 0) break;
    }
    Restore("ZENTAVEL_ROOT", root);
    Restore("XDG_CONFIG_HOME", config);
  }

  ~RegisteredStore() {
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  }

  // The folder and the files are this object's; a copy would remove them twice.
  RegisteredStore(const RegisteredStore&) = delete;
  RegisteredStore& operator=(const RegisteredStore&) = delete;

  // 0 when every library was registered; else the failing zvregsvr's exit code (-1: it
  // did not run, or no temporary folder could be made).
  int code() const { return code_; }

  // Copies the store, files as they are, into machineFolder, the ZENTAVEL_ROOT of the
  // running test, and makes this process open its hives anew. REQUIRES: machineFolder
  // does not exist yet.
  void CopyTo(const std::string& machineFolder) const {
    ASSERT_EQ(code_, 0) << "zvregsvr could not register the servers";
    std::error_code error;
    std::filesystem::copy(Root(), machineFolder, std::filesystem::copy_options::recursive,
                          error);
    ASSERT_FALSE(error) << "cannot copy the registered store: " << error.message();
    RegCloseHives();
  }

 private:
  std::string Root() const { return folder_ + "/root"; }

  static std::optional<std::string> Variable(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
  }
  static void Restore(const char* name, const std::optional<std::string>& value) {
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }

  std::string folder_;  // the store's temporary folder; "" when none could be made
  int code_ = -1;
};

// A test with a store of its own (TempHives) that starts as a copy of the store in which
// the libraries Servers::Libraries() were registered, once for the test program.
template <class Servers>
class RegisteredStoreTest : public TempHives {
 protected:
  static void SetUpTestSuite() { store_ = std::make_unique<RegisteredStore>(Servers::Libraries()); }
  static void TearDownTestSuite() { store_.reset(); }

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(TempHives::SetUp());
    ASSERT_NO_FATAL_FAILURE(store_->CopyTo(machineFolder_));
  }

 private:
  static inline std::unique_ptr<RegisteredStore> store_;
};
