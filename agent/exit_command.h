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

// 1 when typing text into a game's console could run its exit command (exitCommand, as
// GetGameExitCommand gives it) or "quit", whatever letter case and blanks surround it.
// Only what the console control types counts (control characters other than TAB and line
// feed are dropped); a line may hold several commands separated by ";"; a command counts
// by its first word (bytes from '!' to '~' other than '"' and ';'); the exit command
// counts by its first word too. A command left unfinished at the end of text (no line
// feed after it) counts when its first word could still grow into an exit word, since the
// next text typed would finish it; so does a first word with a TAB right after it (which
// asks the game to complete the word), and a line left unfinished inside a "/*" comment or
// on a '/'. The text counts both as typed and with its "/* */" and "//" comments as
// blanks, as some games skip them. exitCommand null counts as "".
int TypesExitCommand(std::string_view text, const char* exitCommand);

// TypesExitCommand with the exit command of the server's stored game ("quit" alone when
// the record names none). Reads the record and games.ini anew; takes no lock.
int TypesServerExitCommand(const ServerId& server, std::string_view text);
