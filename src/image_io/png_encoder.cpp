// libpng's errors long-jump back into encode_png, so that function and the handlers keep only
// trivially destructible locals; what outlives the jump sits in PngWrite.
#include "image_io/png_encoder.hpp"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <new>
#include <system_error>
#include <vector>

#include "image_io/png_handlers.hpp"
#include "image_io/png_write/png_stream_writer.hpp"

namespace vantu::image_io {
namespace {

// Belongs to write_through_libpng, outside the frame that libpng jumps into, so the row vector is
// destroyed normally after an error.
struct PngWrite {
    std::FILE* file = nullptr;
    char error[256] = "";
    bool out_of_memory = false;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<png_bytep> rows;
};

// False means either out_of_memory is set or error holds libpng's message; the write struct has
// been destroyed on every return.
bool encode_png(PngWrite& state) {
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, keep_png_error<PngWrite>, ignore_png_warning);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (info == nullptr) {
        // png_destroy_write_struct accepts a null struct, so this branch serves for a failure of
        // either creation.
        png_destroy_write_struct(&png, nullptr);
        state.out_of_memory = true;
        return false;
    }
    // png and info are not changed after this point, so they still have defined values when an
    // error jumps back here.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, state.file);
    png_set_IHDR(png, info, state.width, state.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, state.rows.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

// libpng's own road, for the images whose bytes our stream writer does not repeat.
std::expected<void, std::string> write_through_libpng(std::FILE* file, std::uint32_t width, std::uint32_t height,
                                                      std::span<const std::uint8_t> pixels) {
    PngWrite state;
    state.file = file;
    state.width = width;
    state.height = height;
    state.rows.resize(height);
    // libpng reads the rows and never writes them.
    auto* first = const_cast<png_bytep>(pixels.data());
    // Widening y first keeps the offset out of 32-bit arithmetic: a 40000 x 40000 image spans 4.8
    // billion bytes.
    for (std::uint32_t y = 0; y < height; ++y) state.rows[y] = first + std::size_t{y} * width * 3;
    const bool encoded = encode_png(state);
    // Thrown only once encode_png has returned, when libpng's structs are already freed.
    if (state.out_of_memory) throw std::bad_alloc();
    if (!encoded) return std::unexpected(std::string(state.error));
    return {};
}

std::string system_text(int error) { return std::error_code(error, std::generic_category()).message(); }

}  // namespace

std::expected<void, std::string> write_rgb8_png(const std::filesystem::path& path, std::uint32_t width,
                                                std::uint32_t height, std::span<const std::uint8_t> pixels) {
    // Both encoders index the buffer from width and height alone, so the size must match exactly:
    // a 2 x 2 image needs 12 bytes.
    if (pixels.size() != std::size_t{width} * 3 * height)
        return std::unexpected(std::string("the pixel buffer does not hold width x height RGB pixels"));
    std::FILE* file = std::fopen(path.c_str(), "wbe");
    if (file == nullptr) return std::unexpected(system_text(errno));
    std::expected<void, std::string> encoded;
    try {
        // Both roads write to the open file and leave closing it to this function.
        encoded = png_stream_writer_fits(width, height) ? write_rgb8_png_stream(file, width, height, pixels)
                                                        : write_through_libpng(file, width, height, pixels);
    } catch (...) {
        // bad_alloc may come from either encoder, and the file must be closed before it travels
        // on.
        std::fclose(file);
        throw;
    }
    // The encoders may leave a failed write only in the stream's error flag. errno is read before
    // fclose can overwrite it.
    const int write_error = std::ferror(file) != 0 ? errno : 0;
    // fclose flushes what is still buffered, so a full disk may show up only here.
    const bool closed = std::fclose(file) == 0;
    const int close_error = errno;
    // The encoder's own error comes first, then a write error, then one from closing.
    if (!encoded) return encoded;
    if (write_error != 0) return std::unexpected(system_text(write_error));
    if (!closed) return std::unexpected(system_text(close_error));
    return {};
}

}  // namespace vantu::image_io
