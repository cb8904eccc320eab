// CMainFrame: the console's one top-level window. Menu, toolbar (View > Toolbar shows or
// hides it), status bar with the idle text, the selection text and the progress bar, and
// five panes in three nested splitters:
//
//   outer (CStatusSplitter, description bars above both columns)
//   +-- tree view                         (200 wide)
//   +-- right (CRuleSplitter, vertical)
//       +-- console pane                  (300 high)
//       +-- lower (CRuleSplitter, horizontal)
//           +-- properties pane (rules)   (250 wide)
//           +-- players and game servers list
//
// The properties and players panes can be switched off; with the tree's root selected the
// list alone fills the right column (the players-only layout). Placement, pane sizes and
// the layout switches live in the profile section "Settings".
//
// The panes share the frame's selection model (panes/selection_model.h): the tree sets it,
// and each pane hears there, by itself, of what the document announces and of the
// selection; so do the frame's description bars and status bar (ConnectSelection). The
// frame is the panes' host (panes/pane_host.h): they reach the document, the settings,
// the image list, the actions and the commands through it, never through the frame's own
// type.
//
// UI thread only.
#pragma once

#include <QIcon>
#include <QLabel>
#include <QList>
#include <QMainWindow>
#include <QMap>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QString>
#include <QToolBar>

#include "console/app/frame/status_splitter.h"
#include "console/app/panes/console_view.h"
#include "console/app/panes/game_images.h"
#include "console/app/panes/pane_host.h"
#include "console/app/panes/rules_view.h"

class CFrameApp;
class CSelectionModel;
class CTolviTreeView;
class CTolviListView;
class QAction;
class QMenu;

// One window placement as the profile value "WindowPos" keeps it:
// "%u,%u,%d,%d,%d,%d,%d,%d,%d,%d": flags, show command, minimised x and y, maximised x and
// y, and the normal rectangle's left, top, right and bottom (right and bottom exclusive).
struct WindowPlacement {
  uint32_t flags = 0;     // kRestoreToMaximized
  uint32_t showCmd = 1;   // kShowNormal, kShowMinimized, kShowMaximized
  int minX = -1, minY = -1, maxX = -1, maxY = -1;
  int left = 0, top = 0, right = 0, bottom = 0;
};
inline constexpr uint32_t kRestoreToMaximized = 2;
inline constexpr uint32_t kShowNormal = 1;
inline constexpr uint32_t kShowMinimized = 2;
inline constexpr uint32_t kShowMaximized = 3;

// 1 and the placement when text holds all ten numbers; else 0.
int ParseWindowPlacement(const std::string& text, WindowPlacement* placement);
std::string FormatWindowPlacement(const WindowPlacement& placement);
// The window's size when the profile holds no placement: room for the panes at their first
// sizes and the server list's columns whole, within the available area of the screen.
QSize FirstFrameSize(const QRect& available);
// The normal rectangle moved (and, when larger, shrunk) onto the available area of the
// screen that it overlaps most, or of the first screen when it overlaps none.
QRect BringOnScreen(const QRect& normal);

class CMainFrame : public QMainWindow, public CPaneHost {
  Q_OBJECT

 public:
  explicit CMainFrame(CFrameApp& app);
  ~CMainFrame() override;

  // The panes' host: the application's document, settings and modified flag, and the
  // frame's own selection, images, actions and commands.
  CTolviDoc* Document() const override;
  const ConsoleSettings& Settings() const override;
  void SetModified(bool modified) override;
  CPaneCommands* Commands() const override;
  // The action of a command id (menu, toolbar and context menus share it), or null.
  QAction* Action(uint32_t id) const override;
  const QList<QIcon>& GetImageList() const override { return images_; }
  CGameImages& GameImages() override { return gameImages_; }

  CStatusSplitter* GetOuterSplitter() const { return outer_; }
  CRuleSplitter* GetRightSplitter() const { return right_; }
  CRuleSplitter* GetLowerSplitter() const { return lower_; }
  CTolviTreeView* GetTreeView() const { return tree_; }
  CTolviListView* GetListView() const { return list_; }
  CRulesView* GetRulesView() const { return rules_; }
  CConsoleView* GetConsoleView() const { return console_; }
  // The selection that the panes share, and the notices about its nodes.
  CSelectionModel& Selection() const override { return *selection_; }
  QProgressBar* GetProgressBar() const { return progress_; }
  QToolBar* GetToolBar() const { return toolBar_; }

  // The status bar's idle text (pane 0) and selection text (pane 1).
  void SetIdleText(const QString& text);
  QString GetIdleText() const { return idleText_; }
  void SetSelectionText(const QString& text);
  QString GetSelectionText() const;
  void SetProgress(int percent);

  // With on, the list alone fills the right column.
  void SetPlayersOnlyLayout(bool on);
  int GetPlayersOnlyState() const { return layoutState_; }
  void ShowPropertiesPane(bool show);
  void ShowPlayersPane(bool show);

  // The description bars, the layout, the status bar's selection text and the commands'
  // states show the selection anew.
  void UpdateDescription();
  // Writes placement, pane sizes and column widths to the profile (the close step after
  // the document agreed to close).
  void SaveLayout();
  // The game server names, images and rows drawn again (their shown addresses or ports
  // changed).
  void RedrawServers();
  // Fills an "Execute Command" popup from the selected game server's game methods.
  void FillExecuteMenu(QMenu* menu) override;
  // Enables the commands, Delete and Kick among them, from the selection and the focused
  // view (the commands' UpdateStates, from the core's command states).
  void UpdateCommandStates();
  // Gives the focus to the next shown pane (step 1) or the previous one (-1), in the order
  // tree, console, properties, list, and round.
  void ActivateNextPane(int step);
  // View > Split: the arrow keys move the dividers until Enter, Escape or a click.
  void StartKeyboardSplit();

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void CreateImageList();
  void CreateMenus();
  void CreateToolBar();
  void CreateStatusBar();
  void CreateClient();
  // The description and the status bar hear of the selection.
  void ConnectSelection();
  void RestorePlacement();
  void RestorePaneSizes();
  QAction* MakeAction(uint32_t id, const QString& text, const QKeySequence& key = {});

  CFrameApp& app_;
  QList<QIcon> images_;
  // Appends the games' images to images_.
  CGameImages gameImages_{[this](const QIcon& icon) {
    images_.append(icon);
    return static_cast<int>(images_.size()) - 1;
  }};
  QMap<uint32_t, QAction*> actions_;
  CStatusSplitter* outer_ = nullptr;
  CRuleSplitter* right_ = nullptr;
  CRuleSplitter* lower_ = nullptr;
  CSelectionModel* selection_ = nullptr;
  CTolviTreeView* tree_ = nullptr;
  CTolviListView* list_ = nullptr;
  CRulesView* rules_ = nullptr;
  CConsoleView* console_ = nullptr;
  QToolBar* toolBar_ = nullptr;
  QLabel* idleLabel_ = nullptr;
  QLabel* selectionLabel_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QString idleText_;
  int propertiesState_ = -1;  // -1 not set yet, 0, 1
  int playersState_ = -1;
  int layoutState_ = -1;
  int savedPropertiesWidth_ = -1;
  // The keyboard move of the dividers while it runs (View > Split); it deletes itself.
  QPointer<QObject> keyboardSplit_;
  // The normal layout's splitter sizes while the players-only layout hides its panes.
  QList<int> normalRightSizes_;
  QList<int> normalLowerSizes_;
};
