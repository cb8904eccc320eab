// Activation of a real in-process server library: registered with zvregsvr into a store
// of the test's own, created by CLSID and by ProgID, loaded once, called by table slot as
// the agent calls its console control, and every way a registration can be wrong giving
// Windows' answer.

#include <dlfcn.h>
#include <link.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/com/com.h"
#include "platform/com/com_server.h"
#include "platform/com/tests/com_test_support.h"
#include "platform/com/tests/server/test_console.h"
#include "platform/trace.h"

namespace {

// How many loaded objects of the process are the test server's file.
int LoadedCopiesOfTestServer() {
  int copies = 0;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        const char* name = info->dlpi_name;
        const char* wanted = "libzvcom_test_server.so";
        const size_t n = std::strlen(name);
        if (n >= std::strlen(wanted) && std::strcmp(name + n - std::strlen(wanted), wanted) == 0) {
          ++*static_cast<int*>(data);
        }
        return 0;
      },
      &copies);
  return copies;
}

// The test server's own DllCanUnloadNow, asked directly (the library must be loaded).
HRESULT TestServerCanUnloadNow() {
  void* handle = dlopen(ZV_TEST_SERVER_PATH, RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return E_UNEXPECTED;
  auto canUnload = reinterpret_cast<DllCanUnloadNowFunction>(dlsym(handle, "DllCanUnloadNow"));
  const HRESULT hr = canUnload != nullptr ? canUnload() : E_UNEXPECTED;
  dlclose(handle);
  return hr;
}

// A call through the interface's function table by slot number, as a caller that knows
// only the table's layout makes it.
template <class Result, class... Args>
Result CallSlot(void* object, int slot, Args... args) {
  using Function = Result (*)(void*, Args...);
  void** table = *static_cast<void***>(object);
  return reinterpret_cast<Function>(table[slot])(object, args...);
}

class ActivationTest : public ComStoreTest {
 protected:
  void SetUp() override {
    ComStoreTest::SetUp();
    const ProgramResult registered = RunZvregsvr({"/s", ZV_TEST_SERVER_PATH});
    ASSERT_EQ(registered.code, 0) << registered.err;
  }

  static ComPtr<ITestConsole> Create(REFCLSID clsid) {
    ComPtr<ITestConsole> console;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, ITestConsole::kIid,
                               console.Receive()),
              S_OK);
    return console;
  }
};

