#include "console/app/about/about_dialog.h"

#include <QCoreApplication>
#include <QFontMetrics>
#include <QFrame>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>

#include "console/app/about/credits_view.h"
#include "widgets/dialog_units.h"
#include "console/app/base/string_table.h"
#include "platform/system_info.h"
#include "shared/text_utils.h"

namespace {

QString Kilobytes(uint64_t bytes) {
  return LoadConsoleString(IDS_KILOBYTES)
      .replace("%s", QString::fromStdString(FormatThousands(static_cast<long long>(bytes >> 10))));
}

}  // namespace

QLabel* MakeDialogIcon(QWidget* parent) {
  auto* icon = new QLabel(parent);
  icon->setObjectName("dialogIcon");
  icon->setPixmap(ConsoleIcon().pixmap(32, 32));
  icon->setFixedSize(32, 32);
  return icon;
}

AboutFacts GatherAboutFacts(const CProcessorProbe& probe, uint64_t totalPhys, uint64_t availPhys, uint32_t speed) {
  AboutFacts facts;
  facts.totalMemory = Kilobytes(totalPhys);
  facts.availableMemory = Kilobytes(availPhys);
  char vendor[kProcessorVendorText + 4] = {};
  facts.vendor = QString::fromLatin1(GetProcessorVendor(vendor, probe));
  char name[kProcessorNameSize] = {};
  facts.name = QString::fromLatin1(GetProcessorName(name, sizeof name, probe, ProcessorTexts::kConsole));
  uint32_t family = 0, signature = 0, features = 0;
  GetProcessorSignature(&family, &signature, &features, probe);
  facts.speed = speed != 0 ? LoadConsoleString(IDS_SPEED_MHZ).replace("%d", QString::number(speed)) : LoadConsoleString(IDS_UNKNOWN);
  facts.mmx = LoadConsoleString((features & kFeatureMmx) != 0 ? IDS_YES : IDS_NO);
  facts.version = signature != 0 ? LoadConsoleString(IDS_MODEL_STEPPING)
                                           .replace(QStringLiteral("Model %d"), QStringLiteral("Model %1"))
                                           .replace(QStringLiteral("Stepping %d"), QStringLiteral("Stepping %2"))
                                           .arg((signature >> 4) & 0xF)
                                           .arg(signature & 0xF)
                                 : LoadConsoleString(IDS_UNKNOWN);
  return facts;
}

