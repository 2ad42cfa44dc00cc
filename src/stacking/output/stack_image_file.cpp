/*
 * Decides whether a stack may be written under a given name, and writes it as FITS or XISF. The
 * name check can be run alone before any stacking is done, and the writer repeats the format part
 * of it. Writing is split into staging the image and committing it, with the cancel poll between
 * the two. Failures of the image library are turned into StackErrors that carry the kind of
 * output.
 */
#include "stacking/output/stack_image_file.hpp"

#include <string>
#include <utility>

#include "base/ascii_case.hpp"
#include "base/path_display.hpp"
#include "image_io/image_kind.hpp"
#include "image_io/save_image.hpp"

namespace vantu::stacking {
namespace {

// Handed to the writer as the bounds of every stack image, whatever its samples actually span.
constexpr std::pair<double, double> declared_range = {0.0, 65535.0};

// The compression a name's last extension asks for, which the writers never apply; null when none.
const char* compression_named(const std::filesystem::path& path) {
    // Only the last extension counts, in any letter case: "stack.fits.GZ" gives "gzip", while
    // "stack.gz.fits" gives null.
    const std::string extension = base::ascii_lower(path.extension().string());
    if (extension == ".gz") return "gzip";
    if (extension == ".bz2") return "bzip2";
    if (extension == ".xz") return "xz";
    if (extension == ".zst") return "zstd";
    if (extension == ".fz") return "fpack";
    return nullptr;
}

// The path comes from the image error itself, not from the path the caller asked for.
StackError write_failure(StackOutputKind kind, const image_io::ImageFileError& error) {
    return StackError::output_write(kind, error.path, format_error_cause(error.cause).text());
}

// The formats stacked images are never written in: compressed and raster names.
std::expected<void, StackError> refuse_unwritten_format(const std::filesystem::path& path) {
    if (const char* compression = compression_named(path))
        return std::unexpected(StackError::stacking("stack output " + base::display_path(path) + " names a " +
                                                    compression +
                                                    "-compressed file; compressed output is not written: name a "
                                                    ".fits or .xisf file"));
    const char* raster = nullptr;
    // A name whose kind is not recognised counts as FITS and is accepted. Only the three raster
    // cases leave the switch, so raster is set by the time the message is built.
    switch (image_io::image_kind_from_path(path).value_or(image_io::ImageKind::Fits)) {
        case image_io::ImageKind::Png: raster = "PNG"; break;
        case image_io::ImageKind::Jpeg: raster = "JPEG"; break;
        case image_io::ImageKind::Tiff: raster = "TIFF"; break;
        case image_io::ImageKind::Fits:
        case image_io::ImageKind::Xisf: return {};
    }
    return std::unexpected(StackError::stacking("stack output " + base::display_path(path) + " names a " + raster +
                                                " file; stacked images are written as FITS or XISF"));
}

}  // namespace

// The XISF writer refuses a .xish name itself; asked here, it is refused before the work.
std::expected<void, StackError> check_stack_output_name(const std::filesystem::path& path, StackOutputKind kind) {
    // A refusal here is a general stacking error without the output kind; the XISF name refusal
    // below does carry the kind and path.
    VANTU_TRY(refuse_unwritten_format(path));
    if (auto named = image_io::check_xisf_output_name(path); !named)
        return std::unexpected(StackError::output_write(kind, path, named.error().text()));
    return {};
}

// The cards are taken by value and moved into the save options, so a caller that is done with them
// can move them in.
std::expected<void, StackError> write_stack_image_file(const std::filesystem::path& path, StackOutputKind kind,
                                                       const StackImage& image, std::vector<fits::HeaderCard> cards,
                                                       base::CancelPoll* cancel) {
    VANTU_TRY(refuse_unwritten_format(path));
    image_io::SaveOptions options;
    options.bounds = declared_range;
    options.cards = std::move(cards);
    // Everything that is not XISF is written as FITS, including a name with an unknown extension,
    // in line with the fallback in refuse_unwritten_format.
    options.format = image_io::image_kind_from_path(path) == image_io::ImageKind::Xisf ? image_io::ImageKind::Xisf
                                                                                        : image_io::ImageKind::Fits;
    // Three channels are saved as RGB; any other count is described to the writer as gray.
    const auto layout = image.channels() == 3 ? image_io::SampleLayout::Rgb : image_io::SampleLayout::Gray;
    auto staged = image_io::stage_image(path, image.width(), image.height(), layout, image.samples(), options);
    if (!staged) return std::unexpected(write_failure(kind, staged.error()));
    // This is the last point where a cancel takes effect: the function returns without committing,
    // and once the commit has begun the poll is not asked again. A null poll means the write
    // cannot be cancelled.
    if (cancel != nullptr && cancel->should_stop()) return std::unexpected(StackError::cancelled());
    if (auto committed = staged->commit(); !committed) return std::unexpected(write_failure(kind, committed.error()));
    return {};
}

}  // namespace vantu::stacking
