#pragma once

// Why an image read or write failed, and a failed read or write together with its file.

#include <filesystem>
#include <string>
#include <variant>

#include "fits/fits_error.hpp"
#include "xisf/xisf_error.hpp"

namespace vantu::image_io {

// The image codec's own decoding error; displayed "image error: {text}".
struct RasterError {
    std::string text;
};

class ImageIoError {
public:
    static ImageIoError fits(fits::FitsError error) { return ImageIoError(Cause(std::move(error))); }
    static ImageIoError xisf(xisf::XisfError error) { return ImageIoError(Cause(std::move(error))); }
    static ImageIoError raster(std::string codec_text) { return ImageIoError(Cause(RasterError{std::move(codec_text)})); }
    // A text shown as it is.
    static ImageIoError message(std::string text) { return ImageIoError(Cause(std::move(text))); }

    const fits::FitsError* as_fits() const { return std::get_if<fits::FitsError>(&cause_); }
    const xisf::XisfError* as_xisf() const { return std::get_if<xisf::XisfError>(&cause_); }
    const RasterError* as_raster() const { return std::get_if<RasterError>(&cause_); }
    const std::string* as_message() const { return std::get_if<std::string>(&cause_); }

    // The FITS or XISF error's text, "image error: …", or the message itself.
    std::string text() const;

private:
    using Cause = std::variant<fits::FitsError, xisf::XisfError, RasterError, std::string>;
    explicit ImageIoError(Cause cause) : cause_(std::move(cause)) {}
    Cause cause_;
};

// No display text of its own: each caller words its message from the path and the cause.
struct ImageFileError {
    enum class Operation { Read, Write };

    Operation operation;
    std::filesystem::path path;  // as the caller gave it
    ImageIoError cause;

    static ImageFileError read(const std::filesystem::path& path, ImageIoError cause) {
        return {Operation::Read, path, std::move(cause)};
    }
    static ImageFileError write(const std::filesystem::path& path, ImageIoError cause) {
        return {Operation::Write, path, std::move(cause)};
    }
};

}  // namespace vantu::image_io
