// Named events across real processes (fork), and unnamed events inside one: a second
// creation finds the first, a signal from another process wakes the creator, a creator
// killed with SIGKILL leaves nothing that blocks the next start, and folders that are not
// ours are refused.

#include "platform/named_event.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/machine_root.h"
#include "platform/tests/scoped_temp_dir.h"

namespace {

constexpr const char* kName = "Zentavel_Terminate_Event";
// Safety cap on waits that a working event ends at once; never reached when all is well.
constexpr uint32_t kLongWait = 30000;

// A pipe whose ends are closed when it goes (those not closed before).
class Pipe {
 public:
  Pipe() { EXPECT_EQ(pipe2(fds_, O_CLOEXEC), 0); }
  ~Pipe() {
    CloseRead();
    CloseWrite();
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;

  int read_fd() const { return fds_[0]; }
  int write_fd() const { return fds_[1]; }
  void CloseRead() { CloseEnd(0); }
  void CloseWrite() { CloseEnd(1); }

  // Writes one int; false on failure.
  bool Send(int value) const {
    return write(fds_[1], &value, sizeof(value)) == static_cast<ssize_t>(sizeof(value));
  }
  // Reads one int; false at end of file (every writer gone) or on failure.
  bool Receive(int* value) const {
    for (;;) {
      const ssize_t n = read(fds_[0], value, sizeof(*value));
      if (n < 0 && errno == EINTR) continue;
      return n == static_cast<ssize_t>(sizeof(*value));
    }
  }
  // Blocks until every writer has closed its end.
  void WaitForEnd() const {
    int ignored = 0;
    while (Receive(&ignored)) {
    }
  }

 private:
  void CloseEnd(int i) {
    if (fds_[i] >= 0) close(fds_[i]);
    fds_[i] = -1;
  }
  int fds_[2] = {-1, -1};
};

// Runs body in a forked child, whose exit code is body's result.
pid_t Spawn(const std::function<int()>& body) {
  const pid_t pid = fork();
  if (pid == 0) _exit(body());
  EXPECT_GT(pid, 0);
  return pid;
}

// The child's exit code; 128 + the signal's number when a signal ended it.
int ExitCodeOf(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

class NamedEventTest : public testing::Test {
 protected:
  NamedEventTest() : root_(temp_.File("root")) { setenv("ZENTAVEL_ROOT", root_.c_str(), 1); }
  ~NamedEventTest() override { unsetenv("ZENTAVEL_ROOT"); }

  std::string RunFile(const std::string& name) const { return root_ + "/run/" + name; }

  ScopedTempDir temp_;
  const std::string root_;  // ZENTAVEL_ROOT
};

// A child that creates the event, reports the result on ready, and holds the event until
// the parent closes hold.
pid_t SpawnOwner(const Pipe& ready, Pipe& hold, bool initialState = false) {
  return Spawn([&ready, &hold, initialState] {
    hold.CloseWrite();
    LSTATUS error = -1;
    HEVENT event = CreateEvent(kName, true, initialState, &error);
    if (!ready.Send(static_cast<int>(error))) return 2;
    hold.WaitForEnd();
    return event != nullptr && CloseHandle(event) == 1 ? 0 : 1;
  });
}

TEST_F(NamedEventTest, SecondCreationFindsTheFirstInAnotherProcess) {
  Pipe ready;
  Pipe hold;
  const pid_t owner = SpawnOwner(ready, hold);
  int ownerResult = -1;
  ASSERT_TRUE(ready.Receive(&ownerResult));
  ASSERT_EQ(ownerResult, ERROR_SUCCESS);

  SetLastError(0);
  HEVENT second = CreateEvent(kName, true, false, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<uint32_t>(ERROR_ALREADY_EXISTS));
  ASSERT_NE(second, nullptr) << "a second creation reaches the running instance";
  EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_FAILED) << "only the creator waits";
  EXPECT_EQ(GetEventWaitDescriptor(second), -1);

  LSTATUS error = -1;
  HEVENT opened = OpenEvent(kName, &error);
  EXPECT_EQ(error, ERROR_SUCCESS);
  EXPECT_EQ(GetLastError(), static_cast<uint32_t>(ERROR_SUCCESS));
  EXPECT_NE(opened, nullptr);

  EXPECT_EQ(CloseHandle(second), 1);
  EXPECT_EQ(CloseHandle(opened), 1);
  hold.CloseWrite();
  EXPECT_EQ(ExitCodeOf(owner), 0);
}

TEST_F(NamedEventTest, SecondCreationFindsTheFirstInThisProcess) {
  LSTATUS error = -1;
  HEVENT first = CreateEvent(kName, true, false, &error);
  ASSERT_EQ(error, ERROR_SUCCESS);
  HEVENT second = CreateEvent(kName, false, true, &error);
  EXPECT_EQ(error, ERROR_ALREADY_EXISTS);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_TIMEOUT)
      << "the second creation's initial state is ignored";
  EXPECT_EQ(SetEvent(second), 1);
  EXPECT_EQ(WaitForSingleObject(first, kLongWait), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_OBJECT_0) << "the first's manual reset holds";
  CloseHandle(second);
  CloseHandle(first);
}

TEST_F(NamedEventTest, OnlyOneOfManySimultaneousCreatorsOwnsTheEvent) {
  constexpr int kCreators = 8;
  Pipe gate;     // closed by the parent: every creator starts at once
  Pipe results;  // each creator's CreateEvent result
  Pipe hold;     // closed by the parent: creators may end
  std::vector<pid_t> creators;
  for (int i = 0; i < kCreators; ++i) {
    creators.push_back(Spawn([&] {
      gate.CloseWrite();
      hold.CloseWrite();
      gate.WaitForEnd();
      LSTATUS error = -1;
      HEVENT event = CreateEvent(kName, true, false, &error);
      if (event == nullptr) error = -error - 1;  // a failure shows as negative
      if (!results.Send(static_cast<int>(error))) return 2;
      hold.WaitForEnd();  // the owner keeps the name until everyone has looked
      CloseHandle(event);
      return 0;
    }));
  }
  gate.CloseWrite();
  int owners = 0;
  int others = 0;
  for (int i = 0; i < kCreators; ++i) {
    int result = -1;
    ASSERT_TRUE(results.Receive(&result));
    if (result == ERROR_SUCCESS) {
      ++owners;
    } else {
      EXPECT_EQ(result, ERROR_ALREADY_EXISTS);
      ++others;
    }
  }
  hold.CloseWrite();
  for (const pid_t pid : creators) EXPECT_EQ(ExitCodeOf(pid), 0);
  EXPECT_EQ(owners, 1);
  EXPECT_EQ(others, kCreators - 1);
}

// How the other process gets its handle before it signals.
enum class Reach { kCreate, kOpen };

class RemoteSignalTest : public NamedEventTest, public testing::WithParamInterface<Reach> {};

// A child that reaches the event as the parameter says and sets it ("KILL").
pid_t SpawnKiller(Reach reach) {
  return Spawn([reach] {
    LSTATUS error = -1;
    HEVENT event = reach == Reach::kCreate ? CreateEvent(kName, true, false, &error)
                                           : OpenEvent(kName, &error);
    const LSTATUS expected = reach == Reach::kCreate ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS;
    if (event == nullptr || error != expected) return 10 + static_cast<int>(error);
    const int set = SetEvent(event);
    CloseHandle(event);
    return set == 1 ? 0 : 1;
  });
}

TEST_P(RemoteSignalTest, SignalFromAnotherProcessWakesTheWaiter) {
  LSTATUS error = -1;
  HEVENT event = CreateEvent(kName, true, false, &error);
  ASSERT_EQ(error, ERROR_SUCCESS);
  ASSERT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);

