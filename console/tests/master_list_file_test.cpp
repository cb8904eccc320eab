// The master-list file: its bytes, written and read back, and damaged files refused
// whole.

#include "console/master_list_file.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "console/zentavel_server.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}
Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }
Bytes U32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }
Bytes U16(uint16_t v) { return {uint8_t(v), uint8_t(v >> 8)}; }
Bytes Str(const std::string& text) { return Concat({Bytes{uint8_t(text.size())}, Text(text)}); }

const Bytes kTag = Str("*VeRsIoN*");

MasterListFile TwoHosts() {
  MasterListFile file;
  file.serverSortKey = 1;
  file.playerSortKey = 2;
  file.hosts.push_back(HostRecord{"alpha", "alpha.example", "admin", 0x0100007F, 27777});
  file.hosts.push_back(HostRecord{"10.0.0.5", "", "", 0x0500000A, 28000});
  return file;
}

const Bytes kTwoHostsGolden = Concat({
    U32(0), U32(1), U32(2), U32(2),
    kTag, U32(100), Str("alpha"), Str("alpha.example"), Str("admin"), U32(0x0100007F), U16(27777),
    kTag, U32(100), Str("10.0.0.5"), Str(""), Str(""), U32(0x0500000A), U16(28000),
});

TEST(MasterListFile, ANameWithoutExtensionGetsTheListsOwn) {
  const struct {
    const char* path;
    const char* saved;
  } rows[] = {
      {"/home/a/hosts", "/home/a/hosts.zv"},
      {"/home/a/hosts.zv", "/home/a/hosts.zv"},
      {"/home/a/hosts.backup", "/home/a/hosts.backup"},
      {"/home/a.b/hosts", "/home/a.b/hosts.zv"},
      {"/home/a/.hosts", "/home/a/.hosts.zv"},
      {"hosts", "hosts.zv"},
      {"/home/a/", "/home/a/"},
  };
  for (const auto& row : rows) EXPECT_EQ(WithMasterListExtension(row.path), row.saved) << row.path;
}

TEST(MasterListFile, WritesTheGoldenBytesAndReadsThemBack) {
  EXPECT_EQ(WriteMasterList(TwoHosts()), kTwoHostsGolden);

  MasterListFile read;
  std::string error;
  ASSERT_EQ(ReadMasterList(kTwoHostsGolden.data(), kTwoHostsGolden.size(), &read, &error), 1) << error;
  EXPECT_EQ(read.serverSortKey, 1u);
  EXPECT_EQ(read.playerSortKey, 2u);
  ASSERT_EQ(read.hosts.size(), 2u);
  EXPECT_EQ(read.hosts[0].name, "alpha");
  EXPECT_EQ(read.hosts[0].resolvedName, "alpha.example");
  EXPECT_EQ(read.hosts[0].lastUserName, "admin");
  EXPECT_EQ(read.hosts[0].address, 0x0100007Fu);
  EXPECT_EQ(read.hosts[0].port, 27777);
  EXPECT_EQ(read.hosts[1].name, "10.0.0.5");
  EXPECT_EQ(read.hosts[1].port, 28000);

  // A host made from a record: nothing entered, the last user in its own user record.
  const auto host = CZentavelServer::FromRecord(read.hosts[0]);
  EXPECT_EQ(host->GetUserName(), kNotEnteredMarker);
  EXPECT_EQ(host->GetPassword(), kNotEnteredMarker);
  EXPECT_EQ(host->GetOwnUser().name, "admin");
  EXPECT_EQ(host->GetGameServerCount(), 0u);
  EXPECT_EQ(host->ToRecord().lastUserName, "admin");
}

TEST(MasterListFile, LongStringsTakeTheLongerPrefixes) {
  struct Row {
    size_t length;
    Bytes prefix;
  };
  for (const Row& row : {Row{254, {254}}, Row{255, {0xFF, 0xFF, 0x00}}, Row{300, {0xFF, 0x2C, 0x01}},
                         Row{0xFFFD, {0xFF, 0xFD, 0xFF}},
                         Row{0xFFFE, {0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0x00, 0x00}},
                         Row{70000, {0xFF, 0xFF, 0xFF, 0x70, 0x11, 0x01, 0x00}}}) {
    SCOPED_TRACE(row.length);
    Bytes out;
    WriteArchiveString(std::string(row.length, 'n'), &out);
    ASSERT_EQ(out.size(), row.prefix.size() + row.length);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<long>(row.prefix.size())), row.prefix);

    MasterListFile file;
    file.hosts.push_back(HostRecord{std::string(row.length, 'n'), "", "", 1, 2});
    const Bytes bytes = WriteMasterList(file);
    MasterListFile read;
    ASSERT_EQ(ReadMasterList(bytes.data(), bytes.size(), &read, nullptr), 1);
    EXPECT_EQ(read.hosts.at(0).name.size(), row.length);
  }
}

struct DamagedFile {
  const char* what;
  Bytes bytes;
};

class DamagedFiles : public testing::TestWithParam<DamagedFile> {};

TEST_P(DamagedFiles, AreRefusedWithAReasonAndTheOutputUntouched) {
  MasterListFile read = TwoHosts();
  std::string error;
  EXPECT_EQ(ReadMasterList(GetParam().bytes.data(), GetParam().bytes.size(), &read, &error), 0);
  EXPECT_EQ(error.rfind("Not a master list: ", 0), 0u) << error;
  EXPECT_EQ(read.hosts.size(), 2u);
  EXPECT_EQ(read.hosts[0].name, "alpha");
}

const Bytes kHeader = Concat({U32(0), U32(0), U32(0), U32(1)});
const Bytes kRecordTail = Concat({Str("h"), Str(""), Str(""), U32(1), U16(2)});

INSTANTIATE_TEST_SUITE_P(
    Files, DamagedFiles,
    testing::Values(
        DamagedFile{"Empty", {}},
        DamagedFile{"HeaderCut", Bytes(kTwoHostsGolden.begin(), kTwoHostsGolden.begin() + 10)},
        DamagedFile{"RecordCut", Bytes(kTwoHostsGolden.begin(), kTwoHostsGolden.end() - 1)},
        DamagedFile{"HugeCount", Concat({U32(0), U32(0), U32(0), U32(0xFFFFFFFF), kTag, U32(100), kRecordTail})},
        DamagedFile{"WrongTag", Concat({kHeader, Str("*version*"), U32(100), kRecordTail})},
        DamagedFile{"WrongVersion", Concat({kHeader, kTag, U32(101), kRecordTail})},
        DamagedFile{"SortKeyOutOfRange", Concat({U32(0), U32(6), U32(0), U32(0)})},
        DamagedFile{"StringPastTheEnd", Concat({kHeader, kTag, U32(100), Bytes{200, 'h'}})},
        DamagedFile{"LongStringPastTheEnd",
                    Concat({kHeader, kTag, U32(100), Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}})},
        DamagedFile{"WideText", Concat({kHeader, kTag, U32(100), Bytes{0xFF, 0xFE, 0xFF, 0x01, 'h'}})}),
    [](const testing::TestParamInfo<DamagedFile>& row) { return row.param.what; });

}  // namespace