TEST_F(ActivationTest, CreatesByClsidAndProgIdFromOneLoadedLibrary) {
  CLSID versioned{};
  CLSID independent{};
  ASSERT_EQ(CLSIDFromProgID(kTestConsoleProgId, &versioned), S_OK);
  ASSERT_EQ(CLSIDFromProgID(kTestConsoleIndependentProgId, &independent), S_OK);
  EXPECT_EQ(versioned, CLSID_TestConsole);
  EXPECT_EQ(independent, CLSID_TestConsole);

  ComPtr<ITestConsole> byClsid = Create(CLSID_TestConsole);
  ComPtr<ITestConsole> byProgId = Create(versioned);
  ASSERT_TRUE(byClsid && byProgId);
  EXPECT_NE(byClsid.get(), byProgId.get());
  // Both objects count each other: one copy of the library's state.
  uint32_t live = 0;
  EXPECT_EQ(byProgId->CountLiveObjects(&live), S_OK);
  EXPECT_EQ(live, 2u);
  EXPECT_EQ(LoadedCopiesOfTestServer(), 1);

  // Registered under another name for the same file (a link): still the one copy.
  const std::string link = folder_ + "/link-to-server.so";
  ASSERT_EQ(symlink(ZV_TEST_SERVER_PATH, link.c_str()), 0);
  constexpr CLSID kLinked = {0x0C0C0C0C, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
  RegisterServerPath(kLinked, link);
  void* object = &live;
  EXPECT_EQ(CoCreateInstance(kLinked, nullptr, CLSCTX_ALL, IID_IUnknown, &object),
            CLASS_E_CLASSNOTAVAILABLE);  // the library knows only its own class
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(LoadedCopiesOfTestServer(), 1);

  // The library answers DllCanUnloadNow by its live objects, and is kept loaded anyway.
  EXPECT_EQ(TestServerCanUnloadNow(), S_FALSE);
  byClsid.Reset();
  byProgId.Reset();
  EXPECT_EQ(TestServerCanUnloadNow(), S_OK);
  EXPECT_EQ(LoadedCopiesOfTestServer(), 1);
}

TEST_F(ActivationTest, AgentSequenceCallsTheConsoleBySlot) {
  // As the agent binds its console control: ProgID, creation for IUnknown in every class
  // context, OleRun, QueryInterface, then the interface's slots 12, 10 and 9 by number.
  CLSID clsid{};
  ASSERT_EQ(CLSIDFromProgID(kTestConsoleProgId, &clsid), S_OK);
  IUnknown* unknown = nullptr;
  ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IUnknown,
                             reinterpret_cast<void**>(&unknown)),
            S_OK);
  EXPECT_EQ(OleRun(unknown), S_OK);
  void* console = nullptr;
  ASSERT_EQ(unknown->QueryInterface(ITestConsole::kIid, &console), S_OK);
  unknown->Release();

  EXPECT_EQ((CallSlot<HRESULT>(console, 12, uint32_t{4242})), S_OK);
  BSTR typed = AnsiToBstr("status\n");
  EXPECT_EQ((CallSlot<HRESULT>(console, 10, typed)), S_OK);
  SysFreeString(typed);
  BSTR text = nullptr;
  EXPECT_EQ((CallSlot<HRESULT>(console, 9, &text)), S_OK);
  EXPECT_EQ(BstrToAnsi(text), "pid 4242:status\n");
  SysFreeString(text);

  // Every other slot after IUnknown's answers its own number: the order is the contract.
  uint32_t live = 0;
  EXPECT_EQ((CallSlot<HRESULT>(console, 3, &live)), S_OK);
  EXPECT_EQ(live, 1u);
  for (const int slot : {4, 5, 6, 11}) EXPECT_EQ(CallSlot<HRESULT>(console, slot), slot);
  EXPECT_EQ((CallSlot<HRESULT>(console, 7, uint32_t{1})), 7);
  EXPECT_EQ((CallSlot<HRESULT>(console, 8, uint32_t{1})), 8);
  EXPECT_EQ((CallSlot<ULONG>(console, 1)), 2u);  // AddRef
  EXPECT_EQ((CallSlot<ULONG>(console, 2)), 1u);  // Release
  EXPECT_EQ((CallSlot<ULONG>(console, 2)), 0u);  // the last one: the object goes
  EXPECT_EQ(TestServerCanUnloadNow(), S_OK);
}

