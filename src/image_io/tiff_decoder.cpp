// TIFF through libtiff, reading the buffered file through client procedures; libtiff's
// messages reach this call only, through the handlers of its open options.
#include <tiffio.h>

#include <sys/stat.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "image_io/raster_decoders.hpp"

namespace vantu::image_io {
namespace {

// Holds the text of the first error of one decode; an empty string means that none has been
// reported.
struct TiffMessages {
    char error[512] = "";
};

// Keeps the first message only, since later ones are often consequences of it. A module "Strip"
// with the text "bad data" is stored as "Strip: bad data"; text too long for the buffers is cut
// and still terminated. The nonzero result tells libtiff not to call its global handler as well.
int on_tiff_error(TIFF*, void* user_data, const char* module, const char* format, va_list arguments) {
    auto* messages = static_cast<TiffMessages*>(user_data);
    if (messages->error[0] == '\0') {
        char text[400];
        std::vsnprintf(text, sizeof text, format, arguments);
        std::snprintf(messages->error, sizeof messages->error, "%s%s%s", module ? module : "", module ? ": " : "", text);
    }
    return 1;
}

// Drops warnings; returning 1 also keeps libtiff's global handler from printing them.
int on_tiff_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

std::FILE* file_of(thandle_t handle) { return static_cast<std::FILE*>(handle); }

// At the end of the file or on a read error the count is smaller than asked, which libtiff detects
// by comparing it with the size it wanted.
tmsize_t read_file(thandle_t handle, void* buffer, tmsize_t size) {
    return static_cast<tmsize_t>(std::fread(buffer, 1, static_cast<std::size_t>(size), file_of(handle)));
}

tmsize_t refuse_write(thandle_t, void*, tmsize_t) { return -1; }

// libtiff expects the new position back, as from lseek, whereas fseeko returns only a status;
// hence the ftello call.
toff_t seek_file(thandle_t handle, toff_t offset, int whence) {
    if (fseeko(file_of(handle), static_cast<off_t>(offset), whence) != 0) return static_cast<toff_t>(-1);
    return static_cast<toff_t>(ftello(file_of(handle)));
}

// TIFFClose calls this procedure, but the stream belongs to the caller of decode_tiff, who closes
// it; closing it here would close it twice.
int keep_open(thandle_t) { return 0; }

toff_t file_size(thandle_t handle) {
    struct stat info;
    return fstat(fileno(file_of(handle)), &info) == 0 ? static_cast<toff_t>(info.st_size) : 0;
}

// Zero means that no mapping is available, so libtiff reads through read_file instead.
int no_map(thandle_t, void**, toff_t*) { return 0; }
void no_unmap(thandle_t, void*, toff_t) {}

struct TiffCloser {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};
using TiffHandle = std::unique_ptr<TIFF, TiffCloser>;

// The fallback is needed because a libtiff call can fail without having reported a message.
std::string failure(const TiffMessages& messages, const char* fallback) {
    return messages.error[0] != '\0' ? std::string(messages.error) : std::string(fallback);
}

// T must be the exact type libtiff stores for the tag, such as 16 bits for the orientation:
// TIFFGetField is variadic and writes through the pointer unchecked. `value` is read only when the
// tag was found.
template <class T>
T field_or(TIFF* tiff, ttag_t tag, T fallback) {
    T value;
    return TIFFGetField(tiff, tag, &value) == 1 ? value : fallback;
}

// The layouts whose samples pass through unchanged: grey or RGB, with or without alpha,
// 8- or 16-bit unsigned or 32-bit float, interleaved, in strips.
std::optional<RasterSampleType> direct_sample_type(TIFF* tiff, int channels) {
    // Tiles cannot be read by scanline, and separate planes would give rows of a single channel,
    // so both go to the RGBA route.
    if (TIFFIsTiled(tiff) || field_or<std::uint16_t>(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) != PLANARCONFIG_CONTIG)
        return std::nullopt;
    // The fallback equals neither photometric value tested below, so a file without this tag is
    // left to the RGBA route.
    const auto photometric = field_or<std::uint16_t>(tiff, TIFFTAG_PHOTOMETRIC, 0xFFFF);
    const bool grey = photometric == PHOTOMETRIC_MINISBLACK && (channels == 1 || channels == 2);
    const bool rgb = photometric == PHOTOMETRIC_RGB && (channels == 3 || channels == 4);
    if (!grey && !rgb) return std::nullopt;
    const auto bits = field_or<std::uint16_t>(tiff, TIFFTAG_BITSPERSAMPLE, 1);
    const auto format = field_or<std::uint16_t>(tiff, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT);
    if (format == SAMPLEFORMAT_UINT && bits == 8) return RasterSampleType::U8;
    if (format == SAMPLEFORMAT_UINT && bits == 16) return RasterSampleType::U16;
    if (format == SAMPLEFORMAT_IEEEFP && bits == 32) return RasterSampleType::F32;
    return std::nullopt;
}

// TIFFReadScanline is given no buffer size and writes a whole scanline, so its size must equal the
// row size first. For 100 RGB pixels of 16 bits both must be 600 bytes.
std::expected<void, std::string> read_scanlines(TIFF* tiff, RasterImage& image, const TiffMessages& messages) {
    if (static_cast<std::uint64_t>(TIFFScanlineSize64(tiff)) != image.row_bytes())
        return std::unexpected(failure(messages, "unexpected scanline size"));
    // Rows are read in ascending order because compressed strips decode forwards.
    for (std::uint32_t y = 0; y < image.height; ++y) {
        void* row = image.samples.data() + std::size_t{y} * image.row_bytes();
        if (TIFFReadScanline(tiff, row, y, 0) < 0) return std::unexpected(failure(messages, "unreadable scanline"));
    }
    return {};
}

// libtiff's RGBA interface, asked for the rows as stored (the orientation is applied later).
std::expected<void, std::string> read_rgba(TIFF* tiff, RasterImage& image, const TiffMessages& messages) {
    // libtiff's RGBA functions expect a message buffer of 1024 characters.
    char refusal[1024] = "";
    TIFFRGBAImage rgba;
    if (TIFFRGBAImageOK(tiff, refusal) != 1 || TIFFRGBAImageBegin(&rgba, tiff, 0, refusal) != 1)
        return std::unexpected(std::string(refusal));
    // Equal orientations make libtiff leave the rows as stored. Its default request is
    // bottom-left, which could flip them before upright_rgb_image applies the orientation.
    rgba.req_orientation = rgba.orientation;
    auto* pixels = reinterpret_cast<std::uint32_t*>(image.samples.data());
    const int read = TIFFRGBAImageGet(&rgba, pixels, image.width, image.height);
    // Comes before the result is tested, so that libtiff's working memory is released on failure
    // too.
    TIFFRGBAImageEnd(&rgba);
    if (read != 1) return std::unexpected(failure(messages, "unreadable image"));
    const std::size_t count = std::size_t{image.width} * image.height;
    // Unpacks each 32-bit value in place into the bytes R, G, B, A. The macros work on the value,
    // so the result does not depend on the machine's byte order, and pixel i overwrites only its
    // own four bytes, already copied to `p`.
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t p = pixels[i];
        const std::uint8_t rgba_bytes[4] = {static_cast<std::uint8_t>(TIFFGetR(p)), static_cast<std::uint8_t>(TIFFGetG(p)),
                                            static_cast<std::uint8_t>(TIFFGetB(p)), static_cast<std::uint8_t>(TIFFGetA(p))};
        std::memcpy(image.samples.data() + 4 * i, rgba_bytes, 4);
    }
    return {};
}

}  // namespace

