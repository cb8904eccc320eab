// The console pane on its own: typing, Enter, the 20-line history, F8, and the output in
// front of the input line that no key, selection or paste may change. The lines that
// Enter sends are caught by the test; the pane against the real agent is in
// panes_test.cpp.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QMimeData>
#include <QTest>

#include "console/app/panes/console_view.h"
#include "console/app/tests/gui_support.h"

namespace {

using namespace gui_test;

class ConsolePane : public ::testing::Test {
 protected:
  void SetUp() override {
    view_ = std::make_unique<CConsoleView>(nullptr);  // on its own, without a frame
    view_->SetSender([this](const std::string& line) { sent_.push_back(line); });
    view_->setReadOnly(false);
    view_->setEnabled(true);
    view_->resize(400, 200);
    view_->show();
    view_->setFocus();
    view_->SetText("first line\nsecond line\n");
    Settle();
  }

  void Type(const QString& text) { QTest::keyClicks(view_.get(), text); }
  void Key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(view_.get(), key, modifiers);
  }
  void SendLine(const QString& text) {
    Type(text);
    Key(Qt::Key_Return);
  }
  QString Output() const { return view_->toPlainText().left(view_->toPlainText().size() -
                                                             view_->GetInputLine().size()); }

  std::unique_ptr<CConsoleView> view_;
  std::vector<std::string> sent_;
};

TEST_F(ConsolePane, EnterSendsTheLineWithALineFeedAndEmptiesTheInput) {
  SendLine("status");
  ASSERT_EQ(sent_, std::vector<std::string>{"status\n"});
  EXPECT_EQ(view_->GetInputLine(), "");
  EXPECT_TRUE(view_->toPlainText().startsWith("first line\nsecond line\n"));
  Key(Qt::Key_Return);
  EXPECT_EQ(sent_.back(), "\n") << "an empty line is sent too";
  EXPECT_EQ(view_->GetHistory().front(), "") << "and kept";
}

TEST_F(ConsolePane, HistoryKeepsTheNewestTwentyAndUpDownWalkIt) {
  Key(Qt::Key_Up);
  EXPECT_EQ(view_->GetInputLine(), "") << "an empty history";
  for (int i = 1; i <= 21; ++i) SendLine(QString("cmd%1").arg(i));
  ASSERT_EQ(view_->GetHistory().size(), 20u);
  EXPECT_EQ(view_->GetHistory().front(), "cmd21");
  EXPECT_EQ(view_->GetHistory().back(), "cmd2");
  Key(Qt::Key_Up);
  EXPECT_EQ(view_->GetInputLine(), "cmd21");
  for (int i = 0; i < 30; ++i) Key(Qt::Key_Up);
  EXPECT_EQ(view_->GetInputLine(), "cmd2") << "the oldest stays";
  for (int i = 0; i < 19; ++i) Key(Qt::Key_Down);
  EXPECT_EQ(view_->GetInputLine(), "cmd21");
  Key(Qt::Key_Down);
  EXPECT_EQ(view_->GetInputLine(), "") << "below the newest: empty";
}

TEST_F(ConsolePane, F8FindsLinesThatBeginWithTheTypedTextInTurn) {
  for (const char* line : {"quit", "status", "stop"}) SendLine(line);  // newest: stop
  Type("st");
  Key(Qt::Key_F8);
  EXPECT_EQ(view_->GetInputLine(), "stop");
  Key(Qt::Key_F8);
  EXPECT_EQ(view_->GetInputLine(), "status");
  Key(Qt::Key_F8);
  EXPECT_EQ(view_->GetInputLine(), "stop");
  // Another key ends the search; a prefix that matches nothing changes nothing.
  Key(Qt::Key_End);
  view_->SetText("first line\n");
  Key(Qt::Key_Down);
  Type("xyz");
  Key(Qt::Key_F8);
  EXPECT_EQ(view_->GetInputLine(), "xyz");
}

