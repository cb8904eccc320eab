// The real libgamesrvcom.so, registered by zvregsvr into a store of the test's own,
// created as the agent creates it and called by table slot as the agent calls it, on the
// console of the process probe (platform/tests/probe).

#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "gamesrvcom/game_srv_com.h"
#include "platform/com/tests/com_test_support.h"
#include "platform/process.h"

namespace {

const std::string kProbe = ZV_PROCESS_PROBE_PATH;
constexpr uint32_t kGenerousMs = 60000;  // a guard against hangs, never a speed goal

// A call through the interface's function table by slot number, as the agent calls.
template <class Result, class... Args>
Result CallSlot(void* object, int slot, Args... args) {
  using Function = Result (*)(void*, Args...);
  void** table = *static_cast<void***>(object);
  return reinterpret_cast<Function>(table[slot])(object, args...);
}

class GameSrvComTest : public ComStoreTest {
 protected:
  void SetUp() override {
    ComStoreTest::SetUp();
    const ProgramResult result = RunZvregsvr({"/s", ZV_GAMESRVCOM_PATH});
    ASSERT_EQ(result.code, 0) << result.err;
  }

  void TearDown() override {
    console_.Reset();
    if (process_.hProcess != nullptr) {
      TerminateProcess(process_.hProcess, 1);
      WaitForSingleObject(process_.hProcess, kGenerousMs);
      CloseHandle(process_.hProcess);
    }
    ComStoreTest::TearDown();
  }

  // The agent's sequence: the ProgID's CLSID, CoCreateInstance for IUnknown in every
  // context, OleRun, QueryInterface for IGameSrvCom.
  void Create() {
    CLSID clsid = CLSID_NULL;
    ASSERT_EQ(CLSIDFromProgID(kGameSrvComProgId, &clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_GameSrvCom);
    ComPtr<IUnknown> unknown;
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IUnknown, unknown.Receive()),
              S_OK);
    ASSERT_EQ(OleRun(unknown.get()), S_OK);
    ASSERT_EQ(unknown->QueryInterface(IID_IGameSrvCom, console_.Receive()), S_OK);
  }

  // Starts the probe with a console of its own and attaches the component (slot 12).
  void StartAndAttach(const char* arguments, const std::string& firstWords) {
    Create();
    ASSERT_TRUE(console_);
    ASSERT_EQ(CreateProcess(kProbe.c_str(), arguments, false, CREATE_NEW_CONSOLE, nullptr,
                            nullptr, nullptr, &process_),
              1);
    ASSERT_EQ(CallSlot<HRESULT>(console_.get(), 12, process_.dwProcessId), S_OK);
    ASSERT_THAT(WaitForText(firstWords), testing::HasSubstr(firstWords));
  }

  HRESULT Read(std::string* ansi) {
    ComBstr text;
    const HRESULT hr = CallSlot<HRESULT>(console_.get(), 9, text.Receive());
    *ansi = text.Ansi();
    return hr;
  }

  HRESULT Write(const std::string& ansi) {
    ComBstr text(AnsiToBstr(ansi.data(), ansi.size()));
    return CallSlot<HRESULT>(console_.get(), 10, text.get());
  }

  // Reads the console until its text holds what; gives up after a long quiet time.
  std::string WaitForText(const std::string& what) {
    std::string text;
    for (int round = 0; round < 6000; ++round) {
      EXPECT_EQ(Read(&text), S_OK);
      if (text.find(what) != std::string::npos) return text;
      usleep(10000);
    }
    return text;
  }

  ComPtr<IGameSrvCom> console_;
  PROCESS_INFORMATION process_;
};

