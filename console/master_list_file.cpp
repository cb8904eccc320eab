#include "console/master_list_file.h"

#include <cstring>
#include <utility>

namespace {

void PutU16(uint16_t value, std::vector<uint8_t>* out) {
  out->push_back(static_cast<uint8_t>(value));
  out->push_back(static_cast<uint8_t>(value >> 8));
}

void PutU32(uint32_t value, std::vector<uint8_t>* out) {
  for (int shift = 0; shift < 32; shift += 8) out->push_back(static_cast<uint8_t>(value >> shift));
}

// Bounded reads over the file's bytes; the first read that does not fit stops all further
// reads and leaves the reason.
class ArchiveReader {
 public:
  ArchiveReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  bool Ok() const { return error_.empty(); }
  const std::string& Error() const { return error_; }
  size_t Left() const { return size_ - position_; }
  void Fail(const std::string& reason) {
    if (error_.empty()) error_ = reason;
  }

  uint32_t U32(const char* what) {
    uint8_t bytes[4] = {};
    Bytes(bytes, 4, what);
    return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24;
  }
  uint16_t U16(const char* what) {
    uint8_t bytes[2] = {};
    Bytes(bytes, 2, what);
    return static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
  }
  uint8_t U8(const char* what) {
    uint8_t byte = 0;
    Bytes(&byte, 1, what);
    return byte;
  }

  std::string String(const char* what) {
    size_t length = U8(what);
    if (length == 0xFF) {
      length = U16(what);
      if (length == 0xFFFE) {
        Fail(std::string("the ") + what + " is not single-byte text");
      } else if (length == 0xFFFF) {
        length = U32(what);
      }
    }
    if (!Ok()) return std::string();
    if (length > Left()) {
      Fail(std::string("the ") + what + " runs past the end of the file");
      return std::string();
    }
    std::string text(reinterpret_cast<const char*>(data_ + position_), length);
    position_ += length;
    return text;
  }

 private:
  void Bytes(uint8_t* out, size_t n, const char* what) {
    if (!Ok()) return;
    if (n > Left()) {
      Fail(std::string("the file ends inside the ") + what);
      return;
    }
    std::memcpy(out, data_ + position_, n);
    position_ += n;
  }

  const uint8_t* data_;
  size_t size_;
  size_t position_ = 0;
  std::string error_;
};

// The smallest host record: the tag, the version, three empty strings, address and port.
constexpr size_t kSmallestHostRecord = 1 + sizeof kHostRecordTag - 1 + 4 + 3 + 4 + 2;

}  // namespace

void WriteArchiveString(const std::string& text, std::vector<uint8_t>* out) {
  const size_t length = text.size();
  if (length < 0xFF) {
    out->push_back(static_cast<uint8_t>(length));
  } else if (length < 0xFFFE) {
    out->push_back(0xFF);
    PutU16(static_cast<uint16_t>(length), out);
  } else {
    out->push_back(0xFF);
    PutU16(0xFFFF, out);
    PutU32(static_cast<uint32_t>(length), out);
  }
  out->insert(out->end(), text.begin(), text.end());
}

std::vector<uint8_t> WriteMasterList(const MasterListFile& file) {
  std::vector<uint8_t> out;
  PutU32(file.state, &out);
  PutU32(file.serverSortKey, &out);
  PutU32(file.playerSortKey, &out);
  PutU32(static_cast<uint32_t>(file.hosts.size()), &out);
  for (const HostRecord& host : file.hosts) {
    WriteArchiveString(kHostRecordTag, &out);
    PutU32(kHostRecordVersion, &out);
    WriteArchiveString(host.name, &out);
    WriteArchiveString(host.resolvedName, &out);
    WriteArchiveString(host.lastUserName, &out);
    PutU32(host.address, &out);
    PutU16(host.port, &out);
  }
  return out;
}

int ReadMasterList(const uint8_t* data, size_t size, MasterListFile* file, std::string* error) {
  ArchiveReader reader(data, data != nullptr ? size : 0);
  MasterListFile read;
  read.state = reader.U32("header");
  read.serverSortKey = reader.U32("header");
  read.playerSortKey = reader.U32("header");
  const uint32_t count = reader.U32("header");
  if (reader.Ok() && (read.serverSortKey > 5 || read.playerSortKey > 3)) {
    reader.Fail("the sort keys are out of range");
  }
  if (reader.Ok() && count > reader.Left() / kSmallestHostRecord) {
    reader.Fail("the host count exceeds what the file holds");
  }
  for (uint32_t i = 0; reader.Ok() && i < count; ++i) {
    if (reader.String("host record's tag") != kHostRecordTag && reader.Ok()) {
      reader.Fail("host record " + std::to_string(i + 1) + " lacks its tag");
    }
    if (reader.U32("host record's version") != kHostRecordVersion && reader.Ok()) {
      reader.Fail("host record " + std::to_string(i + 1) + " has an unknown version");
    }
    HostRecord host;
    host.name = reader.String("host name");
    host.resolvedName = reader.String("resolved name");
    host.lastUserName = reader.String("last user name");
    host.address = reader.U32("host address");
    host.port = reader.U16("host port");
    read.hosts.push_back(std::move(host));
  }
  if (!reader.Ok()) {
    if (error != nullptr) *error = "Not a master list: " + reader.Error() + ".";
    return 0;
  }
  *file = std::move(read);
  return 1;
}

std::string WithMasterListExtension(const std::string& path) {
  const size_t name = path.find_last_of('/');
  const size_t start = name == std::string::npos ? 0 : name + 1;
  const size_t dot = path.find_last_of('.');
  // A dot that only starts the name (".hosts") is no extension; an empty name gets none.
  if (start >= path.size() || (dot != std::string::npos && dot > start)) return path;
  return path + kMasterListExtension;
}
