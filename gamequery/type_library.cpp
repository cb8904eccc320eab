#include "gamequery/type_library.h"

#include <iterator>
#include <limits>

#include "gamequery/game_ping.h"
#include "gamequery/query_classes.h"

namespace {

const TypeLibParameter kGetPingStringParameters[] = {
    {"dwAddr", VT_UI4},
    {"wPort", VT_UI2},
    {"dwFlags", VT_UI4},
    {"nRetries", VT_I4},
    {"pPingBuffer", VT_BYREF | VT_UI1},
    {"pdwSize", VT_BYREF | VT_UI4},
    {"LpdwTime", VT_BYREF | VT_UI4},
};

const TypeLibMethod kGamePingMethods[] = {
    {"GetPingString", DISPID_GetPingString, "method GetPingString", kGetPingStringParameters,
     std::size(kGetPingStringParameters)},
};

const TypeLibInterface kGamePingInterface = {"IGamePing", IID_IGamePing, "IGamePing Interface",
                                             kGamePingMethods, std::size(kGamePingMethods)};

const TypeLibCoclass kCoclasses[] = {
    {"QuakePing", "QuakePing Class"},
    {"Q2Ping", "Q2Ping Class"},
    {"QWPing", "QWPing Class"},
    {"H2Ping", "H2Ping Class"},
    {"SinPing", "SinPing Class"},
    {"HalfLifePing", "HalfLifePing Class"},
    {"TribesPing", "TribesPing Class"},
    {"Tribes2Ping", "Tribes2Ping Class"},
    {"Q3Ping", "Q3Ping Class"},
    {"UTPing", "UnrealTournamentPing Class"},
};
static_assert(std::size(kCoclasses) == kQueryClasses.size());

// ASCII letters compared without case; anything else exactly.
bool SameName(const OLECHAR* wide, const char* name) {
  if (wide == nullptr) return false;
  for (;; ++wide, ++name) {
    OLECHAR a = *wide;
    char b = *name;
    if (a >= u'A' && a <= u'Z') a = static_cast<OLECHAR>(a - u'A' + u'a');
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
    if (a != static_cast<unsigned char>(b)) return false;
    if (a == 0) return true;
  }
}

// An integer VARIANT's value; false for other types.
bool IntegerOf(const VARIANT& value, int64_t* number, bool* tooLarge) {
  *tooLarge = false;
  switch (value.vt) {
    case VT_I1: *number = value.cVal; return true;
    case VT_I2: *number = value.iVal; return true;
    case VT_I4: *number = value.lVal; return true;
    case VT_INT: *number = value.intVal; return true;
    case VT_I8: *number = value.llVal; return true;
    case VT_UI1: *number = value.bVal; return true;
    case VT_UI2: *number = value.uiVal; return true;
    case VT_UI4: *number = value.ulVal; return true;
    case VT_UINT: *number = value.uintVal; return true;
    case VT_UI8:
      *tooLarge = value.ullVal > static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
      *number = static_cast<int64_t>(value.ullVal);
      return true;
    default:
      return false;
  }
}

bool FitsType(int64_t number, VARTYPE type) {
  switch (type) {
    case VT_UI2: return number >= 0 && number <= 0xFFFF;
    case VT_UI4: return number >= 0 && number <= 0xFFFFFFFFLL;
    case VT_I4:
      return number >= std::numeric_limits<int32_t>::min() &&
             number <= std::numeric_limits<int32_t>::max();
    default: return false;
  }
}

HRESULT ReadOne(const TypeLibParameter& parameter, const VARIANT& value, TypeLibArgument* out) {
  if ((parameter.type & VT_BYREF) != 0) {
    if (value.vt == VT_ERROR && value.scode == DISP_E_PARAMNOTFOUND) {
      out->pointer = nullptr;
      return S_OK;
    }
    if (value.vt != parameter.type) return DISP_E_TYPEMISMATCH;
    out->pointer = value.byref;
    return S_OK;
  }
  int64_t number = 0;
  bool tooLarge = false;
  if (!IntegerOf(value, &number, &tooLarge)) return DISP_E_TYPEMISMATCH;
  if (tooLarge || !FitsType(number, parameter.type)) return DISP_E_OVERFLOW;
  out->number = number;
  return S_OK;
}

}  // namespace

