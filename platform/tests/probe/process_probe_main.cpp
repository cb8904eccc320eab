// A program for the process and console tests. Its first argument picks what it does:
//   report FILE [args...]  writes what it was given and where it runs to FILE, then ends
//   echo                   prints "ready", then for each line read from standard input
//                          "echo:" and the line's bytes in hexadecimal; "quit" ends it
//                          (exit 0), end of input prints "eof" (exit 3)
//   flood N                prints N numbered lines and "flood done", then ends
//   ignore                 switches its terminal's line editing off, prints "ignoring"
//                          and never reads its input
//   spawn                  starts a child that ignores SIGHUP and waits for ever, prints
//                          "grandchild PID spawned"
//   wait                   prints "waiting"
//   exit N                 ends with exit status N
// The modes that do not end by themselves wait until they are killed.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include "platform/tests/probe/hex_text.h"

namespace {

[[noreturn]] void WaitForEver() {
  for (;;) pause();
}

std::string SignalList(bool blocked) {
  sigset_t mask;
  sigemptyset(&mask);
  sigprocmask(SIG_BLOCK, nullptr, &mask);
  std::string list;
  for (int s = 1; s < 32; ++s) {
    bool hit = false;
    if (blocked) {
      hit = sigismember(&mask, s) == 1;
    } else {
      struct sigaction action {};
      hit = sigaction(s, nullptr, &action) == 0 && action.sa_handler == SIG_IGN;
    }
    if (hit) list += (list.empty() ? "" : ",") + std::to_string(s);
  }
  return list;
}

std::string OpenDescriptors() {
  std::string list;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return "?";
  const int own = dirfd(dir);
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    if (std::atoi(entry->d_name) == own) continue;
    list += (list.empty() ? "" : ",") + std::string(entry->d_name);
  }
  closedir(dir);
  return list;
}

int Report(int argc, char** argv) {
  std::string text = "argc=" + std::to_string(argc) + "\n";
  for (int i = 0; i < argc; ++i) {
    text += "arg=" + std::string(argv[i]) + "\n";
    text += "hex=" + HexText(argv[i]) + "\n";
  }
  char cwd[4096];
  text += "cwd=" + std::string(getcwd(cwd, sizeof cwd) != nullptr ? cwd : "?") + "\n";
  errno = 0;
  text += "nice=" + std::to_string(getpriority(PRIO_PROCESS, 0)) + "\n";
  text += "pid=" + std::to_string(getpid()) + "\n";
  text += "sid=" + std::to_string(getsid(0)) + "\n";
  text += "pgid=" + std::to_string(getpgid(0)) + "\n";
  text += "tty=" + std::to_string(isatty(0) && isatty(1) && isatty(2)) + "\n";
  const int tty = open("/dev/tty", O_RDWR | O_NOCTTY);
  text += "ctty=" + std::to_string(tty >= 0) + "\n";
  if (tty >= 0) close(tty);
  winsize size{};
  if (ioctl(0, TIOCGWINSZ, &size) == 0) {
    text += "winsize=" + std::to_string(size.ws_col) + "x" + std::to_string(size.ws_row) + "\n";
  }
  for (const char* name : {"TERM", "PATH", "COLUMNS", "LINES", "ZV_PROBE_VALUE"}) {
    const char* value = std::getenv(name);
    text += std::string(name) + "=" + (value != nullptr ? value : "(unset)") + "\n";
  }
  text += "blocked=" + SignalList(true) + "\n";
  text += "ignored=" + SignalList(false) + "\n";
  text += "fds=" + OpenDescriptors() + "\n";

  // Written whole under another name first, so the reader never sees half of it.
  const std::string file = argv[2];
  const std::string temp = file + ".part";
  FILE* out = std::fopen(temp.c_str(), "w");
  if (out == nullptr) return 2;
  std::fputs(text.c_str(), out);
  if (std::fclose(out) != 0) return 2;
  return std::rename(temp.c_str(), file.c_str()) == 0 ? 0 : 2;
}

int Echo() {
  std::printf("ready\n");
  std::fflush(stdout);
  std::string line;
  for (;;) {
    char c;
    const ssize_t got = read(0, &c, 1);
    if (got <= 0) {
      std::printf("eof\n");
      return 3;
    }
    if (c != '\n') {
      line.push_back(c);
      continue;
    }
    if (line == "quit") return 0;
    std::printf("echo:%s\n", HexText(line).c_str());
    std::fflush(stdout);
    line.clear();
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "report" && argc > 2) return Report(argc, argv);
  if (mode == "echo") return Echo();
  if (mode == "flood" && argc > 2) {
    const long lines = std::atol(argv[2]);
    for (long i = 0; i < lines; ++i) std::printf("flood line %07ld\n", i);
    std::printf("flood done\n");
    return 0;
  }
  if (mode == "ignore") {
    termios modes{};
    if (tcgetattr(0, &modes) == 0) {
      modes.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
      tcsetattr(0, TCSANOW, &modes);
    }
    std::printf("ignoring\n");
    std::fflush(stdout);
    WaitForEver();
  }
  if (mode == "spawn") {
    // The child outlives its terminal's hang-up, as a daemon would; it ignores SIGHUP
    // from its first moment on.
    std::signal(SIGHUP, SIG_IGN);
    const pid_t child = fork();
    if (child == 0) WaitForEver();
    std::signal(SIGHUP, SIG_DFL);
    std::printf("grandchild %d spawned\n", static_cast<int>(child));
    std::fflush(stdout);
    WaitForEver();
  }
  if (mode == "wait") {
    std::printf("waiting\n");
    std::fflush(stdout);
    WaitForEver();
  }
  if (mode == "exit" && argc > 2) return std::atoi(argv[2]);
  std::fprintf(stderr, "process probe: unknown mode\n");
  return 64;
}
