/*
 * Turns game server addresses into text and back, and lets the user pick an address with its port,
 * or a game type, of one host. Address 0 is written as the console's default-address string and
 * the parser looks for that same string, so the two directions depend on each other. Both dialogs
 * read the host once, in the constructor, fill a sorted combo box whose entries carry the real
 * value as item data, and store a result only in accept(). A null host gives an empty list and a
 * disabled OK button.
 */
#include "console/app/sheets/game_address_dialog.h"

#include <algorithm>
#include <cstdlib>
#include <utility>
#include <vector>

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include "console/app/about/about_dialog.h"
#include "widgets/ansi_text.h"
#include "console/app/base/string_table.h"
#include "shared/text_utils.h"

namespace {

// A port text: up to five digits, at most 65535. 1 and the port, else 0.
int ReadPort(const QString& text, uint16_t* port) {
  bool ok = false;
  const uint value = text.toUInt(&ok);
  // toUInt fails on empty text. The range is checked before the cast, because 65536 cut to 16 bits
  // would otherwise pass as port 0.
  if (!ok || value > 0xFFFF) return 0;
  *port = static_cast<uint16_t>(value);
  return 1;
}

// The pattern also matches empty text, and five digits can reach 99999, so ReadPort still has to
// judge what the validator lets through.
QValidator* DigitsValidator(QObject* parent) {
  return new QRegularExpressionValidator(QRegularExpression("[0-9]*"), parent);
}

}  // namespace

std::string FormatGameServerAddr(uint32_t address, uint16_t port) {
  if (address == 0) {
    return ToAnsi(LoadConsoleString(IDS_DEFAULT_ADDRESS)) + ":" + std::to_string(port);
  }
  char text[kServerAddressTextSize];
  return FormatServerAddress(address, port, text, sizeof text);
}

int ParseGameServerAddr(const std::string& text, uint32_t* address, uint16_t* port) {
  // Must look for the same string that FormatGameServerAddr writes, or a default address would not
  // survive the round trip: "(Default):1234" gives address 0 and port 1234.
  if (text.find(ToAnsi(LoadConsoleString(IDS_DEFAULT_ADDRESS))) != std::string::npos) {
    *address = 0;
    const size_t colon = text.find(':');
    if (colon != std::string::npos) {
      uint16_t read = 0;
      if (ReadPort(FromAnsi(text.substr(colon + 1)).trimmed(), &read)) *port = read;
    }
    return 1;
  }
  return ParseServerAddress(text.c_str(), address, port);
}

