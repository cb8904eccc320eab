// The COM layer: GUIDs, HRESULTs, the IUnknown table layout, BSTR, and the activation of
// in-process servers (shared libraries) registered in HKEY_CLASSES_ROOT of the registry
// store (platform/registry/registry.h).
//
// Table layout: an interface is a struct of pure virtual functions, nothing else, that
// derives from one interface (IUnknown at the root). The Itanium C++ ABI then lays its
// function table out as COM does: the base's slots first, then the interface's own in
// declaration order (IUnknown: 0 QueryInterface, 1 AddRef, 2 Release). Callers that call
// by slot number rely on this, so an interface never gets a virtual destructor (it would
// take slots) and never changes the order of its functions. Interfaces have protected,
// non-virtual destructors: an object is destroyed only by its last Release.
//
// Every interface declares, for the COM maps of platform/com/com_server.h:
//   static constexpr IID kIid = {...};   its IID
//   using ComBase = <its direct base>;   (IUnknown has none)
//
// Activation: CoCreateInstance finds HKEY_CLASSES_ROOT "CLSID\{clsid}\InprocServer32",
// whose default value is the absolute path of a shared library (REG_SZ or REG_EXPAND_SZ,
// optionally in double quotes). The library is loaded once per process (dlopen, by its
// resolved path) and kept until the process ends: DllCanUnloadNow is never asked, nothing
// is ever unloaded, so no object or function pointer can outlive its code. Its exported
// DllGetClassObject gives the class factory. Only in-process servers exist.
//
// Apartments: CoInitializeEx counts per thread. Objects are called directly from any
// thread whatever the apartment (nothing is marshalled), so only classes that allow it
// (threading model "Both" or "Free") belong here.
//
// Text: OLECHAR is a 16-bit character (UTF-16 code unit). "ANSI" text is single-byte
// text in Latin-1: byte b is the character U+00bb and back; characters above U+00FF become
// "?" in ANSI text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

// Basic types --------------------------------------------------------------------------

using HRESULT = int32_t;
using ULONG = uint32_t;
using DWORD = uint32_t;
using BOOL = int32_t;
using UINT = uint32_t;
using OLECHAR = char16_t;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;

// A GUID as Windows lays it out (16 bytes; the first three fields in the machine's byte
// order).
struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};
static_assert(sizeof(GUID) == 16);
using IID = GUID;
using CLSID = GUID;
using REFGUID = const GUID&;
using REFIID = const IID&;
using REFCLSID = const CLSID&;

constexpr bool operator==(const GUID& a, const GUID& b) {
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
  for (int i = 0; i < 8; ++i) {
    if (a.Data4[i] != b.Data4[i]) return false;
  }
  return true;
}
constexpr bool IsEqualGUID(REFGUID a, REFGUID b) { return a == b; }

inline constexpr GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
inline constexpr IID IID_NULL = GUID_NULL;
inline constexpr CLSID CLSID_NULL = GUID_NULL;

// HRESULTs ------------------------------------------------------------------------------
// Windows' numbers. Negative values are failures.

constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }

// A Windows system error code (platform/win_errors.h) as an HRESULT: 0 stays 0 (S_OK),
// others become 0x8007xxxx with the code's low 16 bits.
constexpr HRESULT HRESULT_FROM_WIN32(long code) {
  return code <= 0 ? static_cast<HRESULT>(code)
                   : static_cast<HRESULT>((static_cast<uint32_t>(code) & 0xFFFFu) | 0x80070000u);
}

