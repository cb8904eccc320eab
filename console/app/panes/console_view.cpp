#include "console/app/panes/console_view.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>

#include "widgets/ansi_text.h"
#include "console/app/base/command_ids.h"
#include "console/app/panes/pane_host.h"
#include "console/app/base/string_table.h"
#include "console/app/panes/selection_model.h"
#include "shared/protocol_records.h"

namespace {

// Keys that only move the caret, select or copy: they may go anywhere, output included.
bool IsReadingKey(QKeyEvent* event) {
  if (event->matches(QKeySequence::Copy) || event->matches(QKeySequence::SelectAll)) return true;
  switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Home:
    case Qt::Key_End:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_Meta:
      return true;
    default:
      return false;
  }
}

// Pasted text for the one input line: trailing line breaks dropped; "" when a line break
// remains inside (several commands are not pasted as one).
bool PastableLine(QString text, QString* line) {
  while (text.endsWith('\n') || text.endsWith('\r')) text.chop(1);
  if (text.contains('\n') || text.contains('\r')) return false;
  *line = text;
  return true;
}

// The output as the pane shows it in front of the input line.
QString ShownOutput(const QString& output) {
  return output.isEmpty() || output.endsWith('\n') ? output : output + '\n';
}

// Keys that put text into the input line or send it: characters without Ctrl or Alt,
// Backspace, Enter and the paste.
bool TypesIntoInput(QKeyEvent* event) {
  if (event->matches(QKeySequence::Paste)) return true;
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Backspace:
      return (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier)) == 0;
    default:
      break;
  }
  if ((event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) != 0) {
    return false;
  }
  const QString text = event->text();
  return !text.isEmpty() && text.at(0).isPrint();
}

}  // namespace

CConsoleView::CConsoleView(CPaneHost* host, QWidget* parent) : QPlainTextEdit(parent), host_(host) {
  setObjectName("consoleView");
  QFont font("Courier New", 9);
  font.setStyleHint(QFont::Monospace);
  setFont(font);
  setUndoRedoEnabled(false);  // an undo could bring back text in front of the input
  setAcceptDrops(false);
  setLineWrapMode(QPlainTextEdit::NoWrap);
  setFocusPolicy(Qt::ClickFocus);
  sender_ = [this](const std::string& line) {
    CPaneCommands* commands = host_ != nullptr ? host_->Commands() : nullptr;
    if (commands != nullptr) commands->WriteConsole(commands->SelectedUnit(), {line});
  };
  setEnabled(false);
  ApplyColours(false);
  // The console of the selection, whenever what it shows changes.
  if (host_ != nullptr) connect(&host_->Selection(), &CSelectionModel::SelectionUpdated, this, &CConsoleView::OnUpdate);
}

int CConsoleView::MaxInputLength() { return static_cast<int>(kMaxConsoleCommandText) - 1; }

int CConsoleView::InputStart() const {
  const QTextBlock last = document()->lastBlock();
  return last.position();
}

QString CConsoleView::GetInputLine() const {
  return showingMessage_ ? QString() : document()->lastBlock().text();
}

bool CConsoleView::SelectionInInput() const {
  const QTextCursor cursor = textCursor();
  return cursor.selectionStart() >= InputStart();
}

void CConsoleView::ApplyColours(bool editable) {
  QPalette colours = palette();
  const QColor face = QApplication::palette().color(QPalette::Button);
  for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    colours.setColor(group, QPalette::Base, editable ? QColor(0, 0, 0) : face);
    colours.setColor(group, QPalette::Text, editable ? QColor(0, 255, 0) : QColor(0, 0, 0));
  }
  setPalette(colours);
}

void CConsoleView::SetText(const QString& text) {
  const QString input = GetInputLine();
  QString output = text;
  output.remove('\r');
  // The input line starts on a line of its own: a last output line without its line feed
  // (a prompt, a line still being written) stays visible above it.
  const QString shown = ShownOutput(output);
  if (!showingMessage_ && output == output_ && toPlainText() == shown + input) return;
  showingMessage_ = false;
  output_ = output;
  const QTextCursor before = textCursor();
  const int inputOffset = before.position() - InputStart();
  setPlainText(shown + input);
  QTextCursor cursor = textCursor();
  cursor.movePosition(QTextCursor::End);
  // A caret inside the input line stays where it was in the typed text.
  if (inputOffset >= 0 && inputOffset < input.size()) {
    cursor.setPosition(InputStart() + inputOffset);
  }
  setTextCursor(cursor);
  ensureCursorVisible();
}

