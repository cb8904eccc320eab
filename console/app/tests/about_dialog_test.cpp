// The About box offscreen: this host's memory, processor and version facts; the credits
// animation rising over the picture (two screenshots a second apart differ inside the
// credits area and nowhere else), its pages, its end and its stop when the box closes.
#include <gtest/gtest.h>

#include <cstring>

#include <QImage>
#include <QLabel>
#include <QPushButton>

#include "console/app/about/about_dialog.h"
#include "console/app/about/credits_view.h"
#include "console/app/tests/gui_support.h"
#include "platform/system_info.h"
#include "shared/text_utils.h"

namespace {

using namespace gui_test;

void Click(QWidget* root, const char* name) {
  auto* button = Find<QPushButton>(root, name);
  ASSERT_NE(button, nullptr);
  ASSERT_TRUE(button->isEnabled()) << name;
  QTest::mouseClick(button, Qt::LeftButton);
}

class FixedProbe : public CProcessorProbe {
 public:
  FixedProbe(uint32_t signature, uint32_t features) : signature_(signature), features_(features) {}
  int HasCpuid() const override { return 1; }
  CpuidRegisters Cpuid(uint32_t leaf) const override {
    CpuidRegisters r;
    if (leaf == 0) {
      r.eax = 1;
      std::memcpy(&r.ebx, "Genu", 4);
      std::memcpy(&r.edx, "ineI", 4);
      std::memcpy(&r.ecx, "ntel", 4);
    } else if (leaf == 1) {
      r.eax = signature_;
      r.edx = features_;
    }
    return r;
  }

 private:
  uint32_t signature_;
  uint32_t features_;
};

TEST(AboutFacts, ShowsMemoryProcessorAndUnknowns) {
  const AboutFacts facts = GatherAboutFacts(FixedProbe(0x0633, 0), 64u * 1024 * 1024, 2048u * 1024, 233);
  EXPECT_EQ(facts.totalMemory, "65,536 KB");
  EXPECT_EQ(facts.availableMemory, "2,048 KB");
  EXPECT_EQ(facts.vendor, "GenuineIntel");
  EXPECT_EQ(facts.version, "Model 3 Stepping 3");
  EXPECT_EQ(facts.mmx, "No");
  EXPECT_EQ(facts.speed, "233 MHz");
  // A host of 24 GB shows its whole memory, not what 32 bits hold.
  const AboutFacts large = GatherAboutFacts(FixedProbe(0x0633, 0), 24ull << 30, 20ull << 30, 233);
  EXPECT_EQ(large.totalMemory, "25,165,824 KB");
  EXPECT_EQ(large.availableMemory, "20,971,520 KB");
  const AboutFacts unknown = GatherAboutFacts(FixedProbe(0, kFeatureMmx), 0, 0, 0);
  EXPECT_EQ(unknown.version, "Unknown");
  EXPECT_EQ(unknown.speed, "Unknown");
  EXPECT_EQ(unknown.mmx, "Yes");
}

TEST(AboutDialog, ShowsThisHostsFacts) {
  CAboutDlg box;
  box.show();
  Settle();
  EXPECT_EQ(box.windowTitle(), "About Zentavel Console");
  MEMORYSTATUSEX memory{};
  GlobalMemoryStatusEx(&memory);
  EXPECT_EQ(Find<QLabel>(&box, "totalMemory")->text(),
            QString::fromStdString(FormatThousands(static_cast<long long>(memory.ullTotalPhys >> 10))) + " KB");
  char vendor[16] = {};
  EXPECT_EQ(Find<QLabel>(&box, "processorVendor")->text(), QString::fromLatin1(GetProcessorVendor(vendor)));
  EXPECT_FALSE(Find<QLabel>(&box, "processorName")->text().isEmpty());
  EXPECT_FALSE(Find<QLabel>(&box, "processorSpeed")->text().isEmpty());
  EXPECT_FALSE(Find<QLabel>(&box, "fileVersion")->text().isEmpty()) << "the test program carries a version";
  SaveScreenshot(&box, "about_dialog");
}

// Pixels that differ between two grabs of the same size.
QRect DifferingArea(const QImage& a, const QImage& b, int* count) {
  QRect area;
  *count = 0;
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) {
      if (a.pixel(x, y) != b.pixel(x, y)) {
        area = area.united(QRect(x, y, 1, 1));
        ++*count;
      }
    }
  }
  return area;
}

