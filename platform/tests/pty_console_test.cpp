#include "platform/pty_console.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/process.h"
#include "platform/tests/console_test_support.h"

namespace {

using console_test::kGenerousMs;
using console_test::kProbe;
using console_test::WaitForEnd;
using console_test::WaitForText;

// A pseudo-terminal whose master side a console takes; the test plays the program on
// the slave side.
class Terminal {
 public:
  explicit Terminal(bool raw) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    EXPECT_GE(master, 0);
    char name[128] = {};
    EXPECT_EQ(grantpt(master), 0);
    EXPECT_EQ(unlockpt(master), 0);
    EXPECT_EQ(ptsname_r(master, name, sizeof name), 0);
    slave_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    EXPECT_GE(slave_, 0);
    if (raw) {
      termios modes{};
      EXPECT_EQ(tcgetattr(slave_, &modes), 0);
      cfmakeraw(&modes);
      EXPECT_EQ(tcsetattr(slave_, TCSANOW, &modes), 0);
    }
    console_ = PtyConsole::Start(master);
    EXPECT_NE(console_, nullptr);
  }
  ~Terminal() { CloseSlave(); }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  PtyConsole& console() { return *console_; }
  std::shared_ptr<PtyConsole> shared() { return console_; }
  int slave() const { return slave_; }
  void CloseSlave() {
    if (slave_ >= 0) close(slave_);
    slave_ = -1;
  }

  // Writes all of bytes as the program's output.
  void Print(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = write(slave_, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      ASSERT_GT(n, 0);
      done += static_cast<size_t>(n);
    }
  }

  // Reads what was typed until count bytes have come.
  std::string ReadTyped(size_t count) {
    std::string typed;
    char buffer[256];
    while (typed.size() < count) {
      pollfd ready = {slave_, POLLIN, 0};
      if (poll(&ready, 1, static_cast<int>(kGenerousMs)) != 1) break;
      const ssize_t n = read(slave_, buffer, std::min(sizeof buffer, count - typed.size()));
      if (n <= 0) break;
      typed.append(buffer, static_cast<size_t>(n));
    }
    return typed;
  }

 private:
  int slave_ = -1;
  std::shared_ptr<PtyConsole> console_;
};

// The engine on a terminal of the test's own ------------------------------------------------

TEST(PtyConsole, ShowsTheProgramsOutput) {
  Terminal terminal(false);
  terminal.Print("Quake 3 1.36\n\x1b[1;33mloading\x1b[0m map oa_dm1\n]");
  EXPECT_EQ(WaitForText(terminal.console(), "]"), "Quake 3 1.36\nloading map oa_dm1\n]");
}

struct TypingCase {
  const char* name;
  std::string typed;
  std::string received;  // what the program reads (its terminal in raw mode)
};

void PrintTo(const TypingCase& c, std::ostream* out) { *out << c.name; }

class PtyConsoleTyping : public testing::TestWithParam<TypingCase> {};

