// Registration scripts: the registry keys and values that an in-process server writes
// when it is registered and takes away when it is unregistered, as one text per class.
//
// Format: one statement a line; blank lines and lines whose first non-blank character is
// "#" or ";" are comments.
//
//   key   PATH                 the key (and every missing key above it); unregistering
//                              deletes it with everything under it
//   key   PATH = TEXT          the same, with TEXT as its default value (REG_SZ)
//   value PATH NAME = TEXT     a named REG_SZ value of the key PATH (made when missing);
//   value PATH NAME = dword:N  a REG_DWORD (N decimal, or hex after 0x);
//                              unregistering deletes the value only
//
// PATH is a root and key names joined by backslashes: HKCR (HKEY_CLASSES_ROOT), HKLM
// (HKEY_LOCAL_MACHINE) or HKCU (HKEY_CURRENT_USER), then at least one name. A field is a
// word (no blanks, no '"', no '=') or text in double quotes, in which "" stands for one
// double quote. In every field "%NAME%" is replaced by the replacement of that name
// (names are letters, digits and "_"; letter case counts) and "%%" by "%"; a name without a
// replacement, or a lone "%", makes the script wrong.
//
// Keys that a key line would delete with others' keys under them are refused: the roots
// and HKCR's shared keys "CLSID", "Interface", "TypeLib", "AppID" (a class's key goes
// below them, "HKCR\CLSID\%CLSID%", and the shared key stays). Keys above a key line that
// no line names (HKCR\CLSID) are made when missing and never deleted.
//
// Example, a class with a ProgID:
//   key   HKCR\Vendor.Thing.1 = "Thing Class"
//   key   HKCR\Vendor.Thing.1\CLSID = "%CLSID%"
//   key   HKCR\CLSID\%CLSID% = "Thing Class"
//   key   HKCR\CLSID\%CLSID%\ProgID = "Vendor.Thing.1"
//   key   HKCR\CLSID\%CLSID%\InprocServer32 = "%MODULE%"
//   value HKCR\CLSID\%CLSID%\InprocServer32 ThreadingModel = "Both"
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/com/com.h"

// One "%NAME%" of a script and the text that stands for it.
struct ScriptReplacement {
  const char* name;   // without the % signs
  const char* value;
};

// Checks a whole script without touching the registry: 1 when every line is right, else
// 0 and, when error is not null, "line N: what is wrong".
int CheckRegistrationScript(const char* script, const ScriptReplacement* replacements,
                            size_t count, std::string* error);

// Registers (registering true) or unregisters what the script describes. The whole script
// is checked first, so a wrong script changes nothing: E_INVALIDARG, and the reason goes
// to the debugger output (platform/trace.h).
// Registering writes the lines in order; when the store refuses one, the script is
// unregistered again (so that no half registration stays) and the answer is
// HRESULT_FROM_WIN32 of the store's error. Unregistering works through the lines from the
// last to the first, deletes what is there, passes over what is not, and answers the
// first failure's HRESULT_FROM_WIN32, or S_OK.
HRESULT ApplyRegistrationScript(const char* script, const ScriptReplacement* replacements,
                                size_t count, bool registering);

// The standard script of an in-process class with a versioned and a version-independent
// ProgID, which a class's entry in the object map (platform/com/com_server.h) may use:
//   key   HKCR\<progId> = "<className> Class"
//   key   HKCR\<progId>\CLSID = "%CLSID%"
//   key   HKCR\<versionIndependentProgId> = "<className> Class"
//   key   HKCR\<versionIndependentProgId>\CLSID = "%CLSID%"
//   key   HKCR\<versionIndependentProgId>\CurVer = "<progId>"
//   key   HKCR\CLSID\%CLSID% = "<className> Class"
//   key   HKCR\CLSID\%CLSID%\ProgID = "<progId>"
//   key   HKCR\CLSID\%CLSID%\VersionIndependentProgID = "<versionIndependentProgId>"
//   key   HKCR\CLSID\%CLSID%\InprocServer32 = "%MODULE%"
//   value HKCR\CLSID\%CLSID%\InprocServer32 ThreadingModel = "Both"
// The names are written as they are given (a '"' or '%' in them stands for itself);
// %CLSID% and %MODULE% are left for the module to fill in. Lines of the class's own may be
// appended. A name with a line break makes the script wrong. The object map keeps only the
// text's pointer: the string must live as long as the module (a namespace-scope constant).
std::string MakeClassRegistrationScript(std::string_view progId,
                                        std::string_view versionIndependentProgId,
                                        std::string_view className);
