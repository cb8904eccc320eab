/*
 * Draws the rows of report-style lists and keeps their columns in proportion to the client width.
 * For each row the tree widget paints the cells through the delegate, which cuts their texts with
 * MakeShortString, and drawRow then fills the space right of the last column. Both take the row's
 * state from IsRowDrawnSelected and their colours from the same places, so that the row looks like
 * one band. Column shares, once set, are applied again at every resize of the viewport.
 */
#include "widgets/list_ctrl_ex.h"

#include <QApplication>
#include <QHeaderView>
#include <QPainter>

QString MakeShortString(const QFontMetrics& metrics, const QString& text, int width,
                        int allowance) {
  static const QString kEllipsis = QStringLiteral("...");
  if (text.isEmpty() || metrics.horizontalAdvance(text) + allowance <= width) return text;
  const int ellipsis = metrics.horizontalAdvance(kEllipsis);
  // One character is kept even when it does not fit, so the result can be wider than the column.
  // With width 100, allowance 12 and an ellipsis of 9 pixels, the head may take up to 79.
  int kept = 1;
  for (int i = static_cast<int>(text.size()) - 1; i >= 1; --i) {
    if (metrics.horizontalAdvance(text.left(i)) + ellipsis + allowance <= width) {
      kept = i;
      break;
    }
  }
  return text.left(kept) + kEllipsis;
}

CFullRowDelegate::CFullRowDelegate(CListCtrlEx* list) : QStyledItemDelegate(list), list_(list) {}

void CFullRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                             const QModelIndex& index) const {
  if (!list_->GetFullRowSel()) {
    QStyledItemDelegate::paint(painter, option, index);
    return;
  }
  // The pen and font set below must not leak into the cells painted next with the same painter.
  painter->save();
  const QPalette& colours = option.palette;
  const bool selected = list_->IsRowDrawnSelected(index);
  QRect cell = option.rect;
  // The Active colours are used even without the focus, so a selection that stays visible keeps
  // its colour; drawRow does the same.
  painter->fillRect(cell, selected ? colours.color(QPalette::Active, QPalette::Highlight)
                                   : list_->GetTextBackground());
  painter->setPen(selected ? colours.color(QPalette::Active, QPalette::HighlightedText)
                           : colours.color(QPalette::Active, QPalette::Text));

  const int column = index.column();
  if (column == 0) {
    // The small icon, then the label.
    const QIcon icon = index.data(Qt::DecorationRole).value<QIcon>();
    const QSize iconSize = list_->iconSize().isValid() ? list_->iconSize() : QSize(16, 16);
    if (!icon.isNull() && cell.width() > 1) {
      const QRect iconRect(cell.left(), cell.top() + (cell.height() - iconSize.height()) / 2,
                           iconSize.width(), iconSize.height());
      icon.paint(painter, iconRect, Qt::AlignCenter,
                 selected ? QIcon::Selected : QIcon::Normal);
      // The text gets what the icon leaves: in a cell 100 pixels wide, a 16 pixel icon leaves 84,
      // and MakeShortString measures against those.
      cell.setLeft(iconRect.right() + 1);
    }
  }
  const QString text = index.data(Qt::DisplayRole).toString();
  if (!text.isEmpty()) {
    // Each allowance is twice its inset (4 and 2, 12 and 6), so a text that passes MakeShortString
    // also fits between the insets.
    const int allowance = column == 0 ? kLabelAllowance : kCellAllowance;
    const int inset = column == 0 ? kLabelInset : kCellInset;
    const QString shown = MakeShortString(option.fontMetrics, text, cell.width(), allowance);
    Qt::Alignment alignment = Qt::AlignLeft;
    if (column > 0 && shown == text) {
      const QVariant headerAlignment =
          list_->model()->headerData(column, Qt::Horizontal, Qt::TextAlignmentRole);
      // The mask drops the vertical flag that InsertColumn adds; a header without an alignment
      // gives 0 and leaves the text at the left.
      const Qt::Alignment wanted =
          Qt::Alignment(headerAlignment.toInt()) & Qt::AlignHorizontal_Mask;
      if (wanted & Qt::AlignRight) alignment = Qt::AlignRight;
      if (wanted & Qt::AlignHCenter) alignment = Qt::AlignHCenter;
    }
    painter->setFont(option.font);
    painter->drawText(cell.adjusted(inset, 0, -inset, 0),
                      alignment | Qt::AlignVCenter | Qt::TextSingleLine, shown);
  }
  painter->restore();
}

CListCtrlEx::CListCtrlEx(QWidget* parent)
    : QTreeWidget(parent), delegate_(new CFullRowDelegate(this)) {
  textBackground_ = palette().color(QPalette::Base);
  setRootIsDecorated(false);
  setUniformRowHeights(true);
  setItemsExpandable(false);
  setAllColumnsShowFocus(true);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setIconSize(QSize(16, 16));
  setTextElideMode(Qt::ElideNone);
  header()->setStretchLastSection(false);
  header()->setSectionsMovable(false);
  setItemDelegate(delegate_);
  SetFullRowSel(true);
}

