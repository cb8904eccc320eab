// The screen of a game server's console: what a terminal would show of the bytes that the
// program writes to its pseudo-terminal, and the lines that scrolled off its top.
//
// The program's output is read as UTF-8; a byte that is not part of a valid UTF-8
// sequence stands for the Latin-1 character of its value, so text of older programs
// still reads. Every character takes one cell (wide and combining characters included).
//
// What is carried out (VT100/xterm meanings), with the cursor kept on the screen:
//   - carriage return, line feed (also VT and FF), backspace, tab (stops every 8
//     columns), automatic wrap at the right margin (the row is marked as continued);
//   - ESC 7 / ESC 8 and CSI s / CSI u (save and restore the cursor), ESC D, ESC E, ESC M,
//     ESC c (reset);
//   - CSI A B C D E F G H f d e a ` (cursor movement), J K (erase in display and line;
//     J 3 also empties the scroll-back), X P @ (erase, delete and insert characters),
//     L M (insert and delete lines), S T (scroll).
// Everything else is swallowed whole: other control characters (BEL, SO, SI, C1),
// other escape and control sequences (colours, modes, scroll regions, reports), and the
// strings of OSC, DCS, SOS, PM and APC up to their terminator. The program never gets
// an answer; a program that waits for one should be started with TERM=dumb.
//
// Memory is bounded: the screen, plus at most scrollbackRows rows of scroll-back (the
// oldest go first), plus a few bytes of an unfinished sequence. The scroll-back is one
// block, taken when the first row scrolls off and kept until the screen goes, and rows
// move up the screen in place: a program that prints without a pause costs no
// allocation per line, so a long-running console neither churns the heap nor leaves its
// rows scattered among other allocations when it goes.
//
// Not thread-safe: the owner (PtyConsole) guards it with its lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class ConsoleScreen {
 public:
  // REQUIRES: columns >= 2 and rows >= 1 (smaller values are raised to these).
  ConsoleScreen(int columns, int rows, size_t scrollbackRows);
  ConsoleScreen(const ConsoleScreen&) = delete;
  ConsoleScreen& operator=(const ConsoleScreen&) = delete;

  // Takes the next bytes of the program's output. A character or sequence that is split
  // between two calls is put together again.
  void Feed(const char* data, size_t size);

  // The console's text as UTF-8: the scroll-back, then the screen's rows down to the
  // cursor's row or the last row that holds anything, whichever is lower. Rows are
  // joined by "\n"; a row that wrapped into the next is joined without one, so a long
  // line reads as one line; blanks at the end of a line are left out. So the text ends
  // with "\n" exactly when the cursor stands on an empty last line.
  // At most maxCharacters characters: the newest ones, starting at the beginning of a
  // line when any line fits (else the tail of the last line).
  std::string Text(size_t maxCharacters) const;

  int columns() const { return columns_; }
  int rows() const { return rows_; }
  size_t scrollback_size() const { return scrollCount_; }

 private:
  struct Row {
    std::u32string cells;  // on the screen: exactly columns_ cells; in the scroll-back:
                           // trailing blanks removed unless the row wrapped
    bool wrapped = false;  // the text goes on in the next row (automatic wrap)
  };
  // A row of the scroll-back: its cells are the first length cells of its slot.
  struct ScrollRow {
    uint32_t length = 0;
    bool wrapped = false;
  };
  enum class State { kGround, kEscape, kEscapeIntermediate, kCsi, kCsiIgnore, kOsc,
                     kStringIgnore, kStringEscape };

  void Take(char32_t c);  // one decoded character through the sequence parser
  void Execute(char32_t c);  // C0 control characters
  void Print(char32_t c);
  void EscapeFinal(char32_t c);
  void CsiDispatch(char32_t final);
  int Param(size_t index, int fallback) const;  // a parameter, fallback when 0 or absent

  void LineFeed();
  void ReverseLineFeed();
  void ScrollUp(int count);    // rows leave at the top into the scroll-back
  void KeepInScrollback(const Row& row);
  std::u32string_view ScrollbackCells(size_t index) const;  // 0: the oldest row
  void ScrollDown(int count);  // blank rows come in at the top
  void EraseCells(int row, int from, int to);  // [from, to) become blanks
  void EraseRows(int from, int to);            // [from, to) become blank rows
  void BlankRowInPlace(Row& row) const;
  void MoveCursor(int row, int column);        // clamped to the screen
  void SaveCursor();
  void RestoreCursor();
  Row BlankRow() const;
  void Reset();

  // UTF-8 decoding.
  void DecodeByte(unsigned char byte);
  void FlushInvalid();  // the held bytes stand for their Latin-1 characters

  const int columns_;
  const int rows_;
  const size_t scrollbackLimit_;
  std::vector<Row> screen_;   // rows_ rows
  // The scroll-back's ring: slot i holds its cells at scrollCells_[i * columns_], its
  // length and wrap in scrollRows_[i]; both are sized for scrollbackLimit_ rows when the
  // first row scrolls off.
  std::unique_ptr<char32_t[]> scrollCells_;
  std::vector<ScrollRow> scrollRows_;
  size_t scrollFirst_ = 0;  // the slot of the oldest row
  size_t scrollCount_ = 0;  // rows held
  int cursorRow_ = 0;
  int cursorColumn_ = 0;
  bool pendingWrap_ = false;  // the last column was written; the next character wraps
  int savedRow_ = 0;
  int savedColumn_ = 0;

  State state_ = State::kGround;
  State stringState_ = State::kStringIgnore;  // kOsc or kStringIgnore, for ESC in a string
  std::vector<int> params_;  // CSI parameters, at most kMaxParams
  bool csiPrivate_ = false;  // a '<', '=', '>' or '?' marker or an intermediate: not ours

  unsigned char utf8Held_[4] = {};  // bytes of an unfinished UTF-8 sequence
  int utf8Count_ = 0;               // how many are held
  int utf8Needed_ = 0;              // how many the sequence has in all
};
