// The stateless part of the COM layer: GUID text, HRESULT names, BSTR and text forms.
#include <cstdlib>
#include <cstring>

#include "platform/com/com.h"

namespace {

int HexDigit(char32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  return -1;
}

// The registry form of a GUID, from characters of any width.
template <class Char>
bool ParseGuid(const Char* text, size_t length, GUID* guid) {
  // Positions of the dashes in "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
  if (length != kGuidTextSize - 1 || text[0] != '{' || text[37] != '}') return false;
  uint8_t bytes[16];
  size_t pos = 1;
  for (int i = 0; i < 16; ++i) {
    if (pos == 9 || pos == 14 || pos == 19 || pos == 24) {
      if (text[pos] != '-') return false;
      ++pos;
    }
    const int high = HexDigit(static_cast<char32_t>(text[pos]));
    const int low = HexDigit(static_cast<char32_t>(text[pos + 1]));
    if (high < 0 || low < 0) return false;
    bytes[i] = static_cast<uint8_t>(high * 16 + low);
    pos += 2;
  }
  guid->Data1 = (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) |
                (uint32_t{bytes[2]} << 8) | bytes[3];
  guid->Data2 = static_cast<uint16_t>((bytes[4] << 8) | bytes[5]);
  guid->Data3 = static_cast<uint16_t>((bytes[6] << 8) | bytes[7]);
  std::memcpy(guid->Data4, bytes + 8, 8);
  return true;
}

size_t WideLength(const OLECHAR* text) {
  size_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}

// The block behind a BSTR: the u32 byte length sits right before the characters.
constexpr size_t kPrefix = sizeof(uint32_t);

}  // namespace

const char* HresultName(HRESULT hr) {
  struct Name {
    HRESULT hr;
    const char* name;
  };
  static constexpr Name kNames[] = {
      {S_OK, "S_OK"},
      {S_FALSE, "S_FALSE"},
      {E_NOTIMPL, "E_NOTIMPL"},
      {E_NOINTERFACE, "E_NOINTERFACE"},
      {E_POINTER, "E_POINTER"},
      {E_ABORT, "E_ABORT"},
      {E_FAIL, "E_FAIL"},
      {E_UNEXPECTED, "E_UNEXPECTED"},
      {E_ACCESSDENIED, "E_ACCESSDENIED"},
      {E_HANDLE, "E_HANDLE"},
      {E_OUTOFMEMORY, "E_OUTOFMEMORY"},
      {E_INVALIDARG, "E_INVALIDARG"},
      {RPC_E_CHANGED_MODE, "RPC_E_CHANGED_MODE"},
      {REGDB_E_READREGDB, "REGDB_E_READREGDB"},
      {REGDB_E_WRITEREGDB, "REGDB_E_WRITEREGDB"},
      {REGDB_E_CLASSNOTREG, "REGDB_E_CLASSNOTREG"},
      {CLASS_E_NOAGGREGATION, "CLASS_E_NOAGGREGATION"},
      {CLASS_E_CLASSNOTAVAILABLE, "CLASS_E_CLASSNOTAVAILABLE"},
      {SELFREG_E_TYPELIB, "SELFREG_E_TYPELIB"},
      {SELFREG_E_CLASS, "SELFREG_E_CLASS"},
      {CO_E_NOTINITIALIZED, "CO_E_NOTINITIALIZED"},
      {CO_E_CLASSSTRING, "CO_E_CLASSSTRING"},
      {CO_E_ERRORINDLL, "CO_E_ERRORINDLL"},
      {kHrModuleNotFound, "HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND)"},
      {kHrBadModuleFormat, "HRESULT_FROM_WIN32(ERROR_BAD_EXE_FORMAT)"},
  };
  for (const Name& entry : kNames) {
    if (entry.hr == hr) return entry.name;
  }
  return "";
}

// GUID text ------------------------------------------------------------------------------

int GuidFromText(std::string_view text, GUID* guid) {
  if (ParseGuid(text.data(), text.size(), guid)) return 1;
  *guid = GUID_NULL;
  return 0;
}

char* GuidToText(REFGUID guid, char* out) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  uint8_t bytes[16] = {
      static_cast<uint8_t>(guid.Data1 >> 24), static_cast<uint8_t>(guid.Data1 >> 16),
      static_cast<uint8_t>(guid.Data1 >> 8),  static_cast<uint8_t>(guid.Data1),
      static_cast<uint8_t>(guid.Data2 >> 8),  static_cast<uint8_t>(guid.Data2),
      static_cast<uint8_t>(guid.Data3 >> 8),  static_cast<uint8_t>(guid.Data3)};
  std::memcpy(bytes + 8, guid.Data4, 8);
  size_t pos = 0;
  out[pos++] = '{';
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out[pos++] = '-';
    out[pos++] = kDigits[bytes[i] >> 4];
    out[pos++] = kDigits[bytes[i] & 0xF];
  }
  out[pos++] = '}';
  out[pos] = '\0';
  return out;
}

