// The notes of running game processes under a runtime folder of the test's own, with real
// processes: a noted process that still runs is found and ended; a note whose process
// only shares its id (another start time, another boot) never touches that process; notes
// that are no notes go.

#include "agent/game_process_notes.h"

#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "agent/game_server_record.h"
#include "platform/machine_root.h"
#include "platform/process.h"
#include "platform/process_identity.h"
#include "platform/registry/tests/temp_hives.h"

namespace {

constexpr ServerId kGame{0, 27960};
constexpr ServerId kOther{0x0100007F, 27961};

// Polls until done() holds; false when it still does not after a generous while.
bool WaitUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// A process that sleeps until it is killed, ended when the test ends.
class Sleeper {
 public:
  // mark: the process mark its environment carries ("" none).
  explicit Sleeper(const std::string& mark = "") {
    const std::string environment = mark.empty() ? std::string() : EnvironmentWithProcessMark(mark);
    EXPECT_EQ(CreateProcess("/bin/sleep", " 600", false, 0, environment.empty() ? nullptr : environment.data(),
                            nullptr, nullptr, &info_), 1);
    EXPECT_EQ(GetProcessIdentity(info_.hProcess, &identity_), 1);
  }
  ~Sleeper() {
    if (info_.hProcess == nullptr) return;
    TerminateProcess(info_.hProcess, 1);
    WaitForSingleObject(info_.hProcess, 60000);
    CloseHandle(info_.hProcess);
  }
  Sleeper(const Sleeper&) = delete;
  Sleeper& operator=(const Sleeper&) = delete;

  const ProcessIdentity& identity() const { return identity_; }
  bool Ended() const { return WaitForSingleObject(info_.hProcess, 0) == WAIT_OBJECT_0; }

 private:
  PROCESS_INFORMATION info_{};
  ProcessIdentity identity_;
};

class GameProcessNotes : public TempHives {
 protected:
  std::string Folder() const { return GetRuntimeFolder() + "/games"; }
  size_t CountFiles() const {
    std::error_code error;
    size_t count = 0;
    for (std::filesystem::directory_iterator it(Folder(), error), end; !error && it != end; it.increment(error)) {
      ++count;
    }
    return count;
  }

  struct Report {
    ServerId server;
    uint32_t pid;
    LeftoverOutcome outcome;
  };
  std::vector<Report> EndLeftovers(uint32_t waitMs = 10000) {
    std::vector<Report> reports;
    EndLeftoverGames(waitMs, 10000, [&](const ServerId& server, uint32_t pid, LeftoverOutcome outcome) {
      reports.push_back({server, pid, outcome});
    });
    return reports;
  }
};

TEST_F(GameProcessNotes, ANotedGameThatStillRunsIsFoundAndEnded) {
  Sleeper game;
  ASSERT_EQ(NoteGameProcess(kGame, game.identity()), 1);
  uint32_t pid = 0;
  EXPECT_EQ(FindLeftoverGame(kGame, &pid), 1);
  EXPECT_EQ(pid, game.identity().pid);
  EXPECT_EQ(FindLeftoverGame(kOther, &pid), 0);

  const std::vector<Report> reports = EndLeftovers();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].server, kGame);
  EXPECT_EQ(reports[0].pid, game.identity().pid);
  EXPECT_EQ(reports[0].outcome, LeftoverOutcome::kEnded);
  EXPECT_TRUE(WaitUntil([&] { return game.Ended(); }));
  EXPECT_EQ(CountFiles(), 0u);
  EXPECT_EQ(FindLeftoverGame(kGame, &pid), 0);
}

