// IGameSrvCom, the interface of the console-control component "Vornalex.GameSrvCom"
// (libgamesrvcom.so): one object per game server process, attached to the process's
// console (a pseudo-terminal, platform/pty_console.h), which it keeps drained, reads and
// types into.
//
// The agent includes this header for the interface and its IID and calls it by table
// slot: 0-2 IUnknown, 3-6 IDispatch, 7 SetMaxTextLength, 8 DetachProcess,
// 9 ReadConsoleText, 10 WriteConsoleText, 11 GetAttachedProcess, 12 AttachProcess. The
// order never changes.
//
// Text: BSTRs are UTF-16. The game sees its console as a UTF-8 terminal, so typed text is
// sent to it as UTF-8 and its output is read as UTF-8 (bytes that are no UTF-8 as
// Latin-1).
//
// Threads: every method may be called from any thread at any time; one lock per object
// guards the attachment.
#pragma once

#include <cstdint>

#include "platform/com/com.h"
#include "platform/com/dispatch.h"

// Fixed once: registrations, the agent and every build use these values.
inline constexpr CLSID CLSID_GameSrvCom = {
    0x4B3B55C6, 0x1F91, 0x4EAC, {0x93, 0x20, 0xE8, 0xBE, 0x9E, 0x2E, 0xB1, 0xD8}};
inline constexpr IID IID_IGameSrvCom = {
    0x4E6A84AD, 0x9455, 0x4EE5, {0x99, 0x54, 0x03, 0x1B, 0x3B, 0xD8, 0x5C, 0x6B}};
inline constexpr char16_t kGameSrvComProgId[] = u"Vornalex.GameSrvCom";
inline constexpr char16_t kGameSrvComVersionedProgId[] = u"Vornalex.GameSrvCom.1";

// The most characters ReadConsoleText gives, and its default: the longest text that a
// console-read reply of the console protocol carries (its 16-bit length less the reply's
// 26 other bytes).
inline constexpr uint32_t kMaxConsoleTextLength = 65509;

// Failures beyond com.h's: the console's program has gone (ERROR_BROKEN_PIPE), its input
// is full because it does not read it (ERROR_BUSY), and its console is attached already
// (ERROR_BUSY as well).
inline constexpr HRESULT kHrConsoleEnded = HRESULT_FROM_WIN32(109);
inline constexpr HRESULT kHrConsoleBusy = HRESULT_FROM_WIN32(170);

struct IGameSrvCom : IDispatch {
  static constexpr IID kIid = IID_IGameSrvCom;
  using ComBase = IDispatch;

  // Slots 3-6, IDispatch: the component is called through its table only. No type
  // information (count 0) and no names: GetIDsOfNames answers DISP_E_UNKNOWNNAME, Invoke
  // DISP_E_MEMBERNOTFOUND.

  // Slot 7. The most characters ReadConsoleText gives from now on (the newest ones), 1 to
  // kMaxConsoleTextLength. S_OK; E_INVALIDARG for anything else (nothing changes).
  virtual HRESULT SetMaxTextLength(DWORD characters) = 0;

  // Slot 8. Lets go of the console when it is the one of processId: its engine stops (the
  // process runs on; nobody drains its terminal any more) and the text read so far is
  // gone. S_OK; S_FALSE when not attached to that process.
  virtual HRESULT DetachProcess(DWORD processId) = 0;

  // Slot 9. A new BSTR into *text, freed by the caller: the console's text, its lines
  // joined by "\n" (platform/console_screen.h), at most the set length (default
  // kMaxConsoleTextLength), readable also after the process ended. S_OK; E_POINTER for a
  // null text; E_UNEXPECTED (and null) when no process is attached; E_OUTOFMEMORY.
  virtual HRESULT ReadConsoleText(BSTR* text) = 0;

  // Slot 10. Types text (all SysStringLen characters; the caller keeps and frees it) as
  // the console's keyboard: a line feed is the Enter key, so that a line ending in one is
  // executed; other control characters but TAB are not typed. Never waits for the game.
  // S_OK once all of it is queued for the game (an empty text included); kHrConsoleBusy
  // when it does not fit beside input the game has not read yet (nothing is typed);
  // kHrConsoleEnded when the game's terminal has gone; E_UNEXPECTED when no process is
  // attached.
  virtual HRESULT WriteConsoleText(BSTR text) = 0;

  // Slot 11. *processId = the attached process's id, 0 when none. S_OK; E_POINTER.
  virtual HRESULT GetAttachedProcess(DWORD* processId) = 0;

  // Slot 12. Attaches to the console of processId, which CreateProcess of this process
  // started with CREATE_NEW_CONSOLE (platform/process.h) and whose handle is still open;
  // from now on the component drains it. A console attached before is let go. S_OK, or
  // the failure of AttachProcessConsole as an HRESULT: HRESULT_FROM_WIN32 of
  // ERROR_FILE_NOT_FOUND (no such console), kHrConsoleBusy (attached already, by this or
  // another object) or E_OUTOFMEMORY; the earlier attachment then stays.
  virtual HRESULT AttachProcess(DWORD processId) = 0;

 protected:
  ~IGameSrvCom() = default;
};
