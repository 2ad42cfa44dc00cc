#pragma once

// The one writer through which the stacking side saves a StackImage with its cards.

#include <expected>
#include <filesystem>
#include <vector>

#include "base/progress.hpp"
#include "fits/header_card.hpp"
#include "stacking/stack_error.hpp"
#include "stacking/stack_image.hpp"

namespace vantu::stacking {

// Stacked images are written uncompressed as FITS or XISF only: a name that reads as PNG, JPEG
// or TIFF, a compressed name (.gz, .bz2, .xz, .zst, .fz) and an XISF .xish header name are
// refused, so entries can refuse before they compute. Any other name is written as FITS.
std::expected<void, StackError> check_stack_output_name(const std::filesystem::path& path, StackOutputKind kind);

// XISF when the name reads as XISF, FITS otherwise; 32-bit float samples, three channels
// interleaved, declared range 0..65535 (the samples are stored unchanged). Written complete
// beside `path` first; `cancel`, when given, is asked once more just before the rename, so a
// stop at any moment before it leaves an older file as it was. A refused name writes nothing.
// A failure is "failed to write the stack {}: {}" (or "the master") with the FITS or XISF error.
std::expected<void, StackError> write_stack_image_file(const std::filesystem::path& path, StackOutputKind kind,
                                                       const StackImage& image, std::vector<fits::HeaderCard> cards,
                                                       base::CancelPoll* cancel = nullptr);

}  // namespace vantu::stacking
