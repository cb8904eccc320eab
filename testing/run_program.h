// Running one of the project's programs from a test and collecting what it printed.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

struct ProgramRun {
  int code = -1;    // exit code; 128 + the signal for a program killed by one; -1 not started
  std::string out;  // standard output
  std::string err;  // standard error
};

namespace run_program_detail {

inline std::string TakeFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  unlink(path.c_str());
  return text.str();
}

inline std::string NewScratchFile() {
  const char* base = std::getenv("TMPDIR");
  std::string path = std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
                     "/zv-program-XXXXXX";
  const int fd = mkstemp(path.data());
  if (fd < 0) return "";
  close(fd);
  return path;
}

}  // namespace run_program_detail

// Runs program with args (argv[0] is the program's path), in folder cwd when given, with
// the test's environment and standard input from /dev/null, and waits for it to end.
inline ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                             const std::string& cwd = "") {
  ProgramRun result;
  const std::string outPath = run_program_detail::NewScratchFile();
  const std::string errPath = run_program_detail::NewScratchFile();
  if (outPath.empty() || errPath.empty()) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_TRUNC, 0);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_TRUNC, 0);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  std::vector<std::string> words = args;
  words.insert(words.begin(), program);
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    result.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  result.out = run_program_detail::TakeFile(outPath);
  result.err = run_program_detail::TakeFile(errPath);
  return result;
}
