// zvpasswd: sets the password of one of the agent's users (by default "admin") in the
// machine store, in the stored hash form, for hosts that have no settings utility at hand.
//
//   zvpasswd [USER]
//
// The password is read from standard input: at a terminal it is asked for twice without
// echo; otherwise the first line is taken. A user other than "admin" also needs rights
// before it can log on (the console's user pages, or zvreg).
//
// Exit code 0 when the password is set (or for --help), 1 when it is not, 2 when the command
// line is wrong. Its messages are lines "zvpasswd: <what>" on standard error; an exception
// ends it with 1 and "zvpasswd: ERROR: <what>" (the tools' frame, platform/registry/tool_main.h).
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "shared/user_store.h"
#include "platform/password_hash.h"
#include "platform/registry/registry.h"
#include "platform/registry/tool_main.h"
#include "shared/registry_key.h"

namespace {

int Fail(const std::string& message) {
  std::fprintf(stderr, "zvpasswd: %s\n", message.c_str());
  return 1;
}

// Reads one line without echo when standard input is a terminal.
bool ReadSecretLine(const char* prompt, std::string* line) {
  const bool terminal = isatty(STDIN_FILENO) != 0;
  termios saved{};
  if (terminal) {
    std::fprintf(stderr, "%s", prompt);
    tcgetattr(STDIN_FILENO, &saved);
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
  }
  const bool ok = static_cast<bool>(std::getline(std::cin, *line));
  if (terminal) {
    tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    std::fprintf(stderr, "\n");
  }
  if (!line->empty() && line->back() == '\r') line->pop_back();
  return ok;
}

int Main(int argc, char** argv) {
  if (argc > 2 || (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0))) {
    std::fprintf(stderr, "usage: zvpasswd [USER]   (the password is read from standard input)\n");
    return argc > 2 ? 2 : 0;
  }
  const char* user = argc == 2 ? argv[1] : "admin";
  if (!IsValidUserName(user)) return Fail("'" + std::string(user) + "' is not a valid user name");

  std::string password;
  if (!ReadSecretLine("New password: ", &password)) return Fail("no password given");
  if (isatty(STDIN_FILENO)) {
    std::string again;
    if (!ReadSecretLine("Confirm password: ", &again) || again != password) {
      return Fail("the passwords do not match");
    }
  }
  if (password.empty()) return Fail("the password is empty");

  if (!WriteUserPassword(user, password)) {
    return Fail("cannot set the password: " + std::string(RegStoreErrorText()));
  }
  std::fprintf(stderr, "zvpasswd: password of '%s' set\n", user);
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return RunTool("zvpasswd", Main, argc, argv); }
