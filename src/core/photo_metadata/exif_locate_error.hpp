#pragma once

// Why no EXIF block could be handed to the TIFF reader.

#include <string>

namespace vantu::core::photo_metadata {

struct ExifLocateError {
    enum class Kind { no_exif_block, unrecognised_container, failed };
    Kind kind;
    std::string description;  // one line; empty unless kind is failed

    static ExifLocateError no_block() { return {Kind::no_exif_block, {}}; }
    static ExifLocateError failed(std::string text) { return {Kind::failed, std::move(text)}; }
};

}  // namespace vantu::core::photo_metadata
