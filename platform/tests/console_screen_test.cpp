#include "platform/console_screen.h"

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include <gtest/gtest.h>

// Every allocation of this test program is counted, so that a test can see a console
// that prints without a pause allocate nothing per line.
namespace {
std::atomic<size_t> g_allocations{0};
}  // namespace

// None of the three inlined: an optimiser that sees malloc() and free() behind them takes
// the pairs for mismatches.
[[gnu::noinline]] void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* block = std::malloc(size != 0 ? size : 1)) return block;
  throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* block) noexcept { std::free(block); }
[[gnu::noinline]] void operator delete(void* block, std::size_t) noexcept { std::free(block); }

namespace {

constexpr size_t kAll = 1000000;

std::string Screen(const std::string& bytes, int columns = 20, int rows = 5,
                   size_t scrollback = 100) {
  ConsoleScreen screen(columns, rows, scrollback);
  screen.Feed(bytes.data(), bytes.size());
  return screen.Text(kAll);
}

struct ScreenCase {
  const char* name;
  std::string output;  // what the program wrote (after the terminal's \n -> \r\n)
  std::string text;    // what the console shows
};

void PrintTo(const ScreenCase& c, std::ostream* out) { *out << c.name; }

class ConsoleScreenTest : public testing::TestWithParam<ScreenCase> {};

TEST_P(ConsoleScreenTest, ShowsWhatATerminalWould) {
  EXPECT_EQ(Screen(GetParam().output), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConsoleScreenTest,
    testing::Values(
        ScreenCase{"Empty", "", ""},
        ScreenCase{"LinesEndWithTheCursorsEmptyLine", "one\r\ntwo\r\n", "one\ntwo\n"},
        ScreenCase{"PartialLastLine", "one\r\n]", "one\n]"},
        ScreenCase{"CarriageReturnOverwrites", "progress 10%\rprogress 100%\r\n",
                   "progress 100%\n"},
        ScreenCase{"BackspaceOverwrites", "abc\b\bX\r\n", "aXc\n"},
        ScreenCase{"BackspaceStopsAtTheMargin", "\b\bab\r\n", "ab\n"},
        ScreenCase{"TabsStopEveryEightColumns", "a\tb\tc\r\n", "a       b       c\n"},
        ScreenCase{"TabStopsAtTheRightMargin", "a\t\t\t\tb", "a                  b"},
        ScreenCase{"ColoursAreSwallowed", "\x1b[1;31mred\x1b[0m" " plain\r\n", "red plain\n"},
        ScreenCase{"TitleStringsAreSwallowed",
                   "\x1b]0;title with ; and [\x07" "after \x1b]2;t2\x1b\\end\r\n", "after end\n"},
        ScreenCase{"DeviceControlStringsAreSwallowed", "a\x1bPq#0;2;0\x1b\\b\r\n", "ab\n"},
        ScreenCase{"PrivateModesAreSwallowed", "\x1b[?25l\x1b[?1049hx\x1b[>c\r\n", "x\n"},
        ScreenCase{"CharacterSetDesignationsAreSwallowed", "\x1b(Ba\x1b)0b\r\n", "ab\n"},
        ScreenCase{"ControlCharactersShowNothing", "a\x07\x0e\x0f\x7f" "b\r\n", "ab\n"},
        ScreenCase{"CancelAbandonsASequence", "a\x1b[12\x18" "b\r\n", "ab\n"},
        ScreenCase{"EraseToEndOfLine", "hello world\r\x1b[Kbye\r\n", "bye\n"},
        ScreenCase{"EraseWholeLine", "hello\x1b[2K\rX\r\n", "X\n"},
        ScreenCase{"EraseStartOfLine", "hello\x1b[3D\x1b[1K\r\n", "   lo\n"},
        ScreenCase{"CursorPosition", "\x1b[3;5Hx", "\n\n    x"},
        ScreenCase{"CursorPositionIsClamped", "\x1b[99;99Hx\x1b[1;1Hy",
                   "y\n\n\n\n                   x"},
        ScreenCase{"CursorUpAndOverwrite", "one\r\ntwo\r\n\x1b[2AONE\x1b[2B\r", "ONE\ntwo\n"},
        ScreenCase{"ClearScreenKeepsTheScrollback",
                   "1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n\x1b[2J\x1b[Hnew", "1\n2\nnew"},
        ScreenCase{"EraseScrollback", "1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n\x1b[3J", "3\n4\n5\n6\n"},
        ScreenCase{"DeleteAndInsertCharacters", "abcdef\r\x1b[2P\x1b[C\x1b[3@\r\n",
                   "c   def\n"},
        ScreenCase{"EraseCharacters", "abcdef\r\x1b[2C\x1b[2X\r\n", "ab  ef\n"},
        ScreenCase{"LongLinesWrapIntoOneLine",
                   "0123456789012345678901234\r\nnext\r\n",
                   "0123456789012345678901234\nnext\n"},
        ScreenCase{"ALineOfExactlyTheWidthIsNotJoined",
                   "01234567890123456789\r\nnext\r\n", "01234567890123456789\nnext\n"},
        ScreenCase{"CarriageReturnAtTheMarginDoesNotWrap",
                   "01234567890123456789\rX", "X1234567890123456789"},
        ScreenCase{"Utf8", "Z\xc3\xbcrich \xe2\x82\xac \xf0\x9f\x98\x80\r\n",
                   "Z\xc3\xbcrich \xe2\x82\xac \xf0\x9f\x98\x80\n"},
        ScreenCase{"InvalidUtf8ReadsAsLatin1", "caf\xe9 \xff!\r\n",
                   "caf\xc3\xa9 \xc3\xbf!\n"},
        ScreenCase{"BrokenUtf8SequenceKeepsTheNextCharacter", "\xe2\x82x\r\n",
                   "\xc3\xa2x\n"},  // 0x82 is a C1 control: shows nothing
        ScreenCase{"OverlongUtf8IsNotASlash", "\xc0\xaf\r\n", "\xc3\x80\xc2\xaf\n"},
        ScreenCase{"C1ControlsShowNothing", "a\xc2\x9b" "31mb\r\n", "a31mb\n"},
        ScreenCase{"HugeParametersAreClamped", "\x1b[99999999999999999999Cx",
                   "                   x"},
        ScreenCase{"ReverseIndexAtTheTopScrollsDown", "one\r\x1bMtop", "top\none"},
        ScreenCase{"SaveAndRestoreCursor", "ab\x1b" "7\r\n\r\nc\x1b" "8d", "abd\n\nc"},
        ScreenCase{"ResetClearsTheScreen", "junk\x1b" "cclean", "clean"},
        ScreenCase{"InsertLinesPushTheBottomRowsOut", "1\r\n2\r\n3\r\n4\r\n5\x1b[2;1H\x1b[2Lnew",
                   "1\nnew\n\n2\n3"},
        ScreenCase{"DeleteLinesBringBlankRowsIn", "1\r\n2\r\n3\r\n4\r\n5\x1b[2;1H\x1b[2Mnew",
                   "1\nnew\n5"},
        ScreenCase{"ScrollUpIntoTheScrollbackAndDown", "1\r\n2\r\n3\x1b[2Sx\x1b[1T",
                   "1\n2\n\n3\n\n x"}),
    [](const testing::TestParamInfo<ScreenCase>& param) { return std::string(param.param.name); });

TEST(ConsoleScreen, PutsSplitCharactersAndSequencesTogether) {
  const std::string output = "\x1b[1;32mgr\xc3\xbcn\x1b]0;t\x07 ok\r\n";
  for (size_t step = 1; step <= 3; ++step) {
    ConsoleScreen screen(20, 5, 10);
    for (size_t i = 0; i < output.size(); i += step) {
      screen.Feed(output.data() + i, std::min(step, output.size() - i));
    }
    EXPECT_EQ(screen.Text(kAll), "gr\xc3\xbcn ok\n") << "step " << step;
  }
}

TEST(ConsoleScreen, KeepsABoundedScrollbackOfTheNewestLines) {
  ConsoleScreen screen(20, 5, 10);
  std::string output;
  for (int i = 0; i < 1000; ++i) output += "line " + std::to_string(i) + "\r\n";
  screen.Feed(output.data(), output.size());
  EXPECT_EQ(screen.scrollback_size(), 10u);
  std::string expected;
  for (int i = 986; i < 1000; ++i) expected += "line " + std::to_string(i) + "\n";
  EXPECT_EQ(screen.Text(kAll), expected);
}

TEST(ConsoleScreen, JoinsALineThatWrappedIntoTheScrollback) {
  ConsoleScreen screen(10, 2, 10);
  const std::string output = "abcdefghijKLMNOPQRSTuv\r\nx\r\ny\r\n";
  screen.Feed(output.data(), output.size());
  EXPECT_EQ(screen.Text(kAll), "abcdefghijKLMNOPQRSTuv\nx\ny\n");
}

TEST(ConsoleScreen, KeepsWrappedLinesWholeAsTheScrollbackGoesRound) {
  ConsoleScreen screen(10, 2, 3);
  std::string output;
  // Each line takes two rows; twelve rows leave through a scroll-back of three.
  for (int i = 0; i < 7; ++i) output += "line" + std::to_string(i) + "abcdefghij\r\n";
  screen.Feed(output.data(), output.size());
  EXPECT_EQ(screen.scrollback_size(), 3u);
  EXPECT_EQ(screen.Text(kAll), "line5abcdefghij\nline6abcdefghij\n");
  const std::string clear = "\x1b[3J";
  screen.Feed(clear.data(), clear.size());
  EXPECT_EQ(screen.scrollback_size(), 0u);
  const std::string next = "next\r\n";  // the ring starts again
  screen.Feed(next.data(), next.size());
  EXPECT_EQ(screen.scrollback_size(), 1u);
  EXPECT_EQ(screen.Text(kAll), "fghij\nnext\n");
}

TEST(ConsoleScreen, AllocatesNothingPerLineOnceItsScrollbackIsFull) {
  ConsoleScreen screen(80, 25, 1000);
  std::string lines;
  for (int i = 0; i < 2000; ++i) lines += "flooding " + std::to_string(i) + "\r\n";
  screen.Feed(lines.data(), lines.size());  // the scroll-back fills up
  const size_t before = g_allocations.load();
  for (int round = 0; round < 5; ++round) screen.Feed(lines.data(), lines.size());
  EXPECT_EQ(g_allocations.load() - before, 0u);
  EXPECT_EQ(screen.scrollback_size(), 1000u);
  EXPECT_EQ(screen.Text(15), "flooding 1999\n");
}

TEST(ConsoleScreen, CutsTheTextAtALineStartWithinTheLimit) {
  ConsoleScreen screen(20, 5, 10);
  const std::string output = "first\r\nsecond\r\nthird\r\n";
  screen.Feed(output.data(), output.size());
  EXPECT_EQ(screen.Text(14), "second\nthird\n");
  EXPECT_EQ(screen.Text(13), "second\nthird\n");  // exactly fits
  EXPECT_EQ(screen.Text(12), "third\n");
  EXPECT_EQ(screen.Text(4), "ird\n");             // no whole line fits: the tail
  EXPECT_EQ(screen.Text(0), "");
}

TEST(ConsoleScreen, CountsCharactersNotBytesForTheLimit) {
  ConsoleScreen screen(20, 5, 10);
  const std::string output = "\xc3\xa4\xc3\xb6\r\n\xc3\xbc\r\n";  // "äö", "ü"
  screen.Feed(output.data(), output.size());
  EXPECT_EQ(screen.Text(5), "\xc3\xa4\xc3\xb6\n\xc3\xbc\n");
  EXPECT_EQ(screen.Text(4), "\xc3\xbc\n");
}

TEST(ConsoleScreen, SurvivesEverySingleByteAndSequenceOfThem) {
  // Every byte value in every parser state: nothing may crash or leave the screen.
  ConsoleScreen screen(4, 2, 3);
  const std::string starts[] = {"", "\x1b", "\x1b[", "\x1b[1;", "\x1b[?", "\x1b]", "\x1bP",
                                "\x1b(", "\xe2", "\xf0\x9f"};
  for (const std::string& start : starts) {
    for (int byte = 0; byte < 256; ++byte) {
      std::string input = start + static_cast<char>(byte) + "\x1b[9999;9999H\x1b[9999A" +
                          "\x1b[9999L\x1b[9999M\x1b[9999@\x1b[9999P\x1b[9999S\x1b[9999T\x18";
      screen.Feed(input.data(), input.size());
    }
  }
  const std::string tail = "\x1b\\\x1b" "c" "ok";
  screen.Feed(tail.data(), tail.size());
  EXPECT_EQ(screen.Text(kAll).substr(screen.Text(kAll).size() - 2), "ok");
}

}  // namespace