bool CListCtrlEx::SetFullRowSel(bool on) {
  const bool changed = on != fullRow_;
  // Turning it off leaves showSelectionAlways_ as it is; turning it on overrides an earlier
  // SetShowSelectionAlways(false) where keepsSelectionVisible_ is set.
  fullRow_ = on;
  // A list of dialogs keeps its selection visible once rows are drawn in full.
  if (on && keepsSelectionVisible_) showSelectionAlways_ = true;
  if (changed) viewport()->update();
  return changed;
}

void CListCtrlEx::SetShowSelectionAlways(bool on) {
  showSelectionAlways_ = on;
  viewport()->update();
}

void CListCtrlEx::SetTextBackground(const QColor& colour) {
  textBackground_ = colour;
  viewport()->update();
}

int CListCtrlEx::SelectOnly(int row) {
  QItemSelectionModel* selection = selectionModel();
  selection->clearSelection();
  // A row out of range only clears the selection, yet is returned unchanged.
  if (row >= 0 && row < topLevelItemCount()) {
    const QModelIndex index = model()->index(row, 0);
    selection->select(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }
  return row;
}

int CListCtrlEx::GetFirstSelected() const {
  for (int row = 0; row < topLevelItemCount(); ++row) {
    if (topLevelItem(row)->isSelected()) return row;
  }
  return -1;
}

bool CListCtrlEx::IsRowDrawnSelected(const QModelIndex& index) const {
  if (!selectionModel()->isRowSelected(index.row(), index.parent())) return false;
  return showSelectionAlways_ || hasFocus();
}

int CListCtrlEx::InsertColumn(const QString& title, Qt::Alignment alignment, int width) {
  // columns_ is counted apart from the widget's own count, which is 1 after DeleteAllColumns: the
  // next insertion gets index 0 and reuses that column.
  const int column = columns_++;
  setColumnCount(columns_);
  headerItem()->setText(column, title);
  headerItem()->setTextAlignment(column, alignment | Qt::AlignVCenter);
  setColumnWidth(column, width);
  return column;
}

void CListCtrlEx::DeleteAllColumns() {
  clear();
  columns_ = 0;
  setColumnCount(1);
  headerItem()->setText(0, QString());
}

void CListCtrlEx::drawRow(QPainter* painter, const QStyleOptionViewItem& options,
                          const QModelIndex& index) const {
  QTreeWidget::drawRow(painter, options, index);
  if (!fullRow_) return;
  // The band right of the last column: the highlight of a selected row reaches the
  // window's right edge.
  int columnsEnd = 0;
  // Positions are relative to the viewport, so horizontal scrolling is included. Columns of 100
  // and 50 pixels in a viewport of 400 leave a band of 250 from x = 150.
  for (int column = 0; column < header()->count(); ++column) {
    if (!header()->isSectionHidden(column)) {
      columnsEnd = std::max(columnsEnd, columnViewportPosition(column) + columnWidth(column));
    }
  }
  const int clientWidth = viewport()->width();
  if (columnsEnd >= clientWidth) return;
  const QRect band(columnsEnd, options.rect.top(), clientWidth - columnsEnd,
                   options.rect.height());
  painter->fillRect(band, IsRowDrawnSelected(index)
                              ? options.palette.color(QPalette::Active, QPalette::Highlight)
                              : textBackground_);
}

void CListCtrlEx::focusInEvent(QFocusEvent* event) {
  QTreeWidget::focusInEvent(event);
  // IsRowDrawnSelected depends on the focus here, so every selected row has to be repainted, not
  // just the current one.
  if (fullRow_ && !showSelectionAlways_) viewport()->update();
}

void CListCtrlEx::focusOutEvent(QFocusEvent* event) {
  QTreeWidget::focusOutEvent(event);
  if (fullRow_ && !showSelectionAlways_) viewport()->update();
}

CListViewEx::CListViewEx(QWidget* parent) : CListCtrlEx(parent) {
  // The base constructor has already run SetFullRowSel(true) with this flag still set, so the
  // visible selection must be switched off again here; the flag covers later calls.
  keepsSelectionVisible_ = false;
  SetShowSelectionAlways(false);
}

void CListCtrlEx::SetColumnShares(std::vector<int> shares, int whole) {
  shares_ = std::move(shares);
  wholeShare_ = whole;
  // Negative shares count as 0. If the sum is 0 too, ApplyColumnShares leaves the widths alone.
  if (wholeShare_ <= 0) {
    wholeShare_ = 0;
    for (int share : shares_) wholeShare_ += std::max(share, 0);
  }
  ApplyColumnShares();
}

bool CListCtrlEx::viewportEvent(QEvent* event) {
  const bool handled = QTreeWidget::viewportEvent(event);
  // The client width changes with the window and with the scroll bar.
  if (event->type() == QEvent::Resize) ApplyColumnShares();
  return handled;
}

void CListCtrlEx::ApplyColumnShares() {
  if (shares_.empty() || wholeShare_ <= 0) return;
  const int width = viewport()->width();
  for (size_t column = 0; column < shares_.size(); ++column) {
    // Rounded down: shares 1, 1, 1 of 100 pixels give 33 each, and the spare pixel falls to the
    // band of drawRow.
    setColumnWidth(static_cast<int>(column), width * std::max(shares_[column], 0) / wholeShare_);
  }
}
