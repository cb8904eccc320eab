/*
 * Fills and runs three property pages: one polls a host's memory and processor load, one shows its
 * system data at activation, and one edits console options. The two host pages start a unit
 * through CHostUnit, hand it a shared reply to write, and update their labels in the end handler.
 * Diagnostics reads go through StartRead, whose count of running reads governs the button and the
 * timer. The options page edits its own copy of the values, which RunGeneralSettings carries into
 * the settings and the connection after OK.
 */
#include "console/app/about/about_dialog.h"
#include "console/app/sheets/host_pages.h"

#include <algorithm>
#include <climits>

#include <QApplication>
#include <QCheckBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include "widgets/ansi_text.h"
#include "console/app/base/console_profile.h"
#include "console/app/sheets/protocol_error.h"
#include "console/app/base/string_table.h"
#include "shared/text_utils.h"

namespace {

// "%s KB" with the number in the user's digit grouping.
QString KilobytesText(uint32_t bytes) {
  QString text = LoadConsoleString(IDS_KILOBYTES);
  return text.replace("%s", QString::fromStdString(FormatThousands(bytes / 1024)));
}

// The pattern also matches an empty text and sets no upper bound, so the reader of the field
// handles both, as CPgPref::OnKillActive does.
QValidator* DigitsValidator(QObject* parent) {
  return new QRegularExpressionValidator(QRegularExpression("[0-9]*"), parent);
}

}  // namespace

// Diagnostics -------------------------------------------------------------------------------

CPgVitals::CPgVitals(const CHostUnit& unit)
    : CPropertyPage("Diagnostics"),
      unit_(unit),
      available_(new QLabel(this)),
      total_(new QLabel(this)),
      percent_(new QLabel(this)),
      bar_(new QProgressBar(this)),
      processors_(new CListCtrlEx(this)),
      refreshEvery_(new QCheckBox("Re&fresh every", this)),
      intervalEdit_(new QLineEdit(this)),
      refreshNow_(new QPushButton("&Refresh Now", this)) {
  setObjectName("diagnosticsPage");
  available_->setObjectName("availableText");
  total_->setObjectName("totalText");
  percent_->setObjectName("percentText");
  bar_->setObjectName("memoryBar");
  bar_->setRange(0, 100);
  bar_->setTextVisible(false);
  processors_->setObjectName("processorList");
  processors_->header()->setSectionsClickable(false);
  refreshEvery_->setObjectName("refreshEvery");
  intervalEdit_->setObjectName("refreshInterval");
  intervalEdit_->setMaximumWidth(50);
  refreshNow_->setObjectName("refreshNow");
  available_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  total_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

  auto* memory = new QGroupBox("Physical memory:", this);
  auto* memoryGrid = new QGridLayout(memory);
  memoryGrid->addWidget(new QLabel("Available", memory), 0, 0);
  memoryGrid->addWidget(available_, 0, 1);
  memoryGrid->addWidget(new QLabel("Total", memory), 1, 0);
  memoryGrid->addWidget(total_, 1, 1);
  memoryGrid->addWidget(percent_, 2, 0, 1, 2);
  memoryGrid->addWidget(bar_, 3, 0, 1, 2);
  auto* cpu = new QGroupBox("Processor utilization:", this);
  auto* cpuLayout = new QVBoxLayout(cpu);
  cpuLayout->addWidget(processors_);
  auto* refresh = new QHBoxLayout;
  refresh->addWidget(refreshEvery_);
  refresh->addWidget(intervalEdit_);
  refresh->addWidget(new QLabel("seconds", this));
  refresh->addStretch(1);
  refresh->addWidget(refreshNow_);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(memory);
  layout->addWidget(cpu, 1);
  layout->addLayout(refresh);

  // Armed again at each read's end.
  timer_.setSingleShot(true);
  connect(&timer_, &QTimer::timeout, this, &CPgVitals::Refresh);
  connect(refreshNow_, &QPushButton::clicked, this, &CPgVitals::Refresh);
  // clicked reports the user's clicks but not setChecked, so code that changes the box relies on
  // the ApplyTimer call at the end of StartRead. textChanged does fire for setText.
  connect(refreshEvery_, &QCheckBox::clicked, this, &CPgVitals::ApplyTimer);
  connect(intervalEdit_, &QLineEdit::textChanged, this, &CPgVitals::ApplyTimer);
}

void CPgVitals::OnInitDialog() {
  processors_->SetFullRowSel(true);
  const int width = std::max(processors_->viewport()->width(), 300);
  processors_->InsertColumn("CPU", Qt::AlignLeft, width * 2 / 10);
  processors_->InsertColumn("Utilization", Qt::AlignLeft, width * 5 / 10);
}

