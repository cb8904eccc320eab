// The exit command of a game, and the check behind RightStopGames: whether text typed into
// a game's console could run that command, which only users with the right may do.
#pragma once

#include <cstddef>
#include <string_view>

#include "shared/console_protocol.h"

// The exit command of a game: its games.ini "exit", or "quit" when the game cannot be
// selected or its "exit" is missing, empty or longer than kMaxExitCommand characters.
// Without its line feed. REQUIRES: outSize > kMaxExitCommand.
void GetGameExitCommand(const char* gameId, char* output, size_t outSize);

// 1 when typing text into a game's console could make the game run its exit command
// (exitCommand, as GetGameExitCommand gives it) or "quit", now or later. Only what the
// console control types counts (control characters other than TAB and line feed are
// dropped). Words are runs of letters, digits and '_', compared without regard to letter
// case. The text counts when any word of it, wherever it stands, is
//   - "quit" or the exit command's first word: a command of a line or of a ';'-separated
//     statement, or a value that a variable, an alias or a key keeps (set, seta, bind,
//     alias, or a variable named as the first word takes the rest as its value) for a
//     later run;
//   - a word that runs text kept earlier: "vstr" (a variable), "exec", "stuffcmds" and
//     "servercfgfile" (a file), "nextmap" (the map cycle's variable), "eval", "call" and
//     "schedule" (a script console's call of a function named by a text);
// or when a word could still grow into one of those: the last word with nothing after it
// (the next text typed goes on with it) or a word with a TAB right after it (which asks
// the game to complete it). So does a line left unfinished inside a "/*" comment or on a
// '/'. The text counts both as typed and with its "/* */" and "//" comments as blanks,
// as some games skip them. A longer word that only begins with one of those ("quitter")
// does not count. exitCommand null counts as "".
int TypesExitCommand(std::string_view text, const char* exitCommand);

// TypesExitCommand with the exit command of the server's stored game ("quit" alone when
// the record names none). Reads the record and games.ini anew; takes no lock.
int TypesServerExitCommand(const ServerId& server, std::string_view text);