QIcon ConsoleIcon() {
  // A server rack under a rising arrow: hosting and watching.
  QPixmap pixmap(32, 32);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(30, 40, 80), 1.5));
  p.setBrush(QColor(70, 110, 190));
  p.drawRoundedRect(QRectF(4.5, 12.5, 23, 17), 3, 3);
  p.setBrush(QColor(120, 230, 120));
  p.drawEllipse(QRectF(8, 16, 4, 4));
  p.drawEllipse(QRectF(8, 23, 4, 4));
  p.setPen(QPen(QColor(230, 230, 240), 2));
  p.drawLine(QPointF(15, 18), QPointF(24, 18));
  p.drawLine(QPointF(15, 25), QPointF(24, 25));
  p.setPen(QPen(QColor(230, 160, 30), 3));
  p.drawLine(QPointF(16, 10), QPointF(16, 2.5));
  p.drawLine(QPointF(16, 2.5), QPointF(12, 6.5));
  p.drawLine(QPointF(16, 2.5), QPointF(20, 6.5));
  return QIcon(pixmap);
}

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
  setObjectName("aboutDialog");
  setWindowTitle("About Zentavel Console");
  const CDialogUnits du(font());
  setFixedSize(du.Size(258, 198));

  auto* icon = new QLabel(this);
  icon->setPixmap(ConsoleIcon().pixmap(32, 32));
  icon->setGeometry(du.Rect(10, 7, 20, 20));
  auto* product = new QLabel("Zentavel Console", this);
  product->setGeometry(du.Rect(42, 7, 143, 8));
  auto* blurb = new QLabel("Hosts and remotely administers dedicated game servers.\nWritten for Linux.", this);
  blurb->setWordWrap(true);
  blurb->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  blurb->setGeometry(du.Rect(42, 23, 154, 33));
  auto* ok = new QPushButton("OK", this);
  ok->setObjectName("aboutOk");
  ok->setDefault(true);
  ok->setGeometry(du.Rect(202, 7, 48, 14));
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  creditsButton_ = new QPushButton("&Credits...", this);
  creditsButton_->setObjectName("aboutCredits");
  creditsButton_->setGeometry(du.Rect(202, 25, 48, 14));
  connect(creditsButton_, &QPushButton::clicked, this, &CAboutDlg::OnCredits);
  auto* line = new QFrame(this);
  line->setFrameStyle(QFrame::HLine | QFrame::Sunken);
  line->setGeometry(du.Rect(42, 62, 208, 1));

  // The host's own figures whole: a 32-bit reading stops at 4 GB.
  MEMORYSTATUSEX memory{};
  GlobalMemoryStatusEx(&memory);
  const AboutFacts facts = GatherAboutFacts(HostProcessor(), memory.ullTotalPhys, memory.ullAvailPhys,
                                            GetProcessorSpeed(HostProcessor()));
  auto label = [&](const QString& text, int x, int y, int w, const char* name = nullptr,
                   Qt::Alignment align = Qt::AlignLeft) {
    auto* l = new QLabel(text, this);
    // The template's widths fit the template's font; a wider font grows a text away
    // from its aligned edge rather than cutting it.
    QRect rect = du.Rect(x, y, w, 8);
    const int wanted = l->sizeHint().width();
    if (wanted > rect.width()) {
      if (align & Qt::AlignRight) {
        rect.setLeft(rect.right() - wanted);
      } else {
        rect.setWidth(wanted);
      }
    }
    l->setGeometry(rect);
    l->setAlignment(align | Qt::AlignVCenter);
    if (name != nullptr) l->setObjectName(name);
    information_.push_back(l);
    return l;
  };
  label("Physical memory:", 42, 69, 55);
  label("Available:", 42, 83, 72);
  label(facts.availableMemory, 130, 83, 42, "availableMemory", Qt::AlignRight);
  label("Total:", 42, 97, 72);
  label(facts.totalMemory, 130, 97, 42, "totalMemory", Qt::AlignRight);
  label("Processor information:", 42, 111, 70);
  label("Description:", 42, 125, 72);
  label(facts.name, 130, 125, 119, "processorName");
  label("Speed:", 42, 139, 72);
  label(facts.speed, 130, 139, 119, "processorSpeed");
  label("Version:", 42, 153, 72);
  label(facts.version, 130, 153, 119, "processorVersion");
  label("Vendor:", 42, 167, 72);
  label(facts.vendor, 130, 167, 119, "processorVendor");
  label("MMX(tm) technology:", 42, 181, 72);
  label(facts.mmx, 130, 181, 119, "processorMmx");

  auto* version = new QLabel(this);
  version->setObjectName("fileVersion");
  version->setAlignment(Qt::AlignCenter);
  version->setGeometry(du.Rect(0, 30, 42, 8));
  char text[100] = {};
  if (GetFileVersionText(QCoreApplication::applicationFilePath().toLocal8Bit().constData(), text, sizeof text) == 1) {
    QFont small("Arial");
    small.setPointSize(7);
    version->setFont(small);
    version->setText(QString::fromLatin1(text));
  }

  credits_ = new CCreditsView(this);
  credits_->setGeometry(du.Rect(42, 69, 208, 122));
  connect(credits_, &CCreditsView::finished, this, [this]() { ShowSystemInfo(true); });
}

CAboutDlg::~CAboutDlg() { credits_->Stop(); }

void CAboutDlg::ShowSystemInfo(bool show) {
  for (QWidget* w : information_) w->setVisible(show);
  creditsButton_->setEnabled(show);
}

void CAboutDlg::OnCredits() {
  ShowSystemInfo(false);
  credits_->Start();
}

void CAboutDlg::done(int result) {
  // Closing stops the animation first, whichever way the box is closed.
  credits_->Stop();
  QDialog::done(result);
}