  const pid_t killer = SpawnKiller(GetParam());
  EXPECT_EQ(WaitForSingleObject(event, kLongWait), WAIT_OBJECT_0);
  EXPECT_EQ(ExitCodeOf(killer), 0);
  CloseHandle(event);
}

TEST_P(RemoteSignalTest, WaitDescriptorTurnsReadableOnSignalFromAnotherProcess) {
  LSTATUS error = -1;
  HEVENT event = CreateEvent(kName, false, false, &error);
  ASSERT_EQ(error, ERROR_SUCCESS);
  const int fd = GetEventWaitDescriptor(event);
  ASSERT_GE(fd, 0);
  pollfd ready{fd, POLLIN, 0};
  ASSERT_EQ(poll(&ready, 1, 0), 0) << "not readable while unsignalled";

  const pid_t killer = SpawnKiller(GetParam());
  EXPECT_EQ(ExitCodeOf(killer), 0);
  ASSERT_EQ(poll(&ready, 1, static_cast<int>(kLongWait)), 1);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT) << "auto reset after one wait";
  EXPECT_EQ(poll(&ready, 1, 0), 0) << "not readable once reset";
  CloseHandle(event);
}

INSTANTIATE_TEST_SUITE_P(Reach, RemoteSignalTest, testing::Values(Reach::kCreate, Reach::kOpen));

