// The agent's running game servers (CRunningServers) while one of them is being stopped:
// the stop of a game that ignores its exit command waits a long time for it, and
// meanwhile the running checks of other game servers (and of the one being stopped)
// answer, while a second stop or a start of the same game server waits for the first
// stop's end. The tests end the stubborn game themselves, with a signal, once they have
// looked, so the stop returns early and no test pays the stop's wait.

#include <signal.h>

#include <atomic>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agent/agent_server.h"
#include "agent/tests/running_game_support.h"
#include "shared/protocol_records.h"

namespace {

using namespace running_test;

constexpr ServerId kStubborn{0, 27960};
constexpr ServerId kOther{0x0100007F, 27961};  // 127.0.0.1:27961
constexpr char kStubbornName[] = "(Default):27960";

// A call on a thread of its own, with whether it has returned.
class Background {
 public:
  template <typename Call>
  explicit Background(Call call) : thread_([this, call] {
      call();
      done_.store(true);
    }) {}
  ~Background() {
    if (thread_.joinable()) thread_.join();
  }
  bool Done() const { return done_.load(); }
  void Join() { thread_.join(); }

 private:
  std::atomic<bool> done_{false};
  std::thread thread_;
};

class StopsUnderWay : public TestGameFixture {
 protected:
  void SetUp() override {
    TestGameFixture::SetUp();
    // Far longer than any test waits for anything: the stop can end only because the test
    // ends the game.
    options_.stopWaitMs = 2 * kGenerousMs;
    agent_ = std::make_unique<CAgentServer>(options_);
    WriteRecord(kStubborn, kGameId, "mode=+ignore_exit\n");
    WriteRecord(kOther, kGameId, "");
    ASSERT_EQ(agent_->GetRunningServers().StartServer(kStubborn.address, kStubborn.port, user_), 1);
    ASSERT_EQ(agent_->GetRunningServers().StartServer(kOther.address, kOther.port, user_), 1);
    ASSERT_TRUE(game_.WaitForRuns(2));
    for (const GameRun& run : game_.Runs()) {
      if (std::find(run.args.begin(), run.args.end(), "+ignore_exit") != run.args.end()) {
        stubborn_ = run.pid;
      } else {
        other_ = run.pid;
      }
    }
    ASSERT_NE(stubborn_, 0);
    ASSERT_NE(other_, 0);
  }
  void TearDown() override {
    if (!stubbornEnded_ && stubborn_ != 0) EndStubborn();  // a failed test leaves no stop waiting
    agent_.reset();
    TestGameFixture::TearDown();
  }

  // Ends the stubborn game as a crash would, which ends a stop that waits for it.
  void EndStubborn() {
    stubbornEnded_ = true;
    ASSERT_EQ(kill(stubborn_, SIGKILL), 0);
  }

  size_t Logged(const std::string& message) { return CountLogged(agent_->GetLog().GetText(), message); }

  // Starts the stop of the stubborn game on a thread and waits until the game got its
  // exit command, so the stop is waiting for it.
  std::unique_ptr<Background> StopStubborn() {
    auto stop = std::make_unique<Background>(
        [this] { agent_->GetRunningServers().StopServer(kStubborn.address, kStubborn.port, user_); });
    EXPECT_TRUE(WaitUntil([&] { return game_.StopNote(stubborn_) == "ignored"; }));
    return stop;
  }

