#pragma once
// Whether the test is built with AddressSanitizer, which reserves terabytes
// of address space and replaces the heap: tests that cap memory or fail the
// heap on purpose take another way there, or skip.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif
