#pragma once

// g++ 12 reports -Wrestrict on `"text" + std::string&&`: inlined into the caller, libstdc++'s
// insert at the front seems to copy an impossible length onto itself. The copy cannot overlap;
// this keeps the warning off for the one statement where g++ raises it.
#if defined(__GNUC__) && !defined(__clang__)
#define VANTU_NO_FALSE_RESTRICT_WARNING(...)                                                     \
    _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wrestrict\"") __VA_ARGS__ \
        _Pragma("GCC diagnostic pop")
#else
#define VANTU_NO_FALSE_RESTRICT_WARNING(...) __VA_ARGS__
#endif
