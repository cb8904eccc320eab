// The full-row lists: shortening of cell texts, selection, and drawing offscreen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QImage>

#include "widgets/list_ctrl_ex.h"

namespace {

// Handling an event can post further ones, such as layout and then painting, so a single pass may
// not be enough.
void Settle() {
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
}

TEST(MakeShortStringTest, CutsOnlyWhatDoesNotFit) {
  const QFontMetrics metrics(QApplication::font());
  const QString text = "Deathmatch Arena";
  const int whole = metrics.horizontalAdvance(text);
  const int ellipsis = metrics.horizontalAdvance("...");
  struct Row {
    const char* what;
    QString text;
    int width;
    int allowance;
  };
  // The widths are derived from the measured text, so the cases hold for whatever font the test
  // runs with. The first and third rows lie on either side of the limit: whole + 12 fits with an
  // allowance of 12, whole + 11 does not.
  const Row rows[] = {
      {"exact fit", text, whole + 12, 12},
      {"empty", "", 0, 12},
      {"one pixel short", text, whole + 11, 12},
      {"nothing fits", text, 1, 12},
      {"one character that does not fit", "W", 1, 4},
      {"half", text, whole / 2 + ellipsis + 4, 4},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const QString shown = MakeShortString(metrics, row.text, row.width, row.allowance);
    if (row.text.isEmpty() || metrics.horizontalAdvance(row.text) + row.allowance <= row.width) {
      EXPECT_EQ(shown, row.text);
      continue;
    }
    // An assertion that ends the test, because the head below is taken by removing these three
    // characters.
    ASSERT_TRUE(shown.endsWith("..."));
    const QString head = shown.left(shown.size() - 3);
    EXPECT_TRUE(row.text.startsWith(head));
    EXPECT_GE(head.size(), 1);
    // A head of one character is the minimum and may be too wide, so only longer heads are held to
    // the limit. One more character must then exceed it, which proves the head is the longest.
    if (head.size() > 1) {
      // The longest head that fits with the ellipsis and the allowance.
      EXPECT_LE(metrics.horizontalAdvance(head) + ellipsis + row.allowance, row.width);
      EXPECT_GT(metrics.horizontalAdvance(row.text.left(head.size() + 1)) + ellipsis +
                    row.allowance,
                row.width);
    }
  }
  // The minimum spelled out: at a width of 1 nothing fits, yet the first character stays.
  EXPECT_EQ(MakeShortString(metrics, "W", 1, 4), "W...");
  EXPECT_EQ(MakeShortString(metrics, text, 1, 12), "D...");
}

class ListCtrlExTest : public testing::Test {
 protected:
  // The columns end at 150 pixels, which the drawing test relies on. The list takes ownership of
  // the items added to it.
  void Fill(CListCtrlEx& list) {
    list.InsertColumn("Name", Qt::AlignLeft, 100);
    list.InsertColumn("Score", Qt::AlignRight, 50);
    for (const char* name : {"Joe", "Ann", "A player with a very long name indeed"}) {
      auto* item = new QTreeWidgetItem(QStringList{name, "5"});
      list.addTopLevelItem(item);
    }
  }
};

TEST_F(ListCtrlExTest, SelectOnlyAndFirstSelected) {
  CListCtrlEx list;
  EXPECT_EQ(list.GetFirstSelected(), -1);  // empty list
  Fill(list);
  EXPECT_EQ(list.GetFirstSelected(), -1);
  // Selected from the bottom up, so that the expected 1 shows that index order counts and not the
  // order of selecting.
  list.topLevelItem(2)->setSelected(true);
  list.topLevelItem(1)->setSelected(true);
  EXPECT_EQ(list.GetFirstSelected(), 1);
  EXPECT_EQ(list.SelectOnly(2), 2);
  EXPECT_FALSE(list.topLevelItem(1)->isSelected());
  EXPECT_TRUE(list.topLevelItem(2)->isSelected());
  // Clears the selection and still returns the row it was given.
  EXPECT_EQ(list.SelectOnly(-1), -1);
  EXPECT_EQ(list.GetFirstSelected(), -1);
}

TEST_F(ListCtrlExTest, FullRowSwitchAndSelectionWithoutFocus) {
  CListCtrlEx dialogList;
  EXPECT_TRUE(dialogList.GetFullRowSel());
  EXPECT_TRUE(dialogList.SetFullRowSel(false));
  // The second call changes nothing and therefore returns false.
  EXPECT_FALSE(dialogList.SetFullRowSel(false));
  EXPECT_TRUE(dialogList.GetShowSelectionAlways());  // turning off keeps it
  EXPECT_TRUE(dialogList.SetFullRowSel(true));
  Fill(dialogList);
  dialogList.SelectOnly(0);
  // The list was never shown and has no focus, so only the selection kept visible can make this
  // true. Column 1 is asked because the answer holds for the whole row.
  EXPECT_TRUE(dialogList.IsRowDrawnSelected(dialogList.model()->index(0, 1)));

  CListViewEx view;
  Fill(view);
  view.SelectOnly(0);
  // The view without the focus draws its selection as unselected.
  EXPECT_FALSE(view.hasFocus());
  EXPECT_FALSE(view.IsRowDrawnSelected(view.model()->index(0, 0)));
  view.SetShowSelectionAlways(true);
  EXPECT_TRUE(view.IsRowDrawnSelected(view.model()->index(0, 0)));
}

TEST_F(ListCtrlExTest, TheHighlightReachesTheRightEdge) {
  CListCtrlEx list;
  Fill(list);
  // Much wider than the 150 pixels of the columns, so that drawRow has a band to fill.
  list.resize(400, 200);
  list.show();
  // The window is laid out before the selection changes, and the second call lets the change take
  // effect before the grab.
  Settle();
  list.SelectOnly(1);
  Settle();
  const QImage image = list.viewport()->grab().toImage();
  const QRect row = list.visualItemRect(list.topLevelItem(1));
  // The Active group, since the delegate and drawRow paint with it whether or not the window is
  // active.
  const QColor highlight = list.palette().color(QPalette::Active, QPalette::Highlight);
  // Beyond the last column (which ends at 150) the selected row is still highlighted.
  const int y = row.center().y();
  EXPECT_EQ(image.pixelColor(list.viewport()->width() - 3, y), highlight);
  // The same place in an unselected row must show the plain background, so a highlight spilling
  // over other rows would fail here.
  EXPECT_EQ(image.pixelColor(list.viewport()->width() - 3, list.visualItemRect(
                                                                list.topLevelItem(0))
                                                                .center()
                                                                .y()),
            list.GetTextBackground());
  // An empty cell of a selected row is still highlighted.
  list.topLevelItem(1)->setText(1, "");
  Settle();
  const QImage again = list.viewport()->grab().toImage();
  // This point lies 20 pixels inside the emptied cell, which the delegate fills before it looks at
  // the text.
  EXPECT_EQ(again.pixelColor(list.columnViewportPosition(1) + 20, y), highlight);
}

}  // namespace
