// CFrameApp: what the main frame and its commands need of the application object: the
// document and its master list file, the console's options, the connection and the
// recent-file list. CConsoleApp implements it and makes the frame, so the frame and its
// commands never include the application; the application outlives its frame.
//
// UI thread only.
#pragma once

#include <string>

class CMainFrame;
class CMasterConnection;
class CRecentFileList;
class CTolviDoc;
struct ConsoleSettings;

class CFrameApp {
 public:
  virtual ConsoleSettings& Settings() = 0;
  virtual CMasterConnection& Connection() = 0;
  virtual CRecentFileList& RecentFiles() = 0;
  // The document (null before the start made it and after the end).
  virtual CTolviDoc* Document() const = 0;
  // The main frame (null before the start made it and while it goes).
  virtual CMainFrame* Frame() const = 0;

  // The path of the open master list ("" for a new one).
  virtual const std::string& GetPathName() const = 0;
  virtual void SetModified(bool modified) = 0;
  virtual int NewDocument() = 0;
  // Opens a master list; a failure shows its box and leaves the document as it was.
  virtual int OpenDocument(const std::string& path) = 0;
  virtual int SaveDocument(const std::string& path) = 0;
  // Asks whether to save a modified document: 1 when the caller may go on (saved, not
  // wanted or not modified), 0 when cancelled.
  virtual int SaveModified() = 0;

 protected:
  virtual ~CFrameApp() = default;
};
