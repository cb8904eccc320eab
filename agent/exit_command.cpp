// The exit command of a game and the check of console text for it.

#include "agent/exit_command.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <strings.h>

#include "shared/game_ini.h"
#include "agent/game_server_record.h"

void GetGameExitCommand(const char* gameId, char* output, size_t outSize) {
  CGameIni game;
  if (gameId == nullptr || gameId[0] == '\0' || !game.SelectGame(gameId) ||
      !game.GetExitCommand(output, outSize) || output[0] == '\0') {
    std::snprintf(output, outSize, "%s", kDefaultExitCommand);
  }
}

namespace {

// A byte of a command word: what a game's console splits at is left out (blanks, control
// characters, quotes, ';', and bytes above '~', which some games take as blanks).
bool IsWordByte(char c) {
  const unsigned char byte = static_cast<unsigned char>(c);
  return byte > ' ' && byte < 0x7F && c != '"' && c != ';';
}

// What the console control types of a byte: TAB, line feed and printable characters (it
// drops other control characters, DEL and the C1 controls).
bool IsTyped(char c) {
  const unsigned char byte = static_cast<unsigned char>(c);
  if (c == '\t' || c == '\n') return true;
  return byte >= ' ' && byte != 0x7F && !(byte >= 0x80 && byte < 0xA0);
}

// The first word of a command, and whether anything follows it within the command.
std::string_view FirstWord(std::string_view command, bool* closed) {
  size_t start = 0;
  while (start < command.size() && !IsWordByte(command[start])) ++start;
  size_t end = start;
  while (end < command.size() && IsWordByte(command[end])) ++end;
  *closed = end < command.size();
  return command.substr(start, end - start);
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

bool StartsIgnoringCase(std::string_view text, std::string_view prefix) {
  return prefix.size() <= text.size() && strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

// The typed text with each "/* */" comment (to the end when not closed) and each "//"
// comment (to the line's end) as a blank: some games skip those before a command's first
// word and end a word where one begins.
std::string WithCommentsBlank(std::string_view typed) {
  std::string text;
  size_t i = 0;
  while (i < typed.size()) {
    if (typed.compare(i, 2, "/*") == 0) {
      const size_t close = typed.find("*/", i + 1);  // "/*/" is closed already
      i = close == std::string_view::npos ? typed.size() : close + 2;
      text += ' ';
    } else if (typed.compare(i, 2, "//") == 0) {
      i = std::min(typed.find('\n', i), typed.size());
      text += ' ';
    } else {
      text += typed[i++];
    }
  }
  return text;
}

int TypesExitWord(std::string_view typed, const std::string_view (&exitWords)[2]) {
  size_t start = 0;
  for (;;) {
    const size_t end = typed.find_first_of(";\n", start);
    const std::string_view command =
        typed.substr(start, end == std::string_view::npos ? end : end - start);
    bool closed = false;
    const std::string_view word = FirstWord(command, &closed);
    // The last command without a line feed after it stays in the game's line, where the
    // next text typed goes on with it.
    const bool open = end == std::string_view::npos && !closed;
    // A TAB right after the word asks the game to complete it.
    const size_t after = static_cast<size_t>(word.data() - command.data()) + word.size();
    const bool completed = after < command.size() && command[after] == '\t';
    for (const std::string_view exitWord : exitWords) {
      if (exitWord.empty() || word.empty()) continue;
      if (EqualsIgnoringCase(word, exitWord)) return 1;
      if ((open || completed) && StartsIgnoringCase(exitWord, word)) return 1;
    }
    if (end == std::string_view::npos) return 0;
    start = end + 1;
  }
}

}  // namespace

int TypesExitCommand(std::string_view text, const char* exitCommand) {
  bool closed = false;
  const std::string_view exitWords[] = {
      kDefaultExitCommand, FirstWord(exitCommand != nullptr ? exitCommand : "", &closed)};
  std::string typed;
  for (const char c : text) {
    if (IsTyped(c)) typed += c;
  }
  // A line left in a comment (or on a '/' that may start one) can have it closed by the
  // next text typed, right before an exit word.
  const std::string_view line = std::string_view(typed).substr(typed.rfind('\n') + 1);
  const size_t comment = line.rfind("/*");
  if ((!line.empty() && line.back() == '/') ||
      (comment != std::string_view::npos && line.find("*/", comment + 1) == std::string_view::npos)) {
    return 1;
  }
  // A game without comments takes the text as typed; either reading may run the exit.
  return TypesExitWord(typed, exitWords) || TypesExitWord(WithCommentsBlank(typed), exitWords)
             ? 1
             : 0;
}

int TypesServerExitCommand(const ServerId& server, std::string_view text) {
  char gameId[kGameNameSize];
  LoadServerGameId(server, gameId, sizeof gameId);  // none: only "quit"
  char exitCommand[kMaxExitCommand + 1];
  GetGameExitCommand(gameId, exitCommand, sizeof exitCommand);
  return TypesExitCommand(text, exitCommand);
}
