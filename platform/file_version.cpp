#include "platform/file_version.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

// The file is outside input: every header field is read from bytes as little-endian and
// every offset and size is checked against the file's size before anything is read.

namespace {

constexpr std::string_view kSectionName{".zv_version\0", 12};  // with its NUL
constexpr std::string_view kRecordKey{"FileVersion\0", 12};
// A version record is a few dozen bytes; a larger section is not read in whole.
constexpr uint64_t kMaxRecordBytes = 4096;

// An open file and its size; closes it when done.
class FileReader {
 public:
  explicit FileReader(const char* path) : fd_(::open(path, O_RDONLY | O_CLOEXEC)) {
    struct stat st{};
    if (fd_ >= 0 && ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) {
      size_ = static_cast<uint64_t>(st.st_size);
      ok_ = true;
    }
  }
  ~FileReader() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;

  bool ok() const { return ok_; }
  uint64_t size() const { return size_; }

  // True when [offset, offset + length) lies inside the file.
  bool Contains(uint64_t offset, uint64_t length) const {
    return offset <= size_ && length <= size_ - offset;
  }

  // Reads exactly length bytes at offset; false when they are not all inside the file.
  bool Read(uint64_t offset, void* out, size_t length) const {
    if (!Contains(offset, length)) return false;
    auto* dst = static_cast<unsigned char*>(out);
    while (length > 0) {
      const ssize_t n = ::pread(fd_, dst, length, static_cast<off_t>(offset));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;  // the file shrank under us, or a read error
      dst += n;
      offset += static_cast<uint64_t>(n);
      length -= static_cast<size_t>(n);
    }
    return true;
  }

 private:
  const int fd_;
  uint64_t size_ = 0;
  bool ok_ = false;
};

// Where a field lies inside a record, and how wide it is.
struct Field {
  size_t offset;
  size_t size;
};

#define ZV_ELF_FIELD(Type, member) Field{offsetof(Type, member), sizeof(Type::member)}

// The fields used, for the one class of ELF file (32- or 64-bit).
struct ElfLayout {
  size_t headerSize;
  Field shoff, shentsize, shnum, shstrndx;
  size_t sectionHeaderSize;
  Field name, type, offset, size, link;
};

constexpr ElfLayout kElf32 = {
    sizeof(Elf32_Ehdr),
    ZV_ELF_FIELD(Elf32_Ehdr, e_shoff),
    ZV_ELF_FIELD(Elf32_Ehdr, e_shentsize),
    ZV_ELF_FIELD(Elf32_Ehdr, e_shnum),
    ZV_ELF_FIELD(Elf32_Ehdr, e_shstrndx),
    sizeof(Elf32_Shdr),
    ZV_ELF_FIELD(Elf32_Shdr, sh_name),
    ZV_ELF_FIELD(Elf32_Shdr, sh_type),
    ZV_ELF_FIELD(Elf32_Shdr, sh_offset),
    ZV_ELF_FIELD(Elf32_Shdr, sh_size),
    ZV_ELF_FIELD(Elf32_Shdr, sh_link),
};

constexpr ElfLayout kElf64 = {
    sizeof(Elf64_Ehdr),
    ZV_ELF_FIELD(Elf64_Ehdr, e_shoff),
    ZV_ELF_FIELD(Elf64_Ehdr, e_shentsize),
    ZV_ELF_FIELD(Elf64_Ehdr, e_shnum),
    ZV_ELF_FIELD(Elf64_Ehdr, e_shstrndx),
    sizeof(Elf64_Shdr),
    ZV_ELF_FIELD(Elf64_Shdr, sh_name),
    ZV_ELF_FIELD(Elf64_Shdr, sh_type),
    ZV_ELF_FIELD(Elf64_Shdr, sh_offset),
    ZV_ELF_FIELD(Elf64_Shdr, sh_size),
    ZV_ELF_FIELD(Elf64_Shdr, sh_link),
};

#undef ZV_ELF_FIELD

// A little-endian field of a record already read (the field lies inside it: the layouts
// above come from the record types themselves).
uint64_t Get(const unsigned char* record, Field field) {
  uint64_t v = 0;
  for (size_t i = field.size; i > 0; --i) v = (v << 8) | record[field.offset + i - 1];
  return v;
}

// One section header's fields.
struct Section {
  uint64_t name;
  uint64_t type;
  uint64_t offset;
  uint64_t size;
  uint64_t link;
};

class ElfSections {
 public:
  ElfSections(const FileReader& file, const ElfLayout& layout)
      : file_(file), layout_(layout) {}

