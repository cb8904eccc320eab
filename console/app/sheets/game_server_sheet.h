// CGameServerSheet: the start-up properties of one game server of a host on three pages:
//   "General" (CGameAttrPg): name, game folder, first map, limits, address, user-defined
//     command line. Object names "gameTypeEdit", "addressEdit", "addressModify",
//     "nameEdit", "gameDirCombo", "initialMapCombo", "maxPlayersEdit", "timeLimitEdit",
//     "scoreLimitEdit" (digits; their spin buttons "...Spin"), "useUserCommandLine",
//     "userCommandLine".
//   "Properties" (CGameAdvPage): the free start-up properties with their browser flag.
//     "propertyList", "propertyNew", "propertyModify", "propertyDelete",
//     "propertyDescription".
//   "Zentavel" (CGameZVAttrPg): automatic start, process priority, processors.
//     "autoStart", "priorityCombo", "cpuList".
//
// A value the agent would refuse in a property that the game's configuration file gets (a
// double quote or a backslash, or a line the file could not hold whole) is refused where
// it is typed: leaving the "General" page, or New or Modify on the "Properties" page,
// shows kValueCharactersText or ValueTooLongText and keeps the record as it was.
//
// The sheet edits the record it is given and sends nothing: the caller hands it a copy of
// the host's record, so a refresh during the sheet can neither overwrite what the user
// typed nor free the record under the pages, and sends the copy on OK.
//
// UI thread only.
#pragma once

#include <memory>

#include <QIcon>
#include <QString>

#include "widgets/list_ctrl_ex.h"
#include "widgets/property_sheet.h"
#include "console/game_server_item.h"
#include "console/zentavel_server.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;

// Why a value typed into a page is refused (the agent refuses such values too).
inline constexpr char kValueCharactersText[] =
    "A start-up property value cannot hold a double quote (\") or a backslash (\\).";

// Why a value typed into a page is refused when the line that the configuration file gets
// for it would be cut (the agent refuses such values too): %1 the property's name, %2 the
// characters a line may hold.
inline constexpr char kValueTooLongText[] =
    "The value of \"%1\" is too long: its line in the game's configuration file, with the "
    "game's own text, may hold at most %2 characters.";
QString ValueTooLongText(const QString& name);

// Whether a value typed for a start-up property (by its display or its own name, with its
// flags) may be kept; when not, a message box with one of the two texts above says why.
// Every place that takes a start-up value typed by the administrator asks it.
bool AcceptStartupValue(QWidget* parent, const GameTypeEntry& gameType, const std::string& name,
                        const std::string& value, uint32_t flags);

// The processors that the wire's affinity mask can name.
inline constexpr int kMaxMaskProcessors = 16;

// The four images of the state list: none, browser-visible, locked, both.
QIcon StateImage(uint32_t state);

// The list of the "Properties" page: name, value, and the row's state (the property's
// flag bits) as its image and its data.
class CStateListCtrl : public CListCtrlEx {
  Q_OBJECT

 public:
  explicit CStateListCtrl(QWidget* parent = nullptr);
  // Inserts a row (kept sorted by name); returns its index.
  int InsertRow(const QString& name, const QString& value, uint32_t state);
  // The row named name gets value and state; nothing happens without such a row.
  void SetRowByName(const QString& name, const QString& value, uint32_t state);
  void SetRow(int row, const QString& value, uint32_t state);
  // -1 when no row has the name (exact).
  int FindRow(const QString& name) const;
  uint32_t GetRowState(int row) const;
};

class CGameServerSheet : public CPropertySheet {
  Q_OBJECT

 public:
  // record: the record the pages edit (must outlive the sheet); host: its host (addresses,
  // processors); addressChangeable: the "General" page offers "&Modify..." for the address.
  CGameServerSheet(const QString& caption, CGameServerItem* record,
                   std::shared_ptr<const CZentavelServer> host, bool addressChangeable,
                   QWidget* parent);

  CGameServerItem* GetRecord() const { return record_; }
  const std::shared_ptr<const CZentavelServer>& GetHost() const { return host_; }
  std::shared_ptr<const GameTypeEntry> GetGameType() const { return record_->GetGameType(); }
  bool IsAddressChangeable() const { return addressChangeable_; }

 private:
  CGameServerItem* record_;
  std::shared_ptr<const CZentavelServer> host_;
  bool addressChangeable_;
};

// A digits-only edit with a spin button that steps within a range; typed values outside
// the range are kept as typed.
class CDigitsSpin : public QWidget {
  Q_OBJECT

 public:
  CDigitsSpin(const QString& name, int minimum, int maximum, QWidget* parent);
  QLineEdit* Edit() const { return edit_; }
  void SetNumber(int number);
  int GetNumber() const;

 private:
  QLineEdit* edit_;
  QSpinBox* spin_;
};

class CGameAttrPg : public CPropertyPage {
  Q_OBJECT

 public:
  explicit CGameAttrPg(CGameServerSheet* sheet);

 protected:
  void OnInitDialog() override;
  bool OnSetActive() override;
  bool OnKillActive() override;

 private:
  void ShowAddress();
  void UpdateEnabling();
  void OnModifyAddress();

  CGameServerSheet* sheet_;
  uint32_t address_ = 0;
  uint16_t port_ = 0;
  QLineEdit* gameType_;
  QLineEdit* addressEdit_;
  QPushButton* modify_;
  QLineEdit* name_;
  QComboBox* gameDir_;
  QComboBox* initialMap_;
  CDigitsSpin* maxPlayers_;
  CDigitsSpin* timeLimit_;
  CDigitsSpin* scoreLimit_;
  QCheckBox* useUserCl_;
  QLineEdit* userCl_;
  QList<QWidget*> standardFields_;  // disabled while the user-defined command line is used
};

class CGameAdvPage : public CPropertyPage {
  Q_OBJECT

 public:
  explicit CGameAdvPage(CGameServerSheet* sheet);

 protected:
  bool OnSetActive() override;
  bool OnKillActive() override;

 private:
  void OnSelectionChanged();
  void OnNew();
  void OnModify();
  void OnDelete();

  CGameServerSheet* sheet_;
  bool firstLoad_ = true;
  CStateListCtrl* list_;
  QPushButton* new_;
  QPushButton* modify_;
  QPushButton* delete_;
  QPlainTextEdit* description_;
};

class CGameZVAttrPg : public CPropertyPage {
  Q_OBJECT

 public:
  explicit CGameZVAttrPg(CGameServerSheet* sheet);

 protected:
  bool OnSetActive() override;
  bool OnKillActive() override;

 private:
  CGameServerSheet* sheet_;
  QCheckBox* autoStart_;
  QComboBox* priority_;
  QListWidget* cpus_;
};
