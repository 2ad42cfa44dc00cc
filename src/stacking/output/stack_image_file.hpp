#pragma once

// The one writer through which the stacking side saves a StackImage with its cards.

#include <expected>
#include <filesystem>
#include <vector>

#include "fits/header_card.hpp"
#include "image_io/save_image.hpp"
#include "stacking/stack_error.hpp"
#include "stacking/stack_image.hpp"

namespace vantu::stacking {

// Stacked images are written uncompressed as FITS or XISF only: a name that reads as PNG, JPEG
// or TIFF, a compressed name (.gz, .bz2, .xz, .zst, .fz) and an XISF .xish header name are
// refused, so entries can refuse before they compute. Any other name is written as FITS.
std::expected<void, StackError> check_stack_output_name(const std::filesystem::path& path, StackOutputKind kind);

// XISF when the name reads as XISF, FITS otherwise; 32-bit float samples, three channels
// interleaved, declared range 0..65535 (the samples are stored unchanged). Written through a
// temporary file; a refused name writes nothing. A failure is "failed to write the stack {}: {}"
// (or "the master") with the FITS or XISF error.
std::expected<void, StackError> write_stack_image_file(const std::filesystem::path& path, StackOutputKind kind,
                                                       const StackImage& image, std::vector<fits::HeaderCard> cards);

// The same file, complete beside `path`, which changes only at `commit`; dropped
// uncommitted, it leaves the folder as it was.
class StagedStackImageFile {
public:
    StagedStackImageFile(image_io::StagedImageFile file, StackOutputKind kind) : file_(std::move(file)), kind_(kind) {}
    std::expected<void, StackError> commit();

private:
    image_io::StagedImageFile file_;
    StackOutputKind kind_;
};
std::expected<StagedStackImageFile, StackError> stage_stack_image_file(const std::filesystem::path& path,
                                                                       StackOutputKind kind, const StackImage& image,
                                                                       std::vector<fits::HeaderCard> cards);

}  // namespace vantu::stacking
