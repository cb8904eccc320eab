// A small dedicated game server for the agent's tests: started by the agent like a real
// one, it tells what it was given and answers its console.
//
// At its start it writes "run-<pid>.txt" into its current folder (whole, under another
// name first): "pid=", "cwd=" and one "arg=" line per argument (argv[0] included). Then it
// prints "game ready" and reads its console line by line, appending each line to
// "input-<pid>.txt":
//   the exit command  writes "stop-<pid>.txt" ("bye", or "ignored" with +ignore_exit),
//                     prints "bye" and ends with status 0
//   "crash"           ends at once by SIGABRT (no core file)
//   "touch NAME"      creates the empty file NAME in its current folder, prints "touched"
//   "flood N"         prints N numbered lines, then "flood done"
//   anything else     prints "answer: " and the line
// The end of its input ends it with status 3. Arguments, anywhere on the command line:
//   +exit WORD        the exit command (default "quit")
//   +ignore_exit      the exit command is answered "ignoring WORD" and nothing more
//   +crash_at_start   ends by SIGABRT right after writing its run file
//   +flood            prints numbered lines without a pause from its start to its end,
//                     while it answers its console as above
//   +stubborn_child   starts a child in its process group that ignores SIGHUP and
//                     SIGTERM and sleeps until it is killed (a game's helper); the
//                     child's pid goes into "child-<pid>.txt" before "game ready"
//   +outlive_console  ignores SIGHUP, and at the end of its input sleeps until it is
//                     killed instead of ending (a game that outlives its console)
//   +detached_helpers starts four helpers that ignore SIGHUP and SIGTERM and sleep until
//                     they are killed, each detached another way: one in a process group
//                     of its own, one in a session of its own (setsid), one that a child
//                     in a session of its own started before it ended (a double fork, so
//                     its parent is no longer the game), and one in a session of its own
//                     that runs "sleep 600" with an empty environment; their pids, one a
//                     line in that order, go into "helpers-<pid>.txt" before "game ready"
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

