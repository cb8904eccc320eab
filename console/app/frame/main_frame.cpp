/*
 * Builds and runs the console's main window: menus, toolbar, status bar and nested splitters
 * around a tree, a console, a properties pane and a list. Each fixed command is one QAction in
 * actions_, shared by menu and toolbar, so its handler and enabled state agree. Changes in the
 * shared CSelectionModel lead to UpdateDescription, which rewrites the texts, chooses the layout
 * and refreshes the commands. Construction order matters: menus make the actions that the toolbar
 * and status bar look up, and saved sizes need existing panes. Closing asks about the document
 * first, then writes the layout to the profile.
 */
#include "console/app/frame/main_frame.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QStatusBar>
#include <cstdio>

#include "console/app/about/about_dialog.h"
#include "widgets/ansi_text.h"
#include "console/app/base/command_ids.h"
#include "console/app/base/console_profile.h"
#include "console/app/frame/frame_app.h"
#include "console/app/panes/console_view.h"
#include "widgets/list_ctrl_ex.h"
#include "console/app/panes/rules_view.h"
#include "console/app/panes/selection_model.h"
#include "console/app/base/string_table.h"
#include "console/app/panes/tolvi_list_view.h"
#include "console/app/panes/tolvi_tree_view.h"
#include "console/document_commands.h"
#include "console/game_type_entry.h"
#include "console/master_list_file.h"
#include "console/tolvi_doc.h"
#include "console/master_connection.h"
#include "shared/console_protocol.h"

namespace {

constexpr int kTreeWidth = 200;
constexpr int kConsoleHeight = 300;
constexpr int kPaneWidth = 250;
// The starting lower limit of a pane, in pixels. RestorePaneSizes may replace it for the tree, the
// console and the properties pane with a minimum stored in the profile; the list keeps this one.
constexpr int kPaneMinimum = 10;
constexpr int kSelectionPaneWidth = 200;
constexpr int kProgressPaneWidth = 100;
// The window when the profile holds no placement: the panes at their creation sizes, with
// room beside them for the server list's columns (Name, Level, Players, Game) whole.
constexpr int kDefaultWidth = 880;
constexpr int kDefaultHeight = 660;
// One press of an arrow key while the dividers move by keyboard (View > Split).
constexpr int kSplitStep = 8;

// What each command says of itself: its prompt in the status bar while a menu item or a
// toolbar button is under the mouse, and its short name as the button's tip.
struct CommandPrompt {
  uint32_t id;
  const char* prompt;
  const char* tip;
};
// MakeAction looks a command up here once, when it makes the action. A command without a row still
// works, but has no status prompt and falls back to its menu text as the button tip.
constexpr CommandPrompt kCommandPrompts[] = {
    {ID_FILE_NEW, "Create a new master list", "New"},
    {ID_FILE_OPEN, "Open an existing master list", "Open"},
    {ID_FILE_SAVE, "Save the master list", "Save"},
    {ID_FILE_SAVE_AS, "Save the master list under a new name", "Save As"},
    {ID_FILE_MRU_FILE1, "Open this master list", "Recent File"},
    {ID_PROPERTIES, "Show the properties of the selected item", "Properties"},
    {ID_APP_EXIT, "Quit the console; asks to save the master list", "Exit"},
    {ID_INSERT_MASTER, "Add a Zentavel master to the list", "Insert Zentavel Master"},
    {ID_INSERT_SERVER, "Add a game server to the selected Zentavel master", "Insert Game Server"},
    {ID_DELETE, "Delete the currently selected item(s)", "Delete"},
    {ID_VIEW_TOOLBAR, "Show or hide the toolbar", "Toggle Toolbar"},
    {ID_VIEW_STATUS_BAR, "Show or hide the status bar", "Toggle Status Bar"},
    {ID_WINDOW_SPLIT, "Move the pane dividers with the arrow keys", "Split"},
    {ID_DESCRIPTION_BARS, "Show or hide the description bars above the panes", "Description Bars"},
    {ID_SERVER_ADDRESSES, "Show the address in the names of game servers", "Server Addresses"},
    {ID_SERVER_PORTS, "Show the port in the names of game servers", "Server Ports"},
    {ID_PROPERTIES_WINDOW, "Show or hide the properties pane", "Properties Window"},
    {ID_PLAYERS_WINDOW, "Show or hide the players pane", "Players Window"},
    {ID_REFRESH, "Refresh the selected item", "Refresh"},
    {ID_LOGON, "Logon to the selected Zentavel master", "Logon"},
    {ID_SCHEDULER, "Edit the scheduled events of the selected Zentavel master", "Scheduler"},
    {ID_START_SERVER, "Start the selected game server", "Start Game Server"},
    {ID_STOP_SERVER, "Stop the selected game server", "Stop Game Server"},
    {ID_MODIFY_PROPERTY, "Change the value of the selected property", "Modify Property"},
    {ID_KICK, "Kick selected player", "Kick player"},
    {ID_GENERAL_SETTINGS, "Change the console's settings", "General Settings"},
    {ID_HELP_CONTENTS, "Show the contents of the help", "Contents"},
    {ID_APP_ABOUT, "Show program information, version number and copyright", "About"},
};

// A linear search in which the first matching row wins. The result points into the constant table,
// so it stays valid for the whole run; callers must test for null, which means that the id has no
// row.
const CommandPrompt* FindCommandPrompt(uint32_t id) {
  for (const CommandPrompt& row : kCommandPrompts) {
    if (row.id == id) return &row;
  }
  return nullptr;
}

// The six images of the frame's image list, drawn at 16 x 16.
QIcon DrawFrameImage(int index) {
  QPixmap pixmap(16, 16);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  switch (index) {
    case kImageAllServers: {  // a globe
      p.setBrush(QColor(40, 110, 200));
      p.setPen(QColor(20, 60, 120));
      p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
      p.setPen(QColor(180, 220, 255));
      p.setBrush(Qt::NoBrush);
      p.drawEllipse(QRectF(5, 1.5, 6, 13));
      p.drawLine(QPointF(1.5, 8), QPointF(14.5, 8));
      break;
    }
    case kImagePlayer: {  // a person
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(230, 180, 140));
      p.drawEllipse(QRectF(5, 1, 6, 6));
      p.setBrush(QColor(50, 120, 60));
      p.drawRoundedRect(QRectF(3, 8, 10, 7), 2, 2);
      break;
    }
    case kImageHost:
    case kImageHostGrey: {  // a computer
      // Both host images share one geometry and differ only in colour, so an icon does not shift
      // when a host changes from one to the other.
      const bool grey = index == kImageHostGrey;
      p.setPen(grey ? QColor(128, 128, 128) : QColor(30, 30, 30));
      p.setBrush(grey ? QColor(192, 192, 192) : QColor(210, 210, 200));
      p.drawRect(QRectF(1.5, 1.5, 13, 9));
      p.setBrush(grey ? QColor(160, 160, 160) : QColor(20, 80, 160));
      p.drawRect(QRectF(3.5, 3.5, 9, 5));
      p.setBrush(grey ? QColor(192, 192, 192) : QColor(210, 210, 200));
      p.drawRect(QRectF(4.5, 12.5, 7, 2));
      break;
    }
    // Any index without a case of its own ends here and is drawn as running unless it is
    // kImageServerStopped.
    default: {  // a game server: running in colour, stopped as a grey silhouette
      const bool stopped = index == kImageServerStopped;
      p.setPen(stopped ? QColor(128, 128, 128) : QColor(20, 20, 20));
      // Three stacked units, 4.5 apart: their tops are at 1.5, 6 and 10.5, and with a height of
      // 3.5 the last one ends at 14, inside the 16 pixel image.
      for (int slot = 0; slot < 3; ++slot) {
        p.setBrush(stopped ? QColor(192, 192, 192) : QColor(90, 90, 100));
        p.drawRect(QRectF(2.5, 1.5 + slot * 4.5, 11, 3.5));
        // The small light is drawn without an outline, which would swamp its 2 x 1.5 area; the
        // outline pen is set again below for the next unit.
        p.setPen(Qt::NoPen);
        p.setBrush(stopped ? QColor(160, 160, 160) : QColor(40, 220, 40));
        p.drawRect(QRectF(10.5, 2.5 + slot * 4.5, 2, 1.5));
        p.setPen(stopped ? QColor(128, 128, 128) : QColor(20, 20, 20));
      }
      break;
    }
  }
  return QIcon(pixmap);
}