std::string GuidToText(REFGUID guid) {
  char text[kGuidTextSize];
  return GuidToText(guid, text);
}

HRESULT CLSIDFromString(LPCOLESTR text, CLSID* clsid) {
  if (clsid == nullptr) return E_INVALIDARG;
  *clsid = CLSID_NULL;
  if (text == nullptr) return S_OK;
  return ParseGuid(text, WideLength(text), clsid) ? S_OK : CO_E_CLASSSTRING;
}

HRESULT IIDFromString(LPCOLESTR text, IID* iid) {
  const HRESULT hr = CLSIDFromString(text, iid);
  return hr == CO_E_CLASSSTRING ? E_INVALIDARG : hr;
}

int StringFromGUID2(REFGUID guid, LPOLESTR out, int size) {
  if (out == nullptr || size < static_cast<int>(kGuidTextSize)) return 0;
  char text[kGuidTextSize];
  GuidToText(guid, text);
  for (size_t i = 0; i < kGuidTextSize; ++i) out[i] = static_cast<OLECHAR>(text[i]);
  return static_cast<int>(kGuidTextSize);
}

// BSTR -------------------------------------------------------------------------------------

BSTR SysAllocString(const OLECHAR* text) {
  if (text == nullptr) return nullptr;
  const size_t length = WideLength(text);
  if (length > kBstrMaxLength) return nullptr;
  return SysAllocStringLen(text, static_cast<uint32_t>(length));
}

BSTR SysAllocStringLen(const OLECHAR* text, uint32_t length) {
  if (length > kBstrMaxLength) return nullptr;
  const uint32_t bytes = length * static_cast<uint32_t>(sizeof(OLECHAR));
  auto* block = static_cast<uint8_t*>(std::malloc(kPrefix + bytes + sizeof(OLECHAR)));
  if (block == nullptr) return nullptr;
  std::memcpy(block, &bytes, kPrefix);
  auto* characters = reinterpret_cast<OLECHAR*>(block + kPrefix);
  if (text != nullptr) {
    std::memcpy(characters, text, bytes);
  } else {
    std::memset(characters, 0, bytes);
  }
  characters[length] = 0;
  return characters;
}

void SysFreeString(BSTR text) {
  if (text != nullptr) std::free(reinterpret_cast<uint8_t*>(text) - kPrefix);
}

uint32_t SysStringByteLen(BSTR text) {
  if (text == nullptr) return 0;
  uint32_t bytes = 0;
  std::memcpy(&bytes, reinterpret_cast<const uint8_t*>(text) - kPrefix, kPrefix);
  return bytes;
}

uint32_t SysStringLen(BSTR text) {
  return SysStringByteLen(text) / static_cast<uint32_t>(sizeof(OLECHAR));
}

std::u16string AnsiToWide(std::string_view text) {
  std::u16string wide(text.size(), u'\0');
  for (size_t i = 0; i < text.size(); ++i) {
    wide[i] = static_cast<char16_t>(static_cast<unsigned char>(text[i]));
  }
  return wide;
}

std::string WideToAnsi(std::u16string_view text) {
  std::string ansi(text.size(), '\0');
  for (size_t i = 0; i < text.size(); ++i) {
    ansi[i] = text[i] <= 0xFF ? static_cast<char>(text[i]) : '?';
  }
  return ansi;
}

BSTR AnsiToBstr(const char* text) {
  return text == nullptr ? nullptr : AnsiToBstr(text, std::strlen(text));
}

BSTR AnsiToBstr(const char* text, size_t length) {
  if (text == nullptr || length > kBstrMaxLength) return nullptr;
  BSTR result = SysAllocStringLen(nullptr, static_cast<uint32_t>(length));
  if (result == nullptr) return nullptr;
  for (size_t i = 0; i < length; ++i) {
    result[i] = static_cast<OLECHAR>(static_cast<unsigned char>(text[i]));
  }
  return result;
}

std::string BstrToAnsi(BSTR text) {
  return text == nullptr ? std::string() : WideToAnsi(std::u16string_view(text, SysStringLen(text)));
}
