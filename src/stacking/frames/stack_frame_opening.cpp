/*
 * Opens a frame file by decoding it, folding in what only XISF provides and handing the rest to
 * source_frame_from_image. Solution cards go in before that call, because it copies the card list
 * into the frame. The bounds go in after it, because it leaves them absent.
 */
#include "stacking/frames/stack_frame_opening.hpp"

#include "image_io/astro_image.hpp"
#include "xisf/xisf_astrometric_solution.hpp"

namespace vantu::stacking {

std::expected<SourceFrame, StackError> open_stack_frame_owned(std::filesystem::path path,
                                                              base::Buffer<float> reused_samples) {
    auto decoded = image_io::read_astro_image(path);
    if (!decoded) return std::unexpected(stack_error_from_image_error(decoded.error()));
    if (decoded->xisf_metadata)
        xisf::add_astrometric_solution_cards(decoded->image.cards, decoded->xisf_metadata->image_elements);
    // Copied out now because the header holding the bounds is dropped just below, before the
    // samples are converted.
    const std::optional<std::pair<double, double>> bounds =
        decoded->xisf_header ? decoded->xisf_header->bounds : std::nullopt;
    decoded->xisf_header.reset();
    decoded->xisf_metadata.reset();
    auto frame = source_frame_from_image(std::move(decoded->image), std::move(path), std::move(reused_samples));
    if (frame) frame->declared_bounds = bounds;
    return frame;
}

std::expected<SourceFrame, StackError> open_stack_frame(const std::filesystem::path& path) {
    return open_stack_frame_owned(path);
}

StackError stack_error_from_image_error(const image_io::ImageFileError& error) {
    // After this step the cause is either an XISF or a FITS error, which is why as_fits can be
    // dereferenced once as_xisf is null.
    const image_io::ImageIoError cause = format_error_cause(error.cause);
    if (const xisf::XisfError* xisf_cause = cause.as_xisf()) return StackError::xisf_read(error.path, *xisf_cause);
    return StackError::fits_read(error.path, *cause.as_fits());
}

}  // namespace vantu::stacking
