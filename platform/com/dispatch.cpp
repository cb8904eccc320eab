#include "platform/com/dispatch.h"

#include <cstring>

void VariantInit(VARIANT* value) {
  if (value == nullptr) return;
  std::memset(value, 0, sizeof *value);
  value->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANT* value) {
  if (value == nullptr) return E_INVALIDARG;
  if ((value->vt & VT_ARRAY) != 0) return DISP_E_BADVARTYPE;
  if ((value->vt & VT_BYREF) == 0) {
    switch (value->vt) {
      case VT_BSTR:
        SysFreeString(value->bstrVal);
        break;
      case VT_UNKNOWN:
        if (value->punkVal != nullptr) value->punkVal->Release();
        break;
      case VT_DISPATCH:
        if (value->pdispVal != nullptr) value->pdispVal->Release();
        break;
      default:
        break;
    }
  }
  VariantInit(value);
  return S_OK;
}
