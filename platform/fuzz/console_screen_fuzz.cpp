// A game server's console output as the console screen takes it: the input's first bytes
// choose the screen's size and scroll-back (small, so that the scroll-back goes round
// often), then the rest is fed in pieces of the sizes it chooses, and the text is read
// with a limit after each piece. The text is valid UTF-8 of at most the limit's
// characters, and the scroll-back never holds more rows than it may.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console_screen.h"
#include "platform/utf8.h"
#include "testing/fuzz_input.h"

namespace {

// The characters of a UTF-8 text; aborts on a byte that is not part of a valid character.
size_t CountCharacters(const std::string& text) {
  size_t count = 0;
  size_t position = 0;
  while (position < text.size()) {
    char32_t c = 0;
    FuzzCheck(DecodeUtf8(text, &position, &c), "the text is valid UTF-8");
    ++count;
  }
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput input(data, size);
  const int columns = input.TakeU8() % 100;  // below 2 is raised to 2
  const int rows = input.TakeU8() % 30;
  const size_t scrollback = input.TakeU8() % 8;
  ConsoleScreen screen(columns, rows, scrollback);
  while (!input.Empty()) {
    const size_t piece = 1 + input.TakeU8() % 64;
    const size_t limit = input.TakeU16() % 4096;
    const std::vector<uint8_t> bytes = input.TakeBytes(piece);
    screen.Feed(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    FuzzCheck(screen.scrollback_size() <= scrollback, "the scroll-back keeps its bound");
    FuzzCheck(CountCharacters(screen.Text(limit)) <= limit, "the text keeps its limit");
  }
  return 0;
}
