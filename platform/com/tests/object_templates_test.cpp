// The server templates inside one program: reference counts, the QueryInterface rules
// that clients rely on, the module lock that DllCanUnloadNow reports, and an object map
// registering and unregistering its classes in a store of the test's own.

#include <cstddef>
#include <string>

#include <gtest/gtest.h>

#include "platform/com/com_server.h"
#include "platform/com/dispatch.h"
#include "platform/com/tests/com_test_support.h"
#include "platform/module_path.h"

namespace {

// A dual interface, as the query server's are: IDispatch's slots, then its own.
struct IPing : IDispatch {
  static constexpr IID kIid = {0x1F0E2D3C, 0x4B5A, 0x6978, {1, 2, 3, 4, 5, 6, 7, 8}};
  using ComBase = IDispatch;
  virtual HRESULT Ping(uint32_t value, uint32_t* echo) = 0;

 protected:
  ~IPing() = default;
};

struct IExtra : IUnknown {
  static constexpr IID kIid = {0x1F0E2D3C, 0x4B5A, 0x6978, {1, 2, 3, 4, 5, 6, 7, 9}};
  using ComBase = IUnknown;
  virtual HRESULT Extra() = 0;

 protected:
  ~IExtra() = default;
};

int g_finalReleases = 0;

class Pinger : public IPing, public IExtra {
 public:
  using ComInterfaces = ComInterfaceList<IPing, IExtra>;

  HRESULT FinalConstruct() { return failConstruct ? E_OUTOFMEMORY : S_OK; }
  void FinalRelease() { ++g_finalReleases; }

  HRESULT GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
    return DISP_E_UNKNOWNNAME;
  }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return DISP_E_MEMBERNOTFOUND;
  }
  HRESULT Ping(uint32_t value, uint32_t* echo) override {
    *echo = value + 1;
    return S_OK;
  }
  HRESULT Extra() override { return S_FALSE; }

  static inline bool failConstruct = false;

 protected:
  ~Pinger() = default;
};

constexpr CLSID kPingerClsid = {0x1F0E2D3C, 0x4B5A, 0x6978, {1, 2, 3, 4, 5, 6, 7, 10}};
constexpr CLSID kOtherClsid = {0x1F0E2D3C, 0x4B5A, 0x6978, {1, 2, 3, 4, 5, 6, 7, 11}};

template <class Result, class... Args>
Result CallSlot(void* object, int slot, Args... args) {
  using Function = Result (*)(void*, Args...);
  void** table = *static_cast<void***>(object);
  return reinterpret_cast<Function>(table[slot])(object, args...);
}