TEST_F(ActivationTest, WrongRegistrationsGiveWindowsAnswers) {
  const std::string textFile = folder_ + "/not-a-library.so";
  std::ofstream(textFile) << "this is no shared library\n";
  auto clsid = [](uint8_t n) { return CLSID{0x0D0D0D0D, 1, 2, {3, 4, 5, 6, 7, 8, 9, n}}; };
  RegisterServerPath(clsid(1), folder_ + "/missing.so");
  RegisterServerPath(clsid(2), "libzvcom_test_server.so");  // relative: never searched for
  RegisterServerPath(clsid(3), textFile);
  RegisterServerPath(clsid(4), folder_);
  RegisterServerPath(clsid(5), ZV_TEST_NO_EXPORTS_PATH);
  RegisterServerPath(clsid(6), "");
  SetClassesText("CLSID\\" + GuidToText(clsid(7)) + "\\InprocServer32", "ThreadingModel", "Both");
  RegisterServerPath(CLSID_TestUnknownClass, ZV_TEST_SERVER_PATH);
  RegisterServerPath(clsid(8), std::string("\"") + ZV_TEST_SERVER_PATH + "\"");

  struct Case {
    const char* what;
    CLSID clsid;
    DWORD context;
    IUnknown* outer;
    IID iid;
    HRESULT expected;
  };
  ComPtr<ITestConsole> outer = Create(CLSID_TestConsole);
  const Case cases[] = {
      {"not registered", clsid(99), CLSCTX_ALL, nullptr, IID_IUnknown, REGDB_E_CLASSNOTREG},
      {"missing file", clsid(1), CLSCTX_ALL, nullptr, IID_IUnknown, kHrModuleNotFound},
      {"relative path", clsid(2), CLSCTX_ALL, nullptr, IID_IUnknown, kHrModuleNotFound},
      {"not a library", clsid(3), CLSCTX_ALL, nullptr, IID_IUnknown, kHrBadModuleFormat},
      {"a folder", clsid(4), CLSCTX_ALL, nullptr, IID_IUnknown, kHrBadModuleFormat},
      {"no DllGetClassObject", clsid(5), CLSCTX_ALL, nullptr, IID_IUnknown, CO_E_ERRORINDLL},
      {"empty path", clsid(6), CLSCTX_ALL, nullptr, IID_IUnknown, REGDB_E_CLASSNOTREG},
      {"no path value", clsid(7), CLSCTX_ALL, nullptr, IID_IUnknown, REGDB_E_CLASSNOTREG},
      {"class not in the library", CLSID_TestUnknownClass, CLSCTX_ALL, nullptr, IID_IUnknown,
       CLASS_E_CLASSNOTAVAILABLE},
      {"out-of-process only", CLSID_TestConsole, CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER,
       nullptr, IID_IUnknown, REGDB_E_CLASSNOTREG},
      {"aggregation", CLSID_TestConsole, CLSCTX_ALL, outer.get(), IID_IUnknown,
       CLASS_E_NOAGGREGATION},
      {"an interface it lacks", CLSID_TestConsole, CLSCTX_ALL, nullptr, IID_IClassFactory,
       E_NOINTERFACE},
      {"quoted path", clsid(8), CLSCTX_INPROC, nullptr, IID_IUnknown, CLASS_E_CLASSNOTAVAILABLE},
  };
  for (const Case& c : cases) {
    void* object = &outer;
    EXPECT_EQ(CoCreateInstance(c.clsid, c.outer, c.context, c.iid, &object), c.expected)
        << c.what << ": " << HresultName(CoCreateInstance(c.clsid, c.outer, c.context, c.iid,
                                                          &object));
    EXPECT_EQ(object, nullptr) << c.what;
  }
  EXPECT_EQ(CoCreateInstance(CLSID_TestConsole, nullptr, CLSCTX_ALL, IID_IUnknown, nullptr),
            E_POINTER);

  // A library that cannot be loaded says why on the debugger output.
  ScopedTraceCapture trace;
  void* object = nullptr;
  EXPECT_EQ(CoCreateInstance(clsid(3), nullptr, CLSCTX_ALL, IID_IUnknown, &object),
            kHrBadModuleFormat);
  EXPECT_NE(trace.Text().find("cannot load \"" + textFile + "\""), std::string::npos)
      << trace.Text();

  // The library's class factory itself, through CoGetClassObject.
  ComPtr<IClassFactory> factory;
  EXPECT_EQ(CoGetClassObject(CLSID_TestConsole, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                             factory.Receive()),
            S_OK);
  ComPtr<ITestConsole> made;
  EXPECT_EQ(factory->CreateInstance(nullptr, ITestConsole::kIid, made.Receive()), S_OK);
  int serverInfo = 0;
  EXPECT_EQ(CoGetClassObject(CLSID_TestConsole, CLSCTX_ALL, &serverInfo, IID_IClassFactory,
                             reinterpret_cast<void**>(&object)),
            E_INVALIDARG);
}

TEST_F(ActivationTest, ProgIdLookups) {
  SetClassesText("Test.OnlyCurVer\\CurVer", nullptr, "Zentavel.TestConsole.1");
  SetClassesText("Test.LoopA\\CurVer", nullptr, "Test.LoopB");
  SetClassesText("Test.LoopB\\CurVer", nullptr, "Test.LoopA");
  SetClassesText("Test.BadClsid\\CLSID", nullptr, "{not a clsid}");
  SetClassesText("Test.LongClsid\\CLSID", nullptr, std::string(300, 'x'));
  SetClassesText("Test.NoClsid", nullptr, "nothing below");
  struct Case {
    std::u16string progId;
    HRESULT expected;
  };
  const Case cases[] = {
      {u"zentavel.testconsole.1", S_OK},  // letter case does not count
      {u"Test.OnlyCurVer", S_OK},
      {u"Test.LoopA", CO_E_CLASSSTRING},
      {u"Test.BadClsid", CO_E_CLASSSTRING},
      {u"Test.LongClsid", CO_E_CLASSSTRING},
      {u"Test.NoClsid", CO_E_CLASSSTRING},
      {u"Vornalex.GameSrvCom", CO_E_CLASSSTRING},
      {u"", CO_E_CLASSSTRING},
      {u"CLSID\\" + AnsiToWide(GuidToText(CLSID_TestConsole)), CO_E_CLASSSTRING},
      {u"Zentavel.TestConsole.\u0131", CO_E_CLASSSTRING},
      {std::u16string(256, u'a'), CO_E_CLASSSTRING},
  };
  for (const Case& c : cases) {
    CLSID clsid = CLSID_TestUnknownClass;
    EXPECT_EQ(CLSIDFromProgID(c.progId.c_str(), &clsid), c.expected) << WideToAnsi(c.progId);
    EXPECT_EQ(clsid, c.expected == S_OK ? CLSID_TestConsole : CLSID_NULL) << WideToAnsi(c.progId);
  }
  CLSID clsid{};
  EXPECT_EQ(CLSIDFromProgID(nullptr, &clsid), E_INVALIDARG);
  EXPECT_EQ(CLSIDFromProgID(kTestConsoleProgId, nullptr), E_INVALIDARG);
}