TEST_F(GameSrvComTest, IsRegisteredUnderItsProgIds) {
  const std::string classKey = "CLSID\\" + GuidToText(CLSID_GameSrvCom);
  EXPECT_EQ(ClassesText("Vornalex.GameSrvCom\\CLSID", nullptr), GuidToText(CLSID_GameSrvCom));
  EXPECT_EQ(ClassesText("Vornalex.GameSrvCom\\CurVer", nullptr), "Vornalex.GameSrvCom.1");
  EXPECT_EQ(ClassesText(classKey + "\\InprocServer32", nullptr),
            std::filesystem::canonical(ZV_GAMESRVCOM_PATH).string());
  EXPECT_EQ(ClassesText(classKey + "\\InprocServer32", "ThreadingModel"), "Both");
  CLSID clsid = CLSID_NULL;
  EXPECT_EQ(CLSIDFromProgID(kGameSrvComVersionedProgId, &clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_GameSrvCom);

  ASSERT_EQ(RunZvregsvr({"/s", "/u", ZV_GAMESRVCOM_PATH}).code, 0);
  EXPECT_EQ(CLSIDFromProgID(kGameSrvComProgId, &clsid), CO_E_CLASSSTRING);
  EXPECT_FALSE(ClassesKeyExists(classKey));
}

TEST_F(GameSrvComTest, TypesIntoTheGamesConsoleAndReadsItBack) {
  StartAndAttach(" echo", "ready");
  // The agent's text is ANSI; the game gets UTF-8 and the console shows it as typed.
  ASSERT_EQ(Write("status caf\xe9\n"), S_OK);
  EXPECT_EQ(WaitForText("c3 a9\n"),
            "ready\nstatus caf\xe9\necho: 73 74 61 74 75 73 20 63 61 66 c3 a9\n");
  DWORD attached = 0;
  EXPECT_EQ(CallSlot<HRESULT>(console_.get(), 11, &attached), S_OK);
  EXPECT_EQ(attached, process_.dwProcessId);
}

TEST_F(GameSrvComTest, AStopsExitCommandEndsTheGameAndItsTextStays) {
  StartAndAttach(" echo", "ready");
  // An interrupt typed first would end the probe by a signal: it is not typed.
  ASSERT_EQ(Write("\x03quit\n"), S_OK);
  ASSERT_EQ(WaitForSingleObject(process_.hProcess, kGenerousMs), WAIT_OBJECT_0);
  uint32_t code = 99;
  ASSERT_EQ(GetExitCodeProcess(process_.hProcess, &code), 1);
  EXPECT_EQ(code, 0u);
  EXPECT_THAT(WaitForText("quit"), testing::HasSubstr("ready\nquit"));
  // Once the game's terminal has gone, typing fails and says why.
  HRESULT typed = S_OK;
  for (int round = 0; round < 6000 && typed == S_OK; ++round) {
    typed = Write("status\n");
    if (typed == S_OK) usleep(10000);
  }
  EXPECT_EQ(typed, kHrConsoleEnded);
}

TEST_F(GameSrvComTest, GivesTheNewestTextWithinTheLimit) {
  StartAndAttach(" flood 5000", "flood done\n");
  std::string text;
  ASSERT_EQ(Read(&text), S_OK);
  EXPECT_THAT(text, testing::EndsWith("flood line 0004999\nflood done\n"));
  EXPECT_LE(text.size(), kMaxConsoleTextLength);
  ASSERT_EQ(CallSlot<HRESULT>(console_.get(), 7, DWORD{40}), S_OK);
  ASSERT_EQ(Read(&text), S_OK);
  EXPECT_EQ(text, "flood line 0004999\nflood done\n");
  EXPECT_EQ(CallSlot<HRESULT>(console_.get(), 7, DWORD{0}), E_INVALIDARG);
  EXPECT_EQ(CallSlot<HRESULT>(console_.get(), 7, DWORD{kMaxConsoleTextLength + 1}),
            E_INVALIDARG);
}

TEST_F(GameSrvComTest, WithoutAnAttachedProcessReadingAndTypingFail) {
  Create();
  ASSERT_TRUE(console_);
  std::string text = "unchanged";
  EXPECT_EQ(Read(&text), E_UNEXPECTED);
  EXPECT_EQ(text, "");
  EXPECT_EQ(Write("status\n"), E_UNEXPECTED);
  EXPECT_EQ(CallSlot<HRESULT>(console_.get(), 9, static_cast<BSTR*>(nullptr)), E_POINTER);

  // A process started without a console of its own has none to attach to.
  ASSERT_EQ(CreateProcess(kProbe.c_str(), " wait", false, 0, nullptr, nullptr, nullptr,
                          &process_),
            1);
  EXPECT_EQ(CallSlot<HRESULT>(console_.get(), 12, process_.dwProcessId),
            HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  DWORD attached = 99;
  EXPECT_EQ(CallSlot<HRESULT>(console_.get(), 11, &attached), S_OK);
  EXPECT_EQ(attached, 0u);

  // IDispatch describes nothing.
  UINT count = 9;
  EXPECT_EQ(console_->GetTypeInfoCount(&count), S_OK);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(console_->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, nullptr, nullptr, nullptr,
                             nullptr),
            DISP_E_MEMBERNOTFOUND);
}

TEST_F(GameSrvComTest, OneObjectPerConsole) {
  StartAndAttach(" echo", "ready");
  // A second object cannot take the same console.
  ComPtr<IGameSrvCom> second = console_;
  console_.Reset();
  Create();
  EXPECT_EQ(CallSlot<HRESULT>(console_.get(), 12, process_.dwProcessId), kHrConsoleBusy);
  // Once the first lets go, the second may attach.
  EXPECT_EQ(second->DetachProcess(process_.dwProcessId + 1), S_FALSE);
  EXPECT_EQ(second->DetachProcess(process_.dwProcessId), S_OK);
  EXPECT_EQ(CallSlot<HRESULT>(console_.get(), 12, process_.dwProcessId), S_OK);
  ASSERT_EQ(Write("again\n"), S_OK);
  EXPECT_THAT(WaitForText("echo: 61 67 61 69 6e"), testing::HasSubstr("echo: 61 67 61 69 6e"));
}

}  // namespace
