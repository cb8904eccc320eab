// The master-list file (".zv"): the console document's file of hosts.
//
// Integers are little-endian. A string is a length prefix and its bytes without a
// terminator: one byte when the length is below 255; else the byte 0xFF and a u16 when
// the length is below 0xFFFE; else 0xFF, the u16 0xFFFF and a u32.
//
//   u32  state                 the document's state word (0)
//   u32  game server sort key  0 to 5
//   u32  player sort key       0 to 3
//   u32  host count
//   host records, in list order:
//     string  tag "*VeRsIoN*"
//     u32     version 100
//     string  name             the host's name as shown
//     string  resolved name    what a reverse lookup of the address gave
//     string  last user name   the user last logged on to the host ("" when none)
//     u32     address          IPv4, first octet in the lowest byte
//     u16     port             the agent's TCP port
//
// Nothing else of a host (game servers, games, log, password) is stored.
//
// The reader checks the tag, the version, the count and every length against the bytes
// that are there, and refuses a bad file whole with a reason, so the caller's document is
// never half replaced.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The extension of master-list files, with its dot.
inline constexpr char kMasterListExtension[] = ".zv";

// The path as given when its file name has an extension of its own; else with ".zv" added.
std::string WithMasterListExtension(const std::string& path);

inline constexpr char kHostRecordTag[] = "*VeRsIoN*";
inline constexpr uint32_t kHostRecordVersion = 100;

struct HostRecord {
  std::string name;
  std::string resolvedName;
  std::string lastUserName;
  uint32_t address = 0;
  uint16_t port = 0;
};

struct MasterListFile {
  uint32_t state = 0;
  uint32_t serverSortKey = 0;
  uint32_t playerSortKey = 0;
  std::vector<HostRecord> hosts;
};

// Appends the archive form of a string to out.
void WriteArchiveString(const std::string& text, std::vector<uint8_t>* out);

// The file's bytes.
std::vector<uint8_t> WriteMasterList(const MasterListFile& file);

// Reads size bytes of a master-list file into *file. 1, or 0 with the reason in *error
// (may be null) and *file unchanged.
int ReadMasterList(const uint8_t* data, size_t size, MasterListFile* file, std::string* error);
