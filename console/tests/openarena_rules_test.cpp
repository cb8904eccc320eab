// A rule changed on a running real game server reaches the game as its console command:
// OpenArena (Debian's openarena-server on the ioquake3 engine) run by the real zentavel
// with the shipped quake3.gof, on 127.0.0.1 only, as a LAN server without master servers,
// on this test process's reserved port number (UDP). The console's commands start it, the
// rule "Host Name" from its query is changed through the game's SetProperty command, and
// the next query reports the new name.
#include "console/tests/agent_host.h"
#include "console/tests/host_item_support.h"
#include "console/tests/fake_document_ui.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "console/document_commands.h"
#include "console/game_type_entry.h"

namespace {

using namespace console_test;

const std::string kEngine = "/usr/lib/ioquake3/ioq3ded";
const std::string kBaseFolder = "/usr/lib/openarena-server";
constexpr int kMapLoadMs = 120000;  // a guard against hangs, never a speed goal

class OpenArenaRules : public AgentHostTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(AgentHostTest::SetUp());
    if (!std::filesystem::exists(kEngine) ||
        !std::filesystem::exists(kBaseFolder + "/baseoa/pak0.pk3")) {
      GTEST_SKIP() << "openarena-server is not installed (scripts/install-deps.sh installs it)";
    }
    arena_ = folder_ + "/arena";
    std::filesystem::create_directories(arena_ + "/baseoa");
    std::filesystem::create_symlink(kEngine, arena_ + "/ioq3ded");
    const std::string gof = std::string(ZV_SHIPPED_GAME_DATA) + "/quake3.gof";
    std::filesystem::copy_file(gof, game_.dataFolder() + "/quake3.gof");
    std::filesystem::copy_file(gof, gofFolder_ + "/quake3.gof");
    const QueryClassInfo* q3 = FindQueryClass("Q3Ping");
    ASSERT_NE(q3, nullptr);
    const std::string commandLine =
        "+set dedicated 1 +set net_enabled 1 +set net_ip %addr% +set net_port %port%"
        " +set sv_master1 \"\" +set sv_master2 \"\" +set sv_master3 \"\" +set sv_master4 \"\""
        " +set sv_master5 \"\" +set com_basegame baseoa +set fs_basepath " + kBaseFolder +
        " +set fs_homepath " + arena_ + " +exec %port%.cfg";
    running_test::WriteFile(game_.dataFolder() + "/" + kGamesIniName,
                            "[Games]\nGame1=OpenArena\n\n[OpenArena]\nExe=ioq3ded\nGOF=quake3.gof\n"
                            "CmdLine=" + commandLine + "\nCfgDir=baseoa\nexit=quit\nPing=" +
                                std::string(q3->clsid) + "\nQueryPortOffset=0\n");
    CRegistryKey key(HKEY_LOCAL_MACHINE);
    ASSERT_EQ(key.CreateAndSetString(HKEY_LOCAL_MACHINE, kGameFoldersKeyPath, "OpenArena",
                                     arena_.c_str()),
              1);
    SetConsoleGofFolder(gofFolder_);
    connection_.SetLocalPort(0);
    document_ = std::make_unique<CTolviDoc>(connection_, ui_);
    ui_.SetDocument(document_.get());
  }
  void TearDown() override {
    ui_.SetDocument(nullptr);
    document_.reset();
    SetConsoleGofFolder("");
    AgentHostTest::TearDown();
  }

  std::string arena_;
  CMasterConnection connection_;
  FakeDocumentUi ui_;
  std::unique_ptr<CTolviDoc> document_;
};

TEST_F(OpenArenaRules, ARuleChangedOnTheRunningGameReachesItsConsole) {
  // The engine's UDP port: this process's reserved number, which no other test uses.
  const ServerId arena{0x0100007F, TestPort()};
  running_test::WriteRecord(arena, "OpenArena", "sv_hostname=Zentavel Test\ninitlevel=oa_dm1\n");
  ASSERT_NO_FATAL_FAILURE(AddHost(1).Start());
  ui_.AnswerDialogs({{true, "admin", kAdminPassword}});
  const uint64_t hostId = document_->AddMaster(HostAt(Loopback(1), TestPort(), "one"));
  document_->SelectHostOnConnection(hostId);
  document_->QueueRefresh(document_->FindHostNode(hostId));
  ASSERT_TRUE(WaitUntil([&] { return document_->IsIdle() && document_->GetPendingNotices() == 0; }));
  const std::vector<uint32_t> nodes = document_->GetGameServerNodes(hostId);
  ASSERT_EQ(nodes.size(), 1u);
  const uint32_t node = nodes[0];
  const auto host = document_->GetHost(hostId);

  CDocumentCommands commands(*document_);
  ASSERT_EQ(commands.StartGameServer(hostId, node), CommandResult::Done) << commands.GetErrorText();
  std::string text;
  ASSERT_TRUE(WaitUntil(
      [&] {
        CHostSession unit(connection_, host->GetAddress());
        host->ReadConsole(unit, document_->GetNodeGameServer(node).get(), &text);
        return text.find("AAS initialized.") != std::string::npos;
      },
      kMapLoadMs))
      << text;

  // The running game's rules, from its query through the agent.
  auto ruleOf = [&](const std::string& display) {
    document_->SetSelectedNode(node);
    document_->QueueRefresh(node);
    EXPECT_TRUE(WaitUntil([&] { return document_->IsIdle() && document_->GetPendingNotices() == 0; }));
    const auto server = document_->GetNodeGameServer(node);
    return server != nullptr ? server->GetRule(display) : std::string();
  };
  ASSERT_TRUE(WaitUntil([&] { return ruleOf("Host Name").rfind("Zentavel Test", 0) == 0; }));
  const auto server = document_->GetNodeGameServer(node);
  PropertyRow hostName;
  for (const PropertyRow& row : GetPropertyRows(*server)) {
    if (row.name == "Host Name") hostName = row;
  }
  ASSERT_EQ(hostName.name, "Host Name");
  ASSERT_EQ(CanModifyPropertyRow(*host, *server, hostName.flags), 1);

  // What the property editor returns for the row goes out as the game's own command.
  const auto game = server->GetGameType();
  CGofProperty property;
  ASSERT_EQ(game->gof.FindPropertyByDisplay("Host Name", &property), 1);
  std::string command;
  ASSERT_EQ(BuildRuleCommand(game->gof, property, "Renamed Arena", hostName.flags, &command), 1);
  EXPECT_NE(command.find("sv_hostname \"Renamed Arena\""), std::string::npos) << command;
  ASSERT_EQ(commands.WriteConsole(hostId, node, command), CommandResult::Done);
  EXPECT_TRUE(WaitUntil([&] { return ruleOf("Host Name").rfind("Renamed Arena", 0) == 0; }))
      << ruleOf("Host Name");

  ASSERT_EQ(commands.StopGameServer(hostId, node), CommandResult::Done);
}

}  // namespace
