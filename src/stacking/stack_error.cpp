/*
 * Turns a stacking error into readable text. The kind selects both the opening words and the
 * payload alternative to read, so the two must agree: std::get throws std::bad_variant_access on a
 * mismatch. The full sentence comes from display(), which message() falls back on when the payload
 * is not a plain string. Separately, format_error_cause() narrows an image error to a FITS or XISF
 * one.
 */
#include "stacking/stack_error.hpp"

#include "base/path_display.hpp"

namespace vantu::stacking {

std::string StackError::display() const {
    const auto text = [&] { return std::get<std::string>(payload_); };
    // The path follows the opening directly, so each opening passed in must end with its own
    // space.
    const auto with_path = [](std::string_view opening, const std::filesystem::path& path, const std::string& inner) {
        return std::string(opening) + base::display_path(path) + ": " + inner;
    };
    switch (kind_) {
        case Kind::InvalidImage: return "invalid image: " + text();
        case Kind::Calibration: return "calibration error: " + text();
        case Kind::FlatStarMasking: return "flat star masking failed: " + text();
        case Kind::FlatCoverage: {
            // Counts of 12 short samples, 3 required inputs, a range of 1 to 8 and 40 masked
            // samples read "12 samples have fewer than 3 unmasked retained inputs (observed range
            // 1..8, 40 masked input samples)".
            const auto& counts = std::get<FlatCoverageShortfall>(payload_);
            return "flat master has insufficient coverage: " + std::to_string(counts.short_samples) +
                   " samples have fewer than " + std::to_string(counts.required_inputs) +
                   " unmasked retained inputs (observed range " + std::to_string(counts.lowest_inputs) + ".." +
                   std::to_string(counts.highest_inputs) + ", " + std::to_string(counts.masked_samples) +
                   " masked input samples); capture more sky flats with greater star motion or use a different "
                   "flat set; masked samples were not used to fill gaps";
        }
        case Kind::Registration: return "registration failed: " + text();
        case Kind::SkyOrientation: return "sky orientation failed: " + text();
        case Kind::Normalization: return "normalization failed: " + text();
        case Kind::Stacking: return "stacking error: " + text();
        case Kind::Cancelled: return "cancelled by the caller";
        case Kind::ContextRead: {
            const auto& [path, inner] = std::get<PathText>(payload_);
            return with_path("failed to read stack context ", path, inner);
        }
        case Kind::ContextWrite: {
            const auto& [path, inner] = std::get<PathText>(payload_);
            return with_path("failed to write stack context ", path, inner);
        }
        case Kind::ColorComposition: return "color composition error: " + text();
        case Kind::FitsRead: {
            const auto& [path, error] = std::get<PathFitsError>(payload_);
            return with_path("failed to read FITS frame ", path, error.text());
        }
        case Kind::XisfRead: {
            const auto& [path, error] = std::get<PathXisfError>(payload_);
            return with_path("failed to read XISF frame ", path, error.text());
        }
        case Kind::StackWrite: {
            const auto& [path, inner] = std::get<PathText>(payload_);
            return with_path("failed to write the stack ", path, inner);
        }
        case Kind::MasterWrite: {
            const auto& [path, inner] = std::get<PathText>(payload_);
            return with_path("failed to write the master ", path, inner);
        }
        case Kind::ExternalTool: {
            const auto& [tool, inner] = std::get<ToolText>(payload_);
            return "external tool " + tool + ": " + inner;
        }
    }
    // Reached only if the kind holds a value without a case. The switch has no default, so
    // compilers can warn when a new enumerator is not handled.
    return {};
}

std::string StackError::message() const {
    // A string payload is returned without its category: "registration failed: no match" from
    // display() is just "no match" here.
    if (const std::string* text = std::get_if<std::string>(&payload_)) return *text;
    return display();
}

image_io::ImageIoError format_error_cause(const image_io::ImageIoError& cause) {
    // FITS and XISF errors pass through intact; anything else keeps only its text, rewrapped as an
    // unsupported-FITS error.
    if (cause.as_fits() != nullptr || cause.as_xisf() != nullptr) return cause;
    return image_io::ImageIoError::fits(fits::FitsError::unsupported(cause.text()));
}

}  // namespace vantu::stacking
