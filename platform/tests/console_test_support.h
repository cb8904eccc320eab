// What the process and console tests share: the probe program, a guard time, and waits
// for a console's text that sleep until the console changes.
#pragma once

#include <cstdint>
#include <string>

#include "platform/pty_console.h"

namespace console_test {

inline const std::string kProbe = ZV_PROCESS_PROBE_PATH;
inline constexpr uint32_t kGenerousMs = 60000;  // a guard against hangs, never a speed goal

// Waits until the console's text holds what, or the console ended, or nothing changed
// for kGenerousMs; returns the text then.
inline std::string WaitForText(const PtyConsole& console, const std::string& what) {
  uint64_t seen = console.generation();
  for (;;) {
    const std::string text = console.Text(1000000);
    if (text.find(what) != std::string::npos || console.ended()) return text;
    const uint64_t now = console.WaitForChange(seen, kGenerousMs);
    if (now == seen) return text;
    seen = now;
  }
}

// Waits until the console's engine has ended, or nothing changed for kGenerousMs.
inline void WaitForEnd(const PtyConsole& console) {
  uint64_t seen = console.generation();
  while (!console.ended()) {
    const uint64_t now = console.WaitForChange(seen, kGenerousMs);
    if (now == seen) return;
    seen = now;
  }
}

}  // namespace console_test
