#include "platform/console_screen.h"

#include <algorithm>

#include "platform/utf8.h"

namespace {

constexpr size_t kMaxParams = 16;
constexpr int kMaxParamValue = 9999;
constexpr char32_t kBlank = U' ';

// The row's cells without the blanks at its end.
std::u32string_view Trimmed(std::u32string_view cells) {
  size_t end = cells.size();
  while (end > 0 && cells[end - 1] == kBlank) --end;
  return std::u32string_view(cells).substr(0, end);
}

}  // namespace

ConsoleScreen::ConsoleScreen(int columns, int rows, size_t scrollbackRows)
    : columns_(std::max(columns, 2)), rows_(std::max(rows, 1)), scrollbackLimit_(scrollbackRows) {
  screen_.assign(static_cast<size_t>(rows_), BlankRow());
}

ConsoleScreen::Row ConsoleScreen::BlankRow() const {
  Row row;
  row.cells.assign(static_cast<size_t>(columns_), kBlank);
  return row;
}

void ConsoleScreen::Feed(const char* data, size_t size) {
  for (size_t i = 0; i < size; ++i) DecodeByte(static_cast<unsigned char>(data[i]));
}

// UTF-8 ----------------------------------------------------------------------------------

void ConsoleScreen::DecodeByte(unsigned char byte) {
  if (utf8Count_ > 0) {
    if ((byte & 0xC0) == 0x80) {
      utf8Held_[utf8Count_++] = byte;
      if (utf8Count_ < utf8Needed_) return;
      char32_t c = utf8Held_[0] & (0x7F >> utf8Needed_);
      for (int i = 1; i < utf8Count_; ++i) c = (c << 6) | (utf8Held_[i] & 0x3F);
      if (!IsValidUtf8Character(c, utf8Needed_)) {
        FlushInvalid();
        return;
      }
      utf8Count_ = 0;
      Take(c);
      return;
    }
    FlushInvalid();  // the sequence broke off; this byte starts afresh
  }
  const int needed = Utf8SequenceLength(byte);
  if (needed <= 1) {
    Take(byte);  // ASCII, or a byte no UTF-8 sequence begins with: its Latin-1 character
    return;
  }
  utf8Held_[0] = byte;
  utf8Count_ = 1;
  utf8Needed_ = needed;
}

void ConsoleScreen::FlushInvalid() {
  const int count = utf8Count_;
  utf8Count_ = 0;
  for (int i = 0; i < count; ++i) Take(utf8Held_[i]);
}

// Sequence parser ------------------------------------------------------------------------

void ConsoleScreen::Take(char32_t c) {
  if (c == 0x18 || c == 0x1A) {  // CAN and SUB abandon any sequence
    state_ = State::kGround;
    return;
  }
  if (c == 0x1B) {
    if (state_ == State::kOsc || state_ == State::kStringIgnore) {
      stringState_ = state_;
      state_ = State::kStringEscape;  // perhaps the string terminator ESC '\'
    } else {
      state_ = State::kEscape;
    }
    return;
  }
  switch (state_) {
    case State::kGround:
      if (c < 0x20) {
        Execute(c);
      } else if (c != 0x7F && !(c >= 0x80 && c <= 0x9F)) {
        Print(c);
      }
      return;

    case State::kStringEscape:
      if (c == U'\\') {
        state_ = State::kGround;
        return;
      }
      state_ = State::kEscape;  // the string ended without its terminator: a new sequence
      [[fallthrough]];
    case State::kEscape:
      if (c < 0x20) {
        Execute(c);
      } else if (c <= 0x2F) {
        state_ = State::kEscapeIntermediate;
      } else if (c == U'[') {
        params_.clear();
        csiPrivate_ = false;
        state_ = State::kCsi;
      } else if (c == U']') {
        state_ = State::kOsc;
      } else if (c == U'P' || c == U'X' || c == U'^' || c == U'_') {
        state_ = State::kStringIgnore;
      } else if (c <= 0x7E) {
        state_ = State::kGround;
        EscapeFinal(c);
      } else {
        state_ = State::kGround;
      }
      return;

    case State::kEscapeIntermediate:  // character set designations and the like
      if (c < 0x20) {
        Execute(c);
      } else if (c > 0x2F) {
        state_ = State::kGround;
      }
      return;

    case State::kCsi:
      if (c < 0x20) {
        Execute(c);
      } else if (c >= U'0' && c <= U'9') {
        if (params_.empty()) params_.push_back(0);
        int& value = params_.back();
        value = std::min(value * 10 + static_cast<int>(c - U'0'), kMaxParamValue);
      } else if (c == U';' || c == U':') {
        if (params_.empty()) params_.push_back(0);
        if (params_.size() < kMaxParams) {
          params_.push_back(0);
        } else {
          state_ = State::kCsiIgnore;
        }
      } else if (c >= U'<' && c <= U'?') {
        csiPrivate_ = true;
      } else if (c >= 0x20 && c <= 0x2F) {
        csiPrivate_ = true;  // intermediates: no sequence of ours has them
      } else if (c >= 0x40 && c <= 0x7E) {
        state_ = State::kGround;
        if (!csiPrivate_) CsiDispatch(c);
      } else if (c != 0x7F) {
        state_ = State::kCsiIgnore;
      }
      return;

    case State::kCsiIgnore:
      if (c < 0x20) {
        Execute(c);
      } else if (c >= 0x40 && c <= 0x7E) {
        state_ = State::kGround;
      }
      return;

    case State::kOsc:
      if (c == 0x07) state_ = State::kGround;  // xterm ends OSC with BEL as well
      return;

    case State::kStringIgnore:
      return;
  }
}

