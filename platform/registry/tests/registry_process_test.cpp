// Several real processes on one machine hive: two writers at once lose nothing, a
// writer killed with SIGKILL in the middle of its writes leaves a readable hive that holds
// every write it had reported as done, and another process's write is seen at the next
// read and moves the store's mark.

#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/registry/registry.h"
#include "platform/registry/tests/temp_hives.h"

namespace {

using RegistryProcesses = TempHives;

std::string ValueText(int writer, int index) {
  return "writer " + std::to_string(writer) + " value " + std::to_string(index);
}

// Body of a forked writer: waits for the start gate to open (its pipe closed), then writes
// count values (count < 0: until killed) into one key and creates sub-keys that the other
// writer creates too. Each write that succeeds is reported as its index on ackFd (when
// not -1). Ends the process: the exit code is the number of failed calls (capped).
[[noreturn]] void Writer(int writer, int count, int gateFd, int ackFd) {
  char byte;
  while (read(gateFd, &byte, 1) < 0 && errno == EINTR) {
  }
  int failures = 0;
  for (int i = 0; count < 0 || i < count; ++i) {
    HKEY key = nullptr;
    const std::string sub = "SOFTWARE\\Race\\Shared\\Sub" + std::to_string(i % 10);
    if (RegCreateKeyEx(HKEY_LOCAL_MACHINE, sub.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                       &key, nullptr) != ERROR_SUCCESS) {
      ++failures;
      continue;
    }
    RegCloseKey(key);
    if (RegCreateKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Race\\Shared", 0, nullptr, 0,
                       KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS) {
      ++failures;
      continue;
    }
    const std::string name = std::to_string(writer) + "-" + std::to_string(i);
    const std::string text = ValueText(writer, i);
    const LSTATUS rc = RegSetValueEx(key, name.c_str(), 0, REG_SZ,
                                     reinterpret_cast<const uint8_t*>(text.c_str()),
                                     static_cast<uint32_t>(text.size() + 1));
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS) {
      ++failures;
      continue;
    }
    if (ackFd >= 0) {
      const int32_t ack = i;
      if (write(ackFd, &ack, sizeof ack) != sizeof ack) ++failures;
    }
  }
  _exit(failures > 100 ? 100 : failures);
}

// Whether HKLM\SOFTWARE\Race\Shared holds writer's value index, with the right text.
LSTATUS ReadValue(int writer, int index, std::string* text) {
  HKEY key = nullptr;
  LSTATUS rc = RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Race\\Shared", 0, KEY_READ, &key);
  if (rc != ERROR_SUCCESS) return rc;
  char buffer[128] = {};
  uint32_t size = sizeof buffer - 1;
  const std::string name = std::to_string(writer) + "-" + std::to_string(index);
  rc = RegQueryValueEx(key, name.c_str(), nullptr, nullptr, reinterpret_cast<uint8_t*>(buffer),
                       &size);
  RegCloseKey(key);
  *text = buffer;
  return rc;
}

uint32_t CountValues() {
  HKEY key = nullptr;
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Race\\Shared", 0, KEY_READ, &key) !=
      ERROR_SUCCESS) {
    return 0;
  }
  uint32_t count = 0;
  for (;; ++count) {
    char name[64];
    uint32_t size = sizeof name;
    if (RegEnumValue(key, count, name, &size, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS) {
      break;
    }
  }
  RegCloseKey(key);
  return count;
}

std::string IntegrityCheck(const std::string& path) {
  sqlite3* db = nullptr;
  std::string result = "cannot open";
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW) {
      result = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    }
    sqlite3_finalize(stmt);
  }
  sqlite3_close(db);
  return result;
}

