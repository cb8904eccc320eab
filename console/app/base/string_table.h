// The console's string table: the texts that the window shows, under their ids, so that
// every message box and caption reads exactly as the system's other parts expect.
#pragma once

#include <cstdint>

#include <QString>

enum ConsoleStringId : uint32_t {
  IDS_MASTER_INFO_FAILED = 148,     // "Failed to get Zentavel master information."
  IDS_ADD_SERVER_FAILED = 166,      // "Failed to add game server."
  IDS_START_FAILED = 167,           // "Failed to start game server."
  IDS_CONFIRM_KICK = 168,           // "Kick selected player(s)?"
  IDS_MODIFY_SERVER_FAILED = 180,   // "Failed to modify game server."
  IDS_REMOVE_FAILED = 181,          // "Failed to remove game server."
  IDS_NO_KICK_METHOD = 184,         // "No Kick Player method found for this game type."
  IDS_ALL_SERVERS = 11081,          // "All Servers"
  IDS_DEFAULT_ADDRESS = 27777,      // "(Default)"
  IDS_RIGHT_SCHEDULE = 133,       // "Schedule games"
  IDS_RIGHT_SERVER_INFO = 134,    // "Server information"
  IDS_RIGHT_DIAGNOSTICS = 135,    // "Server diagnostics"
  IDS_RIGHT_STOP_GAMES = 136,     // "Stop games"
  IDS_RIGHT_START_GAMES = 137,    // "Start games"
  IDS_RIGHT_SEND_CONSOLE = 138,   // "Send console commands"
  IDS_RIGHT_READ_CONSOLE = 139,   // "Read game console"
  IDS_RIGHT_MODIFY_SERVERS = 140, // "Add/modify game servers"
  IDS_RIGHT_DELETE_SERVERS = 141, // "Delete game servers"
  IDS_RIGHT_MODIFY_USERS = 142,   // "Modify Zentavel users"
  IDS_MASTER_PROPERTIES = 144,    // "Zentavel Master Properties"
  IDS_INSUFFICIENT_RIGHTS = 145,  // "You have insufficient rights to complete the requested operation."
  IDS_NEW_SERVER_CAPTION = 147,   // "New Game Server Startup Properties"
  IDS_SERVER_CAPTION = 149,       // "Game Server Startup Properties"
  IDS_PROPERTY_EXISTS = 150,      // "Property already exists."
  IDS_PRIORITY_LOW = 152,         // "Low"
  IDS_PRIORITY_NORMAL = 153,      // "Normal"
  IDS_PRIORITY_HIGH = 154,        // "High"
  IDS_PRIORITY_REALTIME = 155,    // "Real-time"
  IDS_CPU_ENTRY = 185,            // "CPU %d"
  IDS_PASSWORD_MISMATCH = 57346,  // "Password does not match with confirmed password."
  IDS_SPEED_MHZ = 57349,          // "%d MHz"
  IDS_UNKNOWN = 57350,            // "Unknown"
  IDS_WINDOWS_95 = 57351,         // "Windows 95"
  IDS_NT_SERVER = 57352,          // "Windows NT Server"
  IDS_NT_WORKSTATION = 57353,     // "Windows NT Workstation"
  IDS_YES = 57355,                // "Yes"
  IDS_NO = 57356,                 // "No"
  IDS_MODEL_STEPPING = 57357,     // "Model %d Stepping %d"
  IDS_KILOBYTES = 57358,          // "%s KB"
  IDS_APP_TITLE = 57344,            // "Zentavel Console"
  IDS_NOT_RUNNING = 151,            // "Game server not running."
  IDS_STOP_FAILED = 169,            // "Failed to stop game server."
  IDS_WRITE_CONSOLE_FAILED = 170,   // "Failed to write to the game console."
  IDS_NOT_LOGGED_ON = 1311,         // "Not currently logged on to Zentavel master"
  IDS_PARAMETER_TITLE = 1312,       // "%s : Parameter %d"
};

// The text of a string id; "" for an id the table does not hold (a missing string).
QString LoadConsoleString(uint32_t id);
