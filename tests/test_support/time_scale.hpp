// The one speed setting of tests that run instrument and kernel in scaled real time.
#pragma once

namespace zelvo::test {

#if defined(__SANITIZE_THREAD__)
inline constexpr bool kUnderThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
inline constexpr bool kUnderThreadSanitizer = true;
#else
inline constexpr bool kUnderThreadSanitizer = false;
#endif
#else
inline constexpr bool kUnderThreadSanitizer = false;
#endif

/// `normal`, lowered under ThreadSanitizer, whose slowdown would otherwise make the shortened
/// command wait times shorter than a reply's way through the terminal.
constexpr double time_scale(double normal) { return kUnderThreadSanitizer ? normal / 4 : normal; }

}  // namespace zelvo::test
