// The one speed setting of tests that run instrument and kernel in scaled real time.
#pragma once

namespace zelvo::test {

#if defined(__SANITIZE_THREAD__)
inline constexpr double kSanitizerSlowdown = 4;
#elif defined(__SANITIZE_ADDRESS__)
inline constexpr double kSanitizerSlowdown = 2;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
inline constexpr double kSanitizerSlowdown = 4;
#elif __has_feature(address_sanitizer)
inline constexpr double kSanitizerSlowdown = 2;
#else
inline constexpr double kSanitizerSlowdown = 1;
#endif
#else
inline constexpr double kSanitizerSlowdown = 1;
#endif

/// `normal`, lowered under ThreadSanitizer (4x) and AddressSanitizer (2x), whose slowdown would
/// otherwise make the shortened command wait times shorter than a reply's way through the
/// terminal.
constexpr double time_scale(double normal) { return normal / kSanitizerSlowdown; }

}  // namespace zelvo::test