TEST_F(RegistryProcesses, TwoWritersAtOnceLoseNothing) {
  constexpr int kCount = 300;
  // The parent holds no connection across fork: each child opens the hive itself.
  RegCloseHives();
  int gate[2];
  ASSERT_EQ(pipe(gate), 0);
  pid_t children[2];
  for (int writer = 0; writer < 2; ++writer) {
    children[writer] = fork();
    ASSERT_GE(children[writer], 0);
    if (children[writer] == 0) {
      close(gate[1]);
      Writer(writer, kCount, gate[0], -1);
    }
  }
  close(gate[0]);
  close(gate[1]);  // both start now
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "failed registry calls in a writer";
  }

  EXPECT_EQ(CountValues(), uint32_t{2 * kCount});
  for (int writer = 0; writer < 2; ++writer) {
    for (int i = 0; i < kCount; ++i) {
      std::string text;
      ASSERT_EQ(ReadValue(writer, i, &text), ERROR_SUCCESS) << writer << " " << i;
      EXPECT_EQ(text, ValueText(writer, i));
    }
  }
  // Keys that both made at the same time exist once each.
  HKEY shared = nullptr;
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Race\\Shared", 0, KEY_READ, &shared),
            ERROR_SUCCESS);
  std::vector<std::string> subKeys;
  for (uint32_t index = 0;; ++index) {
    char name[64];
    uint32_t size = sizeof name;
    if (RegEnumKeyEx(shared, index, name, &size, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS) {
      break;
    }
    subKeys.emplace_back(name, size);
  }
  RegCloseKey(shared);
  EXPECT_EQ(subKeys.size(), 10u);
  EXPECT_EQ(IntegrityCheck(machineFolder_ + "/registry.db"), "ok");
}

