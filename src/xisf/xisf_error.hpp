#pragma once

// The error of every XISF read: the variant says what went wrong, `text()` is what the caller
// finally sees.

#include <expected>
#include <string>
#include <system_error>

#include "base/result.hpp"

namespace vantu::xisf {

class XisfError {
public:
    enum class Kind { Io, NotXisf, Malformed, Unsupported, ImageMissing };

    static XisfError io(const std::error_code& error) { return XisfError(Kind::Io, error.message()); }
    // A decoder's or the system's description of a failed read.
    static XisfError io(std::string description) { return XisfError(Kind::Io, std::move(description)); }
    static XisfError not_xisf() { return XisfError(Kind::NotXisf, {}); }
    static XisfError malformed(std::string detail) { return XisfError(Kind::Malformed, std::move(detail)); }
    static XisfError unsupported(std::string detail) { return XisfError(Kind::Unsupported, std::move(detail)); }
    // `image` names the image: "at zero-based index 0".
    static XisfError image_missing(std::string image) { return XisfError(Kind::ImageMissing, std::move(image)); }

    Kind kind() const { return kind_; }
    // The payload: the system's text, the message, or the image's name; empty for NotXisf.
    const std::string& detail() const { return detail_; }

    // "I/O error: …", "not an XISF 1.0 file", "malformed XISF: …", "unsupported XISF: …" or
    // "XISF image … does not exist".
    std::string text() const;

private:
    XisfError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}

    Kind kind_;
    std::string detail_;
};

template <class T>
using XisfResult = std::expected<T, XisfError>;

// An operating-system result with its error as XisfError::io.
template <class T>
XisfResult<T> io_result(std::expected<T, std::error_code> result) {
    if (!result) return std::unexpected(XisfError::io(result.error()));
    return std::move(*result);
}

inline XisfResult<void> io_result(std::expected<void, std::error_code> result) {
    if (!result) return std::unexpected(XisfError::io(result.error()));
    return {};
}

}  // namespace vantu::xisf
