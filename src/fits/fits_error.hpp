#pragma once

// The error of the FITS reader: the variant says what went wrong, `text()` is what the caller
// finally sees.

#include <expected>
#include <string>
#include <system_error>

namespace vantu::fits {

class FitsError {
public:
    enum class Kind { Io, NotFits, Malformed, Unsupported };

    static FitsError io(std::error_code error) { return FitsError(Kind::Io, {}, error); }
    // An I/O error whose text says more than the operating system's ("… at path …").
    static FitsError io(std::error_code error, std::string text) {
        return FitsError(Kind::Io, std::move(text), error);
    }
    static FitsError not_fits() { return FitsError(Kind::NotFits, {}, {}); }
    static FitsError malformed(std::string detail) { return FitsError(Kind::Malformed, std::move(detail), {}); }
    static FitsError unsupported(std::string detail) {
        return FitsError(Kind::Unsupported, std::move(detail), {});
    }

    Kind kind() const { return kind_; }
    // The inner text of Malformed and Unsupported ("missing BITPIX"), or of an Io error made
    // with a text of its own; empty otherwise.
    const std::string& detail() const { return detail_; }
    const std::error_code& io_error() const { return io_error_; }

    // "io error: …", "not a FITS file", "malformed FITS: …" or "unsupported FITS: …".
    std::string text() const;

private:
    FitsError(Kind kind, std::string detail, std::error_code io_error)
        : kind_(kind), detail_(std::move(detail)), io_error_(io_error) {}

    Kind kind_;
    std::string detail_;
    std::error_code io_error_;
};

// An operating-system result with its error as FitsError::io.
template <class T>
std::expected<T, FitsError> io_result(std::expected<T, std::error_code> result) {
    if (!result) return std::unexpected(FitsError::io(result.error()));
    return std::move(*result);
}

inline std::expected<void, FitsError> io_result(std::expected<void, std::error_code> result) {
    if (!result) return std::unexpected(FitsError::io(result.error()));
    return {};
}

}  // namespace vantu::fits
