/*
 * Builds the message for an error from its kind and detail; an Io error's own text takes the place
 * of the system's message.
 */
#include "fits/fits_error.hpp"

namespace vantu::fits {

std::string FitsError::text() const {
    switch (kind_) {
        case Kind::Io: return "io error: " + (detail_.empty() ? io_error_.message() : detail_);
        case Kind::NotFits: return "not a FITS file";
        case Kind::Malformed: return "malformed FITS: " + detail_;
        case Kind::Unsupported: return "unsupported FITS: " + detail_;
    }
    return {};
}

}  // namespace vantu::fits
