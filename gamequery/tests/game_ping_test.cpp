// The contract every query class keeps: pointer checks, size 0 on every failure, every
// class speaking its own protocol, the interface table as the agent calls it, IDispatch from the
// type library's description, and the module's lock count.

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "gamequery/tests/class_scripts.h"
#include "gamequery/tests/gqprobe_test_support.h"
#include "platform/com/dispatch.h"
#include "shared/udp_socket.h"
#include "testing/test_port.h"

namespace {

using namespace gqprobe_test;

class GamePingTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(server_.Start(), 1);
    FakeNetQuakeServer script;
    script.hostname = "Contract";
    script.rules = {{"deathmatch", "1"}};
    InstallNetQuake(server_, script);
    expected_ = ExpectedNetQuakeAnswer(script);
  }

  FakeGameServer server_;
  Strings expected_;
};

TEST_F(GamePingTest, NullPointersGiveEPointer) {
  const ComPtr<IGamePing> ping = CreatePing("QuakePing");
  ASSERT_TRUE(ping);
  uint8_t buffer[64];
  DWORD size = sizeof buffer;
  EXPECT_EQ(ping->GetPingString(kLoopback, server_.Port(), 0, 3, nullptr, &size, nullptr),
            E_POINTER);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(ping->GetPingString(kLoopback, server_.Port(), 0, 3, buffer, nullptr, nullptr),
            E_POINTER);
  EXPECT_EQ(server_.ReceivedCount(), 0u);
}

// Every class is built and speaks its own protocol: against a server that answers it, the
// call succeeds, and the first datagram the server saw is the class's first request.
TEST_F(GamePingTest, EveryClassAsksWithItsOwnProtocol) {
  const std::vector<ClassScript> scripts = EveryClassScript();
  ASSERT_EQ(scripts.size(), kQueryClasses.size());
  for (size_t i = 0; i < scripts.size(); ++i) {
    const ClassScript& script = scripts[i];
    SCOPED_TRACE(script.className);
    EXPECT_EQ(script.className, kQueryClasses[i].className);
    FakeGameServer server;
    ASSERT_EQ(server.Start(), 1);
    InstallScript(server, script);
    const ComPtr<IGamePing> ping = CreatePing(script.className);
    ASSERT_TRUE(ping);
    const PingResult result = CallPing(ping.get(), kLoopback, server.Port());
    EXPECT_EQ(result.hr, S_OK);
    EXPECT_GT(result.size, 100u);
    EXPECT_NE(std::find(result.strings.begin(), result.strings.end(), "*PVARS*"), result.strings.end());
    const std::vector<FakeGameServer::Received> received = server.GetReceived();
    ASSERT_FALSE(received.empty());
    EXPECT_EQ(received[0].data, script.steps[0].requests[0]);
  }
}

// A server whose query port is closed: every class fails at once with the result that says
// so and writes nothing, where a silent server costs each request its two time-outs.
TEST_F(GamePingTest, AClosedQueryPortFailsAtOnce) {
  // This process's own test port: no test binds it for UDP, so nothing listens there.
  const uint16_t closed = TestPort();
  ASSERT_NE(closed, 0);
  for (const QueryClassInfo& info : kQueryClasses) {
    SCOPED_TRACE(std::string(info.className));
    const ComPtr<IGamePing> ping = CreatePing(info.className);
    ASSERT_TRUE(ping);
    const auto start = std::chrono::steady_clock::now();
    const PingResult result = CallPing(ping.get(), kLoopback, closed);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(result.hr, kPingPortClosed);
    EXPECT_EQ(result.size, 0u);
    EXPECT_EQ(result.buffer[0], kGuardByte);
    EXPECT_TRUE(result.guardIntact);
    EXPECT_LT(elapsed, std::chrono::milliseconds(CUdpSocket::kDefaultTimeout * CUdpSocket::kDefaultAttempts));
  }
}

