// The console's splitters. CRuleSplitter is a plain splitter that can be told to show
// fewer of its panes than it holds, which is how the main frame hides the properties and
// players panes without destroying them. CStatusSplitter puts a 20-pixel caption bar,
// a CDescriptionBar, above each of its pane columns: the left bar above column 0, the
// right bar above every other column.
#pragma once

#include <QSplitter>
#include <QString>
#include <QWidget>

inline constexpr int kDescriptionBarHeight = 20;

// A caption bar that draws its text itself on one line, vertically centred, in a sunken
// frame; a text too long for the bar is cut at its right edge.
class CDescriptionBar : public QWidget {
  Q_OBJECT

 public:
  explicit CDescriptionBar(QWidget* parent = nullptr);

  QString GetText() const { return text_; }
  // The text becomes text; the bar is not repainted by this (the splitter's setters do).
  void SetText(const QString& text) { text_ = text; }
  // How often the splitter asked the bar to repaint for a new text (for tests).
  int TextRepaints() const { return textRepaints_; }
  void RepaintForText();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString text_;
  int textRepaints_ = 0;
};

class CRuleSplitter : public QSplitter {
  Q_OBJECT

 public:
  explicit CRuleSplitter(Qt::Orientation orientation, QWidget* parent = nullptr);

  // The splitter shows its first n panes from now on: the panes from n on are hidden
  // (they keep their widgets); the first n keep the visibility their owner gave them.
  void SetRowCount(int n) { SetShownCount(n); }
  void SetColumnCount(int n) { SetShownCount(n); }
  int GetShownCount() const { return shown_; }

 private:
  void SetShownCount(int n);
  int shown_ = -1;  // -1: all
};

// One row of columns, each a pane below its description bar.
class CStatusSplitter : public QSplitter {
  Q_OBJECT

 public:
  // columns: how many pane columns the splitter holds (the frame's outer splitter: 2).
  explicit CStatusSplitter(int columns, QWidget* parent = nullptr);

  // Puts pane into column (which takes it over).
  void SetPane(int column, QWidget* pane);
  QWidget* GetPane(int column) const;
  // The column's holder widget (bar and pane), the splitter's own child.
  QWidget* GetColumn(int column) const { return widget(column); }

  // Nothing when show equals the bars' state; otherwise the bars are shown or hidden and
  // the panes take or give back their 20 pixels.
  void ShowDescriptionBars(bool show);
  bool GetBarsShown() const { return barsShown_; }
  // The bar's text becomes text and the bar repaints, unless it shows text already.
  void SetLeftText(const QString& text);
  void SetRightText(const QString& text);
  CDescriptionBar* GetLeftBar() const { return bars_[0]; }
  CDescriptionBar* GetRightBar() const { return bars_[1]; }

 private:
  static void SetBarText(CDescriptionBar* bar, const QString& text);

  CDescriptionBar* bars_[2] = {nullptr, nullptr};
  bool barsShown_ = true;
};
