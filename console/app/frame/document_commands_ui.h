// CDocumentCommandsUi: the document's commands on the selection as the window runs them:
// Start, Stop, Logon, Execute Command (with a prompt per parameter), Help Contents, and
// the console text that the console pane, the rules view and Execute Command send. Each
// command starts its unit (CHostUnit) and returns to the event loop; the unit's end,
// heard on the window thread, shows how it went (the failures in message boxes). It
// enables Start, Stop, Insert Game Server, Properties, Scheduler, Logon, Modify Property,
// Kick and Delete as the core's command states say (GetCommandStates). A child of the
// main frame, object name "documentCommands"; the application makes it once the frame is
// built, and it hooks itself to the frame's actions (the frame finds it as its
// CPaneCommands).
//
// UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QObject>

#include "console/app/panes/pane_host.h"
#include "console/document_commands.h"

class CFrameApp;
class CMainFrame;
class CHelpWindow;
struct GameTypeEntry;

// The status bar's text while a start waits for the agent's answer.
inline constexpr char kStartingText[] = "Starting game server...";

class CDocumentCommandsUi : public QObject, public CPaneCommands {
  Q_OBJECT

 public:
  CDocumentCommandsUi(CFrameApp& app, CMainFrame& frame);
  ~CDocumentCommandsUi() override;

  // The frame's commands object, or null.
  static CDocumentCommandsUi* Of(const CMainFrame* frame);

  // Enables the commands from the selection, the list's rows and focus and the rights of
  // the host's user (GetCommandStates).
  void UpdateStates() override;

  CHostUnit SelectedUnit() const override;
  CHostUnit MakeUnit(uint64_t hostId, uint32_t serverNode) const override;
  void StartCommand(const CHostUnit& unit, CHostUnit::CommandBody body, uint32_t failureString,
                    CHostUnit::EndHandler then = nullptr) override;
  void WriteConsole(const CHostUnit& unit, std::vector<std::string> texts,
                    CHostUnit::EndHandler then = nullptr) override;
  // Sends text to the selected game server, or to the agent with only a host selected.
  void WriteConsole(const std::string& text) { WriteConsole(SelectedUnit(), {text}); }
  void SetStartupProperty(const CHostUnit& unit, const std::string& name, const std::string& value,
                          uint32_t flags) override;
  void OnStart();
  void OnStop();
  void OnLogon();
  // Runs a method of the unit's game server's game: a prompt per parameter, then its
  // console command. Nothing is sent when a prompt is cancelled.
  void RunMethod(const CHostUnit& unit, const CGofMethod& method,
                 std::shared_ptr<const GameTypeEntry> game) override;
  // Opens the help book at a page ("index.html" for Contents).
  void ShowHelp(const QString& page);
  CHelpWindow* GetHelpWindow() const { return help_; }

  // The logon check of the host off the window thread; then runs, on the window thread,
  // once it passed (a failure shows its message and ends the command).
  void EnsureLogon(uint64_t hostId, std::function<void()> then);

 signals:
  // A command's unit ended and its end was handled (on the window thread); result is its
  // CommandResult.
  void CommandEnded(int result);

 private:
  // The help page of the pane that has the focus.
  QString PageOfFocus() const;

  CFrameApp& app_;
  CMainFrame& frame_;
  CHelpWindow* help_ = nullptr;
};
