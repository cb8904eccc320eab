#include "platform/file_version.h"

#include <climits>
#include <cstring>
#include <elf.h>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/module_path.h"
#include "platform/tests/scoped_temp_dir.h"

namespace {

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

template <typename T>
void Put(std::string* bytes, size_t offset, const T& value) {
  ASSERT_LE(offset + sizeof(T), bytes->size());
  std::memcpy(bytes->data() + offset, &value, sizeof(T));
}

template <typename T>
T GetAt(const std::string& bytes, size_t offset) {
  T value{};
  std::memcpy(&value, bytes.data() + offset, sizeof(T));
  return value;
}

// A small ELF file of the given class: header, section-name table, the version section,
// then three section headers (null, names, version), as a linker lays them out.
template <typename Ehdr, typename Shdr>
struct ElfBuilder {
  std::string names = std::string("\0.shstrtab\0", 11);
  std::string sectionName = ".zv_version";
  std::string content = std::string("FileVersion\0" "5.4.3.2 (built)\0", 28);
  unsigned char elfClass = 0;

  // Offsets into the built file, for the tests that spoil one field.
  size_t namesOffset = 0;
  size_t contentOffset = 0;
  size_t tableOffset = 0;

  std::string Build() {
    const std::string allNames = names + sectionName + std::string(1, '\0');
    namesOffset = sizeof(Ehdr);
    contentOffset = namesOffset + allNames.size();
    tableOffset = contentOffset + content.size();
    std::string bytes(tableOffset + 3 * sizeof(Shdr), '\0');
    Ehdr header{};
    std::memcpy(header.e_ident, ELFMAG, SELFMAG);
    header.e_ident[EI_CLASS] = elfClass;
    header.e_ident[EI_DATA] = ELFDATA2LSB;
    header.e_ident[EI_VERSION] = EV_CURRENT;
    header.e_type = ET_EXEC;
    header.e_version = EV_CURRENT;
    header.e_ehsize = sizeof(Ehdr);
    header.e_shoff = tableOffset;
    header.e_shentsize = sizeof(Shdr);
    header.e_shnum = 3;
    header.e_shstrndx = 1;
    std::memcpy(bytes.data(), &header, sizeof(header));
    bytes.replace(namesOffset, allNames.size(), allNames);
    bytes.replace(contentOffset, content.size(), content);
    Shdr namesHeader{};
    namesHeader.sh_name = 1;
    namesHeader.sh_type = SHT_STRTAB;
    namesHeader.sh_offset = namesOffset;
    namesHeader.sh_size = allNames.size();
    Shdr versionHeader{};
    versionHeader.sh_name = static_cast<decltype(versionHeader.sh_name)>(names.size());
    versionHeader.sh_type = SHT_PROGBITS;
    versionHeader.sh_offset = contentOffset;
    versionHeader.sh_size = content.size();
    std::memcpy(bytes.data() + tableOffset + sizeof(Shdr), &namesHeader, sizeof(Shdr));
    std::memcpy(bytes.data() + tableOffset + 2 * sizeof(Shdr), &versionHeader, sizeof(Shdr));
    return bytes;
  }
  size_t SectionHeader(int index) const { return tableOffset + index * sizeof(Shdr); }
};

using Elf64Builder = ElfBuilder<Elf64_Ehdr, Elf64_Shdr>;
using Elf32Builder = ElfBuilder<Elf32_Ehdr, Elf32_Shdr>;

Elf64Builder Make64() {
  Elf64Builder b;
  b.elfClass = ELFCLASS64;
  return b;
}
Elf32Builder Make32() {
  Elf32Builder b;
  b.elfClass = ELFCLASS32;
  return b;
}

class FileVersionTest : public ::testing::Test {
 protected:
  // 1 and the version, or 0, for a file holding bytes.
  int ReadFrom(std::string_view bytes, std::string* version) {
    const std::string path = dir_.Write("file.bin", bytes);
    return ReadEmbeddedFileVersion(path.c_str(), version);
  }
  ScopedTempDir dir_;
};

TEST_F(FileVersionTest, ReadsAnotherProgramsVersion) {
  std::string version;
  ASSERT_EQ(ReadEmbeddedFileVersion(ZV_VERSION_PROBE_PATH, &version), 1);
  EXPECT_EQ(version, "9.8.7.6 (probe)");
}

TEST_F(FileVersionTest, ReadsItsOwnFileThroughItsModulePath) {
  char path[PATH_MAX];
  ASSERT_GT(GetModuleFileName(nullptr, path, sizeof(path)), 0u);
  std::string version;
  ASSERT_EQ(ReadEmbeddedFileVersion(path, &version), 1);
  EXPECT_EQ(version, "1.2.3.4 (self)");
}

TEST_F(FileVersionTest, ReadsBothElfClasses) {
  std::string version;
  Elf64Builder b64 = Make64();
  EXPECT_EQ(ReadFrom(b64.Build(), &version), 1);
  EXPECT_EQ(version, "5.4.3.2 (built)");
  version.clear();
  Elf32Builder b32 = Make32();
  EXPECT_EQ(ReadFrom(b32.Build(), &version), 1);
  EXPECT_EQ(version, "5.4.3.2 (built)");
  // Padding after the record (alignment) is not part of the version.
  b64.content += std::string(13, '\0');
  EXPECT_EQ(ReadFrom(b64.Build(), &version), 1);
  EXPECT_EQ(version, "5.4.3.2 (built)");
  b64.content = std::string("FileVersion\0\0", 13);
  EXPECT_EQ(ReadFrom(b64.Build(), &version), 1);
  EXPECT_EQ(version, "") << "an empty version is still a version";
}

TEST_F(FileVersionTest, ReadsExtendedSectionNumbering) {
  // A file with very many sections keeps the count and the name-table index in section 0.
  Elf64Builder b = Make64();
  std::string bytes = b.Build();
  Put<Elf64_Half>(&bytes, offsetof(Elf64_Ehdr, e_shnum), 0);
  Put<Elf64_Half>(&bytes, offsetof(Elf64_Ehdr, e_shstrndx), SHN_XINDEX);
  Put<Elf64_Xword>(&bytes, b.SectionHeader(0) + offsetof(Elf64_Shdr, sh_size), 3);
  Put<Elf64_Word>(&bytes, b.SectionHeader(0) + offsetof(Elf64_Shdr, sh_link), 1);
  std::string version;
  EXPECT_EQ(ReadFrom(bytes, &version), 1);
  EXPECT_EQ(version, "5.4.3.2 (built)");
  // The same with a count in section 0 that runs past the file.
  Put<Elf64_Xword>(&bytes, b.SectionHeader(0) + offsetof(Elf64_Shdr, sh_size), 1ULL << 40);
  EXPECT_EQ(ReadFrom(bytes, &version), 0);
}

TEST_F(FileVersionTest, InconsistentHeadersGiveNothing) {
  Elf64Builder b = Make64();
  const std::string good = b.Build();
  const size_t namesHeader = b.SectionHeader(1);
  const size_t versionHeader = b.SectionHeader(2);
  struct Spoil {
    const char* what;
    std::function<void(std::string*)> apply;
  };
  const Spoil spoils[] = {
      {"bad magic", [](std::string* s) { (*s)[1] = 'X'; }},
      {"big-endian", [](std::string* s) { (*s)[EI_DATA] = ELFDATA2MSB; }},
      {"unknown class", [](std::string* s) { (*s)[EI_CLASS] = 3; }},
      {"no section table",
       [](std::string* s) { Put<Elf64_Off>(s, offsetof(Elf64_Ehdr, e_shoff), 0); }},
      {"table past the end",
       [](std::string* s) { Put<Elf64_Off>(s, offsetof(Elf64_Ehdr, e_shoff), s->size()); }},
      {"table offset wraps around",
       [](std::string* s) { Put<Elf64_Off>(s, offsetof(Elf64_Ehdr, e_shoff), ~Elf64_Off{0} - 8); }},
      {"entry too small",
       [](std::string* s) { Put<Elf64_Half>(s, offsetof(Elf64_Ehdr, e_shentsize), 10); }},
      {"entry size 0",
       [](std::string* s) { Put<Elf64_Half>(s, offsetof(Elf64_Ehdr, e_shentsize), 0); }},
      {"too many sections",
       [](std::string* s) { Put<Elf64_Half>(s, offsetof(Elf64_Ehdr, e_shnum), 0xFF00); }},
      {"name table index out of range",
       [](std::string* s) { Put<Elf64_Half>(s, offsetof(Elf64_Ehdr, e_shstrndx), 3); }},
      {"name table past the end",
       [=](std::string* s) {
         Put<Elf64_Off>(s, namesHeader + offsetof(Elf64_Shdr, sh_offset), s->size() - 2);
       }},
      {"name table size wraps around",
       [=](std::string* s) {
         Put<Elf64_Xword>(s, namesHeader + offsetof(Elf64_Shdr, sh_size), ~Elf64_Xword{0});
       }},
      {"name table without bits",
       [=](std::string* s) { Put<Elf64_Word>(s, namesHeader + offsetof(Elf64_Shdr, sh_type), SHT_NOBITS); }},
      {"name offset past the table",
       [=](std::string* s) { Put<Elf64_Word>(s, versionHeader + offsetof(Elf64_Shdr, sh_name), 5000); }},
      {"name runs past the table",
       [=](std::string* s) {
         Put<Elf64_Xword>(s, namesHeader + offsetof(Elf64_Shdr, sh_size), 11 + 6);
       }},
      {"section past the end",
       [=](std::string* s) {
         Put<Elf64_Off>(s, versionHeader + offsetof(Elf64_Shdr, sh_offset), s->size());
       }},
      {"section size wraps around",
       [=](std::string* s) {
         Put<Elf64_Xword>(s, versionHeader + offsetof(Elf64_Shdr, sh_size), ~Elf64_Xword{0} - 4);
       }},
      {"section without bits",
       [=](std::string* s) { Put<Elf64_Word>(s, versionHeader + offsetof(Elf64_Shdr, sh_type), SHT_NOBITS); }},
  };
  for (const Spoil& spoil : spoils) {
    std::string bytes = good;
    spoil.apply(&bytes);
    std::string version = "untouched";
    EXPECT_EQ(ReadFrom(bytes, &version), 0) << spoil.what;
    EXPECT_EQ(version, "untouched") << spoil.what;
  }
}

TEST_F(FileVersionTest, WrongSectionOrRecordGivesNothing) {
  struct Case {
    const char* name;
    std::string content;
  };
  const Case cases[] = {
      {".zv_versionX", std::string("FileVersion\0" "1.0\0", 16)},
      {".zv_versio", std::string("FileVersion\0" "1.0\0", 16)},
      {".zv_version", std::string("FileVersion\0" "1.0", 15)},  // no closing NUL
      {".zv_version", std::string("FileVersion\0", 12)},
      {".zv_version", std::string("FileVersion", 11)},
      {".zv_version", std::string("ProductVersion\0" "1.0\0", 19)},
      {".zv_version", std::string()},
  };
  for (const Case& c : cases) {
    Elf64Builder b = Make64();
    b.sectionName = c.name;
    b.content = c.content;
    std::string version;
    EXPECT_EQ(ReadFrom(b.Build(), &version), 0) << c.name << " / " << c.content.size();
  }
}

TEST_F(FileVersionTest, MissingOrForeignFilesGiveNothing) {
  std::string version;
  EXPECT_EQ(ReadEmbeddedFileVersion(dir_.File("missing").c_str(), &version), 0);
  EXPECT_EQ(ReadEmbeddedFileVersion(dir_.path().c_str(), &version), 0) << "a folder";
  EXPECT_EQ(ReadEmbeddedFileVersion(nullptr, &version), 0);
  EXPECT_EQ(ReadFrom("", &version), 0);
  EXPECT_EQ(ReadFrom("FileVersion\0" "1.0\0 a text file, not ELF\n", &version), 0);
  EXPECT_EQ(ReadFrom("\x7f" "ELF", &version), 0);
  EXPECT_EQ(ReadFrom(std::string("\x7f" "ELF\x02\x01\x01", 7), &version), 0);
}

TEST_F(FileVersionTest, EveryCutOfASmallFileGivesNothing) {
  for (const std::string& bytes : {Make32().Build(), Make64().Build()}) {
    for (size_t length = 0; length < bytes.size(); ++length) {
      std::string version;
      EXPECT_EQ(ReadFrom(bytes.substr(0, length), &version), 0)
          << (bytes[EI_CLASS] == ELFCLASS32 ? "32" : "64") << "-bit cut at " << length;
    }
  }
}

TEST_F(FileVersionTest, CutsOfARealProgramGiveNothing) {
  const std::string probe = ReadWholeFile(ZV_VERSION_PROBE_PATH);
  ASSERT_GT(probe.size(), sizeof(Elf64_Ehdr));
  const auto shoff = GetAt<Elf64_Off>(probe, offsetof(Elf64_Ehdr, e_shoff));
  const auto shentsize = GetAt<Elf64_Half>(probe, offsetof(Elf64_Ehdr, e_shentsize));
  const auto shnum = GetAt<Elf64_Half>(probe, offsetof(Elf64_Ehdr, e_shnum));
  // The linker writes the section headers last, so every cut loses some of them.
  ASSERT_EQ(shoff + static_cast<uint64_t>(shentsize) * shnum, probe.size());
  std::vector<size_t> cuts = {0, 1, 4, 15, 16, 63, 64, probe.size() - 1};
  for (size_t i = 0; i <= shnum; ++i) {
    cuts.push_back(shoff + i * shentsize - 1);
    cuts.push_back(shoff + i * shentsize);
  }
  for (size_t step = 1; step < 40; ++step) cuts.push_back(probe.size() * step / 40);
  for (const size_t cut : cuts) {
    if (cut >= probe.size()) continue;
    std::string version;
    EXPECT_EQ(ReadFrom(std::string_view(probe).substr(0, cut), &version), 0) << "cut at " << cut;
  }
}

TEST_F(FileVersionTest, RandomDamageNeverCrashes) {
  // Bytes changed at random in the headers and tables of a small file: the reader must
  // answer 0 or a version that lies in the file, never read outside it (the sanitizer
  // build reports any such read).
  const std::string good = Make64().Build();
  std::mt19937 random(20240229);
  std::uniform_int_distribution<size_t> position(0, good.size() - 1);
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<int> count(1, 6);
  for (int round = 0; round < 1500; ++round) {
    std::string bytes = good;
    for (int n = count(random); n > 0; --n) bytes[position(random)] = static_cast<char>(byte(random));
    std::string version;
    if (ReadFrom(bytes, &version) == 1) {
      EXPECT_NE(bytes.find(version), std::string::npos) << "round " << round;
    }
  }
}

}  // namespace