const TypeLibrary kGqprobeTypeLibrary = {
    "GQPROBELib",       LIBID_GQPROBELib, 1, 0, "gqprobe 1.0 Type Library",
    &kGamePingInterface, kCoclasses,       std::size(kCoclasses)};

const TypeLibMethod* FindTypeLibMethod(const TypeLibInterface& iface, DISPID dispid) {
  for (size_t i = 0; i < iface.methodCount; ++i) {
    if (iface.methods[i].dispid == dispid) return &iface.methods[i];
  }
  return nullptr;
}

HRESULT TypeLibIdsOfNames(const TypeLibInterface& iface, LPOLESTR* names, UINT count,
                          DISPID* ids) {
  if (names == nullptr || ids == nullptr || count == 0) return E_INVALIDARG;
  const TypeLibMethod* method = nullptr;
  for (size_t i = 0; i < iface.methodCount && method == nullptr; ++i) {
    if (SameName(names[0], iface.methods[i].name)) method = &iface.methods[i];
  }
  HRESULT result = S_OK;
  ids[0] = method != nullptr ? method->dispid : DISPID_UNKNOWN;
  if (method == nullptr) result = DISP_E_UNKNOWNNAME;
  for (UINT n = 1; n < count; ++n) {
    ids[n] = DISPID_UNKNOWN;
    for (size_t p = 0; method != nullptr && p < method->parameterCount; ++p) {
      if (SameName(names[n], method->parameters[p].name)) ids[n] = static_cast<DISPID>(p);
    }
    if (ids[n] == DISPID_UNKNOWN) result = DISP_E_UNKNOWNNAME;
  }
  return result;
}

HRESULT TypeLibReadArguments(const TypeLibMethod& method, const DISPPARAMS* params,
                             TypeLibArgument* out, UINT* argumentError) {
  if (params == nullptr) return E_INVALIDARG;
  const size_t count = method.parameterCount;
  if (params->cArgs != count || params->cNamedArgs > params->cArgs) return DISP_E_BADPARAMCOUNT;
  if (params->cArgs > 0 && params->rgvarg == nullptr) return E_INVALIDARG;
  if (params->cNamedArgs > 0 && params->rgdispidNamedArgs == nullptr) return E_INVALIDARG;

  // Which rgvarg entry holds each parameter: named ones first in rgvarg, the positional
  // ones after them, last one first.
  constexpr size_t kNone = static_cast<size_t>(-1);
  size_t source[16];
  if (count > std::size(source)) return DISP_E_BADPARAMCOUNT;
  for (size_t p = 0; p < count; ++p) source[p] = kNone;
  const size_t positional = params->cArgs - params->cNamedArgs;
  for (size_t p = 0; p < positional; ++p) source[p] = params->cArgs - 1 - p;
  for (size_t n = 0; n < params->cNamedArgs; ++n) {
    const DISPID id = params->rgdispidNamedArgs[n];
    if (id < 0 || static_cast<size_t>(id) >= count || source[id] != kNone) {
      return DISP_E_PARAMNOTFOUND;
    }
    source[id] = n;
  }
  for (size_t p = 0; p < count; ++p) {
    out[p] = TypeLibArgument{};
    const HRESULT hr = ReadOne(method.parameters[p], params->rgvarg[source[p]], &out[p]);
    if (FAILED(hr)) {
      if (argumentError != nullptr) *argumentError = static_cast<UINT>(source[p]);
      return hr;
    }
  }
  return S_OK;
}