// Draws a simple toolbar face for a command.
QIcon DrawToolImage(uint32_t id) {
  QPixmap pixmap(16, 15);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QColor(30, 30, 30));
  switch (id) {
    case ID_FILE_OPEN:
      p.setBrush(QColor(240, 200, 80));
      p.drawRect(QRectF(1.5, 4.5, 13, 9));
      p.drawRect(QRectF(1.5, 2.5, 5, 2));
      break;
    case ID_FILE_SAVE:
      p.setBrush(QColor(60, 80, 160));
      p.drawRect(QRectF(1.5, 1.5, 13, 12));
      p.setBrush(Qt::white);
      p.drawRect(QRectF(4.5, 1.5, 7, 5));
      break;
    case ID_INSERT_MASTER:
      // The two insert commands reuse the images of the things they insert, so these faces are 16
      // x 16 rather than 16 x 15; the toolbar's icon size of 16 x 15 governs how they are shown.
      return DrawFrameImage(kImageHost);
    case ID_INSERT_SERVER:
      return DrawFrameImage(kImageServerRunning);
    case ID_START_SERVER: {
      p.setBrush(QColor(30, 160, 30));
      QPainterPath path;
      path.moveTo(4, 2);
      path.lineTo(13, 7.5);
      path.lineTo(4, 13);
      path.closeSubpath();
      p.drawPath(path);
      break;
    }
    case ID_STOP_SERVER:
      p.setBrush(QColor(200, 30, 30));
      p.drawRect(QRectF(3.5, 3.5, 9, 9));
      break;
    case ID_DELETE:
      p.setPen(QPen(QColor(200, 30, 30), 2.5));
      p.drawLine(QPointF(3, 3), QPointF(13, 12));
      p.drawLine(QPointF(13, 3), QPointF(3, 12));
      break;
    case ID_PROPERTIES:
      p.setBrush(Qt::white);
      p.drawRect(QRectF(2.5, 1.5, 11, 12));
      p.drawLine(QPointF(4.5, 5), QPointF(11.5, 5));
      p.drawLine(QPointF(4.5, 8), QPointF(11.5, 8));
      p.drawLine(QPointF(4.5, 11), QPointF(9.5, 11));
      break;
    case ID_SCHEDULER:
      p.setBrush(Qt::white);
      p.drawEllipse(QRectF(1.5, 1, 13, 13));
      p.drawLine(QPointF(8, 7.5), QPointF(8, 3.5));
      p.drawLine(QPointF(8, 7.5), QPointF(11, 9));
      break;
    // A command without a face gets a fully transparent icon, not a null one.
    default:
      break;
  }
  return QIcon(pixmap);
}

}  // namespace

// Returns 1 and fills *placement only when the text holds exactly ten comma-separated numbers;
// otherwise returns 0 and leaves *placement untouched, so a caller may pass a structure that
// already holds defaults.
int ParseWindowPlacement(const std::string& text, WindowPlacement* placement) {
  if (text.empty()) return 0;
  WindowPlacement read;
  char rest = 0;
  // The trailing %c detects surplus text. "0,1,0,0,0,0,10,20,890,680" converts ten fields and is
  // accepted; the same text with ",5" after it converts eleven, and a text that breaks off early
  // converts fewer than ten. Both are refused.
  const int fields = std::sscanf(text.c_str(), "%u,%u,%d,%d,%d,%d,%d,%d,%d,%d%c", &read.flags,
                                 &read.showCmd, &read.minX, &read.minY, &read.maxX, &read.maxY,
                                 &read.left, &read.top, &read.right, &read.bottom, &rest);
  if (fields != 10) return 0;
  *placement = read;
  return 1;
}

// Writes the fields in the order ParseWindowPlacement reads them; the two formats must change
// together or stored placements are refused or misread.
std::string FormatWindowPlacement(const WindowPlacement& placement) {
  // With 32-bit integers the longest text is two numbers of 10 characters, eight of 11 with their
  // signs, 9 commas and the terminator: 118 characters, so 160 holds it.
  char text[160];
  std::snprintf(text, sizeof text, "%u,%u,%d,%d,%d,%d,%d,%d,%d,%d", placement.flags,
                placement.showCmd, placement.minX, placement.minY, placement.maxX, placement.maxY,
                placement.left, placement.top, placement.right, placement.bottom);
  return text;
}

// Returns the rectangle unchanged if enough of it can be reached on the screen it overlaps most,
// else a copy moved, and shrunk if need be, to fit one screen. Without screens there is nothing to
// measure against and the input comes back as it is.
QRect BringOnScreen(const QRect& normal) {
  const QList<QScreen*> screens = QGuiApplication::screens();
  if (screens.isEmpty()) return normal;
  QRect best;
  qint64 bestArea = 0;
  for (QScreen* screen : screens) {
    const QRect area = screen->availableGeometry();
    const QRect overlap = area.intersected(normal);
    // Widened before multiplying, so the product of two large sides cannot overflow an int.
    // Without an overlap the intersection is empty, its area is 0, and it can never become the
    // best.
    const qint64 overlapArea = static_cast<qint64>(overlap.width()) * overlap.height();
    if (overlapArea > bestArea) {
      bestArea = overlapArea;
      best = area;
    }
  }
  // Enough of the window to grab its title bar must be on a screen; else it moves.
  constexpr int kGrip = 40;
  // At least 40 pixels of the width and 20 of the height must lie on the best screen, and the top
  // may be at most 20 pixels above it. The last test matters for a tall window whose lower part is
  // visible while its title bar is out of reach above the screen.
  const bool reachable = bestArea > 0 && normal.intersected(best).height() >= kGrip / 2 &&
                         normal.intersected(best).width() >= kGrip &&
                         normal.top() >= best.top() - kGrip / 2;
  if (reachable) return normal;
  const QRect area = bestArea > 0 ? best : screens.first()->availableGeometry();
  // The size is limited to the screen's before the position is worked out. This also keeps the
  // upper bound of each clamp below from falling under its lower bound, which std::clamp does not
  // allow.
  QRect moved(normal.topLeft(), normal.size().boundedTo(area.size()));
  // QRect::right() is left + width - 1, hence the + 1. For a screen of 1920 x 1080 at 0,0 and a
  // window 880 wide at x 3000, the upper bound is 1919 + 1 - 880 = 1040, so the window moves to x
  // 1040 and its right edge meets the screen's.
  moved.moveLeft(std::clamp(moved.left(), area.left(), area.right() + 1 - moved.width()));
  moved.moveTop(std::clamp(moved.top(), area.top(), area.bottom() + 1 - moved.height()));
  return moved;
}

