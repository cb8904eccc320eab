// The console's game server address text and the dialogs that choose a game server's
// address and a game type:
//   CGameAddressDlg "Game Address Information": one of the host's own addresses and a port.
//     Object names "gameAddressDialog", "gameAddressCombo", "gamePortEdit", "gameAddressOk".
//   CGameTypeDlg "Game Type": one of the host's game types.
//     Object names "gameTypeDialog", "gameTypeCombo", "gameTypeOk".
//
// UI thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <QDialog>

#include "console/master_connection.h"
#include "console/zentavel_server.h"

class QComboBox;
class QLineEdit;
class QPushButton;

// Address 0: "(Default)", ":" and the port (always, also 0); any other address: its dotted
// text, with ":" and the port when the port is not 0.
std::string FormatGameServerAddr(uint32_t address, uint16_t port);
// A text that holds "(Default)" anywhere: address 0 and, when it holds ":", the port after
// the first ":" (a port that is not a number up to 65535 leaves the port as it was); any
// other text is read as a dotted address with an optional port. 1, or 0 when it cannot be
// read (address and port then untouched).
int ParseGameServerAddr(const std::string& text, uint32_t* address, uint16_t* port);

class CGameAddressDlg : public QDialog {
  Q_OBJECT

 public:
  // preset: show address and port; otherwise start with the first address and no port.
  CGameAddressDlg(std::shared_ptr<const CZentavelServer> host, const CSockAddr& address,
                  bool preset, QWidget* parent);
  // After OK: the chosen address and port.
  CSockAddr GetAddress() const { return address_; }
  void accept() override;

 private:
  void UpdateOk();

  std::shared_ptr<const CZentavelServer> host_;
  CSockAddr address_;
  QComboBox* addresses_;
  QLineEdit* port_;
  QPushButton* ok_;
};

class CGameTypeDlg : public QDialog {
  Q_OBJECT

 public:
  CGameTypeDlg(std::shared_ptr<const CZentavelServer> host, QWidget* parent);
  // After OK: the chosen game type (null when the host offers none).
  std::shared_ptr<const GameTypeEntry> GetGameType() const { return chosen_; }
  void accept() override;

 private:
  CZentavelServer::GameTypeList types_;
  std::shared_ptr<const GameTypeEntry> chosen_;
  QComboBox* combo_;
};