// Two reads run in turn: the first only creates a row per processor, and the Refresh started at
// its end fills in memory and loads. The method returns before either has answered.
bool CPgVitals::OnSetActive() {
  failureShown_ = false;
  auto reply = std::make_shared<DiagnosticsReply>();
  StartRead(reply, [this, reply](const HostUnitResult& result) {
    if (result.Done()) {
      processors_->clear();
      const size_t rows = std::min(reply->usage.size(), kMaxDiagnosticsRows);
      for (size_t i = 0; i < rows; ++i) {
        auto* item = new QTreeWidgetItem(processors_);
        item->setText(0, QString::number(i));
      }
    } else if (result.result != CommandResult::Cancelled) {
      CHostUnit::ShowError(result);
      // Keeps the Refresh that follows directly from showing a second box for the same outage.
      failureShown_ = true;
    }
    // setText would otherwise run ApplyTimer through textChanged before the check box below has
    // its new state. Each activation starts again from the default interval.
    intervalEdit_->blockSignals(true);
    intervalEdit_->setText(QString::number(kDefaultRefreshSeconds));
    intervalEdit_->blockSignals(false);
    // A load that the administrator cancelled asks nothing more until asked.
    refreshEvery_->setChecked(result.result != CommandResult::Cancelled);
    // A page left meanwhile asks nothing more until it is active again.
    if (result.result != CommandResult::Cancelled && isVisible()) Refresh();
  });
  return true;
}

// Reads are counted because leaving the page and coming back can start a second one while the
// first still runs. The unit and the end handler share the reply, so it stays valid for whichever
// of them lets go last, even when the page is gone.
void CPgVitals::StartRead(const std::shared_ptr<DiagnosticsReply>& reply,
                          std::function<void(const HostUnitResult& result)> then) {
  // Raised before Start, since Start itself calls the unit's end function when the host is silent
  // or removed.
  ++readsRunning_;
  timer_.stop();
  refreshNow_->setEnabled(false);
  unit_.Start(
      this, this,
      CHostUnit::OnHost([reply](CZentavelServer&, CHostSession& unit) {
        return unit.Connection().GetDiagnostics(unit, reply.get());
      }),
      [this, then = std::move(then)](const HostUnitResult& result) {
        // The count drops before then runs because then may call Refresh. On activation it goes 1,
        // 0 and 1 again, so the ApplyTimer below finds a read running and leaves the timer to that
        // read's end.
        --readsRunning_;
        refreshNow_->setEnabled(readsRunning_ == 0);
        then(result);
        ApplyTimer();
      });
}

bool CPgVitals::OnKillActive() {
  timer_.stop();
  interval_ = IntervalNumber();
  return true;
}

void CPgVitals::hideEvent(QHideEvent* event) {
  // A closed sheet asks nothing more of the agent.
  timer_.stop();
  CPropertyPage::hideEvent(event);
}

// Returns 0 for a text that is empty or not a number. The clamp comes before the narrowing cast,
// so 3000000000 becomes INT_MAX instead of wrapping to a negative number.
int CPgVitals::IntervalNumber() const {
  bool ok = false;
  const qlonglong number = intervalEdit_->text().toLongLong(&ok);
  return ok ? static_cast<int>(std::clamp<qlonglong>(number, INT_MIN, INT_MAX)) : 0;
}

// Starting a timer that already runs begins its countdown anew, so typing in the interval field
// postpones the next refresh. An empty field counts as 0 and is raised to 1 second; 12 gives 12000
// ms, and the upper limit gives 86400000 ms.
void CPgVitals::ApplyTimer() {
  if (refreshEvery_->isChecked()) {
    intervalEdit_->setEnabled(true);
    // At most a day between refreshes: the milliseconds stay within an int.
    timer_.setInterval(std::clamp(IntervalNumber(), 1, 86400) * 1000);
    // A read that runs arms the timer at its end.
    if (readsRunning_ == 0 && isVisible()) timer_.start();
  } else {
    intervalEdit_->setEnabled(false);
    timer_.stop();
  }
}

// Each failure is counted, but only the first after a success or a new activation opens a box. The
// timer is armed again after a failure, so a lasting outage would otherwise open one at each
// interval.
void CPgVitals::ShowFailure(const HostUnitResult& result) {
  ++failedRefreshes_;
  if (failureShown_) return;
  failureShown_ = true;
  CHostUnit::ShowError(result);
}