// The order of these calls is a dependency chain. CreateToolBar and CreateStatusBar dereference
// actions made by CreateMenus, and RestorePaneSizes works on the panes made by CreateClient. It
// comes after RestorePlacement because it computes the remaining room from the frame's width and
// height.
CMainFrame::CMainFrame(CFrameApp& app) : app_(app) {
  setObjectName("mainFrame");
  CreateImageList();
  CreateMenus();
  CreateToolBar();
  CreateStatusBar();
  CreateClient();
  RestorePlacement();
  RestorePaneSizes();
}

CMainFrame::~CMainFrame() {
  // The panes go at the end of this body: their signals and the application's focus
  // changes must not reach this frame any more.
  disconnect(qApp, nullptr, this, nullptr);
  qApp->removeEventFilter(this);
  delete keyboardSplit_.data();  // it names a member of this frame
  if (list_ != nullptr) disconnect(list_, nullptr, this, nullptr);
  if (selection_ != nullptr) disconnect(selection_, nullptr, this, nullptr);
  // The panes' host outlives them: they go while this frame is still whole, and what
  // they call meanwhile finds no panes any more.
  QWidget* client = outer_;
  // The members are cleared before the deletion, so code that runs while the panes are being
  // destroyed meets the null tests in UpdateCommandStates, ActivateNextPane and RedrawServers
  // instead of half-destroyed widgets. The local pointer keeps hold of the splitter that owns
  // them.
  outer_ = nullptr;
  right_ = lower_ = nullptr;
  tree_ = nullptr;
  list_ = nullptr;
  rules_ = nullptr;
  console_ = nullptr;
  delete client;
}

CTolviDoc* CMainFrame::Document() const { return app_.Document(); }

const ConsoleSettings& CMainFrame::Settings() const { return app_.Settings(); }

void CMainFrame::SetModified(bool modified) { app_.SetModified(modified); }

// Looks only among direct children and returns null until the application has made the object, so
// callers have to test the result.
CPaneCommands* CMainFrame::Commands() const {
  // The commands object is a child of this frame that the application made.
  for (QObject* child : children()) {
    if (auto* commands = dynamic_cast<CPaneCommands*>(child)) return commands;
  }
  return nullptr;
}

// Null for an id that MakeAction has not seen. The creation code here uses the result untested,
// which is why CreateMenus has to come first and has to make those actions.
QAction* CMainFrame::Action(uint32_t id) const { return actions_.value(id, nullptr); }

void CMainFrame::CreateImageList() {
  // Relies on the image constants being consecutive, and on the order of appending, so that an
  // image's place in images_ follows its constant.
  for (int index = kImageAllServers; index <= kImageServerStopped; ++index) {
    images_.append(DrawFrameImage(index));
  }
}

// Gives one action per id. The first call fixes text, shortcut and tips; a later call with the
// same id returns that action and ignores its other arguments. The frame owns the action, so it
// outlives the menus and toolbar that show it.
QAction* CMainFrame::MakeAction(uint32_t id, const QString& text, const QKeySequence& key) {
  QAction* action = actions_.value(id, nullptr);
  if (action == nullptr) {
    action = new QAction(text, this);
    action->setObjectName(QString("command%1").arg(id));
    action->setData(id);
    if (!key.isEmpty()) action->setShortcut(key);
    // Without a tip of its own a button would show the menu text, shortcut and all.
    if (const CommandPrompt* prompt = FindCommandPrompt(id)) {
      action->setStatusTip(prompt->prompt);
      action->setToolTip(prompt->tip);
    }
    action->setEnabled(false);  // until a handler takes it
    actions_.insert(id, action);
  }
  return action;
}