TEST_F(GameProcessNotes, AProcessThatOnlySharesTheIdIsNeverTouched) {
  Sleeper other;
  struct Case {
    const char* what;
    ProcessIdentity identity;
  };
  ProcessIdentity earlier = other.identity();
  earlier.startTicks -= 1;
  ProcessIdentity otherBoot = other.identity();
  otherBoot.bootId = otherBoot.bootId == "00000000-0000-0000-0000-000000000000"
                         ? "11111111-1111-1111-1111-111111111111"
                         : "00000000-0000-0000-0000-000000000000";
  for (const Case& c : {Case{"another start time", earlier}, Case{"another boot", otherBoot}}) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(NoteGameProcess(kGame, c.identity), 1);
    uint32_t pid = 0;
    EXPECT_EQ(FindLeftoverGame(kGame, &pid), 0);
    EXPECT_TRUE(EndLeftovers().empty());
    EXPECT_FALSE(other.Ended());
    EXPECT_EQ(CountFiles(), 0u);  // a note of a process that is gone goes
  }
  EXPECT_FALSE(other.Ended());
}

// A game that has ended but left a process that carries its mark: the note is a
// leftover until that process is ended. Processes without the mark, with another one, or
// begun before the game are never touched.
TEST_F(GameProcessNotes, WhatCarriesTheMarkOfAnEndedGameIsItsLeftover) {
  const std::string mark = NewProcessMark();
  ASSERT_EQ(mark.size(), kProcessMarkLength);
  Sleeper before(mark);
  // The game begins at a later clock tick than it.
  ASSERT_TRUE(WaitUntil([&] {
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    const uint64_t ticks = static_cast<uint64_t>(now.tv_sec) * static_cast<uint64_t>(sysconf(_SC_CLK_TCK)) +
                           static_cast<uint64_t>(now.tv_nsec) / (1000000000 / static_cast<uint64_t>(sysconf(_SC_CLK_TCK)));
    return ticks > before.identity().startTicks + 1;
  }));
  ProcessIdentity game;
  {
    PROCESS_INFORMATION info;
    ASSERT_EQ(CreateProcess("/bin/true", nullptr, false, 0, nullptr, nullptr, nullptr, &info), 1);
    ASSERT_EQ(GetProcessIdentity(info.hProcess, &game), 1);
    WaitForSingleObject(info.hProcess, 60000);
    CloseHandle(info.hProcess);
  }
  game.mark = mark;
  Sleeper left(mark);
  Sleeper unmarked;
  Sleeper otherMark(NewProcessMark());
  ASSERT_EQ(NoteGameProcess(kGame, game), 1);
  uint32_t pid = 0;
  EXPECT_EQ(FindLeftoverGame(kGame, &pid), 1);
  EXPECT_EQ(pid, left.identity().pid);

  const std::vector<Report> reports = EndLeftovers(0);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].pid, game.pid);
  EXPECT_EQ(reports[0].outcome, LeftoverOutcome::kEnded);
  EXPECT_TRUE(WaitUntil([&] { return left.Ended(); }));
  EXPECT_EQ(CountFiles(), 0u);
  for (const Sleeper* untouched : {&before, &unmarked, &otherMark}) EXPECT_FALSE(untouched->Ended());
}

TEST_F(GameProcessNotes, NotesAreKeptPerServerAndOnlyTheirOwnStopForgetsThem) {
  Sleeper game;
  ASSERT_EQ(NoteGameProcess(kGame, game.identity()), 1);
  ASSERT_EQ(NoteGameProcess(kOther, game.identity()), 1);
  EXPECT_EQ(ForgetGameProcess(kGame, game.identity().pid + 1), 1);  // a later start's note stays
  EXPECT_EQ(CountFiles(), 2u);
  EXPECT_EQ(ForgetGameProcess(kGame, game.identity().pid), 1);
  EXPECT_EQ(CountFiles(), 1u);
  EXPECT_EQ(ForgetGameProcess(kGame, game.identity().pid), 1);  // none left: fine

  // Files that are no notes go, and touch nothing.
  std::ofstream(Folder() + "/junk") << FormatProcessIdentity(game.identity());
  std::ofstream(Folder() + "/10.0.0.5:1") << "not an identity\n";
  std::filesystem::create_symlink(Folder() + "/10.0.0.5:1", Folder() + "/10.0.0.5:2");
  const std::vector<Report> reports = EndLeftovers();
  ASSERT_EQ(reports.size(), 1u);  // kOther's
  EXPECT_EQ(reports[0].server, kOther);
  EXPECT_EQ(CountFiles(), 0u);
}

}  // namespace