void ConsoleScreen::Execute(char32_t c) {
  switch (c) {
    case 0x08:  // backspace
      if (cursorColumn_ > 0) --cursorColumn_;
      pendingWrap_ = false;
      return;
    case 0x09:  // tab
      if (cursorColumn_ < columns_ - 1) {
        cursorColumn_ = std::min((cursorColumn_ / 8 + 1) * 8, columns_ - 1);
        pendingWrap_ = false;
      }
      return;
    case 0x0A:
    case 0x0B:
    case 0x0C:
      LineFeed();
      return;
    case 0x0D:
      cursorColumn_ = 0;
      pendingWrap_ = false;
      return;
    default:  // BEL, SO, SI and the rest show nothing
      return;
  }
}

void ConsoleScreen::Print(char32_t c) {
  if (pendingWrap_) {
    screen_[static_cast<size_t>(cursorRow_)].wrapped = true;
    pendingWrap_ = false;
    cursorColumn_ = 0;
    LineFeed();
  }
  screen_[static_cast<size_t>(cursorRow_)].cells[static_cast<size_t>(cursorColumn_)] = c;
  if (cursorColumn_ == columns_ - 1) {
    pendingWrap_ = true;
  } else {
    ++cursorColumn_;
  }
}

void ConsoleScreen::EscapeFinal(char32_t c) {
  switch (c) {
    case U'7':
      SaveCursor();
      return;
    case U'8':
      RestoreCursor();
      return;
    case U'D':
      LineFeed();
      return;
    case U'E':
      cursorColumn_ = 0;
      LineFeed();
      return;
    case U'M':
      ReverseLineFeed();
      return;
    case U'c':
      Reset();
      return;
    default:  // keypad modes and the rest change nothing that shows as text
      return;
  }
}

int ConsoleScreen::Param(size_t index, int fallback) const {
  return index < params_.size() && params_[index] != 0 ? params_[index] : fallback;
}