void CConsoleView::ShowMessage(const QString& text) {
  if (showingMessage_ && output_ == text) return;
  output_ = text;
  showingMessage_ = true;
  setPlainText(text);
}

void CConsoleView::ReplaceInput(const QString& text) {
  QTextCursor cursor = textCursor();
  cursor.setPosition(InputStart());
  cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
  cursor.insertText(text.left(MaxInputLength()));
  setTextCursor(cursor);
  ensureCursorVisible();
}

bool CConsoleView::InsertInput(const QString& text) {
  QTextCursor cursor = textCursor();
  if (cursor.selectionStart() < InputStart()) {
    cursor.clearSelection();
    cursor.movePosition(QTextCursor::End);
  }
  const int selected = cursor.selectionEnd() - cursor.selectionStart();
  if (GetInputLine().size() - selected + text.size() > MaxInputLength()) {
    QApplication::beep();
    return false;
  }
  cursor.insertText(text);
  setTextCursor(cursor);
  return true;
}

void CConsoleView::OnUpdate() {
  if (host_ == nullptr) return;
  const CSelectionModel& selection = host_->Selection();
  const std::shared_ptr<CGameServerItem> server = selection.GetSelectedGameServer();
  const std::shared_ptr<CZentavelServer> host = selection.GetSelectedHost();
  if (server != nullptr) {
    if (server->GetState() == 0) {
      ShowMessage(LoadConsoleString(IDS_NOT_RUNNING));
      setReadOnly(true);
      setEnabled(false);
      ApplyColours(false);
      return;
    }
    SetText(FromAnsi(server->GetConsoleText()));
  } else if (host == nullptr) {
    SetText(QString());
    setEnabled(false);
    ApplyColours(false);
    return;
  } else if (!host->IsLoggedOn()) {
    ShowMessage(LoadConsoleString(IDS_NOT_LOGGED_ON));
    setReadOnly(true);
    setEnabled(false);
    ApplyColours(false);
    return;
  } else {
    SetText(FromAnsi(host->GetAgentLog()));
  }
  setReadOnly(false);
  setEnabled(true);
  ApplyColours(true);
}

void CConsoleView::SendInput() {
  const QString line = GetInputLine();
  history_.push_front(line);
  if (static_cast<int>(history_.size()) > kConsoleHistoryLimit) history_.pop_back();
  ReplaceInput(QString());
  // The pane shows the former output and a new empty input line; the game's answer comes
  // with the refresh that the send queues.
  SetText(ShownOutput(output_) + "\n");
  if (sender_) sender_(ToAnsi(line) + "\n");
}

void CConsoleView::SearchHistory() {
  if (history_.empty()) return;
  const int count = static_cast<int>(history_.size());
  int index = searchPosition_ % count;
  for (int step = 0; step < count; ++step) {
    const QString& entry = history_[static_cast<size_t>(index)];
    if (entry.left(searchPrefix_.size()).compare(searchPrefix_, Qt::CaseInsensitive) == 0 &&
        entry.size() >= searchPrefix_.size()) {
      searchPosition_ = (index + 1) % count;
      ReplaceInput(entry);
      return;
    }
    index = (index + 1) % count;
  }
}

