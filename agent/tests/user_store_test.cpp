// The user store in a temporary registry: names that may reach a key path, rights,
// allowed game servers and the access test.

#include "shared/user_store.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent/console_user.h"
#include "testing/test_console.h"
#include "platform/registry/tests/temp_hives.h"

namespace {

using UserStore = TempHives;

TEST_F(UserStore, OnlyNamesThatNameOneKeyAreValid) {
  struct Case {
    std::string name;
    int valid;
  };
  const Case cases[] = {{"alice", 1},
                        {"Zentavel Shutdown", 1},
                        {std::string(99, 'n'), 1},
                        {std::string(100, 'n'), 0},
                        {"", 0},
                        {"bob\\sub", 0},
                        {"..\\admin", 0},
                        {"eve\n'admin' logged on.", 0},
                        {"tab\there", 0},
                        {"del\x7f", 0}};
  for (const Case& c : cases) EXPECT_EQ(IsValidUserName(c.name.c_str()), c.valid) << c.name;
  EXPECT_EQ(IsValidUserName(nullptr), 0);
}

TEST_F(UserStore, RightsComeFromTheStoreExceptForAdmin) {
  const uint32_t rights = RightSchedule | RightStopGames;
  WriteUser("alice", "x", &rights);
  WriteUser("norights", "x", nullptr);
  const uint32_t zero = 0;
  WriteUser("admin", "x", &zero);

  uint32_t read = 7;
  EXPECT_EQ(ReadUserRights("alice", &read), 1);
  EXPECT_EQ(read, rights);
  EXPECT_EQ(ReadUserRights("ALICE", &read), 1);  // key names ignore letter case
  EXPECT_EQ(ReadUserRights("ADMIN", &read), 1);
  EXPECT_EQ(read, static_cast<uint32_t>(RightsAll));
  read = 7;
  EXPECT_EQ(ReadUserRights("norights", &read), 0);
  EXPECT_EQ(ReadUserRights("nobody", &read), 0);
  EXPECT_EQ(read, 7u);

  // A name that would reach a sub-key is never looked up.
  WriteUser("alice\\sub", "x", &rights);
  EXPECT_EQ(ReadUserRights("alice\\sub", &read), 0);
  std::string password;
  EXPECT_EQ(ReadUserPassword("alice\\sub", &password), 0);
}

TEST_F(UserStore, AllowedServersDropAPartialRecordAndKeepTheFirstOnes) {
  std::vector<ServerId> twelve;
  for (uint16_t i = 0; i < 12; ++i) twelve.push_back(ServerId{0x0100007F, static_cast<uint16_t>(27000 + i)});
  WriteUser("many", "x", nullptr, twelve);

  std::vector<ServerId> read;
  EXPECT_EQ(ReadAllowedServers("many", 10, &read), 1);
  ASSERT_EQ(read.size(), 10u);
  EXPECT_EQ(read[9], (ServerId{0x0100007F, 27009}));
  EXPECT_EQ(ReadAllowedServers("many", 200, &read), 1);
  EXPECT_EQ(read.size(), 12u);

  // Three bytes after two whole records are ignored.
  CRegistryKey key(HKEY_LOCAL_MACHINE);
  ASSERT_EQ(key.Open(HKEY_LOCAL_MACHINE, (std::string(kUsersKeyPath) + "\\partial").c_str(), 1), 1);
  const uint8_t bytes[15] = {1, 2, 3, 4, 0x87, 0x69, 5, 6, 7, 8, 0x88, 0x69, 9, 9, 9};
  ASSERT_EQ(key.SetBinary(kPortsAllowedValue, bytes, sizeof bytes), 1);
  EXPECT_EQ(ReadAllowedServers("partial", 200, &read), 1);
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[0], (ServerId{0x04030201, 27015}));
  EXPECT_EQ(read[1], (ServerId{0x08070605, 27016}));

  EXPECT_EQ(ReadAllowedServers("nobody", 200, &read), 0);
  EXPECT_TRUE(read.empty());
}

TEST_F(UserStore, AccessNeedsAllServersOrAnExactEntry) {
  WriteUser("carol", "x", nullptr, {ServerId{0, 27015}});
  CConsoleUser carol;
  carol.SetName("carol");
  EXPECT_EQ(CanAccessServer(carol, ServerId{0, 27015}), 1);
  EXPECT_EQ(CanAccessServer(carol, ServerId{0, 27016}), 0);
  EXPECT_EQ(CanAccessServer(carol, ServerId{0x0100007F, 27015}), 0);
  EXPECT_EQ(CanAccessServer(carol, ServerId{kAgentServerAddress, 0}), 0);
  carol.SetRights(RightAllServers);
  EXPECT_EQ(CanAccessServer(carol, ServerId{0x0100007F, 1}), 1);
}

TEST_F(UserStore, APasswordIsWrittenHashedOnlyForAValidNameAndPassword) {
  ASSERT_EQ(WriteUserPassword("newcomer", "Secret1", kQuickPasswordHashCost), 1);
  std::string stored;
  ASSERT_EQ(ReadUserPassword("newcomer", &stored), 1);
  EXPECT_EQ(IsPasswordHash(stored), 1) << stored;
  EXPECT_EQ(VerifyPassword(stored, "SECRET1"), 1);

  // Refused: nothing changes.
  EXPECT_EQ(WriteUserPassword("bob\\sub", "pw", kQuickPasswordHashCost), 0);
  EXPECT_EQ(WriteUserPassword("newcomer", std::string("with\0nul", 8), kQuickPasswordHashCost), 0);
  std::string after;
  ASSERT_EQ(ReadUserPassword("newcomer", &after), 1);
  EXPECT_EQ(after, stored);
  EXPECT_TRUE(ListUserNames(1024) == std::vector<std::string>{"newcomer"});
}

TEST_F(UserStore, UserNamesAreListedFromTheStore) {
  EXPECT_TRUE(ListUserNames(1024).empty());  // no Users key at all
  WriteUser("admin", "x", nullptr);
  WriteUser("bob", "x", nullptr);
  EXPECT_EQ(ListUserNames(1024), (std::vector<std::string>{"admin", "bob"}));
  // Only what fits with its NUL and the closing empty name.
  EXPECT_EQ(ListUserNames(7), (std::vector<std::string>{"admin"}));
}

}  // namespace
