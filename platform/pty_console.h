// The console of a process started with a console of its own (CREATE_NEW_CONSOLE): the
// master side of the process's pseudo-terminal, drained all the time by an engine thread
// into a screen with a scroll-back (console_screen.h), and typed into as a keyboard.
//
// Attaching: CreateProcess (process.h) keeps the terminal's master side open in this
// process until the process's last handle is closed, and does not read it.
// AttachProcessConsole finds it by the process id and starts the engine on it. The
// search goes through the kernel (this process's descriptors), not through a table in
// memory, so it works from any module of the process: the console-control component,
// a shared library with its own copy of this code, attaches to a process that the
// agent's copy started. Until a console is attached nobody drains the terminal, so the
// starter attaches right after the start; a terminal holds one attached console at a
// time (the engine marks the master side non-blocking, and an attach that finds it so
// is refused; Close takes the mark away again).
//
// Draining never stops while the engine runs, whether or not anyone reads the text, so a
// program that prints a lot never blocks on its output. Typing never blocks the caller:
// typed bytes go to a bounded queue that the engine thread writes whenever the terminal
// takes them; a program that stops reading its input fills the queue, and further typing
// is refused rather than waited for.
//
// The engine ends when the terminal ends (every process holding its other side has gone
// and all output has been read) or when the console is closed; the screen's text stays
// readable afterwards. Close (or the destructor) joins the engine thread.
//
// Thread-safety: every member may be called from any thread at the same time, except
// that the destructor must not overlap other calls. mutex_ guards the screen, the queue
// and the state; it is never held across a system call that can block.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "platform/console_screen.h"

class PtyConsole {
 public:
  // The window that the program's terminal reports, and the scroll-back kept.
  static constexpr int kColumns = 80;
  static constexpr int kRows = 25;
  static constexpr size_t kScrollbackRows = 1000;
  // Typed bytes not yet taken by the terminal, at most.
  static constexpr size_t kMaxPendingInput = 4096;

  // Takes masterFd (the master side of a pseudo-terminal; it is made non-blocking and is
  // closed by the console in every case) and starts the engine thread. Null, with
  // masterFd closed, when the engine thread or its wake-up descriptor cannot be made.
  static std::shared_ptr<PtyConsole> Start(int masterFd);

  ~PtyConsole();  // Close()
  PtyConsole(const PtyConsole&) = delete;
  PtyConsole& operator=(const PtyConsole&) = delete;

  // Types text (UTF-8) as keyboard input. Control characters are not typed, except TAB
  // and line feed, and a line feed is typed as the Enter key (carriage return), so that
  // no one can send an interrupt, end-of-file or line-editing key through it; bytes that
  // are not valid UTF-8 and the C1 controls (U+0080 to U+009F) are dropped as well.
  // 1 when all of it was queued for the terminal (an empty text included); 0, with
  // nothing queued, when it does not fit beside what is still waiting (the program does
  // not read its input) or the console has ended. Never waits for the program.
  int Type(std::string_view text);

  // The console's text (ConsoleScreen::Text), at most maxCharacters characters.
  std::string Text(size_t maxCharacters) const;

  // Counts every change of the text: each batch of output taken into the screen adds
  // one, and the end adds one.
  uint64_t generation() const;

  // Waits until generation() differs from seen or milliseconds have passed (0xFFFFFFFF:
  // no limit); returns generation() then.
  uint64_t WaitForChange(uint64_t seen, uint32_t milliseconds) const;

  // True once the engine has stopped: the terminal ended or the console was closed.
  bool ended() const;

  // Stops the engine, joins its thread and closes its descriptor of the terminal's master
  // side (when that was the last one, the program sees its terminal hang up). Typed
  // bytes still waiting are dropped; the text stays. Safe to call more than once.
  // REQUIRES: not called on the engine thread (it never is: the engine calls nothing
  // outside).
  void Close();

 private:
  PtyConsole(int masterFd, int wakeFd);
  void Run();                     // the engine thread
  bool Drain();                   // reads what is there; false once the terminal ended
  void WritePending();            // writes queued bytes the terminal takes now
  void MarkEnded();

  const int masterFd_;  // closed by Close
  const int wakeFd_;    // eventfd: typed bytes queued, or Close; closed by Close

  std::mutex closeMutex_;  // one Close at a time; taken before mutex_, never inside it
  bool closed_ = false;    // guarded by closeMutex_: the thread joined, descriptors closed
  std::thread thread_;     // started by Start, joined by Close

  mutable std::mutex mutex_;  // guards everything below
  mutable std::condition_variable changed_;
  ConsoleScreen screen_{kColumns, kRows, kScrollbackRows};
  std::string pending_;  // typed bytes the terminal has not taken yet
  uint64_t generation_ = 0;
  bool ended_ = false;     // the engine stopped
  bool stopping_ = false;  // Close asked the engine to stop
};

// Attaches a console to the pseudo-terminal that CreateProcess gave the process
// processId (with CREATE_NEW_CONSOLE, in this process, while a handle on the process is
// open): the terminal is the process's controlling terminal or one of its standard
// descriptors, and this process holds the terminal's master side. Null when there is no
// such terminal (ERROR_FILE_NOT_FOUND: not started so, no handle open any more, or the
// process has gone), when a console is attached to it already (ERROR_BUSY, 170), or when
// the engine cannot start (ERROR_NOT_ENOUGH_MEMORY); the reason is left for
// GetLastError.
std::shared_ptr<PtyConsole> AttachProcessConsole(uint32_t processId);