void CPgVitals::Refresh() {
  auto reply = std::make_shared<DiagnosticsReply>();
  StartRead(reply, [this, reply](const HostUnitResult& result) {
    if (result.result == CommandResult::Cancelled) {
      // Clearing the box is enough: StartRead calls ApplyTimer after this handler, which then
      // stops the timer and disables the interval field.
      refreshEvery_->setChecked(false);
      return;
    }
    if (!result.Done()) {
      ShowFailure(result);
      return;
    }
    failureShown_ = false;
    failedRefreshes_ = 0;
    if (reply->totalMemory == 0) {
      const QString unknown = LoadConsoleString(IDS_UNKNOWN);
      total_->setText(unknown);
      available_->setText(unknown);
      percent_->setText(unknown);
      bar_->setValue(0);
    } else {
      total_->setText(KilobytesText(reply->totalMemory));
      available_->setText(KilobytesText(reply->availableMemory));
      // Calculated in double because available times 100 overflows 32 bits from 42949673 bytes on.
      // The cast cuts the fraction: 50000000 of 64000000 is 78.125 and shows as 78.
      const int percent = static_cast<int>(static_cast<double>(reply->availableMemory) * 100.0 /
                                           static_cast<double>(reply->totalMemory));
      percent_->setText(QString("%1% Available").arg(percent));
      // QProgressBar ignores a value outside its range, so without the clamp a reply with more
      // available than total would leave the old bar standing.
      bar_->setValue(std::clamp(percent, 0, 100));
    }
    // The rows date from the activation, and this reply may carry more or fewer values: extra
    // values are dropped, and rows without a value keep their text.
    const int rows = std::min(processors_->topLevelItemCount(), static_cast<int>(reply->usage.size()));
    for (int i = 0; i < rows; ++i) {
      const uint32_t usage = reply->usage[static_cast<size_t>(i)];
      processors_->topLevelItem(i)->setText(
          1, usage > 100 ? LoadConsoleString(IDS_UNKNOWN) : QString("%1%").arg(usage));
    }
  });
}

// System ------------------------------------------------------------------------------------

namespace {

// Characters of a name from the agent that a value of the "System" page shows at most.
constexpr int kLongTextChars = 48;

// A name from the agent, which may be as long as a reply carries: cut with an ellipsis at
// a width that keeps the sheet on the screen, the whole of it as the tip.
void SetLongText(QLabel* label, const QString& text) {
  // The limit is a width, not a count: at an average of 6 pixels per character the text is cut at
  // 288 pixels, so wide letters lose their end sooner.
  const QFontMetrics metrics = label->fontMetrics();
  const QString shown =
      metrics.elidedText(text, Qt::ElideRight, metrics.averageCharWidth() * kLongTextChars);
  label->setText(shown);
  label->setToolTip(shown == text ? QString() : text);
}

}  // namespace

CPgSysInfo::CPgSysInfo(const CHostUnit& unit) : CPropertyPage("System"), unit_(unit) {
  setObjectName("systemPage");
  auto* system = new QGroupBox("System", this);
  auto* systemForm = new QFormLayout(system);
  os_ = AddField(systemForm, "Operating system:", "osText");
  version_ = AddField(systemForm, "Version:", "versionText");
  build_ = AddField(systemForm, "Build number:", "buildText");
  computer_ = AddField(systemForm, "Computer name:", "computerText");
  memory_ = AddField(systemForm, "Physical memory:", "memoryText");
  auto* processor = new QGroupBox("Processor", this);
  auto* processorForm = new QFormLayout(processor);
  cpuCount_ = AddField(processorForm, "Processor count:", "cpuCountText");
  cpuDescription_ = AddField(processorForm, "Description:", "cpuDescriptionText");
  speed_ = AddField(processorForm, "Speed:", "speedText");
  cpuVersion_ = AddField(processorForm, "Version:", "cpuVersionText");
  vendor_ = AddField(processorForm, "Vendor:", "vendorText");
  mmx_ = AddField(processorForm, "MMX(tm) technology:", "mmxText");
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(system);
  layout->addWidget(processor);
  layout->addStretch(1);
}

QLabel* CPgSysInfo::AddField(QFormLayout* form, const QString& label, const char* name) {
  auto* value = new QLabel(this);
  value->setObjectName(name);
  form->addRow(label, value);
  return value;
}