TEST_F(ConsolePane, OutputCannotBeChangedByKeysSelectionsOrPastes) {
  const QString output = "first line\nsecond line\n";
  Type("abc");
  // The caret in the output: typing and Backspace act on the input line, Delete at its
  // end changes nothing; the output stays.
  QTextCursor cursor = view_->textCursor();
  cursor.setPosition(3);
  view_->setTextCursor(cursor);
  Type("zz");
  EXPECT_EQ(view_->toPlainText(), output + "abczz");
  for (int i = 0; i < 2; ++i) {
    cursor.setPosition(3);
    view_->setTextCursor(cursor);
    Key(Qt::Key_Backspace);
  }
  cursor.setPosition(3);
  view_->setTextCursor(cursor);
  Key(Qt::Key_Delete);
  EXPECT_EQ(view_->toPlainText(), output + "abc");
  // A selection from the output into the input: neither typing nor cutting replaces it.
  cursor.setPosition(5);
  cursor.setPosition(view_->toPlainText().size() - 1, QTextCursor::KeepAnchor);
  view_->setTextCursor(cursor);
  Type("q");
  Key(Qt::Key_X, Qt::ControlModifier);
  Key(Qt::Key_Backspace);
  EXPECT_EQ(view_->toPlainText(), output + "abc");
  // Backspace and Left at the start of the input line do nothing; Ctrl+Backspace neither.
  view_->SetText(output);
  cursor = view_->textCursor();
  cursor.setPosition(output.size());
  view_->setTextCursor(cursor);
  Key(Qt::Key_Backspace);
  Key(Qt::Key_Backspace, Qt::ControlModifier);
  Key(Qt::Key_Left);
  EXPECT_EQ(view_->toPlainText(), output + "abc");
  EXPECT_EQ(view_->textCursor().position(), output.size());
  // A paste goes into the input line, wherever the caret was; several lines are refused.
  QApplication::clipboard()->setText("pasted");
  cursor.setPosition(2);
  view_->setTextCursor(cursor);
  Key(Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(view_->toPlainText(), output + "abcpasted") << "caret in the output";
  QApplication::clipboard()->setText("one\ntwo");
  Key(Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(view_->toPlainText(), output + "abcpasted");
  // Copying from the output is fine.
  cursor.setPosition(0);
  cursor.setPosition(5, QTextCursor::KeepAnchor);
  view_->setTextCursor(cursor);
  Key(Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QApplication::clipboard()->text(), "first");
  EXPECT_EQ(view_->toPlainText(), output + "abcpasted");
}

// Keys typed while the caret (or a selection for copying) lies in the older output are
// not lost: they go to the end of the input line, as if it had had the caret.
TEST_F(ConsolePane, KeysTypedInTheOutputReachTheInputLine) {
  const QString output = "first line\nsecond line\n";
  Type("st");
  QTextCursor cursor = view_->textCursor();
  cursor.setPosition(4);
  view_->setTextCursor(cursor);
  Type("at");
  EXPECT_EQ(view_->GetInputLine(), "stat");
  cursor.setPosition(0);
  cursor.setPosition(5, QTextCursor::KeepAnchor);
  view_->setTextCursor(cursor);
  Type("us");
  EXPECT_EQ(view_->GetInputLine(), "status");
  EXPECT_EQ(view_->toPlainText(), output + "status") << "the output stays as it was";
  // Enter with the caret in the output sends the input line.
  cursor.setPosition(1);
  view_->setTextCursor(cursor);
  Key(Qt::Key_Return);
  EXPECT_EQ(sent_, std::vector<std::string>{"status\n"});
  EXPECT_EQ(view_->GetInputLine(), "");
  // Moving and copying in the output stay there.
  cursor.setPosition(1);
  view_->setTextCursor(cursor);
  Key(Qt::Key_Right);
  EXPECT_EQ(view_->textCursor().position(), 2);
}

TEST_F(ConsolePane, InputUpToTheRequestsLimitAndNoFurther) {
  const QString longest(CConsoleView::MaxInputLength(), 'a');
  QApplication::clipboard()->setText(longest);
  Key(Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(view_->GetInputLine(), longest);
  Type("b");
  EXPECT_EQ(view_->GetInputLine(), longest) << "refused, not cut later";
  Key(Qt::Key_Return);
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0].size(), longest.size() + 1) << "the whole line and its line feed";
}

TEST_F(ConsolePane, ARefreshKeepsTheTypedTextAndTheFocusStaysWhereItIs) {
  Type("sta");
  QLineEdit elsewhere;
  elsewhere.show();
  elsewhere.setFocus();
  Settle();
  view_->SetText("first line\nsecond line\nthird line\npartial");
  Settle();
  EXPECT_EQ(view_->GetInputLine(), "sta") << "on the new last line";
  EXPECT_TRUE(view_->toPlainText().startsWith("first line\nsecond line\nthird line\n"));
  EXPECT_TRUE(view_->toPlainText().contains("third line\npartial\nsta"))
      << "a last line without its line feed stays above the input line";
  EXPECT_FALSE(view_->hasFocus()) << "a refresh does not take the focus";
}

}  // namespace
