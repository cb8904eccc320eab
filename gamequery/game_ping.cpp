#include "gamequery/game_ping.h"

#include <cstdio>
#include <cstring>
#include <iterator>
#include <new>

#include "gamequery/type_library.h"
#include "platform/tick_count.h"
#include "shared/key_value_list.h"
#include "shared/udp_socket.h"

HRESULT CGamePing::GetPingString(DWORD dwAddr, uint16_t wPort, DWORD /*dwFlags*/,
                                 int32_t nRetries, uint8_t* pPingBuffer, DWORD* pdwSize,
                                 DWORD* /*LpdwTime*/) {
  if (pdwSize == nullptr) return E_POINTER;
  const DWORD capacity = *pdwSize;
  // A failure must never leave a size behind: the caller would pass the stale bytes of
  // its buffer on as an answer.
  *pdwSize = 0;
  if (pPingBuffer == nullptr) return E_POINTER;
  if (protocol_ == nullptr) return E_NOTIMPL;

  CUdpSocket socket;
  if (socket.Open() == 0) return E_FAIL;
  CKeyValueList list(pPingBuffer, capacity);
  PingQuery query{socket, dwAddr == 0 ? kPingLoopbackAddress : dwAddr, wPort, nRetries, list};
  HRESULT hr;
  try {
    hr = protocol_(query);
  } catch (const std::bad_alloc&) {
    hr = E_OUTOFMEMORY;
  } catch (...) {
    hr = E_FAIL;
  }
  // Nothing listens on the query port: whatever the protocol made of the missing replies
  // (its answer to a silent server may be an empty success), the server is not there.
  if (socket.IsRefused()) return kPingPortClosed;
  if (FAILED(hr)) return hr;
  *pdwSize = query.emptyAnswer ? 0 : static_cast<DWORD>(list.Finish());
  return S_OK;
}

int ExchangeReply(PingQuery& query, const void* request, size_t length, ReplyFilter accept,
                  const void* context, UdpDatagram* reply) {
  const uint32_t started = GetTickCount();
  const uint32_t budget = CUdpSocket::kDefaultTimeout * CUdpSocket::kDefaultAttempts;
  for (int resends = 0;; ++resends) {
    if (query.socket.SendAndWait(query.address, query.port, request, length, reply, nullptr) == 0) {
      return 0;
    }
    if (accept == nullptr || accept(*reply, context)) return 1;
    if (resends >= kPingMaxResends || GetTickCount() - started >= budget) return 0;
  }
}

int PutPlayerField(CKeyValueList& list, const char* text) {
  return list.PutString(text == nullptr || text[0] == '\0' ? " " : text);
}

int PutPlayerNumber(CKeyValueList& list, int64_t value) {
  char number[24];
  std::snprintf(number, sizeof number, "%lld", static_cast<long long>(value));
  return list.PutString(number);
}

HRESULT CGamePing::GetTypeInfoCount(UINT* count) {
  if (count == nullptr) return E_POINTER;
  *count = 0;
  return S_OK;
}

HRESULT CGamePing::GetTypeInfo(UINT /*index*/, LCID /*locale*/, ITypeInfo** info) {
  if (info != nullptr) *info = nullptr;
  return E_NOTIMPL;
}

HRESULT CGamePing::GetIDsOfNames(REFIID reserved, LPOLESTR* names, UINT count, LCID /*locale*/,
                                 DISPID* ids) {
  if (!(reserved == IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
  return TypeLibIdsOfNames(*kGqprobeTypeLibrary.dualInterface, names, count, ids);
}

HRESULT CGamePing::Invoke(DISPID member, REFIID reserved, LCID /*locale*/, WORD flags,
                          DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception,
                          UINT* argumentError) {
  if (!(reserved == IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
  const TypeLibMethod* method = FindTypeLibMethod(*kGqprobeTypeLibrary.dualInterface, member);
  if (method == nullptr || member != DISPID_GetPingString || (flags & DISPATCH_METHOD) == 0) {
    return DISP_E_MEMBERNOTFOUND;
  }
  TypeLibArgument args[7];
  static_assert(std::size(args) == 7);
  if (method->parameterCount != std::size(args)) return DISP_E_BADPARAMCOUNT;
  const HRESULT read = TypeLibReadArguments(*method, params, args, argumentError);
  if (FAILED(read)) return read;

  if (result != nullptr) VariantInit(result);
  const HRESULT hr = GetPingString(
      static_cast<DWORD>(args[0].number), static_cast<uint16_t>(args[1].number),
      static_cast<DWORD>(args[2].number), static_cast<int32_t>(args[3].number),
      static_cast<uint8_t*>(args[4].pointer), static_cast<DWORD*>(args[5].pointer),
      static_cast<DWORD*>(args[6].pointer));
  if (FAILED(hr)) {
    if (exception != nullptr) {
      std::memset(exception, 0, sizeof *exception);
      exception->scode = hr;
    }
    return DISP_E_EXCEPTION;
  }
  return S_OK;
}
