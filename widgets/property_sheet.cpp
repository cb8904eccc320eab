/*
 * Decides which page of a tabbed sheet is active and when pages load, save and apply. active_
 * names the page that accepted its activation and can differ from the tab on display, so handlers
 * go by active_. Showing the sheet queues the first activation, tab changes arrive in
 * OnTabChanged, and a page whose load fails later arrives in OnRefused, which uses the recorded
 * origin of the activation to pick a replacement. While the sheet itself moves the tab, switching_
 * keeps OnTabChanged from treating that as a click.
 */
#include "widgets/property_sheet.h"

#include <QDialogButtonBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QVBoxLayout>

CPropertyPage::CPropertyPage(const QString& title, QWidget* parent)
    : QWidget(parent), title_(title) {}

void CPropertyPage::SetModified(bool modified) {
  modified_ = modified;
  emit ModifiedChanged();
}

CPropertySheet::CPropertySheet(const QString& caption, QWidget* parent)
    : QDialog(parent), tabs_(new QTabWidget(this)) {
  setWindowTitle(caption);
  tabs_->setObjectName("sheetTabs");
  buttons_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons_->button(QDialogButtonBox::Ok)->setObjectName("sheetOk");
  buttons_->button(QDialogButtonBox::Cancel)->setObjectName("sheetCancel");
  // OK goes through OnApplyNow, which closes the sheet only when no page refuses; Cancel closes it
  // without asking the pages.
  connect(buttons_, &QDialogButtonBox::accepted, this, [this] { OnApplyNow(true); });
  connect(buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(tabs_, &QTabWidget::currentChanged, this, &CPropertySheet::OnTabChanged);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(tabs_);
  layout->addWidget(buttons_);
}

void CPropertySheet::AddPage(CPropertyPage* page) {
  // The first tab added becomes current at once, and that change must not reach OnTabChanged.
  const QSignalBlocker blocker(tabs_);
  tabs_->addTab(page, page->GetTitle());
  connect(page, &CPropertyPage::ModifiedChanged, this, &CPropertySheet::UpdateApply);
  connect(page, &CPropertyPage::ActivationRefused, this, [this, page] { OnRefused(page); });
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
  // The tab change runs OnTabChanged before setCurrentIndex returns, so active_ already tells
  // whether the pages agreed. Before the first showing only the tab moves, which sets where the
  // first activation starts, and the result is false.
  return active_ == index;
}

void CPropertySheet::ShowApplyButton() {
  if (apply_ != nullptr) return;
  apply_ = buttons_->addButton(QDialogButtonBox::Apply);
  apply_->setText(QStringLiteral("&Apply"));
  apply_->setObjectName("sheetApply");
  connect(apply_, &QPushButton::clicked, this, [this] { OnApplyNow(false); });
  UpdateApply();
}

void CPropertySheet::UpdateApply() {
  if (apply_ == nullptr) return;
  bool modified = false;
  for (int i = 0; i < tabs_->count(); ++i) {
    const CPropertyPage* page = GetPage(i);
    if (page != nullptr && page->IsModified()) modified = true;
  }
  apply_->setEnabled(modified);
}

int CPropertySheet::OnApplyNow(bool closeAfter) {
  CPropertyPage* active = GetActivePage();
  if (active != nullptr && !active->OnKillActive()) return 0;
  for (int i = 0; i < tabs_->count(); ++i) {
    CPropertyPage* page = GetPage(i);
    if (page != nullptr && page->WasShown() && !page->OnApply()) return 0;
  }
  // Flags are cleared only after every page has applied, so a refusal above leaves them all set
  // and Apply enabled.
  for (int i = 0; i < tabs_->count(); ++i) {
    if (CPropertyPage* page = GetPage(i); page != nullptr) page->SetModified(false);
  }
  if (closeAfter) accept();
  return 1;
}

void CPropertySheet::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Showing the sheet again does not reload a page that is still active, and a second showing does
  // not queue a second activation.
  if (active_ >= 0 || firstPending_ || tabs_->count() == 0) return;
  firstPending_ = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        // A tab clicked meanwhile has activated its page already.
        if (active_ < 0 && isVisible()) ActivateFirst();
        firstPending_ = false;
      },
      Qt::QueuedConnection);
}

void CPropertySheet::ActivateFirst() { ActivateFirstFrom(tabs_->currentIndex(), 0); }

void CPropertySheet::ActivateFirstFrom(int first, int step) {
  // A page that refuses to open (its data could not be read) leaves the next one to open
  // in its place: the sheet never shows a page that nothing loaded.
  for (; step < tabs_->count(); ++step) {
    // Wraps round the tabs: with three pages and first 1, steps 0, 1, 2 try pages 1, 2, 0. If all
    // refuse, active_ stays -1.
    const int index = (first + step) % tabs_->count();
    if (!Activate(index)) continue;
    byFirst_ = true;
    firstStart_ = first;
    firstStep_ = step;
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
    // Stays set even if OnSetActive then refuses, so a later try does not initialise the page
    // twice.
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
    if (Activate(index)) {
      byFirst_ = false;
      previous_ = -1;
    }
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
    // The previous page has already been through OnKillActive, so it is activated afresh and loads
    // again.
    Activate(previous);
    previous_ = -1;
  } else {
    byFirst_ = false;
    previous_ = previous;
  }
  switching_ = false;
}

void CPropertySheet::OnRefused(CPropertyPage* page) {
  // A refusal from a page that is no longer active is ignored, such as a load that fails after the
  // user moved on.
  if (active_ < 0 || GetPage(active_) != page) return;
  // Cleared first, so that the refused page is not asked to save by OnKillActive.
  active_ = -1;
  if (byFirst_) {
    // Goes on after the step that opened this page, so pages that refused earlier are not asked
    // again.
    ActivateFirstFrom(firstStart_, firstStep_ + 1);
    return;
  }
  const int previous = previous_;
  // Forgotten before the previous page is activated: if that one refuses late as well, the sheet
  // stops instead of going back and forth.
  previous_ = -1;
  if (previous < 0) return;
  switching_ = true;
  tabs_->setCurrentIndex(previous);
  switching_ = false;
  Activate(previous);
}