void ConsoleScreen::CsiDispatch(char32_t final) {
  const int n = Param(0, 1);
  const int row = cursorRow_;
  const int column = cursorColumn_;
  switch (final) {
    case U'A':
      MoveCursor(row - n, column);
      return;
    case U'B':
    case U'e':
      MoveCursor(row + n, column);
      return;
    case U'C':
    case U'a':
      MoveCursor(row, column + n);
      return;
    case U'D':
      MoveCursor(row, column - n);
      return;
    case U'E':
      MoveCursor(row + n, 0);
      return;
    case U'F':
      MoveCursor(row - n, 0);
      return;
    case U'G':
    case U'`':
      MoveCursor(row, n - 1);
      return;
    case U'H':
    case U'f':
      MoveCursor(Param(0, 1) - 1, Param(1, 1) - 1);
      return;
    case U'd':
      MoveCursor(n - 1, column);
      return;
    case U'J': {
      const int mode = params_.empty() ? 0 : params_[0];
      pendingWrap_ = false;
      if (mode == 0) {
        EraseCells(row, column, columns_);
        EraseRows(row + 1, rows_);
      } else if (mode == 1) {
        EraseRows(0, row);
        EraseCells(row, 0, column + 1);
      } else if (mode == 2) {
        EraseRows(0, rows_);
      } else if (mode == 3) {
        scrollFirst_ = 0;
        scrollCount_ = 0;
      }
      return;
    }
    case U'K': {
      const int mode = params_.empty() ? 0 : params_[0];
      pendingWrap_ = false;
      if (mode == 0) {
        EraseCells(row, column, columns_);
      } else if (mode == 1) {
        EraseCells(row, 0, column + 1);
      } else if (mode == 2) {
        EraseCells(row, 0, columns_);
      }
      return;
    }
    case U'X':
      pendingWrap_ = false;
      EraseCells(row, column, std::min(columns_, column + n));
      return;
    case U'P': {
      pendingWrap_ = false;
      std::u32string& cells = screen_[static_cast<size_t>(row)].cells;
      const size_t count = static_cast<size_t>(std::min(n, columns_ - column));
      cells.erase(static_cast<size_t>(column), count);
      cells.append(count, kBlank);
      return;
    }
    case U'@': {
      pendingWrap_ = false;
      std::u32string& cells = screen_[static_cast<size_t>(row)].cells;
      const size_t count = static_cast<size_t>(std::min(n, columns_ - column));
      cells.insert(static_cast<size_t>(column), count, kBlank);
      cells.resize(static_cast<size_t>(columns_));
      return;
    }
    case U'L': {  // insert lines at the cursor's row; the bottom rows are lost
      const int count = std::min(n, rows_ - row);
      std::rotate(screen_.begin() + row, screen_.end() - count, screen_.end());
      EraseRows(row, row + count);
      MoveCursor(row, 0);
      return;
    }
    case U'M': {  // delete lines at the cursor's row; blank rows come in at the bottom
      const int count = std::min(n, rows_ - row);
      std::rotate(screen_.begin() + row, screen_.begin() + row + count, screen_.end());
      EraseRows(rows_ - count, rows_);
      MoveCursor(row, 0);
      return;
    }
    case U'S':
      ScrollUp(n);
      return;
    case U'T':
      ScrollDown(n);
      return;
    case U's':
      SaveCursor();
      return;
    case U'u':
      RestoreCursor();
      return;
    default:  // colours (m), modes (h, l), scroll regions (r), reports (n, c) and the rest
      return;
  }
}

// Screen operations ----------------------------------------------------------------------

void ConsoleScreen::LineFeed() {
  pendingWrap_ = false;
  if (cursorRow_ == rows_ - 1) {
    ScrollUp(1);
  } else {
    ++cursorRow_;
  }
}

void ConsoleScreen::ReverseLineFeed() {
  pendingWrap_ = false;
  if (cursorRow_ == 0) {
    ScrollDown(1);
  } else {
    --cursorRow_;
  }
}

void ConsoleScreen::ScrollUp(int count) {
  count = std::min(count, rows_);
  for (int i = 0; i < count; ++i) KeepInScrollback(screen_[static_cast<size_t>(i)]);
  std::rotate(screen_.begin(), screen_.begin() + count, screen_.end());
  EraseRows(rows_ - count, rows_);
}

void ConsoleScreen::KeepInScrollback(const Row& row) {
  if (scrollbackLimit_ == 0) return;
  if (scrollCells_ == nullptr) {
    // Left uninitialised: a short scroll-back touches only the pages it fills.
    scrollCells_ = std::make_unique_for_overwrite<char32_t[]>(scrollbackLimit_ * static_cast<size_t>(columns_));
    scrollRows_.resize(scrollbackLimit_);
  }
  size_t slot = 0;
  if (scrollCount_ < scrollbackLimit_) {
    slot = (scrollFirst_ + scrollCount_) % scrollbackLimit_;
    ++scrollCount_;
  } else {  // full: the oldest row's slot takes the new one
    slot = scrollFirst_;
    scrollFirst_ = (scrollFirst_ + 1) % scrollbackLimit_;
  }
  const std::u32string_view cells = row.wrapped ? std::u32string_view(row.cells) : Trimmed(row.cells);
  std::copy(cells.begin(), cells.end(), scrollCells_.get() + slot * static_cast<size_t>(columns_));
  scrollRows_[slot] = ScrollRow{static_cast<uint32_t>(cells.size()), row.wrapped};
}