namespace {

std::mutex outputLock;  // one line at a time on the console

void Say(const std::string& line) {
  std::lock_guard<std::mutex> guard(outputLock);
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

[[noreturn]] void Crash() {
  const rlimit none{0, 0};
  setrlimit(RLIMIT_CORE, &none);
  std::signal(SIGABRT, SIG_DFL);
  std::raise(SIGABRT);
  _exit(134);
}

// Writes text into the named file of the current folder, whole or not at all.
bool WriteWhole(const std::string& name, const std::string& text) {
  const std::string temp = name + ".part";
  FILE* out = std::fopen(temp.c_str(), "w");
  if (out == nullptr) return false;
  std::fputs(text.c_str(), out);
  if (std::fclose(out) != 0) return false;
  return std::rename(temp.c_str(), name.c_str()) == 0;
}

[[noreturn]] void SleepUntilKilled() {
  std::signal(SIGHUP, SIG_IGN);
  std::signal(SIGTERM, SIG_IGN);
  for (;;) pause();
}

// Starts the four detached helpers; their pids, or an empty text when one did not start.
std::string StartDetachedHelpers() {
  std::string pids;
  const pid_t grouped = fork();
  if (grouped < 0) return std::string();
  if (grouped == 0) {
    setpgid(0, 0);
    SleepUntilKilled();
  }
  pids += std::to_string(grouped) + "\n";
  const pid_t detached = fork();
  if (detached < 0) return std::string();
  if (detached == 0) {
    setsid();
    SleepUntilKilled();
  }
  pids += std::to_string(detached) + "\n";
  // The daemon tells its pid over a pipe, since its parent ends at once.
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return std::string();
  const pid_t middle = fork();
  if (middle < 0) return std::string();
  if (middle == 0) {
    setsid();
    const pid_t daemon = fork();
    if (daemon == 0) {
      const std::string own = std::to_string(getpid());
      if (write(pipeEnds[1], own.c_str(), own.size()) != static_cast<ssize_t>(own.size())) _exit(1);
      close(pipeEnds[1]);
      SleepUntilKilled();
    }
    _exit(daemon < 0 ? 1 : 0);
  }
  close(pipeEnds[1]);
  int status = 0;
  waitpid(middle, &status, 0);
  char text[32] = {};
  ssize_t got = 0;
  for (size_t at = 0; at < sizeof text - 1; at += static_cast<size_t>(got)) {
    got = read(pipeEnds[0], text + at, sizeof text - 1 - at);
    if (got <= 0) break;
  }
  close(pipeEnds[0]);
  if (text[0] == '\0') return std::string();
  pids += std::string(text) + "\n";
  const pid_t bare = fork();
  if (bare < 0) return std::string();
  if (bare == 0) {
    setsid();
    // Ignored signals stay ignored across the exec.
    std::signal(SIGHUP, SIG_IGN);
    std::signal(SIGTERM, SIG_IGN);
    char* const args[] = {const_cast<char*>("sleep"), const_cast<char*>("600"), nullptr};
    char* const none[] = {nullptr};
    execve("/bin/sleep", args, none);
    _exit(127);
  }
  return pids + std::to_string(bare) + "\n";
}

bool WriteRunFile(int argc, char** argv) {
  std::string text = "pid=" + std::to_string(getpid()) + "\n";
  char cwd[4096];
  text += "cwd=" + std::string(getcwd(cwd, sizeof cwd) != nullptr ? cwd : "?") + "\n";
  for (int i = 0; i < argc; ++i) text += "arg=" + std::string(argv[i]) + "\n";
  return WriteWhole("run-" + std::to_string(getpid()) + ".txt", text);
}

}  // namespace

int main(int argc, char** argv) {
  std::string exitCommand = "quit";
  bool ignoreExit = false;
  bool crashAtStart = false;
  bool flood = false;
  bool stubbornChild = false;
  bool outliveConsole = false;
  bool detachedHelpers = false;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (word == "+exit" && i + 1 < argc) exitCommand = argv[++i];
    if (word == "+ignore_exit") ignoreExit = true;
    if (word == "+crash_at_start") crashAtStart = true;
    if (word == "+flood") flood = true;
    if (word == "+stubborn_child") stubbornChild = true;
    if (word == "+outlive_console") outliveConsole = true;
    if (word == "+detached_helpers") detachedHelpers = true;
  }
  if (outliveConsole) std::signal(SIGHUP, SIG_IGN);
  if (!WriteRunFile(argc, argv)) return 2;
  if (crashAtStart) Crash();
  if (stubbornChild) {
    const pid_t game = getpid();
    // Ignored before the fork, so the child ignores them from its first instant.
    std::signal(SIGHUP, SIG_IGN);
    std::signal(SIGTERM, SIG_IGN);
    const pid_t child = fork();
    if (child < 0) return 4;
    if (child == 0) {
      for (;;) pause();
    }
    std::signal(SIGHUP, outliveConsole ? SIG_IGN : SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    if (!WriteWhole("child-" + std::to_string(game) + ".txt", std::to_string(child))) return 2;
  }
  if (detachedHelpers) {
    const std::string helpers = StartDetachedHelpers();
    if (helpers.empty() || !WriteWhole("helpers-" + std::to_string(getpid()) + ".txt", helpers)) return 4;
  }
  Say("game ready");
  if (flood) {
    std::thread([] {
      for (unsigned long i = 0;; ++i) Say("flooding " + std::to_string(i));
    }).detach();
  }

  std::string line;
  for (;;) {
    char c;
    if (read(0, &c, 1) <= 0) {
      if (!outliveConsole) return 3;
      for (;;) pause();
    }
    if (c == '\r') continue;
    if (c != '\n') {
      line.push_back(c);
      continue;
    }
    FILE* input = std::fopen(("input-" + std::to_string(getpid()) + ".txt").c_str(), "a");
    if (input != nullptr) {
      std::fputs((line + "\n").c_str(), input);
      std::fclose(input);
    }
    if (line == exitCommand) {
      WriteWhole("stop-" + std::to_string(getpid()) + ".txt", ignoreExit ? "ignored" : "bye");
      if (!ignoreExit) {
        Say("bye");
        return 0;
      }
      Say("ignoring " + exitCommand);
    } else if (line == "crash") {
      Crash();
    } else if (line.rfind("touch ", 0) == 0) {
      FILE* file = std::fopen(line.substr(6).c_str(), "w");
      if (file != nullptr) std::fclose(file);
      Say("touched");
    } else if (line.rfind("flood ", 0) == 0) {
      const long count = std::atol(line.c_str() + 6);
      for (long i = 0; i < count; ++i) {
        char text[32];
        std::snprintf(text, sizeof text, "flood line %07ld", i);
        Say(text);
      }
      Say("flood done");
    } else {
      Say("answer: " + line);
    }
    line.clear();
  }
}