TEST_F(NamedEventTest, ResetFromAnotherProcessIsAppliedBeforeLaterWaits) {
  LSTATUS error = -1;
  HEVENT event = CreateEvent(kName, true, true, &error);
  ASSERT_EQ(error, ERROR_SUCCESS);
  const pid_t resetter = Spawn([] {
    HEVENT remote = OpenEvent(kName, nullptr);
    const int ok = remote != nullptr && ResetEvent(remote) == 1;
    CloseHandle(remote);
    return ok ? 0 : 1;
  });
  ASSERT_EQ(ExitCodeOf(resetter), 0);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
  CloseHandle(event);
}

TEST_F(NamedEventTest, KilledOwnerLeavesNothingThatBlocksTheNextStart) {
  // The owner also starts a program that outlives it (as game servers outlive a crashed
  // agent): that program must not keep the name alive.
  Pipe ready;
  Pipe hold;
  const pid_t owner = Spawn([&] {
    hold.CloseWrite();
    LSTATUS error = -1;
    HEVENT event = CreateEvent(kName, true, false, &error);
    Pipe execed;  // its write end closes in the survivor when exec succeeds
    const pid_t survivor = fork();
    if (survivor == 0) {
      execl("/bin/sleep", "sleep", "600", static_cast<char*>(nullptr));
      _exit(127);
    }
    // Until its exec the survivor shares every descriptor, the lock's too.
    execed.CloseWrite();
    execed.WaitForEnd();
    if (!ready.Send(static_cast<int>(error)) || !ready.Send(static_cast<int>(survivor))) return 2;
    hold.WaitForEnd();
    return event != nullptr ? 0 : 1;
  });
  int ownerResult = -1;
  int survivor = -1;
  ASSERT_TRUE(ready.Receive(&ownerResult));
  ASSERT_TRUE(ready.Receive(&survivor));
  ASSERT_EQ(ownerResult, ERROR_SUCCESS);
  ASSERT_GT(survivor, 0);

  HEVENT early = OpenEvent(kName, nullptr);
  ASSERT_NE(early, nullptr);
  ASSERT_EQ(kill(owner, SIGKILL), 0);
  EXPECT_EQ(ExitCodeOf(owner), 128 + SIGKILL);

  LSTATUS error = -1;
  EXPECT_EQ(OpenEvent(kName, &error), nullptr);
  EXPECT_EQ(error, ERROR_FILE_NOT_FOUND) << "nobody owns the name any more";
  EXPECT_EQ(SetEvent(early), 0) << "a signal reaches only a living owner";

  HEVENT next = CreateEvent(kName, true, false, &error);
  EXPECT_EQ(error, ERROR_SUCCESS) << "the next start owns the event";
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(SetEvent(early), 0) << "an old handle never reaches the new owner";
  EXPECT_EQ(WaitForSingleObject(next, 0), WAIT_TIMEOUT);

  const pid_t killer = SpawnKiller(Reach::kCreate);
  EXPECT_EQ(WaitForSingleObject(next, kLongWait), WAIT_OBJECT_0) << "the new owner is reached";
  EXPECT_EQ(ExitCodeOf(killer), 0);

  CloseHandle(early);
  CloseHandle(next);
  kill(survivor, SIGKILL);
}

