#include "platform/command_line.h"

#include <cstring>
#include <utility>

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The program name: quotes switch quoting and vanish, backslashes are plain.
const char* TakeProgramName(const char* p, std::string* name) {
  bool quoted = false;
  for (; *p != '\0'; ++p) {
    if (*p == '"') {
      quoted = !quoted;
    } else if (!quoted && IsBlank(*p)) {
      break;
    } else {
      name->push_back(*p);
    }
  }
  return p;
}

// One further argument, by the C runtime's rules for backslashes and quotes.
const char* TakeArgument(const char* p, std::string* arg) {
  bool quoted = false;
  for (;;) {
    size_t slashes = 0;
    while (*p == '\\') {
      ++p;
      ++slashes;
    }
    bool copy = true;
    if (*p == '"') {
      if (slashes % 2 == 0) {
        if (quoted && p[1] == '"') {
          ++p;  // "" inside quotes: the second one is copied as a literal quote
        } else {
          copy = false;
          quoted = !quoted;
        }
      }
      slashes /= 2;
    }
    arg->append(slashes, '\\');
    if (*p == '\0' || (!quoted && IsBlank(*p))) return p;
    if (copy) arg->push_back(*p);
    ++p;
  }
}

}  // namespace

int CommandLineToArgv(const char* commandLine, std::vector<std::string>* args) {
  args->clear();
  if (commandLine == nullptr || std::strlen(commandLine) > kMaxCommandLineLength) return 0;
  const char* p = commandLine;
  while (IsBlank(*p)) ++p;
  if (*p == '\0') return 1;
  std::string name;
  p = TakeProgramName(p, &name);
  args->push_back(std::move(name));
  for (;;) {
    while (IsBlank(*p)) ++p;
    if (*p == '\0') return 1;
    std::string arg;
    p = TakeArgument(p, &arg);
    args->push_back(std::move(arg));
  }
}
