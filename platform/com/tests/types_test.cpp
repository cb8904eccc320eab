// The COM layer's plain types as other modules see them: Windows' HRESULT numbers, GUID
// text in and out, BSTR blocks laid out as Windows lays them out, and text both ways.

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "platform/com/com.h"
#include "platform/com/dispatch.h"

namespace {

constexpr GUID kSample = {0x0123ABCD, 0x4567, 0x89EF, {0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10}};
constexpr char kSampleText[] = "{0123ABCD-4567-89EF-FEDC-BA9876543210}";

TEST(ComTypesTest, HresultsHaveWindowsNumbers) {
  struct Case {
    HRESULT hr;
    uint32_t bits;
  };
  const Case cases[] = {
      {S_OK, 0x0},
      {S_FALSE, 0x1},
      {E_NOTIMPL, 0x80004001},
      {E_NOINTERFACE, 0x80004002},
      {E_POINTER, 0x80004003},
      {E_FAIL, 0x80004005},
      {E_OUTOFMEMORY, 0x8007000E},
      {E_INVALIDARG, 0x80070057},
      {CLASS_E_NOAGGREGATION, 0x80040110},
      {CLASS_E_CLASSNOTAVAILABLE, 0x80040111},
      {REGDB_E_CLASSNOTREG, 0x80040154},
      {CO_E_NOTINITIALIZED, 0x800401F0},
      {CO_E_CLASSSTRING, 0x800401F3},
      {CO_E_ERRORINDLL, 0x800401F9},
      {SELFREG_E_CLASS, 0x80040201},
      {RPC_E_CHANGED_MODE, 0x80010106},
      {HRESULT_FROM_WIN32(2), 0x80070002},
      {HRESULT_FROM_WIN32(0), 0},
      {kHrModuleNotFound, 0x8007007E},
      {kHrBadModuleFormat, 0x800700C1},
      {DISP_E_MEMBERNOTFOUND, 0x80020003},
      {DISP_E_UNKNOWNNAME, 0x80020006},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(static_cast<uint32_t>(c.hr), c.bits) << HresultName(c.hr);
    EXPECT_EQ(FAILED(c.hr), (c.bits & 0x80000000u) != 0) << HresultName(c.hr);
    EXPECT_EQ(SUCCEEDED(c.hr), !FAILED(c.hr));
  }
  EXPECT_STREQ(HresultName(REGDB_E_CLASSNOTREG), "REGDB_E_CLASSNOTREG");
  EXPECT_STREQ(HresultName(MakeFailure(0x80001234)), "");
  EXPECT_EQ(IID_IUnknown, IUnknown::kIid);
  EXPECT_EQ(GuidToText(IID_IUnknown), "{00000000-0000-0000-C000-000000000046}");
  EXPECT_EQ(GuidToText(IID_IClassFactory), "{00000001-0000-0000-C000-000000000046}");
  EXPECT_EQ(GuidToText(IID_IDispatch), "{00020400-0000-0000-C000-000000000046}");
}

TEST(ComTypesTest, GuidTextBothWays) {
  EXPECT_EQ(GuidToText(kSample), kSampleText);
  GUID guid{};
  EXPECT_EQ(GuidFromText(kSampleText, &guid), 1);
  EXPECT_EQ(guid, kSample);
  EXPECT_EQ(GuidFromText("{0123abcd-4567-89ef-fedc-ba9876543210}", &guid), 1);
  EXPECT_EQ(guid, kSample);

  const char* const wrong[] = {
      "",
      "0123ABCD-4567-89EF-FEDC-BA9876543210",     // no braces
      "{0123ABCD-4567-89EF-FEDC-BA9876543210",    // one brace
      "{0123ABCD-4567-89EF-FEDC-BA9876543210}x",  // more after it
      "{0123ABCD-4567-89EF-FEDCBA-9876543210}",   // a dash moved
      "{0123ABCG-4567-89EF-FEDC-BA9876543210}",   // not hex
      "{0123ABCD-4567-89EF-FEDC-BA987654321 }",
      "{+123ABCD-4567-89EF-FEDC-BA9876543210}",
      "Vornalex.GameSrvCom",                        // a ProgID is no CLSID
  };
  for (const char* text : wrong) {
    guid = kSample;
    EXPECT_EQ(GuidFromText(text, &guid), 0) << text;
    EXPECT_EQ(guid, GUID_NULL) << text;
    CLSID clsid = kSample;
    EXPECT_EQ(CLSIDFromString(AnsiToWide(text).c_str(), &clsid), CO_E_CLASSSTRING) << text;
    EXPECT_EQ(clsid, CLSID_NULL);
    EXPECT_EQ(IIDFromString(AnsiToWide(text).c_str(), &clsid), E_INVALIDARG) << text;
  }
  // The wide form reads the same; a character above one byte is never a digit.
  CLSID clsid{};
  EXPECT_EQ(CLSIDFromString(AnsiToWide(kSampleText).c_str(), &clsid), S_OK);
  EXPECT_EQ(clsid, kSample);
  std::u16string wide = AnsiToWide(kSampleText);
  wide[1] = u'\u0130';
  EXPECT_EQ(CLSIDFromString(wide.c_str(), &clsid), CO_E_CLASSSTRING);
  EXPECT_EQ(CLSIDFromString(nullptr, &clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_NULL);
  EXPECT_EQ(CLSIDFromString(u"{}", nullptr), E_INVALIDARG);

  OLECHAR out[kGuidTextSize];
  EXPECT_EQ(StringFromGUID2(kSample, out, kGuidTextSize), 39);
  EXPECT_EQ(std::u16string(out), AnsiToWide(kSampleText));
  EXPECT_EQ(StringFromGUID2(kSample, out, kGuidTextSize - 1), 0);
}

TEST(ComTypesTest, BstrIsLaidOutAsOnWindows) {
  const OLECHAR text[] = u"ab\0cd";  // five characters, one of them a NUL
  BSTR bstr = SysAllocStringLen(text, 5);
  ASSERT_NE(bstr, nullptr);
  uint32_t prefix = 0;
  std::memcpy(&prefix, reinterpret_cast<const char*>(bstr) - 4, 4);
  EXPECT_EQ(prefix, 10u);  // bytes, not characters
  EXPECT_EQ(SysStringLen(bstr), 5u);
  EXPECT_EQ(SysStringByteLen(bstr), 10u);
  EXPECT_EQ(bstr[5], 0);  // a NUL after the text
  EXPECT_EQ(std::memcmp(bstr, text, 10), 0);
  SysFreeString(bstr);

  bstr = SysAllocString(u"Zentavel");
  EXPECT_EQ(SysStringLen(bstr), 8u);
  SysFreeString(bstr);
  bstr = SysAllocStringLen(nullptr, 3);
  ASSERT_NE(bstr, nullptr);
  EXPECT_EQ(bstr[0] | bstr[1] | bstr[2] | bstr[3], 0);
  SysFreeString(bstr);

  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  EXPECT_EQ(SysAllocStringLen(u"x", kBstrMaxLength + 1), nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  SysFreeString(nullptr);
}

TEST(ComTypesTest, AnsiTextIsLatin1BothWays) {
  std::string bytes;
  for (int c = 0; c < 256; ++c) bytes += static_cast<char>(c);
  const std::u16string wide = AnsiToWide(bytes);
  ASSERT_EQ(wide.size(), 256u);
  EXPECT_EQ(wide[0xE9], u'\u00E9');
  EXPECT_EQ(WideToAnsi(wide), bytes);
  EXPECT_EQ(WideToAnsi(u"a\u20ACb\U0001F600"), "a?b??");  // beyond Latin-1: "?" per unit

  ComBstr bstr(AnsiToBstr(bytes.data(), bytes.size()));
  EXPECT_EQ(bstr.Length(), 256u);
  EXPECT_EQ(bstr.Ansi(), bytes);
  EXPECT_EQ(ComBstr(AnsiToBstr("say hello\n")).Ansi(), "say hello\n");
  EXPECT_EQ(AnsiToBstr(nullptr), nullptr);
  EXPECT_EQ(BstrToAnsi(nullptr), "");
}

TEST(ComTypesTest, ComBstrOwnsOneText) {
  ComBstr first(AnsiToBstr("one"));
  ComBstr second(std::move(first));
  EXPECT_EQ(first.get(), nullptr);
  EXPECT_EQ(second.Ansi(), "one");
  *second.Receive() = AnsiToBstr("two");  // the old text is freed, not leaked
  EXPECT_EQ(second.Ansi(), "two");
  first = std::move(second);
  EXPECT_EQ(first.Ansi(), "two");
  BSTR detached = first.Detach();
  EXPECT_EQ(first.get(), nullptr);
  SysFreeString(detached);
}

// A counted object without the server templates, to watch ComPtr's references.
struct Counted final : IUnknown {
  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (iid != IID_IUnknown) return E_NOINTERFACE;
    *object = this;
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override { return --refs; }
  ULONG refs = 1;
  ~Counted() = default;
};

TEST(ComTypesTest, ComPtrHoldsOneReference) {
  Counted object;
  {
    ComPtr<IUnknown> first = ComPtr<IUnknown>::Adopt(&object);
    EXPECT_EQ(object.refs, 1u);
    ComPtr<IUnknown> copy = first;
    EXPECT_EQ(object.refs, 2u);
    ComPtr<IUnknown> moved = std::move(copy);
    EXPECT_EQ(object.refs, 2u);
    HRESULT hr = E_FAIL;
    ComPtr<IUnknown> asked = moved.As<IUnknown>(&hr);
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(object.refs, 3u);
    EXPECT_FALSE(moved.As<IClassFactory>(&hr));
    EXPECT_EQ(hr, E_NOINTERFACE);
    ComPtr<IUnknown> empty;
    EXPECT_FALSE(empty.As<IUnknown>(&hr));
    EXPECT_EQ(hr, E_POINTER);
  }
  EXPECT_EQ(object.refs, 0u);
}

TEST(ComTypesTest, VariantClearFreesWhatItOwns) {
  Counted object;
  object.refs = 2;
  VARIANT values[3];
  for (VARIANT& value : values) VariantInit(&value);
  EXPECT_EQ(values[0].vt, VT_EMPTY);
  values[0].vt = VT_BSTR;
  values[0].bstrVal = AnsiToBstr("freed by VariantClear");  // the leak checker watches
  values[1].vt = VT_UNKNOWN;
  values[1].punkVal = &object;
  BSTR kept = AnsiToBstr("kept");
  values[2].vt = VT_BSTR | VT_BYREF;
  values[2].pbstrVal = &kept;
  for (VARIANT& value : values) {
    EXPECT_EQ(VariantClear(&value), S_OK);
    EXPECT_EQ(value.vt, VT_EMPTY);
  }
  EXPECT_EQ(object.refs, 1u);
  EXPECT_EQ(BstrToAnsi(kept), "kept");
  SysFreeString(kept);
  VARIANT array;
  VariantInit(&array);
  array.vt = VT_ARRAY | VT_I4;
  EXPECT_EQ(VariantClear(&array), DISP_E_BADVARTYPE);
  EXPECT_EQ(VariantClear(nullptr), E_INVALIDARG);
  EXPECT_EQ(sizeof(VARIANT), 24u);
  EXPECT_EQ(offsetof(VARIANT, llVal), 8u);
}

}  // namespace
