// The calling thread's last error code (GetLastError / SetLastError). Stand-ins whose
// Windows originals answer failure with 0 or a null handle leave the reason here, as a
// Windows error number (platform/win_errors.h and the header of each stand-in).
#pragma once

#include <cstdint>

namespace zvplatform_detail {
inline thread_local uint32_t lastError = 0;
}  // namespace zvplatform_detail

// The code that the last failing call on this thread left; calls that succeed do not
// clear it unless their header says so.
inline uint32_t GetLastError() { return zvplatform_detail::lastError; }

inline void SetLastError(uint32_t code) { zvplatform_detail::lastError = code; }
