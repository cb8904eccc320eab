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
// case; a longer word that only begins with a listed one ("quitter") is another word.
// The text is read as statements, as the games split them: at each line end and at each
// ';' outside double quotes (a line end also closes a quote). A statement's command is its
// first word, whatever stands before it ("/quit", "\quit", "\"quit\"", "+vstr"). The
// text counts when a statement's command is
//   - guarded: "quit", the exit command's first word, or a word that runs text kept
//     earlier: "vstr" (a variable), "exec", "execq" and "stuffcmds" (a file),
//     "servercfgfile", "mapchangecfgfile", "nextmap" and "nextserver" (variables whose
//     text the game runs by itself; as a command such a word sets it), "eval", "call"
//     and "schedule" (a script console's call of a function named by a text);
//   - "set", "seta", "sets" or "setu" and its next word is guarded;
//   - "alias" or "bind" and the body it keeps for later runs a guarded word: the text
//     after the name or key (a word followed by a blank, or a quoted text), its quotes as
//     blanks, read again as statements by this rule. Where games read the body
//     differently (a name or key that is no such word or quoted text, a keeper word glued
//     to the next bytes) and in bodies more than 4 deep, any guarded word of it counts.
// Other words are chat or values and are typed: "say I quit", "set sv_hostname \"Quit
// Arena\"". A value kept in a variable runs only when something runs the variable: vstr,
// which counts itself, or the game by itself for the variables listed above, which
// count when they are set. (A variable that the game's own configuration runs, a map
// cycle's "vstr d1", takes whatever value is typed, as the whole console does.)
// For a game whose exit command is a call (a '(' follows its first word, "quit();"),
// the text also counts when a guarded word anywhere, strings included, is followed by
// blanks or comments and a '(' or by nothing more (the next text may call it), or when
// its last word could still grow into a guarded word.
// Unfinished text counts where the next text typed, which goes on with the last line,
// could finish a command: a last statement whose command is the last word and could
// still grow into a guarded word, "alias", "bind" or a setter; a last statement whose
// command is "alias", "bind" or a setter; a last line with a double quote left open, left
// inside a "/*" comment or ending on a '/'. So does a word with a TAB right after it (which
// asks the game to complete it) that could grow into one of those words. The text counts
// both as typed and with its "/* */" and "//" comments as blanks, as some games skip
// them, and in a game that splits before it skips comments a ';' after "//" still ends a
// statement. exitCommand null counts as "".
int TypesExitCommand(std::string_view text, const char* exitCommand);

// TypesExitCommand with the exit command of the server's stored game ("quit" alone when
// the record names none). Reads the record and games.ini anew; takes no lock.
int TypesServerExitCommand(const ServerId& server, std::string_view text);
