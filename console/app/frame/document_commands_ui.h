// CDocumentCommandsUi: the document's commands on the selection as the window runs them:
// Start, Stop, Logon, Execute Command (with a prompt per parameter), Help Contents, and
// the console text that the console pane, the rules view and Execute Command send. It
// enables Start, Stop, Insert Game Server, Properties, Scheduler, Logon and Modify
// Property from the selection and the rights of the host's user, and shows the failures
// in message boxes. A child of the main frame, object name "documentCommands"; the
// application makes it once the frame is built, and it hooks itself to the frame's actions
// (the frame finds it as its CPaneCommands).
//
// UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <QObject>

#include "console/app/panes/pane_host.h"
#include "console/document_commands.h"

class CFrameApp;
class CMainFrame;
class CHelpWindow;
struct GameTypeEntry;

// Milliseconds between a successful start and the refresh of the game server: the game
// needs the time to answer its first query.
inline constexpr int kStartRefreshDelayMs = 3000;

class CDocumentCommandsUi : public QObject, public CPaneCommands {
  Q_OBJECT

 public:
  CDocumentCommandsUi(CFrameApp& app, CMainFrame& frame);
  ~CDocumentCommandsUi() override;

  // The frame's commands object, or null.
  static CDocumentCommandsUi* Of(const CMainFrame* frame);

  // Enables the commands from the selection.
  void UpdateStates() override;

  // Sends text to the selected game server, or to the agent with only a host selected.
  // 1 when the agent took it.
  int WriteConsole(const std::string& text) override;
  // Changes one start-up property of the game server of serverNode (the rules view).
  void SetStartupProperty(uint64_t hostId, uint32_t serverNode, const std::string& name,
                          const std::string& value, uint32_t flags) override;
  void OnStart();
  void OnStop();
  void OnLogon();
  // Runs a method of the selected game server's game: a prompt per parameter, then its
  // console command. Nothing is sent when a prompt is cancelled.
  void RunMethod(const CGofMethod& method, std::shared_ptr<const GameTypeEntry> game) override;
  // Opens the help book at a page ("index.html" for Contents).
  void ShowHelp(const QString& page);
  CHelpWindow* GetHelpWindow() const { return help_; }

  // Shows a failure: the command's message, with what the connection says when it failed
  // (errorText); a logon check that could not use the host shows errorText alone.
  void Report(CommandResult result, uint32_t failureString, const std::string& errorText) override;
  // Runs body on the commands of the application's document, off the window thread (a
  // wait box with Cancel shows while it waits); its result, and in *errorText what the
  // connection said.
  CommandResult RunCommand(const std::function<CommandResult(CDocumentCommands&)>& body,
                           std::string* errorText) override;
  // The logon check of the host off the window thread; false when it failed (its message
  // shown).
  bool EnsureLogon(uint64_t hostId);

  // Start's delayed refresh: pending while the timer runs.
  bool IsRefreshPending() const { return pendingRefreshes_ > 0; }
  // The wait between a start and its refresh (tests whose game answers at once shorten it).
  void SetStartRefreshDelayMs(int ms) { startRefreshDelayMs_ = ms; }

 private:
  // The selected game server's host and node; false without a selected game server.
  bool SelectedGameServer(uint64_t* hostId, uint32_t* node) const;
  // The help page of the pane that has the focus.
  QString PageOfFocus() const;

  CFrameApp& app_;
  CMainFrame& frame_;
  int pendingRefreshes_ = 0;  // starts whose refresh waits
  int startRefreshDelayMs_ = kStartRefreshDelayMs;
  CHelpWindow* help_ = nullptr;
};
