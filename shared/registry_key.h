// CRegistryKey: one open registry key, usually a local object, that opens or creates a key
// by a root and a path, reads and writes its values, deletes its sub-keys and closes the
// key when it goes out of scope. EnumSubkeyNames lists a key's sub-key names in one
// buffer. The registry itself and its rules are platform/registry/registry.h.
//
// All results are 1 for success and 0 for failure; nothing is shown or logged here, the
// callers decide. An object is used by one thread at a time; different objects may be
// used by different threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/registry/registry.h"

class CRegistryKey {
 public:
  // root: the predefined root used while no key is open (HKEY_LOCAL_MACHINE in the
  // agent and the settings utility). No key is open and the path text is empty.
  explicit CRegistryKey(HKEY root);
  // Closes the open key (the object always owns it).
  ~CRegistryKey();
  CRegistryKey(const CRegistryKey&) = delete;  // two owners would close one key twice
  CRegistryKey& operator=(const CRegistryKey&) = delete;

  // Opens path below a base and makes it the open key. The base is: handle, when it is a
  // predefined root (which then becomes the object's root) or a key of the caller's that
  // differs from the open key; the root when handle is null; otherwise (handle is the
  // open key) the open key, or the root when none is open.
  // With create every missing key on the path is made and the key is opened with all
  // access; without, the key must exist and is opened for reading values only, so that
  // writes through it fail. On success the key open before is closed (a caller's handle
  // never is) and the path text follows (GetPath). On failure the object is exactly as
  // it was: the earlier key, root and path text stay. path null means "".
  int Open(HKEY handle, const char* path, int create);
  // The root becomes root; then Close. Returns 1.
  int SetRoot(HKEY root);
  // Closes the open key and clears the path text. Returns 1.
  int Close();
  static int IsPredefinedRoot(HKEY handle);
  // 1 when name can be one key name inside a key: 1 to 255 characters, no backslash, no
  // control character. Check names that come from outside (a user's name, a game
  // server's address) with this before building a path from them.
  static int IsValidKeyName(const char* name);

  // Reads a value of exactly 4 bytes (its type is not looked at) into *value; any other
  // size fails and leaves *value as it was.
  int QueryDword(const char* name, uint32_t* value);
  // Reads the value into buffer (size bytes); fails when it is missing or larger. When
  // the value is shorter than the buffer a NUL is written right after its bytes.
  int QueryValue(const char* name, void* buffer, uint32_t size);
  // Reads a value of any size into a block from std::malloc, which the caller frees with
  // std::free. The block holds the value's bytes and one more NUL that is not counted, so
  // text in it always ends. *size (when size is not null) is the value's byte size. On
  // failure *block is null and nothing is left allocated.
  int QueryAlloc(const char* name, uint8_t** block, uint32_t* size);
  // The value's text: its bytes up to the first NUL, or all of them when it has none; a
  // value of 0 bytes gives "". out is left as it was on failure.
  int QueryString(const char* name, std::string& out);

  int SetDword(const char* name, uint32_t value);       // REG_DWORD of 4 bytes
  int SetString(const char* name, const char* text);    // REG_SZ with its NUL stored
  int SetBinary(const char* name, const void* bytes, uint32_t size);  // REG_BINARY

  // Deletes subKey, a direct sub-key of the open key (one valid key name; a name with a
  // backslash or an empty name is refused). A key that has sub-keys is refused.
  int DeleteKey(const char* subKey);
  // Opens root\path for writing without creating it, then DeleteKey(subKey). A missing
  // path fails and creates nothing.
  int DeleteSubKey(HKEY root, const char* path, const char* subKey);

  // Open without create, then the query.
  int OpenAndQueryDword(HKEY root, const char* path, const char* name, uint32_t* value);
  int OpenAndQueryValue(HKEY root, const char* path, const char* name, void* buffer,
                        uint32_t size);
  int OpenAndQueryAlloc(HKEY root, const char* path, const char* name, uint8_t** block,
                        uint32_t* size);
  int OpenAndQueryString(HKEY root, const char* path, const char* name, std::string& out);
  // Open with create, then SetString.
  int CreateAndSetString(HKEY root, const char* path, const char* name, const char* text);

  HKEY GetRoot() const { return root_; }
  HKEY GetKey() const { return key_; }  // null when no key is open
  // The open key's path as text: an Open from the open key adds its path (joined by a
  // backslash), an Open from a root or from a caller's handle starts the text anew; at
  // most 255 characters ("" once it would not fit, since a cut path names another key).
  const char* GetPath() const { return path_; }

 private:
  enum class Access { kRead, kWrite, kCreate };
  int OpenKey(HKEY handle, const char* path, Access access);
  void AppendPath(const char* path);

  HKEY root_;
  HKEY key_ = nullptr;  // the open key, owned by the object, or null
  char path_[256] = {};
  uint32_t attached_ = 0;  // when set, destruction leaves the key open (never set here)
};

// Writes the names of root\path's sub-keys into output, each with its NUL, then one more
// NUL (the empty name that ends the list), using at most limit bytes: names are taken
// in order while the name, its NUL and the closing NUL still fit, and the first that does
// not fit ends the list. A key without sub-keys gives a single NUL. Returns 1; 0 when the
// key cannot be opened or limit is 0 (output untouched), or when listing fails part way
// (output then holds the names read so far, properly ended).
int EnumSubkeyNames(HKEY root, const char* path, char* output, size_t limit);