TEST_F(ActivationTest, UnregisteringTakesTheClassAway) {
  const ProgramResult removed = RunZvregsvr({"/u", "/s", ZV_TEST_SERVER_PATH});
  ASSERT_EQ(removed.code, 0) << removed.err;
  const std::string classKey = "CLSID\\" + GuidToText(CLSID_TestConsole);
  EXPECT_FALSE(ClassesKeyExists(classKey));
  EXPECT_FALSE(ClassesKeyExists("Zentavel.TestConsole.1"));
  EXPECT_FALSE(ClassesKeyExists("Zentavel.TestConsole"));
  EXPECT_TRUE(ClassesKeyExists("CLSID"));
  CLSID clsid{};
  EXPECT_EQ(CLSIDFromProgID(kTestConsoleProgId, &clsid), CO_E_CLASSSTRING);
  void* object = &clsid;
  EXPECT_EQ(CoCreateInstance(CLSID_TestConsole, nullptr, CLSCTX_ALL, IID_IUnknown, &object),
            REGDB_E_CLASSNOTREG);
  EXPECT_EQ(object, nullptr);
}

TEST_F(ActivationTest, ThreadsJoinAndCreateAtOnce) {
  constexpr int kThreads = 8;
  std::atomic<int> created{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      // A new thread has not joined COM yet.
      void* object = nullptr;
      EXPECT_EQ(CoCreateInstance(CLSID_TestConsole, nullptr, CLSCTX_ALL, IID_IUnknown, &object),
                CO_E_NOTINITIALIZED);
      ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
      for (int i = 0; i < 20; ++i) {
        ComPtr<ITestConsole> console;
        if (CoCreateInstance(CLSID_TestConsole, nullptr, CLSCTX_INPROC_SERVER, ITestConsole::kIid,
                             console.Receive()) == S_OK) {
          ++created;
        }
      }
      CoUninitialize();
      EXPECT_EQ(CoCreateInstance(CLSID_TestConsole, nullptr, CLSCTX_ALL, IID_IUnknown, &object),
                CO_E_NOTINITIALIZED);
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(created.load(), kThreads * 20);
  EXPECT_EQ(LoadedCopiesOfTestServer(), 1);
  EXPECT_EQ(TestServerCanUnloadNow(), S_OK);
}

TEST_F(ActivationTest, StoreFailureIsReadError) {
  // The machine hive cannot be opened: a file stands where its folder would be.
  const std::string blocked = folder_ + "/blocked";
  std::ofstream(blocked) << "x";
  setenv("ZENTAVEL_ROOT", blocked.c_str(), 1);
  RegCloseHives();
  void* object = nullptr;
  EXPECT_EQ(CoCreateInstance(CLSID_TestConsole, nullptr, CLSCTX_ALL, IID_IUnknown, &object),
            REGDB_E_READREGDB);
  CLSID clsid{};
  EXPECT_EQ(CLSIDFromProgID(kTestConsoleProgId, &clsid), REGDB_E_READREGDB);
}

TEST(ComApartmentTest, CountsPerThread) {
  std::thread([] {
    EXPECT_EQ(CoInitializeEx(reinterpret_cast<void*>(1), COINIT_MULTITHREADED), E_INVALIDARG);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED | COINIT_DISABLE_OLE1DDE), S_FALSE);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), RPC_E_CHANGED_MODE);
    EXPECT_EQ(OleInitialize(nullptr), RPC_E_CHANGED_MODE);
    CoUninitialize();
    // One CoInitializeEx is still open: the thread is still in COM. (An out-of-process
    // context is refused before the store is read; this test has no store of its own.)
    void* object = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_TestConsole, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown,
                               &object),
              REGDB_E_CLASSNOTREG);
    CoUninitialize();
    CoUninitialize();  // one too many does nothing
    EXPECT_EQ(CoCreateInstance(CLSID_TestConsole, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown,
                               &object),
              CO_E_NOTINITIALIZED);
    EXPECT_EQ(CoInitialize(nullptr), S_OK);  // now the other kind is fine
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
    OleUninitialize();
  }).join();
  EXPECT_EQ(OleRun(nullptr), E_INVALIDARG);
}

}  // namespace
