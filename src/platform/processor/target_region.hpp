#pragma once

// Compiles the functions between VANTU_TARGET_BEGIN("avx2,fma") and VANTU_TARGET_END for
// that instruction set, with GCC's and clang's own pragmas (the fuzz builds use clang).

#define VANTU_PRAGMA_TEXT(text) #text
#define VANTU_PRAGMA(text) _Pragma(VANTU_PRAGMA_TEXT(text))

#if defined(__clang__)
#define VANTU_TARGET_BEGIN(features) \
    VANTU_PRAGMA(clang attribute push(__attribute__((target(features))), apply_to = function))
#define VANTU_TARGET_END _Pragma("clang attribute pop")
#else
#define VANTU_TARGET_BEGIN(features) _Pragma("GCC push_options") VANTU_PRAGMA(GCC target(features))
#define VANTU_TARGET_END _Pragma("GCC pop_options")
#endif