std::u32string_view ConsoleScreen::ScrollbackCells(size_t index) const {
  const size_t slot = (scrollFirst_ + index) % scrollbackLimit_;
  return std::u32string_view(scrollCells_.get() + slot * static_cast<size_t>(columns_), scrollRows_[slot].length);
}

void ConsoleScreen::ScrollDown(int count) {
  count = std::min(count, rows_);
  std::rotate(screen_.begin(), screen_.end() - count, screen_.end());
  EraseRows(0, count);
}

void ConsoleScreen::EraseCells(int row, int from, int to) {
  Row& r = screen_[static_cast<size_t>(row)];
  from = std::clamp(from, 0, columns_);
  to = std::clamp(to, from, columns_);
  std::fill(r.cells.begin() + from, r.cells.begin() + to, kBlank);
  if (to == columns_) r.wrapped = false;  // nothing left to go on into the next row
}

void ConsoleScreen::EraseRows(int from, int to) {
  for (int r = std::max(from, 0); r < std::min(to, rows_); ++r) {
    BlankRowInPlace(screen_[static_cast<size_t>(r)]);
  }
}

void ConsoleScreen::BlankRowInPlace(Row& row) const {
  row.cells.assign(static_cast<size_t>(columns_), kBlank);  // the same size: no allocation
  row.wrapped = false;
}

void ConsoleScreen::SaveCursor() {
  savedRow_ = cursorRow_;
  savedColumn_ = cursorColumn_;
}

void ConsoleScreen::RestoreCursor() { MoveCursor(savedRow_, savedColumn_); }

void ConsoleScreen::MoveCursor(int row, int column) {
  cursorRow_ = std::clamp(row, 0, rows_ - 1);
  cursorColumn_ = std::clamp(column, 0, columns_ - 1);
  pendingWrap_ = false;
}

void ConsoleScreen::Reset() {
  EraseRows(0, rows_);
  cursorRow_ = cursorColumn_ = 0;
  savedRow_ = savedColumn_ = 0;
  pendingWrap_ = false;
}

// Text -----------------------------------------------------------------------------------

std::string ConsoleScreen::Text(size_t maxCharacters) const {
  int lastRow = cursorRow_;
  for (int r = rows_ - 1; r > lastRow; --r) {
    if (!Trimmed(screen_[static_cast<size_t>(r)].cells).empty()) {
      lastRow = r;
      break;
    }
  }
  std::u32string text;
  auto append = [&text](std::u32string_view cells, bool wrapped, bool last) {
    if (wrapped && !last) {
      text += cells;
    } else {
      text += Trimmed(cells);
      if (!last) text.push_back(U'\n');
    }
  };
  for (size_t i = 0; i < scrollCount_; ++i) {
    append(ScrollbackCells(i), scrollRows_[(scrollFirst_ + i) % scrollbackLimit_].wrapped, false);
  }
  for (int r = 0; r <= lastRow; ++r) {
    const Row& row = screen_[static_cast<size_t>(r)];
    append(row.cells, row.wrapped, r == lastRow);
  }

  size_t begin = 0;
  if (text.size() > maxCharacters) {
    const size_t start = text.size() - maxCharacters;
    // The first whole line inside the limit, unless only the final empty line fits.
    const size_t newline = text.find(U'\n', start == 0 ? 0 : start - 1);
    begin = newline != std::u32string::npos && newline + 1 < text.size() ? newline + 1 : start;
  }
  std::string out;
  out.reserve(text.size() - begin);
  for (size_t i = begin; i < text.size(); ++i) AppendUtf8(text[i], &out);
  return out;
}
