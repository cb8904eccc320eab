#include "console/app/sheets/protocol_error.h"

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include "console/app/base/string_table.h"
#include "shared/console_protocol.h"

namespace {

// Guarded: a box shown after the owner went has none.
QPointer<QWidget> g_boxOwner;

}  // namespace

QString ProtocolErrorText(uint32_t status) {
  return "Error: " + QString::fromLatin1(GetStatusText(status));
}

void ShowProtocolErrorText(const QString& text) {
  QMessageBox::warning(g_boxOwner.data(), LoadConsoleString(IDS_APP_TITLE), text);
}

void ShowProtocolError(uint32_t status) { ShowProtocolErrorText(ProtocolErrorText(status)); }

void SetProtocolErrorOwner(QWidget* owner) { g_boxOwner = owner; }

void CloseUnreachableBoxes(uint64_t hostId, QWidget* owner) {
  QWidget* parent = owner != nullptr ? owner : g_boxOwner.data();
  if (parent == nullptr) return;
  const QVariant host = QVariant::fromValue<qulonglong>(hostId);
  for (QMessageBox* box : parent->findChildren<QMessageBox*>(kUnreachableBoxName, Qt::FindDirectChildrenOnly)) {
    if (box->property(kUnreachableBoxHost) == host) box->close();
  }
}