constexpr HRESULT MakeFailure(uint32_t bits) { return static_cast<HRESULT>(bits); }

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = MakeFailure(0x80004001);
inline constexpr HRESULT E_NOINTERFACE = MakeFailure(0x80004002);
inline constexpr HRESULT E_POINTER = MakeFailure(0x80004003);
inline constexpr HRESULT E_ABORT = MakeFailure(0x80004004);
inline constexpr HRESULT E_FAIL = MakeFailure(0x80004005);
inline constexpr HRESULT E_UNEXPECTED = MakeFailure(0x8000FFFF);
inline constexpr HRESULT E_ACCESSDENIED = MakeFailure(0x80070005);
inline constexpr HRESULT E_HANDLE = MakeFailure(0x80070006);
inline constexpr HRESULT E_OUTOFMEMORY = MakeFailure(0x8007000E);
inline constexpr HRESULT E_INVALIDARG = MakeFailure(0x80070057);
inline constexpr HRESULT RPC_E_CHANGED_MODE = MakeFailure(0x80010106);
inline constexpr HRESULT REGDB_E_READREGDB = MakeFailure(0x80040150);
inline constexpr HRESULT REGDB_E_WRITEREGDB = MakeFailure(0x80040151);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = MakeFailure(0x80040154);
inline constexpr HRESULT CLASS_E_NOAGGREGATION = MakeFailure(0x80040110);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = MakeFailure(0x80040111);
inline constexpr HRESULT SELFREG_E_TYPELIB = MakeFailure(0x80040200);
inline constexpr HRESULT SELFREG_E_CLASS = MakeFailure(0x80040201);
inline constexpr HRESULT CO_E_NOTINITIALIZED = MakeFailure(0x800401F0);
inline constexpr HRESULT CO_E_CLASSSTRING = MakeFailure(0x800401F3);
inline constexpr HRESULT CO_E_ERRORINDLL = MakeFailure(0x800401F9);
// What Windows answers for an in-process server that is missing or cannot be loaded:
// HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND) and HRESULT_FROM_WIN32(ERROR_BAD_EXE_FORMAT).
inline constexpr HRESULT kHrModuleNotFound = MakeFailure(0x8007007E);
inline constexpr HRESULT kHrBadModuleFormat = MakeFailure(0x800700C1);

// The constant's name ("E_NOINTERFACE"), or "" for a value not listed above.
const char* HresultName(HRESULT hr);

// IUnknown and IClassFactory -----------------------------------------------------------

