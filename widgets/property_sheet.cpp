#include "widgets/property_sheet.h"

#include <QDialogButtonBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QVBoxLayout>

CPropertyPage::CPropertyPage(const QString& title, QWidget* parent)
    : QWidget(parent), title_(title) {}

CPropertySheet::CPropertySheet(const QString& caption, QWidget* parent)
    : QDialog(parent), tabs_(new QTabWidget(this)) {
  setWindowTitle(caption);
  tabs_->setObjectName("sheetTabs");
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  ok_ = buttons->button(QDialogButtonBox::Ok);
  ok_->setObjectName("sheetOk");
  buttons->button(QDialogButtonBox::Cancel)->setObjectName("sheetCancel");
  connect(buttons, &QDialogButtonBox::accepted, this, &CPropertySheet::OnOk);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(tabs_, &QTabWidget::currentChanged, this, &CPropertySheet::OnTabChanged);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(tabs_);
  layout->addWidget(buttons);
}

void CPropertySheet::AddPage(CPropertyPage* page) {
  const QSignalBlocker blocker(tabs_);
  tabs_->addTab(page, page->GetTitle());
}

int CPropertySheet::GetPageCount() const { return tabs_->count(); }

CPropertyPage* CPropertySheet::GetPage(int index) const {
  return qobject_cast<CPropertyPage*>(tabs_->widget(index));
}

CPropertyPage* CPropertySheet::GetActivePage() const {
  return active_ >= 0 ? GetPage(active_) : nullptr;
}

bool CPropertySheet::SetActivePage(int index) {
  if (index < 0 || index >= tabs_->count()) return false;
  tabs_->setCurrentIndex(index);
  return active_ == index;
}

void CPropertySheet::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (active_ >= 0 || tabs_->count() == 0) return;
  // A page that refuses to open (its data could not be read) leaves the next one to open
  // in its place: the sheet never shows a page that nothing loaded.
  const int first = tabs_->currentIndex();
  for (int step = 0; step < tabs_->count(); ++step) {
    const int index = (first + step) % tabs_->count();
    if (!Activate(index)) continue;
    switching_ = true;
    tabs_->setCurrentIndex(index);
    switching_ = false;
    return;
  }
}

bool CPropertySheet::Activate(int index) {
  CPropertyPage* page = GetPage(index);
  if (page == nullptr) return false;
  if (!page->initialised_) {
    page->initialised_ = true;
    page->OnInitDialog();
  }
  if (!page->OnSetActive()) return false;
  active_ = index;
  return true;
}

void CPropertySheet::OnTabChanged(int index) {
  if (switching_ || !isVisible()) return;
  if (active_ < 0) {
    // Every page refused to open so far: the clicked one is asked again.
    Activate(index);
    return;
  }
  switching_ = true;
  CPropertyPage* leaving = GetPage(active_);
  const int previous = active_;
  if (leaving != nullptr && !leaving->OnKillActive()) {
    tabs_->setCurrentIndex(previous);  // the page keeps the user until its data is right
  } else if (!Activate(index)) {
    // A page that refuses to become active leaves the previous one active again.
    tabs_->setCurrentIndex(previous);
    Activate(previous);
  }
  switching_ = false;
}

void CPropertySheet::OnOk() {
  CPropertyPage* page = GetActivePage();
  if (page != nullptr && !page->OnKillActive()) return;
  accept();
}
