// zvpasswd, run as a program against a temporary machine store.
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "shared/user_store.h"
#include "platform/password_hash.h"
#include "platform/registry/registry.h"
#include "platform/registry/tests/temp_hives.h"

namespace {

class ZvpasswdTest : public TempHives {
 protected:
  // Runs zvpasswd with the given arguments and standard input; returns its exit code.
  int Run(const std::string& args, const std::string& input) {
    RegCloseHives();  // the tool writes the same hive from another process
    std::string command = std::string(ZV_ZVPASSWD_PATH) + " " + args + " 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "w");
    if (pipe == nullptr) return -1;
    std::fwrite(input.data(), 1, input.size(), pipe);
    int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

TEST_F(ZvpasswdTest, StoresTheHashFormForAdminByDefault) {
  ASSERT_EQ(Run("", "Secret7\n"), 0);
  std::string stored;
  ASSERT_EQ(ReadUserPassword("admin", &stored), 1);
  EXPECT_EQ(IsPasswordHash(stored), 1) << "never stored in the clear";
  EXPECT_EQ(stored.find("Secret7"), std::string::npos);
  EXPECT_EQ(VerifyPassword(stored, "secret7"), 1) << "passwords ignore letter case";
  EXPECT_EQ(VerifyPassword(stored, "other"), 0);
}

TEST_F(ZvpasswdTest, SetsANamedUserAndReplacesTheOldPassword) {
  ASSERT_EQ(Run("bob", "first\n"), 0);
  ASSERT_EQ(Run("bob", "second\r\n"), 0);
  std::string stored;
  ASSERT_EQ(ReadUserPassword("bob", &stored), 1);
  EXPECT_EQ(VerifyPassword(stored, "second"), 1);
  EXPECT_EQ(VerifyPassword(stored, "first"), 0);
}

TEST_F(ZvpasswdTest, RefusesBadNamesAndEmptyPasswords) {
  EXPECT_EQ(Run("'bad\\name'", "x\n"), 1);
  EXPECT_EQ(Run("carol", "\n"), 1);
  EXPECT_EQ(Run("carol", ""), 1);
  std::string stored;
  EXPECT_EQ(ReadUserPassword("carol", &stored), 0) << "nothing written";
  EXPECT_EQ(Run("a b c", "x\n"), 2);
}

}  // namespace
