/*
 * Words the cause by asking for each variant alternative in turn; the final dereference relies on
 * a plain message being the one left.
 */
#include "image_io/image_io_error.hpp"

namespace vantu::image_io {

std::string ImageIoError::text() const {
    if (const auto* error = as_fits()) return error->text();
    if (const auto* error = as_xisf()) return error->text();
    if (const auto* error = as_raster()) return "image error: " + error->text;
    return *as_message();
}

}  // namespace vantu::image_io