TEST_F(NamedEventTest, ClosingTheOwnerFreesTheNameAndRemovesItsSocket) {
  LSTATUS error = -1;
  HEVENT event = CreateEvent(kName, true, false, &error);
  ASSERT_EQ(error, ERROR_SUCCESS);
  HEVENT remote = OpenEvent(kName, &error);
  ASSERT_NE(remote, nullptr);
  const std::string socketFile = RunFile("event-" + std::string(kName) + ".sock");
  struct stat info {};
  ASSERT_EQ(lstat(socketFile.c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  EXPECT_EQ(CloseHandle(event), 1);
  EXPECT_NE(lstat(socketFile.c_str(), &info), 0);
  EXPECT_EQ(SetEvent(remote), 0);
  EXPECT_EQ(OpenEvent(kName, &error), nullptr);
  EXPECT_EQ(error, ERROR_FILE_NOT_FOUND);

  event = CreateEvent(kName, true, false, &error);
  EXPECT_EQ(error, ERROR_SUCCESS);
  CloseHandle(event);
  CloseHandle(remote);
}

TEST_F(NamedEventTest, StaleSocketOfACrashedOwnerIsReplaced) {
  // A socket file left behind, as a killed owner leaves it, but nobody holds the lock.
  ASSERT_TRUE(std::filesystem::create_directories(root_ + "/run"));
  ASSERT_EQ(chmod((root_ + "/run").c_str(), 0700), 0);
  {
    LSTATUS error = -1;
    HEVENT old = CreateEvent(kName, true, false, &error);
    ASSERT_EQ(error, ERROR_SUCCESS);
    const std::string socketFile = RunFile("event-" + std::string(kName) + ".sock");
    const std::string kept = socketFile + ".kept";
    ASSERT_EQ(link(socketFile.c_str(), kept.c_str()), 0);
    CloseHandle(old);
    ASSERT_EQ(rename(kept.c_str(), socketFile.c_str()), 0);
  }
  LSTATUS error = -1;
  EXPECT_EQ(OpenEvent(kName, &error), nullptr);
  EXPECT_EQ(error, ERROR_FILE_NOT_FOUND);
  HEVENT event = CreateEvent(kName, true, false, &error);
  ASSERT_EQ(error, ERROR_SUCCESS);
  HEVENT remote = OpenEvent(kName, &error);
  ASSERT_NE(remote, nullptr);
  EXPECT_EQ(SetEvent(remote), 1);
  EXPECT_EQ(WaitForSingleObject(event, kLongWait), WAIT_OBJECT_0);
  CloseHandle(remote);
  CloseHandle(event);
}

TEST_F(NamedEventTest, WorksUnderAMachineRootLongerThanASocketPath) {
  std::string deep = root_;
  while (deep.size() < 200) deep += "/a-rather-long-folder-name";
  setenv("ZENTAVEL_ROOT", deep.c_str(), 1);
  LSTATUS error = -1;
  HEVENT event = CreateEvent(kName, true, false, &error);
  ASSERT_EQ(error, ERROR_SUCCESS);
  const pid_t killer = SpawnKiller(Reach::kOpen);
  EXPECT_EQ(WaitForSingleObject(event, kLongWait), WAIT_OBJECT_0);
  EXPECT_EQ(ExitCodeOf(killer), 0);
  CloseHandle(event);
}

struct ResetCase {
  const char* label;
  const char* name;  // null: unnamed
  bool manualReset;
};

class EventStateTest : public NamedEventTest, public testing::WithParamInterface<ResetCase> {};

TEST_P(EventStateTest, SetResetAndWaitFollowTheResetKind) {
  const ResetCase& c = GetParam();
  LSTATUS error = -1;
  HEVENT event = CreateEvent(c.name, c.manualReset, true, &error);
  ASSERT_EQ(error, ERROR_SUCCESS);
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0) << "initially signalled";
  EXPECT_EQ(WaitForSingleObject(event, 0), c.manualReset ? WAIT_OBJECT_0 : WAIT_TIMEOUT);
  EXPECT_EQ(ResetEvent(event), 1);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(event, 1), WAIT_TIMEOUT);
  EXPECT_EQ(SetEvent(event), 1);
  EXPECT_EQ(SetEvent(event), 1);  // setting twice is still one signal
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(event, 0), c.manualReset ? WAIT_OBJECT_0 : WAIT_TIMEOUT);

  // Another thread's SetEvent wakes a waiter that waits without a limit.
  ResetEvent(event);
  std::thread setter([event] { SetEvent(event); });
  EXPECT_EQ(WaitForSingleObject(event, INFINITE), WAIT_OBJECT_0);
  setter.join();
  EXPECT_EQ(CloseHandle(event), 1);
}

INSTANTIATE_TEST_SUITE_P(Kinds, EventStateTest,
                         testing::Values(ResetCase{"UnnamedManual", nullptr, true},
                                         ResetCase{"UnnamedAuto", nullptr, false},
                                         ResetCase{"EmptyNameIsUnnamed", "", true},
                                         ResetCase{"NamedManual", kName, true},
                                         ResetCase{"NamedAuto", kName, false}),
                         [](const testing::TestParamInfo<ResetCase>& param) {
                           return std::string(param.param.label);
                         });

