// CConsoleApp: the console's application object. It holds the nine "Settings" values of
// the profile, the one connection to an agent, the recent-file list, the document and
// the main frame, and carries out start and end: the profile, the command line, the
// autoload of the most recent master list, and writing everything back at the end.
//
// The frame and its commands know it as CFrameApp (frame_app.h).
//
// UI thread only (the document's worker reaches the window through CDocumentUi).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <QString>

#include "console/app/base/console_profile.h"
#include "console/app/frame/frame_app.h"
#include "console/master_connection.h"

class CMainFrame;
class CTolviDoc;
class CDocumentUi;
class QWidget;

class CConsoleApp final : public CFrameApp {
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

  ConsoleSettings& Settings() override { return settings_; }
  CMasterConnection& Connection() override { return connection_; }
  CRecentFileList& RecentFiles() override { return recentFiles_; }
  CTolviDoc* Document() const override { return document_.get(); }
  CMainFrame* Frame() const override { return frame_.get(); }
  CDocumentUi* DocumentUi() const { return documentUi_.get(); }

  // Documents: the path of the open master list ("" for a new one) and its modified flag.
  const std::string& GetPathName() const override { return pathName_; }
  QString GetTitle() const;
  bool IsModified() const { return modified_; }
  void SetModified(bool modified) override;
  int NewDocument() override;
  // Opens a master list; a failure shows its box and leaves the document as it was.
  int OpenDocument(const std::string& path) override;
  int SaveDocument(const std::string& path) override;
  // Asks whether to save a modified document: 1 when the caller may go on (saved, not
  // wanted or not modified), 0 when cancelled.
  int SaveModified() override;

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
