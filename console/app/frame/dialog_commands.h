// The menu commands that open the console's dialogs on the selection: "Properties" (the
// game server sheet for a game server, the host sheet for a host), "Insert Game Server",
// "Insert Zentavel Master" and "General Settings".
//
// The game server sheet works on a copy of the selected record; its OK sends the copy,
// so a refresh that replaced the host's records meanwhile changes nothing of what the
// administrator set.
//
// UI thread only.
#pragma once

class CFrameApp;
class CMainFrame;

// Hooks the four commands to the frame's actions (and enables them); the application
// calls it once the frame is built. app outlives frame.
void ConnectDialogCommands(CFrameApp& app, CMainFrame& frame);

void OnPropertiesCommand(CFrameApp& app);
void OnInsertGameServerCommand(CFrameApp& app);
void OnInsertMasterCommand(CFrameApp& app);
void OnGeneralSettingsCommand(CFrameApp& app);
