// CInsertMasterDlg "Insert Zentavel Master": turns an IPv4 address or a DNS name into a new
// host of the master list (the agent's port 27777, its name from a reverse look-up).
//
// Object names: "insertMasterDialog", "insertAddress", "insertOk", "insertCancel".
//
// UI thread only; the look-ups block it (with the wait cursor).
#pragma once

#include <QDialog>

#include "console/zentavel_server.h"

class QLineEdit;

inline constexpr char kUnresolvedNameText[] = "The DNS name you entered could not be resolved.";

class CInsertMasterDlg : public QDialog {
  Q_OBJECT

 public:
  explicit CInsertMasterDlg(QWidget* parent);
  // After OK: address, port, name and resolved name set.
  const CZentavelServer& GetHost() const { return host_; }
  void accept() override;

 private:
  CZentavelServer host_;
  QLineEdit* address_;
};