  // Reads the file header and checks the section header table. False when inconsistent.
  bool Open() {
    unsigned char header[sizeof(Elf64_Ehdr)];
    if (!file_.Read(0, header, layout_.headerSize)) return false;
    tableOffset_ = Get(header, layout_.shoff);
    entrySize_ = Get(header, layout_.shentsize);
    const uint64_t headerCount = Get(header, layout_.shnum);
    uint64_t namesIndex = Get(header, layout_.shstrndx);
    if (tableOffset_ == 0 || entrySize_ < layout_.sectionHeaderSize) return false;
    count_ = headerCount;
    // With very many sections the real count and name-table index lie in section 0.
    if (headerCount == 0 || namesIndex == SHN_XINDEX) {
      count_ = 1;  // so that section 0 can be read
      Section first;
      if (!ReadSection(0, &first)) return false;
      count_ = headerCount == 0 ? first.size : headerCount;
      if (namesIndex == SHN_XINDEX) namesIndex = first.link;
    }
    if (count_ == 0 || count_ > file_.size() / entrySize_ ||
        !file_.Contains(tableOffset_, count_ * entrySize_)) {
      return false;
    }
    return ReadSection(namesIndex, &names_) && names_.type != SHT_NOBITS &&
           file_.Contains(names_.offset, names_.size);
  }

  uint64_t count() const { return count_; }

  bool ReadSection(uint64_t index, Section* section) const {
    if (index >= count_ || index > (UINT64_MAX - tableOffset_) / entrySize_) return false;
    unsigned char record[sizeof(Elf64_Shdr)];
    if (!file_.Read(tableOffset_ + index * entrySize_, record, layout_.sectionHeaderSize)) {
      return false;
    }
    section->name = Get(record, layout_.name);
    section->type = Get(record, layout_.type);
    section->offset = Get(record, layout_.offset);
    section->size = Get(record, layout_.size);
    section->link = Get(record, layout_.link);
    return true;
  }

  // True when the section's name, with its NUL, lies in the name table and is `name`.
  bool HasName(const Section& section, std::string_view name) const {
    if (section.name >= names_.size || name.size() > names_.size - section.name) return false;
    char text[64];
    if (name.size() > sizeof(text) || !file_.Read(names_.offset + section.name, text, name.size())) {
      return false;
    }
    return std::string_view(text, name.size()) == name;
  }

 private:
  const FileReader& file_;
  const ElfLayout& layout_;
  uint64_t tableOffset_ = 0;
  uint64_t entrySize_ = 0;
  uint64_t count_ = 0;
  Section names_{};  // the section-name string table
};

// The version from the record "FileVersion" NUL version NUL at the start of the section.
bool ReadRecord(const FileReader& file, const Section& section, std::string* version) {
  if (section.type == SHT_NOBITS || !file.Contains(section.offset, section.size)) return false;
  const uint64_t length = section.size < kMaxRecordBytes ? section.size : kMaxRecordBytes;
  std::string bytes(static_cast<size_t>(length), '\0');
  if (!file.Read(section.offset, bytes.data(), bytes.size())) return false;
  const std::string_view record(bytes);
  if (!record.starts_with(kRecordKey)) return false;
  const size_t end = record.find('\0', kRecordKey.size());
  if (end == std::string_view::npos) return false;  // unterminated: cut or overlong
  version->assign(record.substr(kRecordKey.size(), end - kRecordKey.size()));
  return true;
}

}  // namespace

int ReadEmbeddedFileVersion(const char* path, std::string* version) {
  if (path == nullptr) return 0;
  const FileReader file(path);
  if (!file.ok()) return 0;
  unsigned char ident[EI_NIDENT];
  if (!file.Read(0, ident, sizeof(ident))) return 0;
  if (std::memcmp(ident, ELFMAG, SELFMAG) != 0 || ident[EI_DATA] != ELFDATA2LSB ||
      ident[EI_VERSION] != EV_CURRENT) {
    return 0;
  }
  const ElfLayout* layout = nullptr;
  if (ident[EI_CLASS] == ELFCLASS64) layout = &kElf64;
  else if (ident[EI_CLASS] == ELFCLASS32) layout = &kElf32;
  else return 0;

  ElfSections sections(file, *layout);
  if (!sections.Open()) return 0;
  for (uint64_t i = 1; i < sections.count(); ++i) {
    Section section;
    if (!sections.ReadSection(i, &section)) return 0;
    if (sections.HasName(section, kSectionName)) {
      std::string text;
      if (!ReadRecord(file, section, &text)) return 0;
      *version = std::move(text);
      return 1;
    }
  }
  return 0;
}
