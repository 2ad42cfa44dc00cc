#pragma once

// Writing a float image with header cards to a FITS or XISF file, atomically: the
// destination changes only when the complete file is renamed over it, and a failed save
// leaves the folder as it was.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "base/files/atomic_file.hpp"
#include "fits/header_card.hpp"
#include "image_io/image_io_error.hpp"
#include "image_io/image_kind.hpp"
#include "xisf/xisf_error.hpp"

namespace vantu::image_io {

// Gray: one sample per pixel; Rgb: red, green and blue of each pixel interleaved.
enum class SampleLayout : std::uint8_t { Gray, Rgb };

struct SaveOptions {
    // The value range an XISF file records; none: (0, 1) when every sample lies in it, else
    // the range of the samples.
    std::optional<std::pair<double, double>> bounds;
    std::vector<fits::HeaderCard> cards;        // in the order they are to appear
    ImageKind format = ImageKind::Fits;         // Fits or Xisf
};

// The refusal of a name the XISF route never writes (a .xish header file), before anything
// is written; callers that compute the image first check it up front.
std::expected<void, xisf::XisfError> check_xisf_output_name(const std::filesystem::path& path);

// A complete image file, written and forced to the device beside its destination, which
// `commit` moves over the destination; dropped uncommitted, it leaves the folder as it was.
// Lets a caller have the last word (a cancel poll, say) before the destination changes.
class StagedImageFile {
public:
    StagedImageFile(base::AtomicFile file, std::filesystem::path path, ImageKind format)
        : file_(std::move(file)), path_(std::move(path)), format_(format) {}
    std::expected<void, ImageFileError> commit();

private:
    base::AtomicFile file_;
    std::filesystem::path path_;
    ImageKind format_;
};

// Every failure is ImageFileError::Write with the path as given.
std::expected<StagedImageFile, ImageFileError> stage_image(const std::filesystem::path& path, std::uint64_t width,
                                                           std::uint64_t height, SampleLayout layout,
                                                           std::span<const float> samples, const SaveOptions& options);
// stage_image, then commit.
std::expected<void, ImageFileError> save_image(const std::filesystem::path& path, std::uint64_t width,
                                               std::uint64_t height, SampleLayout layout, std::span<const float> samples,
                                               const SaveOptions& options);

}  // namespace vantu::image_io
