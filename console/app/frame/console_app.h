// CConsoleApp: the console's application object. It holds the nine "Settings" values of
// the profile, the one connection to an agent, the recent-file list, the document and
// the main frame, and carries out start and end: the profile, the command line, the
// autoload of the most recent master list, and writing everything back at the end.
//
// UI thread only (the document's worker reaches the window through CDocumentUi).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <QString>

#include "console/app/frame/console_profile.h"
#include "console/master_connection.h"

class CMainFrame;
class CTolviDoc;
class CDocumentUi;
class QWidget;

inline constexpr char kSettingsSection[] = "Settings";

// The nine values of the profile section "Settings", with their defaults.
struct ConsoleSettings {
  uint32_t autoloadLastFile = 1;
  uint32_t rulesWindow = 1;
  uint32_t playersWindow = 1;
  uint32_t showPorts = 0;
  uint32_t showAddresses = 0;
  uint32_t refreshSeconds = 15;
  uint16_t udpPort = 27778;
  uint32_t confirmDeletion = 1;
  uint32_t confirmKick = 1;

  void Load();
  void Save() const;
};

// The text of a console protocol status as the box shows it: "Error: " and the status's
// text ("Unknown response." for a status the table does not hold).
QString ProtocolErrorText(uint32_t status);
// The box with ProtocolErrorText (exclamation icon, OK).
void ShowProtocolError(uint32_t status);
void ShowProtocolErrorText(const QString& text);

class CConsoleApp {
 public:
  CConsoleApp();
  ~CConsoleApp();
  CConsoleApp(const CConsoleApp&) = delete;
  CConsoleApp& operator=(const CConsoleApp&) = delete;

  // The one application object while it lives, else null.
  static CConsoleApp* Get();

  // Start: settings, document, main frame, then the command line's file or, with
  // "Autoload Last File" on and no file named, the most recent master list (an empty
  // document when it cannot be opened). arguments: the program's arguments without the
  // program name. Returns 1, or 0 when the program cannot run.
  int InitInstance(const std::vector<std::string>& arguments);
  // End: the nine settings and the recent-file list are written. The frame wrote its own
  // values when it closed.
  int ExitInstance();

  ConsoleSettings& Settings() { return settings_; }
  CMasterConnection& Connection() { return connection_; }
  CRecentFileList& RecentFiles() { return recentFiles_; }
  CTolviDoc* Document() const { return document_.get(); }
  CMainFrame* Frame() const { return frame_.get(); }
  CDocumentUi* DocumentUi() const { return documentUi_.get(); }

  // Documents: the path of the open master list ("" for a new one) and its modified flag.
  const std::string& GetPathName() const { return pathName_; }
  QString GetTitle() const;
  bool IsModified() const { return modified_; }
  void SetModified(bool modified);
  int NewDocument();
  // Opens a master list; a failure shows its box and leaves the document as it was.
  int OpenDocument(const std::string& path);
  int SaveDocument(const std::string& path);
  // Asks whether to save a modified document: 1 when the caller may go on (saved, not
  // wanted or not modified), 0 when cancelled.
  int SaveModified();

 private:
  void UpdateTitle();

  ConsoleSettings settings_;
  CMasterConnection connection_;
  CRecentFileList recentFiles_;
  std::unique_ptr<CMainFrame> frame_;
  std::unique_ptr<CDocumentUi> documentUi_;
  std::unique_ptr<CTolviDoc> document_;
  std::string pathName_;
  bool modified_ = false;
};