// Works in two passes: first the menus are laid out with actions that are all disabled, then the
// commands this window handles itself are connected and enabled. The remaining ones stay grey
// until other code takes them.
void CMainFrame::CreateMenus() {
  QMenu* file = menuBar()->addMenu("&File");
  file->setObjectName("menuFile");
  file->addAction(MakeAction(ID_FILE_NEW, "&New\tCtrl+N", QKeySequence("Ctrl+N")));
  file->addAction(MakeAction(ID_FILE_OPEN, "&Open...\tCtrl+O", QKeySequence("Ctrl+O")));
  file->addAction(MakeAction(ID_FILE_SAVE, "&Save\tCtrl+S", QKeySequence("Ctrl+S")));
  file->addAction(MakeAction(ID_FILE_SAVE_AS, "Save &As..."));
  file->addSeparator();
  // The recent-file list: "Recent File" while it is empty.
  QAction* recent = MakeAction(ID_FILE_MRU_FILE1, "Recent File");
  file->addAction(recent);
  // The entries are rebuilt each time the menu opens, so they follow the current list. The ones
  // made last time are recognised by their "recentFile" property, which the fixed items do not
  // carry. actions() returns a copy, so removing entries inside the loop is sound.
  connect(file, &QMenu::aboutToShow, this, [this, file, recent]() {
    for (QAction* action : file->actions()) {
      if (action->property("recentFile").isValid()) {
        file->removeAction(action);
        action->deleteLater();
      }
    }
    const std::vector<std::string>& files = app_.RecentFiles().GetFiles();
    // The placeholder is hidden, not removed, when files exist: it marks the place before which
    // the entries are inserted.
    recent->setVisible(files.empty());
    QAction* before = recent;
    // Runs from the last file to the first, inserting each entry before the one inserted
    // previously. With files a and b, b goes before the placeholder and then a before b, so the
    // menu reads "1 a", "2 b". The test i-- > 0 ends the loop without the unsigned index going
    // below 0 inside it.
    for (size_t i = files.size(); i-- > 0;) {
      auto* action = new QAction(QString("&%1 %2").arg(i + 1).arg(FromAnsi(files[i])), file);
      action->setObjectName(QString("command%1").arg(ID_FILE_MRU_FILE1 + i));
      action->setProperty("recentFile", FromAnsi(files[i]));
      action->setStatusTip(recent->statusTip());
      // The handler captures its own copy of the path, since it runs later and a reference would
      // depend on the recent-file list staying unchanged.
      const std::string path = files[i];
      connect(action, &QAction::triggered, this, [this, path]() {
        // A false result from SaveModified means that the current document must stay, so nothing
        // is opened. New and Open below keep the same rule.
        if (app_.SaveModified()) app_.OpenDocument(path);
      });
      file->insertAction(before, action);
      before = action;
    }
  });
  file->addSeparator();
  file->addAction(MakeAction(ID_PROPERTIES, "Properties", QKeySequence("Alt+Return")));
  file->addSeparator();
  file->addAction(MakeAction(ID_APP_EXIT, "E&xit"));

  QMenu* edit = menuBar()->addMenu("&Edit");
  edit->setObjectName("menuEdit");
  edit->addAction(MakeAction(ID_INSERT_MASTER, "Insert &Zentavel Master"));
  edit->addAction(MakeAction(ID_INSERT_SERVER, "Insert Game &Server\tIns", QKeySequence("Ins")));
  edit->addSeparator();
  edit->addAction(MakeAction(ID_DELETE, "&Delete Current Item\tDel", QKeySequence("Del")));

  QMenu* view = menuBar()->addMenu("&View");
  view->setObjectName("menuView");
  view->addAction(MakeAction(ID_VIEW_TOOLBAR, "Toolbar"));
  view->addAction(MakeAction(ID_VIEW_STATUS_BAR, "&Status Bar"));
  view->addAction(MakeAction(ID_WINDOW_SPLIT, "S&plit"));
  view->addSeparator();
  view->addAction(MakeAction(ID_DESCRIPTION_BARS, "&Description Bars"));
  view->addSeparator();
  view->addAction(MakeAction(ID_SERVER_ADDRESSES, "Server &Addresses"));
  view->addAction(MakeAction(ID_SERVER_PORTS, "Server P&orts"));
  view->addSeparator();
  view->addAction(MakeAction(ID_PROPERTIES_WINDOW, "Properties &Window"));
  view->addAction(MakeAction(ID_PLAYERS_WINDOW, "Players W&indow"));
  view->addSeparator();
  view->addAction(MakeAction(ID_REFRESH, "&Refresh\tF5", QKeySequence("F5")));

  QMenu* tools = menuBar()->addMenu("&Tools");
  tools->setObjectName("menuTools");
  tools->addAction(MakeAction(ID_LOGON, "&Logon to Zentavel Master"));
  tools->addAction(MakeAction(ID_SCHEDULER, "S&cheduler..."));
  tools->addSeparator();
  tools->addAction(MakeAction(ID_START_SERVER, "&Start Game Server"));
  tools->addAction(MakeAction(ID_STOP_SERVER, "St&op Game Server"));
  tools->addAction(MakeAction(ID_MODIFY_PROPERTY, "&Modify Property..."));
  QMenu* execute = tools->addMenu("Execute Command");
  execute->setObjectName("menuExecuteCommand");
  connect(execute, &QMenu::aboutToShow, this, [this, execute]() { FillExecuteMenu(execute); });
  // Filled once at construction too, so that the submenu is not empty before it first opens. There
  // is no tree yet at this point, and the function allows for that.
  FillExecuteMenu(execute);
  tools->addSeparator();
  tools->addAction(MakeAction(ID_KICK, "&Kick Selected Player"));
  tools->addSeparator();
  tools->addAction(MakeAction(ID_GENERAL_SETTINGS, "G&eneral Settings..."));

  QMenu* help = menuBar()->addMenu("&Help");
  help->setObjectName("menuHelp");
  help->addAction(MakeAction(ID_HELP_CONTENTS, "&Contents"));
  help->addSeparator();
  help->addAction(MakeAction(ID_APP_ABOUT, "&About Zentavel Console..."));

  // Commands of this window.
  auto handle = [this](uint32_t id, auto&& handler) {
    QAction* action = Action(id);
    action->setEnabled(true);
    connect(action, &QAction::triggered, this, handler);
  };
  handle(ID_FILE_NEW, [this]() {
    if (app_.SaveModified()) app_.NewDocument();
  });
  handle(ID_FILE_OPEN, [this]() {
    // The question comes before the file dialog, so a user who cancels it is not asked for a file
    // in vain.
    if (!app_.SaveModified()) return;
    const QString path = QFileDialog::getOpenFileName(this, "Open", QString(),
                                                      "Zentavel Files (*.zv);;All Files (*)");
    if (!path.isEmpty()) app_.OpenDocument(path.toStdString());
  });
  // Kept as a named handler because Save uses it too, for a document that has no path yet. It
  // captures only the frame, so copying it into the other handler is cheap and needs no lifetime
  // care.
  auto saveAs = [this]() {
    QFileDialog dialog(this, "Save As");
    dialog.setObjectName("saveAsDialog");
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilter("Zentavel Files (*.zv)");
    dialog.setDefaultSuffix(QString(kMasterListExtension).mid(1));
    if (!app_.GetPathName().empty()) dialog.selectFile(QString::fromStdString(app_.GetPathName()));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
    // A name typed without an extension gets the lists' own, so that Open (filtered on
    // it) finds the file again; a dialog of the desktop may not have added it.
    app_.SaveDocument(WithMasterListExtension(dialog.selectedFiles().first().toStdString()));
  };
  handle(ID_FILE_SAVE, [this, saveAs]() {
    if (app_.GetPathName().empty()) {
      saveAs();
    } else {
      app_.SaveDocument(app_.GetPathName());
    }
  });
  handle(ID_FILE_SAVE_AS, saveAs);
  handle(ID_APP_EXIT, [this]() { close(); });
  handle(ID_APP_ABOUT, [this]() {
    CAboutDlg about(this);
    about.exec();
  });
  QAction* toolbar = Action(ID_VIEW_TOOLBAR);
  toolbar->setCheckable(true);
  // toolBar_, like outer_ and the panes below, does not exist yet here. The handlers read the
  // members when they run, not when they are connected, so the later creation is no problem.
  handle(ID_VIEW_TOOLBAR, [this](bool on) { toolBar_->setVisible(on); });
  QAction* statusBarAction = Action(ID_VIEW_STATUS_BAR);
  statusBarAction->setCheckable(true);
  handle(ID_VIEW_STATUS_BAR, [this](bool on) { statusBar()->setVisible(on); });
  QAction* bars = Action(ID_DESCRIPTION_BARS);
  bars->setCheckable(true);
  bars->setChecked(true);
  handle(ID_DESCRIPTION_BARS, [this](bool on) { outer_->ShowDescriptionBars(on); });
  QAction* addresses = Action(ID_SERVER_ADDRESSES);
  addresses->setCheckable(true);
  addresses->setChecked(app_.Settings().showAddresses != 0);
  handle(ID_SERVER_ADDRESSES, [this](bool on) {
    app_.Settings().showAddresses = on ? 1 : 0;
    // The option changes no item, only how servers are named, so both panes that may show servers
    // are asked to redraw.
    RedrawServers();
  });
  QAction* ports = Action(ID_SERVER_PORTS);
  ports->setCheckable(true);
  ports->setChecked(app_.Settings().showPorts != 0);
  handle(ID_SERVER_PORTS, [this](bool on) {
    app_.Settings().showPorts = on ? 1 : 0;
    RedrawServers();
  });
  QAction* properties = Action(ID_PROPERTIES_WINDOW);
  properties->setCheckable(true);
  properties->setChecked(app_.Settings().rulesWindow != 0);
  // The setting is stored in either layout, but the pane is shown or hidden at once only in the
  // normal one (state 0). In the players-only layout the choice waits until
  // SetPlayersOnlyLayout(false) reads the setting. The players command works the same way.
  handle(ID_PROPERTIES_WINDOW, [this](bool on) {
    app_.Settings().rulesWindow = on ? 1 : 0;
    if (layoutState_ == 0) ShowPropertiesPane(on);
  });
  QAction* players = Action(ID_PLAYERS_WINDOW);
  players->setCheckable(true);
  players->setChecked(app_.Settings().playersWindow != 0);
  handle(ID_PLAYERS_WINDOW, [this](bool on) {
    app_.Settings().playersWindow = on ? 1 : 0;
    if (layoutState_ == 0) ShowPlayersPane(on);
  });
  handle(ID_REFRESH, [this]() {
    if (CTolviDoc* document = app_.Document()) document->RefreshSelection();
  });
  handle(ID_WINDOW_SPLIT, [this]() { StartKeyboardSplit(); });
  // F6 and Shift+F6 go from pane to pane, whichever pane has the keys.
  qApp->installEventFilter(this);
  // Delete goes to the list while it has the focus, else to the tree.
  handle(ID_DELETE, [this]() {
    if (list_ != nullptr && list_->hasFocus()) {
      list_->OnDelete();
    } else if (tree_ != nullptr) {
      tree_->OnDelete();
    }
    UpdateCommandStates();
  });
  handle(ID_KICK, [this]() {
    // OnDelete acts on whatever the list shows, so the mode is checked first; otherwise this
    // command could act on rows that are not players.
    if (list_ != nullptr && list_->GetMode() == CTolviListView::Mode::Players) list_->OnDelete();
    UpdateCommandStates();
  });
  // The commands that open dialogs on the selection and the document's commands hook
  // themselves to their actions (dialog_commands.h, document_commands_ui.h).
}

