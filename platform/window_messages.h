// Posting a message to a window, and setting a window's text, from code that knows no
// window system. The GUI programs back these with queued calls into their own windows;
// other programs and tests use PostedMessageQueue.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>

using WPARAM = uintptr_t;
using LPARAM = intptr_t;

// The first message number that a program may give a meaning of its own.
inline constexpr uint32_t WM_USER = 0x0400;

// A window that messages are posted to (PostMessage): the poster does not wait for the
// window to handle them, so the window's own thread may be the one that is blocked while
// the message is posted, and still receives it afterwards.
class NotifyWindow {
 public:
  virtual ~NotifyWindow() = default;

  // Queues the message for the window's thread. Called from any thread; must not block
  // for long. Returns 1 when the message was queued, 0 when the window is gone.
  virtual int PostMessage(uint32_t message, WPARAM wParam, LPARAM lParam) = 0;
};

// A window whose text can be set (SetWindowText), such as a status line.
class TextWindow {
 public:
  virtual ~TextWindow() = default;

  // Shows text (copied before the call returns). Called on the window's own thread.
  virtual void SetWindowText(const char* text) = 0;
};

// One posted message.
struct PostedMessage {
  uint32_t message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
};

// A NotifyWindow that keeps what is posted in a first-in first-out queue for a reader:
// for programs without windows, and for tests. All members are thread-safe.
class PostedMessageQueue final : public NotifyWindow {
 public:
  PostedMessageQueue() = default;
  PostedMessageQueue(const PostedMessageQueue&) = delete;
  PostedMessageQueue& operator=(const PostedMessageQueue&) = delete;

  int PostMessage(uint32_t message, WPARAM wParam, LPARAM lParam) override {
    {
      std::lock_guard<std::mutex> guard(lock_);
      queue_.push_back(PostedMessage{message, wParam, lParam});
    }
    posted_.notify_all();
    return 1;
  }

  // Takes the oldest message, waiting up to timeoutMs for one to arrive. Returns 1 with
  // *out filled, or 0 when none came in time.
  int Wait(PostedMessage* out, uint32_t timeoutMs) {
    std::unique_lock<std::mutex> guard(lock_);
    if (!posted_.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                          [this] { return !queue_.empty(); })) {
      return 0;
    }
    *out = queue_.front();
    queue_.pop_front();
    return 1;
  }

  // How many messages wait to be taken.
  size_t Count() const {
    std::lock_guard<std::mutex> guard(lock_);
    return queue_.size();
  }

 private:
  mutable std::mutex lock_;            // guards queue_
  std::condition_variable posted_;     // signalled after every post
  std::deque<PostedMessage> queue_;
};
