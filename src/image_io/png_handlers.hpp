#pragma once

// libpng's error and warning handlers for the PNG reader and writer. Errors long-jump back
// into the call that set the jump buffer, so the state they fill must be trivially
// destructible where the jump lands; its `error` text keeps libpng's message.

#include <png.h>

#include <cstring>

namespace vantu::image_io {

// `State` has a `char error[N]` member and is libpng's error pointer.
template <class State>
void keep_png_error(png_structp png, png_const_charp message) {
    auto* state = static_cast<State*>(png_get_error_ptr(png));
    std::strncpy(state->error, message, sizeof state->error - 1);
    png_longjmp(png, 1);
}

inline void ignore_png_warning(png_structp, png_const_charp) {}

}  // namespace vantu::image_io