// Installed on the application, so it sees the events of every window. The test on window() limits
// F6 to widgets of this frame and leaves dialogs alone. Returning true consumes the key;
// everything else goes on to the base class.
bool CMainFrame::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    auto* widget = qobject_cast<QWidget*>(watched);
    // The keypad flag says only where the key sits, so it is removed before the comparison. Any
    // other modifier, such as Ctrl or Alt, lets the key pass.
    const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
    if (key->key() == Qt::Key_F6 && widget != nullptr && widget->window() == this &&
        (modifiers == Qt::NoModifier || modifiers == Qt::ShiftModifier)) {
      ActivateNextPane(modifiers == Qt::ShiftModifier ? -1 : 1);
      return true;
    }
  }
  return QMainWindow::eventFilter(watched, event);
}

// The order of the ring is tree, console, properties, list. step is 1 for forward and -1 for
// backward, and hidden or disabled panes are left out before the next one is counted.
void CMainFrame::ActivateNextPane(int step) {
  const std::vector<QWidget*> panes = {tree_, console_, rules_, list_};
  std::vector<QWidget*> shown;
  for (QWidget* pane : panes) {
    // A pane that cannot take the keys now (the console pane without a console) is passed.
    if (pane != nullptr && pane->isVisible() && pane->isEnabled()) shown.push_back(pane);
  }
  if (shown.empty()) return;
  // The pane that holds the focus, or none (then the first or the last is next).
  const QWidget* focus = QApplication::focusWidget();
  int current = -1;
  for (size_t i = 0; i < shown.size(); ++i) {
    // The focus is often on a child widget inside a pane, so ancestors count as well as the pane
    // itself.
    if (focus != nullptr && (focus == shown[i] || shown[i]->isAncestorOf(focus))) current = static_cast<int>(i);
  }
  const int count = static_cast<int>(shown.size());
  // The remainder of a negative number is negative in C++, so count is added before the second
  // one. With four panes, going back from pane 0 gives (-1 % 4 + 4) % 4 = 3, the last; going
  // forward from 3 gives 4 % 4 = 0.
  const int next = current < 0 ? (step > 0 ? 0 : count - 1) : ((current + step) % count + count) % count;
  shown[static_cast<size_t>(next)]->setFocus(Qt::ShortcutFocusReason);
}

// While the dividers move by keyboard, the frame sees every key and mouse press first: the
// arrow keys move the tree's divider (left, right) and the console pane's (up, down),
// Enter or a click keeps the places, Escape puts the dividers back.
class CKeyboardSplit : public QObject {
 public:
  // *self names this object until it ends.
  CKeyboardSplit(CMainFrame* frame, QSplitter* across, QSplitter* down, QPointer<QObject>* self)
      : QObject(frame), across_(across), down_(down), acrossSizes_(across->sizes()), downSizes_(down->sizes()),
        self_(self) {
    *self_ = this;
    QApplication::setOverrideCursor(Qt::SizeAllCursor);
    // Qt calls the filter installed last first, so this one runs ahead of the frame's own. F6
    // therefore reaches OnKey, which ignores it, and does not change panes during a split.
    qApp->installEventFilter(this);
  }
  ~CKeyboardSplit() override { End(); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::ShortcutOverride:
        event->accept();  // the keys are the split's, not the shortcuts'
        return true;
      case QEvent::KeyPress:
        OnKey(static_cast<QKeyEvent*>(event)->key());
        return true;
      // Releases are swallowed along with the presses, so a pane does not receive the end of a
      // keystroke whose start it never saw.
      case QEvent::KeyRelease:
        return true;
      case QEvent::MouseButtonPress:
      case QEvent::WindowDeactivate:
        End();
        // False lets the event go on, so the click that ends the split also does its normal work
        // on the widget under the mouse.
        return false;
      default:
        return QObject::eventFilter(watched, event);
    }
  }

 private:
  // Moves the divider between the first two panes by taking from one what the other gains, so
  // their sum is unchanged. The step is limited to the room there is: with sizes 5 and 600, a step
  // of -8 becomes -5 and gives 0 and 605.
  static void Move(QSplitter* splitter, int by) {
    QList<int> sizes = splitter->sizes();
    if (sizes.size() < 2) return;
    by = std::clamp(by, -sizes[0], sizes[1]);
    sizes[0] += by;
    sizes[1] -= by;
    splitter->setSizes(sizes);
  }
  void OnKey(int key) {
    switch (key) {
      case Qt::Key_Left: Move(across_, -kSplitStep); break;
      case Qt::Key_Right: Move(across_, kSplitStep); break;
      case Qt::Key_Up: Move(down_, -kSplitStep); break;
      case Qt::Key_Down: Move(down_, kSplitStep); break;
      case Qt::Key_Escape:
        // These are the sizes read in the constructor, so Escape undoes all the steps of this
        // split, not just the last one.
        across_->setSizes(acrossSizes_);
        down_->setSizes(downSizes_);
        End();
        break;
      case Qt::Key_Return:
      case Qt::Key_Enter:
        End();
        break;
      default:
        break;
    }
  }

  // The keys are the panes' own again at once; the object goes when the loop is free.
  void End() {
    // End runs from a key, a click, a deactivated window and again from the destructor. The flag
    // makes the override cursor, which Qt keeps on a stack, be restored exactly once. It also
    // keeps a later destruction from clearing *self_, which may by then name a newer split.
    if (ended_) return;
    ended_ = true;
    qApp->removeEventFilter(this);
    QApplication::restoreOverrideCursor();
    *self_ = nullptr;
    // End is usually called from within this object's own event filter, so deleting it here would
    // destroy it while its code is still running.
    deleteLater();
  }

  QSplitter* across_;
  QSplitter* down_;
  const QList<int> acrossSizes_;
  const QList<int> downSizes_;
  QPointer<QObject>* self_;
  bool ended_ = false;
};

void CMainFrame::StartKeyboardSplit() {
  // Allows one split at a time. End clears the pointer before the object is deleted, so a new
  // split may start as soon as the old one has ended.
  if (keyboardSplit_ != nullptr) return;
  // The result needs no variable: the constructor stores the object in keyboardSplit_, and it
  // deletes itself when done or goes with the frame.
  new CKeyboardSplit(this, outer_, right_, &keyboardSplit_);
}

// Called from focus and selection signals, which can arrive when the panes, the document or the
// commands object are absent; in those cases the states are left as they are.
void CMainFrame::UpdateCommandStates() {
  if (tree_ == nullptr || list_ == nullptr || app_.Document() == nullptr) return;
  if (CPaneCommands* commands = Commands()) commands->UpdateStates();
}