  AgentOptions options_;
  std::unique_ptr<CAgentServer> agent_;
  CConsoleUser user_{"operator"};
  pid_t stubborn_ = 0;
  pid_t other_ = 0;
  bool stubbornEnded_ = false;
};

TEST_F(StopsUnderWay, RunningChecksAndSettingsAnswerWhileAStopWaitsForItsGame) {
  const auto stop = StopStubborn();

  // Each of these would wait the whole stop if it waited behind it.
  EXPECT_EQ(agent_->GetRunningServers().IsServerRunning(kOther.address, kOther.port), 1);
  EXPECT_EQ(agent_->GetRunningServers().IsServerRunning(kStubborn.address, kStubborn.port), 0);  // being stopped
  ServerSettingsReply reply;
  EXPECT_EQ(agent_->FillServerSettingsReply(kOther.address, kOther.port, &reply), 1);
  EXPECT_EQ(reply.running, 1u);
  EXPECT_EQ(agent_->FillServerSettingsReply(kStubborn.address, kStubborn.port, &reply), 1);
  EXPECT_EQ(reply.running, 0u);
  // The other game's console is served too.
  EXPECT_EQ(agent_->SendConsoleText(kOther.address, kOther.port, "touch marker\n"), 1);
  EXPECT_TRUE(WaitUntil([&] { return std::filesystem::exists(game_.gameFolder() + "/marker"); }));
  // The stubborn game is out of reach of console text while it is being stopped.
  EXPECT_EQ(agent_->SendConsoleText(kStubborn.address, kStubborn.port, "touch late\n"), 0);

  // All of that was answered during the stop.
  EXPECT_FALSE(stop->Done());
  EXPECT_TRUE(ProcessAlive(stubborn_));
  EXPECT_EQ(Logged(std::string(kStubbornName) + " stopped by 'operator'."), 0u);

  EndStubborn();
  stop->Join();
  EXPECT_FALSE(ProcessAlive(stubborn_));
  EXPECT_EQ(Logged(std::string(kStubbornName) + " stopped by 'operator'."), 1u);
  // Its watch thread saw the end of a game that a user stopped: it leaves it alone.
  EXPECT_TRUE(WaitUntil([&] { return agent_->GetRunningServers().CountWatchThreads() == 1; }));
  EXPECT_EQ(Logged(std::string(kStubbornName) + " terminated unexpectedly."), 0u);
  EXPECT_EQ(agent_->GetRunningServers().IsServerRunning(kStubborn.address, kStubborn.port), 0);
  EXPECT_EQ(agent_->GetRunningServers().IsServerRunning(kOther.address, kOther.port), 1);
  EXPECT_TRUE(ProcessAlive(other_));
}

TEST_F(StopsUnderWay, ASecondStopAndAStartOfTheSameServerWaitForTheFirstStop) {
  const auto first = StopStubborn();
  // Each looks, when it returns, whether the first stop's game had ended by then.
  std::atomic<bool> aliveAfterSecondStop{true};
  std::atomic<int> started{-1};
  Background second([&] {
    agent_->GetRunningServers().StopServer(kStubborn.address, kStubborn.port, user_);
    aliveAfterSecondStop.store(ProcessAlive(stubborn_));
  });
  CConsoleUser starter("starter");
  WriteRecord(kStubborn, kGameId, "");  // the game started anew obeys its exit command
  Background start([&] { started.store(agent_->GetRunningServers().StartServer(kStubborn.address, kStubborn.port, starter)); });
  // Meanwhile the other game server is served.
  EXPECT_EQ(agent_->GetRunningServers().IsServerRunning(kOther.address, kOther.port), 1);
  EXPECT_FALSE(first->Done());

  EndStubborn();
  first->Join();
  second.Join();
  start.Join();
  EXPECT_FALSE(aliveAfterSecondStop.load());
  EXPECT_EQ(started.load(), 1);
  // One stop stopped it; the start came after, with a process of its own.
  EXPECT_EQ(Logged(std::string(kStubbornName) + " stopped by 'operator'."), 1u);
  const std::vector<std::string> events = EventMessages(agent_->GetLog().GetText());
  const auto stopped = std::find(events.begin(), events.end(), std::string(kStubbornName) + " stopped by 'operator'.");
  const auto starting = std::find(events.begin(), events.end(), std::string("Starting ") + kStubbornName + " for 'starter'...");
  ASSERT_NE(starting, events.end());
  EXPECT_LT(stopped - events.begin(), starting - events.begin());
  EXPECT_EQ(agent_->GetRunningServers().IsServerRunning(kStubborn.address, kStubborn.port), 1);
  ASSERT_TRUE(game_.WaitForRuns(3));
  EXPECT_EQ(game_.CountRuns(), 3u);
  EXPECT_EQ(Logged(std::string(kStubbornName) + " terminated unexpectedly."), 0u);
}

TEST_F(StopsUnderWay, ShutDownWaitsForAStopUnderWay) {
  const auto stop = StopStubborn();
  Background shutdown([&] { agent_->Shutdown(); });
  // The shut-down stops the other game server meanwhile (it obeys its exit command).
  EXPECT_TRUE(WaitForProcessEnd(other_));
  EXPECT_TRUE(WaitUntil([&] { return Logged("127.0.0.1:27961 stopped by 'Zentavel Shutdown'."); }));
  EXPECT_FALSE(stop->Done());
  EXPECT_FALSE(shutdown.Done());

  EndStubborn();
  stop->Join();
  shutdown.Join();
  EXPECT_EQ(Logged(std::string(kStubbornName) + " stopped by 'operator'."), 1u);
  EXPECT_EQ(Logged(std::string(kStubbornName) + " stopped by 'Zentavel Shutdown'."), 0u);
  EXPECT_EQ(agent_->GetRunningServers().CountWatchThreads(), 0u);
}

}  // namespace
