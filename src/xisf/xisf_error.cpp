/*
 * Puts a fixed phrase for the kind in front of or around the stored detail; NotXisf has none to
 * add, so its text is constant.
 */
#include "xisf/xisf_error.hpp"

namespace vantu::xisf {

std::string XisfError::text() const {
    switch (kind_) {
        case Kind::Io: return "I/O error: " + detail_;
        case Kind::NotXisf: return "not an XISF 1.0 file";
        case Kind::Malformed: return "malformed XISF: " + detail_;
        case Kind::Unsupported: return "unsupported XISF: " + detail_;
        case Kind::ImageMissing: return "XISF image " + detail_ + " does not exist";
    }
    return {};
}

}  // namespace vantu::xisf
