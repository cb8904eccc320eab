// CAgentLog: the line count, the 40-line window, the byte bound and many writers at once;
// EscapeLogText.

#include "agent/agent_log.h"

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testing/test_console.h"

namespace {

TEST(AgentLog, CountLinesCountsAnUnfinishedLastLine) {
  struct Case {
    const char* text;
    size_t lines;
  };
  const Case cases[] = {{nullptr, 0}, {"", 0},      {"a", 1},        {"a\n", 1},  {"\n", 1},
                        {"\n\n", 2},  {"a\nb", 2}, {"a\nb\n", 2},  {"a\n\nb", 3}};
  for (const Case& c : cases) {
    EXPECT_EQ(CAgentLog::CountLines(c.text), c.lines) << (c.text != nullptr ? c.text : "(null)");
  }
}

TEST(AgentLog, KeepsTheNewestFortyLinesWhole) {
  CAgentLog log;
  for (int i = 0; i < 45; ++i) log.Printf("event line %d\n", i);
  std::vector<std::string> lines = LogLines(log.GetText());
  ASSERT_EQ(lines.size(), 40u);
  EXPECT_EQ(lines.front(), "event line 5\n");
  EXPECT_EQ(lines.back(), "event line 44\n");

  // A full log that takes one more line keeps its newest 39 and the new one.
  log.Append("one more\n");
  lines = LogLines(log.GetText());
  ASSERT_EQ(lines.size(), 40u);
  EXPECT_EQ(lines.front(), "event line 6\n");
  EXPECT_EQ(lines.back(), "one more\n");

  // A text of several lines makes room for all of them at once.
  log.Append("a\nb\nc\n");
  lines = LogLines(log.GetText());
  ASSERT_EQ(lines.size(), 40u);
  EXPECT_EQ(lines.front(), "event line 9\n");
  EXPECT_EQ(lines[37], "a\n");
}

TEST(AgentLog, ATextOfMoreThanFortyLinesKeepsItsNewest) {
  CAgentLog log;
  log.Append("old\n");
  std::string text;
  for (int i = 0; i < 50; ++i) text += "text line " + std::to_string(i) + "\n";
  log.Append(text.c_str());
  const std::vector<std::string> lines = LogLines(log.GetText());
  ASSERT_EQ(lines.size(), 40u);
  EXPECT_EQ(lines.front(), "text line 10\n");
  EXPECT_EQ(lines.back(), "text line 49\n");
}

TEST(AgentLog, StaysWithinItsAreaDroppingWholeOldLines) {
  CAgentLog log;
  // Forty lines of 120 bytes would need 4800 bytes.
  for (int i = 0; i < 40; ++i) {
    log.Printf("%03d %s\n", i, std::string(115, 'x').c_str());
  }
  const std::string text = log.GetText();
  EXPECT_LE(text.size(), kAgentLogTextSize - 1);
  const std::vector<std::string> lines = LogLines(text);
  ASSERT_FALSE(lines.empty());
  for (const std::string& line : lines) EXPECT_EQ(line.size(), 120u) << line;
  EXPECT_EQ(lines.back().substr(0, 4), "039 ");
  EXPECT_EQ(lines.size(), (kAgentLogTextSize - 1) / 120);

  // Text longer than the whole area keeps its newest bytes and nothing older.
  std::string huge(2 * kAgentLogTextSize, 'y');
  huge.back() = 'z';
  log.Append(huge.c_str());
  const std::string after = log.GetText();
  EXPECT_EQ(after.size(), kAgentLogTextSize - 1);
  EXPECT_EQ(after.back(), 'z');
  EXPECT_EQ(after.find('\n'), std::string::npos);
}

TEST(AgentLog, PrintfCutsItsTextInsteadOfOverrunning) {
  CAgentLog log;
  const std::string big(5000, 'p');
  log.Printf("%s", big.c_str());
  EXPECT_EQ(log.GetText(), std::string(kAgentLogPrintfRoom, 'p'));
}

TEST(AgentLog, ClearAndDropOldestLines) {
  CAgentLog log;
  log.Append("one\ntwo\nthree\nunfinished");
  log.DropOldestLines(2);
  EXPECT_EQ(log.GetText(), "three\nunfinished");
  log.DropOldestLines(5);
  EXPECT_EQ(log.GetText(), "");
  log.Append("again\n");
  log.Clear();
  EXPECT_EQ(log.GetText(), "");
}

TEST(AgentLog, ManyWritersLeaveWholeLinesOnly) {
  CAgentLog log;
  std::vector<std::thread> writers;
  for (int t = 0; t < 8; ++t) {
    writers.emplace_back([&log, t] {
      for (int i = 0; i < 500; ++i) log.Printf("writer %d line %d\n", t, i);
    });
  }
  for (std::thread& writer : writers) writer.join();
  const std::vector<std::string> lines = LogLines(log.GetText());
  EXPECT_EQ(lines.size(), 40u);
  for (const std::string& line : lines) {
    int writer = -1;
    int number = -1;
    EXPECT_EQ(std::sscanf(line.c_str(), "writer %d line %d\n", &writer, &number), 2) << line;
  }
}

TEST(AgentLog, EscapedTextNeitherEndsNorForgesALine) {
  const struct {
    const char* text;
    const char* escaped;
  } cases[] = {
      {"alice", "alice"},
      {"", ""},
      {nullptr, ""},
      {"x\n'admin' logged on.", "x\\n'admin' logged on."},
      {"a\rb\tc\\d", "a\\rb\\tc\\\\d"},
      {"\x01\x1f\x7f", "\\x01\\x1F\\x7F"},
      {"caf\xe9", "caf\xe9"},  // Latin-1 text stays
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EscapeLogText(c.text), c.escaped) << (c.text != nullptr ? c.text : "(null)");
  }
}

}  // namespace