TEST_P(PtyConsoleTyping, TypesOnlyWhatAKeyboardUserMay) {
  Terminal terminal(true);
  ASSERT_EQ(terminal.console().Type(GetParam().typed + "END"), 1);
  const std::string expected = GetParam().received + "END";
  EXPECT_EQ(terminal.ReadTyped(expected.size()), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PtyConsoleTyping,
    testing::Values(
        TypingCase{"LineFeedIsTheEnterKey", "status\n", "status\r"},
        TypingCase{"TabIsKept", "a\tb", "a\tb"},
        TypingCase{"InterruptAndEndOfInputAreDropped", "\x03\x04\x1a\x1c" "x", "x"},
        TypingCase{"LineEditingKeysAreDropped", "ab\x7f\x08\x15\x17\x12\x16\x0f" "c", "abc"},
        TypingCase{"CarriageReturnAndEscapeAreDropped", "a\rb\x1b[A\x1b", "ab[A"},
        TypingCase{"NulIsDropped", std::string("a\0b", 3), "ab"},
        TypingCase{"Utf8IsKept", "Z\xc3\xbcrich \xe2\x82\xac", "Z\xc3\xbcrich \xe2\x82\xac"},
        TypingCase{"C1ControlsAreDropped", "a\xc2\x83\xc2\x9b" "b", "ab"},
        TypingCase{"InvalidUtf8IsDropped", "a\xff\xc3(\xed\xa0\x80\xe0\x80\xaf" "b", "a(b"}),
    [](const testing::TestParamInfo<TypingCase>& param) { return std::string(param.param.name); });

TEST(PtyConsole, NeverBlocksTheTypistWhenTheProgramDoesNotRead) {
  Terminal terminal(true);  // raw: the terminal takes input only until its buffer is full
  const std::string line(200, 'x');
  int accepted = 0;
  int refused = 0;
  for (int i = 0; i < 20000 && refused == 0; ++i) {
    if (terminal.console().Type(line) == 1) {
      ++accepted;
    } else {
      ++refused;
    }
  }
  EXPECT_EQ(refused, 1);  // the queue filled; typing was refused, not waited for
  EXPECT_GT(accepted, 0);
  // Still drained and still closable.
  terminal.Print("still here\n");
  EXPECT_THAT(WaitForText(terminal.console(), "still here"), testing::HasSubstr("still here"));
  terminal.console().Close();
  EXPECT_TRUE(terminal.console().ended());
  EXPECT_EQ(terminal.console().Type("x"), 0);
}

TEST(PtyConsole, DrainsAFloodWhileNobodyReadsTheText) {
  Terminal terminal(false);
  // A writer on the program's side; it blocks for ever unless the console drains. About
  // 350 kB: several times what the terminal itself holds (64 kB), far beyond the scroll-back.
  constexpr int kLines = 20000;
  std::thread writer([&terminal] {
    std::string block;
    for (int i = 0; i < kLines; ++i) block += "flood line " + std::to_string(i) + "\n";
    terminal.Print(block);
    terminal.Print("flood done\n");
  });
  writer.join();
  const std::string text = WaitForText(terminal.console(), "flood done\n");
  EXPECT_THAT(text, testing::EndsWith("flood line " + std::to_string(kLines - 1) + "\nflood done\n"));
  // The scroll-back keeps the newest lines only: the last 1023 of the flood, "flood done"
  // and the cursor's empty row fill the scroll-back and the window.
  EXPECT_THAT(text, testing::StartsWith("flood line " + std::to_string(kLines - 1023) + "\n"));
}

TEST(PtyConsole, EndsWhenTheProgramsSideCloses) {
  Terminal terminal(false);
  terminal.Print("last words\n");
  terminal.CloseSlave();
  WaitForEnd(terminal.console());
  EXPECT_TRUE(terminal.console().ended());
  EXPECT_EQ(terminal.console().Text(1000), "last words\n");  // all output was read first
  EXPECT_EQ(terminal.console().Type("x"), 0);
  terminal.console().Close();
  terminal.console().Close();  // twice is harmless
}

TEST(PtyConsole, CloseEndsTheEngineAndKeepsTheText) {
  std::shared_ptr<PtyConsole> console;
  {
    Terminal terminal(true);  // raw: what is typed is not echoed into the text
    terminal.Print("kept\r\n");
    WaitForText(terminal.console(), "kept");
    console = terminal.shared();
    ASSERT_EQ(console->Type("perhaps still waiting\n"), 1);
    console->Close();
    EXPECT_TRUE(console->ended());
    // The program's side sees the terminal hang up.
    pollfd hangup = {terminal.slave(), POLLIN, 0};
    ASSERT_EQ(poll(&hangup, 1, static_cast<int>(kGenerousMs)), 1);
    EXPECT_NE(hangup.revents & POLLHUP, 0);
  }
  EXPECT_EQ(console->Text(100), "kept\n");
  EXPECT_EQ(console->WaitForChange(0, 0), console->generation());
}

TEST(PtyConsole, ReadsAndTypesFromManyThreadsAtOnce) {
  Terminal terminal(true);  // raw: the typed bytes are not echoed between the lines
  std::thread printer([&terminal] {
    for (int i = 0; i < 2000; ++i) terminal.Print("line " + std::to_string(i) + "\r\n");
  });
  std::thread reader([&terminal] {
    for (int i = 0; i < 200; ++i) EXPECT_LE(terminal.console().Text(500).size(), 500u);
  });
  std::thread typist([&terminal] {
    for (int i = 0; i < 200; ++i) terminal.console().Type("x");
  });
  printer.join();
  reader.join();
  typist.join();
  EXPECT_THAT(WaitForText(terminal.console(), "line 1999\n"), testing::EndsWith("line 1999\n"));
}

// A Type racing a Close must not wake the engine through a descriptor that Close has
// closed already and whose number another open may have taken meanwhile (ThreadSanitizer
// reports such a write after the close). Nothing typed may reach anything after Close.
TEST(PtyConsole, TypingWhileClosingTouchesNoClosedDescriptor) {
  for (int round = 0; round < 200; ++round) {
    Terminal terminal(true);
    std::shared_ptr<PtyConsole> console = terminal.shared();
    std::thread typist([console] {
      while (console->Type("x") == 1) {
      }
    });
    console->Close();
    // Descriptors opened now take the numbers Close has given back.
    int reused[2] = {-1, -1};
    const int made = pipe2(reused, O_CLOEXEC | O_NONBLOCK);
    typist.join();
    ASSERT_EQ(made, 0);
    char stray = 0;
    EXPECT_EQ(read(reused[0], &stray, 1), -1) << "a late wake-up landed in another descriptor";
    close(reused[0]);
    close(reused[1]);
  }
}

// With a real program through CreateProcess -------------------------------------------------

class ConsoleProgram : public testing::Test {
 protected:
  void Start(const char* arguments, const std::string& firstWords) {
    ASSERT_EQ(CreateProcess(kProbe.c_str(), arguments, false, CREATE_NEW_CONSOLE, nullptr,
                            nullptr, nullptr, &info_),
              1);
    console_ = AttachProcessConsole(info_.dwProcessId);
    ASSERT_NE(console_, nullptr);
    ASSERT_THAT(WaitForText(*console_, firstWords), testing::HasSubstr(firstWords));
  }
  void TearDown() override {
    if (info_.hProcess == nullptr) return;
    TerminateProcess(info_.hProcess, 1);
    WaitForSingleObject(info_.hProcess, kGenerousMs);
    CloseHandle(info_.hProcess);
  }
  bool Running() { return WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT; }

  PROCESS_INFORMATION info_;
  std::shared_ptr<PtyConsole> console_;
};

TEST_F(ConsoleProgram, TypedLinesReachTheProgramAndItsAnswerShows) {
  Start(" echo", "ready");
  ASSERT_EQ(console_->Type("hello\n"), 1);
  // The terminal echoes the typed line, as a console shows what is typed.
  EXPECT_EQ(WaitForText(*console_, "echo: 68 65 6c 6c 6f\n"),
            "ready\nhello\necho: 68 65 6c 6c 6f\n");
}

TEST_F(ConsoleProgram, TypedControlCharactersNeverSignalTheProgram) {
  Start(" echo", "ready");
  // Interrupt, end of input, suspend, quit: each would end or stop the program (its
  // signals are at their defaults) if it reached the terminal.
  ASSERT_EQ(console_->Type("\x03\x04\x1a\x1c" "after\x03\n"), 1);
  EXPECT_THAT(WaitForText(*console_, "72\n"), testing::HasSubstr("\necho: 61 66 74 65 72\n"));
  EXPECT_TRUE(Running());
  ASSERT_EQ(console_->Type("quit\n"), 1);
  ASSERT_EQ(WaitForSingleObject(info_.hProcess, kGenerousMs), WAIT_OBJECT_0);
  uint32_t code = 99;
  EXPECT_EQ(GetExitCodeProcess(info_.hProcess, &code), 1);
  EXPECT_EQ(code, 0u);  // ended by its own "quit", not by a signal
}

TEST_F(ConsoleProgram, AFloodingProgramRunsOnWhileNobodyReads) {
  // About 380 kB, several times what the terminal holds: it can end only if its output
  // was drained all along.
  Start(" flood 20000", "flood");
  ASSERT_EQ(WaitForSingleObject(info_.hProcess, kGenerousMs), WAIT_OBJECT_0);
  WaitForEnd(*console_);
  const std::string text = console_->Text(1000000);
  EXPECT_THAT(text, testing::EndsWith("flood line 0019999\nflood done\n"));
  EXPECT_THAT(text, testing::StartsWith("flood line 0018977\n"));
  EXPECT_EQ(console_->Text(29), "flood done\n");  // the last two lines are 30
}

TEST_F(ConsoleProgram, AProgramThatStopsReadingDoesNotHangTheTypist) {
  Start(" ignore", "ignoring");
  const std::string line(100, 'y');
  int refused = 0;
  for (int i = 0; i < 20000 && refused == 0; ++i) {
    if (console_->Type(line + "\n") == 0) ++refused;
  }
  EXPECT_EQ(refused, 1);
  EXPECT_TRUE(Running());
  ASSERT_EQ(TerminateProcess(info_.hProcess, 9), 1);
  ASSERT_EQ(WaitForSingleObject(info_.hProcess, kGenerousMs), WAIT_OBJECT_0);
  WaitForEnd(*console_);
  EXPECT_TRUE(console_->ended());
}

}  // namespace