void CConsoleView::keyPressEvent(QKeyEvent* event) {
  if (isReadOnly() || !isEnabled()) {
    QPlainTextEdit::keyPressEvent(event);
    return;
  }
  QTextCursor cursor = textCursor();
  const int start = InputStart();
  const int key = event->key();
  if (key != Qt::Key_F8) searchActive_ = false;
  if (cursor.selectionEnd() < start) {
    if (TypesIntoInput(event)) {
      // The caret lies in the output: what is typed goes to the end of the input line, as
      // if it had the caret there.
      cursor.clearSelection();
      cursor.movePosition(QTextCursor::End);
      setTextCursor(cursor);
    } else {
      // Moving and copying stay in the output; other keys change nothing there.
      if ((event->modifiers() & Qt::ControlModifier) == 0 && !IsReadingKey(event)) {
        QApplication::beep();
      }
      if (IsReadingKey(event)) QPlainTextEdit::keyPressEvent(event);
      return;
    }
  }
  const bool atStart = !cursor.hasSelection() && cursor.position() == start;
  switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      SendInput();
      return;
    case Qt::Key_Up:
      if (event->modifiers() == Qt::NoModifier) {
        if (!history_.empty()) {
          browse_ = std::min(browse_ + 1, static_cast<int>(history_.size()) - 1);
          ReplaceInput(history_[static_cast<size_t>(browse_)]);
        }
        return;
      }
      break;
    case Qt::Key_Down:
      if (event->modifiers() == Qt::NoModifier) {
        if (!history_.empty()) {
          browse_ = std::max(browse_ - 1, -1);
          ReplaceInput(browse_ >= 0 ? history_[static_cast<size_t>(browse_)] : QString());
        }
        return;
      }
      break;
    case Qt::Key_F8:
      if (!searchActive_) {
        searchPrefix_ = GetInputLine();
        searchPosition_ = 0;
      }
      searchActive_ = true;
      SearchHistory();
      return;
    case Qt::Key_Left:
    case Qt::Key_Backspace:
      if (atStart) return;
      break;
    default:
      break;
  }
  if (IsReadingKey(event)) {
    QPlainTextEdit::keyPressEvent(event);
    return;
  }
  if (event->matches(QKeySequence::Paste)) {
    paste();
    return;
  }
  if (!SelectionInInput()) {
    // A selection that reaches into the output is not replaced or cut.
    QApplication::beep();
    return;
  }
  // Any other edit runs in the control and is undone when it reached into the output or
  // made the input longer than a console request carries.
  const QString before = toPlainText();
  const int position = textCursor().position();
  const QString shown = before.left(start);
  QPlainTextEdit::keyPressEvent(event);
  const QString after = toPlainText();
  if (!after.startsWith(shown) || after.mid(start).contains('\n') ||
      after.size() - start > MaxInputLength()) {
    setPlainText(before);
    QTextCursor restored = textCursor();
    restored.setPosition(position);
    setTextCursor(restored);
    QApplication::beep();
  }
}

void CConsoleView::inputMethodEvent(QInputMethodEvent* event) {
  if (!SelectionInInput()) {
    event->ignore();
    return;
  }
  QPlainTextEdit::inputMethodEvent(event);
}

bool CConsoleView::canInsertFromMimeData(const QMimeData* source) const {
  return source->hasText() && !isReadOnly();
}

void CConsoleView::insertFromMimeData(const QMimeData* source) {
  QString line;
  if (isReadOnly() || !source->hasText() || !PastableLine(source->text(), &line)) {
    QApplication::beep();
    return;
  }
  InsertInput(line);
}

void CConsoleView::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::MiddleButton) {
    event->accept();  // the paste comes on release, into the input line
    return;
  }
  QPlainTextEdit::mousePressEvent(event);
}

void CConsoleView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::MiddleButton) {
    // The selection's paste goes to the input line, wherever the click was.
    const QClipboard* clipboard = QApplication::clipboard();
    QString line;
    if (!isReadOnly() && clipboard->supportsSelection() &&
        PastableLine(clipboard->text(QClipboard::Selection), &line) && !line.isEmpty()) {
      QTextCursor cursor = textCursor();
      if (cursor.selectionStart() < InputStart()) {
        cursor.clearSelection();
        cursor.movePosition(QTextCursor::End);
        setTextCursor(cursor);
      }
      InsertInput(line);
    }
    event->accept();
    return;
  }
  QPlainTextEdit::mouseReleaseEvent(event);
}

void CConsoleView::dropEvent(QDropEvent* event) { event->ignore(); }

void CConsoleView::contextMenuEvent(QContextMenuEvent* event) {
  const std::shared_ptr<CGameServerItem> server =
      host_ != nullptr ? host_->Selection().GetSelectedGameServer() : nullptr;
  if (server == nullptr || server->GetState() == 0) return;
  QMenu menu("Property", this);
  menu.setObjectName("propertyMenu");
  QAction* modify = menu.addAction("&Modify Property...");
  modify->setObjectName(QString("command%1").arg(ID_MODIFY_PROPERTY));
  QAction* frameModify = host_->Action(ID_MODIFY_PROPERTY);
  modify->setEnabled(frameModify != nullptr && frameModify->isEnabled());
  if (frameModify != nullptr) connect(modify, &QAction::triggered, frameModify, &QAction::trigger);
  QMenu* execute = menu.addMenu("Execute Command");
  execute->setObjectName("menuExecuteCommand");
  host_->FillExecuteMenu(execute);
  menu.exec(event->globalPos());
}
