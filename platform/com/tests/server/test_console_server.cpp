// The test server library: one class, TestConsole, registered with a ProgID.
#include <atomic>
#include <mutex>
#include <string>

#include "platform/com/com_server.h"
#include "platform/com/registration_script.h"
#include "platform/com/tests/server/test_console.h"

namespace {

std::atomic<uint32_t> g_liveObjects{0};

class TestConsole : public ITestConsole {
 public:
  using ComInterfaces = ComInterfaceList<ITestConsole>;

  TestConsole() { ++g_liveObjects; }

  HRESULT CountLiveObjects(uint32_t* count) override {
    if (count == nullptr) return E_POINTER;
    *count = g_liveObjects.load();
    return S_OK;
  }
  HRESULT Slot4() override { return 4; }
  HRESULT Slot5() override { return 5; }
  HRESULT Slot6() override { return 6; }
  HRESULT SetOption7(uint32_t) override { return 7; }
  HRESULT SetOption8(uint32_t) override { return 8; }
  HRESULT ReadConsoleText(BSTR* text) override {
    if (text == nullptr) return E_POINTER;
    const std::lock_guard<std::mutex> hold(lock_);
    const std::string all = "pid " + std::to_string(processId_) + ":" + written_;
    *text = AnsiToBstr(all.data(), all.size());
    return *text != nullptr ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT WriteConsoleText(BSTR text) override {
    const std::lock_guard<std::mutex> hold(lock_);
    written_ += BstrToAnsi(text);
    return S_OK;
  }
  HRESULT Slot11() override { return 11; }
  HRESULT AttachProcess(uint32_t processId) override {
    const std::lock_guard<std::mutex> hold(lock_);
    processId_ = processId;
    return S_OK;
  }

 protected:
  ~TestConsole() { --g_liveObjects; }

 private:
  std::mutex lock_;
  uint32_t processId_ = 0;
  std::string written_;
};

// The class under its versioned and its version-independent ProgID.
const std::string g_testConsoleScript =
    MakeClassRegistrationScript("Zentavel.TestConsole.1", "Zentavel.TestConsole", "TestConsole");
const ComClassEntry kClasses[] = {
    ComClassOf<TestConsole>(CLSID_TestConsole, g_testConsoleScript.c_str())};
const ComModule g_module(kClasses);

}  // namespace

ZV_COM_SERVER_EXPORTS(g_module)
