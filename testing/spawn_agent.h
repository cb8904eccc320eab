// Starting the real zentavel from a test or a benchmark: the program with the arguments
// given and the caller's environment (its store's ZENTAVEL_ROOT, the test port and
// address), without waiting for it.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

// Runs program (the built zentavel, or a copy placed beside a games.ini of the caller's)
// with arguments. Its pid, or -1 when it cannot be started.
inline pid_t SpawnAgent(const std::vector<std::string>& arguments, const std::string& program) {
  std::vector<std::string> words{program};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  // The caller's own locales stay with the caller: glibc keeps the LOCPATH search list for
  // good, which the agent's leak check would report when it ends.
  std::vector<char*> environment;
  for (char** variable = environ; *variable != nullptr; ++variable) {
    if (std::strncmp(*variable, "LOCPATH=", 8) != 0) environment.push_back(*variable);
  }
  environment.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environment.data()) != 0) {
    return -1;
  }
  return pid;
}

// SIGSTOP to an agent that SpawnAgent started: an agent that holds its connections and
// answers nothing. Returns once the stop has reached every thread of it (or it has
// ended): kill returns before that, and on a busy machine a thread that still runs would
// answer a request sent meanwhile. WNOWAIT leaves the report for the caller's own wait.
inline void PauseAgent(pid_t pid) {
  if (pid <= 0 || kill(pid, SIGSTOP) != 0) return;
  siginfo_t info{};
  while (waitid(P_PID, static_cast<id_t>(pid), &info, WSTOPPED | WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
}
