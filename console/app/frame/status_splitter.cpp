#include "console/app/frame/status_splitter.h"

#include <QFont>
#include <QPainter>
#include <QVBoxLayout>

CDescriptionBar::CDescriptionBar(QWidget* parent) : QWidget(parent) {
  setFixedHeight(kDescriptionBarHeight);
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void CDescriptionBar::RepaintForText() {
  ++textRepaints_;
  update();
}

void CDescriptionBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QPalette& colours = palette();
  QRect r = rect();
  painter.fillRect(r, colours.color(QPalette::Button));
  // A sunken frame: shadow along the top and left, highlight along the bottom and right.
  const int left = r.left();
  const int top = r.top();
  const int right = r.right() + 1;  // Windows rectangles end after their last pixel
  const int b = r.bottom();
  painter.setPen(colours.color(QPalette::Dark));
  painter.drawLine(left, top, right - 1, top);
  painter.drawLine(left, top, left, b - 1);
  painter.setPen(colours.color(QPalette::Light));
  painter.drawLine(left, b - 1, right - 1, b - 1);
  painter.drawLine(right - 1, top, right - 1, b - 1);

  QFont font = this->font();
  font.setPointSize(8);
  painter.setFont(font);
  painter.setPen(colours.color(QPalette::WindowText));
  QString line = text_;
  line.replace(QLatin1Char('\n'), QLatin1Char(' '));
  line.replace(QLatin1Char('\r'), QLatin1Char(' '));
  painter.setClipRect(r.adjusted(3, 3, -3, -3));
  painter.drawText(r.adjusted(3, 3, -3, -3),
                   Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, line);
}

CRuleSplitter::CRuleSplitter(Qt::Orientation orientation, QWidget* parent)
    : QSplitter(orientation, parent) {
  setChildrenCollapsible(false);
}

void CRuleSplitter::SetShownCount(int n) {
  shown_ = n;
  for (int i = n; i < count(); ++i) widget(i)->hide();
  refresh();
}

CStatusSplitter::CStatusSplitter(int columns, QWidget* parent)
    : QSplitter(Qt::Horizontal, parent) {
  setChildrenCollapsible(false);
  for (int column = 0; column < columns; ++column) {
    auto* holder = new QWidget(this);
    auto* layout = new QVBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (column < 2) {
      bars_[column] = new CDescriptionBar(holder);
      bars_[column]->setObjectName(column == 0 ? "leftDescriptionBar" : "rightDescriptionBar");
      layout->addWidget(bars_[column]);
    } else {
      // Further columns share the right bar's text in a bar of their own.
      auto* bar = new CDescriptionBar(holder);
      layout->addWidget(bar);
    }
    addWidget(holder);
  }
}

void CStatusSplitter::SetPane(int column, QWidget* pane) {
  QWidget* holder = widget(column);
  auto* layout = static_cast<QVBoxLayout*>(holder->layout());
  while (layout->count() > 1) {
    QLayoutItem* item = layout->takeAt(1);
    delete item;
  }
  layout->addWidget(pane, 1);
}

QWidget* CStatusSplitter::GetPane(int column) const {
  QWidget* holder = widget(column);
  if (holder == nullptr || holder->layout()->count() < 2) return nullptr;
  return holder->layout()->itemAt(1)->widget();
}

void CStatusSplitter::ShowDescriptionBars(bool show) {
  if (show == barsShown_) return;
  barsShown_ = show;
  for (int column = 0; column < count(); ++column) {
    QWidget* bar = widget(column)->layout()->itemAt(0)->widget();
    bar->setVisible(show);
  }
  update();
}

void CStatusSplitter::SetBarText(CDescriptionBar* bar, const QString& text) {
  if (bar == nullptr || bar->GetText() == text) return;
  bar->SetText(text);
  bar->RepaintForText();
}

void CStatusSplitter::SetLeftText(const QString& text) { SetBarText(bars_[0], text); }

void CStatusSplitter::SetRightText(const QString& text) {
  SetBarText(bars_[1], text);
  for (int column = 2; column < count(); ++column) {
    auto* bar = static_cast<CDescriptionBar*>(widget(column)->layout()->itemAt(0)->widget());
    SetBarText(bar, text);
  }
}
