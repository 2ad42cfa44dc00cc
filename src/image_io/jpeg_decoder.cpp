// JPEG through libjpeg-turbo. Its errors long-jump back into read_jpeg, so that function and
// the handlers keep only trivially destructible locals; what outlives the jump sits in JpegRead.
#include <cstdio>
#include <jpeglib.h>
#include <jerror.h>

#include <csetjmp>
#include <cstring>
#include <new>

#include "image_io/exif_orientation.hpp"
#include "image_io/raster_decoders.hpp"

namespace vantu::image_io {
namespace {

// The APP1 marker, 0xE0 + 1 = 0xE1. Other metadata travels in APP1 too, hence the header check in
// take_orientation.
constexpr int kExifMarker = JPEG_APP0 + 1;

// Lives in decode_jpeg, one frame above the setjmp, so a jump skips none of its destructors and
// the error text can still be read afterwards.
struct JpegRead {
    std::FILE* file = nullptr;
    std::uint64_t file_bytes = 0;
    jpeg_error_mgr errors{};
    std::jmp_buf jump{};
    char error[JMSG_LENGTH_MAX] = "";
    bool out_of_memory = false;
    RasterImage image;
};

JpegRead& state_of(j_common_ptr info) { return *static_cast<JpegRead*>(info->client_data); }

// libjpeg requires that error_exit does not return, so this jumps to the setjmp in read_jpeg,
// which frees the decompressor. The text buffer has the JMSG_LENGTH_MAX size that format_message
// expects.
[[noreturn]] void on_jpeg_error(j_common_ptr info) {
    JpegRead& state = state_of(info);
    info->err->format_message(info, state.error);
    std::longjmp(state.jump, 1);
}

// Warnings are ignored, except a file that ends early: a truncated image is an error, not
// grey rows.
void on_jpeg_message(j_common_ptr info, int level) {
    // libjpeg passes -1 for a warning and 0 or more for trace messages.
    if (level < 0 && info->err->msg_code == JWRN_JPEG_EOF) on_jpeg_error(info);
}

// Turns bad_alloc into a flag so that read_jpeg can destroy the decompressor before decode_jpeg
// throws again. False without the flag means the dimensions were refused for this file size.
bool prepare_samples(JpegRead& state) noexcept {
    try {
        return state.image.allocate_samples(state.file_bytes);
    } catch (const std::bad_alloc&) {
        state.out_of_memory = true;
        return false;
    }
}

void take_orientation(JpegRead& state, const jpeg_decompress_struct& info) {
    for (jpeg_saved_marker_ptr marker = info.marker_list; marker != nullptr; marker = marker->next) {
        // The length test stands before memcmp so that a short segment is not read past its end.
        if (marker->marker != kExifMarker || marker->data_length < 6 || std::memcmp(marker->data, "Exif\0\0", 6) != 0)
            continue;
        // The first EXIF segment decides: if it yields no orientation the value is 1, and later
        // segments are not tried.
        state.image.orientation =
            exif_orientation(std::as_bytes(std::span(marker->data, marker->data_length))).value_or(1);
        return;
    }
}

bool read_jpeg(JpegRead& state, jpeg_decompress_struct& info) {
    info.err = jpeg_std_error(&state.errors);
    state.errors.error_exit = on_jpeg_error;
    state.errors.emit_message = on_jpeg_message;
    info.client_data = &state;
    // Creating the decompressor can already fail, so handlers, client_data and jump target are set
    // up first. info arrives zeroed, which makes destroying it valid even then.
    if (setjmp(state.jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_stdio_src(&info, state.file);
    // libjpeg discards APP1 segments unless told to keep them before the header is read.
    jpeg_save_markers(&info, kExifMarker, 0xFFFF);
    jpeg_read_header(&info, TRUE);
    if (info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK) {
        std::strcpy(state.error, "CMYK JPEG images are not supported");
        jpeg_destroy_decompress(&info);
        return false;
    }
    info.out_color_space = info.jpeg_color_space == JCS_GRAYSCALE ? JCS_GRAYSCALE : JCS_RGB;
    take_orientation(state, info);
    jpeg_start_decompress(&info);
    // The output dimensions and component count are final only after jpeg_start_decompress.
    state.image.width = info.output_width;
    state.image.height = info.output_height;
    state.image.channels = info.output_components;
    state.image.type = RasterSampleType::U8;
    if (!prepare_samples(state)) {
        if (!state.out_of_memory) std::strcpy(state.error, "image dimensions are implausible for the file size");
        jpeg_destroy_decompress(&info);
        return false;
    }
    // jpeg_read_scanlines advances output_scanline, which also places the next row: row 10 starts
    // at 10 * row_bytes().
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = reinterpret_cast<JSAMPROW>(state.image.samples.data()) + info.output_scanline * state.image.row_bytes();
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

}  // namespace

std::expected<RasterImage, std::string> decode_jpeg(std::FILE* file, std::uint64_t file_bytes) {
    JpegRead state;
    state.file = file;
    state.file_bytes = file_bytes;
    jpeg_decompress_struct info{};
    if (!read_jpeg(state, info)) {
        if (state.out_of_memory) throw std::bad_alloc();
        return std::unexpected(std::string(state.error));
    }
    return std::move(state.image);
}

}  // namespace vantu::image_io
