// How a promise of time is checked in a build with a sanitizer.

#pragma once

#include <chrono>

namespace fb::test {

/// A sanitized program does the same work several times slower and, as it ends, reads its whole
/// heap for leaks; a time the program promises is checked against this many times the promise
/// there, and against the promise itself in a normal build.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr int kSanitizerSlowdown = 2;
#else
inline constexpr int kSanitizerSlowdown = 1;
#endif

/// APromise as a test of this build checks it.
constexpr std::chrono::milliseconds PromisedTime(std::chrono::milliseconds APromise) {
  return APromise * kSanitizerSlowdown;
}

}  // namespace fb::test