// Installs, on the calling thread only, a filter that fails every socket() with EMFILE.
// false where the kernel or the architecture does not allow it.
bool RefuseSocketsOnThisThread() {
#if defined(__x86_64__)
  constexpr uint32_t kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
  constexpr uint32_t kArch = AUDIT_ARCH_AARCH64;
#else
  return false;
#endif
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_socket, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EMFILE & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

TEST_F(GamePingTest, NoSocketFailsWithNothingWritten) {
  const ComPtr<IGamePing> ping = CreatePing("QuakePing");
  ASSERT_TRUE(ping);
  // The filter lives and dies with this thread.
  bool refused = false;
  PingResult result;
  std::thread caller([&] {
    refused = RefuseSocketsOnThisThread();
    if (refused) result = CallPing(ping.get(), kLoopback, server_.Port());
  });
  caller.join();
  if (!refused) GTEST_SKIP() << "no seccomp filter on this system";
  EXPECT_EQ(result.hr, E_FAIL);
  EXPECT_EQ(result.size, 0u);
  EXPECT_EQ(result.buffer[0], kGuardByte);
  EXPECT_EQ(server_.ReceivedCount(), 0u);
}

TEST_F(GamePingTest, InterfacesOfEveryObject) {
  for (const QueryClassInfo& info : kQueryClasses) {
    SCOPED_TRACE(std::string(info.className));
    const ComPtr<IGamePing> ping = CreatePing(info.className);
    ASSERT_TRUE(ping);
    const ComPtr<IDispatch> dispatch = ping.As<IDispatch>();
    const ComPtr<IUnknown> unknown = ping.As<IUnknown>();
    EXPECT_TRUE(dispatch);
    EXPECT_TRUE(unknown);
    EXPECT_EQ(static_cast<void*>(dispatch.get()), static_cast<void*>(ping.get()));
    HRESULT hr = S_OK;
    EXPECT_FALSE(ping.As<IClassFactory>(&hr));
    EXPECT_EQ(hr, E_NOINTERFACE);
  }
}

// The agent calls GetPingString as the eighth function of the interface's table.
TEST_F(GamePingTest, GetPingStringIsSlotSeven) {
  const ComPtr<IGamePing> ping = CreatePing("QuakePing");
  ASSERT_TRUE(ping);
  using GetPingStringSlot = HRESULT (*)(IGamePing*, DWORD, uint16_t, DWORD, int32_t, uint8_t*,
                                        DWORD*, DWORD*);
  const GetPingStringSlot slot = (*reinterpret_cast<GetPingStringSlot* const*>(ping.get()))[7];
  std::vector<uint8_t> buffer(2024);
  DWORD size = 2024;
  EXPECT_EQ(slot(ping.get(), kLoopback, server_.Port(), 0, 3, buffer.data(), &size, nullptr), S_OK);
  EXPECT_EQ(SplitPingString(buffer.data(), size), expected_);
}

// IDispatch ---------------------------------------------------------------------------------------

VARIANT Variant(VARTYPE type) {
  VARIANT v;
  VariantInit(&v);
  v.vt = type;
  return v;
}

// GetPingString's seven arguments for Invoke, last first.
struct DispatchCall {
  std::vector<uint8_t> buffer = std::vector<uint8_t>(2024);
  DWORD size = 2024;
  DWORD time = 77;
  VARIANT args[7];

  DispatchCall(uint16_t port) {
    args[6] = Variant(VT_I4);  // dwAddr as a script passes a number
    args[6].lVal = static_cast<int32_t>(kLoopback);
    args[5] = Variant(VT_I4);
    args[5].lVal = port;
    args[4] = Variant(VT_UI4);
    args[3] = Variant(VT_I2);
    args[3].iVal = 3;
    args[2] = Variant(VT_BYREF | VT_UI1);
    args[2].pbVal = buffer.data();
    args[1] = Variant(VT_BYREF | VT_UI4);
    args[1].pulVal = &size;
    args[0] = Variant(VT_BYREF | VT_UI4);
    args[0].pulVal = &time;
  }
  DISPPARAMS Params() { return DISPPARAMS{args, nullptr, 7, 0}; }
};

TEST_F(GamePingTest, NamesFromTheTypeLibrary) {
  const ComPtr<IDispatch> dispatch = CreatePing("QuakePing").As<IDispatch>();
  ASSERT_TRUE(dispatch);
  UINT count = 9;
  EXPECT_EQ(dispatch->GetTypeInfoCount(&count), S_OK);
  EXPECT_EQ(count, 0u);

  std::vector<std::u16string> names = {u"getpingstring", u"LpdwTime", u"DWADDR",     u"wPort",
                                       u"dwFlags",       u"nRetries", u"pPingBuffer", u"pdwSize"};
  std::vector<LPOLESTR> pointers;
  for (std::u16string& name : names) pointers.push_back(name.data());
  DISPID ids[8] = {};
  EXPECT_EQ(dispatch->GetIDsOfNames(IID_NULL, pointers.data(), 8, LOCALE_USER_DEFAULT, ids), S_OK);
  EXPECT_EQ(std::vector<DISPID>(ids, ids + 8), (std::vector<DISPID>{1, 6, 0, 1, 2, 3, 4, 5}));

  std::u16string unknown = u"GetPong";
  std::u16string parameter = u"wPort";
  LPOLESTR bad[2] = {unknown.data(), parameter.data()};
  EXPECT_EQ(dispatch->GetIDsOfNames(IID_NULL, bad, 2, LOCALE_USER_DEFAULT, ids),
            DISP_E_UNKNOWNNAME);
  EXPECT_EQ(ids[0], DISPID_UNKNOWN);
  ITypeInfo* info = reinterpret_cast<ITypeInfo*>(1);
  EXPECT_EQ(dispatch->GetTypeInfo(0, LOCALE_USER_DEFAULT, &info), E_NOTIMPL);
  EXPECT_EQ(info, nullptr);
}

TEST_F(GamePingTest, InvokeCallsGetPingString) {
  const ComPtr<IDispatch> dispatch = CreatePing("QuakePing").As<IDispatch>();
  ASSERT_TRUE(dispatch);
  {
    DispatchCall call(server_.Port());
    DISPPARAMS params = call.Params();
    VARIANT result = Variant(VT_I4);
    EXPECT_EQ(dispatch->Invoke(DISPID_GetPingString, IID_NULL, LOCALE_USER_DEFAULT,
                               DISPATCH_METHOD, &params, &result, nullptr, nullptr),
              S_OK);
    EXPECT_EQ(result.vt, VT_EMPTY);
    EXPECT_EQ(SplitPingString(call.buffer.data(), call.size), expected_);
    EXPECT_EQ(call.time, 77u);
  }
  {
    // The last two named by their DISPIDs, in another order: the time left out, then
    // pdwSize; named arguments come first in rgvarg.
    DispatchCall call(server_.Port());
    VARIANT args[7] = {Variant(VT_ERROR), call.args[1], call.args[2], call.args[3],
                       call.args[4], call.args[5], call.args[6]};
    args[0].scode = DISP_E_PARAMNOTFOUND;
    DISPID named[2] = {6, 5};
    DISPPARAMS params{args, named, 7, 2};
    EXPECT_EQ(dispatch->Invoke(DISPID_GetPingString, IID_NULL, LOCALE_USER_DEFAULT,
                               DISPATCH_METHOD, &params, nullptr, nullptr, nullptr),
              S_OK);
    EXPECT_EQ(SplitPingString(call.buffer.data(), call.size), expected_);
  }
}

TEST_F(GamePingTest, InvokeRefusesWhatDoesNotFit) {
  const ComPtr<IDispatch> dispatch = CreatePing("QuakePing").As<IDispatch>();
  ASSERT_TRUE(dispatch);
  struct Case {
    const char* name;
    void (*spoil)(DispatchCall& call, DISPPARAMS& params, DISPID& member, WORD& flags);
    HRESULT expected;
    UINT argumentError;  // checked when not ~0u
  };
  const Case cases[] = {
      {"unknown member", [](DispatchCall&, DISPPARAMS&, DISPID& member, WORD&) { member = 2; },
       DISP_E_MEMBERNOTFOUND, ~0u},
      {"property get", [](DispatchCall&, DISPPARAMS&, DISPID&, WORD& flags) {
         flags = DISPATCH_PROPERTYGET;
       }, DISP_E_MEMBERNOTFOUND, ~0u},
      {"six arguments", [](DispatchCall&, DISPPARAMS& params, DISPID&, WORD&) {
         params.cArgs = 6;
       }, DISP_E_BADPARAMCOUNT, ~0u},
      {"a text for the port", [](DispatchCall& call, DISPPARAMS&, DISPID&, WORD&) {
         call.args[5].vt = VT_R8;
       }, DISP_E_TYPEMISMATCH, 5},
      {"a port above 65535", [](DispatchCall& call, DISPPARAMS&, DISPID&, WORD&) {
         call.args[5].lVal = 70000;
       }, DISP_E_OVERFLOW, 5},
      {"a negative address", [](DispatchCall& call, DISPPARAMS&, DISPID&, WORD&) {
         call.args[6].lVal = -1;
       }, DISP_E_OVERFLOW, 6},
      {"the size by value", [](DispatchCall& call, DISPPARAMS&, DISPID&, WORD&) {
         call.args[1].vt = VT_UI4;
       }, DISP_E_TYPEMISMATCH, 1},
      {"a named DISPID twice", [](DispatchCall& call, DISPPARAMS& params, DISPID&, WORD&) {
         static DISPID named[2] = {6, 6};
         params.rgdispidNamedArgs = named;
         params.cNamedArgs = 2;
         (void)call;
       }, DISP_E_PARAMNOTFOUND, ~0u},
      {"the size left out", [](DispatchCall& call, DISPPARAMS&, DISPID&, WORD&) {
         call.args[1] = Variant(VT_ERROR);
         call.args[1].scode = DISP_E_PARAMNOTFOUND;
       }, DISP_E_EXCEPTION, ~0u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DispatchCall call(server_.Port());
    DISPPARAMS params = call.Params();
    DISPID member = DISPID_GetPingString;
    WORD flags = DISPATCH_METHOD;
    c.spoil(call, params, member, flags);
    UINT argumentError = ~0u;
    EXCEPINFO exception{};
    EXPECT_EQ(dispatch->Invoke(member, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, nullptr,
                               &exception, &argumentError),
              c.expected);
    if (c.argumentError != ~0u) {
      EXPECT_EQ(argumentError, c.argumentError);
    }
    if (c.expected == DISP_E_EXCEPTION) {
      EXPECT_EQ(exception.scode, E_POINTER);
    }
  }
  EXPECT_EQ(server_.ReceivedCount(), 0u);
}

TEST_F(GamePingTest, InvokeReportsAFailedCallAsAnException) {
  const ComPtr<IDispatch> dispatch = CreatePing("UTPing").As<IDispatch>();
  ASSERT_TRUE(dispatch);
  DispatchCall call(server_.Port());
  call.args[3].iVal = 0;  // nRetries 0: UTPing fails at once
  DISPPARAMS params = call.Params();
  EXCEPINFO exception{};
  EXPECT_EQ(dispatch->Invoke(DISPID_GetPingString, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD,
                             &params, nullptr, &exception, nullptr),
            DISP_E_EXCEPTION);
  EXPECT_EQ(exception.scode, E_FAIL);
  EXPECT_EQ(call.size, 0u);
  EXPECT_EQ(server_.ReceivedCount(), 0u);
}

// The module --------------------------------------------------------------------------------------

TEST_F(GamePingTest, ModuleCanUnloadOnlyWhenNothingIsAlive) {
  ASSERT_NE(Library(), nullptr);
  const auto canUnloadNow =
      reinterpret_cast<DllCanUnloadNowFunction>(dlsym(Library(), "DllCanUnloadNow"));
  ASSERT_NE(canUnloadNow, nullptr);
  EXPECT_EQ(canUnloadNow(), S_OK);
  {
    const ComPtr<IGamePing> ping = CreatePing("H2Ping");
    ASSERT_TRUE(ping);
    EXPECT_EQ(canUnloadNow(), S_FALSE);
  }
  EXPECT_EQ(canUnloadNow(), S_OK);

  const auto getClassObject =
      reinterpret_cast<DllGetClassObjectFunction>(dlsym(Library(), "DllGetClassObject"));
  ComPtr<IClassFactory> factory;
  EXPECT_EQ(getClassObject(IID_IGamePing, IID_IClassFactory, factory.Receive()),
            CLASS_E_CLASSNOTAVAILABLE);
}

}  // namespace