void CMainFrame::CreateToolBar() {
  toolBar_ = addToolBar("Zentavel Console Toolbar");
  toolBar_->setObjectName("mainToolBar");
  toolBar_->setWindowTitle("Zentavel Console Toolbar");
  toolBar_->setIconSize(QSize(16, 15));
  toolBar_->setMovable(true);
  // A 0 in this list stands for a separator. Each other id needs an action from CreateMenus,
  // because the pointer is used without a test.
  const uint32_t buttons[] = {ID_FILE_OPEN,  ID_FILE_SAVE,    0, ID_INSERT_MASTER,
                              ID_INSERT_SERVER, 0, ID_START_SERVER, ID_STOP_SERVER, 0,
                              ID_DELETE, ID_PROPERTIES, ID_SCHEDULER};
  for (uint32_t id : buttons) {
    if (id == 0) {
      toolBar_->addSeparator();
      continue;
    }
    QAction* action = Action(id);
    action->setIcon(DrawToolImage(id));
    toolBar_->addAction(action);
  }
  Action(ID_VIEW_TOOLBAR)->setChecked(true);
  // The toolbar can also be hidden by means other than the menu command, such as the window's
  // context menu. This keeps the tick in step, and since setChecked does not emit triggered, it
  // does not loop back into the handler.
  connect(toolBar_, &QToolBar::visibilityChanged, this,
          [this](bool visible) { Action(ID_VIEW_TOOLBAR)->setChecked(visible); });
}

void CMainFrame::CreateStatusBar() {
  QStatusBar* bar = statusBar();
  bar->setObjectName("statusBar");
  idleLabel_ = new QLabel(bar);
  idleLabel_->setObjectName("idleText");
  // A widget added this way takes the spare width and is covered by temporary messages, so a
  // command's prompt replaces the idle text while it is shown. The permanent widgets below, the
  // selection text and the progress bar, stay visible.
  bar->addWidget(idleLabel_, 1);
  selectionLabel_ = new QLabel(" ", bar);
  selectionLabel_->setObjectName("selectionText");
  selectionLabel_->setFixedWidth(kSelectionPaneWidth);
  bar->addPermanentWidget(selectionLabel_);
  progress_ = new QProgressBar(bar);
  progress_->setObjectName("progressBar");
  progress_->setRange(0, 100);
  progress_->setValue(0);
  progress_->setTextVisible(false);
  progress_->setFixedWidth(kProgressPaneWidth);
  progress_->setMaximumHeight(16);
  bar->addPermanentWidget(progress_);
  Action(ID_VIEW_STATUS_BAR)->setChecked(true);
  SetIdleText(kReadyText);
}

void CMainFrame::CreateClient() {
  // The model is handed a function instead of a document, so it asks the application for the
  // current one each time and survives New and Open. It has no parent yet; that is set on purpose
  // after the panes are in place.
  selection_ = new CSelectionModel([&app = app_]() { return app.Document(); });
  selection_->setObjectName("selection");
  outer_ = new CStatusSplitter(2, this);
  outer_->setObjectName("outerSplitter");
  tree_ = new CTolviTreeView(*this, *selection_);
  tree_->setObjectName("treeView");
  tree_->setMinimumWidth(kPaneMinimum);
  outer_->SetPane(0, tree_);

  right_ = new CRuleSplitter(Qt::Vertical);
  right_->setObjectName("rightSplitter");
  outer_->SetPane(1, right_);
  console_ = new CConsoleView(this, right_);
  console_->setMinimumHeight(kPaneMinimum);
  right_->addWidget(console_);
  lower_ = new CRuleSplitter(Qt::Horizontal);
  lower_->setObjectName("lowerSplitter");
  right_->addWidget(lower_);

  rules_ = new CRulesView(*this, lower_);
  rules_->setMinimumWidth(kPaneMinimum);
  lower_->addWidget(rules_);
  list_ = new CTolviListView(*this, *selection_);
  list_->setObjectName("listView");
  list_->setMinimumWidth(kPaneMinimum);
  lower_->addWidget(list_);

  // The last pane of each splitter takes the rest of the room.
  outer_->setStretchFactor(0, 0);
  outer_->setStretchFactor(1, 1);
  right_->setStretchFactor(0, 0);
  right_->setStretchFactor(1, 1);
  lower_->setStretchFactor(0, 0);
  lower_->setStretchFactor(1, 1);
  // These sizes divide the default window: 200 + 680 across and 300 + 360 down. QSplitter shares
  // out any difference from the real size, so they act as proportions until the profile's sizes
  // are applied.
  outer_->setSizes({kTreeWidth, kDefaultWidth - kTreeWidth});
  right_->setSizes({kConsoleHeight, kDefaultHeight - kConsoleHeight});
  lower_->setSizes({kPaneWidth, kPaneWidth});
  setCentralWidget(outer_);
  // A child made after the panes' splitters is destroyed after them: the panes use the
  // selection until their end.
  selection_->setParent(this);
  ConnectSelection();
  // The focus is set before the two connections below, so this first assignment does not yet
  // trigger an update of the command states.
  tree_->setFocus();
  connect(list_, &QTreeWidget::itemSelectionChanged, this, [this]() { UpdateCommandStates(); });
  connect(qApp, &QApplication::focusChanged, this, [this]() { UpdateCommandStates(); });
}

void CMainFrame::RedrawServers() {
  if (tree_ != nullptr) tree_->Repaint();
  if (list_ != nullptr) list_->InvalidateIfServerMode();
}

void CMainFrame::ConnectSelection() {
  // "Logon successful" speaks of the logon just made; it goes when the administrator
  // moves on.
  connect(selection_, &CSelectionModel::SelectionChanged, this, [this]() {
    CTolviDoc* document = app_.Document();
    // Only this one text is cleared; any other status, such as one describing work in progress,
    // stays when the selection changes.
    if (document != nullptr && document->GetStatusText() == kLogonSuccessfulText) document->SetStatusText("");
  });
  connect(selection_, &CSelectionModel::SelectionUpdated, this, &CMainFrame::UpdateDescription);
  // The list's Delete of game server rows is the tree's deletion of their nodes.
  connect(list_, &CTolviListView::DeleteNodeRequested, tree_, &CTolviTreeView::DeleteNode);
}

// Keeps the first window within the usable area: 1920 x 1040 leaves 880 x 660 as it is, while 800
// x 600 reduces it to 800 x 600.
QSize FirstFrameSize(const QRect& available) {
  return QSize(kDefaultWidth, kDefaultHeight).boundedTo(available.size());
}

void CMainFrame::RestorePlacement() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  // The default size is set first and remains in force on each early return below, whether the
  // stored placement is absent, malformed or too small.
  resize(screen != nullptr ? FirstFrameSize(screen->availableGeometry()) : QSize(kDefaultWidth, kDefaultHeight));
  WindowPlacement placement;
  if (!ParseWindowPlacement(GetProfileString(kSettingsSection, "WindowPos"), &placement)) {
    return;
  }
  // The stored right and bottom lie one past the window, while this QRect constructor takes the
  // last pixel inside. Left 10 and right 890 become 10 to 889, which is a width of 880 again.
  // SaveLayout writes the matching form.
  QRect normal(QPoint(placement.left, placement.top),
               QPoint(placement.right - 1, placement.bottom - 1));
  // This also refuses a rectangle whose right or bottom lies before its left or top, as its width
  // or height is then not positive.
  if (normal.width() < 100 || normal.height() < 100) return;
  // A placement from a screen that is gone would open the window where nobody sees it.
  normal = BringOnScreen(normal);
  setGeometry(normal);
  // The geometry is set before this, so leaving the maximized state returns to that rectangle. A
  // window stored as minimized is not opened minimized: it comes up maximized if the flag says so,
  // else normal.
  if (placement.showCmd == kShowMaximized ||
      (placement.showCmd == kShowMinimized && (placement.flags & kRestoreToMaximized))) {
    setWindowState(Qt::WindowMaximized);
  }
}