struct IUnknown {
  static constexpr IID kIid = {0x00000000, 0x0000, 0x0000,
                               {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
  // The object's interface iid into *object with a reference added; E_NOINTERFACE (and
  // *object null) when it has none; E_POINTER when object is null. Asking for IUnknown
  // gives the same pointer every time for one object.
  virtual HRESULT QueryInterface(REFIID iid, void** object) = 0;
  // Return the new reference count (for tests and traces only).
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  ~IUnknown() = default;
};

struct IClassFactory : IUnknown {
  static constexpr IID kIid = {0x00000001, 0x0000, 0x0000,
                               {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
  using ComBase = IUnknown;
  // A new object's interface iid into *object; CLASS_E_NOAGGREGATION when outer is set.
  virtual HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) = 0;
  // Keeps the server's module in use (lock not 0) or lets it go (lock 0).
  virtual HRESULT LockServer(BOOL lock) = 0;

 protected:
  ~IClassFactory() = default;
};

inline constexpr IID IID_IUnknown = IUnknown::kIid;
inline constexpr IID IID_IClassFactory = IClassFactory::kIid;

// GUID text ------------------------------------------------------------------------------
// The registry form: "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", 38 characters, hex digits
// in either letter case when read, upper case when written.

inline constexpr size_t kGuidTextSize = 39;  // the text and its NUL

// 1 and *guid when text is exactly a GUID in the registry form; 0 otherwise (*guid then
// GUID_NULL).
int GuidFromText(std::string_view text, GUID* guid);
// The registry form of guid into out (kGuidTextSize bytes, NUL-terminated). Returns out.
char* GuidToText(REFGUID guid, char* out);
std::string GuidToText(REFGUID guid);

// CLSIDFromString: *clsid from the registry form. S_OK; CO_E_CLASSSTRING (and CLSID_NULL)
// when text is not exactly that form (ProgIDs are not looked up here); E_INVALIDARG when
// clsid is null. A null text gives CLSID_NULL and S_OK, as on Windows.
HRESULT CLSIDFromString(LPCOLESTR text, CLSID* clsid);
// IIDFromString: as CLSIDFromString, but E_INVALIDARG for text that is no GUID.
HRESULT IIDFromString(LPCOLESTR text, IID* iid);
// StringFromGUID2: the registry form and its NUL into out (size characters). Returns the
// characters written with the NUL (39), or 0 when they do not fit.
int StringFromGUID2(REFGUID guid, LPOLESTR out, int size);

// BSTR -------------------------------------------------------------------------------------
// Laid out as on Windows: a block whose first 4 bytes hold the text's length in bytes
// (u32), then the characters, then a NUL character that the length does not count; the
// BSTR points at the first character. The text may hold NULs. A null BSTR is an empty
// string to every function here. Blocks come from malloc, so a BSTR made in one module
// may be freed in another.

using BSTR = OLECHAR*;

// Longest text a BSTR holds here, in characters.
inline constexpr uint32_t kBstrMaxLength = 0x3FFFFFF0;

// A copy of the NUL-terminated text; null when text is null or memory runs out.
BSTR SysAllocString(const OLECHAR* text);
// length characters copied from text (null: zero characters), with a NUL after them; null
// when length exceeds kBstrMaxLength or memory runs out.
BSTR SysAllocStringLen(const OLECHAR* text, uint32_t length);
// Frees a BSTR; null does nothing.
void SysFreeString(BSTR text);
// The length in characters / in bytes (0 for null).
uint32_t SysStringLen(BSTR text);
uint32_t SysStringByteLen(BSTR text);

// ANSI (Latin-1) text and 16-bit text, both ways.
std::u16string AnsiToWide(std::string_view text);
std::string WideToAnsi(std::u16string_view text);
// A BSTR of the ANSI text (all length bytes, NULs included); null when text is null or
// memory runs out. The caller frees it with SysFreeString.
BSTR AnsiToBstr(const char* text);
BSTR AnsiToBstr(const char* text, size_t length);
// The BSTR's whole text (SysStringLen characters) as ANSI text; "" for null.
std::string BstrToAnsi(BSTR text);

// Owns one BSTR and frees it; moves, never copies (two owners would free it twice).
class ComBstr {
 public:
  ComBstr() = default;
  explicit ComBstr(BSTR owned) : text_(owned) {}
  ~ComBstr() { SysFreeString(text_); }
  ComBstr(ComBstr&& other) noexcept : text_(std::exchange(other.text_, nullptr)) {}
  ComBstr& operator=(ComBstr&& other) noexcept {
    if (this != &other) {
      SysFreeString(text_);
      text_ = std::exchange(other.text_, nullptr);
    }
    return *this;
  }
  ComBstr(const ComBstr&) = delete;
  ComBstr& operator=(const ComBstr&) = delete;

  BSTR get() const { return text_; }
  // Frees the text held and gives the slot for an out parameter.
  BSTR* Receive() {
    SysFreeString(std::exchange(text_, nullptr));
    return &text_;
  }
  BSTR Detach() { return std::exchange(text_, nullptr); }
  uint32_t Length() const { return SysStringLen(text_); }
  std::string Ansi() const { return BstrToAnsi(text_); }

 private:
  BSTR text_ = nullptr;
};

// Interface pointers ---------------------------------------------------------------------

// Holds one reference to an interface and releases it; copies add a reference.
template <class I>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(std::nullptr_t) {}
  ~ComPtr() { Reset(); }
  ComPtr(const ComPtr& other) : p_(other.p_) {
    if (p_ != nullptr) p_->AddRef();
  }
  ComPtr(ComPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  ComPtr& operator=(ComPtr other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }
  // Takes over a reference that the caller owns (no AddRef).
  static ComPtr Adopt(I* owned) {
    ComPtr result;
    result.p_ = owned;
    return result;
  }

  I* get() const { return p_; }
  I* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  void Reset() {
    if (I* p = std::exchange(p_, nullptr)) p->Release();
  }
  // Releases what is held and gives the slot for an out parameter (void** form, as
  // QueryInterface and CoCreateInstance take it).
  void** Receive() {
    Reset();
    return reinterpret_cast<void**>(&p_);
  }
  I* Detach() { return std::exchange(p_, nullptr); }

  // This object's interface Q, or an empty pointer (with the HRESULT in *result when set).
  template <class Q>
  ComPtr<Q> As(HRESULT* result = nullptr) const {
    ComPtr<Q> out;
    const HRESULT hr = p_ == nullptr ? E_POINTER : p_->QueryInterface(Q::kIid, out.Receive());
    if (result != nullptr) *result = hr;
    return out;
  }

 private:
  I* p_ = nullptr;
};

// Initialisation -----------------------------------------------------------------------------

inline constexpr DWORD COINIT_MULTITHREADED = 0x0;
inline constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;
inline constexpr DWORD COINIT_DISABLE_OLE1DDE = 0x4;
inline constexpr DWORD COINIT_SPEED_OVER_MEMORY = 0x8;

// Joins the calling thread to COM. reserved must be null (else E_INVALIDARG). The first
// call on a thread answers S_OK, later ones S_FALSE; each successful call needs one
// CoUninitialize. A call whose apartment kind (COINIT_APARTMENTTHREADED or not) differs
// from the thread's current one answers RPC_E_CHANGED_MODE and counts nothing.
HRESULT CoInitializeEx(void* reserved, DWORD flags);
// CoInitializeEx(reserved, COINIT_APARTMENTTHREADED); OleInitialize is the same.
HRESULT CoInitialize(void* reserved);
HRESULT OleInitialize(void* reserved);
// Undoes one successful CoInitializeEx of the calling thread; nothing when there is none.
// Loaded libraries stay loaded.
void CoUninitialize();
void OleUninitialize();

// Activation ---------------------------------------------------------------------------------

inline constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
inline constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;
inline constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
inline constexpr DWORD CLSCTX_REMOTE_SERVER = 0x10;
inline constexpr DWORD CLSCTX_INPROC = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER;
inline constexpr DWORD CLSCTX_SERVER =
    CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;
inline constexpr DWORD CLSCTX_ALL = CLSCTX_INPROC | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;

// CoGetClassObject: the class object (class factory) of clsid, interface iid, into
// *object (null on failure). serverInfo must be null. Results:
//   S_OK
//   E_POINTER                 object is null
//   E_INVALIDARG              serverInfo is not null
//   CO_E_NOTINITIALIZED       the calling thread has not called CoInitializeEx
//   REGDB_E_CLASSNOTREG       context names no in-process kind, or no
//                             "CLSID\{clsid}\InprocServer32" with a library path
//   REGDB_E_READREGDB         the registry store failed (RegStoreErrorText tells why)
//   kHrModuleNotFound         the path is not absolute or names no file
//   kHrBadModuleFormat        the file cannot be loaded as a shared library
//   CO_E_ERRORINDLL           the library exports no DllGetClassObject
//   anything DllGetClassObject answers (CLASS_E_CLASSNOTAVAILABLE, E_NOINTERFACE, ...)
// Why a library could not be loaded goes to the debugger output (platform/trace.h).
HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, void* serverInfo, REFIID iid,
                         void** object);

// CoCreateInstance: a new object of clsid, interface iid, into *object (null on failure):
// CoGetClassObject for IClassFactory, then its CreateInstance(outer, iid, object). Results
// as CoGetClassObject, then those of CreateInstance (CLASS_E_NOAGGREGATION, E_NOINTERFACE).
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid,
                         void** object);

// CLSIDFromProgID: the CLSID that HKEY_CLASSES_ROOT "<progId>\CLSID" holds (default value,
// registry form). A ProgID without "CLSID" is followed through its "CurVer" (at most 4
// steps). S_OK; CO_E_CLASSSTRING (and CLSID_NULL) when the ProgID is not registered, is no
// valid key name (empty, longer than 255, a backslash, characters above U+00FF) or holds no
// valid CLSID; REGDB_E_READREGDB when the store fails; E_INVALIDARG when an argument is
// null. Needs no CoInitializeEx.
HRESULT CLSIDFromProgID(LPCOLESTR progId, CLSID* clsid);

// OleRun: puts a loaded object into its running state. In-process objects here always run:
// S_OK for any object, E_INVALIDARG for null.
HRESULT OleRun(IUnknown* object);