TEST_F(RegistryProcesses, AWriterKilledMidWayKeepsEveryAcknowledgedWrite) {
  constexpr int kAcksBeforeKill = 200;
  RegCloseHives();
  int gate[2];
  int acks[2];
  ASSERT_EQ(pipe(gate), 0);
  ASSERT_EQ(pipe(acks), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(gate[1]);
    close(acks[0]);
    Writer(0, -1, gate[0], acks[1]);
  }
  // Whatever happens below, the writer (which never stops by itself) does not outlive
  // the test.
  struct KillOnExit {
    pid_t pid;
    ~KillOnExit() {
      if (pid > 0 && kill(pid, SIGKILL) == 0) waitpid(pid, nullptr, 0);
    }
  } guard{child};
  close(gate[0]);
  close(acks[1]);
  close(gate[1]);

  // Read acknowledgements while the writer runs, then kill it in the middle of its work.
  std::set<int> acknowledged;
  int32_t ack = 0;
  while (acknowledged.size() < kAcksBeforeKill) {
    const ssize_t got = read(acks[0], &ack, sizeof ack);
    if (got < 0 && errno == EINTR) continue;
    ASSERT_EQ(got, ssize_t{sizeof ack}) << "the writer stopped early";
    acknowledged.insert(ack);
  }
  ASSERT_EQ(kill(child, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  guard.pid = 0;
  ASSERT_TRUE(WIFSIGNALED(status));
  // Acknowledgements still in the pipe were sent before the kill: they count too.
  for (;;) {
    const ssize_t got = read(acks[0], &ack, sizeof ack);
    if (got < 0 && errno == EINTR) continue;
    if (got != ssize_t{sizeof ack}) break;
    acknowledged.insert(ack);
  }
  close(acks[0]);

  // The hive opens anew (the killed writer's log is recovered) and is sound.
  for (int index : acknowledged) {
    std::string text;
    ASSERT_EQ(ReadValue(0, index, &text), ERROR_SUCCESS) << index;
    EXPECT_EQ(text, ValueText(0, index));
  }
  // Writes are one after another: at most the one in flight got in unacknowledged.
  const int last = *acknowledged.rbegin();
  EXPECT_EQ(acknowledged.size(), size_t(last + 1));
  const uint32_t stored = CountValues();
  EXPECT_GE(stored, uint32_t(last + 1));
  EXPECT_LE(stored, uint32_t(last + 2));
  EXPECT_EQ(IntegrityCheck(machineFolder_ + "/registry.db"), "ok");
  // And it takes new writes.
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Race\\After", 0, nullptr, 0,
                           KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

// A reader that keeps what it read sees every write of another process at its next read:
// values, new sub-keys, and a deleted key through a handle opened before.
TEST_F(RegistryProcesses, AnotherProcessesWriteIsSeenAtTheNextRead) {
  constexpr int kRounds = 40;
  RegCloseHives();  // the child opens the hive itself
  int go[2];
  int done[2];
  ASSERT_EQ(pipe(go), 0);
  ASSERT_EQ(pipe(done), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(go[1]);
    close(done[0]);
    int failures = 0;
    for (int32_t round; read(go[0], &round, sizeof round) == sizeof round;) {
      HKEY key = nullptr;
      const std::string sub = "SOFTWARE\\Seen\\K" + std::to_string(round);
      if (round == kRounds) {
        if (RegDeleteTree(HKEY_LOCAL_MACHINE, "SOFTWARE\\Seen") != ERROR_SUCCESS) ++failures;
      } else if (RegCreateKeyEx(HKEY_LOCAL_MACHINE, sub.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                nullptr, &key, nullptr) != ERROR_SUCCESS) {
        ++failures;
      } else {
        RegCloseKey(key);
        if (RegCreateKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Seen", 0, nullptr, 0, KEY_ALL_ACCESS,
                           nullptr, &key, nullptr) != ERROR_SUCCESS ||
            RegSetValueEx(key, "round", 0, REG_DWORD, reinterpret_cast<const uint8_t*>(&round),
                          sizeof round) != ERROR_SUCCESS) {
          ++failures;
        }
        RegCloseKey(key);
      }
      if (write(done[1], &round, sizeof round) != sizeof round) ++failures;
    }
    _exit(failures > 100 ? 100 : failures);
  }
  close(go[0]);
  close(done[1]);

  HKEY seen = nullptr;
  ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Seen", 0, nullptr, 0, KEY_ALL_ACCESS,
                           nullptr, &seen, nullptr),
            ERROR_SUCCESS);
  auto subKeyCount = [&] {
    uint32_t count = 0;
    for (;; ++count) {
      char name[64];
      uint32_t size = sizeof name;
      if (RegEnumKeyEx(seen, count, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
        return count;
      }
    }
  };
  auto roundValue = [&](int32_t* value) {
    uint32_t size = sizeof *value;
    return RegQueryValueEx(seen, "round", nullptr, nullptr, reinterpret_cast<uint8_t*>(value), &size);
  };
  RegStoreMark before;
  for (int32_t round = 0; round <= kRounds; ++round) {
    // The mark moves with the other process's commit, and stays while nothing commits.
    RegStoreMark mark;
    ASSERT_EQ(RegGetStoreMark(seen, &mark), ERROR_SUCCESS);
    if (round > 0) {
      EXPECT_FALSE(mark == before) << "round " << round;
    }
    before = mark;
    // Read twice before the write, so that the answers are kept.
    for (int again = 0; again < 2; ++again) {
      int32_t value = -1;
      if (round == 0) {
        EXPECT_EQ(roundValue(&value), ERROR_FILE_NOT_FOUND);
      } else {
        ASSERT_EQ(roundValue(&value), ERROR_SUCCESS);
        EXPECT_EQ(value, round - 1);
      }
      EXPECT_EQ(subKeyCount(), uint32_t(round));
    }
    RegStoreMark unchanged;
    ASSERT_EQ(RegGetStoreMark(HKEY_LOCAL_MACHINE, &unchanged), ERROR_SUCCESS);
    EXPECT_TRUE(unchanged == before) << "reads moved the mark in round " << round;
    ASSERT_EQ(write(go[1], &round, sizeof round), ssize_t{sizeof round});
    int32_t acknowledged = -1;
    ASSERT_EQ(read(done[0], &acknowledged, sizeof acknowledged), ssize_t{sizeof acknowledged});
    ASSERT_EQ(acknowledged, round);
  }
  int32_t value = 0;
  EXPECT_EQ(roundValue(&value), ERROR_KEY_DELETED);
  RegCloseKey(seen);
  HKEY gone = nullptr;
  EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Seen", 0, KEY_READ, &gone), ERROR_FILE_NOT_FOUND);

  close(go[1]);
  close(done[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "failed registry calls in the writer";
}

}  // namespace
