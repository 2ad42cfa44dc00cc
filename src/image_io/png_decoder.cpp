// PNG through libpng. Its errors long-jump back into read_png, so that function and the
// handlers keep only trivially destructible locals; what outlives the jump sits in PngRead.
#include <png.h>

#include <bit>
#include <csetjmp>
#include <cstring>
#include <new>
#include <vector>

#include "image_io/exif_orientation.hpp"
#include "image_io/png_handlers.hpp"
#include "image_io/raster_decoders.hpp"

namespace vantu::image_io {
namespace {

struct PngRead {
    std::FILE* file = nullptr;
    std::uint64_t file_bytes = 0;
    char error[256] = "";
    bool out_of_memory = false;
    RasterImage image;
    std::vector<png_bytep> rows;
};

// The sample buffer and the row pointers into it; false when they cannot be had.
bool prepare_rows(PngRead& state) noexcept {
    try {
        if (!state.image.allocate_samples(state.file_bytes)) return false;
        state.rows.resize(state.image.height);
        for (std::uint32_t y = 0; y < state.image.height; ++y)
            state.rows[y] = reinterpret_cast<png_bytep>(state.image.samples.data()) + y * state.image.row_bytes();
        return true;
    } catch (const std::bad_alloc&) {
        state.out_of_memory = true;
        return false;
    }
}

void take_orientation(PngRead& state, png_structp png, png_infop info) {
    png_uint_32 length = 0;
    png_bytep exif = nullptr;
    if (png_get_eXIf_1(png, info, &length, &exif) != 0 && exif != nullptr)
        state.image.orientation = exif_orientation(std::as_bytes(std::span(exif, length))).value_or(1);
}

bool read_png(PngRead& state) {
    png_structp png =
        png_create_read_struct(PNG_LIBPNG_VER_STRING, &state, keep_png_error<PngRead>, ignore_png_warning);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (info == nullptr) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        state.out_of_memory = true;
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_init_io(png, state.file);
    png_read_info(png, info);
    png_set_expand(png);  // palette to RGB, low bit depths to 8, tRNS to alpha
    if constexpr (std::endian::native == std::endian::little) png_set_swap(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    state.image.width = png_get_image_width(png, info);
    state.image.height = png_get_image_height(png, info);
    state.image.channels = png_get_channels(png, info);
    state.image.type = png_get_bit_depth(png, info) == 16 ? RasterSampleType::U16 : RasterSampleType::U8;
    if (!prepare_rows(state)) {
        if (!state.out_of_memory) std::strcpy(state.error, "image dimensions are implausible for the file size");
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_read_image(png, state.rows.data());
    png_read_end(png, info);  // an eXIf chunk may follow the image data
    take_orientation(state, png, info);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

}  // namespace

std::expected<RasterImage, std::string> decode_png(std::FILE* file, std::uint64_t file_bytes) {
    PngRead state;
    state.file = file;
    state.file_bytes = file_bytes;
    if (!read_png(state)) {
        if (state.out_of_memory) throw std::bad_alloc();
        return std::unexpected(std::string(state.error));
    }
    return std::move(state.image);
}

}  // namespace vantu::image_io
