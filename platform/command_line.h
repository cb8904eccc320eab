// Windows command lines: one text that a program receives whole and cuts into its
// arguments by the rules of Windows' C runtime. Service commands (and, later, game server
// commands) are stored in this form and run with the argument vector cut from it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// The longest command line that Windows accepts, in characters.
inline constexpr size_t kMaxCommandLineLength = 32767;

// Cuts commandLine into its arguments:
//   - Blanks and tabs outside double quotes separate arguments; runs of them count once,
//     and those at the start and the end are dropped.
//   - The program name (the first argument) ends at the first blank or tab outside
//     double quotes; every double quote in it only switches quoting on or off and is
//     removed; backslashes in it are plain characters (so "C:\dir\" works).
//   - In the other arguments: 2n backslashes and a double quote give n backslashes and
//     switch quoting; 2n+1 backslashes and a double quote give n backslashes and a
//     literal double quote; inside quotes, two double quotes in a row give one literal
//     double quote; backslashes before anything else are plain characters. "" alone is
//     an empty argument.
// Returns 1 with *args set (empty for a line of blanks), 0 when commandLine is null or
// longer than kMaxCommandLineLength (*args then empty).
int CommandLineToArgv(const char* commandLine, std::vector<std::string>* args);
