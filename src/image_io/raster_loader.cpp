/*
 * Opens an image file, works out its codec and returns the pixels as an upright float RGB image.
 * The first bytes decide the codec, and the path is consulted only when they match no known
 * signature. The chosen decoder reads the same stream from its start, and its RasterImage then
 * goes to upright_rgb_image. Failures come back as text, and the stream is closed on every way
 * out.
 */
#include "image_io/raster_loader.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>

#include "image_io/image_kind.hpp"
#include "image_io/raster_decoders.hpp"
#include "image_io/raster_upright.hpp"
#include "platform/files/input_file.hpp"

namespace vantu::image_io {
namespace {

constexpr std::size_t kReadBufferBytes = 8192;
constexpr std::size_t kSignatureBytes = 16;

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

std::optional<ImageKind> kind_from_signature(std::string_view head) {
    if (head.starts_with("\x89PNG\r\n\x1a\n")) return ImageKind::Png;
    if (head.starts_with("\xFF\xD8\xFF")) return ImageKind::Jpeg;
    // The explicit length of 4 keeps the NUL bytes in these signatures; built from a plain
    // literal, "II*\0" would stop at three characters and "MM\0*" at two.
    for (std::string_view tiff : {std::string_view("II*\0", 4), std::string_view("MM\0*", 4),
                                  std::string_view("II+\0", 4), std::string_view("MM\0+", 4)}) {
        if (head.starts_with(tiff)) return ImageKind::Tiff;
    }
    return std::nullopt;
}

}  // namespace

std::expected<RgbFloatImage, std::string> load_raster_file(const std::filesystem::path& path) {
    auto stream = platform::open_input_stream(path);
    if (!stream) return std::unexpected(stream.error().message());
    std::unique_ptr<std::FILE, FileCloser> file(*stream);
    // setvbuf must come before the first read, since the C library allows a change of buffering
    // only on an untouched stream.
    std::setvbuf(file.get(), nullptr, _IOFBF, kReadBufferBytes);
    struct stat info;
    if (fstat(fileno(file.get()), &info) != 0) return std::unexpected(std::error_code(errno, std::system_category()).message());
    const auto file_bytes = static_cast<std::uint64_t>(info.st_size);
    char head[kSignatureBytes];
    // A file shorter than 16 bytes is no error here: `got` is then smaller and the signature test
    // sees just those bytes.
    const std::size_t got = std::fread(head, 1, sizeof head, file.get());
    if (std::ferror(file.get())) return std::unexpected(std::error_code(errno, std::system_category()).message());
    // The decoders expect the stream at its start; rewind also clears the end-of-file flag that a
    // short file has set.
    std::rewind(file.get());

    std::optional<ImageKind> kind = kind_from_signature(std::string_view(head, got));
    if (!kind) kind = image_kind_from_path(path);
    // This error stands unless one of the three decoders below replaces it, so an undetermined
    // kind, or one that is not PNG, JPEG or TIFF, ends with this text.
    std::expected<RasterImage, std::string> raster = std::unexpected(std::string("the image format could not be determined"));
    if (kind == ImageKind::Png) raster = decode_png(file.get(), file_bytes);
    if (kind == ImageKind::Jpeg) raster = decode_jpeg(file.get(), file_bytes);
    if (kind == ImageKind::Tiff) raster = decode_tiff(file.get(), file_bytes);
    if (!raster) return std::unexpected(std::move(raster).error());
    return upright_rgb_image(*raster);
}

}  // namespace vantu::image_io