TEST(AboutDialog, CreditsRiseInsideTheirAreaOnly) {
  CAboutDlg box;
  box.show();
  Settle();
  auto* credits = box.Credits();
  Click(&box, "aboutCredits");
  ASSERT_TRUE(credits->IsRunning());
  EXPECT_FALSE(Find<QPushButton>(&box, "aboutCredits")->isEnabled());
  EXPECT_FALSE(Find<QLabel>(&box, "totalMemory")->isVisible());
  // Let the first page rise into view, then take two pictures ten steps (a second) apart.
  ASSERT_TRUE(WaitFor([&]() { return credits->Stage().PresentCount() >= 15; }));
  const QImage first = box.grab().toImage();
  const int64_t before = credits->Stage().PresentCount();
  ASSERT_TRUE(WaitFor([&]() { return credits->Stage().PresentCount() >= before + 10; }));
  const QImage second = box.grab().toImage();
  first.save(QString(ZV_SCREENSHOT_DIR) + "/about_credits_1.png");
  second.save(QString(ZV_SCREENSHOT_DIR) + "/about_credits_2.png");
  int count = 0;
  const QRect changed = DifferingArea(first, second, &count);
  EXPECT_GT(count, 50) << "the page moved";
  const qreal ratio = box.devicePixelRatioF();
  const QRect area(credits->geometry().topLeft() * ratio, credits->geometry().size() * ratio);
  EXPECT_TRUE(area.contains(changed)) << "changes only inside the credits area";
  // Closing the box stops the animation.
  Click(&box, "aboutOk");
  EXPECT_FALSE(credits->IsRunning());
}

TEST(AboutDialog, PagesRunToTheEndAndStartAgain) {
  CAboutDlg box;
  box.show();
  Settle();
  auto* credits = box.Credits();
  const int areaHeight = credits->height();
  // Five "~" lines: six pages. Stepped by hand: the timer's events are not processed.
  std::string text;
  for (int page = 0; page < 6; ++page) text += (page > 0 ? "~\r\n" : "") + std::string("Page\r\n");
  ASSERT_TRUE(credits->Start(text));
  int steps = 0;
  while (credits->IsRunning() && steps < 100000) {
    credits->Step();
    ++steps;
  }
  EXPECT_FALSE(credits->IsRunning());
  EXPECT_EQ(credits->PagesStarted(), 6);
  // Each page rises to two thirds of the area before the next starts; the end comes when
  // the sixth has done so: six rises of 3 pixels a step.
  EXPECT_GE(steps, 6 * (areaHeight / 3 / 3));
  Settle();
  EXPECT_TRUE(Find<QLabel>(&box, "totalMemory")->isVisible());
  EXPECT_TRUE(Find<QPushButton>(&box, "aboutCredits")->isEnabled());

  // One page without "~"; an empty text ends at once.
  ASSERT_TRUE(credits->Start(std::string("Only page\r\n")));
  while (credits->IsRunning()) credits->Step();
  EXPECT_EQ(credits->PagesStarted(), 1);
  EXPECT_FALSE(credits->Start(std::string()));
  EXPECT_FALSE(credits->IsRunning());

  // The Credits button again: the real credits from their first page.
  Click(&box, "aboutCredits");
  EXPECT_TRUE(credits->IsRunning());
  EXPECT_EQ(credits->PagesStarted(), 1);
  box.reject();
  EXPECT_FALSE(credits->IsRunning());
}

}  // namespace
