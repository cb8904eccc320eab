// Report-style lists whose rows are drawn by the list itself: a selected row is
// highlighted across all of its columns and on to the right edge of the window, a text
// too wide for its column is cut and ends in "...", and the cells of the second and later
// columns follow the alignment of their column header (a cut text is always left-aligned).
//
// CListCtrlEx is the list of dialogs and property pages; its selection stays visible when
// it loses the focus. CListViewEx is the list of the main window's panes (the server and
// player list, the rules view); without the focus its selected rows are drawn unselected,
// unless it is told to show the selection always.
//
// UI thread only.
#pragma once

#include <QColor>
#include <QFontMetrics>
#include <QString>
#include <QStyledItemDelegate>
#include <QTreeWidget>
#include <vector>

// Pixels that a text keeps free in its column: the label (column 0) and the other cells.
inline constexpr int kLabelAllowance = 4;
inline constexpr int kCellAllowance = 12;
// Inset of the text inside its cell at the left and the right.
inline constexpr int kLabelInset = 2;
inline constexpr int kCellInset = 6;

// The text as drawn in a column of width pixels, keeping allowance pixels free: the text
// itself when it fits (its width plus the allowance is at most width) or is empty;
// otherwise the longest head of it that fits together with "...", followed by "...", and
// at least its first character followed by "...".
QString MakeShortString(const QFontMetrics& metrics, const QString& text, int width,
                        int allowance);

class CListCtrlEx;

// Draws one cell as the full-row lists want it.
class CFullRowDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  explicit CFullRowDelegate(CListCtrlEx* list);
  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;

 private:
  CListCtrlEx* list_;
};

class CListCtrlEx : public QTreeWidget {
  Q_OBJECT

 public:
  explicit CListCtrlEx(QWidget* parent = nullptr);

  // Switches the owner-drawn full-row rows on or off; returns whether that changed.
  bool SetFullRowSel(bool on);
  bool GetFullRowSel() const { return fullRow_; }
  // Selects row alone (every other row loses its selection); -1 clears the selection.
  // Returns row.
  int SelectOnly(int row);
  // The first selected row in index order; -1 when the list is empty or none is selected.
  int GetFirstSelected() const;

  // Whether selected rows stay highlighted without the focus.
  bool GetShowSelectionAlways() const { return showSelectionAlways_; }
  void SetShowSelectionAlways(bool on);
  // The background of unselected rows.
  QColor GetTextBackground() const { return textBackground_; }
  void SetTextBackground(const QColor& colour);

  // Whether index's row is drawn selected now (selected, and the list has the focus or
  // shows its selection always).
  bool IsRowDrawnSelected(const QModelIndex& index) const;

  // Adds a column with its title, alignment and width (Qt::AlignLeft, AlignRight,
  // AlignHCenter); returns its index.
  int InsertColumn(const QString& title, Qt::Alignment alignment, int width);
  // Deletes every column and every row.
  void DeleteAllColumns();
  // Columns inserted since the last DeleteAllColumns.
  int GetColumnCount() const { return columns_; }
  // From now on column i is shares[i] / whole of the client width, at every size (whole 0:
  // the sum of the shares).
  void SetColumnShares(std::vector<int> shares, int whole = 0);

 protected:
  // Whether SetFullRowSel(true) makes the selection stay visible without the focus.
  bool keepsSelectionVisible_ = true;

  void drawRow(QPainter* painter, const QStyleOptionViewItem& options,
               const QModelIndex& index) const override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  bool viewportEvent(QEvent* event) override;

 private:
  void ApplyColumnShares();

  bool fullRow_ = false;
  int columns_ = 0;
  std::vector<int> shares_;
  int wholeShare_ = 0;
  bool showSelectionAlways_ = true;
  QColor textBackground_;
  CFullRowDelegate* delegate_;
};

class CListViewEx : public CListCtrlEx {
  Q_OBJECT

 public:
  explicit CListViewEx(QWidget* parent = nullptr);
};
