// The console's command ids: menu items, toolbar buttons and accelerators carry these, and
// each action's object name is "command" and its id (for example "command10115").
#pragma once

#include <cstdint>

enum CommandId : uint32_t {
  ID_FILE_NEW = 57600,
  ID_FILE_OPEN = 57601,
  ID_FILE_SAVE = 57603,
  ID_FILE_SAVE_AS = 57604,
  ID_FILE_MRU_FILE1 = 57616,
  ID_APP_EXIT = 57665,
  ID_APP_ABOUT = 57664,
  ID_VIEW_TOOLBAR = 59392,
  ID_VIEW_STATUS_BAR = 59393,
  ID_WINDOW_SPLIT = 57653,
  ID_DELETE = 10029,
  ID_DESCRIPTION_BARS = 10030,
  ID_GENERAL_SETTINGS = 10044,
  ID_PROPERTIES = 10095,
  ID_SERVER_ADDRESSES = 10098,
  ID_SERVER_PORTS = 10091,
  ID_PROPERTIES_WINDOW = 10115,
  ID_INSERT_MASTER = 10117,
  ID_STOP_SERVER = 10118,
  ID_START_SERVER = 10121,
  ID_INSERT_SERVER = 10122,
  ID_REFRESH = 10123,
  ID_PLAYERS_WINDOW = 10124,
  ID_SCHEDULER = 10127,
  ID_MODIFY_PROPERTY = 10129,
  ID_KICK = 10131,
  ID_LOGON = 10132,
  ID_HELP_CONTENTS = 10133,
  ID_EXECUTE_NONE = 19999,      // the "(None Available)" placeholder of "Execute Command"
  ID_EXECUTE_FIRST = 20000,     // 20000 + the method's index
  ID_EXECUTE_LAST = 21000,
  ID_PLAYER_REFRESH = 10070,    // bound to nothing: shown disabled
};