// Returns true before the reply is there, so a failed or cancelled read takes the activation back
// later through RefuseActivation. CHostUnit sets no error text for a cancelled unit, so cancelling
// shows no box.
bool CPgSysInfo::OnSetActive() {
  // Written on the unit's thread, read at its end.
  auto reply = std::make_shared<SystemInfoReply>();
  unit_.Start(this, this,
              CHostUnit::OnHost([reply](CZentavelServer&, CHostSession& unit) {
                return unit.Connection().GetSystemInfo(unit, reply.get());
              }),
              [this, reply](const HostUnitResult& result) {
                if (!result.Done()) {
                  CHostUnit::ShowError(result);
                  RefuseActivation();
                  return;
                }
                Show(*reply);
              });
  return true;
}

void CPgSysInfo::Show(const SystemInfoReply& reply) {
  const QString unknown = LoadConsoleString(IDS_UNKNOWN);
  const bool nt = reply.platformId == 2;
  // The edition is read as a signed number, so 0 and 0xFFFFFFFF, which is -1, both select the
  // workstation text.
  os_->setText(LoadConsoleString(!nt ? IDS_WINDOWS_95
                                     : static_cast<int32_t>(reply.serverEdition) > 0 ? IDS_NT_SERVER
                                                                                     : IDS_NT_WORKSTATION));
  version_->setText(QString("%1.%2").arg(static_cast<int>(reply.majorVersion)).arg(static_cast<int>(reply.minorVersion)));
  // Without NT only the low 16 bits are shown: 0x04000457 gives 0x0457, which is 1111.
  build_->setText(QString::number(nt ? static_cast<int>(reply.buildNumber)
                                     : static_cast<int>(reply.buildNumber & 0xFFFF)));
  SetLongText(computer_, reply.computerName.empty() ? unknown : FromAnsi(reply.computerName));
  SetLongText(cpuDescription_,
              reply.processorName.empty() ? unknown : FromAnsi(reply.processorName));
  memory_->setText(KilobytesText(reply.totalMemory));
  cpuCount_->setText(QString::number(static_cast<int32_t>(reply.processorCount)));
  speed_->setText(reply.clockMhz == 0
                      ? unknown
                      : LoadConsoleString(IDS_SPEED_MHZ).replace("%d", QString::number(static_cast<int>(reply.clockMhz))));
  // The vendor array need not end in a zero byte; strnlen stops at the array's size instead of
  // reading on.
  vendor_->setText(QString::fromLatin1(reply.vendor, static_cast<qsizetype>(strnlen(reply.vendor, kProcessorVendorSize))));
  mmx_->setText(LoadConsoleString((reply.featureBits >> 23 & 1) != 0 ? IDS_YES : IDS_NO));
  if (reply.processorSignature == 0) {
    cpuVersion_->setText(unknown);
  } else {
    QString text = LoadConsoleString(IDS_MODEL_STEPPING);
    // Bits 4 to 7 go into the first %d and bits 0 to 3 into the second, so 0x652 gives 5 and 2.
    // Each replacement removes its %d, which lets the next indexOf find the following one.
    text.replace(text.indexOf("%d"), 2, QString::number(reply.processorSignature >> 4 & 0xF));
    text.replace(text.indexOf("%d"), 2, QString::number(reply.processorSignature & 0xF));
    cpuVersion_->setText(text);
  }
}

// Preferences -------------------------------------------------------------------------------

CPgPref::CPgPref(const PreferenceValues& values)
    : CPropertyPage("Preferences"),
      values_(values),
      reload_(new QCheckBox("&Reload last Zentavel file when console starts", this)),
      confirmDeletion_(new QCheckBox("&Prompt for confirmation before deleting Zentavel/game servers", this)),
      confirmKick_(new QCheckBox("Prompt for confirmation before &kicking a player", this)),
      showPorts_(new QCheckBox("Show p&orts in server addresses", this)),
      showAddresses_(new QCheckBox("Show &addresses in server names", this)),
      useUdpPort_(new QCheckBox("&Use specific UDP port:", this)),
      udpPort_(new QLineEdit(this)) {
  setObjectName("preferencesPage");
  reload_->setObjectName("reloadLastFile");
  confirmDeletion_->setObjectName("confirmDeletion");
  confirmKick_->setObjectName("confirmKick");
  showPorts_->setObjectName("showPorts");
  showAddresses_->setObjectName("showAddresses");
  useUdpPort_->setObjectName("useUdpPort");
  udpPort_->setObjectName("udpPortEdit");
  udpPort_->setValidator(DigitsValidator(udpPort_));
  udpPort_->setMaxLength(10);
  auto* general = new QGroupBox("General Options:", this);
  auto* generalLayout = new QVBoxLayout(general);
  generalLayout->addWidget(reload_);
  generalLayout->addWidget(confirmDeletion_);
  generalLayout->addWidget(confirmKick_);
  auto* port = new QHBoxLayout;
  port->addWidget(useUdpPort_);
  port->addWidget(udpPort_);
  port->addStretch(1);
  generalLayout->addLayout(port);
  auto* display = new QGroupBox("Display Options:", this);
  auto* displayLayout = new QVBoxLayout(display);
  displayLayout->addWidget(showPorts_);
  displayLayout->addWidget(showAddresses_);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(general);
  layout->addWidget(display);
  layout->addStretch(1);
  connect(useUdpPort_, &QCheckBox::clicked, this, [this](bool on) { udpPort_->setEnabled(on); });
}