TEST(ComObjectTest, AnswersEveryInterfaceOfItsChains) {
  ComObject<Pinger>* object = nullptr;
  ASSERT_EQ(ComObject<Pinger>::Create(&object), S_OK);
  ComPtr<IPing> ping = ComPtr<IPing>::Adopt(object);

  // IUnknown always comes through the first interface: one identity.
  ComPtr<IUnknown> unknown1 = ping.As<IUnknown>();
  ComPtr<IExtra> extra = ping.As<IExtra>();
  ASSERT_TRUE(extra);
  ComPtr<IUnknown> unknown2 = extra.As<IUnknown>();
  EXPECT_EQ(unknown1.get(), unknown2.get());
  EXPECT_EQ(static_cast<void*>(unknown1.get()), static_cast<void*>(ping.get()));
  EXPECT_NE(static_cast<void*>(extra.get()), static_cast<void*>(ping.get()));

  // IDispatch through IPing's chain; and the same object back from every interface.
  ComPtr<IDispatch> dispatch = extra.As<IDispatch>();
  ASSERT_TRUE(dispatch);
  EXPECT_EQ(static_cast<void*>(dispatch.get()), static_cast<void*>(ping.get()));
  EXPECT_EQ(extra->Extra(), S_FALSE);

  HRESULT hr = S_OK;
  EXPECT_FALSE(ping.As<IClassFactory>(&hr));
  EXPECT_EQ(hr, E_NOINTERFACE);
  void* out = &hr;
  EXPECT_EQ(ping->QueryInterface(IClassFactory::kIid, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(ping->QueryInterface(IPing::kIid, nullptr), E_POINTER);

  // The dual interface's table: IUnknown 0-2, IDispatch 3-6, its own from 7.
  uint32_t echo = 0;
  EXPECT_EQ((CallSlot<HRESULT>(ping.get(), 7, uint32_t{41}, &echo)), S_OK);
  EXPECT_EQ(echo, 42u);
  EXPECT_EQ((CallSlot<HRESULT>(ping.get(), 6, DISPID{1}, &IID_NULL, LCID{0}, WORD{1},
                               static_cast<DISPPARAMS*>(nullptr), static_cast<VARIANT*>(nullptr),
                               static_cast<EXCEPINFO*>(nullptr), static_cast<UINT*>(nullptr))),
            DISP_E_MEMBERNOTFOUND);
  EXPECT_EQ((CallSlot<HRESULT>(ping.get(), 5, &IID_NULL, static_cast<LPOLESTR*>(nullptr), UINT{0},
                               LCID{0}, static_cast<DISPID*>(nullptr))),
            DISP_E_UNKNOWNNAME);
  EXPECT_EQ((CallSlot<ULONG>(ping.get(), 1)), 6u);  // AddRef: ping, 2 unknowns, extra, dispatch
  EXPECT_EQ((CallSlot<ULONG>(ping.get(), 2)), 5u);  // Release
}

TEST(ComObjectTest, LivesWhileReferencedAndHoldsTheModule) {
  const long locks = ComModuleLockCount();
  const int releases = g_finalReleases;
  ComObject<Pinger>* object = nullptr;
  ASSERT_EQ(ComObject<Pinger>::Create(&object), S_OK);
  EXPECT_EQ(ComModuleLockCount(), locks + 1);
  EXPECT_EQ(object->AddRef(), 2u);
  EXPECT_EQ(object->Release(), 1u);
  EXPECT_EQ(g_finalReleases, releases);
  EXPECT_EQ(object->Release(), 0u);
  EXPECT_EQ(g_finalReleases, releases + 1);
  EXPECT_EQ(ComModuleLockCount(), locks);

  // A failed FinalConstruct: no object, no lock left, no FinalRelease.
  Pinger::failConstruct = true;
  object = reinterpret_cast<ComObject<Pinger>*>(&object);
  EXPECT_EQ(ComObject<Pinger>::Create(&object), E_OUTOFMEMORY);
  EXPECT_EQ(object, nullptr);
  void* created = &object;
  EXPECT_EQ(ComObject<Pinger>::CreateInstance(IPing::kIid, &created), E_OUTOFMEMORY);
  EXPECT_EQ(created, nullptr);
  Pinger::failConstruct = false;
  EXPECT_EQ(ComModuleLockCount(), locks);
  EXPECT_EQ(g_finalReleases, releases + 1);

  // An interface it lacks: the object made for the answer goes again.
  EXPECT_EQ(ComObject<Pinger>::CreateInstance(IClassFactory::kIid, &created), E_NOINTERFACE);
  EXPECT_EQ(created, nullptr);
  EXPECT_EQ(ComModuleLockCount(), locks);
  EXPECT_EQ(ComObject<Pinger>::Create(static_cast<ComObject<Pinger>**>(nullptr)), E_POINTER);
}

const char kPingerScript[] = R"(
key   HKCR\Test.Pinger.1 = "Pinger Class"
key   HKCR\Test.Pinger.1\CLSID = "%CLSID%"
key   HKCR\CLSID\%CLSID% = "Pinger Class %VERSION%"
key   HKCR\CLSID\%CLSID%\InprocServer32 = "%MODULE%"
value HKCR\CLSID\%CLSID%\InprocServer32 ThreadingModel = "Both"
)";
const char kBrokenScript[] = "key HKCR\\Test.Other = \"%UNKNOWN%\"\n";

const ScriptReplacement kReplacements[] = {{"VERSION", "1.0"}};
const ComClassEntry kGoodMap[] = {ComClassOf<Pinger>(kPingerClsid, kPingerScript),
                                  ComClassOf<Pinger>(kOtherClsid, nullptr)};
const ComModule g_goodModule(kGoodMap, kReplacements, 1);
const ComClassEntry kBrokenMap[] = {ComClassOf<Pinger>(kPingerClsid, kPingerScript),
                                    ComClassOf<Pinger>(kOtherClsid, kBrokenScript)};
const ComModule g_brokenModule(kBrokenMap, kReplacements, 1);

using ComModuleTest = ComStoreTest;

TEST_F(ComModuleTest, GivesFactoriesOfItsClasses) {
  const long locks = ComModuleLockCount();
  ComPtr<IClassFactory> factory;
  ASSERT_EQ(g_goodModule.GetClassObject(kOtherClsid, IID_IClassFactory, factory.Receive()), S_OK);
  EXPECT_EQ(g_goodModule.CanUnloadNow(), S_FALSE);  // a live factory keeps the module
  ComPtr<IPing> ping;
  EXPECT_EQ(factory->CreateInstance(nullptr, IPing::kIid, ping.Receive()), S_OK);
  uint32_t echo = 0;
  EXPECT_EQ(ping->Ping(1, &echo), S_OK);
  EXPECT_EQ(echo, 2u);

  void* out = &echo;
  EXPECT_EQ(factory->CreateInstance(ping.get(), IID_IUnknown, &out), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(factory->CreateInstance(nullptr, IPing::kIid, nullptr), E_POINTER);

  factory->LockServer(1);
  factory.Reset();
  ping.Reset();
  EXPECT_EQ(g_goodModule.CanUnloadNow(), S_FALSE);  // the server lock still holds it
  ComPtr<IClassFactory> again;
  ASSERT_EQ(g_goodModule.GetClassObject(kPingerClsid, IID_IClassFactory, again.Receive()), S_OK);
  again->LockServer(0);
  again->LockServer(0);  // one more than was locked: the count stays at 0, not below
  again.Reset();
  EXPECT_EQ(ComModuleLockCount(), locks);
  EXPECT_EQ(g_goodModule.CanUnloadNow(), locks == 0 ? S_OK : S_FALSE);

  out = &echo;
  EXPECT_EQ(g_goodModule.GetClassObject(IID_IUnknown, IID_IClassFactory, &out),
            CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(g_goodModule.GetClassObject(kPingerClsid, IPing::kIid, &out), E_NOINTERFACE);
  EXPECT_EQ(g_goodModule.GetClassObject(kPingerClsid, IID_IClassFactory, nullptr), E_POINTER);
}

TEST_F(ComModuleTest, RegistersItsClassesWithItsOwnPath) {
  ASSERT_EQ(g_goodModule.RegisterServer(), S_OK);
  char self[4096];
  ASSERT_GT(GetModuleFileName(nullptr, self, sizeof self), 0u);
  const std::string classKey = "CLSID\\" + GuidToText(kPingerClsid);
  EXPECT_EQ(ClassesText(classKey + "\\InprocServer32", nullptr), self);
  EXPECT_EQ(ClassesText(classKey + "\\InprocServer32", "ThreadingModel"), "Both");
  EXPECT_EQ(ClassesText(classKey, nullptr), "Pinger Class 1.0");
  EXPECT_EQ(ClassesText("Test.Pinger.1\\CLSID", nullptr), GuidToText(kPingerClsid));
  CLSID clsid{};
  EXPECT_EQ(CLSIDFromProgID(u"Test.Pinger.1", &clsid), S_OK);
  EXPECT_EQ(clsid, kPingerClsid);

  ASSERT_EQ(g_goodModule.UnregisterServer(), S_OK);
  EXPECT_FALSE(ClassesKeyExists(classKey));
  EXPECT_FALSE(ClassesKeyExists("Test.Pinger.1"));
  EXPECT_TRUE(ClassesKeyExists("CLSID"));
  EXPECT_EQ(g_goodModule.UnregisterServer(), S_OK);  // again: nothing there, no failure
}

TEST_F(ComModuleTest, AFailingClassLeavesNothingRegistered) {
  EXPECT_EQ(g_brokenModule.RegisterServer(), E_INVALIDARG);
  EXPECT_FALSE(ClassesKeyExists("CLSID\\" + GuidToText(kPingerClsid)));
  EXPECT_FALSE(ClassesKeyExists("Test.Pinger.1"));
  EXPECT_FALSE(ClassesKeyExists("Test.Other"));
}

}  // namespace
