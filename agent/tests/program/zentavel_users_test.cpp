// The real zentavel: user administration with ReqSetUser, ReqGetUser and ReqListUsers,
// checked against the replies, the store and the consoles of the users concerned.

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent/tests/program/agent_process.h"

namespace {

class ZentavelUsers : public AgentProgram {
 protected:
  void SetUp() override {
    AgentProgram::SetUp();
    WriteHashedUser("admin", "AdminPw", 0);
    StartAgent();
    LogOn(admin_, "admin", "AdminPw");
  }

  MessageHeader SetUser(const char* name, const char* password, uint32_t flags, uint32_t rights = 0,
                        const std::vector<ServerId>& allowed = {}) {
    SetUserRequest set;
    set.flags = flags;
    set.rights = rights;
    set.allowed = allowed;
    CMessageBuffer request;
    EXPECT_EQ(BuildCredentialBlock(name, password, "", &set.credentials), 1);
    EXPECT_EQ(BuildSetUserRequest(set, request), 1);
    return ExchangeOrFail(admin_, request);
  }

  // ReqGetUser on console; the reply's header, and its record in *user.
  MessageHeader GetUser(TestConsole& console, const char* name, GetUserReply* user) {
    CMessageBuffer request;
    EXPECT_EQ(BuildGetUserRequest(name, request), 1);
    std::vector<uint8_t> reply;
    const MessageHeader header = ExchangeOrFail(console, request, &reply);
    if (header.length > kMessageHeaderSize) {
      EXPECT_EQ(ReadGetUserReply(reply.data(), reply.size(), user), 1);
    }
    return header;
  }

  std::vector<std::string> ListUsers() {
    CMessageBuffer request;
    EXPECT_EQ(BuildPlainRequest(ReqListUsers, request), 1);
    std::vector<uint8_t> reply;
    const MessageHeader header = ExchangeOrFail(admin_, request, &reply);
    EXPECT_EQ(header.result, 1u);
    std::vector<std::string> names;
    EXPECT_EQ(ReadListUsersReply(reply.data(), reply.size(), &names), 1);
    return names;
  }

  static bool UserKeyExists(const char* name) {
    RegCloseHives();
    CRegistryKey key(HKEY_LOCAL_MACHINE);
    return key.Open(HKEY_LOCAL_MACHINE, (std::string(kUsersKeyPath) + "\\" + name).c_str(), 0) == 1;
  }

  static std::string StoredPassword(const char* name) {
    RegCloseHives();
    std::string stored;
    EXPECT_EQ(ReadUserPassword(name, &stored), 1) << name;
    return stored;
  }

