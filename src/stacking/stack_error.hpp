#pragma once

// The error of all stacking work; its display text is what the caller finally sees.

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <variant>

#include "fits/fits_error.hpp"
#include "image_io/image_io_error.hpp"
#include "xisf/xisf_error.hpp"

namespace vantu::stacking {

// The image an output file holds, as a failed write names it.
enum class StackOutputKind { stack, master };

// The counts a flat master lacking coverage reports.
struct FlatCoverageShortfall {
    std::uint64_t short_samples;      // samples with fewer unmasked retained inputs than required
    std::uint64_t required_inputs;
    std::uint64_t lowest_inputs;      // observed range of input counts
    std::uint64_t highest_inputs;
    std::uint64_t masked_samples;     // masked input samples
};

class StackError {
public:
    // The order is fixed: tests and saved texts rely on it.
    enum class Kind {
        InvalidImage,      // "invalid image: {}"
        Calibration,       // "calibration error: {}"
        FlatStarMasking,   // "flat star masking failed: {}"
        FlatCoverage,      // "flat master has insufficient coverage: …"
        Registration,      // "registration failed: {}"
        SkyOrientation,    // "sky orientation failed: {}"
        Normalization,     // "normalization failed: {}"
        Stacking,          // "stacking error: {}"
        Cancelled,         // "cancelled by the caller"
        ContextRead,       // "failed to read stack context {path}: {}"
        ContextWrite,      // "failed to write stack context {path}: {}"
        ColorComposition,  // "color composition error: {}"
        FitsRead,          // "failed to read FITS frame {path}: {FITS error}"
        XisfRead,          // "failed to read XISF frame {path}: {XISF error}"
        ExternalTool,      // "external tool {tool}: {}"
        StackWrite,        // "failed to write the stack {path}: {FITS or XISF error}"
        MasterWrite,       // "failed to write the master {path}: {FITS or XISF error}"
    };

    static StackError invalid_image(std::string text) { return {Kind::InvalidImage, std::move(text)}; }
    static StackError calibration(std::string text) { return {Kind::Calibration, std::move(text)}; }
    static StackError flat_star_masking(std::string text) { return {Kind::FlatStarMasking, std::move(text)}; }
    static StackError flat_coverage(FlatCoverageShortfall shortfall) { return {Kind::FlatCoverage, shortfall}; }
    static StackError registration(std::string text) { return {Kind::Registration, std::move(text)}; }
    static StackError sky_orientation(std::string text) { return {Kind::SkyOrientation, std::move(text)}; }
    static StackError normalization(std::string text) { return {Kind::Normalization, std::move(text)}; }
    static StackError stacking(std::string text) { return {Kind::Stacking, std::move(text)}; }
    static StackError cancelled() { return {Kind::Cancelled, std::monostate()}; }
    static StackError context_read(std::filesystem::path path, std::string text) {
        return {Kind::ContextRead, PathText{std::move(path), std::move(text)}};
    }
    static StackError context_write(std::filesystem::path path, std::string text) {
        return {Kind::ContextWrite, PathText{std::move(path), std::move(text)}};
    }
    static StackError color_composition(std::string text) { return {Kind::ColorComposition, std::move(text)}; }
    static StackError fits_read(std::filesystem::path path, fits::FitsError error) {
        return {Kind::FitsRead, PathFitsError{std::move(path), std::move(error)}};
    }
    static StackError xisf_read(std::filesystem::path path, xisf::XisfError error) {
        return {Kind::XisfRead, PathXisfError{std::move(path), std::move(error)}};
    }
    static StackError output_write(StackOutputKind output, std::filesystem::path path, std::string text) {
        return {output == StackOutputKind::master ? Kind::MasterWrite : Kind::StackWrite,
                PathText{std::move(path), std::move(text)}};
    }
    static StackError external_tool(std::string tool, std::string text) {
        return {Kind::ExternalTool, ToolText{std::move(tool), std::move(text)}};
    }

    Kind kind() const { return kind_; }
    std::string display() const;
    // The text a free-text variant carries, without its opening; the display text otherwise.
    std::string message() const;

private:
    struct PathText {
        std::filesystem::path path;
        std::string text;
    };
    struct PathFitsError {
        std::filesystem::path path;
        fits::FitsError error;
    };
    struct PathXisfError {
        std::filesystem::path path;
        xisf::XisfError error;
    };
    struct ToolText {
        std::string tool;
        std::string text;
    };
    using Payload =
        std::variant<std::monostate, std::string, FlatCoverageShortfall, PathText, PathFitsError, PathXisfError, ToolText>;

    StackError(Kind kind, Payload payload) : kind_(kind), payload_(std::move(payload)) {}

    Kind kind_;
    Payload payload_;
};

// The cause of a failed image read or write as stacking words it: the FITS or XISF error itself,
// any other cause as an unsupported-FITS error around its text.
image_io::ImageIoError format_error_cause(const image_io::ImageIoError& cause);

}  // namespace vantu::stacking