CGameAddressDlg::CGameAddressDlg(std::shared_ptr<const CZentavelServer> host,
                                 const CSockAddr& address, bool preset, QWidget* parent)
    : QDialog(parent),
      host_(std::move(host)),
      address_(address),
      addresses_(new QComboBox(this)),
      port_(new QLineEdit(this)) {
  setObjectName("gameAddressDialog");
  setWindowTitle("Game Address Information");
  addresses_->setObjectName("gameAddressCombo");
  port_->setObjectName("gamePortEdit");
  port_->setValidator(DigitsValidator(port_));
  port_->setMaxLength(5);

  // One entry per address of the host, sorted by its text; the entry's data is the address.
  std::vector<std::pair<QString, uint32_t>> entries;
  if (host_ != nullptr) {
    for (const uint32_t each : host_->GetHostAddresses()) {
      char text[kServerAddressTextSize];
      // Port 0 leaves the port out of the text. fromLatin1 copies the characters, so the buffer
      // can be used again for the next address.
      entries.emplace_back(QString::fromLatin1(FormatServerAddress(each, 0, text, sizeof text)), each);
    }
  }
  std::sort(entries.begin(), entries.end());
  for (const auto& [text, each] : entries) {
    addresses_->addItem(text, each);
    // The entry just added is the last one, so count() - 1 selects it. A preset address that the
    // host does not have matches no entry and leaves the first one selected.
    if (preset && each == address.GetAddress()) addresses_->setCurrentIndex(addresses_->count() - 1);
  }
  if (addresses_->currentIndex() < 0 && addresses_->count() > 0) addresses_->setCurrentIndex(0);
  if (preset) port_->setText(QString::number(address.GetPort()));

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  ok_ = buttons->button(QDialogButtonBox::Ok);
  ok_->setObjectName("gameAddressOk");
  buttons->button(QDialogButtonBox::Cancel)->setObjectName("gameAddressCancel");
  connect(buttons, &QDialogButtonBox::accepted, this, &CGameAddressDlg::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  // Connected only after ok_ is set, because UpdateOk uses it. The preset port was filled in
  // before this, without a signal to UpdateOk, so the call at the end of the constructor gives the
  // button its first state.
  connect(port_, &QLineEdit::textChanged, this, &CGameAddressDlg::UpdateOk);
  auto* form = new QFormLayout;
  form->addRow("&Game IP address:", addresses_);
  form->addRow("&Port:", port_);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(buttons);
  UpdateOk();
}

void CGameAddressDlg::UpdateOk() {
  // An address can only be one of the host's own, and a port must fit the wire's 16 bits.
  uint16_t port = 0;
  ok_->setEnabled(addresses_->count() > 0 && ReadPort(port_->text(), &port));
}

// Repeats the conditions of UpdateOk, so a call that does not come from the OK button cannot store
// a half-filled choice. address_ changes only here: after Cancel, GetAddress() still gives the
// address passed in.
void CGameAddressDlg::accept() {
  uint16_t port = 0;
  if (addresses_->currentIndex() < 0 || !ReadPort(port_->text(), &port)) return;
  address_ = CSockAddr(addresses_->currentData().toUInt(), port);
  QDialog::accept();
}

CGameTypeDlg::CGameTypeDlg(std::shared_ptr<const CZentavelServer> host, QWidget* parent)
    : QDialog(parent), combo_(new QComboBox(this)) {
  setObjectName("gameTypeDialog");
  setWindowTitle("Game Type");
  setWindowIcon(ConsoleIcon());
  combo_->setObjectName("gameTypeCombo");
  if (host != nullptr) types_ = host->GetGameTypes();
  std::vector<std::pair<QString, size_t>> entries;
  // Each entry carries its index in types_, since sorting separates row and index: for the ids
  // "b", "a" row 0 shows "a" and carries 1.
  for (size_t i = 0; i < types_.size(); ++i) entries.emplace_back(FromAnsi(types_[i]->gameId), i);
  std::sort(entries.begin(), entries.end());
  for (const auto& [text, index] : entries) combo_->addItem(text, static_cast<qulonglong>(index));
  if (combo_->count() > 0) combo_->setCurrentIndex(0);

  // Without a game type, why: a game is offered once its folder is set on the host.
  auto* text = new QLabel(combo_->count() > 0
                              ? QString("Select one of the game types supported by the current Zentavel master.")
                              : QString("The current Zentavel master offers no game type. Set the folder of an "
                                        "installed game in the host's Zentavel Settings, then Refresh."),
                          this);
  text->setObjectName("gameTypeText");
  text->setWordWrap(true);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  QPushButton* ok = buttons->button(QDialogButtonBox::Ok);
  ok->setObjectName("gameTypeOk");
  // Without a game type there is nothing to choose.
  ok->setEnabled(combo_->count() > 0);
  buttons->button(QDialogButtonBox::Cancel)->setObjectName("gameTypeCancel");
  connect(buttons, &QDialogButtonBox::accepted, this, &CGameTypeDlg::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* form = new QFormLayout;
  form->addRow("&Game type:", combo_);
  auto* layout = new QVBoxLayout(this);
  auto* top = new QHBoxLayout;
  top->addWidget(MakeDialogIcon(this), 0, Qt::AlignTop);
  top->addWidget(text, 1);
  layout->addLayout(top);
  layout->addLayout(form);
  layout->addWidget(buttons);
}

void CGameTypeDlg::accept() {
  if (combo_->currentIndex() < 0) return;
  // Uses the index stored with the entry, not the row. chosen_ shares ownership, so the game type
  // stays valid when the dialog is gone.
  chosen_ = types_.at(static_cast<size_t>(combo_->currentData().toULongLong()));
  QDialog::accept();
}
