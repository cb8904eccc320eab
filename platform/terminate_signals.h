// The signals that end the agent in application mode: SIGINT and SIGTERM stand for its
// window being closed, SIGHUP for the end of the user's logon. They are taken on one
// thread of their own (never in a signal handler, where almost nothing is safe), which
// calls back for each, and the agent's callback signals its terminate event.
//
// The signals must be blocked in every thread, or the kernel hands them to a thread that
// lets them through and the process ends at once. So, in this order:
//   1. BlockTerminateSignals() first thing in main(), before any thread starts (threads
//      inherit the mask of the thread that starts them);
//   2. TerminateSignalThread::Start(callback).
// Only signals sent to the process are seen (kill, the terminal's Ctrl+C, the session's
// hang-up); a signal sent to one other thread (raise, pthread_kill) stays pending there.
// The blocked mask is also inherited across exec: a child program must get
// UnblockTerminateSignals() between fork and exec, or SIGTERM would not end it.
#pragma once

#include <functional>
#include <thread>

// Blocks SIGINT, SIGTERM and SIGHUP in the calling thread. 1, or 0 when the mask cannot
// be set.
int BlockTerminateSignals();

// Lets SIGINT, SIGTERM and SIGHUP through again in the calling thread. Async-signal-safe,
// for a child between fork and exec. 1, or 0.
int UnblockTerminateSignals();

class TerminateSignalThread {
 public:
  // Called on the handler thread with the signal's number, once for each signal taken
  // (several of one kind that arrive together count as one), one call at a time. It must
  // not throw and must not call Stop.
  using Callback = std::function<void(int signalNumber)>;

  TerminateSignalThread() = default;
  ~TerminateSignalThread();  // Stop()
  TerminateSignalThread(const TerminateSignalThread&) = delete;
  TerminateSignalThread& operator=(const TerminateSignalThread&) = delete;

  // Starts the handler thread. REQUIRES: the calling thread blocks the three signals
  // (BlockTerminateSignals); otherwise 0 and nothing starts, since the signals would end
  // the process. 0 too when already started or the thread cannot be made.
  int Start(Callback callback);

  // Ends the handler thread and joins it. Signals that arrive afterwards stay pending.
  // Does nothing when not started. Start, Stop and thread_id are for one controlling
  // thread.
  void Stop();

  // The handler thread's id while it runs, else the id of no thread.
  std::thread::id thread_id() const { return thread_.get_id(); }

 private:
  void Run();

  Callback callback_;
  int signalFd_ = -1;  // signalfd for the three signals, read by the handler thread only
  int stopFd_ = -1;    // eventfd; readable once Stop wants the thread to end
  std::thread thread_;
};