// A port of 0 appears as a cleared box with the default port in the disabled field, so ticking the
// box offers a usable number at once.
bool CPgPref::OnSetActive() {
  reload_->setChecked(values_.reloadLastFile);
  confirmDeletion_->setChecked(values_.confirmDeletion);
  confirmKick_->setChecked(values_.confirmKick);
  showPorts_->setChecked(values_.showPorts);
  showAddresses_->setChecked(values_.showAddresses);
  useUdpPort_->setChecked(values_.udpPort != 0);
  udpPort_->setText(QString::number(values_.udpPort != 0 ? values_.udpPort : kDefaultUdpPort));
  udpPort_->setEnabled(useUdpPort_->isChecked());
  return true;
}

// The port is checked before anything is written to values_, so a refused page change leaves them
// as they were. A cleared box stores 0. With the box ticked, 5000 is stored as typed, 70000 is
// refused, and an empty field or 0 becomes the default port.
bool CPgPref::OnKillActive() {
  uint16_t port = 0;
  if (useUdpPort_->isChecked()) {
    bool ok = false;
    const qulonglong number = udpPort_->text().toULongLong(&ok);
    // A port the wire cannot hold is refused, not cut to 16 bits.
    if (!udpPort_->text().isEmpty() && (!ok || number > 0xFFFF)) {
      QMessageBox::warning(this, LoadConsoleString(IDS_APP_TITLE), kUdpPortRangeText);
      udpPort_->setFocus();
      udpPort_->selectAll();
      return false;
    }
    port = number == 0 ? kDefaultUdpPort : static_cast<uint16_t>(number);
  }
  values_.reloadLastFile = reload_->isChecked();
  values_.confirmDeletion = confirmDeletion_->isChecked();
  values_.confirmKick = confirmKick_->isChecked();
  values_.showPorts = showPorts_->isChecked();
  values_.showAddresses = showAddresses_->isChecked();
  values_.udpPort = port;
  return true;
}

// Cancel returns 0 with the settings and the connection untouched. The port offered is the one the
// connection holds now, not the one in settings.
int RunGeneralSettings(ConsoleSettings& settings, CMasterConnection& connection, QWidget* parent,
                       bool* displayChanged) {
  PreferenceValues values;
  values.reloadLastFile = settings.autoloadLastFile != 0;
  values.confirmDeletion = settings.confirmDeletion != 0;
  values.confirmKick = settings.confirmKick != 0;
  values.showPorts = settings.showPorts != 0;
  values.showAddresses = settings.showAddresses != 0;
  values.udpPort = connection.GetLocalPort();
  CPropertySheet sheet("General Settings", parent);
  sheet.setObjectName("generalSettingsSheet");
  sheet.setWindowIcon(ConsoleIcon());
  auto* page = new CPgPref(values);
  sheet.AddPage(page);
  // Set before the sheet runs, so that a cancelled sheet also reports no change.
  if (displayChanged != nullptr) *displayChanged = false;
  if (sheet.exec() != QDialog::Accepted) return 0;
  const PreferenceValues& result = page->GetValues();
  settings.autoloadLastFile = result.reloadLastFile ? 1 : 0;
  settings.confirmDeletion = result.confirmDeletion ? 1 : 0;
  settings.confirmKick = result.confirmKick ? 1 : 0;
  connection.SetLocalPort(result.udpPort);
  settings.udpPort = result.udpPort;
  // Compared as truth values, and before either setting is overwritten: a stored 2 equals a ticked
  // box, so it counts as no change.
  const bool changed = (settings.showPorts != 0) != result.showPorts ||
                       (settings.showAddresses != 0) != result.showAddresses;
  if (changed) {
    settings.showPorts = result.showPorts ? 1 : 0;
    settings.showAddresses = result.showAddresses ? 1 : 0;
  }
  if (displayChanged != nullptr) *displayChanged = changed;
  return 1;
}
