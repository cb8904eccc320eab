// The test library with the class ScriptedPing (scripted_ping.h).
#include <atomic>
#include <cstring>
#include <string>

#include "agent/tests/server/scripted_ping.h"
#include "gamequery/game_ping.h"
#include "platform/com/com_server.h"

namespace {

std::atomic<uint32_t> g_liveObjects{0};

class ScriptedPing : public IGamePing {
 public:
  using ComInterfaces = ComInterfaceList<IGamePing>;

  ScriptedPing() { ++g_liveObjects; }

  HRESULT GetPingString(DWORD dwAddr, uint16_t wPort, DWORD dwFlags, int32_t nRetries,
                        uint8_t* pPingBuffer, DWORD* pdwSize, DWORD* LpdwTime) override {
    if (pPingBuffer == nullptr || pdwSize == nullptr) return E_POINTER;
    const DWORD capacity = *pdwSize;
    if (wPort == kStalePort) {
      std::memset(pPingBuffer, 'S', capacity);
      return E_FAIL;
    }
    if (wPort == kOversizePort) {
      std::memset(pPingBuffer, 'L', capacity);
      *pdwSize = capacity + kOversizeExcess;
      return S_OK;
    }
    const std::string echo = ScriptedPingEcho(dwAddr, wPort, dwFlags, nRetries, capacity,
                                              LpdwTime != nullptr, g_liveObjects.load());
    if (echo.size() + 1 > capacity) return E_FAIL;
    std::memcpy(pPingBuffer, echo.c_str(), echo.size() + 1);
    *pdwSize = static_cast<DWORD>(echo.size() + 1);
    return S_OK;
  }

  // The agent calls by slot only; no automation here.
  HRESULT GetTypeInfoCount(UINT* count) override {
    if (count != nullptr) *count = 0;
    return E_NOTIMPL;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
    if (info != nullptr) *info = nullptr;
    return E_NOTIMPL;
  }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }

 protected:
  ~ScriptedPing() { --g_liveObjects; }
};

constexpr char kScriptedPingScript[] = R"(
key   HKCR\CLSID\%CLSID% = "ScriptedPing Class"
key   HKCR\CLSID\%CLSID%\InprocServer32 = "%MODULE%"
value HKCR\CLSID\%CLSID%\InprocServer32 ThreadingModel = "Both"
)";

CLSID Clsid(const char* text) {
  CLSID clsid = CLSID_NULL;
  GuidFromText(text, &clsid);
  return clsid;
}

const ComClassEntry kClasses[] = {
    ComClassOf<ScriptedPing>(Clsid(kScriptedPingClsid), kScriptedPingScript),
    ComClassOf<ScriptedPing>(Clsid(kScriptedPingOtherClsid), kScriptedPingScript),
};
const ComModule g_module(kClasses);

}  // namespace

ZV_COM_SERVER_EXPORTS(g_module)
