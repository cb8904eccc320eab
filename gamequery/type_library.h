// The type library GQPROBELib, described in code: its identity, the dual interface
// IGamePing with its one method, and one coclass per query class. IDispatch is answered
// from this description (gamequery/game_ping.cpp), and registration writes the library's
// keys from it (gamequery/query_module.cpp). The names, help strings, DISPID and
// parameter order are those every client knows; the layout of these records is ours.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/com/com.h"
#include "platform/com/dispatch.h"

struct TypeLibParameter {
  const char* name;
  VARTYPE type;  // VT_UI4, VT_UI2, VT_I4 by value; VT_BYREF with VT_UI1 or VT_UI4
};

struct TypeLibMethod {
  const char* name;
  DISPID dispid;
  const char* helpString;
  const TypeLibParameter* parameters;  // in declaration order
  size_t parameterCount;
};

struct TypeLibInterface {
  const char* name;
  IID iid;
  const char* helpString;
  const TypeLibMethod* methods;
  size_t methodCount;
};

struct TypeLibCoclass {
  const char* className;   // as in gamequery/query_classes.h
  const char* helpString;
};

struct TypeLibrary {
  const char* name;
  GUID libid;
  uint16_t majorVersion;
  uint16_t minorVersion;
  const char* helpString;
  const TypeLibInterface* dualInterface;
  const TypeLibCoclass* coclasses;  // in the object map's order
  size_t coclassCount;
};

// GQPROBELib 1.0 with IGamePing and the ten coclasses.
extern const TypeLibrary kGqprobeTypeLibrary;

// The method of the interface with that DISPID, or null.
const TypeLibMethod* FindTypeLibMethod(const TypeLibInterface& iface, DISPID dispid);

// IDispatch::GetIDsOfNames over the interface: names[0] a method, names[1..] its
// parameters, compared without regard to letter case (ASCII). A parameter's DISPID is its
// position. S_OK; DISP_E_UNKNOWNNAME when any name is unknown (its id DISPID_UNKNOWN, the
// others filled); E_INVALIDARG for null arrays or a zero count.
HRESULT TypeLibIdsOfNames(const TypeLibInterface& iface, LPOLESTR* names, UINT count,
                          DISPID* ids);

// One argument of a method call, in the parameter's declared form.
struct TypeLibArgument {
  int64_t number = 0;       // by-value parameters
  void* pointer = nullptr;  // VT_BYREF parameters; null when the caller left it out
};

// Reads Invoke's arguments for method into out (method.parameterCount entries):
// positional ones (rgvarg holds them last first) and named ones (by parameter DISPID).
// By-value integers of any integer VARIANT type are taken when they fit the declared
// type; a VT_BYREF parameter takes exactly its declared type, or a missing argument
// (VT_ERROR with DISP_E_PARAMNOTFOUND), which gives null.
// S_OK; DISP_E_BADPARAMCOUNT when the count differs from the method's;
// DISP_E_PARAMNOTFOUND for a named DISPID that is no parameter or names one twice;
// DISP_E_TYPEMISMATCH / DISP_E_OVERFLOW, with *argumentError (when given) the rgvarg
// index of the argument; E_INVALIDARG when params is null.
HRESULT TypeLibReadArguments(const TypeLibMethod& method, const DISPPARAMS* params,
                             TypeLibArgument* out, UINT* argumentError);
