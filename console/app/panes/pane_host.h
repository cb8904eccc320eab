// What the panes need from the window that holds them, in two narrow interfaces that the
// panes declare and the main frame implements:
//
//   CPaneHost      the document, the settings, the shared selection, the image list (with
//                  the games' images), the actions of the command ids, the "Execute
//                  Command" popup and "the master list was changed";
//   CPaneCommands  the document's commands that the panes ask for (console text, a start-up
//                  property, a deletion), each on a unit made with its target (CHostUnit),
//                  started and heard at its end.
//
// A pane gets its host at construction and reaches the frame and the application through
// it alone. The host outlives the panes it holds: the main frame destroys its panes before
// its own part ends.
//
// UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QIcon>
#include <QList>

#include "console/app/sheets/host_unit.h"
#include "console/document_commands.h"

class CGameImages;
class CGameServerItem;
class CGofMethod;
class CSelectionModel;
class CTolviDoc;
class QAction;
class QMenu;
struct ConsoleSettings;
struct GameTypeEntry;

// Indexes of the host's image list.
enum FrameImage : int {
  kImageAllServers = 0,
  kImagePlayer = 1,
  kImageHost = 2,
  kImageHostGrey = 3,
  kImageServerRunning = 4,  // the first game image: a game's pair (running, stopped)
  kImageServerStopped = 5,
};

class CPaneCommands {
 public:
  // A unit whose target is the selection of this moment: its host and game server (node 0
  // with a host alone; host 0 with neither). A command takes it when the administrator
  // chooses the command, and acts on it whatever the selection does afterwards.
  virtual CHostUnit SelectedUnit() const = 0;
  // A unit for the game server of serverNode (0: the host itself) of the host.
  virtual CHostUnit MakeUnit(uint64_t hostId, uint32_t serverNode) const = 0;
  // Starts body on the unit's target and returns at once. At its end, on the window
  // thread: then (may be empty) with how it ended, the commands' states updated, and a
  // failure shown (CHostUnit::Report with failureString); nothing once the window is gone.
  virtual void StartCommand(const CHostUnit& unit, CHostUnit::CommandBody body, uint32_t failureString,
                            CHostUnit::EndHandler then = nullptr) = 0;
  // Sends texts, in order, to the unit's game server, or to the agent with the host alone
  // (StartCommand).
  virtual void WriteConsole(const CHostUnit& unit, std::vector<std::string> texts,
                            CHostUnit::EndHandler then = nullptr) = 0;
  // Changes one start-up property of the unit's game server (StartCommand).
  virtual void SetStartupProperty(const CHostUnit& unit, const std::string& name, const std::string& value,
                                  uint32_t flags) = 0;
  // Enables the document's commands (Kick and Delete too) from the selection.
  virtual void UpdateStates() = 0;
  // Runs a method of game (an "Execute Command" item) on the unit's game server: a prompt
  // per parameter, then its console command.
  virtual void RunMethod(const CHostUnit& unit, const CGofMethod& method,
                         std::shared_ptr<const GameTypeEntry> game) = 0;

 protected:
  virtual ~CPaneCommands() = default;
};

class CPaneHost {
 public:
  // The document of this moment (null while there is none).
  virtual CTolviDoc* Document() const = 0;
  // The console's options ("Confirm Deletion", "Show Ports", ...).
  virtual const ConsoleSettings& Settings() const = 0;
  // A pane changed the master list (a host renamed or removed).
  virtual void SetModified(bool modified) = 0;
  // The selection that the panes share; it outlives the panes.
  virtual CSelectionModel& Selection() const = 0;

  virtual const QList<QIcon>& GetImageList() const = 0;
  // The images of the hosts' games in that list, and of each game server.
  virtual CGameImages& GameImages() = 0;
  // The action of a command id (menu, toolbar and context menus share it), or null.
  virtual QAction* Action(uint32_t id) const = 0;
  // Fills an "Execute Command" popup from the selected game server's game methods.
  virtual void FillExecuteMenu(QMenu* menu) = 0;

  // The document's commands, or null while there are none (before the host made them).
  virtual CPaneCommands* Commands() const = 0;

 protected:
  virtual ~CPaneHost() = default;
};
