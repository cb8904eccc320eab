/*
 * Takes the text typed for a computer, finds its IPv4 address and fills a host record from it. On
 * OK, accept reads a dotted address directly or asks DNS for one, then tries to turn the address
 * back into a name. Both look-ups run in the window thread before the dialog closes. If no address
 * is found, the dialog stays open with a warning and the host record is left untouched.
 */
#include "console/app/sheets/insert_master_dialog.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

#include <QApplication>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "console/app/about/about_dialog.h"
#include "widgets/ansi_text.h"
#include "console/app/base/string_table.h"
#include "console/app/base/wait_cursor.h"
#include "shared/text_utils.h"

namespace {

// A name's first IPv4 address (socket byte order), or 0.
uint32_t ResolveName(const std::string& name) {
  // 0 stands for "no address" from here to accept, so an empty name ends the same way as a failed
  // look-up.
  if (name.empty()) return 0;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  // One socket type keeps getaddrinfo from listing the same address once for each type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return 0;
  uint32_t address = 0;
  for (const addrinfo* each = found; each != nullptr && address == 0; each = each->ai_next) {
    if (each->ai_family == AF_INET && each->ai_addrlen >= sizeof(sockaddr_in)) {
      address = reinterpret_cast<const sockaddr_in*>(each->ai_addr)->sin_addr.s_addr;
    }
  }
  // The list belongs to getaddrinfo; the address was copied out as a number, so nothing points
  // into it any more.
  freeaddrinfo(found);
  return address;
}

// The name of an address from a reverse look-up, or "".
std::string ReverseName(uint32_t address) {
  sockaddr_in socketAddress{};
  socketAddress.sin_family = AF_INET;
  socketAddress.sin_addr.s_addr = address;
  char name[NI_MAXHOST];
  // NI_NAMEREQD makes an address without a name fail. Otherwise getnameinfo would return the
  // address as digits, and accept would take those for a resolved name.
  if (getnameinfo(reinterpret_cast<const sockaddr*>(&socketAddress), sizeof socketAddress, name,
                  sizeof name, nullptr, 0, NI_NAMEREQD) != 0) {
    return std::string();
  }
  return name;
}

}  // namespace

CInsertMasterDlg::CInsertMasterDlg(QWidget* parent) : QDialog(parent), address_(new QLineEdit(this)) {
  setObjectName("insertMasterDialog");
  setWindowTitle("Insert Zentavel Master");
  setWindowIcon(ConsoleIcon());
  address_->setObjectName("insertAddress");
  address_->setMaxLength(255);  // the longest DNS name
  auto* text = new QLabel("Enter the IP address or DNS name of the computer running Zentavel.", this);
  text->setWordWrap(true);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->button(QDialogButtonBox::Ok)->setObjectName("insertOk");
  buttons->button(QDialogButtonBox::Cancel)->setObjectName("insertCancel");
  connect(buttons, &QDialogButtonBox::accepted, this, &CInsertMasterDlg::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* form = new QFormLayout;
  form->addRow("&IP address or DNS name:", address_);
  auto* layout = new QVBoxLayout(this);
  auto* top = new QHBoxLayout;
  top->addWidget(MakeDialogIcon(this), 0, Qt::AlignTop);
  top->addWidget(text, 1);
  layout->addLayout(top);
  layout->addLayout(form);
  layout->addWidget(buttons);
}

void CInsertMasterDlg::accept() {
  const std::string typed = ToAnsi(address_->text().trimmed());
  uint32_t address = 0;
  std::string resolved;
  {
    // The block ends the wait object before the warning box below can open.
    CWaitCursor wait;
    // A dotted address is taken as it is; "(Default)" and 0.0.0.0 name no computer.
    uint16_t ignoredPort = 0;
    // Text with any character outside this set, such as a letter, goes to DNS even when the parser
    // accepted it. A port that the parser reads is dropped, since the host gets kAgentPortDefault.
    if (!ParseServerAddress(typed.c_str(), &address, &ignoredPort) ||
        typed.find_first_not_of("0123456789.: ") != std::string::npos) {
      address = ResolveName(typed);
    }
    if (address != 0) resolved = ReverseName(address);
  }
  if (address == 0) {
    QMessageBox::warning(this, LoadConsoleString(IDS_APP_TITLE), kUnresolvedNameText);
    return;
  }
  host_.SetAddress(address, kAgentPortDefault);
  // A failed reverse look-up is no error: the host then carries the typed text as its name and ""
  // as its resolved name.
  host_.SetName(resolved.empty() ? typed : resolved);
  host_.SetResolvedName(resolved);
  QDialog::accept();
}