// In each pair -1 means that the profile has no value, and a pair is applied only when both parts
// are present; otherwise the sizes from CreateClient stand.
void CMainFrame::RestorePaneSizes() {
  const int treeWidth = GetProfileInt(kSettingsSection, "Pane 0 cxCur", -1);
  const int treeMinimum = GetProfileInt(kSettingsSection, "Pane 0 cxMin", -1);
  GetProfileInt(kSettingsSection, "Pane 1 cxCur", kTreeWidth);  // kept, not used
  if (treeWidth != -1 && treeMinimum != -1) {
    tree_->setMinimumWidth(std::max(0, treeMinimum));
    // The second pane gets what is left of the frame, and at least 1. With a stored width of 250
    // in a frame 880 wide the sizes are 250 and 630; a stored width above 880 still leaves the
    // second pane a positive share.
    outer_->setSizes({std::max(0, treeWidth), std::max(1, width() - treeWidth)});
  }
  const int consoleHeight = GetProfileInt(kSettingsSection, "Pane 1 cyCur", -1);
  const int consoleMinimum = GetProfileInt(kSettingsSection, "Pane 1 cyMin", -1);
  if (consoleHeight != -1 && consoleMinimum != -1) {
    console_->setMinimumHeight(std::max(0, consoleMinimum));
    right_->setSizes({std::max(0, consoleHeight), std::max(1, height() - consoleHeight)});
  }
  const int propertiesWidth = GetProfileInt(kSettingsSection, "Pane 2 cxCur", -1);
  const int propertiesMinimum = GetProfileInt(kSettingsSection, "Pane 2 cxMin", -1);
  if (propertiesWidth != -1 && propertiesMinimum != -1) {
    rules_->setMinimumWidth(std::max(0, propertiesMinimum));
    lower_->setSizes({std::max(0, propertiesWidth), std::max(1, width() - propertiesWidth)});
  }
  // Kept even when it is -1. The show functions use it only if it is above 0, so an absent value
  // leaves the splitter's sizes alone.
  savedPropertiesWidth_ = propertiesWidth;
}

void CMainFrame::SetIdleText(const QString& text) {
  idleText_ = text;
  idleLabel_->setText(text);
}

void CMainFrame::SetSelectionText(const QString& text) { selectionLabel_->setText(text); }

QString CMainFrame::GetSelectionText() const { return selectionLabel_->text(); }

// QProgressBar ignores values outside its range, so without the clamp a value of 130 would leave
// the bar where it was instead of filling it.
void CMainFrame::SetProgress(int percent) { progress_->setValue(std::clamp(percent, 0, 100)); }

// propertiesState_ is 1 for shown, 0 for hidden and -1 for not known, which differs from both and
// so forces the work to be done. Nothing happens in the players-only layout, where
// SetPlayersOnlyLayout alone decides what is visible.
void CMainFrame::ShowPropertiesPane(bool show) {
  const int state = show ? 1 : 0;
  if (state == propertiesState_ || layoutState_ == 1) return;
  propertiesState_ = state;
  if (show) {
    rules_->show();
    if (savedPropertiesWidth_ > 0) {
      const int total = lower_->width();
      // With a saved width of 250 and 680 in all, the properties get 250 and the list 430. The 1
      // keeps the list's share positive when the saved width exceeds the room.
      lower_->setSizes({savedPropertiesWidth_, std::max(1, total - savedPropertiesWidth_)});
    }
  } else {
    // Must be read before hide(), as a hidden pane's size is 0. It is worth keeping only while
    // both panes are visible, since a pane that stands alone fills the whole splitter and its
    // width says nothing about the divider.
    if (playersState_ == 1 && !rules_->isHidden()) savedPropertiesWidth_ = lower_->sizes().value(0);
    rules_->hide();
  }
  // With both panes off, the splitter that holds them is hidden too, so the console gets the whole
  // right side instead of sharing it with an empty area.
  lower_->setVisible(show || playersState_ == 1);
  update();
}

void CMainFrame::ShowPlayersPane(bool show) {
  const int state = show ? 1 : 0;
  if (state == playersState_ || layoutState_ == 1) return;
  playersState_ = state;
  if (show) {
    list_->show();
    // The mirror of ShowPropertiesPane. The saved width places the divider between the two panes,
    // so it is applied only if the properties are shown as well.
    if (propertiesState_ == 1 && savedPropertiesWidth_ > 0) {
      const int total = lower_->width();
      lower_->setSizes({savedPropertiesWidth_, std::max(1, total - savedPropertiesWidth_)});
    }
  } else {
    if (propertiesState_ == 1 && !rules_->isHidden()) savedPropertiesWidth_ = lower_->sizes().value(0);
    list_->hide();
  }
  lower_->setVisible(show || propertiesState_ == 1);
  update();
}

// Switches between the normal layout (0) and the one where the list fills the right side (1).
// UpdateDescription calls this on every selection update, so the early return matters: a repeated
// switch to 1 would overwrite the remembered sizes with those of the hidden panes.
void CMainFrame::SetPlayersOnlyLayout(bool on) {
  const int state = on ? 1 : 0;
  if (state == layoutState_) return;
  const int before = layoutState_;
  // Set before the branches, because the show functions called at the end return at once while the
  // state is 1.
  layoutState_ = state;
  if (on) {
    // Taken before anything is hidden, since QSplitter reports 0 for a hidden pane and the old
    // division would be lost.
    normalRightSizes_ = right_->sizes();
    normalLowerSizes_ = lower_->sizes();
    if (app_.Settings().rulesWindow && app_.Settings().playersWindow && !rules_->isHidden()) {
      savedPropertiesWidth_ = normalLowerSizes_.value(0, savedPropertiesWidth_);
    }
    // The panes are now shown and hidden behind the back of the show functions. Marking both
    // states as unknown makes those functions apply the settings in full when the normal layout
    // returns, instead of taking them as already done.
    propertiesState_ = -1;
    playersState_ = -1;
    console_->hide();
    rules_->hide();
    list_->show();
    lower_->show();
  } else {
    console_->show();
    rules_->show();
    list_->show();
    lower_->show();
    // Sizes were remembered only if the players-only layout was really in use; a first switch to
    // the normal layout has none to put back.
    if (before == 1) {
      if (!normalRightSizes_.isEmpty()) right_->setSizes(normalRightSizes_);
      if (!normalLowerSizes_.isEmpty()) lower_->setSizes(normalLowerSizes_);
    }
    // All panes were shown above so that the sizes could be restored; only now are the ones the
    // user has switched off hidden again. During the first call playersState_ may still be -1, so
    // hiding the properties here does not overwrite the saved width.
    ShowPropertiesPane(app_.Settings().rulesWindow != 0);
    ShowPlayersPane(app_.Settings().playersWindow != 0);
  }
  update();
}

