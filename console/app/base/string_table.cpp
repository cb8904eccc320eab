#include "console/app/base/string_table.h"

#include <iterator>

namespace {

struct StringEntry {
  uint32_t id;
  const char* text;
};

constexpr StringEntry kStrings[] = {
    {IDS_MASTER_INFO_FAILED, "Failed to get Zentavel master information."},
    {IDS_ADD_SERVER_FAILED, "Failed to add game server."},
    {IDS_START_FAILED, "Failed to start game server."},
    {IDS_CONFIRM_KICK, "Kick selected player(s)?"},
    {IDS_MODIFY_SERVER_FAILED, "Failed to modify game server."},
    {IDS_REMOVE_FAILED, "Failed to remove game server."},
    {IDS_NO_KICK_METHOD, "No Kick Player method found for this game type."},
    {IDS_ALL_SERVERS, "All Servers"},
    {IDS_DEFAULT_ADDRESS, "(Default)"},
    {IDS_RIGHT_SCHEDULE, "Schedule games"},
    {IDS_RIGHT_SERVER_INFO, "Server information"},
    {IDS_RIGHT_DIAGNOSTICS, "Server diagnostics"},
    {IDS_RIGHT_STOP_GAMES, "Stop games"},
    {IDS_RIGHT_START_GAMES, "Start games"},
    {IDS_RIGHT_SEND_CONSOLE, "Send console commands"},
    {IDS_RIGHT_READ_CONSOLE, "Read game console"},
    {IDS_RIGHT_MODIFY_SERVERS, "Add/modify game servers"},
    {IDS_RIGHT_DELETE_SERVERS, "Delete game servers"},
    {IDS_RIGHT_MODIFY_USERS, "Modify Zentavel users"},
    {IDS_MASTER_PROPERTIES, "Zentavel Master Properties"},
    {IDS_INSUFFICIENT_RIGHTS, "You have insufficient rights to complete the requested operation."},
    {IDS_NEW_SERVER_CAPTION, "New Game Server Startup Properties"},
    {IDS_SERVER_CAPTION, "Game Server Startup Properties"},
    {IDS_PROPERTY_EXISTS, "Property already exists."},
    {IDS_PRIORITY_LOW, "Low"},
    {IDS_PRIORITY_NORMAL, "Normal"},
    {IDS_PRIORITY_HIGH, "High"},
    {IDS_PRIORITY_REALTIME, "Real-time"},
    {IDS_CPU_ENTRY, "CPU %d"},
    {IDS_PASSWORD_MISMATCH, "Password does not match with confirmed password."},
    {IDS_SPEED_MHZ, "%d MHz"},
    {IDS_UNKNOWN, "Unknown"},
    {IDS_WINDOWS_95, "Windows 95"},
    {IDS_NT_SERVER, "Windows NT Server"},
    {IDS_NT_WORKSTATION, "Windows NT Workstation"},
    {IDS_YES, "Yes"},
    {IDS_NO, "No"},
    {IDS_MODEL_STEPPING, "Model %d Stepping %d"},
    {IDS_KILOBYTES, "%s KB"},
    {IDS_APP_TITLE, "Zentavel Console"},
    {IDS_NOT_RUNNING, "Game server not running."},
    {IDS_STOP_FAILED, "Failed to stop game server."},
    {IDS_WRITE_CONSOLE_FAILED, "Failed to write to the game console."},
    {IDS_NOT_LOGGED_ON, "Not currently logged on to Zentavel master"},
    {IDS_PARAMETER_TITLE, "%s : Parameter %d"},
};

}  // namespace

QString LoadConsoleString(uint32_t id) {
  for (const StringEntry& entry : kStrings) {
    if (entry.id == id) return QString::fromLatin1(entry.text);
  }
  return QString();
}
