// The frame of every command-line tool's main (zvreg, zvsc, zvregsvr, zvpasswd): they all
// work on the machine store, so it lives with the registry, which it closes at the end. A
// failure anywhere is thrown as a ToolFailure and ends the program with one message line.
#pragma once

#include <string>

struct ToolFailure {
  int exitCode;
  std::string message;
};

// Runs body(argc, argv) and returns its exit code. A ToolFailure, or any other exception
// (exit code 1), prints "<name>: ERROR: <message>" on standard error as one line (control
// characters become '?': names in messages may hold line breaks). Afterwards the registry
// hives are closed (the last connection folds the write-ahead log back into the hive), and
// output that cannot be written fails the run.
int RunTool(const char* name, int (*body)(int, char**), int argc, char** argv);