// Brings everything that depends on the selection up to date: the two description bars, the
// layout, the selection text and finally the command states. Without a document or a tree it
// changes nothing.
void CMainFrame::UpdateDescription() {
  CTolviDoc* document = app_.Document();
  if (document == nullptr || tree_ == nullptr) return;
  const std::shared_ptr<CGameServerItem> server = selection_->GetSelectedGameServer();
  const std::shared_ptr<CZentavelServer> host = selection_->GetSelectedHost();

  QString right;
  if (server != nullptr) {
    // Tested before the state, so a server without an answer is shown by its stored name even if
    // its state is not 0, and its rules are not read.
    if (const std::string noAnswer = server->GetNoAnswerText(); !noAnswer.empty()) {
      // Nothing of its last answer is current: its stored name and that it starts or is silent.
      right = QString("%1 (%2)").arg(FromAnsi(server->GetProperty("Host Name")), FromAnsi(noAnswer));
    } else if (server->GetState() != 0) {
      right = QString("%1  %2  %3 / %4  %5")
                  .arg(FromAnsi(server->GetRuleHostName()))
                  .arg(FromAnsi(server->GetRuleCurrentLevel()))
                  .arg(server->GetRuleCurrentPlayers())
                  .arg(server->GetRuleMaxPlayers())
                  .arg(FromAnsi(server->FormatAddress(true, true, false)));
    } else {
      right = QString("%1 (Stopped)").arg(FromAnsi(server->GetProperty("Host Name")));
    }
  }
  outer_->SetRightText(right);

  // Without a selected server or host, as at the root, there is neither a console nor properties
  // to show, so the list gets all the room.
  SetPlayersOnlyLayout(server == nullptr && host == nullptr);

  if (host != nullptr) {
    outer_->SetLeftText(FromAnsi(host->GetName()));
  } else {
    outer_->SetLeftText(selection_->IsRootSelected() ? LoadConsoleString(IDS_ALL_SERVERS) : QString());
  }

  // Focus decides which selection is counted: the list's own rows while it has the keys, otherwise
  // the item selected in the tree.
  if (list_->hasFocus()) {
    const int selected = static_cast<int>(list_->selectedItems().size());
    SetSelectionText(selected == 1 ? QString("1 object selected")
                                   : QString("%1 objects selected").arg(selected));
  } else if (!selection_->HasSelection()) {
    SetSelectionText("0 objects selected");
  } else if (selection_->IsRootSelected()) {
    size_t total = 0;
    for (uint64_t id : document->GetHostIds()) {
      // An id may have no host behind it any more, so each result is tested before its servers are
      // added to the total.
      if (auto listed = document->GetHost(id)) total += listed->GetGameServerCount();
    }
    SetSelectionText(total == 1 ? QString("1 total server")
                                : QString("%1 total servers").arg(total));
  } else if (selection_->GetSelectedGameServerNode() == 0 && host != nullptr) {
    const size_t count = host->GetGameServerCount();
    SetSelectionText(count == 1 ? QString("1 server in group")
                                : QString("%1 servers in group").arg(count));
  } else {
    // A game server: the count of its host's group would be about another selection.
    SetSelectionText("1 object selected");
  }
  UpdateCommandStates();
}

void CMainFrame::FillExecuteMenu(QMenu* menu) {
  menu->clear();
  // The test on tree_ stands for the panes as a whole: CreateMenus calls this function before
  // CreateClient has made the selection model.
  const std::shared_ptr<CGameServerItem> server =
      tree_ != nullptr ? selection_->GetSelectedGameServer() : nullptr;
  const std::shared_ptr<CZentavelServer> host =
      tree_ != nullptr ? selection_->GetSelectedHost() : nullptr;
  std::shared_ptr<const GameTypeEntry> game;
  if (server != nullptr && GetCommandStates(host.get(), server.get()).execute) {
    game = server->GetGameType();
  }
  if (game == nullptr || game->gof.GetMethods().empty()) {
    // One disabled line takes the place of an empty menu. It appears when no server is selected,
    // when its state does not permit commands, or when its game defines no methods.
    QAction* none = menu->addAction("(None Available)");
    none->setObjectName(QString("command%1").arg(ID_EXECUTE_NONE));
    none->setEnabled(false);
    return;
  }
  // Built from the game of this moment's selection, so the items and the commands they
  // send never belong to different games.
  const std::vector<CGofMethod>& methods = game->gof.GetMethods();
  // The ids run from first to last inclusive, hence the + 1. Methods beyond that range get no
  // item, so no object name can run into the ids of other commands.
  const size_t count = std::min<size_t>(methods.size(), ID_EXECUTE_LAST - ID_EXECUTE_FIRST + 1);
  for (size_t i = 0; i < count; ++i) {
    QAction* item = menu->addAction(FromAnsi(methods[i].display));
    item->setObjectName(QString("command%1").arg(ID_EXECUTE_FIRST + i));
    item->setStatusTip(FromAnsi(methods[i].description));
    // A method with parameters asks for each value first.
    const CGofMethod method = methods[i];
    connect(item, &QAction::triggered, this, [this, method, game]() {
      // The game server of this moment is the command's, whatever is selected while its
      // prompts are open or while it waits.
      if (CPaneCommands* commands = Commands()) commands->RunMethod(commands->SelectedUnit(), method, game);
    });
  }
}

void CMainFrame::SaveLayout() {
  // Placement: flags, show command and the normal rectangle.
  WindowPlacement placement;
  // While maximized or minimized, geometry() does not describe the window the user will return to,
  // so the normal rectangle is taken instead.
  const QRect normal = isMaximized() || isMinimized() ? normalGeometry() : geometry();
  placement.flags = isMaximized() ? kRestoreToMaximized : 0;
  placement.showCmd = isMaximized() ? kShowMaximized : isMinimized() ? kShowMinimized
                                                                     : kShowNormal;
  placement.left = normal.left();
  placement.top = normal.top();
  // Written as one past the last pixel: left 10 and width 880 give 890. RestorePlacement subtracts
  // the 1 again, so repeated saving and loading does not change the size.
  placement.right = normal.left() + normal.width();
  placement.bottom = normal.top() + normal.height();
  WriteProfileString(kSettingsSection, "WindowPos", FormatWindowPlacement(placement));

  WriteProfileInt(kSettingsSection, "Pane 0 cxCur", outer_->sizes().value(0));
  WriteProfileInt(kSettingsSection, "Pane 0 cxMin", tree_->minimumWidth());
  WriteProfileInt(kSettingsSection, "Pane 1 cxCur", outer_->sizes().value(1));
  // The normal layout's sizes, whatever the layout shows now.
  if (layoutState_ != 0) SetPlayersOnlyLayout(false);
  console_->show();
  WriteProfileInt(kSettingsSection, "Pane 1 cyCur", right_->sizes().value(0));
  WriteProfileInt(kSettingsSection, "Pane 1 cyMin", console_->minimumHeight());
  // As in the show functions, the divider means something only with both panes visible. Otherwise
  // the last remembered width is written, and if that is -1, the next start treats it as absent.
  if (app_.Settings().rulesWindow && app_.Settings().playersWindow && !rules_->isHidden()) {
    WriteProfileInt(kSettingsSection, "Pane 2 cxCur", lower_->sizes().value(0));
    WriteProfileInt(kSettingsSection, "Pane 2 cxMin", rules_->minimumWidth());
  } else {
    WriteProfileInt(kSettingsSection, "Pane 2 cxCur", savedPropertiesWidth_);
    WriteProfileInt(kSettingsSection, "Pane 2 cxMin", 0);
  }
  list_->SaveColumnWidths();
  rules_->SaveColumnWidths();
}

// File > Exit calls close() and so comes through here as well, which gives every way of closing
// the window the same question and the same saving of the layout.
void CMainFrame::closeEvent(QCloseEvent* event) {
  // The document is asked first: a cancelled close leaves the window as it was.
  if (!app_.SaveModified()) {
    event->ignore();
    return;
  }
  SaveLayout();
  event->accept();
}