  TestConsole admin_;
};

std::vector<ServerId> Servers(size_t count) {
  std::vector<ServerId> servers;
  for (size_t i = 0; i < count; ++i) servers.push_back(ServerId{0, static_cast<uint16_t>(27000 + i)});
  return servers;
}

TEST_F(ZentavelUsers, CreateReadChangeAndList) {
  const uint32_t rights = RightReadConsole | RightSchedule;
  // Flags 29: create, with the allowed list, the password and the rights.
  MessageHeader header = SetUser("carol", "CarolPw", 29, rights, Servers(12));
  EXPECT_EQ(header.result, 1u);
  EXPECT_EQ(header.status, StatusOk);

  // The password is stored as a hash, never as it was typed.
  const std::string stored = StoredPassword("carol");
  EXPECT_EQ(IsPasswordHash(stored), 1) << stored;
  EXPECT_EQ(stored.find("CarolPw"), std::string::npos);
  EXPECT_EQ(stored.find("carolpw"), std::string::npos);

  GetUserReply user;
  header = GetUser(admin_, "carol", &user);
  EXPECT_EQ(header.result, 1u);
  EXPECT_EQ(user.rights, rights);
  EXPECT_EQ(user.name, "carol");
  EXPECT_EQ(user.allowed, Servers(10));  // only the first ten are kept

  EXPECT_EQ(ListUsers(), (std::vector<std::string>{"admin", "carol"}));

  // Carol reads her own record, but no other and may not administer.
  TestConsole carol;
  LogOn(carol, "carol", "CAROLPW");
  EXPECT_EQ(GetUser(carol, "CAROL", &user).result, 1u);
  header = GetUser(carol, "admin", &user);
  EXPECT_EQ(header.result, 0u);
  EXPECT_EQ(header.status, StatusAccessDenied);
  LogOff(carol);

  // A new password only (flags 8): the old one no longer logs on.
  header = SetUser("carol", "NewPw", SetUserPassword);
  EXPECT_EQ(header.result, 1u);
  TestConsole again;
  ASSERT_TRUE(again.Connect());
  EXPECT_FALSE(again.Logon("carol", "CarolPw"));
  LogOn(again, "carol", "newpw");
  GetUser(again, "carol", &user);
  EXPECT_EQ(user.rights, rights);          // untouched
  EXPECT_EQ(user.allowed, Servers(10));    // untouched
}

TEST_F(ZentavelUsers, RefusedChangesChangeNothing) {
  struct Case {
    const char* name;
    uint32_t flags;
    uint32_t status;
    const char* keyThatMustNotExist;
  };
  const Case cases[] = {
      {"dave", SetUserAllowed, StatusUserNotFound, "dave"},  // flags 4 for a missing user
      {"dave", SetUserPassword | SetUserRights, StatusUserNotFound, "dave"},
      {"", SetUserCreate, StatusUserNotFound, nullptr},
      {"a\\b", SetUserCreate, StatusUserNotFound, "a"},
      {"line\nfeed", SetUserCreate, StatusUserNotFound, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const MessageHeader header = SetUser(c.name, "pw", c.flags, RightsAll);
    EXPECT_EQ(header.result, 0u);
    EXPECT_EQ(header.status, c.status);
    if (c.keyThatMustNotExist != nullptr) {
      EXPECT_FALSE(UserKeyExists(c.keyThatMustNotExist));
    }
  }
  EXPECT_EQ(ListUsers(), (std::vector<std::string>{"admin"}));

  GetUserReply user;
  MessageHeader header = GetUser(admin_, "nobody", &user);
  EXPECT_EQ(header.result, 0u);
  EXPECT_EQ(header.status, StatusUserNotFound);
  const std::string longName(120, 'n');
  header = GetUser(admin_, std::string(99, 'n').c_str(), &user);
  EXPECT_EQ(header.status, StatusUserNotFound);
  // A name longer than the field names nobody, not the user of its first 99 characters.
  WriteHashedUser(std::string(99, 'n').c_str(), "pw", 0);
  RegCloseHives();
  header = GetUser(admin_, std::string(99, 'n').c_str(), &user);
  EXPECT_EQ(header.status, StatusOk);
  CMessageBuffer request;
  MessageHeader raw;
  raw.signature = kProtocolSignature;
  raw.code = ReqGetUser;
  raw.length = static_cast<uint16_t>(kMessageHeaderSize + longName.size() + 1);
  ASSERT_EQ(raw.Encode(request), 1);
  ASSERT_EQ(request.PutString(longName.c_str()), 1);
  header = ExchangeOrFail(admin_, request);
  EXPECT_EQ(header.result, 0u);
  EXPECT_EQ(header.status, StatusUserNotFound);
}

TEST_F(ZentavelUsers, DeletingAUserLogsOffEveryConsoleOfIt) {
  ASSERT_EQ(SetUser("erin", "pw", 29, RightReadConsole).result, 1u);
  TestConsole first;
  TestConsole second;
  LogOn(first, "erin", "pw");
  LogOn(second, "ERIN", "pw");
  ASSERT_EQ(AgentCommand(admin_, "cls\n").result, 1u);

  const MessageHeader header = SetUser("erin", "", SetUserDelete | SetUserPassword);
  EXPECT_EQ(header.result, 1u);
  EXPECT_EQ(header.status, StatusOk);
  EXPECT_TRUE(first.WaitClosedByPeer());
  EXPECT_TRUE(second.WaitClosedByPeer());
  EXPECT_FALSE(UserKeyExists("erin"));
  EXPECT_EQ(ListUsers(), (std::vector<std::string>{"admin"}));

  // Each console's logoff is logged, then its thread's disconnect.
  std::vector<std::string> events = EventMessages(ReadAgentLog(admin_));
  const auto count = [&events](const std::string& line) {
    return std::count(events.begin(), events.end(), line);
  };
  EXPECT_EQ(count("'erin' logged off."), 1);
  EXPECT_EQ(count("'ERIN' logged off."), 1);
  EXPECT_EQ(events.size(), 2u + static_cast<size_t>(count("'erin' disconnected.") + count("'ERIN' disconnected.")));

  // The deleted user cannot log on again.
  TestConsole third;
  ASSERT_TRUE(third.Connect());
  EXPECT_FALSE(third.Logon("erin", "pw"));
}

TEST_F(ZentavelUsers, AUserWithoutTheRightCannotAdminister) {
  ASSERT_EQ(SetUser("frank", "pw", 29, RightsAll & ~static_cast<uint32_t>(RightModifyUsers)).result, 1u);
  TestConsole frank;
  LogOn(frank, "frank", "pw");
  CMessageBuffer list;
  ASSERT_EQ(BuildPlainRequest(ReqListUsers, list), 1);
  EXPECT_EQ(ExchangeOrFail(frank, list).status, StatusAccessDenied);
  SetUserRequest set;
  set.flags = SetUserRights;
  set.rights = RightsAll;
  ASSERT_EQ(BuildCredentialBlock("frank", "", "", &set.credentials), 1);
  CMessageBuffer request;
  ASSERT_EQ(BuildSetUserRequest(set, request), 1);
  EXPECT_EQ(ExchangeOrFail(frank, request).status, StatusAccessDenied);
  GetUserReply user;
  EXPECT_EQ(GetUser(frank, "frank", &user).result, 1u);
  EXPECT_EQ(user.rights, RightsAll & ~static_cast<uint32_t>(RightModifyUsers));
}

}  // namespace
