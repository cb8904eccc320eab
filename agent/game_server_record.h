// A game server's stored record: its key in the machine registry, what it holds, and every
// read and write of it. CGameServer (game_server.h) runs the process; the requests on
// records and the running list read and write records through these functions alone.
//
// Every game server that a host offers is one key of the machine registry:
// HKEY_LOCAL_MACHINE kServersKeyPath, a backslash and the server's key form
// (ServerId::FormatKey: "a.b.c.d:port", "0.0.0.0:port" for the host's default address).
// The key name is only ever made from a ServerId, never taken from text a console sent,
// so no request can name another key. Its values, each optional (a reader applies the
// default shown):
//   "Start At Ornix Start"  REG_DWORD   not 0: started with the agent               0
//   "Priority Class"        REG_DWORD   priority class of the process                32
//   "CPU"                   REG_DWORD   processor affinity mask, low 16 bits used    1
//   "Game"                  REG_SZ      game id (its games.ini section), at most
//                                       kMaxServerGameText characters                 ""
//   "Startup Params"        REG_BINARY  start-up property lines ("name=value", an
//                                       optional TAB and flag letters, "\n" each) as
//                                       the console sent them, with the text's NUL    none
//   "Last Started At"       REG_BINARY  FILETIME (UTC) of the last launch, 8 bytes    none
//   "Last Stopped At"       REG_BINARY  FILETIME (UTC) of the last stop, 8 bytes      none
// The agent keeps no list of records in memory: every request reads the registry anew.
// Every value read is bounded: a "Game" longer than kMaxServerGameText reads as "", and
// "Startup Params" that do not fit a ReqServerSettings reply read as none.
//
// Locks: none. A save writes its values in one registry transaction and a load reads
// them in one, so that connection threads, the housekeeping thread and watch threads may
// touch one record at once and each sees one whole save; every function here may be
// called from any thread. Only a write of the settings and nothing else
// creates a record; the time stamps write only into a record that exists, so stopping a
// server whose record was deleted (or whose launch failed after a delete) never brings
// back a key holding only a stamp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/registry/registry.h"
#include "platform/win_types.h"
#include "shared/console_protocol.h"
#include "shared/protocol_records.h"
#include "shared/text_utils.h"

inline constexpr char kServersKeyPath[] = "SOFTWARE\\Ulvena\\Zentavel\\Servers";
inline constexpr char kAutoStartValue[] = "Start At Ornix Start";
inline constexpr char kPriorityClassValue[] = "Priority Class";
inline constexpr char kAffinityValue[] = "CPU";
inline constexpr char kGameValue[] = "Game";
inline constexpr char kStartupParamsValue[] = "Startup Params";
inline constexpr char kLastStartedValue[] = "Last Started At";
inline constexpr char kLastStoppedValue[] = "Last Stopped At";

inline constexpr uint32_t kDefaultPriorityClass = 32;  // normal
inline constexpr uint16_t kDefaultAffinityMask = 1;
inline constexpr size_t kMaxServerGameText = 255;
// The text of a ReqServerSettings reply with its NUL: game id, "\n", start-up properties.
inline constexpr size_t kServerSettingsTextRoom = 64000;
// kServersKeyPath, a backslash and the longest key form, with the NUL.
inline constexpr size_t kServerRecordPathSize = sizeof kServersKeyPath + kServerAddressTextSize;

// kServersKeyPath, a backslash and the server's key form. Returns output; "" when
// outSize is below kServerRecordPathSize.
char* GetServerRecordPath(const ServerId& server, char* output, size_t outSize);

// Whether the record exists: ERROR_SUCCESS when it can be opened for reading; else the
// registry's reason, ERROR_FILE_NOT_FOUND when there is no record (ERROR_INVALID_PARAMETER
// when the id gives no key name).
LSTATUS GetServerRecordStatus(const ServerId& server);

// By the request's operation (request.server is not looked at: server names the record):
//   SettingsWrite: opens the record, creating it, and writes "Start At Ornix Start"
//     (only when autoStartAllowed), "Priority Class", "CPU" (the request's 16-bit mask),
//     and the text split at its first line feed: the part before it as "Game", the part
//     after it, with a NUL, as "Startup Params". A text without a line feed leaves
//     "Game" as it was and is all start-up properties.
//   SettingsDelete: DeleteServerSettings.
//   anything else: nothing.
// A write is one transaction: its values are stored together or not at all.
// 1 when everything the operation asks for was done; 0 when the record could not be
// opened or a value or the deletion failed (a failed write leaves the record as it was).
int SaveServerSettings(const ServerId& server, const ServerSettingsRequest& request,
                       int autoStartAllowed);

// The record as stored, with the defaults for missing values, all of one save (read in
// one transaction); reply->running is left as it was. reply->text is the game id (or ""), a line feed, then the start-up properties
// up to their NUL (none when missing or too long for the reply). 1, or 0 when there is no
// record (the reply then unchanged).
int LoadServerSettings(const ServerId& server, ServerSettingsReply* reply);

// Deletes the record's key. 1 when no record is left (also when there was none); 0 when
// it could not be deleted (a store failure, or a key that holds sub-keys).
int DeleteServerSettings(const ServerId& server);

// Write the current system time (UTC FILETIME) as "Last Started At" / "Last Stopped At"
// into the record when it exists. 1 when written; 0 without a record (nothing is
// created) or when the write failed.
int StampServerStarted(const ServerId& server);
int StampServerStopped(const ServerId& server);

// 1 when the record exists and holds a "Start At Ornix Start" of 4 bytes that is not 0:
// the agent starts the server on its first housekeeping tick. Else 0.
int ServerStartsAutomatically(const ServerId& server);

// Read "Last Started At" / "Last Stopped At". 1 only when the record holds the value and
// it is exactly 8 bytes long; otherwise 0 and *time unchanged.
int GetServerLastStarted(const ServerId& server, FILETIME* time);
int GetServerLastStopped(const ServerId& server, FILETIME* time);

// The record's "Game" into output: 1 when it is set, not empty and at most
// kGameNameSize - 1 (99) characters and fits outSize; else 0 and output "" (when outSize
// is not 0).
int LoadServerGameId(const ServerId& server, char* output, size_t outSize);

// 1 when name is exactly the key form of a ServerId (the agent names records only so),
// with that id in *server; else 0 and *server unchanged.
int ParseServerKeyName(const char* name, ServerId* server);

// The stored game servers, in the store's order, at most maxCount of them; sub-keys of
// kServersKeyPath whose names are no key form are left out. 1, or 0 when the key cannot
// be listed (*servers then empty, or holding what was listed before a failure).
int ListStoredServers(size_t maxCount, std::vector<ServerId>* servers);