TEST_F(NamedEventTest, NullHandlesAndBadNamesFail) {
  EXPECT_EQ(SetEvent(nullptr), 0);
  EXPECT_EQ(ResetEvent(nullptr), 0);
  EXPECT_EQ(WaitForSingleObject(nullptr, 0), WAIT_FAILED);
  EXPECT_EQ(GetEventWaitDescriptor(nullptr), -1);
  EXPECT_EQ(CloseHandle(nullptr), 0);

  const std::string tooLong(kMaxEventNameLength + 1, 'x');
  for (const char* name : {"a/b", "..\\x", "with space", "tab\there", "\x7f", "caf\xe9",
                           tooLong.c_str()}) {
    LSTATUS error = -1;
    EXPECT_EQ(CreateEvent(name, true, false, &error), nullptr) << name;
    EXPECT_EQ(error, ERROR_INVALID_PARAMETER) << name;
    EXPECT_EQ(OpenEvent(name, &error), nullptr) << name;
    EXPECT_EQ(error, ERROR_INVALID_PARAMETER) << name;
  }
  LSTATUS error = -1;
  EXPECT_EQ(OpenEvent(nullptr, &error), nullptr);
  EXPECT_EQ(error, ERROR_INVALID_PARAMETER);
  EXPECT_EQ(OpenEvent(kName, &error), nullptr) << "never created";
  EXPECT_EQ(error, ERROR_FILE_NOT_FOUND);

  const std::string longest(kMaxEventNameLength, 'x');
  HEVENT event = CreateEvent(longest.c_str(), true, false, &error);
  EXPECT_EQ(error, ERROR_SUCCESS) << "the longest name fits";
  CloseHandle(event);
}

TEST_F(NamedEventTest, RunFolderOfAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "making a folder of another user needs root";
  ASSERT_TRUE(std::filesystem::create_directories(root_ + "/run"));
  ASSERT_EQ(chown((root_ + "/run").c_str(), 65534, 65534), 0);
  LSTATUS error = -1;
  EXPECT_EQ(CreateEvent(kName, true, false, &error), nullptr);
  EXPECT_EQ(error, ERROR_ACCESS_DENIED);
  EXPECT_EQ(OpenEvent(kName, &error), nullptr);
  EXPECT_EQ(error, ERROR_ACCESS_DENIED);
}

TEST_F(NamedEventTest, SymbolicLinkAsRunFolderIsRefused) {
  ASSERT_TRUE(std::filesystem::create_directories(root_ + "/elsewhere"));
  std::filesystem::create_directory_symlink(root_ + "/elsewhere", root_ + "/run");
  LSTATUS error = -1;
  EXPECT_EQ(CreateEvent(kName, true, false, &error), nullptr);
  EXPECT_EQ(error, ERROR_ACCESS_DENIED);
}

TEST_F(NamedEventTest, ProcessOfAnotherUserIsDeniedTheRunningEvent) {
  // As with a service's event seen from a user's program: the other user's second
  // instance learns that one runs, without reaching it.
  if (geteuid() != 0) GTEST_SKIP() << "running a process as another user needs root";
  LSTATUS error = -1;
  HEVENT event = CreateEvent(kName, true, false, &error);
  ASSERT_EQ(error, ERROR_SUCCESS);
  const pid_t stranger = Spawn([] {
    if (setgid(65534) != 0 || setuid(65534) != 0) return 3;
    LSTATUS created = -1;
    LSTATUS opened = -1;
    const bool none = CreateEvent(kName, true, false, &created) == nullptr &&
                      OpenEvent(kName, &opened) == nullptr;
    return none && created == ERROR_ACCESS_DENIED && opened == ERROR_ACCESS_DENIED ? 0 : 1;
  });
  EXPECT_EQ(ExitCodeOf(stranger), 0);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
  CloseHandle(event);
}

TEST_F(NamedEventTest, UnreachableMachineRootIsDenied) {
  if (geteuid() == 0) GTEST_SKIP() << "root passes any folder's mode";
  ASSERT_TRUE(std::filesystem::create_directories(root_));
  ASSERT_EQ(chmod(root_.c_str(), 0), 0);
  LSTATUS error = -1;
  EXPECT_EQ(CreateEvent(kName, true, false, &error), nullptr);
  EXPECT_EQ(error, ERROR_ACCESS_DENIED);
  EXPECT_EQ(OpenEvent(kName, &error), nullptr);
  EXPECT_EQ(error, ERROR_ACCESS_DENIED);
  chmod(root_.c_str(), 0700);
}

}  // namespace