std::expected<RasterImage, std::string> decode_tiff(std::FILE* file, std::uint64_t file_bytes) {
    // Declared before `tiff` so that it outlives the handle: the error handler holds its address
    // and may still be called during TIFFClose.
    TiffMessages messages;
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (options == nullptr) throw std::bad_alloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, on_tiff_error, &messages);
    TIFFOpenOptionsSetWarningHandlerExtR(options, on_tiff_warning, nullptr);
    TiffHandle tiff(TIFFClientOpenExt("image", "rm", file, read_file, refuse_write, seek_file, keep_open, file_size,
                                      no_map, no_unmap, options));
    // libtiff has copied the handlers into the handle by now, so the options can be freed whether
    // or not the open succeeded.
    TIFFOpenOptionsFree(options);
    if (!tiff) return std::unexpected(failure(messages, "not a readable TIFF file"));

    RasterImage image;
    image.width = field_or<std::uint32_t>(tiff.get(), TIFFTAG_IMAGEWIDTH, 0);
    image.height = field_or<std::uint32_t>(tiff.get(), TIFFTAG_IMAGELENGTH, 0);
    image.orientation = field_or<std::uint16_t>(tiff.get(), TIFFTAG_ORIENTATION, 1);
    // Upholds the range of 1 to 8 that upright_rgb_image relies on; a stored 0 or 9 counts as
    // upright.
    if (image.orientation < 1 || image.orientation > 8) image.orientation = 1;
    const int channels = field_or<std::uint16_t>(tiff.get(), TIFFTAG_SAMPLESPERPIXEL, 1);
    const auto direct = direct_sample_type(tiff.get(), channels);
    // Without a direct type the image is described as four 8-bit channels, the layout read_rgba
    // fills.
    image.channels = direct ? channels : 4;
    image.type = direct.value_or(RasterSampleType::U8);
    // Needs width, height, channels and type set beforehand. A 20000 × 20000 RGBA image takes
    // 1,600,000,000 bytes; divided by 4096 that is 390625, so the file must have at least 390625 -
    // 4096 = 386529 bytes.
    if (!image.allocate_samples(file_bytes))
        return std::unexpected(std::string("image dimensions are implausible for the file size"));
    auto read = direct ? read_scanlines(tiff.get(), image, messages) : read_rgba(tiff.get(), image, messages);
    if (!read) return std::unexpected(std::move(read).error());
    return image;
}

}  // namespace vantu::image_io
