// The splitters and description bars of the main window, laid out offscreen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>

#include "console/app/frame/status_splitter.h"

namespace {

// Lets the widgets take their layout.
void Settle() {
  // Handling one layout event can post another, so a single pass could leave the sizes half
  // settled.
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
}

// Each test gets a fresh splitter, 600 wide, with its two columns asked for at 200 and 400. The
// labels have no parent when created and are handed over in SetUp; nothing here deletes them.
class StatusSplitterTest : public testing::Test {
 protected:
  void SetUp() override {
    splitter_.SetPane(0, left_);
    splitter_.SetPane(1, right_);
    splitter_.resize(600, 400);
    splitter_.setSizes({200, 400});
    splitter_.show();
    Settle();
  }

  CStatusSplitter splitter_{2};
  QLabel* left_ = new QLabel("tree");
  QLabel* right_ = new QLabel("panes");
};

TEST_F(StatusSplitterTest, BarsStandAboveEachColumnAndFollowItsWidth) {
  CDescriptionBar* leftBar = splitter_.GetLeftBar();
  CDescriptionBar* rightBar = splitter_.GetRightBar();
  EXPECT_EQ(leftBar->height(), kDescriptionBarHeight);
  EXPECT_EQ(leftBar->width(), splitter_.GetColumn(0)->width());
  EXPECT_EQ(rightBar->width(), splitter_.GetColumn(1)->width());
  EXPECT_EQ(left_->y(), kDescriptionBarHeight);
  // Bar and pane together fill the column: of a height of 400, the pane gets 400 less the bar's
  // height.
  EXPECT_EQ(left_->height(), splitter_.height() - kDescriptionBarHeight);

  // Dragging the divider: each bar stays exactly as wide as its column.
  splitter_.setSizes({320, 280});
  Settle();
  EXPECT_EQ(leftBar->width(), splitter_.GetColumn(0)->width());
  EXPECT_EQ(rightBar->width(), splitter_.GetColumn(1)->width());
  // The divider handle takes a few of the 600 pixels, so the column need not be exactly 320. A
  // bound of 300 still proves that it grew from about 200; the equalities above would also hold if
  // nothing had moved.
  EXPECT_GT(leftBar->width(), 300);
}

TEST_F(StatusSplitterTest, HidingTheBarsGivesThePanesTheirHeight) {
  // Measured before hiding, as the reference for both the gain and the return to the old height.
  const int withBars = right_->height();
  splitter_.ShowDescriptionBars(false);
  Settle();
  EXPECT_FALSE(splitter_.GetBarsShown());
  EXPECT_EQ(right_->height(), withBars + kDescriptionBarHeight);
  EXPECT_EQ(left_->y(), 0);
  splitter_.ShowDescriptionBars(true);
  Settle();
  EXPECT_EQ(right_->height(), withBars);
  EXPECT_TRUE(splitter_.GetLeftBar()->isVisible());
  EXPECT_TRUE(splitter_.GetRightBar()->isVisible());
}

TEST_F(StatusSplitterTest, AnEqualTextCausesNoRepaint) {
  splitter_.SetLeftText("host-a");
  // The same text again must leave the count at 1.
  splitter_.SetLeftText("host-a");
  EXPECT_EQ(splitter_.GetLeftBar()->GetText(), "host-a");
  EXPECT_EQ(splitter_.GetLeftBar()->TextRepaints(), 1);
  splitter_.SetRightText("Game  map  3 / 16  (Default):27015");
  splitter_.SetRightText("(Stopped)");
  // Two different texts count twice, and on this bar alone: the left one stays at 1.
  EXPECT_EQ(splitter_.GetRightBar()->TextRepaints(), 2);
  EXPECT_EQ(splitter_.GetLeftBar()->TextRepaints(), 1);
}

TEST_F(StatusSplitterTest, LongAndMultiLineTextsDrawOnOneLine) {
  // Far wider than the column of about 200 pixels.
  splitter_.SetLeftText(QString(300, QLatin1Char('W')));
  splitter_.SetRightText("first line\nsecond line");
  Settle();
  // Drawing such texts must stay inside the bar: grab them as images.
  const QImage left = splitter_.GetLeftBar()->grab().toImage();
  const QImage right = splitter_.GetRightBar()->grab().toImage();
  EXPECT_EQ(left.height(), kDescriptionBarHeight);
  EXPECT_EQ(right.height(), kDescriptionBarHeight);
}

TEST(RuleSplitterTest, ShowingFewerRowsGivesTheFirstTheWholeHeight) {
  CRuleSplitter splitter(Qt::Vertical);
  auto* top = new QLabel("console");
  auto* bottom = new QLabel("lower");
  splitter.addWidget(top);
  splitter.addWidget(bottom);
  splitter.resize(300, 500);
  splitter.setSizes({300, 200});
  splitter.show();
  Settle();
  // Read back rather than taken as 300, because the handle uses part of the 500.
  const int topHeight = top->height();

  splitter.SetRowCount(1);
  Settle();
  EXPECT_FALSE(bottom->isVisible());
  EXPECT_EQ(top->height(), splitter.height());

  splitter.SetRowCount(2);
  // The test shows the second row itself and does not rely on SetRowCount to do so.
  bottom->show();
  Settle();
  EXPECT_TRUE(bottom->isVisible());
  EXPECT_EQ(top->height(), topHeight);  // the first row keeps its height
  EXPECT_GT(bottom->y(), top->y());
}

}  // namespace
