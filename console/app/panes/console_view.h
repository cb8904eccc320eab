// CConsoleView: the console pane above the properties and players panes. It shows the
// console text of the selected running game server, or the agent log of the selected
// host, with one input line after that text. Enter sends the line (the game server's
// console, or the agent's own); Up and Down walk the last 20 sent lines; F8 finds the next
// sent line that begins with what was typed.
//
// The text in front of the input line is output: no key, selection, paste, drop or
// middle-click paste changes it. A refresh replaces the output and keeps what is being
// typed; it never takes the keyboard focus from another pane. The input line holds at
// most what one console request carries (with its line feed); further characters are
// refused with a beep, never cut off unseen.
//
// The input line always starts a line of its own, so a last output line without its line
// feed stays visible above it.
//
// Editable: green on black; read-only (stopped game server, host not logged on): black on
// the button face colour. Object name "consoleView".
//
// UI thread only.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include <QPlainTextEdit>
#include <QString>

class CPaneHost;

inline constexpr int kConsoleHistoryLimit = 20;

class CConsoleView : public QPlainTextEdit {
  Q_OBJECT

 public:
  // host (must outlive the view) shows the selection and sends Enter's line; with none the
  // pane stands alone: it shows what it is given and sends through SetSender alone.
  explicit CConsoleView(CPaneHost* host, QWidget* parent = nullptr);

  // Chooses the text and the state from the selection (the document's view update).
  void OnUpdate();
  // Replaces the output and keeps the input line.
  void SetText(const QString& text);
  // Shows a text whole, without an input line (the read-only states' messages).
  void ShowMessage(const QString& text);

  QString GetInputLine() const;
  QString GetOutputText() const { return output_; }
  const std::deque<QString>& GetHistory() const { return history_; }
  // Where Enter's line goes (the document's WriteConsole unless a test sets another).
  void SetSender(std::function<void(const std::string&)> sender) { sender_ = std::move(sender); }

  // The longest input line: the console request's text less the line feed.
  static int MaxInputLength();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void inputMethodEvent(QInputMethodEvent* event) override;
  void insertFromMimeData(const QMimeData* source) override;
  bool canInsertFromMimeData(const QMimeData* source) const override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  int InputStart() const;
  // Whether the selection (or the caret) lies wholly in the input line.
  bool SelectionInInput() const;
  void ReplaceInput(const QString& text);
  // Inserts text at the caret when it keeps the input line within its limit.
  bool InsertInput(const QString& text);
  void SendInput();
  void SearchHistory();
  void ApplyColours(bool editable);

  CPaneHost* host_;
  QString output_;
  QString searchPrefix_;
  std::deque<QString> history_;  // newest first
  int browse_ = -1;
  int searchPosition_ = 0;
  bool searchActive_ = false;
  bool showingMessage_ = false;  // the text is a message: there is no input line
  std::function<void(const std::string&)> sender_;
};
