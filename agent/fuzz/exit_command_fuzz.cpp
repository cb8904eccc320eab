// Console text as a console sends it, checked for a game's exit command: the input's first
// line is the game's exit command, the rest the text. Any text gives 0 or 1, and the exit
// word as a command of a line of its own after any text always counts.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "agent/exit_command.h"
#include "shared/game_ini.h"
#include "testing/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t lineEnd = input.find('\n');
  const std::string exitCommand(input.substr(0, std::min<size_t>(lineEnd, kMaxExitCommand)));
  const std::string text(lineEnd == std::string_view::npos ? std::string_view()
                                                          : input.substr(lineEnd + 1));

  const int exits = TypesExitCommand(text, exitCommand.c_str());
  FuzzCheck(exits == 0 || exits == 1, "0 or 1");
  FuzzCheck(TypesExitCommand(text + "\nquit\n", exitCommand.c_str()) == 1, "quit on a line of its own");
  FuzzCheck(TypesExitCommand(text + "\n\"\nQUIT\n", exitCommand.c_str()) == 1, "after a quote left open");
  return 0;
}
