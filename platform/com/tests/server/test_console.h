// The test server's class: a console that keeps the text written to it, behind an
// interface laid out as the agent's console-control interface is (slots 9, 10 and 12 are
// read, write and attach; the others answer their own slot number so that a call that
// lands in the wrong slot shows).
#pragma once

#include <cstdint>

#include "platform/com/com.h"

inline constexpr CLSID CLSID_TestConsole = {
    0x6A3E1D42, 0x9B7C, 0x4E15, {0x8F, 0x21, 0x3C, 0x55, 0x0D, 0x7A, 0xB1, 0x64}};
// Registered by hand by the tests onto the test server, which does not know it.
inline constexpr CLSID CLSID_TestUnknownClass = {
    0x6A3E1D42, 0x9B7C, 0x4E15, {0x8F, 0x21, 0x3C, 0x55, 0x0D, 0x7A, 0xB1, 0x65}};
inline constexpr char16_t kTestConsoleProgId[] = u"Zentavel.TestConsole.1";
inline constexpr char16_t kTestConsoleIndependentProgId[] = u"Zentavel.TestConsole";

struct ITestConsole : IUnknown {
  static constexpr IID kIid = {
      0x6A3E1D43, 0x9B7C, 0x4E15, {0x8F, 0x21, 0x3C, 0x55, 0x0D, 0x7A, 0xB1, 0x64}};
  using ComBase = IUnknown;
  virtual HRESULT CountLiveObjects(uint32_t* count) = 0;  // slot 3: objects of the module
  virtual HRESULT Slot4() = 0;
  virtual HRESULT Slot5() = 0;
  virtual HRESULT Slot6() = 0;
  virtual HRESULT SetOption7(uint32_t value) = 0;  // slots 7 and 8 take a u32
  virtual HRESULT SetOption8(uint32_t value) = 0;
  virtual HRESULT ReadConsoleText(BSTR* text) = 0;  // slot 9: "pid N:" and all text written
  virtual HRESULT WriteConsoleText(BSTR text) = 0;  // slot 10
  virtual HRESULT Slot11() = 0;
  virtual HRESULT AttachProcess(uint32_t processId) = 0;  // slot 12

 protected:
  ~ITestConsole() = default;
};
