// The worker's way to the window thread: posted calls run later on the window thread,
// sent calls wait for their answer, and a sent call gives up once the program ends.
#include <gtest/gtest.h>

#include <QObject>
#include <atomic>
#include <thread>

#include "console/app/tests/gui_support.h"
#include "console/app/base/ui_bridge.h"

namespace {

using gui_test::WaitFor;

TEST(UiBridgeTest, PostedAndSentCallsRunOnTheWindowThread) {
  QObject target;
  CUiBridge bridge(&target);
  const std::thread::id windowThread = std::this_thread::get_id();
  std::atomic<int> posted{0};
  std::atomic<int> answer{-1};
  std::atomic<bool> ranOnWindowThread{false};
  std::thread worker([&] {
    bridge.Post([&] { posted.fetch_add(1); });
    answer = bridge.Send([&] {
      ranOnWindowThread = std::this_thread::get_id() == windowThread;
      return 7;
    });
  });
  ASSERT_TRUE(WaitFor([&] { return answer.load() != -1; }));
  worker.join();
  EXPECT_EQ(answer.load(), 7);
  EXPECT_TRUE(ranOnWindowThread.load());
  EXPECT_EQ(posted.load(), 1);
  // On the window thread itself a sent call runs at once.
  EXPECT_EQ(bridge.Send([] { return 3; }), 3);
}

TEST(UiBridgeTest, ASentCallGivesUpWhenTheProgramEnds) {
  QObject target;
  CUiBridge bridge(&target);
  std::atomic<int> answer{-1};
  std::atomic<bool> ran{false};
  // The window thread does not run events here: the call waits until the end.
  std::thread worker([&] {
    answer = bridge.Send([&] {
      ran = true;
      return 5;
    });
  });
  std::this_thread::yield();
  bridge.Shutdown();
  worker.join();
  EXPECT_EQ(answer.load(), 0);
  // What was queued no longer runs, and nothing new is queued.
  gui_test::Settle();
  EXPECT_FALSE(ran.load());
  EXPECT_EQ(bridge.Send([] { return 9; }), 0);
  bool postedRan = false;
  bridge.Post([&] { postedRan = true; });
  gui_test::Settle();
  EXPECT_FALSE(postedRan);
}

}  // namespace
